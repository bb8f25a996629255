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

namespace onvif {

namespace space {
constexpr const char POSITION[] = "http://www.onvif.org/ver10/tptz/PanTiltSpaces/PositionGenericSpace";
constexpr const char TRANSLATION[] = "http://www.onvif.org/ver10/tptz/PanTiltSpaces/TranslationGenericSpace";
constexpr const char TRANSLATION_FOV[] = "http://www.onvif.org/ver10/tptz/PanTiltSpaces/TranslationSpaceFov";
constexpr const char VELOCITY[] = "http://www.onvif.org/ver10/tptz/PanTiltSpaces/VelocityGenericSpace";
constexpr const char SPEED[] = "http://www.onvif.org/ver10/tptz/PanTiltSpaces/GenericSpeedSpace";
}  // namespace space

// What the mapping needs to know of one axis (the service's properties).
struct AxisGeometry {
    int32_t rotation_steps = 0;
    int32_t min_position = 0, max_position = 0;
    bool ends_joined = false;
    uint32_t max_speed = 0;
    uint32_t default_speed = 0;  // what a move without a Speed runs at
};

// The generic position (-1..1) of a head position.
double position_to_space(const AxisGeometry &g, int32_t position);
// The head position of a generic position (-1..1, checked by the caller).
int32_t space_to_position(const AxisGeometry &g, double x);
// The head distance of a generic translation (-1..1).
int32_t translation_steps(const AxisGeometry &g, double dx);
// The head distance of a field-of-view translation (-1..1) for a field of view in degrees.
int32_t fov_steps(const AxisGeometry &g, double dx, double fov_degrees);
// Target of a distance on a bounded axis: clamped to its travel.
int32_t clamp_to_travel(const AxisGeometry &g, int64_t target);
// Microsteps per second of a generic speed (0..1) and of a signed velocity (-1..1), as fractions of
// MaxSpeed; a speed that rounds to 0 becomes 1, since 0 would not move at all.
uint32_t speed_steps(const AxisGeometry &g, double speed);
int32_t velocity_steps(const AxisGeometry &g, double velocity);

// A number of a request (an xs:float or xs:double attribute): its decimal or float form (no
// hexadecimal, INF or NaN) with white space around it collapsed, and finite.
bool parse_number(const std::string &text, double *value);
// xs:duration as clients send it for timeouts (P[nD][T[nH][nM][n[.n]S]], each part once and in
// order); false otherwise.
bool parse_duration_ms(const std::string &text, int64_t *ms);

}  // namespace onvif
