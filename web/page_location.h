// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Where the page's files are: the key file's PageDir when it names one, else next to the program
// (the build tree's copy beside it, or <prefix>/share/mcpt/web of whatever prefix it was installed
// to), else the folder the build was configured to install to.
#pragma once

#include <string>
#include <vector>

namespace web {

// The folders looked at, in order, for a program at `program` (its own path) and a PageDir
// (empty: none configured).
std::vector<std::string> page_candidates(const std::string &program, const std::string &configured);
// The first of them that holds index.html; false, and *looked naming every folder, when none does.
bool find_page(const std::string &program, const std::string &configured, std::string *dir, std::string *looked);

}  // namespace web
