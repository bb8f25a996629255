#include "service_client.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "bus_names.h"
#include "context.h"
#include "exit_codes.h"
#include "mcpt.h"

extern "C" {
int __real_mcpt_init(mcpt_dev ***devs);
int __real_mcpt_setup(mcpt_dev *dev, GKeyFile *key_file);
int __real_mcpt_home_position(mcpt_dev **devs);
int __real_mcpt_move_dist(mcpt_dev *dev, int32_t distance, uint32_t speed);
int __real_mcpt_move_dest(mcpt_dev *dev, int32_t destination, uint32_t speed, char direction);
int __real_mcpt_move_cont(mcpt_dev *dev, int32_t speed);
int __real_mcpt_move_stop(mcpt_dev *dev);
int __real_mcpt_get_pos(mcpt_dev *dev, int *position);
int __real_mcpt_get_stat(mcpt_dev *dev, int *status, int *motion);
int __real_mcpt_set_power_modes(mcpt_dev *dev, int32_t modes);
int __real_mcpt_get_power_modes(mcpt_dev *dev, int *modes);
int __real_mcpt_read_reg(mcpt_dev *dev, int addr, uint32_t *value);
int __real_mcpt_write_reg(mcpt_dev *dev, int addr, uint32_t value);
}

namespace {
constexpr int LONG_CALL_MS = G_MAXINT;  // homing, and the limited power mode's wait for the lock
constexpr auto START_TIMEOUT = std::chrono::seconds(15);
constexpr const char *IDLE_EXIT_SECONDS = "600";
const char AXIS_INTERFACE[] = MCPT_BUS_NAME ".Axis";
const char MANAGER_INTERFACE[] = MCPT_BUS_NAME ".Manager";
const char *const axis_group[2] = {"Pan", "Tilt"};

// An environment variable, empty when unset.
std::string env(const char *name)
{
    const char *v = std::getenv(name);
    return v != nullptr ? v : "";
}

struct Choice {
    mcpt_service_mode mode = mcpt_service_mode::automatic;
    bool sim = false;
    std::string key_option;
    bool decided = false;
    GDBusConnection *bus = nullptr;  // null: direct
    // The position that the last status poll of an axis read, for the position query after it.
    bool position_pending[2] = {false, false};
    int position[2] = {0, 0};
};
Choice choice;

// Ends the tool from inside a library call; a progress thread may still be running, so the exit
// runs no destructors.
[[noreturn]] void give_up(int code, const std::string &text)
{
    std::fprintf(stderr, "mcpt: %s\n", text.c_str());
    std::fflush(nullptr);
    _exit(code);
}

std::string sim_state()
{
    return env("MCPT_SIM_STATE");
}

// The state file the tool picks when MCPT_SIM_STATE is unset (see sim_launch.cpp).
std::string default_sim_state()
{
    const std::string dir = env("XDG_RUNTIME_DIR");
    return (dir.empty() ? "/tmp" : dir) + "/mcpt-sim-" + std::to_string(getuid()) + ".state";
}

std::string private_bus_path()
{
    return sim_state() + ".bus";
}

GDBusConnection *open_address(const std::string &address)
{
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

// The service on this connection drives our head: it owns the name and names the same simulated
// head (or none).
bool serves_our_head(GDBusConnection *c)
{
    GVariant *v = g_dbus_connection_call_sync(c, MCPT_BUS_NAME, MCPT_BUS_MANAGER_PATH, "org.freedesktop.DBus.Properties",
                                              "Get", g_variant_new("(ss)", MANAGER_INTERFACE, "SimulatedHead"),
                                              G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr);
    if (v == nullptr)
        return false;
    GVariant *inner = nullptr;
    g_variant_get(v, "(v)", &inner);
    const char *head = g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING) ? g_variant_get_string(inner, nullptr) : "";
    bool ours = choice.sim ? sim_state() == head : *head == '\0';
    g_variant_unref(inner);
    g_variant_unref(v);
    return ours;
}

GDBusConnection *keep_if_serving(GDBusConnection *c)
{
    if (c != nullptr && serves_our_head(c))
        return c;
    if (c != nullptr)
        g_object_unref(c);
    return nullptr;
}

GDBusConnection *find_service()
{
    const std::string address = env("MCPT_SERVICE_ADDRESS");
    if (!address.empty())
        return keep_if_serving(open_address(address));
    GDBusConnection *c = nullptr;
    if (choice.sim && access(private_bus_path().c_str(), F_OK) == 0)
        c = keep_if_serving(open_address("unix:path=" + private_bus_path()));
    if (c == nullptr && !choice.sim)
        c = keep_if_serving(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr));
    if (c == nullptr && !env("DBUS_SESSION_BUS_ADDRESS").empty())
        c = keep_if_serving(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    return c;
}

// A service holds the lock of that bus (see service/private_bus.h): it serves there or is about to.
bool bus_held(const std::string &bus)
{
    int fd = open((bus + ".lock").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0;
    close(fd);
    return held;
}

// Starts `mcptd --sim` on its own bus beside the state file, detached from this process, and
// waits for it to serve. Its messages go to STATE.bus.log.
GDBusConnection *start_service()
{
    std::string mcptd = mcpt_find_file(MCPT_INSTALL_BINDIR "/mcptd", MCPT_BUILD_SERVICE);
    if (mcptd.empty())
        return nullptr;
    const std::string bus = private_bus_path(), log = bus + ".log";
    std::vector<std::string> args = {mcptd, "--sim", "--private-bus", bus, "--exit-when-idle", IDLE_EXIT_SECONDS};
    if (!choice.key_option.empty())
        args.insert(args.end(), {"--config", choice.key_option});
    pid_t child = fork();
    if (child == 0) {
        setsid();  // its own session: it outlives this invocation and its terminal
        int in = open("/dev/null", O_RDONLY), out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (in < 0 || out < 0)
            _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (child < 0)
        return nullptr;
    const auto deadline = std::chrono::steady_clock::now() + START_TIMEOUT;
    while (std::chrono::steady_clock::now() < deadline) {
        if (access(bus.c_str(), F_OK) == 0)
            if (GDBusConnection *c = keep_if_serving(open_address("unix:path=" + bus)))
                return c;
        // A service that ended at once could not start, unless another one holds the bus (two
        // invocations at the same moment): then that one is waited for.
        int status = 0;
        if (child > 0 && waitpid(child, &status, WNOHANG) == child)
            child = 0;
        if (child == 0 && !bus_held(bus))
            return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nullptr;
}

// A failure found by the service (a position error, missed sensor triggers) shows on stderr as
// the library's own message does when the tool drives the head itself.
void on_failed(GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *, GVariant *parameters,
               gpointer)
{
    const gchar *message = nullptr;
    g_variant_get(parameters, "(&s)", &message);
    syslog(LOG_ERR, "%s", message);
}

void dispatch_signals()
{
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// The connection to the service, or null to call the library directly. Decided at the first call.
GDBusConnection *service()
{
    if (choice.decided)
        return choice.bus;
    choice.decided = true;
    if (choice.mode == mcpt_service_mode::direct)
        return nullptr;
    // Registered before any call, so that the service's errors arrive with their codes.
    (void)mcpt_bus_error_quark();
    choice.bus = find_service();
    if (choice.bus == nullptr && choice.sim && env("MCPT_SERVICE_ADDRESS").empty() &&
        sim_state() == default_sim_state())
        choice.bus = start_service();
    if (choice.bus == nullptr && choice.mode == mcpt_service_mode::service)
        give_up(MCPT_EXIT_TOOL, "the head service (" MCPT_BUS_NAME ") is not running");
    if (choice.bus != nullptr)
        g_dbus_connection_signal_subscribe(choice.bus, MCPT_BUS_NAME, AXIS_INTERFACE, "Failed", nullptr, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, on_failed, nullptr, nullptr);
    return choice.bus;
}

int axis_of(const mcpt_dev *dev)
{
    for (int axis = 0; axis < MCPT_NUM_AXES; ++axis)
        if (dev != nullptr && dev == mcpt_devs[axis])
            return axis;
    return -1;
}

// Calls a method of the service. A library failure is logged with the library's message (as the
// library logs it) and returned as its result; any other failure ends the tool.
int call(const char *path, const char *interface, const char *method, GVariant *args, const char *reply_type,
         GVariant **reply, int timeout_ms = -1)
{
    GError *error = nullptr;
    GVariant *r = g_dbus_connection_call_sync(choice.bus, MCPT_BUS_NAME, path, interface, method, args,
                                              reply_type != nullptr ? G_VARIANT_TYPE(reply_type) : nullptr,
                                              G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, &error);
    dispatch_signals();
    if (r != nullptr) {
        if (reply != nullptr)
            *reply = r;
        else
            g_variant_unref(r);
        return MCPT_OK;
    }
    const int result = mcpt_bus_result_for_error(error);
    g_dbus_error_strip_remote_error(error);
    std::string text = error->message;
    const bool bad_argument = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS);
    const bool busy = g_error_matches(error, MCPT_BUS_ERROR, MCPT_BUS_ERROR_BUSY);
    g_clear_error(&error);
    if (result < 0) {
        // The library's own message shows as it would without the service; a failure it logged
        // nothing for is reported by the tool's own line alone, as before.
        if (text.rfind(MCPT_BUS_RESULT_PREFIX, 0) != 0)
            syslog(LOG_ERR, "%s", text.c_str());
        return result;
    }
    if (bad_argument)
        give_up(MCPT_EXIT_USAGE, std::string(method) + ": " + text);
    give_up(MCPT_EXIT_TOOL, std::string("the head service") + (busy ? " is busy: " : ": ") + text);
}

int axis_call(const mcpt_dev *dev, const char *method, GVariant *args, const char *reply_type = nullptr,
              GVariant **reply = nullptr, int timeout_ms = -1)
{
    int axis = axis_of(dev);
    if (axis < 0) {
        if (args != nullptr)
            g_variant_unref(g_variant_ref_sink(args));
        return MCPT_ERR_INVALID;
    }
    return call(mcpt_bus_axis_path(axis), AXIS_INTERFACE, method, args, reply_type, reply, timeout_ms);
}

// Poll: the axis's position, status and motion now.
int poll(mcpt_dev *dev, int *position, int *status, int *motion)
{
    GVariant *r = nullptr;
    int rc = axis_call(dev, "Poll", nullptr, "(isb)", &r);
    if (rc != MCPT_OK)
        return rc;
    gint32 p = 0;
    const gchar *s = nullptr;
    gboolean moving = FALSE;
    g_variant_get(r, "(i&sb)", &p, &s, &moving);
    *position = p;
    *status = std::strcmp(s, mcpt_bus_status_word(true)) == 0 ? MCPT_STATUS_FAILED : MCPT_STATUS_OK;
    *motion = moving ? MCPT_MOTION_MOVING : MCPT_MOTION_STOPPED;
    g_variant_unref(r);
    return MCPT_OK;
}

// A key file with NoInitialize set in the axis's group asks to attach to the axis as it is, which the
// service holds already.
bool attach_only(GKeyFile *keys, int axis)
{
    return g_key_file_get_boolean(keys, axis_group[axis], "NoInitialize", nullptr) != FALSE;
}
}  // namespace

bool mcpt_service_parse_mode(const std::string &word, mcpt_service_mode &mode)
{
    if (word == "auto" || word.empty())
        mode = mcpt_service_mode::automatic;
    else if (word == "direct")
        mode = mcpt_service_mode::direct;
    else if (word == "service")
        mode = mcpt_service_mode::service;
    else
        return false;
    return true;
}

void mcpt_service_choose(mcpt_service_mode mode, bool sim, const std::string &key_option)
{
    choice.mode = mode;
    choice.sim = sim;
    choice.key_option = key_option;
}

extern "C" {
int __wrap_mcpt_init(mcpt_dev ***devs)
{
    if (service() == nullptr)
        return __real_mcpt_init(devs);
    if (devs == nullptr)
        return MCPT_ERR_INVALID;
    *devs = mcpt_devs;
    return MCPT_NUM_AXES;
}

int __wrap_mcpt_setup(mcpt_dev *dev, GKeyFile *key_file)
{
    if (service() == nullptr)
        return __real_mcpt_setup(dev, key_file);
    int axis = axis_of(dev);
    if (axis < 0 || key_file == nullptr)
        return MCPT_ERR_INVALID;
    return attach_only(key_file, axis) ? MCPT_OK : axis_call(dev, "Setup", nullptr);
}

int __wrap_mcpt_home_position(mcpt_dev **devs)
{
    if (service() == nullptr)
        return __real_mcpt_home_position(devs);
    bool pan = false, tilt = false;
    for (mcpt_dev **d = devs; d != nullptr && *d != nullptr; ++d) {
        pan = pan || *d == mcpt_devs[0];
        tilt = tilt || *d == mcpt_devs[1];
    }
    if (!pan || !tilt)
        return MCPT_ERR_INVALID;
    return call(MCPT_BUS_MANAGER_PATH, MANAGER_INTERFACE, "Home", nullptr, nullptr, nullptr, LONG_CALL_MS);
}

int __wrap_mcpt_move_dist(mcpt_dev *dev, int32_t distance, uint32_t speed)
{
    if (service() == nullptr)
        return __real_mcpt_move_dist(dev, distance, speed);
    return axis_call(dev, "MoveBy", g_variant_new("(iu)", distance, speed));
}

int __wrap_mcpt_move_dest(mcpt_dev *dev, int32_t destination, uint32_t speed, char direction)
{
    if (service() == nullptr)
        return __real_mcpt_move_dest(dev, destination, speed, direction);
    const char *way = direction == 'p' ? "positive" : direction == 'n' ? "negative" : "short";
    return axis_call(dev, "MoveTo", g_variant_new("(ius)", destination, speed, way));
}

int __wrap_mcpt_move_cont(mcpt_dev *dev, int32_t speed)
{
    if (service() == nullptr)
        return __real_mcpt_move_cont(dev, speed);
    return axis_call(dev, "Run", g_variant_new("(i)", speed));
}

int __wrap_mcpt_move_stop(mcpt_dev *dev)
{
    if (service() == nullptr)
        return __real_mcpt_move_stop(dev);
    return axis_call(dev, "Stop", nullptr);
}

int __wrap_mcpt_get_stat(mcpt_dev *dev, int *status, int *motion)
{
    if (service() == nullptr)
        return __real_mcpt_get_stat(dev, status, motion);
    int axis = axis_of(dev);
    if (axis < 0 || status == nullptr || motion == nullptr)
        return MCPT_ERR_INVALID;
    int rc = poll(dev, &choice.position[axis], status, motion);
    choice.position_pending[axis] = rc == MCPT_OK;
    return rc;
}

int __wrap_mcpt_get_pos(mcpt_dev *dev, int *position)
{
    if (service() == nullptr)
        return __real_mcpt_get_pos(dev, position);
    int axis = axis_of(dev);
    if (axis < 0 || position == nullptr)
        return MCPT_ERR_INVALID;
    // The status query just before read the position with it.
    if (choice.position_pending[axis]) {
        choice.position_pending[axis] = false;
        *position = choice.position[axis];
        return MCPT_OK;
    }
    int status = 0, motion = 0;
    return poll(dev, position, &status, &motion);
}

int __wrap_mcpt_set_power_modes(mcpt_dev *dev, int32_t modes)
{
    if (service() == nullptr)
        return __real_mcpt_set_power_modes(dev, modes);
    return axis_call(dev, "SetPowerModes", g_variant_new("(i)", modes), nullptr, nullptr, LONG_CALL_MS);
}

int __wrap_mcpt_get_power_modes(mcpt_dev *dev, int *modes)
{
    if (service() == nullptr)
        return __real_mcpt_get_power_modes(dev, modes);
    int axis = axis_of(dev);
    if (axis < 0 || modes == nullptr)
        return MCPT_ERR_INVALID;
    GVariant *r = nullptr;
    int rc = call(mcpt_bus_axis_path(axis), "org.freedesktop.DBus.Properties", "Get",
                  g_variant_new("(ss)", AXIS_INTERFACE, "PowerModes"), "(v)", &r);
    if (rc != MCPT_OK)
        return rc;
    GVariant *inner = nullptr;
    g_variant_get(r, "(v)", &inner);
    *modes = g_variant_is_of_type(inner, G_VARIANT_TYPE_INT32) ? g_variant_get_int32(inner) : 0;
    g_variant_unref(inner);
    g_variant_unref(r);
    return MCPT_OK;
}

int __wrap_mcpt_read_reg(mcpt_dev *dev, int addr, uint32_t *value)
{
    if (service() == nullptr)
        return __real_mcpt_read_reg(dev, addr, value);
    if (value == nullptr)
        return MCPT_ERR_INVALID;
    GVariant *r = nullptr;
    int rc = axis_call(dev, "ReadRegister", g_variant_new("(y)", static_cast<guchar>(addr & 0xFF)), "(u)", &r);
    if (rc != MCPT_OK)
        return rc;
    guint32 v = 0;
    g_variant_get(r, "(u)", &v);
    *value = v;
    g_variant_unref(r);
    return MCPT_OK;
}

int __wrap_mcpt_write_reg(mcpt_dev *dev, int addr, uint32_t value)
{
    if (service() == nullptr)
        return __real_mcpt_write_reg(dev, addr, value);
    return axis_call(dev, "WriteRegister", g_variant_new("(yu)", static_cast<guchar>(addr & 0xFF), value));
}
}
