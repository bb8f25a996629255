// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Configuration of a simulated head: the controller clock and, per axis, the mechanics (revolution,
// home sensor, end stops, start position). Read from a key file of its own; the built-in default
// is the head that the library's example key file describes. Positions are physical: homing gives
// the sensor's centre the key file's SensorPos (tilt 12800, so physical p reads as p + 12800).
#pragma once

#include <cstdint>
#include <string>

namespace mcpt_sim {

struct AxisConfig {
    int32_t ends_joined = 0;  // 1: the axis turns endlessly and the sensor recurs every turn
    int32_t rotation_steps = 51200;
    int64_t sensor_centre = 0;    // physical position of the sensor's centre
    int32_t sensor_width = 1024;  // microsteps on which the sensor sees the axis
    int64_t end_min = -13312;     // physical end stops of a bounded axis
    int64_t end_max = 13312;
    int64_t start = 0;              // physical position at power-on
    int32_t sensor_hysteresis = 4;  // microsteps between the edge seen moving up and moving down
    int32_t sensor_bounce = 0;      // extra off/on toggle pairs on the steps after an edge (0: clean)
    double sensor_delay_us = 0;     // response time: an edge shows this much later, further at speed
    double free_drift = 0;          // microsteps/s the load moves a motor that holds no current
};

struct HeadConfig {
    double fclk_hz = 16000000.0;     // controller clock
    int32_t transfer_us = 40;        // virtual time one register transfer takes
    int32_t sample_us = 2000;        // spacing of physical-state samples in the trace
    int32_t min_current = 2;         // IRUN (moving) or IHOLD (standstill) below this holds nothing
    int32_t reset_stops_dead = 0;    // 1: a controller reset stops a moving axis on the spot
    double reset_coast_decel = 2e6;  // else it coasts to rest with this deceleration (usteps/s^2)
    AxisConfig axis[2];
};

// The built-in head: pan joined (51200 per turn), tilt bounded with end stops 512 beyond physical
// -12800..12800 (the example's tilt travel 0..25600), sensors 1024 wide (2 % of a turn) centred at
// physical 0 with a hysteresis of 4 microsteps and no bounce, both axes starting at 0; the tilt axis
// falls toward its lower end stop at 200 microsteps/s while its motor holds no current.
HeadConfig default_config();

// Reads a head key file over the built-in head (missing keys keep their defaults). False and
// *error when the file cannot be read or a value is unusable.
bool load_config(const char *path, HeadConfig *config, std::string *error);

}  // namespace mcpt_sim
