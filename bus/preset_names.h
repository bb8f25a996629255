// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The rule for a preset's name and the most presets the service keeps, shared by the service
// (which enforces them) and the front-ends that make names of their own.
#pragma once

#include <cstddef>
#include <string>

constexpr size_t MCPT_PRESET_NAME_MAX_CHARS = 64;
constexpr size_t MCPT_MAX_PRESETS = 256;

// True for a character a preset's name may hold: a letter, a digit, space, '-', '_' or '.'.
bool mcpt_preset_name_char(char c);

// A name is 1..MCPT_PRESET_NAME_MAX_CHARS of those characters, without a space at either end (a
// key file would trim it). False and *why otherwise.
bool mcpt_preset_name_valid(const std::string &name, std::string *why);
