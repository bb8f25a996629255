// mcpt_home_position: both homing sequences side by side, one tick each per 10 ms cycle, under both
// axis locks.
#include "homing/coordinator.h"

#include <glib.h>
#include <syslog.h>

#include "device/controller_events.h"
#include "device/lock.h"
#include "device/slots.h"
#include "device/transport.h"
#include "motion/watch.h"

mcpt_home_ctx mcpt_home_records[MCPT_NUM_AXES];

namespace {
constexpr gulong CYCLE_US = 10000;

struct homing_outcome {
    int result;
    bool pan_failed;
    bool tilt_failed;
};

// Homing starts and ticks from a clean step-loss supervision: a move of homing must not count as a
// missed sensor crossing.
void clear_supervision(const mcpt_dev *dev)
{
    mcpt_watch.crossing_expected[dev->axis] = 0;
    mcpt_watch.missed_triggers[dev->axis] = 0;
}

void start_sequence(const mcpt_dev *dev, mcpt_home_ctx *ctx)
{
    clear_supervision(dev);
    if (dev->ends_joined)
        ctx->joined_state = 0;
    else
        ctx->bounded_state = 0;
}

// After a controller reset the axes have neither their register tables nor their motor current:
// homing would "succeed" without moving. It needs a new set-up of each axis first.
const char *const RESET_MESSAGE = "Homing failed: the motion controller was reset, the axes must be set up again";

homing_outcome reset_outcome()
{
    syslog(LOG_ERR, "%s", RESET_MESSAGE);
    return {MCPT_ERR_HOMING, true, true};
}

int tick(mcpt_dev *dev, mcpt_home_ctx *ctx)
{
    clear_supervision(dev);
    return dev->ends_joined ? mcpt_home_step_joined(dev, ctx) : mcpt_home_step_bounded(dev, ctx);
}

// Everything done while both locks are held. The sequences' countdowns bound the cycles: every
// waiting state fails or moves on when its countdown runs out, whatever the transfers do.
homing_outcome home_both(mcpt_dev *pan, mcpt_dev *tilt)
{
    if (mcpt_reg_write(pan, MCPT_REG_GCONF, static_cast<int32_t>(MCPT_GCONF_VALUE)) != 0) {
        syslog(LOG_ERR, "Failed to set global motor configuration");
        return {MCPT_ERR_REGISTER, true, true};
    }
    if (mcpt_setup_records.registers_lost[MCPT_AXIS_PAN] || mcpt_setup_records.registers_lost[MCPT_AXIS_TILT])
        return {MCPT_ERR_HOMING, true, true};  // the reset came with the GCONF write: reported below
    mcpt_home_ctx *pan_ctx = &mcpt_home_records[MCPT_AXIS_PAN];
    mcpt_home_ctx *tilt_ctx = &mcpt_home_records[MCPT_AXIS_TILT];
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
        g_usleep(CYCLE_US);
    } while (p == MCPT_HOME_RUNNING || t == MCPT_HOME_RUNNING);

    if (p == MCPT_HOME_FAILED || t == MCPT_HOME_FAILED) {
        if (p == MCPT_HOME_FAILED)
            syslog(LOG_ERR, "Failed to reset pan motor position");
        if (t == MCPT_HOME_FAILED)
            syslog(LOG_ERR, "Failed to reset tilt motor position");
        return {MCPT_ERR_HOMING, p == MCPT_HOME_FAILED, t == MCPT_HOME_FAILED};
    }
    if (mcpt_apply_cfg_compensated(pan, pan_cfg) < 0) {
        syslog(LOG_ERR, "Failed to set compensated pan motor configuration");
        return {MCPT_ERR_REGISTER, false, false};
    }
    if (mcpt_apply_cfg_compensated(tilt, tilt_cfg) < 0) {
        syslog(LOG_ERR, "Failed to set compensated tilt motor configuration");
        return {MCPT_ERR_REGISTER, false, false};
    }
    return {MCPT_OK, false, false};
}

void finish(mcpt_dev *dev, bool failed)
{
    mcpt_watch.missed_triggers[dev->axis] = 0;
    dev->failed = failed ? 1 : 0;
    dev->ready = 1;
}
}  // namespace

extern "C" int mcpt_home_position(mcpt_dev **devs)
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
    const mcpt_setup_record &setups = mcpt_setup_records;
    if (!setups.keys_read[MCPT_AXIS_PAN] || !setups.keys_read[MCPT_AXIS_TILT]) {
        // Without the keys homing would drive at speed 0 and "succeed" without moving.
        syslog(LOG_ERR, "Homing needs both axes set up first");
        return MCPT_ERR_INVALID;
    }
    if (setups.registers_lost[MCPT_AXIS_PAN] || setups.registers_lost[MCPT_AXIS_TILT]) {
        syslog(LOG_ERR, "%s", RESET_MESSAGE);
        return MCPT_ERR_HOMING;
    }
    const uint32_t resets = setups.resets;
    const uint32_t pan_errors = setups.driver_errors[MCPT_AXIS_PAN];
    const uint32_t tilt_errors = setups.driver_errors[MCPT_AXIS_TILT];

    // Pan first, released last; every path from here on releases both and sets the final flags.
    mcpt_lock(pan);
    mcpt_lock(tilt);
    homing_outcome outcome = home_both(pan, tilt);
    mcpt_unlock(tilt);
    mcpt_unlock(pan);
    // A reset during the run undid what it did, whatever the sequences made of it (one that lost its
    // registers may well have failed on its own): both axes need their set-up again.
    if (setups.resets != resets)
        outcome = reset_outcome();

    // A driver error met during the run keeps its axis failed until the next homing.
    finish(pan, outcome.pan_failed || setups.driver_errors[MCPT_AXIS_PAN] != pan_errors);
    finish(tilt, outcome.tilt_failed || setups.driver_errors[MCPT_AXIS_TILT] != tilt_errors);
    return outcome.result;
}
