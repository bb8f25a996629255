// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Finding the key file and the files that ship with the tool, and loading a key file with a message
// that names the refused line. Shared by the tool and the head service.
#pragma once

#include <glib.h>

#include <string>

// The directory holding the running executable.
std::string mcpt_exe_dir();

// A file that ships with the tool: beside the installed prefix (<exe>/../<installed_rel>) or, in the
// build tree, at build_path. Empty when neither exists.
std::string mcpt_find_file(const char *installed_rel, const char *build_path);

// The key file to use: the option when given, else $MCPT_CONFIG, else the installed example, else
// the example of the source tree. Empty when none is found.
std::string mcpt_key_file_path(const std::string &option);

// Loads a key file. On failure null, with "key file PATH, line N: ..." (the line when one is to
// blame) in *error.
GKeyFile *mcpt_load_key_file(const std::string &path, std::string *error);

// A copy of the keys with NoInitialize set in both axis groups: a set-up from it reads the keys and
// tells the driver the geometry, and writes no register (it attaches to the axes as they are).
GKeyFile *mcpt_attach_keys(GKeyFile *keys);

// The same file, compared by what it is rather than how it is named (device and inode).
bool mcpt_same_file(const std::string &a, const std::string &b);
