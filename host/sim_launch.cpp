// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "sim_launch.h"

#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exit_codes.h"
#include "key_file.h"

namespace {
const char SHIM_NAME[] = "libmcpt_sim_shim.so";
// Set in the re-executed image so that a shim that fails to load cannot make it loop.
const char REEXEC_MARK[] = "MCPT_SIM_REEXEC";

bool ends_with(const char *s, const char *suffix)
{
    size_t n = std::strlen(s), m = std::strlen(suffix);
    return n >= m && std::strcmp(s + n - m, suffix) == 0;
}

int find_shim(struct dl_phdr_info *info, size_t, void *found)
{
    if (info->dlpi_name != nullptr && ends_with(info->dlpi_name, SHIM_NAME))
        *static_cast<bool *>(found) = true;
    return 0;
}

// Sanitizer runtimes must stay first among the preloaded objects of an instrumented build.
int collect_sanitizers(struct dl_phdr_info *info, size_t, void *list)
{
    const char *name = info->dlpi_name;
    if (name != nullptr &&
        (std::strstr(name, "/libasan.so") != nullptr || std::strstr(name, "/libubsan.so") != nullptr)) {
        auto *s = static_cast<std::string *>(list);
        *s += (s->empty() ? "" : ":") + std::string(name);
    }
    return 0;
}
}  // namespace

std::string mcpt_sim_default_state()
{
    const std::string file = "/mcpt-sim-" + std::to_string(getuid()) + ".state";
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime != '\0')
        return runtime + file;
    // Without a runtime folder, a folder of the user's alone in the temporary folder: a name of its
    // own there could be another user's file (or link) already.
    const char *tmp = std::getenv("TMPDIR");
    const std::string dir =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/mcpt-" + std::to_string(getuid());
    mkdir(dir.c_str(), 0700);
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0)
        return "";
    return dir + file;
}

bool mcpt_sim_loaded()
{
    bool found = false;
    dl_iterate_phdr(find_shim, &found);
    return found;
}

std::string mcpt_sim_shim_path()
{
    const char *env = std::getenv("MCPT_SIM_SHIM");
    if (env != nullptr && *env != '\0')
        return env;
    return mcpt_find_file(MCPT_INSTALL_LIBDIR "/mcpt/libmcpt_sim_shim.so", MCPT_BUILD_SIM_SHIM);
}

int mcpt_sim_reexec(char **argv)
{
    if (std::getenv(REEXEC_MARK) != nullptr) {
        std::fprintf(stderr, "mcpt: the simulated head's shim did not load\n");
        return MCPT_EXIT_NO_SIM;
    }
    std::string shim = mcpt_sim_shim_path();
    if (shim.empty()) {
        std::fprintf(stderr, "mcpt: the simulated head (%s) was not found; set MCPT_SIM_SHIM\n", SHIM_NAME);
        return MCPT_EXIT_NO_SIM;
    }
    std::string preload;
    dl_iterate_phdr(collect_sanitizers, &preload);
    preload += (preload.empty() ? "" : ":") + shim;
    const char *old = std::getenv("LD_PRELOAD");
    if (old != nullptr && *old != '\0')
        preload += std::string(":") + old;
    // One simulated head per user unless told otherwise, kept in a state file so that successive
    // invocations drive the same head, as they would the real one.
    const char *state = std::getenv("MCPT_SIM_STATE");
    if (state == nullptr || *state == '\0') {
        const std::string own = mcpt_sim_default_state();
        if (own.empty()) {
            std::fprintf(stderr,
                         "mcpt: no folder of this user's alone for the simulated head (the temporary "
                         "folder's mcpt-%d is another's, or open to others): set XDG_RUNTIME_DIR or "
                         "MCPT_SIM_STATE\n",
                         static_cast<int>(getuid()));
            return MCPT_EXIT_NO_SIM;
        }
        setenv("MCPT_SIM_STATE", own.c_str(), 1);
    }
    setenv("LD_PRELOAD", preload.c_str(), 1);
    setenv(REEXEC_MARK, "1", 1);
    setenv("MCPT_SIM", "1", 1);
    execv("/proc/self/exe", argv);
    std::perror("mcpt: cannot re-execute itself with the simulated head");
    return MCPT_EXIT_TOOL;
}
