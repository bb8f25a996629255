// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "service_fixture.h"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace servicetest {

const char AXIS[] = MCPT_BUS_NAME ".Axis";
const char MANAGER[] = MCPT_BUS_NAME ".Manager";
const char REGISTERS[] = MCPT_BUS_NAME ".Registers";

const char *axis_path(int axis)
{
    return mcpt_bus_axis_path(axis);
}

namespace {
std::string replace_all(std::string s, const std::string &from, const std::string &to)
{
    // The search goes on behind the inserted text, so a replacement that contains the pattern does
    // not loop: "a" to "aa" in "ba" gives "baa", and the next search starts at 3.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

void write_file(const std::string &path, const std::string &text)
{
    // The temporary stream is closed at the end of this statement, so the text is on file before a
    // process that reads it is started.
    std::ofstream(path) << text;
}

// A bus that anyone on the machine may connect to and use, with the service's policy on top
// (its default-context denials come after the allowance), and the test's own user allowed to own
// the name when that is not root.
std::string bus_config(const std::string &socket, const std::string &policy_file, const std::string &services)
{
    const passwd *me = getpwuid(getuid());
    const std::string own_user = getuid() == 0 || me == nullptr ? ""
                                                                : "  <policy user=\"" + std::string(me->pw_name) +
                                                                      "\">\n"
                                                                      "    <allow own=\"" MCPT_BUS_NAME "\"/>\n"
                                                                      "    <allow send_destination=\"" MCPT_BUS_NAME
                                                                      "\"/>\n"
                                                                      "  </policy>\n";
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <listen>unix:path=" +
           socket +
           "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           // One client may keep a long queue of calls waiting (the stop test queues 1,000).
           "  <limit name=\"max_replies_per_connection\">4096</limit>\n"
           "  <policy context=\"default\">\n"
           "    <allow user=\"*\"/>\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "  <include>" +
           policy_file + "</include>\n" + (services.empty() ? "" : "  <servicedir>" + services + "</servicedir>\n") +
           own_user + "</busconfig>\n";
}

// Looks at least once, even with a timeout of 0, and then every 10 ms. Unlike Client::wait_for it
// runs no main context, so signals that arrive meanwhile stay queued until the client looks.
bool wait_until(const std::function<bool()> &done, int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
}  // namespace

// --- Client -------------------------------------------------------------------------------------

Client::Client(const std::string &address) : context_(g_main_context_new())
{
    // GDBus delivers signals to the context that is the thread's default at the time of
    // subscribing. With context_ in that place they arrive only when this client runs it, and on
    // the thread that does so. It is popped again at the end so that a test can push a context of
    // its own.
    g_main_context_push_thread_default(context_);
    GError *error = nullptr;
    // A connection of its own rather than GLib's shared one, so that several clients in one test
    // are separate peers on the bus. The message bus flag makes GLib say Hello, without which the
    // bus would not route any calls.
    c_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    EXPECT_NE(c_, nullptr) << (error != nullptr ? error->message : "");
    g_clear_error(&error);
    // The null filters let every signal of the service through. The match is on the well-known
    // name, so it also holds for a service that is started again later.
    if (c_ != nullptr)
        subscription_ = g_dbus_connection_signal_subscribe(c_, MCPT_BUS_NAME, nullptr, nullptr, nullptr, nullptr,
                                                           G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
    g_main_context_pop_thread_default(context_);
}

Client::~Client()
{
    // Unsubscribes first, so that the context's last run below cannot add to a list whose
    // arguments have just been released.
    close();
    for (Signal &s : signals_)
        g_variant_unref(s.args);
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_unref(context_);
}

void Client::close()
{
    // May be called by a test and then again by the destructor; the second call finds c_ null and
    // does nothing. The recorded signals stay readable after it.
    if (c_ == nullptr)
        return;
    g_dbus_connection_signal_unsubscribe(c_, subscription_);
    g_dbus_connection_close_sync(c_, nullptr, nullptr);
    g_object_unref(c_);
    c_ = nullptr;
}

void Client::on_signal(GDBusConnection *, const gchar *, const gchar *path, const gchar *interface, const gchar *member,
                       GVariant *args, gpointer self)
{
    static_cast<Client *>(self)->signals_.push_back({path, interface, member, g_variant_ref(args)});
}

GVariant *Client::call(const char *path, const char *interface, const char *method, GVariant *args, GError **error,
                       int timeout_ms)
{
    // Calls of the bus itself go to the bus.
    const char *destination = std::string(path) == "/org/freedesktop/DBus" ? "org.freedesktop.DBus" : MCPT_BUS_NAME;
    // Without auto start a call made while the service is down fails instead of making the bus
    // start one. A floating args is taken over by the call, so callers pass g_variant_new()
    // directly; the reply belongs to the caller.
    return g_dbus_connection_call_sync(c_, destination, path, interface, method, args, nullptr,
                                       G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, error);
}

GVariant *Client::ok(const char *path, const char *interface, const char *method, GVariant *args)
{
    GError *error = nullptr;
    GVariant *r = call(path, interface, method, args, &error);
    // A failed call is recorded without ending the test, so callers still have to handle null; any
    // other reply is theirs to release.
    EXPECT_NE(r, nullptr) << method << ": " << (error != nullptr ? error->message : "");
    g_clear_error(&error);
    return r;
}

std::string Client::fails(const char *path, const char *interface, const char *method, GVariant *args,
                          std::string *message)
{
    GError *error = nullptr;
    GVariant *r = call(path, interface, method, args, &error);
    // An empty result means that the call went through, so comparing it with an expected error
    // name fails as it should.
    if (r != nullptr) {
        g_variant_unref(r);
        return "";
    }
    gchar *name = g_dbus_error_get_remote_error(error);
    // An error raised on this side, such as a timeout, has no remote name; the prefix keeps it
    // from passing for an answer of the service.
    std::string result = name != nullptr ? name : "(local) " + std::string(error->message);
    // GLib puts the error's name in front of the text. It is stripped only after the name has been
    // read, because for names GLib does not know the prefix is where the name is read from.
    g_dbus_error_strip_remote_error(error);
    if (message != nullptr)
        *message = error->message;
    g_free(name);
    g_clear_error(&error);
    return result;
}

GVariant *Client::property(const char *path, const char *interface, const char *name)
{
    GVariant *r = ok(path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name));
    if (r == nullptr)
        return nullptr;
    GVariant *v = nullptr;
    // Get wraps the value in a variant. Unpacking it gives a new reference, so v outlives the
    // reply and the caller has to release it.
    g_variant_get(r, "(v)", &v);
    g_variant_unref(r);
    return v;
}

namespace {
// One axis property through get, or fallback when the property cannot be read.
template <typename T, typename Get>
T axis_value(Client &client, int axis, const char *name, T fallback, Get get)
{
    GVariant *v = client.property(axis_path(axis), AXIS, name);
    if (v == nullptr)
        return fallback;
    // The value is taken out before v is released; for a string, get has to return a copy, as
    // axis_string does.
    T x = get(v);
    g_variant_unref(v);
    return x;
}
}  // namespace

int32_t Client::axis_int(int axis, const char *name)
{
    // The fallbacks of the number readers lie at the end of the type's range, so that an unread
    // property is unlikely to match an expected value.
    return axis_value<int32_t>(*this, axis, name, INT32_MIN, [](GVariant *v) { return g_variant_get_int32(v); });
}

uint32_t Client::axis_uint(int axis, const char *name)
{
    return axis_value<uint32_t>(*this, axis, name, UINT32_MAX, [](GVariant *v) { return g_variant_get_uint32(v); });
}

uint64_t Client::axis_uint64(int axis, const char *name)
{
    return axis_value<uint64_t>(*this, axis, name, UINT64_MAX, [](GVariant *v) { return g_variant_get_uint64(v); });
}

bool Client::axis_bool(int axis, const char *name)
{
    // The fallback false looks like a real false, but a failed read has by then been recorded as a
    // test failure by ok().
    return axis_value<bool>(*this, axis, name, false, [](GVariant *v) { return g_variant_get_boolean(v) != FALSE; });
}

std::string Client::axis_string(int axis, const char *name)
{
    return axis_value<std::string>(*this, axis, name, "",
                                   [](GVariant *v) { return std::string(g_variant_get_string(v, nullptr)); });
}

const std::vector<Client::Signal> &Client::signals()
{
    // Takes in what has arrived without waiting for more. The list only grows, so an index taken
    // from its size before a call stays good as the start of a later search, while a reference to
    // an element may not survive the next run of the context.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    return signals_;
}

bool Client::wait_for(const std::function<bool()> &done, int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Signals are taken in before each check, so done can look at signals_ directly. It runs
        // outside the dispatch and may itself make calls. The deadline is checked only between
        // rounds, so a slow done can overrun it.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

int Client::wait_signal(const char *path, const char *member, size_t from, int timeout_ms)
{
    int found = -1;
    // Signals already recorded from index from onwards count too, so one that came in before the
    // wait began is not missed. The result is an index into signals_, or -1 when time ran out.
    wait_for(
        [&] {
            for (size_t i = from; i < signals_.size(); ++i)
                if (signals_[i].path == path && signals_[i].member == member) {
                    found = static_cast<int>(i);
                    return true;
                }
            return false;
        },
        timeout_ms);
    return found;
}

std::string Client::home(std::string *message)
{
    // Taken before the call: the signal of an earlier homing is then left out, while one that
    // arrives ahead of the reply is still found.
    const size_t from = signals().size();
    GVariant *r = ok(MCPT_BUS_MANAGER_PATH, MANAGER, "Home");
    // Neither this text nor the one below is empty, so a homing that never ran or never ended
    // cannot pass for a success, which is the empty string.
    if (r == nullptr)
        return "(Home refused)";
    g_variant_unref(r);
    const int at = wait_signal(MCPT_BUS_MANAGER_PATH, "HomingFinished", from);
    if (at < 0)
        return "(no HomingFinished)";
    gboolean success = FALSE;
    const gchar *name = nullptr, *text = nullptr;
    // name and text point into the recorded signal, which keeps them alive until they are copied
    // into the results.
    g_variant_get(signals_[at].args, "(b&s&s)", &success, &name, &text);
    if (message != nullptr)
        *message = text;
    return success ? "" : name;
}

uint64_t Client::move(int axis, const char *method, GVariant *args)
{
    GVariant *r = ok(axis_path(axis), AXIS, method, args);
    // 0 stands for a refused move. An accepted move with id 0 is recorded as a failure, so callers
    // can test for 0 alone.
    if (r == nullptr)
        return 0;
    guint64 id = 0;
    g_variant_get(r, "(t)", &id);
    g_variant_unref(r);
    EXPECT_NE(id, 0u) << method;
    return id;
}

Client::Finish Client::finished(int axis, uint64_t id, int timeout_ms)
{
    Finish f;
    wait_for(
        [&] {
            // Searches the whole record, since the id already tells the moves apart; a move that
            // ended before this was called is found at once. If time runs out, f is returned as it
            // was built.
            for (const Signal &s : signals_) {
                if (s.path != axis_path(axis) || s.member != "MoveFinished")
                    continue;
                guint64 got = 0;
                gint32 position = 0;
                const gchar *result = nullptr;
                g_variant_get(s.args, "(ti&s)", &got, &position, &result);
                if (got == id) {
                    f = {true, position, result};
                    return true;
                }
            }
            return false;
        },
        timeout_ms);
    return f;
}

std::map<uint64_t, int> Client::finishes(int axis)
{
    std::map<uint64_t, int> count;
    for (const Signal &s : signals()) {
        if (s.path != axis_path(axis) || s.member != "MoveFinished")
            continue;
        guint64 id = 0;
        gint32 position = 0;
        const gchar *result = nullptr;
        g_variant_get(s.args, "(ti&s)", &id, &position, &result);
        // Counting per id shows a move that was reported twice as 2, and looking up one that was
        // not reported gives 0.
        ++count[id];
    }
    return count;
}

std::string example_keys_with_max_speed(uint32_t max_speed)
{
    GKeyFile *keys = g_key_file_new();
    EXPECT_TRUE(g_key_file_load_from_file(keys, MCPT_EXAMPLE_CONF, G_KEY_FILE_KEEP_COMMENTS, nullptr));
    for (const char *group : {"Pan", "Tilt"})
        g_key_file_set_int64(keys, group, "MaxSpeed", max_speed);
    gchar *data = g_key_file_to_data(keys, nullptr, nullptr);
    std::string text = data;
    g_free(data);
    g_key_file_free(keys);
    return text;
}

bool changed_property(const Client::Signal &s, const char *name, GVariant **value)
{
    if (s.member != "PropertiesChanged")
        return false;
    // The arguments of PropertiesChanged are the interface, the changed values and the names of
    // invalidated properties; child 1 is the dictionary of values.
    GVariant *changed = g_variant_get_child_value(s.args, 1);
    GVariant *v = g_variant_lookup_value(changed, name, nullptr);
    g_variant_unref(changed);
    if (v == nullptr)
        return false;
    // With value given, the caller gets the reference and has to release it; on a false return
    // *value is left untouched.
    if (value != nullptr)
        *value = v;
    else
        g_variant_unref(v);
    return true;
}

// --- Fixture ------------------------------------------------------------------------------------

void ServiceTest::SetUp()
{
    ChildTest::SetUp();
    // Clients of other users (the policy test) reach the socket through the folder.
    chmod(dir.c_str(), 0755);
    const std::string socket = dir + "/bus", policy = dir + "/policy.conf";
    // The service runs as this test's user; no group but root may use the register interface.
    const passwd *me = getpwuid(getuid());
    std::string text = replace_all(simtest::read_file(MCPT_POLICY_TEMPLATE), "@MCPT_SERVICE_GROUP@", policy_group);
    text = replace_all(text, "@MCPT_SERVICE_USER@", me != nullptr ? me->pw_name : "root");
    write_file(policy, replace_all(text, "@MCPT_REGISTER_POLICY@", ""));
    address = "unix:path=" + socket;
    // For bus activation the bus starts the service itself, with the bus's own environment.
    std::string services;
    std::map<std::string, std::string> bus_env = {{"LD_PRELOAD", ""}};
    if (activation) {
        services = dir + "/services";
        mkdir(services.c_str(), 0755);
        write_file(services + "/" MCPT_BUS_NAME ".service", "[D-BUS Service]\nName=" MCPT_BUS_NAME
                                                            "\nExec=" MCPT_SERVICE " --sim --config " MCPT_EXAMPLE_CONF
                                                            " --address " +
                                                                address + "\n");
        bus_env = head_env();
        bus_env["LD_PRELOAD"] = "";
    }
    write_file(dir + "/bus.conf", bus_config(socket, policy, services));
    bus_ = simtest::spawn(MCPT_DBUS_DAEMON, {"--config-file=" + dir + "/bus.conf", "--nofork", "--nopidfile"}, bus_env,
                          dir, "bus");
    // The socket appears before the daemon listens on it: the bus is up once a client gets in.
    const bool listening = wait_until(
        [&] {
            if (access(socket.c_str(), F_OK) != 0)
                return false;
            GDBusConnection *c = g_dbus_connection_new_for_address_sync(
                address.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
            if (c == nullptr)
                return false;
            g_dbus_connection_close_sync(c, nullptr, nullptr);
            g_object_unref(c);
            return true;
        },
        20000);
    ASSERT_TRUE(listening) << simtest::read_file(bus_.err_path);

    if (!head_keys.empty())
        write_file(dir + "/head.conf", head_keys);
    if (!service_key_text.empty())
        write_file(dir + "/service.conf", service_key_text);
    client = std::make_unique<Client>(address);
    ASSERT_NE(client->connection(), nullptr);
    if (!activation)
        start_service();
}

std::map<std::string, std::string> ServiceTest::head_env() const
{
    std::map<std::string, std::string> env = {{"LD_PRELOAD", MCPT_SIM_PRELOAD},
                                              {"MCPT_SIM_STATE", dir + "/head.state"},
                                              {"MCPT_SIM_CLOCK", "virtual"},
                                              {"MCPT_SIM_IPC_PREFIX", prefix},
                                              {"MCPT_CONFIG", ""},
                                              // The group the test's bus policy lets call methods.
                                              {"MCPT_CALLERS_GROUP", policy_group}};
    if (!head_keys.empty())
        env["MCPT_SIM_CONFIG"] = dir + "/head.conf";
    for (const auto &kv : service_env)
        env[kv.first] = kv.second;
    return env;
}

bool ServiceTest::name_owned()
{
    // Asks the bus and not the service, so it also gets an answer while no service runs. A call
    // that fails counts as not owned.
    GVariant *r = client->call("/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                               g_variant_new("(s)", MCPT_BUS_NAME), nullptr);
    if (r == nullptr)
        return false;
    gboolean has = FALSE;
    g_variant_get(r, "(b)", &has);
    g_variant_unref(r);
    return has != FALSE;
}

void ServiceTest::start_service()
{
    std::vector<std::string> args = {"--sim", "--address", address, "--config",
                                     service_key_text.empty() ? std::string(MCPT_EXAMPLE_CONF) : dir + "/service.conf"};
    service_ = simtest::spawn(MCPT_SERVICE, args, head_env(), dir, "service");
    // Set before the checks below, so that a service which starts but never answers is still ended
    // by TearDown.
    service_running_ = true;
    ASSERT_TRUE(wait_until([&] { return name_owned(); }, 30000)) << service_log();
    // The name is the service's before it opens the head; its first answer comes once it serves.
    GVariant *name = client->property(MCPT_BUS_MANAGER_PATH, MANAGER, "KeyFile");
    ASSERT_NE(name, nullptr) << service_log();
    g_variant_unref(name);
}

void ServiceTest::kill_service()
{
    if (!service_running_)
        return;
    service_running_ = false;
    // SIGKILL cannot be caught, so the service ends as in a crash, with no chance to tidy up. For
    // that reason the exit status and the log are not checked, as stop_service does.
    kill(service_.pid, SIGKILL);
    simtest::finish(service_, 60);
    // The bus has noticed once the name is free again.
    EXPECT_TRUE(wait_until([&] { return !name_owned(); }, 30000));
}

mcpt_sim::Control &ServiceTest::head()
{
    // Opened at first use and kept across restarts of the service, so a test can reach the head
    // while no service runs.
    if (!head_) {
        std::string error;
        head_ = mcpt_sim::Control::open(dir + "/head.state", nullptr, &error);
        EXPECT_TRUE(head_) << error;
    }
    return *head_;
}

void ServiceTest::stop_service(int signal)
{
    if (!service_running_)
        return;
    service_running_ = false;
    kill(service_.pid, signal);
    const int status = simtest::finish(service_, 60);
    // Read after the process has ended, because leaks are reported at exit. The undefined
    // behaviour sanitizer by default prints "runtime error" and carries on, so the exit status
    // alone would not show it.
    const std::string log = service_log();
    EXPECT_EQ(status, 0) << log;
    EXPECT_EQ(log.find("LeakSanitizer"), std::string::npos) << log;
    EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
}

void ServiceTest::TearDown()
{
    // A service that the bus started is found through the bus.
    GVariant *r = activation && client
                      ? client->call("/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                     g_variant_new("(s)", MCPT_BUS_NAME), nullptr)
                      : nullptr;
    if (r != nullptr) {
        guint32 pid = 0;
        g_variant_get(r, "(u)", &pid);
        g_variant_unref(r);
        kill(static_cast<pid_t>(pid), SIGTERM);
        EXPECT_TRUE(wait_until([&] { return !name_owned(); }, 30000));
    }
    client.reset();
    stop_service();
    head_.reset();
    if (bus_.pid > 0) {
        kill(bus_.pid, SIGTERM);
        simtest::finish(bus_, 30);
    }
    ChildTest::TearDown();
    // The services and tools of a test may use IPC names of their own under the test's prefix (a
    // second head, the tool's): none outlives the test.
    std::error_code ignored;
    for (const auto &entry : std::filesystem::directory_iterator("/dev/shm", ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0 || name.rfind("sem." + prefix, 0) == 0)
            std::filesystem::remove(entry.path(), ignored);
    }
}

}  // namespace servicetest
