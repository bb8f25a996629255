// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// mcpt_home_position and mcpt_home_position_observed: both homing sequences side by side, one tick
// each per 10 ms cycle, under both axis locks; an observer sees each cycle and may cancel the run.
#include "homing/coordinator.h"

#include <glib.h>

#include "device/controller_events.h"
#include "device/lock.h"
#include "device/slots.h"
#include "device/transport.h"
#include "homing/steps.h"
#include "log/log.h"
#include "mcpt_ext.h"
#include "motion/primitives.h"

namespace {
constexpr gulong CYCLE_US = 10000;

struct homing_outcome {
    int result;
    bool pan_failed;
    bool tilt_failed;
};

// Homing starts and ticks from a clean step-loss supervision: a move of homing must not count as a
// missed sensor crossing.
void clear_supervision(mcpt_dev *dev)
{
    dev->watch.crossing_expected = 0;
    dev->watch.missed_triggers = 0;
}

void start_sequence(mcpt_dev *dev, mcpt_home_ctx *ctx)
{
    clear_supervision(dev);
    ctx->sensor_width = 0;
    ctx->homed = 0;
    ctx->state = MCPT_HOMING_STARTING;
}

// After a controller reset the axes have neither their register tables nor their motor current:
// homing would "succeed" without moving. It needs a new set-up of each axis first.
const char *const RESET_MESSAGE = "Homing failed: the motion controller was reset, the axes must be set up again";

homing_outcome reset_outcome()
{
    mcpt_log(LOG_ERR, "%s", RESET_MESSAGE);
    return {MCPT_ERR_HOMING, true, true};
}

// The observer of a run and its argument; fn is null for a run without one.
struct observer {
    mcpt_homing_fn fn;
    void *user;
};

// Shows the cycle to the observer: where each axis stands and its state. True when the observer
// asks to cancel. The sequences read the counter only in some steps (not while they search), so an
// observed run reads it once per cycle for the observer; a failed read leaves the last one.
bool cancel_asked(const observer &obs, mcpt_dev *const axes[MCPT_NUM_AXES])
{
    if (obs.fn == nullptr)
        return false;
    mcpt_homing_progress progress{};
    for (uint32_t a = 0; a < MCPT_NUM_AXES; ++a) {
        const mcpt_home_ctx &ctx = axes[a]->home;
        int32_t counter = 0;
        (void)mcpt_slot_read(axes[a], MCPT_SLOT_XACTUAL, &counter);  // updates known_position
        progress.position[a] = axes[a]->known_position;
        progress.moving[a] = ctx.moving;
        progress.phase[a] = ctx.state;
    }
    return obs.fn(&progress, obs.user) != 0;
}

// Stops both motors where they are (speed limit 0) and leaves both sequences failed.
homing_outcome cancel(mcpt_dev *pan, mcpt_dev *tilt)
{
    mcpt_dev *const axes[MCPT_NUM_AXES] = {pan, tilt};
    for (mcpt_dev *dev : axes) {
        (void)mcpt_set_vmax(dev, 0);
        mcpt_home_ctx &ctx = dev->home;
        ctx.state = MCPT_HOMING_FAILED;
    }
    mcpt_log(LOG_NOTICE, "Homing cancelled: both motors stopped, neither axis is homed");
    return {MCPT_ERR_CANCELLED, true, true};
}

int tick(mcpt_dev *dev, mcpt_home_ctx *ctx)
{
    clear_supervision(dev);
    return mcpt_home_step(dev, ctx);
}

// Everything done while both locks are held. The sequences' countdowns bound the cycles: every
// waiting state fails or moves on when its countdown runs out, whatever the transfers do.
homing_outcome home_both(mcpt_dev *pan, mcpt_dev *tilt, const observer &obs)
{
    if (mcpt_reg_write(pan, MCPT_REG_GCONF, static_cast<int32_t>(MCPT_GCONF_VALUE)) != 0) {
        mcpt_log(LOG_ERR, "Failed to set global motor configuration");
        return {MCPT_ERR_REGISTER, true, true};
    }
    if (pan->setup.registers_lost || tilt->setup.registers_lost)
        return {MCPT_ERR_HOMING, true, true};  // the reset came with the GCONF write: reported below
    mcpt_home_ctx *pan_ctx = &pan->home;
    mcpt_home_ctx *tilt_ctx = &tilt->home;
    start_sequence(pan, pan_ctx);
    start_sequence(tilt, tilt_ctx);

    int p = MCPT_HOME_RUNNING;
    int t = MCPT_HOME_RUNNING;
    do {
        // One clock reading per cycle keeps both locks' liveness stamps fresh: no waiter overtakes
        // a homing run that is still cycling. mcpt_unlock clears them.
        const gint64 now = g_get_monotonic_time();
        mcpt_lock_alive(pan, now);
        mcpt_lock_alive(tilt, now);
        // An axis that has finished is ticked on while the other runs; its final state repeats.
        p = tick(pan, pan_ctx);
        t = tick(tilt, tilt_ctx);
        mcpt_dev *const axes[MCPT_NUM_AXES] = {pan, tilt};
        if (cancel_asked(obs, axes))
            return cancel(pan, tilt);
        g_usleep(CYCLE_US);
    } while (p == MCPT_HOME_RUNNING || t == MCPT_HOME_RUNNING);

    if (p == MCPT_HOME_FAILED || t == MCPT_HOME_FAILED) {
        if (p == MCPT_HOME_FAILED)
            mcpt_log(LOG_ERR, "Failed to reset pan motor position");
        if (t == MCPT_HOME_FAILED)
            mcpt_log(LOG_ERR, "Failed to reset tilt motor position");
        return {MCPT_ERR_HOMING, p == MCPT_HOME_FAILED, t == MCPT_HOME_FAILED};
    }
    if (mcpt_apply_cfg_compensated(pan, pan_cfg) < 0) {
        mcpt_log(LOG_ERR, "Failed to set compensated pan motor configuration");
        return {MCPT_ERR_REGISTER, false, false};
    }
    if (mcpt_apply_cfg_compensated(tilt, tilt_cfg) < 0) {
        mcpt_log(LOG_ERR, "Failed to set compensated tilt motor configuration");
        return {MCPT_ERR_REGISTER, false, false};
    }
    return {MCPT_OK, false, false};
}

// The axis's flags after a run; its homing result counts only when the whole run succeeded.
void finish(mcpt_dev *dev, bool failed, bool homed)
{
    dev->watch.missed_triggers = 0;
    dev->failed = failed ? 1 : 0;
    dev->ready = 1;
    mcpt_home_ctx &ctx = dev->home;
    ctx.homed = homed ? 1 : 0;
    if (!homed)
        ctx.sensor_width = 0;
}

int home_position(mcpt_dev **devs, const observer &obs)
{
    if (devs == nullptr || devs[0] == nullptr)
        return MCPT_ERR_INVALID;
    // Entries are told apart by identity with the two records; anything else is passed over
    // without being dereferenced. A later entry of an axis replaces an earlier one.
    mcpt_dev *pan = nullptr;
    mcpt_dev *tilt = nullptr;
    for (mcpt_dev **entry = devs; *entry != nullptr; ++entry) {
        if (!mcpt_handle_valid(*entry))
            continue;
        if (*entry == &mcpt_axis_records[MCPT_AXIS_PAN])
            pan = *entry;
        else
            tilt = *entry;
    }
    if (pan == nullptr || tilt == nullptr)
        return MCPT_ERR_INVALID;
    const mcpt_controller_state &controller = mcpt_controller;
    if (!pan->setup.keys_read || !tilt->setup.keys_read) {
        // Without the keys homing would drive at speed 0 and "succeed" without moving.
        mcpt_log(LOG_ERR, "Homing needs both axes set up first");
        return MCPT_ERR_INVALID;
    }
    if (pan->setup.registers_lost || tilt->setup.registers_lost) {
        mcpt_log(LOG_ERR, "%s", RESET_MESSAGE);
        return MCPT_ERR_HOMING;
    }
    const uint32_t resets = controller.resets;
    const uint32_t pan_errors = controller.driver_errors[MCPT_AXIS_PAN];
    const uint32_t tilt_errors = controller.driver_errors[MCPT_AXIS_TILT];

    // Pan first, released last; every path from here on releases both and sets the final flags.
    mcpt_lock(pan);
    mcpt_lock(tilt);
    homing_outcome outcome = home_both(pan, tilt, obs);
    mcpt_unlock(tilt);
    mcpt_unlock(pan);
    // A reset during the run undid what it did, whatever the sequences made of it (one that lost its
    // registers may well have failed on its own): both axes need their set-up again.
    // A cancelled run stays cancelled: the reset has been reported and refuses the next homing.
    if (controller.resets != resets && outcome.result != MCPT_ERR_CANCELLED)
        outcome = reset_outcome();

    // A driver error met during the run keeps its axis failed until the next homing.
    const bool homed = outcome.result == MCPT_OK;
    finish(pan, outcome.pan_failed || controller.driver_errors[MCPT_AXIS_PAN] != pan_errors, homed);
    finish(tilt, outcome.tilt_failed || controller.driver_errors[MCPT_AXIS_TILT] != tilt_errors, homed);
    return outcome.result;
}
}  // namespace

extern "C" int mcpt_home_position(mcpt_dev **devs)
{
    return home_position(devs, observer{nullptr, nullptr});
}

extern "C" int mcpt_home_position_observed(mcpt_dev **devs, mcpt_homing_fn fn, void *user)
{
    return home_position(devs, observer{fn, user});
}
