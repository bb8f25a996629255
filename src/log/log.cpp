// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Where the library's messages go: the host's handler, or syslog through its public call, so that a
// host which interposes syslog still sees every message.
#include "log/log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "mcpt_ext.h"

namespace {
// The host's handler and its argument; no handler means syslog. Set by the host between calls.
mcpt_log_fn handler = nullptr;
void *handler_user = nullptr;
}  // namespace

void mcpt_log(int priority, const char *format, ...)
{
    const int saved_errno = errno;  // for %m, whatever the caller did after the failure
    char text[MCPT_LOG_MESSAGE_MAX];
    va_list ap;
    va_start(ap, format);
    errno = saved_errno;
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    const mcpt_log_fn fn = handler;
    if (fn != nullptr)
        fn(priority, text, handler_user);
    else
        syslog(priority, "%s", text);
    errno = saved_errno;
}

extern "C" void mcpt_set_log_handler(mcpt_log_fn fn, void *user)
{
    handler_user = fn != nullptr ? user : nullptr;
    handler = fn;
}
