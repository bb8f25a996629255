// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Runs plot_trace.py with a Python interpreter that has matplotlib. The python3 first on PATH may
// be a private one without it; Debian's /usr/bin/python3 with python3-matplotlib is the usual pick.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "exit_codes.h"
#include "key_file.h"
#include "sim_access.h"

namespace {
// Returns the program's exit status, or -1 when fork or the wait fails or a signal ended the
// child. A program that cannot be started gives 127.
int run(const std::vector<std::string> &argv, bool quiet)
{
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    // Changes to the environment and the streams from here on touch the child alone; the tool
    // keeps its own.
    if (pid == 0) {
        // The interpreter needs neither the simulated head nor a sanitizer runtime.
        unsetenv("LD_PRELOAD");
        if (quiet) {
            std::freopen("/dev/null", "w", stdout);
            std::freopen("/dev/null", "w", stderr);
        }
        // execvp wants a null-terminated array of mutable pointers. These borrow from argv, so the
        // loop takes each string by reference; a copy would leave them dangling.
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp failed; _exit skips the exit handlers inherited from the tool.
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) < 0)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string find_python()
{
    std::vector<std::string> candidates;
    const char *env = std::getenv("MCPT_PYTHON");
    if (env != nullptr && *env != '\0')
        candidates.push_back(env);
    candidates.push_back("/usr/bin/python3");
    candidates.push_back("python3");
    // The first candidate that can import matplotlib wins, so an MCPT_PYTHON without it falls
    // through to the others.
    for (const std::string &py : candidates)
        if (run({py, "-c", "import matplotlib"}, true) == 0)
            return py;
    return "";
}
}  // namespace

int mcpt_run_plot(const mcpt_context &, const std::string &trace, const std::string &png,
                  const std::vector<std::string> &extra)
{
    std::string script = mcpt_find_file(MCPT_INSTALL_DATADIR "/plot_trace.py", MCPT_BUILD_PLOT_SCRIPT);
    if (script.empty()) {
        std::fprintf(stderr, "mcpt: sim plot: plot_trace.py not found\n");
        return MCPT_EXIT_TOOL;
    }
    std::string python = find_python();
    if (python.empty()) {
        std::fprintf(stderr,
                     "mcpt: sim plot: no Python with matplotlib (install python3-matplotlib or set MCPT_PYTHON)\n");
        return MCPT_EXIT_TOOL;
    }
    std::fflush(stdout);
    std::vector<std::string> argv = {python, script, trace, "-o", png};
    argv.insert(argv.end(), extra.begin(), extra.end());
    int rc = run(argv, false);
    if (rc != 0) {
        std::fprintf(stderr, "mcpt: sim plot: the plot script failed (exit %d)\n", rc);
        return MCPT_EXIT_TOOL;
    }
    return MCPT_EXIT_OK;
}
