// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "state_file.h"

#include <glib.h>
#include <stdio.h>
#include <syslog.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {
// An array rather than a pointer, so that sizeof MARK - 1 gives its length. The trailing space is
// part of the mark.
const char MARK[] = "# mcptd-state ";

// Returns the SHA-256 as 64 lower-case hex digits; the reader compares them as text, so case
// matters.
std::string checksum(const std::string &body)
{
    gchar *hex =
        g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar *>(body.data()), body.size());
    std::string s = hex;
    g_free(hex);
    return s;
}

// The checksum covers the body alone, not this line. The reader takes kind as one word of at most
// 31 characters, so a kind with a space or a longer one could not be read back.
std::string header(const std::string &kind, int version, const std::string &body)
{
    return MARK + kind + " " + std::to_string(version) + " sha256=" + checksum(body) + "\n";
}
}  // namespace

StateFile mcpt_read_state_file(const std::string &path, const std::string &kind)
{
    StateFile f;
    gchar *data = nullptr;
    gsize length = 0;
    GError *error = nullptr;
    if (!g_file_get_contents(path.c_str(), &data, &length, &error)) {
        // Only an absent file counts as missing. One that exists but cannot be read, for lack of
        // permission say, is damaged, so it is not mistaken for an empty state.
        f.kind = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT) ? StateFile::missing : StateFile::damaged;
        f.why = error->message;
        g_clear_error(&error);
        return f;
    }
    const std::string text(data, length);
    g_free(data);
    // The comparison below covers only as many characters as the text has. "# mcp" therefore
    // passes as ours, as does an empty file, and both are then refused for having no newline.
    const size_t mark = sizeof MARK - 1;
    // A file cut inside our first line is ours, cut short; one that begins otherwise is older.
    if (text.compare(0, std::min(text.size(), mark), MARK, std::min(text.size(), mark)) != 0) {
        f.kind = StateFile::unversioned;
        f.body = text;
        return f;
    }
    // Set ahead of the checks so that each early return only has to fill in why; the kind becomes
    // current once all have passed.
    f.kind = StateFile::damaged;
    const size_t end = text.find('\n');
    if (end == std::string::npos) {
        f.why = "cut short in its first line";
        return f;
    }
    const std::string first = text.substr(mark, end - mark);
    char kind_read[32] = "", sum[80] = "";
    int version = 0, used = 0;
    // %n is not counted in the result, hence 3. Comparing used with the line's length refuses
    // anything after the checksum, even a single space.
    if (std::sscanf(first.c_str(), "%31s %d sha256=%79s%n", kind_read, &version, sum, &used) != 3 ||
        static_cast<size_t>(used) != first.size()) {
        f.why = "its first line is not \"" + std::string(MARK) + kind + " VERSION sha256=...\"";
        return f;
    }
    if (kind != kind_read) {
        f.why = std::string("it holds ") + kind_read + ", not " + kind;
        return f;
    }
    // Checked before the checksum, so a file of another version is reported as that and not as
    // damaged.
    if (version != STATE_FILE_VERSION) {
        f.why = "format version " + std::to_string(version) + " (this service reads " +
                std::to_string(STATE_FILE_VERSION) + ")";
        return f;
    }
    f.body = text.substr(end + 1);
    if (checksum(f.body) != sum) {
        f.why = "its checksum does not match its contents (damaged or cut short)";
        // Leaves the caller no text that failed its checksum.
        f.body.clear();
        return f;
    }
    f.kind = StateFile::current;
    return f;
}

bool mcpt_write_state_file(const std::string &path, const std::string &kind, const std::string &body,
                           std::string *error)
{
    const std::string text = header(kind, STATE_FILE_VERSION, body) + body;
    GError *e = nullptr;
    // g_file_set_contents writes a temporary file beside it, syncs it and renames it over the old one.
    const bool ok = g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), &e) != FALSE;
    if (!ok)
        *error = e->message;
    g_clear_error(&e);
    return ok;
}

bool mcpt_older_format(const std::string &body, std::initializer_list<const char *> beginnings, std::string *why)
{
    bool begins = false;
    for (const char *b : beginnings)
        begins = begins || body.compare(0, std::strlen(b), b) == 0;
    // An empty body returns here as long as no beginning is an empty string, which back() below
    // relies on.
    if (!begins) {
        *why = "neither this format nor the one before it";
        return false;
    }
    if (body.back() != '\n') {
        *why = "a file of the format before versions that does not end with a whole line (cut short?)";
        return false;
    }
    return true;
}

void mcpt_reject_state_file(const std::string &path, const std::string &what, const std::string &why)
{
    const std::string aside = path + ".rejected";
    // rename replaces an earlier .rejected file, so only the latest is kept. If it fails, the
    // refused file stays at path, where the next successful write replaces it.
    if (std::rename(path.c_str(), aside.c_str()) == 0)
        syslog(LOG_ERR, "The %s in %s are refused (%s): kept aside as %s; none are used", what.c_str(), path.c_str(),
               why.c_str(), aside.c_str());
    else
        syslog(LOG_ERR, "The %s in %s are refused (%s), and cannot be kept aside: %s; none are used", what.c_str(),
               path.c_str(), why.c_str(), std::strerror(errno));
}
