// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The ONVIF front-end's cost: GetStatus and RelativeMove through mcpt-onvifd against the same work
// done directly on the bus (the axes' properties; MoveBy on both axes), and many clients polling
// GetStatus at once. It starts its own private bus, the head service on the simulated head and the
// front-end on 127.0.0.1, and talks to them over 127.0.0.1 only.
//
//   mcpt_onvif_bench [--samples N] [--clients N] [--seconds S]
//
// Prints medians and the 90th percentiles in microseconds; exits 1 when a request failed (timings
// are reported, never judged: docs/performance.md holds the target).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rig_process.h"
#include "wsse.h"

namespace {
// Measures what the front-end adds to a call by timing similar work in turn over HTTP and straight
// on the bus. Rig brings up the processes, and main() then opens a bus connection of its own and
// homes the head before any sample is taken. An Http object carries one request, whose body comes
// from envelope() with a freshly made token, while both() sends the matching pair of bus calls.
// The last phase leaves the bus out: one thread per client repeats GetStatus until a shared flag
// ends it. Failed requests are counted rather than ending the run, and they decide the exit code.
const char USER[] = "bench", PASSWORD[] = "bench-password";

using Clock = std::chrono::steady_clock;

// A file that does not exist yet reads as an empty string, so Rig::start() can poll a log before
// anything is in it.
std::string read_all(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// One HTTP/1.1 connection to 127.0.0.1 (the front-end answers one request a connection, so the
// timed part includes connecting, as it does for its clients).
class Http {
public:
    // A failed connect leaves fd_ at -1, which post() reports as status 0 and the destructor
    // skips.
    explicit Http(int port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;
        // Sends small segments at once, so that Nagle's algorithm adds no delay to the timing.
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~Http()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    // The HTTP status of a POST (0 when the connection failed).
    int post(const std::string &body, std::string *reply = nullptr)
    {
        if (fd_ < 0)
            return 0;
        std::string req =
            "POST /onvif/ptz_service HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/soap+xml\r\n"
            "Content-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body;
        // MSG_NOSIGNAL turns a connection closed by the peer into an error return; without it
        // SIGPIPE would end the whole benchmark. A partial send counts as a failure.
        if (send(fd_, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size()))
            return 0;
        std::string in;
        char buf[8192];
        size_t header_end = std::string::npos, length = 0;
        // Reads until the header and the announced body are both in. With the blank line found at
        // offset 120 and a Content-Length of 500, the reply is complete at 120 + 4 + 500 = 624
        // bytes.
        while (true) {
            if (header_end == std::string::npos) {
                header_end = in.find("\r\n\r\n");
                if (header_end != std::string::npos) {
                    // The name is matched with exactly this case and spacing, 16 characters, and
                    // only inside the header. Without it the length is 0 and the reply ends at the
                    // blank line.
                    size_t cl = in.find("Content-Length: ");
                    length = cl != std::string::npos && cl < header_end ? std::stoul(in.substr(cl + 16)) : 0;
                }
            }
            if (header_end != std::string::npos && in.size() >= header_end + 4 + length)
                break;
            ssize_t n = recv(fd_, buf, sizeof buf, 0);
            // An error, or a close before the reply is complete, gives status 0 and leaves *reply
            // untouched.
            if (n <= 0)
                return 0;
            in.append(buf, static_cast<size_t>(n));
        }
        if (reply != nullptr)
            *reply = in.substr(header_end + 4, length);
        // Skips the 9 characters of "HTTP/1.1 ", so "HTTP/1.1 200 OK" gives 200.
        return std::atoi(in.c_str() + 9);
    }

private:
    int fd_ = -1;
};

// Wraps op, which must already be well-formed XML since it is inserted unescaped, in a SOAP
// envelope with a WS-Security UsernameToken. Nonce and time are made anew in each call, so a body
// is built for one request and not reused.
std::string envelope(const std::string &op)
{
    guint8 nonce[16];
    for (guint8 &b : nonce)
        b = static_cast<guint8>(g_random_int());
    // The digest is computed over the raw nonce bytes, while the header carries them in base64.
    // The created string must be the same one in both places, or the digest would not match.
    const std::string nonce_bytes(reinterpret_cast<char *>(nonce), sizeof nonce);
    GDateTime *now = g_date_time_new_now_utc();
    gchar *created = g_date_time_format(now, "%Y-%m-%dT%H:%M:%S.%fZ");
    g_date_time_unref(now);
    gchar *nonce64 = g_base64_encode(nonce, sizeof nonce);
    std::string e = "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Header><Security xmlns=\""
                    "http://docs.oasis-open.org/wss/2004/01/"
                    "oasis-200401-wss-wssecurity-secext-1.0.xsd\"><UsernameToken><Username>" +
                    std::string(USER) +
                    "</Username><Password Type=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-"
                    "username-token-profile-1.0#PasswordDigest\">" +
                    onvif::password_digest(nonce_bytes, created, PASSWORD) + "</Password><Nonce>" + nonce64 +
                    "</Nonce><Created "
                    "xmlns=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\">" +
                    created + "</Created></UsernameToken></Security></s:Header><s:Body>" + op +
                    "</s:Body></s:Envelope>";
    g_free(created);
    g_free(nonce64);
    return e;
}

const std::string GET_STATUS =
    "<GetStatus xmlns=\"http://www.onvif.org/ver20/ptz/wsdl\"><ProfileToken>Profile1</ProfileToken></GetStatus>";
std::string relative_move(double x)
{
    return "<RelativeMove xmlns=\"http://www.onvif.org/ver20/ptz/wsdl\"><ProfileToken>Profile1</ProfileToken>"
           "<Translation><PanTilt xmlns=\"http://www.onvif.org/ver10/schema\" x=\"" +
           std::to_string(x) + "\" y=\"" + std::to_string(x / 2) + "\"/></Translation></RelativeMove>";
}

struct Stats {
    double median, p90;
};
// Takes a copy, because sorting would disturb the caller's order. v must not be empty. 400 values
// give v[200] and v[360]; 10 values give v[5] and v[9], so the 90th percentile is then the largest
// one.
Stats stats(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[v.size() * 9 / 10]};
}

double elapsed_us(Clock::time_point since)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - since).count();
}

// The private bus and the head service (the tests' rig, tests/rig) and the front-end, in a scratch
// folder.
struct Rig {
    std::string dir, address;
    mcpt_rig::RigProcess head;
    GPid pids[3] = {0, 0, 0};  // only [2], the front-end, is started here
    int port = 0;

    // The process id keeps runs at the same time apart, and the destructor gets the same prefix
    // again to find what to remove.
    static std::string ipc_prefix() { return "mcpt_onvif_bench_" + std::to_string(getpid()) + "_"; }

    bool start(const char *argv0)
    {
        (void)argv0;
        gchar *d = g_dir_make_tmp("mcpt-onvif-bench-XXXXXX", nullptr);
        dir = d;
        g_free(d);
        // The temporary stream is closed at the end of the statement, so the file is complete on
        // disk before the front-end is started.
        std::ofstream(dir + "/users") << USER << ":" << PASSWORD << "\n";
        g_chmod((dir + "/users").c_str(), 0600);
        // The default limits: 50 clients at once must fit in them.
        std::ofstream(dir + "/onvif.conf") << "[Security]\nUsersFile=" << dir << "/users\n[Discovery]\nEnabled=false\n";
        std::string error;
        // The head service comes first because the front-end needs the address of its bus on the
        // command line.
        if (!head.start(dir, ipc_prefix(), &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return false;
        }
        address = head.address();
        if (!spawn(2,
                   {MCPT_BENCH_ONVIFD, "--config", dir + "/onvif.conf", "--listen", "127.0.0.1:0", "--bus-address",
                    address, "--state-dir", dir + "/state"},
                   {}))
            return false;
        return wait_for([&] {
            std::string log = read_all(dir + "/2.log");
            size_t at = log.find("Listening on 127.0.0.1:");
            if (at == std::string::npos)
                return false;
            port = std::atoi(log.c_str() + at + 23);
            return true;
        });
    }

    // Starts args[0] with its output in <i>.log and its process id in pids[i], from where the
    // destructor stops it. Entries of env_extra have the form NAME=value and are added to this
    // process's environment.
    bool spawn(int i, const std::vector<std::string> &args, const std::vector<std::string> &env_extra)
    {
        // The pointers are borrowed from args, which must outlive the spawn, and the list has to
        // end with a null pointer.
        std::vector<gchar *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<gchar *>(a.c_str()));
        argv.push_back(nullptr);
        gchar **env = g_get_environ();
        for (const std::string &kv : env_extra) {
            // Split at the first equals sign, so a value may itself contain one.
            size_t eq = kv.find('=');
            env = g_environ_setenv(env, kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), TRUE);
        }
        const std::string log = dir + "/" + std::to_string(i) + ".log";
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        GError *e = nullptr;
        // Without G_SPAWN_DO_NOT_REAP_CHILD GLib would reap the child itself, and the destructor's
        // waitpid() could not wait for it. Output and errors share one descriptor and so one file
        // offset, and do not overwrite each other.
        gboolean ok = g_spawn_async_with_fds(nullptr, argv.data(), env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                                             &pids[i], -1, out, out, &e);
        // The child has its own copies by now, so this process's descriptor can go whether or not
        // the start succeeded.
        close(out);
        g_strfreev(env);
        if (!ok) {
            std::fprintf(stderr, "cannot start %s: %s\n", args[0].c_str(), e->message);
            g_error_free(e);
        }
        return ok != FALSE;
    }

    template <typename F>
    static bool wait_for(F done)
    {
        // Tries 600 times with 50 ms between, about 30 s plus the time that done() itself takes.
        // The first try comes without a wait.
        for (int i = 0; i < 600; ++i) {
            if (done())
                return true;
            g_usleep(50000);
        }
        return false;
    }

    // Runs after a failed start too, so each step copes with what was never created. The front-end
    // is stopped and reaped before the head service it talks to is closed, and the folder goes
    // last.
    ~Rig()
    {
        for (int i = 2; i >= 0; --i)
            if (pids[i] > 0) {
                kill(pids[i], SIGTERM);
                int status = 0;
                waitpid(pids[i], &status, 0);
            }
        head.close();
        // The library's semaphores and shared memory under the head's prefix go with it.
        if (GDir *shm = g_dir_open("/dev/shm", 0, nullptr)) {
            // On Linux a named semaphore appears in /dev/shm with "sem." before its name, while
            // shared memory appears under its plain name, so both forms are looked for.
            const std::string sem = "sem." + ipc_prefix();
            while (const gchar *name = g_dir_read_name(shm))
                if (g_str_has_prefix(name, ipc_prefix().c_str()) || g_str_has_prefix(name, sem.c_str()))
                    g_remove((std::string("/dev/shm/") + name).c_str());
            g_dir_close(shm);
        }
        if (!dir.empty()) {
            std::string cmd = "rm -rf '" + dir + "'";
            if (std::system(cmd.c_str()) != 0)
                std::fprintf(stderr, "could not remove %s\n", dir.c_str());
        }
    }
};
}  // namespace

int main(int argc, char **argv)
{
    int samples = 400, clients = 50, seconds = 10;
    // Options come in pairs of name and value. Unknown pairs are skipped, as is a last name
    // without a value. Text that is not a number reads as 0 and is raised to the minimum, so
    // "--samples 3" and "--samples x" both give 10.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string o = argv[i];
        int v = std::atoi(argv[i + 1]);
        if (o == "--samples")
            samples = std::max(10, v);
        else if (o == "--clients")
            clients = std::max(1, v);
        else if (o == "--seconds")
            seconds = std::max(1, v);
    }
    Rig rig;
    if (!rig.start(argv[0])) {
        std::fprintf(stderr, "the rig did not start (see %s)\n", rig.dir.c_str());
        return 1;
    }
    GError *e = nullptr;
    // The message-bus flag makes GIO register with the bus daemon (Hello), which is required
    // before calls to other names are passed on.
    GDBusConnection *bus = g_dbus_connection_new_for_address_sync(
        rig.address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &e);
    if (bus == nullptr) {
        std::fprintf(stderr, "no bus: %s\n", e->message);
        return 1;
    }
    // Two calls at once (one per axis), as the front-end makes them; true when both succeeded.
    GMainContext *context = g_main_context_new();
    // GIO delivers the reply of an asynchronous call to the context that was the thread's default
    // when the call was made. With this one pushed, both() can wait by iterating it.
    g_main_context_push_thread_default(context);
    struct Both {
        int left = 2;
        bool ok = true;
    };
    // The method comes before the interface here, but after it in bus_call(); both are plain
    // strings, so the compiler does not notice a swap. Floating arguments are taken over by the
    // calls.
    auto both = [&](const char *method, const char *iface, GVariant *pan_args, GVariant *tilt_args) {
        Both b;
        const char *paths[] = {"/io/wrenfall/PanTilt1/Pan", "/io/wrenfall/PanTilt1/Tilt"};
        GVariant *args[] = {pan_args, tilt_args};
        for (int a = 0; a < 2; ++a)
            g_dbus_connection_call(
                bus, "io.wrenfall.PanTilt1", paths[a], iface, method, args[a], nullptr, G_DBUS_CALL_FLAGS_NONE, 120000,
                nullptr,
                [](GObject *source, GAsyncResult *res, gpointer data) {
                    auto *bb = static_cast<Both *>(data);
                    GError *err = nullptr;
                    GVariant *r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
                    if (r != nullptr)
                        g_variant_unref(r);
                    if (err != nullptr) {
                        std::fprintf(stderr, "bus call: %s\n", err->message);
                        g_error_free(err);
                        bb->ok = false;
                    }
                    // Counted down on failure as well as on success, since the loop below waits
                    // for both answers.
                    --bb->left;
                },
                &b);
        // b lives on this stack frame and the callbacks write to it, so the function must not
        // return before both have run. The timeout of 120000 ms bounds the wait, as it ends a call
        // with an error.
        while (b.left > 0)
            g_main_context_iteration(context, TRUE);
        return b.ok;
    };
    auto bus_call = [&](const char *path, const char *iface, const char *method, GVariant *args) {
        GVariant *r = g_dbus_connection_call_sync(bus, "io.wrenfall.PanTilt1", path, iface, method, args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 120000, nullptr, &e);
        if (r == nullptr) {
            std::fprintf(stderr, "%s: %s\n", method, e->message);
            // e is shared by the calls in main() and has to be null again before the next one may
            // set it.
            g_clear_error(&e);
            return false;
        }
        g_variant_unref(r);
        return true;
    };
    int failures = 0;
    // Home answers once homing has started; the head is free again when Homing is false.
    auto homing = [&] {
        GVariant *r = g_dbus_connection_call_sync(bus, "io.wrenfall.PanTilt1", "/io/wrenfall/PanTilt1",
                                                  "org.freedesktop.DBus.Properties", "Get",
                                                  g_variant_new("(ss)", "io.wrenfall.PanTilt1.Manager", "Homing"),
                                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        GVariant *v = nullptr;
        if (r != nullptr)
            g_variant_get(r, "(v)", &v);
        // A failed read counts as still homing, so the wait goes on rather than sampling a head in
        // an unknown state.
        const bool runs = v == nullptr || g_variant_get_boolean(v);
        if (v != nullptr)
            g_variant_unref(v);
        if (r != nullptr)
            g_variant_unref(r);
        return runs;
    };
    // The order matters: Ping is repeated until the service answers, Home is then called once, and
    // its end is awaited. Each wait gives up after about 30 s of sleeping.
    if (!rig.wait_for(
            [&] { return bus_call("/io/wrenfall/PanTilt1", "org.freedesktop.DBus.Peer", "Ping", nullptr); }) ||
        !bus_call("/io/wrenfall/PanTilt1", "io.wrenfall.PanTilt1.Manager", "Home", nullptr) ||
        !rig.wait_for([&] { return !homing(); }))
        return 1;

    std::vector<double> onvif_status, bus_status, onvif_move, bus_move;
    // Both ways are timed within the same pass, so that a slow spell of the machine falls on both
    // and not on one side's median.
    for (int i = 0; i < samples; ++i) {
        std::string body = envelope(GET_STATUS);  // the token is made outside the timed part
        auto t = Clock::now();
        // The temporary Http is destroyed at the end of this statement, so closing the connection
        // is part of the measured time.
        failures += Http(rig.port).post(body) == 200 ? 0 : 1;
        onvif_status.push_back(elapsed_us(t));
        t = Clock::now();
        failures += both("GetAll", "org.freedesktop.DBus.Properties", g_variant_new("(s)", "io.wrenfall.PanTilt1.Axis"),
                         g_variant_new("(s)", "io.wrenfall.PanTilt1.Axis"))
                        ? 0
                        : 1;
        bus_status.push_back(elapsed_us(t));
    }
    for (int i = 0; i < samples; ++i) {
        // Even passes ask for +0.001 through the front-end and -26 on the bus, odd ones for -0.001
        // and +26. The requested offsets thus cancel over each two passes, and the axes do not
        // wander off however many samples are taken.
        double x = (i % 2 == 0 ? 1 : -1) * 0.001;
        std::string body = envelope(relative_move(x));
        auto t = Clock::now();
        std::string reply;
        if (Http(rig.port).post(body, &reply) != 200) {
            ++failures;
            std::fprintf(stderr, "RelativeMove: %s\n", reply.c_str());
        }
        onvif_move.push_back(elapsed_us(t));
        t = Clock::now();
        const int32_t back = i % 2 == 0 ? -26 : 26;
        // Tilt gets half of pan's step, -13 or 13, as relative_move() halves x for y.
        failures += both("MoveBy", "io.wrenfall.PanTilt1.Axis", g_variant_new("(iu)", back, 20000u),
                         g_variant_new("(iu)", back / 2, 20000u))
                        ? 0
                        : 1;
        bus_move.push_back(elapsed_us(t));
    }
    // The added time is the difference of the two medians, not the median of the differences: 900
    // and 400 print as +500.
    auto report = [](const char *what, const std::vector<double> &front, const std::vector<double> &direct) {
        Stats f = stats(front), d = stats(direct);
        std::printf(
            "%-12s front-end median %7.0f us p90 %7.0f us | bus median %7.0f us p90 %7.0f us | added %+6.0f us\n", what,
            f.median, f.p90, d.median, d.p90, f.median - d.median);
    };
    report("GetStatus", onvif_status, bus_status);
    report("RelativeMove", onvif_move, bus_move);

    std::atomic<bool> stop{false};
    std::atomic<long> done{0}, errors{0};
    // Sized before the threads start and not resized afterwards. Each thread appends only to its
    // own inner vector, so no lock is needed.
    std::vector<std::vector<double>> latencies(static_cast<size_t>(clients));
    std::vector<std::thread> threads;
    // c is captured by value because the loop changes it; the rest is captured by reference and
    // has to outlive the threads, which are joined below.
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            while (!stop) {
                std::string body = envelope(GET_STATUS);
                auto t = Clock::now();
                if (Http(rig.port).post(body) == 200)
                    ++done;
                else
                    ++errors;
                // Failed requests are timed too, so the percentiles cover answers and errors
                // alike.
                latencies[static_cast<size_t>(c)].push_back(elapsed_us(t));
            }
        });
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // The flag is looked at between requests only, so each thread finishes the one it is in. Those
    // late answers still count, while the rate divides by the nominal seconds: 12000 answers in 10
    // s print as 1200.
    stop = true;
    for (std::thread &t : threads)
        t.join();
    std::vector<double> all;
    for (auto &l : latencies)
        all.insert(all.end(), l.begin(), l.end());
    Stats s = stats(all);
    std::printf(
        "%d clients polling GetStatus for %d s: %ld answers (%.0f a second), %ld errors, median %.0f us, p90 %.0f us\n",
        clients, seconds, done.load(), static_cast<double>(done.load()) / seconds, errors.load(), s.median, s.p90);
    // Has to happen on the thread that pushed the context, and before the reference is dropped.
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    g_object_unref(bus);
    if (failures != 0 || errors != 0)
        std::fprintf(stderr, "%d requests failed in the comparison, %ld under load\n", failures, errors.load());
    return failures == 0 && errors == 0 ? 0 : 1;
}
