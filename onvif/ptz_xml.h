// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The PTZ node, configuration and profile as the schema orders their elements (clients built on a
// schema-driven parser drop everything after an element that is out of order or misspelt).
#pragma once

#include "config.h"
#include "xml_out.h"

namespace onvif {

// The default timeout of a continuous move without one.
constexpr int DEFAULT_PTZ_TIMEOUT_S = 10;

void write_ptz_spaces(XmlOut &o, const char *element);
// max_presets: the head service's MaxPresets.
void write_ptz_node(XmlOut &o, const char *element, size_t max_presets);
void write_ptz_configuration(XmlOut &o, const char *element);
void write_ptz_configuration_options(XmlOut &o);
void write_profile(XmlOut &o, const char *element, const Config &config);
// A position or a vector in the pan/tilt space `space`.
void write_pan_tilt(XmlOut &o, const char *element, double x, double y, const char *space);

}  // namespace onvif
