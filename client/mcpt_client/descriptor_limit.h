// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Room for the connections of an HTTP server below the process's descriptor limit.
#pragma once

#include <string>

namespace mcpt_client {

// Descriptors an HTTP front-end keeps for other things than connections: the standard ones, the
// log, the bus, the listening and discovery sockets, the server's own, a newcomer being accepted.
constexpr int kReservedDescriptors = 32;

// At most `wanted` connections, fewer when the descriptor limit (raised towards its hard limit
// first) leaves no room for them beside kReservedDescriptors; said in the log when lowered. False
// with *error when there is no room at all.
bool fit_descriptor_limit(int wanted, int *allowed, std::string *error);

}  // namespace mcpt_client
