/*
 * Loads a key file whole, or frees the unused object and reports why, so callers free only a
 * non-null result.
 */
#include "key_file.h"

namespace onvif {

GKeyFile *read_key_file(const std::string &path, std::string *error)
{
    GKeyFile *keys = g_key_file_new();
    GError *e = nullptr;
    if (g_key_file_load_from_file(keys, path.c_str(), G_KEY_FILE_NONE, &e))
        return keys;
    *error = path + ": " + e->message;
    g_error_free(e);
    g_key_file_free(keys);
    return nullptr;
}

}  // namespace onvif
