// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The device shim: presents a simulated head as "/dev/pantilt" to a process that loads it first
// (LD_PRELOAD), or to a test program that links it. It answers open/ioctl/close of the node from the
// model and passes every other file through; it keeps flock on the node as a real node would, on the
// head's state file (so that one process can own a head against the others); in virtual-clock mode
// it also stands behind g_usleep and g_get_monotonic_time; it puts the library's semaphores and
// shared-memory objects under the head's own prefix (or MCPT_SIM_IPC_PREFIX); and it records the
// axis-lock operations in the trace.
#include <dlfcn.h>
#include <fcntl.h>
#include <glib.h>
#include <semaphore.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "mcpt_driver.h"
#include "mcpt_sim/interposer.h"
#include "mcpt_sim/session.h"

#define SHIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
using mcpt_sim::HeadLock;
using mcpt_sim::Session;
using mcpt_sim::State;

template <typename F>
F next(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

struct Shim {
    std::mutex mutex;
    bool attached = false;
    Session *session = nullptr;
    std::string error;
    std::string trace_path;
    std::atomic<uint64_t> fds[16] = {};  // descriptors handed out for the node (fd < 1024)
    std::atomic<sem_t *> lock_sems[2] = {};
};
Shim &shim()
{
    static Shim *s = new Shim;  // never destroyed: interposed calls may come during exit
    return *s;
}

bool env_set(const char *name)
{
    const char *v = std::getenv(name);
    return v != nullptr && *v != '\0';
}

// Attaches to the head named by the environment on first use.
Session *session()
{
    // A platform call made while attaching (reading the key file, say) sees no head yet.
    thread_local bool attaching = false;
    if (attaching)
        return nullptr;
    Shim &sh = shim();
    std::lock_guard<std::mutex> guard(sh.mutex);
    if (sh.attached)
        return sh.session;
    sh.attached = true;
    attaching = true;
    [&sh] {
        const char *state = std::getenv("MCPT_SIM_STATE");
        const char *config = std::getenv("MCPT_SIM_CONFIG");
        const char *clock = std::getenv("MCPT_SIM_CLOCK");
        const bool virt = clock != nullptr && std::strcmp(clock, "virtual") == 0;
        if (env_set("MCPT_SIM_CLOCK") && !virt && std::strcmp(clock, "real") != 0) {
            std::fprintf(stderr, "mcpt-sim shim: MCPT_SIM_CLOCK=%s: the clock is real or virtual\n", clock);
            return;
        }
        sh.session = env_set("MCPT_SIM_STATE") ? mcpt_sim::session_open_file(state, config, virt, &sh.error)
                                               : mcpt_sim::session_open_private(config, virt, &sh.error);
        if (sh.session == nullptr) {
            std::fprintf(stderr, "mcpt-sim shim: %s\n", sh.error.c_str());
            return;
        }
        // A head keeps the clock it was made with: a setting that asks for the other one is said, not
        // silently ignored.
        if (env_set("MCPT_SIM_CLOCK") && (sh.session->state->virtual_clock != 0) != virt)
            std::fprintf(stderr,
                         "mcpt-sim shim: MCPT_SIM_CLOCK=%s is not used: the head in %s runs on the %s clock it was "
                         "made with; 'MCPT_SIM_STATE=%s mcpt sim new --clock %s' powers a new head on there (or "
                         "name a new state file)\n",
                         clock, state, virt ? "real" : "virtual", state, clock);
        if (env_set("MCPT_SIM_TRACE")) {
            sh.trace_path = std::getenv("MCPT_SIM_TRACE");
            HeadLock s(sh.session);
            s->tracing = 1;
        }
    }();
    attaching = false;
    return sh.session;
}

bool virtual_clock()
{
    Session *s = session();
    return s != nullptr && s->state->virtual_clock != 0;
}

// open's third argument exists only with O_CREAT or O_TMPFILE (whose bits include O_DIRECTORY).
bool takes_mode(int flags)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

// The mode argument of open and its variants, present only when they may create a file.
mode_t mode_argument(int flags, va_list ap)
{
    return takes_mode(flags) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

bool is_device(const char *path)
{
    return path != nullptr && std::strcmp(path, MCPT_DEVICE_PATH) == 0;
}

bool is_device_fd(int fd)
{
    return fd >= 0 && fd < 1024 && (shim().fds[fd / 64].load() >> (fd % 64) & 1u);
}

void mark_fd(int fd, bool on)
{
    if (fd < 0 || fd >= 1024)
        return;
    const uint64_t bit = uint64_t{1} << (fd % 64);
    if (on)
        shim().fds[fd / 64].fetch_or(bit);
    else
        shim().fds[fd / 64].fetch_and(~bit);
}

int open_device(int flags)
{
    Session *sess = session();
    if (sess == nullptr) {
        errno = ENODEV;
        return -1;
    }
    // A real descriptor keeps the number unique; every request on it is answered by the model. For
    // a head in a state file it is an open file description of its own on that file (through
    // /proc, so a deleted file's head still counts), which carries the node's flock
    // (device_flock); a private head's is /dev/null, as no other process reaches that head.
    static auto real_open = next<int (*)(const char *, int, ...)>("open");
    int fd = -1;
    if (sess->fd >= 0)
        fd = real_open(("/proc/self/fd/" + std::to_string(sess->fd)).c_str(), (flags & O_CLOEXEC) | O_RDWR);
    if (fd < 0)
        fd = real_open("/dev/null", (flags & O_CLOEXEC) | O_RDWR);
    if (fd >= 0)
        mark_fd(fd, true);
    return fd;
}

// flock on the node: one lock per open of it, shared by its duplicates and children, as on a real
// node. It is an open-file-description lock on the state file (fcntl), which leaves the file's own
// flock to the head's creation (session_open_file) that every new process goes through.
int device_flock(int fd, int operation)
{
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;  // a private head: nobody else can take it
    struct flock lock {};
    lock.l_whence = SEEK_SET;
    lock.l_type = (operation & LOCK_UN) != 0 ? F_UNLCK : (operation & LOCK_EX) != 0 ? F_WRLCK : F_RDLCK;
    const int rc = fcntl(fd, (operation & LOCK_NB) != 0 ? F_OFD_SETLK : F_OFD_SETLKW, &lock);
    if (rc != 0 && (errno == EAGAIN || errno == EACCES))
        errno = EWOULDBLOCK;
    return rc;
}

int device_ioctl(unsigned long request, void *arg)
{
    Session *sess = session();
    if (sess == nullptr) {
        errno = ENODEV;
        return -1;
    }
    if (request == MCPT_IOC_REG) {
        HeadLock s(sess);
        const int rc = mcpt_sim::transfer(s.get(), static_cast<mcpt_reg_msg *>(arg), getpid());
        // A transfer takes time on the bus: the virtual clock moves on by it (so that loops which
        // poll without sleeping still end), the real one is spent, holding the bus like a real one.
        if (s->virtual_clock) {
            mcpt_sim::clock_transfer(s.get());
        } else if (s->config.transfer_us > 0) {
            struct timespec ts {
                0, s->config.transfer_us * 1000L
            };
            nanosleep(&ts, nullptr);
        }
        if (rc < 0) {
            errno = -rc;
            return -1;
        }
        return 0;
    }
    if (request == MCPT_IOC_AXIS_INFO) {
        HeadLock s(sess);
        const auto *info = static_cast<const mcpt_axis_info *>(arg);
        const int index = info->axis_id == MCPT_DRIVER_AXIS_TILT ? 1 : 0;
        s->axis_info[index] = *info;
        if (s->tracing) {
            mcpt_sim::TraceRecord r = mcpt_sim::trace_axis_record(s.get(), index, mcpt_sim::TR_AXIS_INFO, getpid());
            r.value = static_cast<uint32_t>(info->rotation_steps);
            mcpt_sim::trace_add(s.get(), r);
        }
        return 0;
    }
    errno = ENOTTY;
    return -1;
}

// --- IPC names ---------------------------------------------------------------------------------
// Every semaphore and shared-memory name goes out under a prefix: MCPT_SIM_IPC_PREFIX, or the head's
// own (session.h), so that each simulated head keeps its library records apart from every other
// head's and from the real head's. A name that would go out bare is refused, never opened.
std::string ipc_prefix()
{
    const char *env = std::getenv("MCPT_SIM_IPC_PREFIX");
    if (env != nullptr && *env != '\0') {
        while (*env == '/')
            ++env;
        return env;
    }
    Session *s = session();
    return s != nullptr ? mcpt_sim::ipc_prefix(s->state) : std::string();
}

// The name the object gets; empty (errno EACCES, said once on stderr) when there is no prefix.
std::string ipc_name(const char *name)
{
    if (name == nullptr)
        return {};
    while (*name == '/')
        ++name;
    const std::string prefix = ipc_prefix();
    if (prefix.empty()) {
        static std::atomic<bool> said{false};
        if (!said.exchange(true))
            std::fprintf(stderr,
                         "mcpt-sim shim: refusing the IPC name \"%s\" without a prefix (no head attached, or "
                         "MCPT_SIM_IPC_PREFIX is only slashes)\n",
                         name);
        errno = EACCES;
        return {};
    }
    return "/" + prefix + name;
}

// A private head ends with its process, and so do its records.
bool private_records()
{
    Session *s = session();
    return s != nullptr && s->fd < 0 && !env_set("MCPT_SIM_IPC_PREFIX");
}

int lock_axis(const char *name)
{
    while (name != nullptr && *name == '/')
        ++name;
    if (name == nullptr)
        return -1;
    if (std::strcmp(name, "wrenfall_pan_lock") == 0)
        return 0;
    if (std::strcmp(name, "wrenfall_tilt_lock") == 0)
        return 1;
    return -1;
}

void record_lock(sem_t *sem, uint8_t kind)
{
    int axis = -1;
    for (int a = 0; a < 2; ++a)
        if (shim().lock_sems[a].load() == sem)
            axis = a;
    if (axis < 0)
        return;
    Session *sess = session();
    if (sess == nullptr || !sess->state->tracing)
        return;
    HeadLock s(sess);
    mcpt_sim::TraceRecord r{};
    r.time_us = s->now_ns / 1000;
    r.kind = kind;
    r.pid = getpid();
    r.axis = static_cast<uint8_t>(axis);
    mcpt_sim::trace_add(s.get(), r);
}

__attribute__((destructor)) void write_trace_at_exit()
{
    Shim &sh = shim();
    if (sh.session == nullptr)
        return;
    if (sh.session->state->virtual_clock)
        mcpt_sim::clock_leave(sh.session);  // the clock no longer waits for this process
    if (private_records())
        mcpt_sim::unlink_records(mcpt_sim::ipc_prefix(sh.session->state));
    if (sh.trace_path.empty())
        return;
    HeadLock s(sh.session);
    std::string error;
    if (!mcpt_sim::trace_write_csv(s.get(), sh.trace_path.c_str(), &error))
        std::fprintf(stderr, "mcpt-sim shim: %s\n", error.c_str());
}
}  // namespace

#ifdef MCPT_SIM_SHIM_TEST_HOOKS
// For test programs that link the interposers: attach afresh to the head the environment names now.
void mcpt_sim_shim_reattach()
{
    Shim &sh = shim();
    std::lock_guard<std::mutex> guard(sh.mutex);
    mcpt_sim::session_close(sh.session);
    sh.session = nullptr;
    sh.attached = false;
    sh.trace_path.clear();
}
#endif

// --- The device node -----------------------------------------------------------------------------
// Every name a call of open, openat or ioctl can bind to is interposed (see interposer.h); each
// forwards a path or descriptor that is not the node to the next definition of its own symbol.
namespace {
using open_fn = int (*)(const char *, int, ...);
using openat_fn = int (*)(int, const char *, int, ...);
using ioctl_fn = int (*)(int, unsigned long, ...);

// `real` looks the next definition up on the first call that passes through, never for the node.
int open_path(open_fn (*real)(), const char *path, int flags, va_list ap)
{
    const mode_t mode = mode_argument(flags, ap);
    return is_device(path) ? open_device(flags) : real()(path, flags, mode);
}

int openat_path(openat_fn (*real)(), int dirfd, const char *path, int flags, va_list ap)
{
    const mode_t mode = mode_argument(flags, ap);
    return is_device(path) ? open_device(flags) : real()(dirfd, path, flags, mode);
}

int ioctl_fd(ioctl_fn (*real)(), int fd, unsigned long request, va_list ap)
{
    void *arg = va_arg(ap, void *);
    return is_device_fd(fd) ? device_ioctl(request, arg) : real()(fd, request, arg);
}
}  // namespace

MCPT_INTERPOSE(int, shim_open, "open", (const char *path, int flags, ...))
{
    va_list ap;
    va_start(ap, flags);
    const int fd = open_path(
        [] {
            static const auto f = next<open_fn>("open");
            return f;
        },
        path, flags, ap);
    va_end(ap);
    return fd;
}

MCPT_INTERPOSE(int, shim_open64, "open64", (const char *path, int flags, ...))
{
    va_list ap;
    va_start(ap, flags);
    const int fd = open_path(
        [] {
            static const auto f = next<open_fn>("open64");
            return f;
        },
        path, flags, ap);
    va_end(ap);
    return fd;
}

MCPT_INTERPOSE(int, shim_openat, "openat", (int dirfd, const char *path, int flags, ...))
{
    va_list ap;
    va_start(ap, flags);
    const int fd = openat_path(
        [] {
            static const auto f = next<openat_fn>("openat");
            return f;
        },
        dirfd, path, flags, ap);
    va_end(ap);
    return fd;
}

MCPT_INTERPOSE(int, shim_openat64, "openat64", (int dirfd, const char *path, int flags, ...))
{
    va_list ap;
    va_start(ap, flags);
    const int fd = openat_path(
        [] {
            static const auto f = next<openat_fn>("openat64");
            return f;
        },
        dirfd, path, flags, ap);
    va_end(ap);
    return fd;
}

SHIM_EXPORT int close(int fd)
{
    mark_fd(fd, false);
    static auto real = next<int (*)(int)>("close");
    return real(fd);
}

SHIM_EXPORT int flock(int fd, int operation) __THROW
{
    if (is_device_fd(fd))
        return device_flock(fd, operation);
    static auto real = next<int (*)(int, int)>("flock");
    return real(fd, operation);
}

MCPT_INTERPOSE(int, shim_ioctl, "ioctl", (int fd, unsigned long request, ...))
{
    va_list ap;
    va_start(ap, request);
    const int rc = ioctl_fd(
        [] {
            static const auto f = next<ioctl_fn>("ioctl");
            return f;
        },
        fd, request, ap);
    va_end(ap);
    return rc;
}

#if MCPT_TIME64_VARIANTS
MCPT_INTERPOSE(int, shim_ioctl_time64, "__ioctl_time64", (int fd, unsigned long request, ...))
{
    va_list ap;
    va_start(ap, request);
    const int rc = ioctl_fd(
        [] {
            static const auto f = next<ioctl_fn>("__ioctl_time64");
            return f;
        },
        fd, request, ap);
    va_end(ap);
    return rc;
}
#endif

// --- The clock -----------------------------------------------------------------------------------
SHIM_EXPORT void g_usleep(gulong microseconds)
{
    if (virtual_clock()) {
        mcpt_sim::clock_sleep(session(), static_cast<int64_t>(microseconds));
        return;
    }
    static auto real = next<void (*)(gulong)>("g_usleep");
    real(microseconds);
}

// Any host's sleeps, not only GLib's, move the virtual clock: nanosleep (std::this_thread::sleep_for
// and sleep_until), clock_nanosleep, usleep and sleep. A sleep on the real clock passes through.
namespace {
int64_t timespec_us(const struct timespec *ts)
{
    return static_cast<int64_t>(ts->tv_sec) * 1000000 + (ts->tv_nsec + 999) / 1000;
}

// A sleep of `us` on the virtual clock; false when the head runs on the real clock.
bool virtual_sleep(int64_t us)
{
    if (!virtual_clock())
        return false;
    if (us > 0)
        mcpt_sim::clock_sleep(session(), us);
    return true;
}
}  // namespace

MCPT_INTERPOSE(int, shim_nanosleep, MCPT_TIME64_SYMBOL("nanosleep", "__nanosleep64"),
               (const struct timespec *req, struct timespec *rem))
{
    if (req != nullptr && req->tv_nsec >= 0 && req->tv_nsec < 1000000000 && virtual_sleep(timespec_us(req))) {
        if (rem != nullptr)
            *rem = timespec{};
        return 0;
    }
    static auto real =
        next<int (*)(const struct timespec *, struct timespec *)>(MCPT_TIME64_SYMBOL("nanosleep", "__nanosleep64"));
    return real(req, rem);
}

MCPT_INTERPOSE(int, shim_clock_nanosleep, MCPT_TIME64_SYMBOL("clock_nanosleep", "__clock_nanosleep_time64"),
               (clockid_t clock, int flags, const struct timespec *req, struct timespec *rem))
{
    if (req != nullptr && req->tv_nsec >= 0 && req->tv_nsec < 1000000000 &&
        (clock == CLOCK_MONOTONIC || clock == CLOCK_REALTIME) && virtual_clock()) {
        int64_t us = timespec_us(req);
        if (flags & TIMER_ABSTIME) {  // a deadline on the real clock: the time left until it
            struct timespec now {};
            clock_gettime(clock, &now);
            us -= timespec_us(&now);
        }
        virtual_sleep(us);
        if (rem != nullptr && !(flags & TIMER_ABSTIME))
            *rem = timespec{};
        return 0;
    }
    static auto real = next<int (*)(clockid_t, int, const struct timespec *, struct timespec *)>(
        MCPT_TIME64_SYMBOL("clock_nanosleep", "__clock_nanosleep_time64"));
    return real(clock, flags, req, rem);
}

SHIM_EXPORT int usleep(useconds_t us)
{
    if (virtual_sleep(static_cast<int64_t>(us)))
        return 0;
    static auto real = next<int (*)(useconds_t)>("usleep");
    return real(us);
}

SHIM_EXPORT unsigned int sleep(unsigned int seconds)
{
    if (virtual_sleep(static_cast<int64_t>(seconds) * 1000000))
        return 0;
    static auto real = next<unsigned int (*)(unsigned int)>("sleep");
    return real(seconds);
}

SHIM_EXPORT gint64 g_get_monotonic_time(void)
{
    if (virtual_clock())
        return mcpt_sim::clock_read(session());
    static auto real = next<gint64 (*)(void)>("g_get_monotonic_time");
    return real();
}

// --- Semaphores and shared memory ----------------------------------------------------------------
SHIM_EXPORT sem_t *sem_open(const char *name, int oflag, ...) __THROW
{
    mode_t mode = 0;
    unsigned value = 0;
    if (oflag & O_CREAT) {
        va_list ap;
        va_start(ap, oflag);
        mode = static_cast<mode_t>(va_arg(ap, int));
        value = va_arg(ap, unsigned);
        va_end(ap);
    }
    static auto real = next<sem_t *(*)(const char *, int, ...)>("sem_open");
    const std::string mapped = ipc_name(name);
    if (mapped.empty())
        return SEM_FAILED;
    sem_t *sem = real(mapped.c_str(), oflag, mode, value);
    const int axis = lock_axis(name);
    if (sem != SEM_FAILED && axis >= 0)
        shim().lock_sems[axis].store(sem);
    return sem;
}

SHIM_EXPORT int sem_unlink(const char *name) __THROW
{
    static auto real = next<int (*)(const char *)>("sem_unlink");
    const std::string mapped = ipc_name(name);
    return mapped.empty() ? -1 : real(mapped.c_str());
}

SHIM_EXPORT int shm_open(const char *name, int oflag, mode_t mode)
{
    static auto real = next<int (*)(const char *, int, mode_t)>("shm_open");
    const std::string mapped = ipc_name(name);
    return mapped.empty() ? -1 : real(mapped.c_str(), oflag, mode);
}

SHIM_EXPORT int shm_unlink(const char *name)
{
    static auto real = next<int (*)(const char *)>("shm_unlink");
    const std::string mapped = ipc_name(name);
    return mapped.empty() ? -1 : real(mapped.c_str());
}

SHIM_EXPORT int sem_trywait(sem_t *sem) __THROWNL
{
    static auto real = next<int (*)(sem_t *)>("sem_trywait");
    const int rc = real(sem);
    const int saved = errno;
    record_lock(sem, rc == 0 ? mcpt_sim::TR_LOCK_TAKEN : mcpt_sim::TR_LOCK_BUSY);
    errno = saved;
    return rc;
}

SHIM_EXPORT int sem_wait(sem_t *sem)
{
    static auto real = next<int (*)(sem_t *)>("sem_wait");
    const int rc = real(sem);
    const int saved = errno;
    record_lock(sem, rc == 0 ? mcpt_sim::TR_LOCK_TAKEN : mcpt_sim::TR_LOCK_BUSY);
    errno = saved;
    return rc;
}

// Defined under the name that the headers bind sem_timedwait to: __sem_timedwait64 with 64-bit time
// on a 32-bit target (its struct timespec is the 64-bit one).
SHIM_EXPORT int sem_timedwait(sem_t *sem, const struct timespec *abstime)
{
    static auto real =
        next<int (*)(sem_t *, const struct timespec *)>(MCPT_TIME64_SYMBOL("sem_timedwait", "__sem_timedwait64"));
    const int rc = real(sem, abstime);
    const int saved = errno;
    record_lock(sem, rc == 0 ? mcpt_sim::TR_LOCK_TAKEN : mcpt_sim::TR_LOCK_BUSY);
    errno = saved;
    return rc;
}

SHIM_EXPORT int sem_post(sem_t *sem) __THROWNL
{
    // Recorded before the semaphore is raised, so a taker's record always comes after it.
    record_lock(sem, mcpt_sim::TR_LOCK_RELEASE);
    static auto real = next<int (*)(sem_t *)>("sem_post");
    return real(sem);
}
