// Reading the front-end's key files (its configuration, the home position, old presets).
#pragma once

#include <glib.h>

#include <string>

namespace onvif {

// The key file read from path (free it with g_key_file_free); nullptr with "PATH: why" in *error.
GKeyFile *read_key_file(const std::string &path, std::string *error);

}  // namespace onvif
