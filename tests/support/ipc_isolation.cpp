// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "ipc_isolation.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <mutex>
#include <set>

namespace mcpt_test {
namespace {
// Holds the mapped names, prefix included, of objects opened successfully, whether or not the call
// created them. Opening one name twice leaves a single entry, and the mutex guards both sets.
struct Registry {
    std::mutex mutex;
    std::set<std::string> sems;
    std::set<std::string> shms;
};

Registry &registry()
{
    // The first call allocates the registry and registers the clean-up for exit. The object is
    // never deleted, so it outlives static destruction and the exit handler can still use it.
    static Registry *r = [] {
        auto *reg = new Registry;
        std::atexit(ipc_unlink_all);
        return reg;
    }();
    return *r;
}

std::string prefix()
{
    const char *env = std::getenv("MCPT_TEST_IPC_PREFIX");
    if (env != nullptr && *env != '\0')
        return env;
    return "mcpt_test_" + std::to_string(getpid()) + "_";
}

template <typename F>
F real(const char *name)
{
    // RTLD_NEXT skips this object's own definition; looking the name up in the default order could
    // return the interposer itself and recurse without end.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
}  // namespace

IpcFaults &ipc_faults()
{
    static IpcFaults faults;
    return faults;
}

std::string ipc_name(const char *name)
{
    // Leading slashes are dropped before the prefix goes in, so "/x" and "x" both become
    // "/mcpt_test_42_x" in process 42 with the variable unset.
    while (*name == '/')
        ++name;
    return "/" + prefix() + name;
}

void ipc_unlink_all()
{
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    // Only the process that owns the default per-pid prefix removes the objects; processes sharing
    // an explicit prefix leave them to the test that set it.
    if (std::getenv("MCPT_TEST_IPC_PREFIX") == nullptr) {
        // The stored names are already mapped; passing them through ipc_name again would prefix
        // them twice.
        for (const auto &n : r.sems)
            sem_unlink(n.c_str());
        for (const auto &n : r.shms)
            shm_unlink(n.c_str());
    }
    r.sems.clear();
    r.shms.clear();
}

}  // namespace mcpt_test

using mcpt_test::ipc_faults;
using mcpt_test::ipc_name;
using mcpt_test::real;
using mcpt_test::registry;

extern "C" sem_t *sem_open(const char *name, int oflag, ...) __THROW
{
    using sem_open_fn = sem_t *(*)(const char *, int, ...);
    static auto next = real<sem_open_fn>("sem_open");
    if (ipc_faults().sem_open) {
        errno = EACCES;
        return SEM_FAILED;
    }
    const std::string mapped = ipc_name(name);
    mode_t mode = 0;
    unsigned value = 0;
    // The caller passes mode and value only with O_CREAT, and reading absent variadic arguments is
    // undefined, so otherwise both stay zero.
    if (oflag & O_CREAT) {
        va_list ap;
        va_start(ap, oflag);
        mode = static_cast<mode_t>(va_arg(ap, int));
        value = va_arg(ap, unsigned);
        va_end(ap);
    }
    sem_t *sem = next(mapped.c_str(), oflag, mode, value);
    if (sem != SEM_FAILED) {
        std::lock_guard<std::mutex> guard(registry().mutex);
        registry().sems.insert(mapped);
    }
    return sem;
}

extern "C" int shm_open(const char *name, int oflag, mode_t mode)
{
    using shm_open_fn = int (*)(const char *, int, mode_t);
    static auto next = real<shm_open_fn>("shm_open");
    if (ipc_faults().shm_open) {
        errno = EACCES;
        return -1;
    }
    const std::string mapped = ipc_name(name);
    int fd = next(mapped.c_str(), oflag, mode);
    if (fd >= 0) {
        std::lock_guard<std::mutex> guard(registry().mutex);
        registry().shms.insert(mapped);
    }
    return fd;
}
