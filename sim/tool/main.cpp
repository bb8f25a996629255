// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// mcpt-sim: faults, state and trace of a simulated head that lives in a shared state file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mcpt_sim/commands.h"
#include "mcpt_version.h"

namespace {
void print_usage(FILE *to)
{
    std::fprintf(to,
                 "usage: mcpt-sim [--state FILE] [--config FILE] COMMAND [ARGS]\n"
                 "       mcpt-sim --help | --version\n"
                 "\n"
                 "Works on the simulated head in the state file (default: $MCPT_SIM_STATE). A file that\n"
                 "does not exist is an error, except for 'new', which makes the head (configured from\n"
                 "--config, $MCPT_SIM_CONFIG or the built-in head).\n"
                 "\n"
                 "commands:\n%s\n"
                 "AXIS is pan or tilt. Exit status: 0 done, 1 failed (or no head in the file), 2 usage error.\n",
                 mcpt_sim::kCommandHelp);
}

// Returns the exit status so that main can report and leave in one statement.
int usage_error(const char *what)
{
    std::fprintf(stderr, "mcpt-sim: %s\n\n", what);
    print_usage(stderr);
    return mcpt_sim::kCommandUsage;
}
}  // namespace

int main(int argc, char **argv)
{
    // The environment gives the defaults; options parsed below replace them, and the last of a
    // repeated option wins.
    const char *state = std::getenv("MCPT_SIM_STATE");
    const char *config = std::getenv("MCPT_SIM_CONFIG");
    int i = 1;
    // Stops at the first argument without a leading dash, which is the command. Later arguments
    // belong to the command, even those that start with a dash.
    for (; i < argc && argv[i][0] == '-'; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            print_usage(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("mcpt-sim %s\n", MCPT_VERSION_STRING);
            return 0;
        }
        // The value is taken whatever it looks like. As the last argument, --state has no value
        // and ends up as an unknown option.
        if (std::strcmp(argv[i], "--state") == 0 && i + 1 < argc)
            state = argv[++i];
        else if (std::strcmp(argv[i], "--config") == 0 && i + 1 < argc)
            config = argv[++i];
        else
            return usage_error("unknown option");
    }
    if (i >= argc)
        return usage_error("no command");
    // An empty name counts as unset. This comes after the loop, so --help and --version work
    // without a state file.
    if (state == nullptr || *state == '\0')
        return usage_error("no state file (--state FILE or MCPT_SIM_STATE)");
    if (!mcpt_sim::is_head_command(argv[i]))
        return usage_error("unknown command");
    // The second string is a full command line for making the head, such as "mcpt-sim --state
    // head.bin new".
    const mcpt_sim::CommandTool tool{"mcpt-sim", std::string("mcpt-sim --state ") + state + " new"};
    // The command's own name is the first element of the vector; config may still be null here.
    const int rc = mcpt_sim::run_head_command(tool, std::vector<std::string>(argv + i, argv + argc), state, config);
    // A missing head has its own code inside the program, but the shell sees it as a plain
    // failure, as the usage text promises.
    return rc == mcpt_sim::kCommandNoHead ? mcpt_sim::kCommandFailed : rc;
}
