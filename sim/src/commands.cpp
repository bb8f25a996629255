// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The commands on a simulated head, shared by mcpt-sim and `mcpt sim` (see commands.h).
#include "mcpt_sim/commands.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "mcpt_sim/control.h"

namespace mcpt_sim {

// Turns the words of a command line into calls on a simulated head and a result code.
// run_head_command first rewrites outdated words, so the handlers after it know only the current
// ones. The command "new" is then served without opening anything, since it makes the head itself;
// state, fault and trace need a head that exists and work through a Control opened for that one
// command. The handlers check the words before they change the head, and a bad form ends in
// usage(), whose result they pass straight back. Errors and notices go to stderr, results to
// stdout.
const char kCommandHelp[] = MCPT_SIM_COMMAND_HELP;

namespace {
using Words = std::vector<std::string>;

// One outdated first word and the words put in its place. The arguments typed after the old word
// are kept and follow the new ones, so `now` may end in a fixed argument, as the "0" of fail-addr
// does.
struct Alias {
    const char *old_word;
    Words now;  // what the old word stands for
};

// The words of earlier releases, each with what replaces it.
const Alias kAliases[] = {
    {"show", {"state"}},
    {"slip", {"fault", "slip"}},
    {"stall", {"fault", "stall"}},
    {"sensor", {"fault", "sensor"}},
    {"status", {"fault", "status"}},
    {"reset", {"fault", "reset"}},
    {"clear", {"fault", "clear"}},
    {"fail-every", {"fault", "transfers"}},
    {"fail-addr", {"fault", "transfers", "0"}},
};

// Joins at most `count` words from index `from` with single spaces. It stops at the end of the
// list, so a count that is too large is harmless; cmd_fault passes w.size() with a start of 1 to
// mean the rest.
std::string joined(const Words &w, size_t from, size_t count)
{
    std::string s;
    for (size_t i = from; i < w.size() && i < from + count; ++i)
        s += (s.empty() ? "" : " ") + w[i];
    return s;
}

// Rewrites an old form into the current one, with a notice.
void replace_old_words(const CommandTool &tool, Words &w)
{
    // `old` stays empty when nothing matches, and that is what suppresses the notice at the end.
    // The function reads w[0] unchecked, so the caller must pass at least one word.
    std::string old, now;
    if (w.size() >= 2 && w[0] == "trace" && w[1] == "write") {
        old = "trace write", now = "trace save";
        w[1] = "save";
    } else {
        for (const Alias &a : kAliases) {
            if (w[0] != a.old_word)
                continue;
            old = a.old_word;
            Words rest(w.begin() + 1, w.end());
            // "fail-addr 0x21" becomes "fault transfers 0 0x21", where the 0 from the table is
            // EVERY and 0x21 is ADDR. "fail-addr off" has to lose its "off", which would otherwise
            // land in the ADDR place and be refused as a number; what remains is "fault transfers
            // 0".
            if (old == "fail-addr" && !rest.empty() && rest[0] == "off")
                rest.erase(rest.begin());  // no address: only the every-n-th fault, off
            // The arguments were copied to `rest` beforehand because this assignment overwrites
            // the whole list.
            w = a.now;
            w.insert(w.end(), rest.begin(), rest.end());
            now = joined(a.now, 0, a.now.size());
            break;
        }
    }
    if (!old.empty())
        std::fprintf(stderr, "%s: '%s' is now '%s' (the old word goes in a later release)\n", tool.name, old.c_str(),
                     now.c_str());
}

// Returns the usage code so that a handler can report and leave in a single return statement.
int usage(const CommandTool &tool, const std::string &text)
{
    std::fprintf(stderr, "%s: %s\n", tool.name, text.c_str());
    return kCommandUsage;
}

// A number in C notation (decimal, 0x..., 0...) within [lo, hi]. long long, so that the unsigned
// 32-bit range of a transfer count fits on targets whose long has 32 bits.
bool parse_number(const std::string &s, long long lo, long long hi, long long *out)
{
    char *end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old value would make
    // a good number look bad.
    errno = 0;
    const long long v = std::strtoll(s.c_str(), &end, 0);
    // The empty string needs its own test: strtoll gives 0 for it with `end` at the terminator,
    // which would pass as a valid zero. The test on `end` refuses trailing text such as "12x".
    // `*out` is left alone on failure. With base 0 a leading zero means octal, so "010" is 8.
    if (s.empty() || errno != 0 || *end != '\0' || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

// Accepts just the two exact lower-case names and leaves `*axis` unchanged otherwise.
bool parse_axis(const std::string &s, Axis *axis)
{
    if (s != "pan" && s != "tilt")
        return false;
    *axis = s == "pan" ? Axis::Pan : Axis::Tilt;
    return true;
}

void print_state(Axis axis, const PhysicalState &s)
{
    std::printf("%s: physical %lld, XACTUAL %d, XTARGET %d, speed %.0f usteps/s, %s%s%s%s%s%s, latches %u\n",
                axis == Axis::Pan ? "pan" : "tilt", static_cast<long long>(s.physical), s.xactual, s.xtarget, s.speed,
                s.standstill ? "standstill" : "moving", s.on_sensor ? ", on sensor" : "",
                s.at_end_stop ? ", at end stop" : "", s.stalled ? ", STALLED" : "",
                s.sensor_dead ? ", SENSOR DEAD" : "", s.powered ? "" : ", no current", s.latches);
}

int cmd_state(const CommandTool &tool, Control &head, const Words &w)
{
    std::vector<Axis> axes = {Axis::Pan, Axis::Tilt};
    Axis one{};
    // "all" is tested before parse_axis, so it is not refused as an unknown axis, and `one` is
    // filled in only when a single axis was named.
    if (w.size() > 2 || (w.size() == 2 && w[1] != "all" && !parse_axis(w[1], &one)))
        return usage(tool, "state takes pan, tilt or all");
    if (w.size() == 2 && w[1] != "all")
        axes = {one};
    for (Axis axis : axes)
        print_state(axis, head.physical(axis));
    std::printf("transfers %llu, failed %llu\n", static_cast<unsigned long long>(head.transfers()),
                static_cast<unsigned long long>(head.failed_transfers()));
    std::printf("clock %s, library records under %s\n", head.virtual_clock() ? "virtual" : "real",
                head.ipc_prefix().c_str());
    return kCommandDone;
}

int cmd_fault_transfers(const CommandTool &tool, Control &head, Words w)
{
    // The words are taken by value because a trailing "acted" is removed first. The size checks
    // then count only the numbers: "fault transfers 10 0x21 acted" shrinks from five words to four
    // and gives fail_every 10, fail_addr 33 and acted true.
    TransferFaults f;
    if (!w.empty() && w.back() == "acted") {
        f.acted = true;
        w.pop_back();
    }
    // Without ADDR the address stays -1, which lies outside the accepted 0..0xFF and so cannot be
    // confused with a typed address.
    long long every = 0, addr = -1;
    if (w.size() < 3 || w.size() > 4 || !parse_number(w[2], 0, UINT32_MAX, &every) ||
        (w.size() == 4 && !parse_number(w[3], 0, 0xFF, &addr)))
        return usage(tool, "fault transfers needs EVERY [ADDR 0x00..0xFF] [acted]");
    f.fail_every = static_cast<uint32_t>(every);
    f.fail_addr = static_cast<int32_t>(addr);
    // This replaces the whole setting: an address given by an earlier command is gone unless it is
    // repeated here.
    head.set_transfer_faults(f);
    return kCommandDone;
}

int cmd_fault(const CommandTool &tool, Control &head, const Words &w)
{
    const std::string kind = w.size() > 1 ? w[1] : "";
    Axis axis{};
    long long n = 0;
    if (kind == "slip") {
        // The limits are those of int32_t, so the cast in the call below cannot change the number.
        if (w.size() != 4 || !parse_axis(w[2], &axis) || !parse_number(w[3], INT32_MIN, INT32_MAX, &n))
            return usage(tool, "fault slip needs AXIS (pan, tilt) and a number of microsteps");
        head.slip(axis, static_cast<int32_t>(n));
    } else if (kind == "stall" || kind == "sensor") {
        // Both faults share one branch and differ in their words: stall takes on or off, sensor
        // takes dead or ok. `on` is the word that switches the fault on, so "ok" clears a dead
        // sensor.
        const char *on = kind == "stall" ? "on" : "dead", *off = kind == "stall" ? "off" : "ok";
        if (w.size() != 4 || !parse_axis(w[2], &axis) || (w[3] != on && w[3] != off))
            return usage(tool, "fault " + kind + " needs AXIS (pan, tilt) and " + on + "|" + off);
        if (kind == "stall")
            head.set_stalled(axis, w[3] == on);
        else
            head.set_sensor_dead(axis, w[3] == on);
    } else if (kind == "transfers") {
        return cmd_fault_transfers(tool, head, w);
    } else if (kind == "status") {
        if (w.size() != 3 || !parse_number(w[2], 0, 7, &n))
            return usage(tool, "fault status needs BITS 0..7");
        head.raise_status(static_cast<uint32_t>(n));
    } else if (kind == "reset" && w.size() == 2) {
        head.reset_controller();
    } else if (kind == "clear" && w.size() == 2) {
        head.clear_faults();
    } else {
        // Also reached by reset or clear with extra words, since those branches ask for exactly
        // two; "fault reset now" is reported as unknown fault 'reset now'.
        return usage(tool, "unknown fault '" + joined(w, 1, w.size()) +
                               "' (slip, stall, sensor, transfers, status, reset, clear)");
    }
    return kCommandDone;
}

int cmd_trace(const CommandTool &tool, Control &head, const Words &w)
{
    const std::string what = w.size() > 1 ? w[1] : "";
    if ((what == "on" || what == "off") && w.size() == 2) {
        head.set_tracing(what == "on");
    } else if (what == "clear" && w.size() == 2) {
        head.clear_trace();
    } else if (what == "save" && w.size() == 3) {
        std::string error;
        if (!head.write_trace(w[2], &error)) {
            std::fprintf(stderr, "%s: trace save: %s\n", tool.name, error.c_str());
            return kCommandFailed;
        }
        std::printf("trace written to %s\n", w[2].c_str());
    } else {
        return usage(tool, "trace takes on, off, clear or save FILE");
    }
    return kCommandDone;
}

int cmd_new(const CommandTool &tool, const Words &w, const std::string &state_path, const char *config_path)
{
    const char *env = std::getenv("MCPT_SIM_CLOCK");
    // An empty variable counts as unset. A --clock option wins over the environment, and the value
    // is checked below whichever of the two it came from.
    std::string clock = env != nullptr && *env != '\0' ? env : "real";
    if (w.size() == 3 && w[1] == "--clock")
        clock = w[2];
    else if (w.size() != 1)
        return usage(tool, "new takes [--clock real|virtual]");
    if (clock != "real" && clock != "virtual")
        return usage(tool, "the clock is real or virtual, not '" + clock + "'");
    std::string error;
    if (!Control::power_on_new(state_path, config_path, clock == "virtual", &error)) {
        std::fprintf(stderr, "%s: %s\n", tool.name, error.c_str());
        return kCommandFailed;
    }
    std::printf("a new head in %s, on the %s clock\n", state_path.c_str(), clock.c_str());
    return kCommandDone;
}
}  // namespace

// Accepts the outdated words too, so a caller that asks here first still passes them on to be
// rewritten.
bool is_head_command(const std::string &word)
{
    if (word == "state" || word == "fault" || word == "trace" || word == "new")
        return true;
    for (const Alias &a : kAliases)
        if (word == a.old_word)
            return true;
    return false;
}

int run_head_command(const CommandTool &tool, Words words, const std::string &state_path, const char *config_path)
{
    if (words.empty() || !is_head_command(words[0]))
        return usage(tool, "unknown command '" + (words.empty() ? std::string() : words[0]) + "'");
    replace_old_words(tool, words);
    if (words[0] == "new")
        return cmd_new(tool, words, state_path, config_path);
    std::string error;
    std::unique_ptr<Control> head = Control::open_existing(state_path, &error);
    // errno is read before anything is printed, because output may change it. ENOENT separates a
    // head that was not made yet, which gets a hint and its own result code, from one that cannot
    // be opened.
    const bool missing = !head && errno == ENOENT;
    if (!head) {
        std::fprintf(stderr, "%s: %s\n", tool.name, error.c_str());
        if (missing)
            std::fprintf(stderr, "%s: no simulated head there yet: '%s' makes one (or check the name)\n", tool.name,
                         tool.make_head.c_str());
        return missing ? kCommandNoHead : kCommandFailed;
    }
    if (words[0] == "state")
        return cmd_state(tool, *head, words);
    if (words[0] == "fault")
        return cmd_fault(tool, *head, words);
    // Only trace is left here: is_head_command admitted the word, the aliases turn into state or
    // fault, and the other commands have returned.
    return cmd_trace(tool, *head, words);
}

}  // namespace mcpt_sim
