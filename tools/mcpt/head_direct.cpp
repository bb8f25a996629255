// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The direct back end: the library in this process, as any host calls it.
#include <cstdio>

#include "exit_codes.h"
#include "head.h"
#include "mcpt_registers.h"

namespace {
// Hands each call to the library on the axis's device and adds how a move ended, which it works
// out from the registers. Per axis it keeps the registers as read right after the move began
// (commanded_) and the steps of one turn (rotation_); move_end() compares them with the registers
// as they are now. Set an axis up before moving it: until then rotation_ is 0 and positions must
// match exactly.
class DirectHead : public mcpt_head {
public:
    explicit DirectHead(mcpt_dev **devs) : devs_(devs) {}
    const char *kind() const override { return "direct"; }

    int setup(int axis, GKeyFile *keys) override { return set_up(axis, keys); }
    int attach(int axis, GKeyFile *attach_keys) override { return set_up(axis, attach_keys); }
    int home(mcpt_homing_fn watch, void *user) override { return mcpt_home_position_observed(devs_, watch, user); }

    int move_to(int axis, int32_t position, uint32_t speed, char direction) override
    {
        return started(axis, mcpt_move_dest(devs_[axis], position, speed, direction));
    }
    int move_by(int axis, int32_t distance, uint32_t speed) override
    {
        return started(axis, mcpt_move_dist(devs_[axis], distance, speed));
    }
    // Neither run() nor stop() touches commanded_, so move_end() still judges by the last
    // move_to() or move_by().
    int run(int axis, int32_t speed) override { return mcpt_move_cont(devs_[axis], speed); }
    int stop(int axis) override { return mcpt_move_stop(devs_[axis]); }

    // Another process that commands the axis writes its own target or ramp mode; one that stops it
    // leaves it standing short of the target. What this process wrote at the start of its move
    // tells them apart.
    mcpt_move_end move_end(int axis) override
    {
        Command now;
        // Without a record of the start, or when the registers cannot be read now, nothing speaks
        // against the move and it counts as reached. A fault shows in read(), not here.
        if (!commanded_[axis].known || !command_of(axis, now))
            return mcpt_move_end::reached;
        const Command &then = commanded_[axis];
        if (now.rampmode != then.rampmode || !same_place(axis, now.xtarget, then.xtarget))
            return mcpt_move_end::superseded;
        return same_place(axis, now.xactual, now.xtarget) ? mcpt_move_end::reached : mcpt_move_end::stopped;
    }

    int read(int axis, mcpt_axis_reading &out) override
    {
        int status = 0, motion = 0, position = 0;
        // The status is asked first because that query may fold the count into one revolution; the
        // position read after it is then the folded one.
        mcpt_get_stat(devs_[axis], &status, &motion);
        mcpt_get_pos(devs_[axis], &position);
        out.position = position;
        out.failed = status == MCPT_STATUS_FAILED;
        out.moving = motion == MCPT_MOTION_MOVING;
        return MCPT_OK;
    }
    int power_modes(int axis, int &modes) override { return mcpt_get_power_modes(devs_[axis], &modes); }
    int set_power_modes(int axis, int32_t modes) override { return mcpt_set_power_modes(devs_[axis], modes); }
    int read_register(int axis, int address, uint32_t &value) override
    {
        return mcpt_read_reg(devs_[axis], address, &value);
    }
    bool ramp_speed(int axis, int32_t &vactual) override
    {
        uint32_t v = 0;
        if (mcpt_read_reg(devs_[axis], mcpt_slot_address(axis, MCPT_SLOT_VACTUAL), &v) != MCPT_OK)
            return false;
        // Shifting up puts bit 23 in the sign bit, and the signed shift back copies it down:
        // 0xFFFFFF becomes 0xFFFFFF00 and then -1, while 0x000123 stays 0x123.
        vactual = static_cast<int32_t>(v << 8) >> 8;  // 24 bits, signed
        return true;
    }
    int write_register(int axis, int address, uint32_t value) override
    {
        return mcpt_write_reg(devs_[axis], address, value);
    }
    int homing_result(int axis, mcpt_homing_result &out) override { return mcpt_get_homing_result(devs_[axis], &out); }

private:
    struct Command {
        bool known = false;
        uint32_t rampmode = 0, xtarget = 0, xactual = 0;
    };

    bool command_of(int axis, Command &c)
    {
        // Reading stops at the first register that fails. known is then false and the other values
        // must not be used.
        c.known = mcpt_read_reg(devs_[axis], mcpt_slot_address(axis, MCPT_SLOT_RAMPMODE), &c.rampmode) == MCPT_OK &&
                  mcpt_read_reg(devs_[axis], mcpt_slot_address(axis, MCPT_SLOT_XTARGET), &c.xtarget) == MCPT_OK &&
                  mcpt_read_reg(devs_[axis], mcpt_slot_address(axis, MCPT_SLOT_XACTUAL), &c.xactual) == MCPT_OK;
        return c.known;
    }

    // The status query brings a finished move's count back into one revolution, which moves the
    // target by whole turns (RotationSteps, read at the set-up).
    bool same_place(int axis, uint32_t a, uint32_t b) const
    {
        const int64_t r = rotation_[axis];
        // Both counts are taken as signed and subtracted in 64 bits, as the difference may not fit
        // in 32. With 51200 steps a turn, a target of 60000 folded to 8800 differs by 51200,
        // remainder 0: the same place.
        const int64_t d = static_cast<int64_t>(static_cast<int32_t>(a)) - static_cast<int32_t>(b);
        return r > 0 ? d % r == 0 : d == 0;
    }

    int set_up(int axis, GKeyFile *keys)
    {
        // A missing or unreadable RotationSteps gives 0, which makes same_place() compare exactly.
        rotation_[axis] = g_key_file_get_integer(keys, axis == 0 ? "Pan" : "Tilt", "RotationSteps", nullptr);
        return mcpt_setup(devs_[axis], keys);
    }

    int started(int axis, int result)
    {
        // The old record is cleared first, so a refused move leaves known false and is not judged
        // by the move before it.
        commanded_[axis] = Command{};
        if (result == MCPT_OK)
            command_of(axis, commanded_[axis]);
        return result;
    }

    mcpt_dev **devs_;
    Command commanded_[MCPT_NUM_AXES];
    int64_t rotation_[MCPT_NUM_AXES] = {0, 0};
};
}  // namespace

std::unique_ptr<mcpt_head> mcpt_head_direct(int *result)
{
    mcpt_dev **devs = nullptr;
    *result = mcpt_init(&devs);
    if (*result < 0)
        return nullptr;
    return std::make_unique<DirectHead>(devs);
}
