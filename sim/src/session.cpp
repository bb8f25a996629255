// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Attaching to a head's state: a shared file mapped by every process that drives the head, or a
// private mapping. The state carries a robust process-shared mutex: a process that dies while
// holding it (say, killed in the middle of a transfer) hands it to the next taker.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <semaphore.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "mcpt_sim/session.h"

namespace mcpt_sim {
namespace {
constexpr size_t kStateSize = sizeof(State);

bool init_mutex(State *s)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    const bool ok = pthread_mutex_init(&s->mutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    return ok;
}

bool configure(const char *config_path, HeadConfig *config, std::string *error)
{
    if (config_path == nullptr || *config_path == '\0') {
        *config = default_config();
        return true;
    }
    return load_config(config_path, config, error);
}

uint32_t new_head_id()
{
    std::random_device random;
    uint32_t id = 0;
    while (id == 0)
        id = random();
    return id;
}

bool init_state(State *s, const HeadConfig &config, bool virtual_clock, std::string *error)
{
    if (!init_mutex(s)) {
        *error = "cannot initialise the head lock";
        return false;
    }
    s->size = kStateSize;
    s->version = kStateVersion;
    power_on(s, config, virtual_clock);
    s->head_id = new_head_id();
    s->now_ns = session_now_us(s) * 1000;
    s->magic = kStateMagic;  // last: a half-initialised file is initialised again
    return true;
}

std::string sys_error(const char *what, const char *path)
{
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// Checks that an existing state file is a head of this version. A file of another size, or with
// another version, is someone else's head (perhaps in use): refused, never wiped.
bool check_existing(const char *path, const struct stat &st, std::string *error)
{
    if (static_cast<size_t>(st.st_size) == kStateSize)
        return true;
    *error = std::string(path) + " holds a head state of " + std::to_string(st.st_size) + " bytes, this head needs " +
             std::to_string(kStateSize) +
             " (made by another version of the head?): remove it or name another state file";
    return false;
}

bool check_header(const char *path, const State *s, std::string *error)
{
    if (s->magic != kStateMagic) {
        *error = std::string(path) + " is not a head state file: remove it or name another state file";
        return false;
    }
    if (s->version != kStateVersion || s->size != kStateSize) {
        *error = std::string(path) + " holds a head state of version " + std::to_string(s->version) +
                 ", this head reads version " + std::to_string(kStateVersion) +
                 ": remove it or name another state file";
        return false;
    }
    return true;
}
}  // namespace

Session *session_open_file(const char *path, const char *config_path, bool virtual_clock, std::string *error)
{
    const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        *error = sys_error("cannot open", path);
        return nullptr;
    }
    // Creation is serialised by a file lock, so two processes that start together set it up once.
    flock(fd, LOCK_EX);
    auto fail = [fd](void *map) {
        if (map != nullptr)
            munmap(map, kStateSize);
        flock(fd, LOCK_UN);
        ::close(fd);
        return static_cast<Session *>(nullptr);
    };
    struct stat st {};
    if (fstat(fd, &st) != 0 || (st.st_size == 0 && ftruncate(fd, kStateSize) != 0)) {
        *error = sys_error("cannot size", path);
        return fail(nullptr);
    }
    if (st.st_size != 0 && !check_existing(path, st, error))
        return fail(nullptr);
    void *map = mmap(nullptr, kStateSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        *error = sys_error("cannot map", path);
        return fail(nullptr);
    }
    State *s = static_cast<State *>(map);
    // The magic is written last: a file without it is new, or its creator died while setting it up.
    if (s->magic == 0) {
        std::memset(static_cast<void *>(s), 0, offsetof(State, trace));
        HeadConfig config;
        if (!configure(config_path, &config, error) || !init_state(s, config, virtual_clock, error))
            return fail(map);
    } else if (!check_header(path, s, error)) {
        return fail(map);
    } else if (s->head_id == 0) {
        s->head_id = new_head_id();  // a head set up before heads had records of their own
    }
    flock(fd, LOCK_UN);
    return new Session{s, fd};
}

Session *session_open_private(const char *config_path, bool virtual_clock, std::string *error)
{
    HeadConfig config;
    if (!configure(config_path, &config, error))
        return nullptr;
    return session_open_private(config, virtual_clock, error);
}

Session *session_open_private(const HeadConfig &config, bool virtual_clock, std::string *error)
{
    void *map = mmap(nullptr, kStateSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) {
        *error = std::string("cannot map a private head: ") + std::strerror(errno);
        return nullptr;
    }
    State *s = static_cast<State *>(map);
    if (!init_state(s, config, virtual_clock, error)) {
        munmap(map, kStateSize);
        return nullptr;
    }
    return new Session{s, -1};
}

void session_close(Session *session)
{
    if (session == nullptr)
        return;
    munmap(session->state, kStateSize);
    if (session->fd >= 0)
        ::close(session->fd);
    delete session;
}

const char *const kLibrarySemNames[2] = {"wrenfall_pan_lock", "wrenfall_tilt_lock"};
const char *const kLibraryShmNames[2] = {"wrenfall_pan_shmem", "wrenfall_tilt_shmem"};

std::string ipc_prefix(const State *s)
{
    char text[32];
    std::snprintf(text, sizeof text, "mcpt_sim_%08x_", s->head_id);
    return text;
}

void unlink_records(const std::string &prefix)
{
    // The C library's own calls: in a process under the shim, the interposed ones would map the
    // names once more.
    static void *libc = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
    using unlink_fn = int (*)(const char *);
    auto sem = libc ? reinterpret_cast<unlink_fn>(dlsym(libc, "sem_unlink")) : nullptr;
    auto shm = libc ? reinterpret_cast<unlink_fn>(dlsym(libc, "shm_unlink")) : nullptr;
    if (sem == nullptr || shm == nullptr)
        return;
    for (int a = 0; a < 2; ++a) {
        sem(("/" + prefix + kLibrarySemNames[a]).c_str());
        shm(("/" + prefix + kLibraryShmNames[a]).c_str());
    }
}

int64_t session_now_us(const State *s)
{
    if (s->virtual_clock)
        return s->vclock_us;
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void head_lock_raw(State *s)
{
    if (pthread_mutex_lock(&s->mutex) == EOWNERDEAD)
        pthread_mutex_consistent(&s->mutex);
    char *base = reinterpret_cast<char *>(s);
    // A holder died half-way through a transfer or a catch-up: back to where it started, so that
    // nothing it did is seen half done and no interval is integrated twice.
    if (__atomic_load_n(&s->journal_open, __ATOMIC_ACQUIRE))
        std::memcpy(base + kJournalBegin, s->journal, kJournalEnd - kJournalBegin);
    std::memcpy(s->journal, base + kJournalBegin, kJournalEnd - kJournalBegin);
    __atomic_store_n(&s->journal_open, 1, __ATOMIC_RELEASE);
}

void head_unlock_raw(State *s)
{
    __atomic_store_n(&s->journal_open, 0, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&s->mutex);
}

HeadLock::HeadLock(Session *session) : state_(session->state)
{
    head_lock_raw(state_);
    advance(state_, session_now_us(state_) * 1000);
}

HeadLock::~HeadLock()
{
    head_unlock_raw(state_);
}

}  // namespace mcpt_sim
