// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "mcpt_client/listen_address.h"

#include <cstdlib>

namespace mcpt_client {

bool split_listen(const std::string &listen, std::string *host, int *port)
{
    // The last colon is the separator, since an IPv6 host has colons of its own; its brackets are
    // dropped below.
    const size_t colon = listen.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    std::string h = listen.substr(0, colon);
    const std::string p = listen.substr(colon + 1);
    if (h.size() > 2 && h.front() == '[' && h.back() == ']')
        h = h.substr(1, h.size() - 2);
    char *end = nullptr;
    const long n = std::strtol(p.c_str(), &end, 10);
    // Refuses an empty port, trailing characters as in "80x", and values outside 0..65535. The
    // outputs are written only after this.
    if (p.empty() || *end != '\0' || n < 0 || n > 65535)
        return false;
    *host = h;
    *port = static_cast<int>(n);
    return true;
}

}  // namespace mcpt_client
