// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "home_store.h"

#include <glib.h>

#include "mcpt_client/key_reader.h"

namespace onvif {

namespace {
const char HOME_GROUP[] = "Home";

// Writes a key file atomically, synced, readable by its owner only.
bool write_key_file_atomically(const std::string &file, GKeyFile *keys)
{
    gsize length = 0;
    gchar *text = g_key_file_to_data(keys, &length, nullptr);
    // CONSISTENT: written to a temporary file, synced and renamed over the old one.
    bool ok = g_file_set_contents_full(
                  file.c_str(), text, static_cast<gssize>(length),
                  static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT | G_FILE_SET_CONTENTS_DURABLE),
                  0600, nullptr) != FALSE;
    g_free(text);
    return ok;
}
}  // namespace

bool HomeStore::load(std::string *error)
{
    if (!g_file_test(file_.c_str(), G_FILE_TEST_EXISTS))
        return true;
    mcpt_client::KeyReader r;
    if (!r.open(file_)) {
        *error = r.error();
        return false;
    }
    if (g_key_file_has_group(r.keys(), HOME_GROUP))
        home_ = Pose{g_key_file_get_integer(r.keys(), HOME_GROUP, "Pan", nullptr),
                     g_key_file_get_integer(r.keys(), HOME_GROUP, "Tilt", nullptr)};
    return true;
}

bool HomeStore::set_home(Pose pose)
{
    // Built from nothing, so whatever else the old file held is dropped.
    GKeyFile *keys = g_key_file_new();
    g_key_file_set_integer(keys, HOME_GROUP, "Pan", pose.pan);
    g_key_file_set_integer(keys, HOME_GROUP, "Tilt", pose.tilt);
    const bool ok = write_key_file_atomically(file_, keys);
    g_key_file_free(keys);
    if (ok)
        home_ = pose;
    return ok;
}

}  // namespace onvif
