// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The head as the subcommands drive it, through one of two back ends: the library in this process
// (head_direct.cpp) or the head service through its generated proxies (head_service.cpp). The tool
// chooses one when its first subcommand needs the head (head_choice.cpp); the subcommands never
// know which. Results are the library's (0 or a negative MCPT_ERR_*), whichever back end answers;
// a failure the library logs shows on stderr either way.
#pragma once

#include <glib.h>

#include <cstdint>
#include <memory>
#include <string>

#include "mcpt_ext.h"

struct mcpt_axis_reading {
    int32_t position = 0;
    bool failed = false;
    bool moving = false;
};

// How a move that this tool started has ended, as far as the back end can tell.
enum class mcpt_move_end {
    reached,     // it ended as commanded (the axis stands; its status says whether it is ok)
    stopped,     // a stop ended it short of its end
    superseded,  // another client commanded the axis meanwhile: where it stands is that one's doing
    failed,      // the head found a fault during the move
};

class mcpt_head {
public:
    virtual ~mcpt_head() = default;
    // "direct" or "service", for messages.
    virtual const char *kind() const = 0;

    // Full set-up of the axis from the key file as written (the service: its own key file).
    virtual int setup(int axis, GKeyFile *keys) = 0;
    // Makes the axis usable as earlier processes left it (NoInitialize forced on in attach_keys).
    virtual int attach(int axis, GKeyFile *attach_keys) = 0;
    // Homes both axes; returns when homing has ended. watch sees each homing cycle's progress and
    // cancels the homing by returning nonzero (the result is then MCPT_ERR_CANCELLED).
    virtual int home(mcpt_homing_fn watch, void *user) = 0;

    virtual int move_to(int axis, int32_t position, uint32_t speed, char direction) = 0;
    virtual int move_by(int axis, int32_t distance, uint32_t speed) = 0;
    virtual int run(int axis, int32_t speed) = 0;
    virtual int stop(int axis) = 0;
    // How the last move this tool started on the axis ended; asked once the axis stands.
    virtual mcpt_move_end move_end(int axis) = 0;

    virtual int read(int axis, mcpt_axis_reading &out) = 0;
    virtual int power_modes(int axis, int &modes) = 0;
    virtual int set_power_modes(int axis, int32_t modes) = 0;
    virtual int read_register(int axis, int address, uint32_t &value) = 0;
    // The axis's speed as the controller counts it (VACTUAL, 24 bits signed), for status. False
    // where the back end has none to give: the service publishes no speed, and its raw registers
    // are root's alone.
    virtual bool ramp_speed(int axis, int32_t &vactual) = 0;
    virtual int write_register(int axis, int address, uint32_t value) = 0;
    // What homing measured for the axis: in this process (direct) or in the service.
    virtual int homing_result(int axis, mcpt_homing_result &out) = 0;
};

// The library in this process. Null and a message on stderr when the head cannot be opened.
std::unique_ptr<mcpt_head> mcpt_head_direct(int *result);
