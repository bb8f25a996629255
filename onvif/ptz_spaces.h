// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The PTZ spaces and how they map onto the head's microsteps.
//
// Pan (joined ends, RotationSteps R): the generic position -1..1 is a whole turn around the axis's
// zero, x = s / (R/2) with s the position taken into -R/2..R/2; moves to a position go the shorter
// way. Tilt (bounded): -1..1 is the travel MinPos..MaxPos, linearly. The generic translation uses the
// same scale (a translation of 1 is half the space); the field-of-view translation moves by half the
// camera's field of view per unit (1 = half the horizontal field of view to the right, half the
// vertical one up, "up" being increasing tilt positions). Velocities -1..1 and speeds 0..1 are
// fractions of the axis's MaxSpeed.
#pragma once

#include <cstdint>
#include <string>

#include "mcpt_client/axis_geometry.h"

namespace onvif {

namespace space {
constexpr const char POSITION[] = "http://www.onvif.org/ver10/tptz/PanTiltSpaces/PositionGenericSpace";
constexpr const char TRANSLATION[] = "http://www.onvif.org/ver10/tptz/PanTiltSpaces/TranslationGenericSpace";
constexpr const char TRANSLATION_FOV[] = "http://www.onvif.org/ver10/tptz/PanTiltSpaces/TranslationSpaceFov";
constexpr const char VELOCITY[] = "http://www.onvif.org/ver10/tptz/PanTiltSpaces/VelocityGenericSpace";
constexpr const char SPEED[] = "http://www.onvif.org/ver10/tptz/PanTiltSpaces/GenericSpeedSpace";
}  // namespace space

// The mapping itself is the client layer's geometry (mcpt_client/axis_geometry.h), with the
// normalized position and translation these spaces are.
using mcpt_client::AxisGeometry;
using mcpt_client::clamp_to_travel;
using mcpt_client::fov_steps;
using mcpt_client::position_to_space;
using mcpt_client::space_to_position;
using mcpt_client::speed_steps;
using mcpt_client::translation_steps;
using mcpt_client::velocity_steps;

// A number of a request (an xs:float or xs:double attribute): its decimal or float form (no
// hexadecimal, INF or NaN) with white space around it collapsed, and finite.
bool parse_number(const std::string &text, double *value);
// xs:duration as clients send it for timeouts (P[nD][T[nH][nM][n[.n]S]], each part once and in
// order); false otherwise.
bool parse_duration_ms(const std::string &text, int64_t *ms);

}  // namespace onvif
