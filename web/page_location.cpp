// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "page_location.h"

#include <glib.h>

namespace web {

// Lists the folders that may hold the page's files and picks the first with a regular index.html.
// page_candidates() only builds names, find_page() looks at the disk: /usr/bin/mcpt-web gives
// /usr/bin/page, /usr/share/mcpt/web, then MCPT_WEB_PAGE_DIR.
std::vector<std::string> page_candidates(const std::string &program, const std::string &configured)
{
    // A configured folder stands alone, without fallback.
    if (!configured.empty())
        return {configured};
    std::vector<std::string> out;
    if (!program.empty()) {
        gchar *bin = g_path_get_dirname(program.c_str());
        gchar *prefix = g_path_get_dirname(bin);
        out.push_back(std::string(bin) + "/page");               // the build tree
        out.push_back(std::string(prefix) + "/share/mcpt/web");  // an install under any prefix
        g_free(prefix);
        g_free(bin);
    }
    out.push_back(MCPT_WEB_PAGE_DIR);
    return out;
}

bool find_page(const std::string &program, const std::string &configured, std::string *dir, std::string *looked)
{
    looked->clear();
    // The candidates are copies, so dir may point to the same string as configured, as in main().
    for (const std::string &d : page_candidates(program, configured)) {
        if (g_file_test((d + "/index.html").c_str(), G_FILE_TEST_IS_REGULAR)) {
            *dir = d;
            return true;
        }
        *looked += (looked->empty() ? "" : ", ") + d;
    }
    return false;
}

}  // namespace web
