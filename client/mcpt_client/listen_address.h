// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Where a front-end listens: "ADDRESS:PORT", "[V6ADDRESS]:PORT" for IPv6, port 0 for any free one.
#pragma once

#include <string>

namespace mcpt_client {

// Splits the text; false when it is not one.
bool split_listen(const std::string &listen, std::string *host, int *port);

}  // namespace mcpt_client
