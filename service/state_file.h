// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The service's state files (the presets, the homing results) with a format version and a
// checksum: a first line "# mcptd-state KIND VERSION sha256=HEX" over the text that follows it. A
// file that fails either is refused whole and kept aside beside it (PATH.rejected), with the
// reason in the log.
#pragma once

#include <initializer_list>
#include <string>

struct StateFile {
    enum Kind {
        missing,      // no file: an empty state
        current,      // version and checksum hold: body is the text
        unversioned,  // a file of the format before versions (no first line of ours): body is all of it
        damaged,      // why says what is wrong
    };
    Kind kind = missing;
    std::string body;
    std::string why;
};

// The version of the format this service writes and reads.
constexpr int STATE_FILE_VERSION = 1;

StateFile mcpt_read_state_file(const std::string &path, const std::string &kind);
// Whether the text of an unversioned file begins as a file of the older format did (one of the
// beginnings); false and *why otherwise (then the file is no older one but damaged: a flipped bit
// in our first line, say). Files of the older format end with a whole line too.
bool mcpt_older_format(const std::string &body, std::initializer_list<const char *> beginnings, std::string *why);
// Writes the file atomically (a new file beside it, synced, renamed over the old one); false and
// *error when it cannot be written.
bool mcpt_write_state_file(const std::string &path, const std::string &kind, const std::string &body,
                           std::string *error);
// Moves a refused file aside to PATH.rejected (replacing an older one) and logs it with the reason.
// what: what the file holds, for the log ("presets").
void mcpt_reject_state_file(const std::string &path, const std::string &what, const std::string &why);
