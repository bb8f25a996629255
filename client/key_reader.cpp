// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "mcpt_client/key_reader.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <sstream>

namespace mcpt_client {

namespace {
// Carriage returns are trimmed too, so files with Windows line ends work. For " ab " the first
// kept index is 1 and the last 2, giving a length of 2; a blank string gives "".
std::string trimmed(const std::string &s)
{
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return "";
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// "0.1..360" (without trailing zeros, with a point whatever the locale).
std::string range_text(double lo, double hi)
{
    // %g shows six significant digits, so this text is for messages only; the check uses the exact
    // limits.
    char a[G_ASCII_DTOSTR_BUF_SIZE], b[G_ASCII_DTOSTR_BUF_SIZE];
    g_ascii_formatd(a, sizeof a, "%g", lo);
    g_ascii_formatd(b, sizeof b, "%g", hi);
    return std::string(a) + ".." + b;
}
}  // namespace

KeyReader::~KeyReader()
{
    if (keys_ != nullptr)
        g_key_file_free(keys_);
}

bool KeyReader::open(const std::string &path)
{
    path_ = path;
    g_autofree gchar *contents = nullptr;
    gsize length = 0;
    g_autoptr(GError) e = nullptr;
    if (!g_file_get_contents(path.c_str(), &contents, &length, &e)) {
        error_ = path + ": " + e->message;
        return false;
    }
    // The raw text is kept because GKeyFile does not tell line numbers; line_of searches it again.
    text_.assign(contents, length);
    keys_ = g_key_file_new();
    if (!g_key_file_load_from_data(keys_, contents, length, G_KEY_FILE_NONE, &e)) {
        // GLib's parse errors name the line themselves ("Key file contains line “x” which is ...").
        error_ = path + ": " + e->message;
        return false;
    }
    return true;
}

int KeyReader::line_of(const char *group, const char *key) const
{
    // Lines count from 1, and 0 means not found, as for a missing key. The name is what stands
    // before the first "=", so a commented "#speed=3" does not match "speed".
    std::istringstream in(text_);
    std::string line, current;
    for (int n = 1; std::getline(in, line); ++n) {
        const std::string t = trimmed(line);
        if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
            current = t.substr(1, t.size() - 2);
            continue;
        }
        const size_t eq = t.find('=');
        if (current == group && eq != std::string::npos && trimmed(t.substr(0, eq)) == key)
            return n;
    }
    return 0;
}

void KeyReader::fail(const char *group, const char *key, const std::string &what)
{
    if (!error_.empty())
        return;
    const int line = line_of(group, key);
    error_ =
        path_ + (line > 0 ? ", line " + std::to_string(line) : std::string()) + ": [" + group + "] " + key + " " + what;
}

bool KeyReader::has(const char *group, const char *key) const
{
    return keys_ != nullptr && g_key_file_has_key(keys_, group, key, nullptr) != FALSE;
}

void KeyReader::string(const char *group, const char *key, std::string *out)
{
    // A missing key leaves *out alone, so the caller puts the default there beforehand; the
    // readers below do the same.
    if (!has(group, key))
        return;
    g_autofree gchar *v = g_key_file_get_string(keys_, group, key, nullptr);
    if (v != nullptr)
        *out = v;
    else
        fail(group, key, "is not a string");
}

void KeyReader::required(const char *group, const char *key, std::string *out)
{
    string(group, key, out);
    // Tests the result, not the key: a default already in *out satisfies it, and a key with an
    // empty value does not.
    if (out->empty())
        fail(group, key, "is not set");
}

void KeyReader::boolean(const char *group, const char *key, bool *out)
{
    if (!has(group, key))
        return;
    g_autoptr(GError) e = nullptr;
    const gboolean v = g_key_file_get_boolean(keys_, group, key, &e);
    // The error has to be looked at, since FALSE is returned both for "false" and for a value that
    // cannot be parsed.
    if (e != nullptr)
        fail(group, key, "is not true or false");
    else
        *out = v != FALSE;
}

void KeyReader::number(const char *group, const char *key, double lo, double hi, double *out)
{
    if (!has(group, key))
        return;
    g_autoptr(GError) e = nullptr;
    const double v = g_key_file_get_double(keys_, group, key, &e);
    // NaN would slip through both range comparisons, so finiteness is tested apart.
    if (e != nullptr || !std::isfinite(v) || v < lo || v > hi)
        fail(group, key, "is not a number in " + range_text(lo, hi));
    else
        *out = v;
}

void KeyReader::integer(const char *group, const char *key, int64_t lo, int64_t hi, int64_t *out)
{
    if (!has(group, key))
        return;
    // The raw text is parsed here to cover 64 bits and to check it whole.
    g_autofree gchar *text = g_key_file_get_value(keys_, group, key, nullptr);
    const std::string t = trimmed(text != nullptr ? text : "");
    char *end = nullptr;
    // strtoll reports overflow only through errno, which it never clears. "12x" stops at the x and
    // is refused.
    errno = 0;
    const long long v = std::strtoll(t.c_str(), &end, 10);
    if (t.empty() || *end != '\0' || errno != 0 || v < lo || v > hi)
        fail(group, key, "is not a number in " + std::to_string(lo) + ".." + std::to_string(hi));
    else
        *out = v;
}

}  // namespace mcpt_client
