// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "web_config.h"

#include "mcpt_client/key_reader.h"

namespace web {

// Resets the Config to its defaults, then reads the key file over them. The reader is asked for
// its outcome once, at the end, so after false *c may be partly filled.
bool load_config(const std::string &path, Config *c, std::string *error)
{
    mcpt_client::KeyReader r;
    *c = Config{};
    // A failed open skips the keys; r.error() and r.ok() still report it.
    if (r.open(path)) {
        r.string("Server", "Listen", &c->listen);
        r.string("Server", "PageDir", &c->page_dir);
        r.required("Security", "UsersFile", &c->users_file);
        r.string("Security", "Realm", &c->realm);
        r.string("Camera", "LocalSocket", &c->camera_socket);
        r.integer("Limits", "Connections", 1, 10000, &c->connections);
        r.integer("Limits", "RequestSeconds", 1, 3600, &c->request_seconds);
    }
    *error = r.error();
    return r.ok();
}

}  // namespace web
