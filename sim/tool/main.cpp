// mcpt-sim: faults, state and trace of a simulated head that lives in a shared state file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mcpt_sim/control.h"
#include "mcpt_version.h"

namespace {
const char kUsage[] =
    "usage: mcpt-sim [--state FILE] [--config FILE] COMMAND [ARGS]\n"
    "       mcpt-sim --help | --version\n"
    "\n"
    "Works on the simulated head in the state file (default: $MCPT_SIM_STATE), creating it when new.\n"
    "\n"
    "commands:\n"
    "  show                      both axes: counter, physical position, speed, sensor, faults\n"
    "  slip AXIS N               the axis loses N microsteps (its physical position moves by N)\n"
    "  stall AXIS on|off         the motor stops following its steps\n"
    "  sensor AXIS dead|ok       the home sensor stops (or resumes) seeing the axis\n"
    "  fail-every N [acted]      every N-th register transfer fails (0: off)\n"
    "  fail-addr ADDR|off [acted] every transfer to the controller address fails\n"
    "                            acted: the bus fails after the controller acted (a failed read\n"
    "                            still cleared what reading clears, a failed write took effect)\n"
    "  status BITS               raise GSTAT flags (1 reset, 2 and 4 driver errors)\n"
    "  reset                     controller reset (registers cleared, reset flag raised, motors unpowered)\n"
    "  clear                     remove every fault\n"
    "  trace on|off|clear        start, stop or empty the trace\n"
    "  trace write FILE          write the trace as CSV\n"
    "\n"
    "AXIS is pan or tilt. Exit status: 0 done, 1 failed, 2 usage error.\n";

int usage_error(const char *what)
{
    std::fprintf(stderr, "mcpt-sim: %s\n\n%s", what, kUsage);
    return 2;
}

bool parse_axis(const char *s, mcpt_sim::Axis *axis)
{
    if (std::strcmp(s, "pan") == 0)
        *axis = mcpt_sim::Axis::Pan;
    else if (std::strcmp(s, "tilt") == 0)
        *axis = mcpt_sim::Axis::Tilt;
    else
        return false;
    return true;
}

bool parse_long(const char *s, long *out)
{
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(s, &end, 0);
    if (errno != 0 || end == s || *end != '\0')
        return false;
    *out = v;
    return true;
}

// The optional second word of the transfer faults.
bool acted_word(int nargs, char **args)
{
    return nargs == 2 && std::strcmp(args[1], "acted") == 0;
}

bool parse_switch(const char *s, const char *on, const char *off, bool *out)
{
    if (std::strcmp(s, on) == 0)
        *out = true;
    else if (std::strcmp(s, off) == 0)
        *out = false;
    else
        return false;
    return true;
}
}  // namespace

int main(int argc, char **argv)
{
    const char *state = std::getenv("MCPT_SIM_STATE");
    const char *config = std::getenv("MCPT_SIM_CONFIG");
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("mcpt-sim %s\n", MCPT_VERSION_STRING);
            return 0;
        }
        if (std::strcmp(argv[i], "--state") == 0 && i + 1 < argc)
            state = argv[++i];
        else if (std::strcmp(argv[i], "--config") == 0 && i + 1 < argc)
            config = argv[++i];
        else
            return usage_error("unknown option");
    }
    if (i >= argc)
        return usage_error("no command");
    if (state == nullptr || *state == '\0')
        return usage_error("no state file (--state FILE or MCPT_SIM_STATE)");

    const std::string cmd = argv[i];
    const int nargs = argc - i - 1;
    char **args = argv + i + 1;
    std::string error;
    auto head = mcpt_sim::Control::open(state, config, &error);
    if (!head) {
        std::fprintf(stderr, "mcpt-sim: %s\n", error.c_str());
        return 1;
    }

    mcpt_sim::Axis axis{};
    long n = 0;
    bool on = false;
    if (cmd == "show" && nargs == 0) {
        std::fputs(head->describe().c_str(), stdout);
    } else if (cmd == "slip" && nargs == 2 && parse_axis(args[0], &axis) && parse_long(args[1], &n)) {
        head->slip(axis, static_cast<int32_t>(n));
    } else if (cmd == "stall" && nargs == 2 && parse_axis(args[0], &axis) && parse_switch(args[1], "on", "off", &on)) {
        head->set_stalled(axis, on);
    } else if (cmd == "sensor" && nargs == 2 && parse_axis(args[0], &axis) &&
               parse_switch(args[1], "dead", "ok", &on)) {
        head->set_sensor_dead(axis, on);
    } else if (cmd == "fail-every" && (nargs == 1 || acted_word(nargs, args)) && parse_long(args[0], &n) && n >= 0) {
        mcpt_sim::TransferFaults f;
        f.fail_every = static_cast<uint32_t>(n);
        f.acted = nargs == 2;
        head->set_transfer_faults(f);
    } else if (cmd == "fail-addr" && (nargs == 1 || acted_word(nargs, args))) {
        mcpt_sim::TransferFaults f;
        f.acted = nargs == 2;
        if (std::strcmp(args[0], "off") != 0) {
            if (!parse_long(args[0], &n) || n < 0 || n > 255)
                return usage_error("ADDR must be 0..255 or off");
            f.fail_addr = static_cast<int32_t>(n);
        }
        head->set_transfer_faults(f);
    } else if (cmd == "status" && nargs == 1 && parse_long(args[0], &n) && n >= 0 && n <= 7) {
        head->raise_status(static_cast<uint32_t>(n));
    } else if (cmd == "reset" && nargs == 0) {
        head->reset_controller();
    } else if (cmd == "clear" && nargs == 0) {
        head->clear_faults();
    } else if (cmd == "trace" && nargs == 1 && std::strcmp(args[0], "clear") == 0) {
        head->clear_trace();
    } else if (cmd == "trace" && nargs == 1 && parse_switch(args[0], "on", "off", &on)) {
        head->set_tracing(on);
    } else if (cmd == "trace" && nargs == 2 && std::strcmp(args[0], "write") == 0) {
        if (!head->write_trace(args[1], &error)) {
            std::fprintf(stderr, "mcpt-sim: %s\n", error.c_str());
            return 1;
        }
    } else {
        return usage_error("unknown command or bad arguments");
    }
    return 0;
}
