// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "mcpt_client/descriptor_limit.h"

#include <sys/resource.h>
#include <syslog.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace mcpt_client {

// Raises the soft limit as far as needed and the hard one permits, then lowers *allowed to what
// fits. False means that the limit cannot be read or leaves no room for even one connection.
bool fit_descriptor_limit(int wanted, int *allowed, std::string *error)
{
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) != 0) {
        *error = std::string("cannot read the descriptor limit: ") + strerror(errno);
        return false;
    }
    const rlim_t needed = static_cast<rlim_t>(wanted) + static_cast<rlim_t>(kReservedDescriptors);
    if (r.rlim_cur != RLIM_INFINITY && r.rlim_cur < needed) {
        r.rlim_cur = r.rlim_max == RLIM_INFINITY ? needed : std::min(needed, r.rlim_max);
        setrlimit(RLIMIT_NOFILE, &r);
        // Read back because setrlimit may have been refused: the limit in force decides, not the
        // one asked for.
        getrlimit(RLIMIT_NOFILE, &r);
    }
    *allowed = wanted;
    if (r.rlim_cur != RLIM_INFINITY && r.rlim_cur < needed) {
        // With a limit of 1024 and 2000 wanted, a reserve of 64 would leave 960.
        const long room = static_cast<long>(r.rlim_cur) - kReservedDescriptors;
        if (room < 1) {
            *error = "the descriptor limit (" + std::to_string(r.rlim_cur) + ") leaves no room for connections";
            return false;
        }
        syslog(LOG_WARNING, "At most %ld HTTP connections instead of %d: the descriptor limit is %lu", room, wanted,
               static_cast<unsigned long>(r.rlim_cur));
        *allowed = static_cast<int>(room);
    }
    return true;
}

}  // namespace mcpt_client
