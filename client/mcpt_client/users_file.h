// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The users file of a front-end with a login: one "user:password" a line ('#' begins a comment).
// The digest scheme needs each password itself, so the file holds them as they are; it is
// therefore refused when its group or others may read it.
#pragma once

#include <map>
#include <string>

namespace mcpt_client {

// Reads the users; false with a message in *error (never a password in it).
bool load_users(const std::string &path, std::map<std::string, std::string> *users, std::string *error);

}  // namespace mcpt_client
