// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// An axis as the head service publishes it, and every unit its clients speak: microsteps (the
// service's own), degrees and the normalized spaces of the ONVIF front-end. The numbers come from
// the axis's constant properties (RotationSteps, MinPosition, MaxPosition, EndsJoined, MaxSpeed, DefaultSpeed,
// MaxDistance), so every front-end checks a request against the same limits the service applies.
//
// Degrees count from the axis's position 0, the reference homing sets (the home sensor's middle):
// an axis with joined ends shows 0..360 whatever its counter says, a bounded one its signed angle.
//
// The normalized position -1..1: on an axis with joined ends a whole turn around position 0
// (x = s / (R/2), s the position taken into -R/2..R/2), on a bounded one its travel
// MinPosition..MaxPosition, linearly. A normalized translation uses the same scale (1 is half the
// space); speeds 0..1 and velocities -1..1 are fractions of MaxSpeed.
#pragma once

#include <cstdint>
#include <string>

namespace mcpt_client {

constexpr int PAN = 0, TILT = 1, AXES = 2;

// The service refuses longer relative moves (its MaxDistance): 16 turns, at most INT32_MAX.
constexpr int64_t MAX_MOVE_TURNS = 16;

struct AxisGeometry {
    int32_t rotation_steps = 0;                  // microsteps per turn; 0 while the service has not been seen
    int32_t min_position = 0, max_position = 0;  // travel of a bounded axis
    bool ends_joined = false;                    // the axis turns all the way round
    uint32_t max_speed = 0;                      // microsteps per second
    uint32_t default_speed = 0;                  // what a move that names no speed runs at
    uint32_t max_distance = 0;                   // MaxDistance; 0 when the service does not say

    bool known() const { return rotation_steps > 0; }
};

// What the service last published of an axis.
struct AxisState {
    AxisGeometry geometry;
    int32_t position = 0;
    bool set_up = false, homed = false, failed = false, moving = false;
    uint64_t move_id = 0;  // the move that runs, 0 none
    uint32_t power_modes = 0;
    std::string status;        // "ok" or "failed" ("" while the service is away)
    std::string failure;       // the message of the axis's last Failed signal
    std::string homing_phase;  // "idle", "searching", ... ("" when the service does not say)
    uint32_t speed_compensation = 0, sensor_width = 0;
};

// Both axes' positions, microsteps.
struct Pose {
    int32_t pan = 0, tilt = 0;
    bool operator==(const Pose &o) const { return pan == o.pan && tilt == o.tilt; }
};

// --- microsteps and degrees ---

// Microsteps of an angle with that many steps per turn, rounded to the nearest step (saturating).
int64_t degrees_to_steps(double degrees, int32_t rotation_steps);
double steps_to_degrees(int64_t steps, int32_t rotation_steps);
// The position of an angle: taken into one turn on an axis with joined ends, as it is on a bounded
// one (the caller checks the travel). False when the angle is not finite or the axis unknown.
bool degrees_to_position(const AxisGeometry &g, double degrees, int32_t *position);
// The angle of a position: 0..360 on an axis with joined ends.
double position_to_degrees(const AxisGeometry &g, int32_t position);

// --- the normalized spaces ---

double position_to_space(const AxisGeometry &g, int32_t position);
// The head position of a normalized position (-1..1, checked by the caller).
int32_t space_to_position(const AxisGeometry &g, double x);
// The distance of a normalized translation (-1..1).
int32_t translation_steps(const AxisGeometry &g, double dx);
// The distance of a translation by a fraction of a field of view in degrees (1 = half of it).
int32_t fov_steps(const AxisGeometry &g, double dx, double fov_degrees);
// A target on a bounded axis, clamped to its travel.
int32_t clamp_to_travel(const AxisGeometry &g, int64_t target);
// Microsteps per second of a speed (0..1) and a signed velocity (-1..1); one that rounds to 0 but
// is not 0 becomes 1 (or -1), since 0 would not move at all.
uint32_t speed_steps(const AxisGeometry &g, double speed);
int32_t velocity_steps(const AxisGeometry &g, double velocity);

// --- the service's argument rules, checked before a call goes out ---

// The lowest and highest position MoveTo accepts: 0..RotationSteps-1 with joined ends, the travel
// otherwise.
int64_t lowest_position(const AxisGeometry &g);
int64_t highest_position(const AxisGeometry &g);
// The longest distance MoveBy accepts either way (MaxDistance, else the service's 16 turns).
int64_t longest_distance(const AxisGeometry &g);
// A nonzero combination of the power modes 1 (default), 4 (limited) and 8 (max).
bool power_modes_valid(int64_t modes);

// Each check: true, or false and a sentence for people in *why.
bool check_position(const AxisGeometry &g, int64_t position, std::string *why);
bool check_distance(const AxisGeometry &g, int64_t distance, std::string *why);
bool check_speed(const AxisGeometry &g, int64_t speed, std::string *why);
bool check_run_speed(const AxisGeometry &g, int64_t speed, std::string *why);

}  // namespace mcpt_client
