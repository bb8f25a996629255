// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "mcpt_client/options.h"

#include <glib-unix.h>

#include <cstdio>
#include <vector>

#include "mcpt_version.h"

namespace mcpt_client {

namespace {
// Turns a front-end's command line into CommonOptions and runs its main loop. parse_options()
// tells the program whether to go on or which status to end with; run_until_signal() then blocks
// until the loop is quit. The loop is shared through running_loop, so quit_main_loop() can end the
// same run that the two signal sources end.
GMainLoop *running_loop = nullptr;

gboolean on_quit_signal(gpointer loop)
{
    g_main_loop_quit(static_cast<GMainLoop *>(loop));
    // The source stays attached because run_until_signal() removes both by id afterwards; removing
    // it here would leave that id stale.
    return G_SOURCE_CONTINUE;
}
}  // namespace

std::string version_line(const char *name)
{
    return std::string(name) + " " + MCPT_VERSION_STRING;
}

int parse_options(int &argc, char **&argv, const ProgramInfo &info, const GOptionEntry *extra, CommonOptions *out,
                  GOptionGroup *group)
{
    g_autofree gchar *config = nullptr;
    g_autofree gchar *bus_address = nullptr;
    gboolean system = FALSE, session = FALSE, debug = FALSE, version = FALSE;
    const GOptionEntry entries[] = {
        {"config", 'c', 0, G_OPTION_ARG_FILENAME, &config, "The program's key file", "FILE"},
        {"system", 0, 0, G_OPTION_ARG_NONE, &system, "Reach the head service on the system bus (the default)", nullptr},
        {"session", 0, 0, G_OPTION_ARG_NONE, &session, "Reach the head service on the session bus", nullptr},
        {"bus-address", 0, 0, G_OPTION_ARG_STRING, &bus_address, "Reach the head service on this bus", "ADDR"},
        {"debug", 0, 0, G_OPTION_ARG_NONE, &debug, "Say on stderr what the program decides and why", nullptr},
        {"version", 0, 0, G_OPTION_ARG_NONE, &version, "Print the version and exit", nullptr},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };
    g_autoptr(GOptionContext) context = g_option_context_new(info.summary);
    g_option_context_add_main_entries(context, entries, nullptr);
    if (extra != nullptr)
        g_option_context_add_main_entries(context, extra, nullptr);
    if (group != nullptr)
        g_option_context_add_group(context, group);
    g_option_context_set_description(context, info.exit_statuses);
    g_autoptr(GError) error = nullptr;
    // Recognised options are taken out of argv here, so whatever remains beyond the program name
    // is a stray argument; --help prints its text and exits inside this call.
    if (!g_option_context_parse(context, &argc, &argv, &error)) {
        std::fprintf(stderr, "%s: %s (see '%s --help')\n", info.name, error->message, info.name);
        return 2;
    }
    // Comes before the checks below, so --version works without --config.
    if (version) {
        std::printf("%s\n", version_line(info.name).c_str());
        return 0;
    }
    // --session with --bus-address counts 2 and is refused; none of the three counts 0 and means
    // the system bus.
    const int buses = (system ? 1 : 0) + (session ? 1 : 0) + (bus_address != nullptr ? 1 : 0);
    if (buses > 1 || argc > 1 || (info.config_required && config == nullptr)) {
        std::fprintf(stderr,
                     "%s: --config FILE is required, and at most one of --system, --session, --bus-address "
                     "(see '%s --help')\n",
                     info.name, info.name);
        return 2;
    }
    out->config = config != nullptr ? config : "";
    out->bus = bus_address != nullptr ? McptBusKind::address : session ? McptBusKind::session : McptBusKind::system;
    out->bus_address = bus_address != nullptr ? bus_address : "";
    out->debug = debug != FALSE;
    // Has to come before the g_debug() below, or that first message would be lost.
    if (out->debug)
        g_log_set_debug_enabled(TRUE);
    g_debug("%s: the key file %s, the head service on the %s bus%s%s", info.name, out->config.c_str(),
            out->bus == McptBusKind::address   ? "given"
            : out->bus == McptBusKind::session ? "session"
                                               : "system",
            out->bus_address.empty() ? "" : " ", out->bus_address.c_str());
    return -1;
}

void quit_main_loop()
{
    // Outside run_until_signal() the pointer is null and the request is dropped, not remembered
    // for a later run.
    if (running_loop != nullptr)
        g_main_loop_quit(running_loop);
}

void run_until_signal()
{
    GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
    // GLib calls back from the main loop, not from within the signal handler, so the callback may
    // use GLib freely.
    const guint term = g_unix_signal_add(SIGTERM, on_quit_signal, loop);
    const guint intr = g_unix_signal_add(SIGINT, on_quit_signal, loop);
    running_loop = loop;
    g_main_loop_run(loop);
    // Cleared before the loop is released, so quit_main_loop() cannot reach a freed one; the
    // signal sources go first too, as they hold the bare pointer.
    running_loop = nullptr;
    g_source_remove(term);
    g_source_remove(intr);
    g_main_loop_unref(loop);
}

}  // namespace mcpt_client
