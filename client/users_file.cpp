// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "mcpt_client/users_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mcpt_client {

// Loads user names and passwords into a map from a file that neither its group nor others may
// read. The open descriptor is checked, the text is gathered in memory and the descriptor closed,
// and only then are the lines parsed. A failure before parsing leaves *users as it was; a
// malformed line leaves in it the entries read up to there.
bool load_users(const std::string &path, std::map<std::string, std::string> *users, std::string *error)
{
    // The mode is judged on the file that was opened, not on a name that could change in between.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = path + ": not a regular file";
        close(fd);
        return false;
    }
    if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        *error = path + ": readable by its group or by others; allow only its owner (chmod 600)";
        close(fd);
        return false;
    }
    std::string text;
    char chunk[4096];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0 && text.size() < 1024 * 1024)
        text.append(chunk, static_cast<size_t>(n));
    close(fd);
    // n keeps the result of the last read, and -1 means the text is incomplete, so nothing of it
    // is parsed.
    if (n < 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    users->clear();
    size_t line_no = 0, start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++line_no;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        // The first colon splits the line, so a password may contain more: "ann:a:b" gives user
        // "ann" and password "a:b". A name that occurs twice keeps its last password.
        size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) {
            *error = path + ": line " + std::to_string(line_no) + " is not user:password";
            return false;
        }
        (*users)[line.substr(0, colon)] = line.substr(colon + 1);
    }
    if (users->empty()) {
        *error = path + ": no users";
        return false;
    }
    return true;
}

}  // namespace mcpt_client
