// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "mcpt_broker/broker_url.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace mcpt_broker {

namespace {
// Parses the broker's URL and loads a password from a private file. Both functions report a
// refusal through fail(), which stores the reason in *error and returns false, so the error
// pointer must not be null. They share no state and can be called in either order.
bool fail(std::string *error, std::string message)
{
    *error = std::move(message);
    return false;
}
}  // namespace

bool parse_broker_url(const std::string &url, BrokerUrl *out, std::string *error)
{
    std::string rest;
    // Filled in locally, so *out keeps its old value when the URL is refused.
    BrokerUrl u;
    if (url.rfind("mqtt://", 0) == 0) {
        rest = url.substr(7);
    } else if (url.rfind("mqtts://", 0) == 0) {
        rest = url.substr(8);
        u.tls = true;
        u.port = 8883;
    } else {
        return fail(error, "the broker URL must start with mqtt:// or mqtts://");
    }
    // One trailing slash is allowed; a second one stays and is refused below as part of the host
    // or the port.
    if (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    std::string port;
    bool has_port = false;
    if (!rest.empty() && rest[0] == '[') {
        size_t close = rest.find(']');
        if (close == std::string::npos)
            return fail(error, "the broker URL has an unclosed [ in its host");
        u.host = rest.substr(1, close - 1);
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':')
                return fail(error, "the broker URL has text after its host");
            port = rest.substr(close + 2);
            has_port = true;
        }
    } else {
        // The last colon starts the port, so an IPv6 address needs the brackets handled above.
        size_t colon = rest.rfind(':');
        u.host = rest.substr(0, colon);
        if (colon != std::string::npos) {
            port = rest.substr(colon + 1);
            has_port = true;
        }
    }
    if (u.host.empty() || u.host.find_first_of("/@?#") != std::string::npos)
        return fail(error, "the broker URL needs a host (mqtt://host:port)");
    if (has_port) {
        char *end = nullptr;
        // A number too large for a long comes back as LONG_MAX, so the range check refuses it as
        // well.
        long p = std::strtol(port.c_str(), &end, 10);
        if (port.empty() || *end != '\0' || p < 1 || p > 65535)
            return fail(error, "the broker URL's port must be 1..65535");
        u.port = static_cast<int>(p);
    }
    *out = u;
    return true;
}

bool read_secret_file(const std::string &path, std::string *secret, std::string *error)
{
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return fail(error, path + ": " + std::strerror(errno));
    struct stat st {};
    // fstat() looks at the open descriptor, so the checks apply to the very file that is read,
    // even if the path is replaced meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return fail(error, path + ": not a regular file");
    }
    if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        close(fd);
        return fail(error, path + " is readable by its group or by others; make it private (chmod 600)");
    }
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 && text.size() < 4096)
        text.append(buf, static_cast<size_t>(n));
    close(fd);
    *secret = text.substr(0, text.find_first_of("\r\n"));
    if (secret->empty())
        return fail(error, path + ": the file is empty");
    return true;
}

}  // namespace mcpt_broker
