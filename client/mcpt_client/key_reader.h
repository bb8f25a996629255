// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// A front-end's key file, read key by key into typed values. A key that is missing keeps the
// caller's default; a value that is wrong is an error that names the file, the group, the key and
// the line it stands on ("FILE, line N: [Group] Key is not a number in 1..65535"). Only the first
// error is kept: the reader can be asked for every key and checked once at the end.
#pragma once

#include <glib.h>

#include <cstdint>
#include <string>

namespace mcpt_client {

class KeyReader {
public:
    KeyReader() = default;
    ~KeyReader();
    KeyReader(const KeyReader &) = delete;
    KeyReader &operator=(const KeyReader &) = delete;

    // Loads the file; false and error() ("FILE: why", with the line when one is to blame).
    bool open(const std::string &path);

    bool has(const char *group, const char *key) const;
    void string(const char *group, const char *key, std::string *out);
    // As string(), and an error when the key is missing or empty.
    void required(const char *group, const char *key, std::string *out);
    void boolean(const char *group, const char *key, bool *out);
    void number(const char *group, const char *key, double lo, double hi, double *out);
    void integer(const char *group, const char *key, int64_t lo, int64_t hi, int64_t *out);
    template <typename T>
    void integer(const char *group, const char *key, T lo, T hi, T *out)
    {
        int64_t v = static_cast<int64_t>(*out);
        integer(group, key, static_cast<int64_t>(lo), static_cast<int64_t>(hi), &v);
        *out = static_cast<T>(v);
    }
    // Records an error of a key whose value the caller judged ("is not WIDTHxHEIGHT").
    void fail(const char *group, const char *key, const std::string &what);

    bool ok() const { return error_.empty(); }
    const std::string &error() const { return error_; }
    const std::string &path() const { return path_; }
    GKeyFile *keys() const { return keys_; }

private:
    // The line (1-based) the key stands on in its group, 0 when it is not found.
    int line_of(const char *group, const char *key) const;

    std::string path_, text_, error_;
    GKeyFile *keys_ = nullptr;
};

}  // namespace mcpt_client
