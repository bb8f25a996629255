// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// mcpt sim: the simulated head's state, faults and trace, and plots of the trace. These reach the
// head through its control interface on the shared state file ($MCPT_SIM_STATE), the same file
// that the shim in the driving process maps, so they see and change the head that the library
// drives, in this process or another.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "commands.h"
#include "exit_codes.h"
#include "parse.h"
#include "sim_access.h"
#include "sim_launch.h"

#if MCPT_WITH_SIM_CONTROL
#include "mcpt_sim/commands.h"
#include "mcpt_sim/config.h"
#include "mcpt_sim/control.h"
#endif

// Stands outside the conditional code so that both builds define it; only the text of the head's
// own subcommands depends on the build.
const char mcpt_sim_help[] =
    "Subcommands (the head is the one in $MCPT_SIM_STATE; mcpt --sim sets a default; mcpt-sim takes\n"
    "the same words):\n"
#if MCPT_WITH_SIM_CONTROL
    MCPT_SIM_COMMAND_HELP
#endif
    "  plot [TRACE.csv] -o FILE.png [--title TEXT]\n"
    "                                    plot a trace (default: the current one) as a PNG\n"
    "\n"
    "A slip is caught when the axis next crosses its home sensor in the negative direction: the\n"
    "library compares the latched sensor edge with its place only on such crossings (the positive\n"
    "direction's switch mode only confirms that the sensor was passed). A crossing in the positive\n"
    "direction leaves the status ok. To see a slip caught, home and move in one session:\n"
    "  home, goto pan 12800, sim fault slip pan 300, goto pan 6400 --dir positive (still ok),\n"
    "  goto pan 46080 (backwards across 0: \"Pan position error\", status FAILED).\n";

#if MCPT_WITH_SIM_CONTROL
namespace {
// The one head this process has open, shared by the plot and mcpt_sim_physical. It stays null
// until mcpt_sim_open succeeds and is kept from then on, so a later change of MCPT_SIM_STATE does
// not switch heads.
std::unique_ptr<mcpt_sim::Control> control;

// Returns the exit code so that callers can report and leave in one statement.
int usage(const char *text)
{
    std::fprintf(stderr, "mcpt: sim: %s (see 'mcpt help sim')\n", text);
    return MCPT_EXIT_USAGE;
}

// True when the trace CSV has a record below its header line.
bool has_records(const std::string &csv)
{
    std::ifstream in(csv);
    std::string line;
    // The second getline replaces the header with the first record, so the final test looks at
    // that record. A file that cannot be opened also gives false.
    return std::getline(in, line) && std::getline(in, line) && !line.empty();
}

// Needs control to be open already; mcpt_cmd_sim sees to that. Gathers a trace file, the sensor
// places and, when the key file is there, the library's coordinates, then hands them all to the
// plot script as words.
int cmd_plot(mcpt_context &ctx, const mcpt_words &args)
{
    std::string trace, out, title = "Simulated pan/tilt head";
    for (size_t i = 2; i < args.size(); ++i) {
        // An option that lacks its value fails this test and, as it starts with a dash, ends in
        // the usage message. So does a second trace name.
        if ((args[i] == "-o" || args[i] == "--output") && i + 1 < args.size())
            out = args[++i];
        else if (args[i] == "--title" && i + 1 < args.size())
            title = args[++i];
        else if (args[i][0] != '-' && trace.empty())
            trace = args[i];
        else
            return usage("plot takes [TRACE.csv] -o FILE.png [--title TEXT]");
    }
    if (out.empty())
        return usage("plot needs -o FILE.png");
    // Set only when the trace is exported here, and so marks what has to be deleted at the end. A
    // trace named by the user is left alone.
    std::string tmp;
    if (!trace.empty() && access(trace.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "mcpt: sim plot: cannot read the trace %s: %s\n", trace.c_str(), std::strerror(errno));
        return MCPT_EXIT_TOOL;
    }
    if (trace.empty()) {
        // Placed beside the picture: for a.png the export is a.png.trace.csv.
        tmp = out + ".trace.csv";
        std::string error;
        if (!control->write_trace(tmp, &error)) {
            std::fprintf(stderr, "mcpt: sim plot: %s\n", error.c_str());
            return MCPT_EXIT_TOOL;
        }
        if (!has_records(tmp)) {
            unlink(tmp.c_str());
            std::fprintf(stderr,
                         "mcpt: sim plot: the simulated head has recorded no trace yet: run '%s' first, then "
                         "the moves to plot, or name a trace file\n",
                         mcpt_hint("sim trace on").c_str());
            return MCPT_EXIT_TOOL;
        }
        trace = tmp;
    }
    std::vector<std::string> extra = {"--title", title};
    for (int axis = 0; axis < 2; ++axis) {
        // One word for each axis, in the order name, centre, width, steps per rotation, ends
        // joined. Centre 0, width 300 and 51200 steps with joined ends give the axis word followed
        // by :0:300:51200:1.
        mcpt_sim::PhysicalState s = control->physical(static_cast<mcpt_sim::Axis>(axis));
        extra.push_back("--sensor");
        extra.push_back(std::string(mcpt_axis_word(axis)) + ":" + std::to_string(s.sensor_centre) + ":" +
                        std::to_string(s.sensor_width) + ":" + std::to_string(s.rotation_steps) + ":" +
                        (s.ends_joined ? "1" : "0"));
    }
    // The key file's SensorPos and FlipCoord give the library's coordinates beside the physical ones.
    if (mcpt_ctx_keys(ctx) == MCPT_EXIT_OK) {
        for (int axis = 0; axis < 2; ++axis) {
            // With no error pointer passed, a missing or malformed FlipCoord simply reads as
            // false. A key file that cannot be had is no failure either: the plot then goes
            // without the --library words.
            gboolean flip = g_key_file_get_boolean(ctx.keys, axis == 0 ? "PanMotorBackend" : "TiltMotorBackend",
                                                   "FlipCoord", nullptr);
            extra.push_back("--library");
            extra.push_back(std::string(mcpt_axis_word(axis)) + ":" +
                            std::to_string(mcpt_ctx_key_int(ctx, axis, true, "SensorPos", 0)) + ":" +
                            (flip ? "1" : "0"));
        }
    }
    int rc = mcpt_run_plot(ctx, trace, out, extra);
    // Removed whether or not the plot succeeded; rc still carries the script's result.
    if (!tmp.empty())
        unlink(tmp.c_str());
    return rc;
}
}  // namespace

// Opens the head on first use, without messages, so callers may ask whether or not there is one.
// On false, out is left untouched. axis is cast as it stands and has to be a valid mcpt_sim::Axis
// value.
bool mcpt_sim_physical(int axis, mcpt_sim_reading &out)
{
    if (control == nullptr && mcpt_sim_open(false) != MCPT_EXIT_OK)
        return false;
    mcpt_sim::PhysicalState s = control->physical(static_cast<mcpt_sim::Axis>(axis));
    out.physical = s.physical;
    out.xactual = s.xactual;
    out.sensor_centre = s.sensor_centre;
    out.rotation_steps = s.rotation_steps;
    out.ends_joined = s.ends_joined;
    out.latches = s.latches;
    return true;
}

// Works from the configuration alone and needs no open head. Without MCPT_SIM_CONFIG the default
// configuration counts; one that fails to load, or a clock that is not positive, gives 0. At 16
// MHz the factor is 34359738368 / 16000000, about 2147.48, so 1000 microsteps per second become
// 1000 * 2147.48 / 2048, about 1048.6 VMAX units.
double mcpt_sim_true_factor()
{
    mcpt_sim::HeadConfig config = mcpt_sim::default_config();
    const char *path = std::getenv("MCPT_SIM_CONFIG");
    std::string error;
    if (path != nullptr && *path != '\0' && !mcpt_sim::load_config(path, &config, &error))
        return 0;
    // VMAX v moves v * fCLK / 2^24 microsteps per second; the factor turns microsteps per second
    // into VMAX units with 2048 standing for 1.
    return config.fclk_hz > 0 ? 2048.0 * 16777216.0 / config.fclk_hz : 0;
}

// Cheap to call again once it has succeeded. A failure leaves control null, so the next call tries
// afresh.
int mcpt_sim_open(bool verbose)
{
    if (control != nullptr)
        return MCPT_EXIT_OK;
    const char *path = std::getenv("MCPT_SIM_STATE");
    if (path == nullptr || *path == '\0') {
        if (verbose)
            std::fprintf(stderr, "mcpt: sim: no simulated head: MCPT_SIM_STATE names none (use mcpt --sim)\n");
        return MCPT_EXIT_NO_SIM;
    }
    std::string error;
    control = mcpt_sim::Control::open(path, std::getenv("MCPT_SIM_CONFIG"), &error);
    if (control == nullptr) {
        if (verbose)
            std::fprintf(stderr, "mcpt: sim: %s: %s\n", path, error.c_str());
        return MCPT_EXIT_NO_SIM;
    }
    return MCPT_EXIT_OK;
}

// Only plot uses the head opened in this file. The other subcommands go to
// mcpt_sim::run_head_command, which gets the state path itself, so control is not opened for them.
int mcpt_cmd_sim(mcpt_context &ctx, const mcpt_words &args)
{
    // Help wherever it is asked for: "sim --help", "sim fault --help", "sim plot -h".
    for (size_t i = 1; i < args.size(); ++i)
        if (args[i] == "--help" || args[i] == "-h")
            return mcpt_print_command_help("sim", stdout);
    // The size is tested first because args[1] exists only from two words on.
    if (args.size() < 2 || args[1] == "help")
        return mcpt_print_command_help("sim", stdout);
    const std::string &what = args[1];
    if (what != "plot" && !mcpt_sim::is_head_command(what))
        return usage(("unknown subcommand '" + what + "'").c_str());
    if (what != "plot") {
        const char *state = std::getenv("MCPT_SIM_STATE");
        const mcpt_sim::CommandTool tool{"mcpt: sim", "mcpt sim new"};
        // The leading sim word is dropped, so the command starts at its own name. An unset state
        // path is passed as an empty string, since a null pointer must not become a std::string.
        const int rc = mcpt_sim::run_head_command(tool, mcpt_words(args.begin() + 1, args.end()),
                                                  state != nullptr ? state : "", std::getenv("MCPT_SIM_CONFIG"));
        // Translates the library's results into the tool's exit codes; whatever is not one of the
        // three failures counts as success.
        return rc == mcpt_sim::kCommandUsage    ? usage("see above")
               : rc == mcpt_sim::kCommandNoHead ? MCPT_EXIT_NO_SIM
               : rc == mcpt_sim::kCommandFailed ? MCPT_EXIT_TOOL
                                                : MCPT_EXIT_OK;
    }
    // Verbose, so the reason for a failure has been printed by the time the code is returned.
    int rc = mcpt_sim_open(true);
    if (rc != MCPT_EXIT_OK)
        return rc;
    return cmd_plot(ctx, args);
}

#else  // built without the simulated head

bool mcpt_sim_physical(int, mcpt_sim_reading &)
{
    return false;
}
double mcpt_sim_true_factor()
{
    return 0;
}
// Silent whatever the flag says; in this build only the sim command itself prints an explanation.
int mcpt_sim_open(bool)
{
    return MCPT_EXIT_NO_SIM;
}

int mcpt_cmd_sim(mcpt_context &, const mcpt_words &)
{
    std::fprintf(stderr, "mcpt: sim: this mcpt was built without the simulated head\n");
    return MCPT_EXIT_NO_SIM;
}
#endif
