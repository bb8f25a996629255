// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// mcpt: a command-line host of the pan/tilt motor-control library.
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands.h"
#include "context.h"
#include "exit_codes.h"
#include "head_choice.h"
#include "mcpt_ext.h"
#include "sim_launch.h"

namespace {
// Unset, empty and exactly "0" read as false; other text counts as true, so "00" and "no" do too.
bool env_true(const char *name)
{
    const char *v = std::getenv(name);
    return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
}
}  // namespace

int main(int argc, char **argv)
{
    mcpt_context ctx;
    bool sim = env_true("MCPT_SIM");
    const char *service_env = std::getenv("MCPT_SERVICE");
    mcpt_service_mode &service_mode = ctx.mode;
    if (service_env != nullptr && !mcpt_service_parse_mode(service_env, service_mode)) {
        std::fprintf(stderr, "mcpt: MCPT_SERVICE=%s: auto, direct or service\n", service_env);
        return MCPT_EXIT_USAGE;
    }
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        std::string opt = argv[i];
        if (opt == "--sim") {
            sim = true;
        } else if (opt == "--direct" || opt == "--service") {
            service_mode = opt == "--direct" ? mcpt_service_mode::direct : mcpt_service_mode::service;
        } else if (opt == "--force-direct") {
            service_mode = mcpt_service_mode::direct;
            ctx.force_direct = true;
        } else if (opt == "-c" || opt == "--config") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "mcpt: %s needs a file\n", opt.c_str());
                return MCPT_EXIT_USAGE;
            }
            ctx.key_option = argv[++i];
        } else if (opt.rfind("--config=", 0) == 0) {
            ctx.key_option = opt.substr(9);
        } else if (opt == "-h" || opt == "--help") {
            mcpt_print_overview(stdout);
            return MCPT_EXIT_OK;
        } else if (opt == "--debug") {
            g_log_set_debug_enabled(TRUE);
        } else if (opt == "--version") {
            std::printf("mcpt %s (library %s)\n", MCPT_VERSION_STRING, mcpt_version());
            return MCPT_EXIT_OK;
        } else {
            std::fprintf(stderr, "mcpt: unknown option %s (see 'mcpt --help')\n", opt.c_str());
            return MCPT_EXIT_USAGE;
        }
    }
    if (i >= argc) {
        mcpt_print_overview(stderr);
        return MCPT_EXIT_USAGE;
    }
    // The options as given, for hints that must run as printed; --sim also when MCPT_SIM chose it.
    std::vector<std::string> hint;
    if (sim)
        hint.push_back("--sim");
    for (int k = 1; k < i; ++k)
        if (std::strcmp(argv[k], "--sim") != 0)
            hint.push_back(argv[k]);
    mcpt_hint_options(hint);
    mcpt_words args(argv + i, argv + argc);
    if (mcpt_find_command(args[0]) == nullptr) {
        std::fprintf(stderr, "mcpt: unknown subcommand '%s' (see 'mcpt --help')\n", args[0].c_str());
        return MCPT_EXIT_USAGE;
    }
    // The sim subcommand always runs against the simulated head.
    if ((sim || args[0] == "sim") && !mcpt_sim_loaded())
        return mcpt_sim_reexec(argv);

    // The library logs through syslog without choosing a facility; the host's set-up applies, and
    // LOG_PERROR shows every message on stderr as well.
    openlog("mcpt", LOG_PERROR, LOG_USER);
    ctx.sim = sim || args[0] == "sim";
    return mcpt_run_command(ctx, args);
}
