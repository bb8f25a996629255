// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
/**
 * @file mcpt_ext.h
 * @brief Extension interface for owners of the head (a service, a tool).
 *
 * Where the library's messages go, what homing measured, a homing run that can be watched and
 * cancelled, and the controller events the library saw. Hosts written for mcpt.h alone need none of
 * it; these calls change nothing in the behaviour of the others. Homing and its phases are explained
 * in docs/homing.md, controller resets and driver errors in docs/resets.md.
 */
#ifndef MCPT_EXT_H
#define MCPT_EXT_H

#include <stdint.h>

#include "mcpt.h"
#include "mcpt_version.h"

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @brief The version of the library that the host runs with, "MAJOR.MINOR.PATCH".
 *
 * MCPT_VERSION_STRING (mcpt_version.h) is the version of the headers the host was built with; the
 * library may be newer within the same major version.
 *
 * @return a string of the library's that stays valid for as long as the library is loaded
 */
const char *mcpt_version(void);

/** Result of mcpt_home_position_observed(): the observer returned nonzero, homing was cancelled. */
#define MCPT_ERR_CANCELLED (-6)

/**
 * @brief Receives each message the library logs.
 *
 * @param priority the syslog priority (LOG_ERR, LOG_WARNING, ...)
 * @param message the formatted text, in a buffer of the library's that is valid only during the call
 *        (a message longer than 511 characters is cut there)
 * @param user the pointer given to mcpt_set_log_handler()
 */
typedef void (*mcpt_log_fn)(int priority, const char *message, void *user);

/**
 * @brief Sends the library's messages to a handler instead of syslog.
 *
 * With fn set, every message goes to fn, on the thread of the call that logs (the library has no
 * thread of its own), instead of syslog. Set it between calls.
 *
 * @param fn the handler, or NULL to restore syslog
 * @param user handed to fn with every message
 */
void mcpt_set_log_handler(mcpt_log_fn fn, void *user);

/** What homing measured for one axis. */
typedef struct {
    uint32_t sensor_width; /**< microsteps between the latched sensor entry and exit; 0 until homed */
    uint32_t speed_comp;   /**< the speed compensation factor in use (2048 stands for 1.0) */
    int homed;             /**< 1 after a successful homing (or a restore), else 0 */
} mcpt_homing_result;

/**
 * @brief Reads what this process's last homing measured for the axis.
 *
 * The width and homed are 0 until a homing succeeded, and again after a set-up or a failed homing;
 * the factor is the one in use. No transfer.
 *
 * @param dev the axis handle
 * @param[out] out receives the result
 * @retval MCPT_OK success
 * @retval MCPT_ERR_INVALID a bad handle or a NULL out
 */
int mcpt_get_homing_result(mcpt_dev *dev, mcpt_homing_result *out);

/**
 * @brief Takes a result that an earlier homing measured as this process's own.
 *
 * For an owner that starts again on a head that kept its registers (set up with NoInitialize): the
 * step-loss check and the speed compensation then work as after that homing. No transfer.
 *
 * @param dev the axis handle
 * @param in the result, as mcpt_get_homing_result() gave it
 * @retval MCPT_OK taken
 * @retval MCPT_ERR_HOMING without effect: this process has seen a controller reset since the axis's
 *         set-up
 * @retval MCPT_ERR_INVALID a bad handle, a NULL in, a factor outside the range homing accepts
 *         (2048..2253), or an axis whose keys this process has not read
 */
int mcpt_restore_homing_result(mcpt_dev *dev, const mcpt_homing_result *in);

/**
 * @brief What an axis is doing during homing.
 *
 * The states of the homing sequence, the same for both kinds of axis. An axis whose ends are joined
 * has no upward search: it starts with SEARCHING.
 */
typedef enum {
    MCPT_HOMING_IDLE = 0,     /**< no homing has started */
    MCPT_HOMING_STARTING,     /**< not yet moved: deciding where the sensor is */
    MCPT_HOMING_SEARCHING_UP, /**< axis between end stops: searching upwards, or leaving the sensor */
    MCPT_HOMING_SEARCHING,    /**< searching until the sensor stops the axis (upwards off it when the
                                   joined axis started on it) */
    MCPT_HOMING_BACKING_OFF,  /**< moving clear of the sensor's upper edge */
    MCPT_HOMING_APPROACHING,  /**< creeping back onto the sensor to latch its entry */
    MCPT_HOMING_CROSSING,     /**< creeping through the sensor to latch its exit */
    MCPT_HOMING_MEASURING,    /**< the measuring move, sampled for the speed compensation */
    MCPT_HOMING_RETURNING,    /**< back to the reference point */
    MCPT_HOMING_DONE,         /**< at the reference point */
    MCPT_HOMING_FAILED        /**< gave up (a countdown ran out), or cancelled */
} mcpt_homing_phase;

/** What the observer sees once per homing cycle, indexed by axis (0 pan, 1 tilt). */
typedef struct {
    int32_t position
        [MCPT_NUM_AXES]; /**< each axis's step counter, read in this cycle (the last one read when that failed), microsteps */
    int moving[MCPT_NUM_AXES]; /**< 1 while that axis moves */
    int phase[MCPT_NUM_AXES];  /**< an mcpt_homing_phase */
} mcpt_homing_progress;

/**
 * @brief The homing observer, called once per homing cycle (every 10 ms) on the thread of the homing call.
 *
 * @param progress each axis's position, motion and phase; valid only during the call
 * @param user the pointer given to mcpt_home_position_observed()
 * @return 0 to go on; nonzero cancels the homing
 */
typedef int (*mcpt_homing_fn)(const mcpt_homing_progress *progress, void *user);

/**
 * @brief Homes both axes as mcpt_home_position() does, watched and cancellable (docs/homing.md).
 *
 * The same register sequences: the observer gets only what the sequences already read. When fn
 * returns nonzero, within that cycle both motors get speed limit 0, both axes are marked failed and
 * not homed, and both locks are released.
 *
 * @param devs as for mcpt_home_position()
 * @param fn the observer, or NULL for a run without one
 * @param user handed to fn with every call
 * @retval MCPT_OK both axes are homed
 * @retval MCPT_ERR_CANCELLED the observer cancelled
 * @retval MCPT_ERR_HOMING as for mcpt_home_position()
 * @retval MCPT_ERR_REGISTER as for mcpt_home_position()
 * @retval MCPT_ERR_INVALID as for mcpt_home_position()
 */
int mcpt_home_position_observed(mcpt_dev **devs, mcpt_homing_fn fn, void *user);

/**
 * @brief The controller events that this process's transfers saw since the host last asked.
 *
 * Every transfer's status byte tells of a controller reset and of each motor's driver error; the
 * library logs them and marks the axes failed (docs/resets.md). This is the same news as numbers,
 * for a host that must act on it (a service that marks an axis in need of a set-up) without reading
 * the log text.
 */
typedef struct {
    uint32_t resets;                       /**< controller resets seen, outside a set-up or within one */
    uint32_t registers_lost;               /**< the axes a reset left without their registers (bit 0 pan,
                                                bit 1 tilt): both for a reset outside a set-up, the other
                                                axis for a reset met by one axis's set-up (which programs
                                                its own axis anyway); each needs a set-up again */
    uint32_t driver_errors[MCPT_NUM_AXES]; /**< driver errors seen, by axis (0 pan, 1 tilt); each fails
                                                its axis until the axis is homed again */
} mcpt_controller_events;

/**
 * @brief Takes the controller events seen since the last call (or since the library was loaded).
 *
 * Fills out with what the transfers of this process reported since the last call and starts the
 * count afresh; all zero when nothing happened. No transfer, and valid before mcpt_init() too (the
 * events outlive it). Call it between calls, on the thread that makes them: a host that asks after
 * each call learns which call met the event.
 *
 * @param[out] out receives the events
 * @retval MCPT_OK success
 * @retval MCPT_ERR_INVALID a NULL out
 */
int mcpt_take_controller_events(mcpt_controller_events *out);

#ifdef __cplusplus
}
#endif

#endif /* MCPT_EXT_H */
