/*
 * Reads the key file into a Config in two layers: defaults first, then whatever keys are present,
 * with only UsersFile being mandatory.
 */
#include "web_config.h"

#include <glib.h>

namespace web {

namespace {
// A missing key leaves *out as it was, which is how the defaults survive; a key that is present
// but empty overwrites them.
void read_string(GKeyFile *keys, const char *group, const char *key, std::string *out)
{
    gchar *v = g_key_file_get_string(keys, group, key, nullptr);
    if (v != nullptr)
        *out = v;
    g_free(v);
}
}  // namespace

bool load_config(const std::string &path, Config *c, std::string *error)
{
    GKeyFile *keys = g_key_file_new();
    GError *e = nullptr;
    if (!g_key_file_load_from_file(keys, path.c_str(), G_KEY_FILE_NONE, &e)) {
        *error = path + ": " + e->message;
        g_error_free(e);
        g_key_file_free(keys);
        return false;
    }
    *c = Config{};
    c->page_dir = MCPT_WEB_PAGE_DIR;
    read_string(keys, "Server", "Listen", &c->listen);
    read_string(keys, "Server", "PageDir", &c->page_dir);
    read_string(keys, "Security", "UsersFile", &c->users_file);
    read_string(keys, "Security", "Realm", &c->realm);
    g_key_file_free(keys);
    // Catches an absent key and an empty one alike, as users_file has no default.
    if (c->users_file.empty()) {
        *error = path + ": [Security] UsersFile is not set";
        return false;
    }
    return true;
}

}  // namespace web
