// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "preset_names.h"

#include <glib.h>

// Decides whether a text can name a preset, checking length, then characters, then the ends, and
// reports the first rule broken. The character test is ASCII only, whatever the locale.
bool mcpt_preset_name_char(char c)
{
    return g_ascii_isalnum(c) || c == ' ' || c == '-' || c == '_' || c == '.';
}

bool mcpt_preset_name_valid(const std::string &name, std::string *why)
{
    if (name.empty() || name.size() > MCPT_PRESET_NAME_MAX_CHARS) {
        *why = "a preset name has 1.." + std::to_string(MCPT_PRESET_NAME_MAX_CHARS) + " characters";
        return false;
    }
    for (char c : name) {
        if (!mcpt_preset_name_char(c)) {
            *why = "a preset name has only letters, digits, space, '-', '_' and '.'";
            return false;
        }
    }
    // The length check above guarantees that front() and back() exist.
    if (name.front() == ' ' || name.back() == ' ') {
        *why = "a preset name neither begins nor ends with a space";
        return false;
    }
    return true;
}
