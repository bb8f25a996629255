// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "commands.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "exit_codes.h"
#include "parse.h"
#include "progress.h"
#include "registers.h"

namespace {
// The help text of move states this number in words as well; change both together.
constexpr uint32_t DEFAULT_SPEED = 10000;  // usteps/s, when a move names none
// Seconds that --wait follows a move when no --timeout is given; also stated in the help of move.
constexpr double DEFAULT_TIMEOUT_S = 60.0;
// The help topic that holds the table of exit codes, the one place where the tool prints it.
constexpr char EXIT_CODES_TOPIC[] = "exit-codes";

// Positional words and --options of one subcommand. accepted lists the options it takes: "speed=" takes a
// value, "wait" is a flag. A word that starts with '-' and a digit is a (negative) number.
struct Args {
    // The words after the subcommand's name, in the order typed, without the options.
    mcpt_words pos;
    // A flag is stored with an empty value, so its presence is asked with has(). An option given
    // twice keeps the last value.
    std::map<std::string, std::string> opts;
    bool has(const char *name) const { return opts.count(name) != 0; }
};

// Returns the exit code as well as printing, so that a caller can report and leave in one
// statement. args must hold at least the subcommand's name.
int usage_error(const mcpt_words &args, const std::string &text)
{
    std::fprintf(stderr, "mcpt: %s: %s (see 'mcpt help %s')\n", args[0].c_str(), text.c_str(), args[0].c_str());
    return MCPT_EXIT_USAGE;
}

// Sorts the words into out and checks their number against min_pos and max_pos. After MCPT_EXIT_OK
// a caller may index pos up to min_pos - 1 without a check of its own; after a failure out may be
// partly filled.
int parse_args(const mcpt_words &args, const char *accepted, size_t min_pos, size_t max_pos, Args &out)
{
    // Word 0 is the subcommand's name.
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string &w = args[i];
        // A bare "--" is too short to be an option here; the next test refuses it, since its
        // second character is no digit.
        bool option = w.size() > 2 && w[0] == '-' && w[1] == '-';
        if (!option) {
            // "-500" passes as a number and a lone "-" as a word, while "-x" is refused.
            if (w.size() > 1 && w[0] == '-' && !(w[1] >= '0' && w[1] <= '9'))
                return usage_error(args, "unknown option " + w);
            out.pos.push_back(w);
            continue;
        }
        std::string name = w.substr(2), value;
        size_t eq = name.find('=');
        // The split is at the first '=', so a value may itself contain one.
        bool inline_value = eq != std::string::npos;
        if (inline_value) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        // The blanks on both sides make the search match whole words. With "speed= wait timeout="
        // accepted, --speed is found as " speed=" and --wait as " wait ", but --peed matches
        // neither.
        std::string with_value = " " + name + "=", flag = " " + name + " ";
        std::string padded = std::string(" ") + accepted + " ";
        if (padded.find(with_value) != std::string::npos) {
            if (!inline_value) {
                if (i + 1 >= args.size())
                    return usage_error(args, "--" + name + " needs a value");
                // The next word is taken as it stands, even with a leading dash: this is what lets
                // "--dir -" and a negative value through. The increment keeps it from being read
                // again as a word of its own.
                value = args[++i];
            }
        } else if (padded.find(flag) == std::string::npos || inline_value) {
            // A flag written with a value, such as --wait=1, also ends here.
            return usage_error(args, "unknown option --" + name);
        }
        out.opts[name] = value;
    }
    // A bad --timeout is refused before anything moves.
    double seconds = 0;
    if (out.has("timeout") && !mcpt_parse_seconds(out.opts.at("timeout"), seconds))
        return usage_error(args, "bad timeout '" + out.opts.at("timeout") + "'");
    if (out.pos.size() < min_pos)
        return usage_error(args, "missing argument");
    // pos[max_pos] is the first word too many, so the message names the one to remove.
    if (out.pos.size() > max_pos)
        return usage_error(args, "unexpected argument '" + out.pos[max_pos] + "'");
    return MCPT_EXIT_OK;
}

// The axes a word selects: pan, tilt, or both for "all" when allowed.
int parse_axes(const mcpt_words &args, const std::string &word, bool allow_all, std::vector<int> &axes)
{
    int axis = mcpt_parse_axis(word, allow_all);
    if (axis == MCPT_AXIS_BAD)
        return usage_error(args, "unknown axis '" + word + "' (pan, tilt" + (allow_all ? ", all)" : ")"));
    // 0 is pan and 1 is tilt. Commands for a single axis pass allow_all as false and afterwards
    // use axes[0] alone.
    if (axis == MCPT_AXIS_ALL)
        axes = {0, 1};
    else
        axes = {axis};
    return MCPT_EXIT_OK;
}

// An optional axis word ("pan", "tilt", "all") as the first positional argument; without it the
// axes stay as the caller chose.
int optional_axes(const mcpt_words &args, const Args &a, std::vector<int> &axes)
{
    // Without a word axes is not touched, so the caller must have filled it with its default
    // before.
    return a.pos.empty() ? MCPT_EXIT_OK : parse_axes(args, a.pos[0], true, axes);
}

int bad_number(const mcpt_words &args, const char *what, const std::string &word)
{
    return usage_error(args, std::string("bad ") + what + " '" + word + "'");
}

// A negative axis leaves the axis name out of the message, for a result that belongs to both axes,
// as in cmd_home. The return value is the exit code that belongs to the library's result.
int library_failure(const mcpt_words &args, int axis, int result)
{
    std::fprintf(stderr, "mcpt: %s%s%s: library result %d: %s\n", args[0].c_str(), axis >= 0 ? " " : "",
                 axis >= 0 ? mcpt_axis_word(axis) : "", result, mcpt_result_text(result));
    return mcpt_exit_for_result(result);
}

// Stops at the first axis that fails; those before it stay attached.
int attach_all(mcpt_context &ctx, const std::vector<int> &axes)
{
    for (int axis : axes) {
        int rc = mcpt_ctx_attach(ctx, axis);
        if (rc != MCPT_EXIT_OK)
            return rc;
    }
    return MCPT_EXIT_OK;
}

// The prologue of the subcommands that take only an optional axis word (default: both axes) and
// options: parse them, then attach the axes.
int parse_attach_axes(mcpt_context &ctx, const mcpt_words &args, const char *options, Args &a, std::vector<int> &axes)
{
    // The default has to be in place before optional_axes, which leaves it alone when no axis is
    // named.
    axes = {0, 1};
    int rc = parse_args(args, options, 0, 1, a);
    if (rc == MCPT_EXIT_OK)
        rc = optional_axes(args, a, axes);
    if (rc == MCPT_EXIT_OK)
        rc = attach_all(ctx, axes);
    return rc;
}

// Prints each axis's state; the exit code of the last axis that reports a failure, else success.
int report_axes(mcpt_context &ctx, const std::vector<int> &axes)
{
    // The loop goes on after a failure, so that the state of each selected axis is printed.
    int worst = MCPT_EXIT_OK;
    for (int axis : axes) {
        int r = mcpt_report_axis(ctx, axis);
        if (r != MCPT_EXIT_OK)
            worst = r;
    }
    return worst;
}

// What --wait follows: a move this invocation started (its end is checked against another
// client's commands), or axes that others set moving.
enum class Followed { own_move, own_stop, others };

// Shared tail of the moves: --wait follows the axis to standstill and reports it.
int finish_move(mcpt_context &ctx, const Args &a, const mcpt_words &args, const std::vector<int> &axes,
                Followed followed)
{
    // Without --wait the command ends as soon as the move has been started, and a --timeout given
    // alone changes nothing.
    if (!a.has("wait"))
        return MCPT_EXIT_OK;
    // Stays at the default unless the option is present and parses.
    double timeout = DEFAULT_TIMEOUT_S;
    if (a.has("timeout") && !mcpt_parse_seconds(a.opts.at("timeout"), timeout))
        return bad_number(args, "timeout", a.opts.at("timeout"));
    // The last argument is true for a move or a stop of this invocation and false for the wait
    // subcommand, which only watches motion it did not start.
    int rc = mcpt_wait_standstill(ctx, axes, timeout, true, followed != Followed::others);
    // An interrupted wait returns at once, without the report and without asking how the move
    // ended.
    if (rc == MCPT_EXIT_INTERRUPTED)
        return rc;
    // Reported after a wait that failed too, so that the user sees where the axes were left.
    int worst = report_axes(ctx, axes);
    // An axis that failed (a controller reset clears the registers the move was judged by) reports
    // its failure, not another client.
    if (rc == MCPT_EXIT_OK && worst == MCPT_EXIT_OK && followed == Followed::own_move) {
        // Only axes[0] is asked: own_move comes from cmd_move and cmd_goto, which select exactly
        // one axis. A stop or a plain wait may cover two and skips this check.
        const mcpt_move_end end = ctx.head->move_end(axes[0]);
        if (end == mcpt_move_end::superseded || end == mcpt_move_end::stopped) {
            std::fprintf(stderr,
                         "mcpt: %s: another client %s %s before this move ended; the position above is "
                         "where that left it\n",
                         args[0].c_str(), end == mcpt_move_end::superseded ? "commanded" : "stopped",
                         mcpt_axis_word(axes[0]));
            return MCPT_EXIT_SUPERSEDED;
        }
    }
    // A failure of the wait itself takes precedence over a failed status in the report.
    return rc != MCPT_EXIT_OK ? rc : worst;
}

// --speed N: a positive number of microsteps per second; 0 would program a move that never starts.
int speed_option(const Args &a, const mcpt_words &args, uint32_t &speed)
{
    // Set first, so that speed holds a usable value when the option is absent.
    speed = DEFAULT_SPEED;
    if (!a.has("speed"))
        return MCPT_EXIT_OK;
    const std::string &word = a.opts.at("speed");
    if (!mcpt_parse_uint32(word, speed))
        return bad_number(args, "speed", word);
    // Zero parses as a valid number, so it needs a test of its own; the message points to stop,
    // which is what a user typing 0 may have wanted.
    if (speed == 0)
        return usage_error(args, "speed 0 would not move the axis (a positive number of usteps/s; '" +
                                     mcpt_hint("stop") + "' stops)");
    return MCPT_EXIT_OK;
}

// A bounded axis that was never homed may stand anywhere: its positions, travel limits and the
// end stops behind them do not agree. Through the service the service decides; driving the head
// directly, only a homing in this process counts.
void warn_unhomed(mcpt_context &ctx, int axis)
{
    // Silent through the service, on an axis with joined ends, which has no end stop to run into,
    // and after a homing in this process. It only warns: the caller goes on to command the move.
    if (std::strcmp(ctx.head->kind(), "direct") != 0 || mcpt_ctx_ends_joined(ctx, axis) ||
        mcpt_ctx_homing(ctx, axis).homed)
        return;
    std::fprintf(stderr,
                 "mcpt: warning: %s is not homed in this process: its position may be off and a move may "
                 "run it into an end stop (home first: '%s', or use a session or the head service)\n",
                 mcpt_axis_word(axis), mcpt_hint("home").c_str());
}

// Sets up the named axis, or both. Each success is printed at once, so when the second axis fails
// the output still shows that the first was set up.
int cmd_setup(mcpt_context &ctx, const mcpt_words &args)
{
    Args a;
    std::vector<int> axes = {0, 1};
    int rc = parse_args(args, "", 0, 1, a);
    if (rc == MCPT_EXIT_OK)
        rc = optional_axes(args, a, axes);
    // The condition on rc covers a parse error as well as a failed set-up: either ends the loop
    // before another axis is programmed.
    for (size_t i = 0; rc == MCPT_EXIT_OK && i < axes.size(); ++i) {
        rc = mcpt_ctx_setup(ctx, axes[i]);
        if (rc == MCPT_EXIT_OK)
            std::printf("%s: set up from %s\n", mcpt_axis_word(axes[i]), ctx.key_path.c_str());
    }
    return rc;
}

// Takes no axis word, because homing treats both axes together. Only axes not yet marked full are
// set up, so in a session a second home does not repeat the set-up.
int cmd_home(mcpt_context &ctx, const mcpt_words &args)
{
    Args a;
    int rc = parse_args(args, "wait", 0, 0, a);
    // Homing follows the set-up; an axis this process has only attached is set up first.
    for (int axis = 0; rc == MCPT_EXIT_OK && axis < 2; ++axis)
        if (!ctx.full[axis])
            rc = mcpt_ctx_setup(ctx, axis);
    if (rc != MCPT_EXIT_OK)
        return rc;
    // The state is reported before the result is judged, so a cancelled or failed homing also
    // shows where the axes stand.
    int result = mcpt_home_with_progress(ctx, a.has("wait"));
    int worst = report_axes(ctx, {0, 1});
    // Tested before the general failure, so that a cancelled homing gives the interrupted code and
    // no library message.
    if (result == MCPT_ERR_CANCELLED)
        return MCPT_EXIT_INTERRUPTED;
    // The result concerns the homing of both axes, hence -1 in place of an axis.
    if (result < 0)
        return library_failure(args, -1, result);
    // Homing can return without an error while an axis still reports a failed state; that decides
    // the exit code.
    return worst;
}

// Each step below runs only while rc is still OK. The words are all checked before the axis is
// attached, so a typing error never reaches the head. goto, run and power follow the same pattern.
int cmd_move(mcpt_context &ctx, const mcpt_words &args)
{
    Args a;
    std::vector<int> axes;
    int32_t distance = 0;
    uint32_t speed = 0;
    int rc = parse_args(args, "speed= wait timeout=", 2, 2, a);
    if (rc == MCPT_EXIT_OK)
        rc = parse_axes(args, a.pos[0], false, axes);
    // pos[1] exists because parse_args asked for two words; the test of rc in front guards the
    // access when it failed.
    if (rc == MCPT_EXIT_OK && !mcpt_parse_int32(a.pos[1], distance))
        rc = bad_number(args, "distance", a.pos[1]);
    if (rc == MCPT_EXIT_OK)
        rc = speed_option(a, args, speed);
    if (rc == MCPT_EXIT_OK)
        rc = attach_all(ctx, axes);
    if (rc != MCPT_EXIT_OK)
        return rc;
    // Printed on stderr just before the move, and it does not hold the move back.
    warn_unhomed(ctx, axes[0]);
    int result = ctx.head->move_by(axes[0], distance, speed);
    if (result < 0)
        return library_failure(args, axes[0], result);
    // The move is already under way; from here on the exit code depends on --wait.
    return finish_move(ctx, a, args, axes, Followed::own_move);
}

// Works like cmd_move, with two checks more before the axis is attached: the direction word and
// the range of the position.
int cmd_goto(mcpt_context &ctx, const mcpt_words &args)
{
    Args a;
    std::vector<int> axes;
    int32_t destination = 0;
    uint32_t speed = 0;
    // 's' is the short way, used when --dir is absent or given as short or shortest.
    char letter = 's';
    int rc = parse_args(args, "speed= dir= wait timeout=", 2, 2, a);
    if (rc == MCPT_EXIT_OK)
        rc = parse_axes(args, a.pos[0], false, axes);
    if (rc == MCPT_EXIT_OK && !mcpt_parse_int32(a.pos[1], destination))
        rc = bad_number(args, "position", a.pos[1]);
    if (rc == MCPT_EXIT_OK)
        rc = speed_option(a, args, speed);
    if (rc == MCPT_EXIT_OK && a.has("dir")) {
        // The signs + and - are accepted beside the words. A word outside the list is refused, so
        // a misspelt direction cannot turn into the short way.
        const std::string &d = a.opts.at("dir");
        if (d == "p" || d == "positive" || d == "+")
            letter = 'p';
        else if (d == "n" || d == "negative" || d == "-")
            letter = 'n';
        else if (d != "short" && d != "shortest")
            rc = usage_error(args, "bad direction '" + d + "' (positive, negative, short)");
    }
    // The library expects 0 <= position < RotationSteps; outside that a bounded move would be
    // clamped silently and a joined one wrapped oddly, so the tool refuses it with a clear message,
    // before it reaches the head.
    if (rc == MCPT_EXIT_OK)
        rc = mcpt_ctx_keys(ctx);
    // Stays 0 after an earlier failure, and a rotation of 0 skips the range check. With 51200
    // steps the positions 0 to 51199 pass, and 51200 is refused with "outside 0..51199".
    const int32_t r = rc == MCPT_EXIT_OK ? mcpt_ctx_rotation(ctx, axes[0]) : 0;
    if (rc == MCPT_EXIT_OK && r > 0 && (destination < 0 || destination >= r))
        rc = usage_error(args, "position " + a.pos[1] + " outside 0.." + std::to_string(r - 1));
    if (rc == MCPT_EXIT_OK)
        rc = attach_all(ctx, axes);
    if (rc != MCPT_EXIT_OK)
        return rc;
    // The warning comes after the range check and the attach, so a refused command prints only its
    // own error.
    warn_unhomed(ctx, axes[0]);
    int result = ctx.head->move_to(axes[0], destination, speed, letter);
    if (result < 0)
        return library_failure(args, axes[0], result);
    return finish_move(ctx, a, args, axes, Followed::own_move);
}

// The speed is a signed word and not an option: its sign gives the direction, and there is no
// default. A word such as -2000 gets past parse_args because a digit follows the dash.
int cmd_run(mcpt_context &ctx, const mcpt_words &args)
{
    Args a;
    std::vector<int> axes;
    int32_t speed = 0;
    int rc = parse_args(args, "", 2, 2, a);
    if (rc == MCPT_EXIT_OK)
        rc = parse_axes(args, a.pos[0], false, axes);
    if (rc == MCPT_EXIT_OK && !mcpt_parse_int32(a.pos[1], speed))
        rc = bad_number(args, "speed", a.pos[1]);
    // Tested here and not in speed_option, which reads the unsigned --speed of move and goto.
    if (rc == MCPT_EXIT_OK && speed == 0)
        rc = usage_error(args, "speed 0 would not move the axis (a signed number of usteps/s; '" + mcpt_hint("stop") +
                                   "' stops)");
    if (rc == MCPT_EXIT_OK)
        rc = attach_all(ctx, axes);
    if (rc != MCPT_EXIT_OK)
        return rc;
    warn_unhomed(ctx, axes[0]);
    int result = ctx.head->run(axes[0], speed);
    if (result < 0)
        return library_failure(args, axes[0], result);
    // The head service ends a run when its caller leaves the bus: through the service this command
    // stays while the axis runs, unless a session keeps it going.
    if (std::strcmp(ctx.head->kind(), "service") == 0 && !ctx.in_session) {
        // Printed before the wait, since the command then stays until the axis stands or the wait
        // is interrupted.
        std::printf("%s: running at %d usteps/s until this command ends (Ctrl-C) or '%s'\n", mcpt_axis_word(axes[0]),
                    speed, mcpt_hint(std::string("stop ") + mcpt_axis_word(axes[0])).c_str());
        // stdout may be buffered when it is not a terminal; without the flush the line could stay
        // unseen during the whole run.
        std::fflush(stdout);
        // 1e9 seconds is more than thirty years, in effect no time limit.
        rc = mcpt_wait_standstill(ctx, axes, 1e9, false, true);
        return rc != MCPT_EXIT_OK ? rc : report_axes(ctx, axes);
    }
    // Reached when driving directly or inside a session: the command returns while the axis still
    // turns, so the line tells how to stop it.
    std::printf("%s: running at %d usteps/s; '%s' stops it\n", mcpt_axis_word(axes[0]), speed,
                mcpt_hint(std::string("stop ") + mcpt_axis_word(axes[0])).c_str());
    return MCPT_EXIT_OK;
}

// Sends the stop to each selected axis first and only then waits, so that with --wait two axes
// slow down at the same time and not one after the other.
int cmd_stop(mcpt_context &ctx, const mcpt_words &args)
{
    Args a;
    std::vector<int> axes;
    if (int rc = parse_attach_axes(ctx, args, "wait timeout=", a, axes); rc != MCPT_EXIT_OK)
        return rc;
    for (int axis : axes) {
        int result = ctx.head->stop(axis);
        if (result < 0)
            return library_failure(args, axis, result);
        // With --wait the final report takes the place of this line.
        if (!a.has("wait"))
            std::printf("%s: stopping\n", mcpt_axis_word(axis));
    }
    // own_stop keeps finish_move from judging the stop as a move that was cut short.
    return finish_move(ctx, a, args, axes, Followed::own_stop);
}

// Commands no motion. It borrows the wait, the report and the exit codes of finish_move.
int cmd_wait(mcpt_context &ctx, const mcpt_words &args)
{
    Args a;
    std::vector<int> axes;
    if (int rc = parse_attach_axes(ctx, args, "timeout=", a, axes); rc != MCPT_EXIT_OK)
        return rc;
    // finish_move returns at once unless this flag is present. The user cannot type it here, as
    // only --timeout is accepted.
    a.opts["wait"] = "";
    // With others the question whether another client ended the move is left out, since no move of
    // this invocation exists.
    return finish_move(ctx, a, args, axes, Followed::others);
}

// What `status` tells of one axis.
struct AxisStatus {
    // Holds the position and the failed and moving flags that both output forms print.
    mcpt_axis_reading reading;
    bool homed = false;
    bool has_speed = false;  // not through the service, which publishes none
    int64_t speed = 0;       // usteps/s, signed, from VACTUAL and the speed compensation in use
    // A set of bits; mode_names turns it into words.
    int power_modes = 0;
};

// Declared ahead because print_status_json uses it before its definition beside parse_modes.
std::string mode_names(int modes);

// Gathers from the head and from the homing record what the two output forms of status need, so
// that both print the same values.
AxisStatus axis_status(mcpt_context &ctx, int axis)
{
    AxisStatus st;
    ctx.head->read(axis, st.reading);
    const mcpt_homing_result h = mcpt_ctx_homing(ctx, axis);
    st.homed = h.homed != 0;
    int32_t vactual = 0;
    // The return value tells whether the head gives a speed at all; without one the JSON holds
    // null and not a misleading 0.
    st.has_speed = ctx.head->ramp_speed(axis, vactual);
    // A compensation of 2048 counts as factor one and also stands in for 0, which would divide by
    // zero. A vactual of 10000 gives 10000 at 2048 and 20000 at 1024. The product needs 64 bits: a
    // vactual of 1048576 times 2048 already exceeds 32.
    if (st.has_speed)
        st.speed = static_cast<int64_t>(vactual) * 2048 / (h.speed_comp != 0 ? h.speed_comp : 2048);
    ctx.head->power_modes(axis, st.power_modes);
    return st;
}

// all[i] must describe axes[i]; query fills the list in that order. Strings are printed without
// escaping, which suits the fixed words used here; a free text would need it.
void print_status_json(mcpt_context &ctx, const std::vector<int> &axes, const std::vector<AxisStatus> &all)
{
    std::printf("{\"back_end\": \"%s\", \"axes\": {", ctx.head->kind());
    for (size_t i = 0; i < axes.size(); ++i) {
        const AxisStatus &st = all[i];
        // The temporary strings behind c_str() live until the end of this statement, so they must
        // stay inside the call.
        std::printf("%s\"%s\": {\"position\": %d, \"status\": \"%s\", \"moving\": %s, \"homed\": %s, "
                    "\"speed\": %s, \"power_modes\": %d, \"power\": \"%s\"}",
                    i == 0 ? "" : ", ", mcpt_axis_word(axes[i]), st.reading.position,
                    st.reading.failed ? "failed" : "ok", st.reading.moving ? "true" : "false",
                    st.homed ? "true" : "false", st.has_speed ? std::to_string(st.speed).c_str() : "null",
                    st.power_modes, mode_names(st.power_modes).c_str());
    }
    std::printf("}}\n");
}

// pos and status: one line per axis (status: or one JSON object). status exits 4 when an axis
// reports the failed status.
int query(mcpt_context &ctx, const mcpt_words &args, bool status)
{
    Args a;
    std::vector<int> axes;
    // --json is accepted for status only; pos refuses it as an unknown option.
    if (int rc = parse_attach_axes(ctx, args, status ? "json" : "", a, axes); rc != MCPT_EXIT_OK)
        return rc;
    // pos prints bare positions and leaves the failed flag to status.
    if (!status) {
        for (int axis : axes) {
            mcpt_axis_reading r;
            ctx.head->read(axis, r);
            std::printf("%s: position %d\n", mcpt_axis_word(axis), r.position);
        }
        return MCPT_EXIT_OK;
    }
    // Both axes are read before the first output, so the JSON comes out as one object and the
    // readings lie close together.
    std::vector<AxisStatus> all;
    bool failed = false;
    for (int axis : axes) {
        all.push_back(axis_status(ctx, axis));
        // Once set it stays set, so a healthy tilt cannot hide a failed pan.
        failed = failed || all.back().reading.failed;
    }
    if (a.has("json")) {
        print_status_json(ctx, axes, all);
    } else {
        // Driving the head directly, only a homing in this process counts.
        const bool direct = std::strcmp(ctx.head->kind(), "direct") == 0;
        for (size_t i = 0; i < axes.size(); ++i)
            std::printf("%s: position %d, status %s, %s, %s\n", mcpt_axis_word(axes[i]), all[i].reading.position,
                        all[i].reading.failed ? "FAILED" : "ok", all[i].reading.moving ? "moving" : "stopped",
                        all[i].homed ? "homed"
                        : direct     ? "not homed in this process"
                                     : "not homed");
    }
    // The exit code is the same for text and JSON, so a script need not parse the output to notice
    // a failure.
    return failed ? MCPT_EXIT_AXIS_FAILED : MCPT_EXIT_OK;
}
int cmd_pos(mcpt_context &ctx, const mcpt_words &args)
{
    return query(ctx, args, false);
}
int cmd_status(mcpt_context &ctx, const mcpt_words &args)
{
    return query(ctx, args, true);
}

// Power modes by number or by names joined with '+': "limited", "max+default", "0x5".
bool parse_modes(const std::string &word, int32_t &modes)
{
    // A number is taken as it is, without a check of its bits; only names are limited to the three
    // known ones.
    if (mcpt_parse_int32(word, modes))
        return true;
    // Cleared because the names are added bit by bit and the failed number parse may have left
    // something behind.
    modes = 0;
    size_t start = 0;
    // The <= matters for a trailing '+': in "max+" start becomes 4, equal to the size, and the
    // empty name there is refused. With < the word would pass as "max".
    while (start <= word.size()) {
        size_t plus = word.find('+', start);
        // In "max+default" the first '+' is at 3, which gives "max"; start moves to 4 and the
        // rest, "default", ends the loop.
        std::string name = word.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        if (name == "default")
            modes |= MCPT_POWER_DEFAULT;
        else if (name == "limited")
            modes |= MCPT_POWER_LIMITED;
        else if (name == "max")
            modes |= MCPT_POWER_MAX;
        else
            return false;
        if (plus == std::string::npos)
            break;
        start = plus + 1;
    }
    return true;
}

// Gives the names in a form that parse_modes reads back. Bits without a name are left out, so a
// word made only of such bits reads "none"; cmd_power therefore prints the number too.
std::string mode_names(int modes)
{
    std::string s;
    if (modes & MCPT_POWER_DEFAULT)
        s += "+default";
    if (modes & MCPT_POWER_LIMITED)
        s += "+limited";
    if (modes & MCPT_POWER_MAX)
        s += "+max";
    // Each name was added with a '+' in front; substr(1) drops the first one.
    return s.empty() ? "none" : s.substr(1);
}

// MODES is only taken as the second word: "power max" is refused as an unknown axis, and "power
// all max" sets both.
int cmd_power(mcpt_context &ctx, const mcpt_words &args)
{
    Args a;
    std::vector<int> axes = {0, 1};
    int32_t modes = 0;
    int rc = parse_args(args, "", 0, 2, a);
    if (rc == MCPT_EXIT_OK)
        rc = optional_axes(args, a, axes);
    // Checked before the attach, so a misspelt mode changes nothing on either axis.
    if (rc == MCPT_EXIT_OK && a.pos.size() == 2 && !parse_modes(a.pos[1], modes))
        rc = usage_error(args, "bad power mode '" + a.pos[1] + "' (default, limited, max, or a number)");
    if (rc == MCPT_EXIT_OK)
        rc = attach_all(ctx, axes);
    if (rc != MCPT_EXIT_OK)
        return rc;
    for (int axis : axes) {
        if (a.pos.size() == 2) {
            int result = ctx.head->set_power_modes(axis, modes);
            if (result < 0)
                return library_failure(args, axis, result);
        }
        int recorded = 0;
        // Read back from the head and not copied from the argument, so the line shows what is
        // recorded; without MODES this is all the command does.
        ctx.head->power_modes(axis, recorded);
        std::printf("%s: power modes %d (%s)\n", mcpt_axis_word(axis), recorded, mode_names(recorded).c_str());
    }
    return MCPT_EXIT_OK;
}

// Common to read and write. count is the exact number of words, 2 for read and 3 for write; the
// value in the third is left to cmd_write.
int register_args(const mcpt_words &args, size_t count, Args &a, int &axis, int &address)
{
    std::vector<int> axes;
    int rc = parse_args(args, "", count, count, a);
    if (rc == MCPT_EXIT_OK)
        rc = parse_axes(args, a.pos[0], false, axes);
    if (rc != MCPT_EXIT_OK)
        return rc;
    axis = axes[0];
    // The axis comes first, as the same name can stand for a different address on each axis. A
    // negative address means that the word is neither a known name nor an address.
    address = mcpt_register_address(axis, a.pos[1]);
    if (address < 0)
        return usage_error(args, "unknown register '" + a.pos[1] + "' (a name such as XACTUAL, or 0x00..0xFF)");
    return MCPT_EXIT_OK;
}

// The value in decimal and hex; a word with the top bit set also as the signed number it may be.
void print_register(int axis, int address, uint32_t value)
{
    // An address without a name gives a null pointer, which must not reach printf; "register" is
    // printed in its place.
    const char *name = mcpt_register_name(axis, address);
    std::printf("%s: %s (0x%02X) = %u (0x%08X", mcpt_axis_word(axis), name != nullptr ? name : "register", address,
                value, value);
    // 0xFFFFFF9C, for example, is printed as 4294967196 and also as -100.
    if (static_cast<int32_t>(value) < 0)
        std::printf(", %d", static_cast<int32_t>(value));
    std::printf(")\n");
}

// Checks the words before it attaches the axis, then prints the value only if the library reports
// success.
int cmd_read(mcpt_context &ctx, const mcpt_words &args)
{
    Args a;
    int axis = 0, address = 0;
    int rc = register_args(args, 2, a, axis, address);
    if (rc == MCPT_EXIT_OK)
        rc = mcpt_ctx_attach(ctx, axis);
    if (rc != MCPT_EXIT_OK)
        return rc;
    uint32_t value = 0;
    int result = ctx.head->read_register(axis, address, value);
    if (result < 0)
        return library_failure(args, axis, result);
    print_register(axis, address, value);
    return MCPT_EXIT_OK;
}

// Checks the value as well as the axis and register before attaching, so a bad number cannot cause
// a write.
int cmd_write(mcpt_context &ctx, const mcpt_words &args)
{
    Args a;
    int axis = 0, address = 0;
    int rc = register_args(args, 3, a, axis, address);
    uint32_t value = 0;
    int32_t signed_value = 0;
    // The signed parse is tried first, for negative numbers only: -1 becomes 0xFFFFFFFF. All other
    // words go through the unsigned parse, which also covers values above 2147483647 that do not
    // fit the signed one.
    if (rc == MCPT_EXIT_OK) {
        // Registers hold 32 bits; a negative number is written as its two's complement.
        if (mcpt_parse_int32(a.pos[2], signed_value) && signed_value < 0)
            value = static_cast<uint32_t>(signed_value);
        else if (!mcpt_parse_uint32(a.pos[2], value))
            rc = bad_number(args, "value", a.pos[2]);
    }
    if (rc == MCPT_EXIT_OK)
        rc = mcpt_ctx_attach(ctx, axis);
    if (rc != MCPT_EXIT_OK)
        return rc;
    int result = ctx.head->write_register(axis, address, value);
    if (result < 0)
        return library_failure(args, axis, result);
    // This is the value that was sent; the register is not read back.
    print_register(axis, address, value);
    return MCPT_EXIT_OK;
}

// Does not attach an axis: it asks about the service itself and passes on which kind of head the
// user selected.
int cmd_service(mcpt_context &ctx, const mcpt_words &args)
{
    Args a;
    int rc = parse_args(args, "", 0, 1, a);
    if (rc == MCPT_EXIT_OK && !a.pos.empty() && a.pos[0] != "stop" && a.pos[0] != "status")
        rc = usage_error(args, "unknown action '" + a.pos[0] + "' (status, stop)");
    if (rc != MCPT_EXIT_OK)
        return rc;
    mcpt_head_wish wish;
    wish.mode = ctx.mode;
    wish.sim = ctx.sim;
    // Without a word, or with "status", the flag is false and nothing is ended.
    return mcpt_service_command(wish, !a.pos.empty() && a.pos[0] == "stop");
}

// Needs no head, so the context goes unused.
int cmd_sleep(mcpt_context &, const mcpt_words &args)
{
    Args a;
    double seconds = 0;
    int rc = parse_args(args, "", 1, 1, a);
    if (rc == MCPT_EXIT_OK && !mcpt_parse_seconds(a.pos[0], seconds))
        rc = bad_number(args, "number of seconds", a.pos[0]);
    // g_usleep counts in microseconds: 1.5 seconds become 1500000.
    if (rc == MCPT_EXIT_OK)
        g_usleep(static_cast<gulong>(seconds * 1e6));
    return rc;
}

// Does not use parse_args, so words with dashes are printed as text and not refused as options.
// Only --help and -h never arrive, as mcpt_run_command answers them first.
int cmd_echo(mcpt_context &, const mcpt_words &args)
{
    for (size_t i = 1; i < args.size(); ++i)
        std::printf("%s%s", i > 1 ? " " : "", args[i].c_str());
    std::printf("\n");
    // Sent out at once, so that in a session the line keeps its place among the messages on
    // stderr.
    std::fflush(stdout);
    return MCPT_EXIT_OK;
}

int cmd_help(mcpt_context &, const mcpt_words &args)
{
    if (args.size() < 2) {
        mcpt_print_overview(stdout);
        return MCPT_EXIT_OK;
    }
    // Tested before the lookup, because this topic is not a subcommand and would be reported as
    // unknown.
    if (args[1] == EXIT_CODES_TOPIC) {
        std::fputs(mcpt_exit_code_help, stdout);
        return MCPT_EXIT_OK;
    }
    return mcpt_print_command_help(args[1], stdout);
}

// One row per subcommand: name, synopsis, summary, help and function. The overview lists them in
// this order. A summary has no full stop, since mcpt_print_command_help adds it, and a help text
// ends with a newline or is empty.
const mcpt_command commands[] = {
    {"setup", "[pan|tilt|all]", "set the axes up from the key file (programs the controller)",
     "Runs mcpt_setup with the key file as written: the register tables are written, which stops the\n"
     "axis and sets its position counter to 0, and the motor power is switched on. Default: all.\n",
     cmd_setup},
    {"home", "[--wait]", "set both axes up and home them against their sensors",
     "Sets up each axis that this process has not set up yet, then homes both axes; it returns when\n"
     "both homing sequences have ended. --wait shows a live line with both axes' position and homing\n"
     "phase while homing runs. Prints both axes' state at the end. Ctrl-C cancels the homing: both\n"
     "axes stop and stay not homed (exit code 130).\n",
     cmd_home},
    {"move", "AXIS DISTANCE [--speed N] [--wait] [--timeout S]", "move by a signed distance",
     "Moves the axis by DISTANCE microsteps (host direction) at N microsteps per second (default\n"
     "10000, at least 1). A bounded axis stops at its travel limits. --wait follows the move to\n"
     "standstill with a live line (position, speed, elapsed) and prints the final state; --timeout\n"
     "limits the wait (default 60 s). Ctrl-C during the wait stops the axis (exit code 130); a move\n"
     "that another client supersedes or stops before its end exits with 7.\n",
     cmd_move},
    {"goto", "AXIS POSITION [--dir positive|negative|short] [--speed N] [--wait] [--timeout S]",
     "move to a position within the revolution",
     "Moves the axis to POSITION, 0 <= POSITION < RotationSteps. --dir picks the way round; the\n"
     "default, short, takes the shorter way across the end of the turn on an axis with joined ends.\n"
     "A bounded axis is clamped to its travel limits. --speed, --wait and --timeout as for move.\n",
     cmd_goto},
    {"run", "AXIS SPEED", "run continuously at a signed speed until stopped",
     "Starts a continuous move at SPEED microsteps per second (not 0); the sign gives the direction.\n"
     "The axis keeps going after mcpt exits; stop it with 'mcpt stop AXIS'.\n",
     cmd_run},
    {"stop", "[pan|tilt|all] [--wait] [--timeout S]", "stop the axes (default all)",
     "Sets the speed limit to 0; the axis decelerates and stands. --wait follows it to standstill.\n", cmd_stop},
    {"wait", "[pan|tilt|all] [--timeout S]", "wait until the axes stand still",
     "Polls the axes with the progress line until they stand still, then prints their state.\n", cmd_wait},
    {"pos", "[pan|tilt|all]", "print the position within the revolution", "", cmd_pos},
    {"status", "[pan|tilt|all] [--json]", "print position, status (ok or FAILED), motion and homing",
     "Exits with 4 when an axis reports the failed status. --json prints one JSON object for scripts:\n"
     "{\"back_end\": \"direct\"|\"service\", \"axes\": {\"pan\": {\"position\", \"status\": \"ok\"|\"failed\",\n"
     "\"moving\", \"homed\", \"speed\" (usteps/s), \"power_modes\", \"power\" (their names)}, ...}}.\n"
     "Driving the head directly, homed tells of a homing in this process only.\n",
     cmd_status},
    {"power", "[pan|tilt|all [MODES]]", "print or set the power modes",
     "Without MODES prints the recorded power-mode word (of both axes when no axis is named). MODES\n"
     "is a number or names joined by '+': default (1), limited (4, halts the motor on limited\n"
     "current), max (8). A word without the limited bit leaves the limited mode and restores the\n"
     "speed.\n",
     cmd_power},
    {"read", "AXIS REGISTER", "read a controller register",
     "REGISTER is a name of the axis (XACTUAL, RAMP_STAT, ...), GCONF, GSTAT, or an address\n"
     "0x00..0xFF. The command byte is that of the axis.\n",
     cmd_read},
    {"write", "AXIS REGISTER VALUE", "write a controller register",
     "REGISTER as for read; VALUE is a 32-bit number (decimal, 0x hex, or negative).\n", cmd_write},
    {"session", "[FILE|-] [--echo]", "run subcommands from a file or stdin in one process",
     "Runs one subcommand per line (as on the command line, without 'mcpt'; '#' starts a comment)\n"
     "in a single process, so that the set-up, the homing's measured sensor width and speed\n"
     "compensation, and the move supervision carry from one line to the next. Stops at the first\n"
     "line that fails and exits with its code. --echo prints each line before running it.\n",
     mcpt_cmd_session},
    {"summary", "", "one screen on both axes: position, status, compensation, physical error",
     "The speed compensation is the factor that homing measured: in the head service, or driving\n"
     "the head directly, in this process (\"not homed\" until a homing in the same session). On the\n"
     "simulated head the physical error is how far each axis stands from where the library's\n"
     "position says it is.\n",
     mcpt_cmd_summary},
    {"service", "[status|stop]", "the head service that drives this head; stop ends the one mcpt started",
     "status (the default) names the service that drives this head: its process, bus, key file and\n"
     "head. stop ends the service that mcpt started for the simulated head (on its bus beside the\n"
     "head's state file); the next command that needs the head starts a new one, with the key file\n"
     "that command names. A service started otherwise (systemd, by hand) is left alone.\n",
     cmd_service},
    {"sleep", "SECONDS", "pause (the simulated head's clock when it runs virtual)", "", cmd_sleep},
    {"echo", "TEXT...", "print a line (for sessions)", "", cmd_echo},
    {"sim", "SUBCOMMAND ...", "reach the simulated head: state, faults, trace, plot", mcpt_sim_help, mcpt_cmd_sim},
    {"fleet", "status|stop-all [--broker URL] ...", "the heads on an MQTT broker; the fleet-wide stop", mcpt_fleet_help,
     mcpt_cmd_fleet},
    {"help", "[SUBCOMMAND|exit-codes]", "show help; 'help exit-codes' lists the exit codes", "", cmd_help},
};
}  // namespace

// Matches the full name only. The pointer leads into the static table, so it stays valid and the
// caller must not free it; nullptr means that no such subcommand exists.
const mcpt_command *mcpt_find_command(const std::string &name)
{
    for (const mcpt_command &c : commands)
        if (name == c.name)
            return &c;
    return nullptr;
}

void mcpt_print_overview(FILE *out)
{
    std::fprintf(out, "Usage: mcpt [--config FILE] [--sim] SUBCOMMAND [ARGS...]\n"
                      "Drives the pan/tilt head through the motor-control library. Positions and distances are\n"
                      "microsteps, speeds microsteps per second; AXIS is pan or tilt.\n\n"
                      "Options:\n"
                      "  -c, --config FILE  key file (default: $MCPT_CONFIG, else the example key file)\n"
                      "  --sim              run against the simulated head (also: MCPT_SIM=1)\n"
                      "  --direct           drive the head in this process, not through the head service (refused\n"
                      "                     while a service serves the head)\n"
                      "  --force-direct     drive it in this process even then, for diagnosis (MCPT_FORCE_DIRECT=1)\n"
                      "  --service          go through the head service mcptd, fail without it (default: through\n"
                      "                     it when it runs; MCPT_SERVICE=auto|direct|service)\n"
                      "  --debug            say on stderr which head the tool chose and why\n"
                      "  -h, --help         this text; 'mcpt SUBCOMMAND --help' for one subcommand\n"
                      "  --version          the versions of the tool and of the library it runs with\n\n"
                      "Subcommands:\n");
    // Taken from the table, so a new row shows up here by itself. Names are padded to eight
    // characters; a longer one would push its summary out of the column.
    for (const mcpt_command &c : commands)
        std::fprintf(out, "  %-8s %s\n", c.name, c.summary);
    std::fprintf(out,
                 "\nWith the head service running (or started by --sim), every invocation goes through it and\n"
                 "shares its homing. Without it (--direct), each invocation is one process: 'setup' and\n"
                 "'home' program the controller (the position counter restarts at 0); the other subcommands\n"
                 "attach to the axes as earlier processes left them (NoInitialize). What homing measures\n"
                 "(sensor width, speed compensation) then serves only its own process: use 'session' to home\n"
                 "and move in one process.\n"
                 "The library's log messages appear on stderr. Each kind of failure has an exit code of\n"
                 "its own: 'mcpt help %s' lists them.\n",
                 EXIT_CODES_TOPIC);
}

int mcpt_print_command_help(const std::string &name, FILE *out)
{
    const mcpt_command *c = mcpt_find_command(name);
    if (c == nullptr) {
        // Goes to stderr whatever out is, so that an error is not mixed into help text that is
        // being piped.
        std::fprintf(stderr, "mcpt: unknown subcommand '%s' (see 'mcpt --help')\n", name.c_str());
        return MCPT_EXIT_USAGE;
    }
    // A command without further help gets no extra blank line before the one on exit codes.
    std::fprintf(out, "Usage: mcpt %s %s\n%s.\n\n%s%sExit codes: 'mcpt help %s'.\n", c->name, c->synopsis, c->summary,
                 c->help, *c->help ? "\n" : "", EXIT_CODES_TOPIC);
    return MCPT_EXIT_OK;
}

// Runs one subcommand: looks it up, answers a help request, records the command line and calls the
// function from the table. args must not be empty, as its first word is read unchecked.
int mcpt_run_command(mcpt_context &ctx, const mcpt_words &args)
{
    // Looked up before the help test, so --help after an unknown name is still an error.
    const mcpt_command *c = mcpt_find_command(args[0]);
    if (c == nullptr) {
        std::fprintf(stderr, "mcpt: unknown subcommand '%s' (see 'mcpt --help')\n", args[0].c_str());
        return MCPT_EXIT_USAGE;
    }
    // The sim subcommand has subcommands of its own with their own --help.
    if (std::strcmp(c->name, "sim") != 0)
        for (size_t i = 1; i < args.size(); ++i)
            if (args[i] == "--help" || args[i] == "-h")
                return mcpt_print_command_help(c->name, stdout);
    // The command as typed: for a session, the session rather than its line.
    if (ctx.command_line.empty())
        for (const std::string &w : args)
            ctx.command_line += (ctx.command_line.empty() ? "" : " ") + w;
    // All handlers share this form: they print their own messages and return the exit code, which
    // is passed on unchanged.
    int rc = c->run(ctx, args);
    // Empties the buffer after each command, so that output appears when the command ends and not
    // only when the process does.
    std::fflush(stdout);
    return rc;
}
