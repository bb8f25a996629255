// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Answers to a method call that the owner ran: through its GDBusMethodInvocation (a call that the
// main loop dispatched) or, for a call that the connection's filter took (a stop, a fast Poll),
// through the GDBusMessage itself on its connection. Either may be sent from any thread.
#pragma once

#include <gio/gio.h>

#include <string>

#include "head_owner.h"

// The message of a failed call: its result and what that means, then, after "; ", what the call
// met (HeadRequest::message: the controller events in the service's words, the library's messages).
std::string failure_text(int result, const std::string &found);
// The call's reply with that value (null: no arguments; a floating value is consumed).
void answer_value(HeadRequest &request, GVariant *value);
// The call's error reply: the service error `code` (mcpt_bus_error) with that text.
void answer_error(HeadRequest &request, int code, const std::string &text);
