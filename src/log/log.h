// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The library's one way to log: every message goes through mcpt_log, to the host's handler when one
// is set (mcpt_set_log_handler), else to syslog.
#pragma once

#include <syslog.h>

// Formats the message (printf style, %m included) into a fixed buffer on the stack and hands it on.
// A message longer than MCPT_LOG_MESSAGE_MAX - 1 characters is cut there.
void mcpt_log(int priority, const char *format, ...) __attribute__((format(printf, 2, 3)));

constexpr int MCPT_LOG_MESSAGE_MAX = 512;
