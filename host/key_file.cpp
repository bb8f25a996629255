// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "key_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

namespace {
// Locates the key file and shipped files, loads key files with errors that point to a line, and
// derives the keys for attaching to a running head. A path from the option or the environment is
// returned without a check, so a wrong one surfaces when it is loaded instead of falling through
// to the next candidate. Only the shipped candidates are tested for read access.
bool readable(const std::string &path)
{
    return !path.empty() && access(path.c_str(), R_OK) == 0;
}

// The number of the line at which GLib's parser refuses the file, 0 when no line is to blame. GLib's
// messages quote the line but not its number; a refused line stays refused in every longer prefix,
// so the first prefix that does not parse ends at it.
int refused_line(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line + "\n");
    std::string prefix;
    for (size_t i = 0; i < lines.size(); ++i) {
        prefix += lines[i];
        GKeyFile *probe = g_key_file_new();
        gboolean ok = g_key_file_load_from_data(probe, prefix.data(), prefix.size(), G_KEY_FILE_NONE, nullptr);
        g_key_file_free(probe);
        if (!ok)
            return static_cast<int>(i + 1);
    }
    return 0;
}
}  // namespace

std::string mcpt_exe_dir()
{
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    // readlink() does not terminate its result; the size passed above leaves room for this byte.
    buf[n] = '\0';
    std::string path(buf);
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string mcpt_find_file(const char *installed_rel, const char *build_path)
{
    // An executable in /opt/x/bin with installed_rel "share/a.conf" gives
    // /opt/x/bin/../share/a.conf.
    std::string installed = mcpt_exe_dir() + "/../" + installed_rel;
    if (readable(installed))
        return installed;
    if (readable(build_path))
        return build_path;
    return "";
}

std::string mcpt_key_file_path(const std::string &option)
{
    if (!option.empty())
        return option;
    const char *env = std::getenv("MCPT_CONFIG");
    if (env != nullptr && *env != '\0')
        return env;
    return mcpt_find_file(MCPT_INSTALL_DATADIR "/pantilt.conf", MCPT_BUILD_KEY_FILE);
}

// The caller owns the returned keys and frees them with g_key_file_free(); *error is written only
// on failure.
GKeyFile *mcpt_load_key_file(const std::string &path, std::string *error)
{
    GKeyFile *keys = g_key_file_new();
    GError *e = nullptr;
    if (g_key_file_load_from_file(keys, path.c_str(), G_KEY_FILE_NONE, &e))
        return keys;
    g_key_file_free(keys);
    // Only errors of the parser's own domain can concern a line; a file that cannot be opened
    // reports a file error instead.
    int line = e->domain == G_KEY_FILE_ERROR ? refused_line(path) : 0;
    *error = "key file " + path + (line > 0 ? ", line " + std::to_string(line) : "") + ": " + e->message;
    g_clear_error(&e);
    return nullptr;
}

bool mcpt_same_file(const std::string &a, const std::string &b)
{
    struct stat sa {
    }, sb{};
    // Without both inodes only the names can be compared, so two spellings of a missing file count
    // as different.
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0)
        return a == b;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

GKeyFile *mcpt_attach_keys(GKeyFile *keys)
{
    gsize length = 0;
    // The copy is made by writing the keys out as text and parsing that again. The caller's keys
    // stay unchanged, and the result is a separate object for the caller to free.
    gchar *text = g_key_file_to_data(keys, &length, nullptr);
    GKeyFile *attach = g_key_file_new();
    g_key_file_load_from_data(attach, text, length, G_KEY_FILE_NONE, nullptr);
    g_free(text);
    // Replaces a NoInitialize value already present and creates a group that is absent.
    for (const char *group : {"Pan", "Tilt"})
        g_key_file_set_boolean(attach, group, "NoInitialize", TRUE);
    return attach;
}
