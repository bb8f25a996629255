// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
/**
 * @file mcpt.h
 * @brief Public interface of libmotorcontrol_pan_tilt_wrenfall: the two stepper axes of a pan/tilt
 * head.
 *
 * Call order: mcpt_init(), then mcpt_setup() for each axis, then mcpt_home_position(); then move,
 * stop, and poll mcpt_get_stat() / mcpt_get_pos(). Every call runs to completion on the caller's
 * thread. Diagnostics go to syslog (no facility is chosen; the host's openlog applies).
 *
 * Handles: every function that takes a handle accepts only one of the two entries of #mcpt_devs,
 * and only after a successful mcpt_init(). Any other handle (NULL, a foreign pointer, or any handle
 * before mcpt_init() succeeded) and any NULL out-pointer make the call return #MCPT_ERR_INVALID
 * without touching a register, a lock, a flag or the out-pointers.
 *
 * Axes that were never set up (rotation_steps 0) or have a non-positive RotationSteps never divide
 * by zero or loop: their position reads 0, the step-loss check and the sensor-crossing supervision
 * do nothing, and mcpt_move_dest() fails with #MCPT_ERR_REGISTER ("Failed to get position") at its
 * turn split.
 *
 * Explained at length elsewhere: the cross-process axis lock in docs/locking.md, controller resets
 * and driver errors in docs/resets.md, homing and its phases in docs/homing.md, the key file in
 * docs/configuration.md.
 */
#ifndef MCPT_H
#define MCPT_H

#include <glib.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Opaque per-axis record; a pointer to it is the axis handle. */
typedef struct mcpt_dev mcpt_dev;

/** Number of axes: pan (index 0) and tilt (index 1). */
#define MCPT_NUM_AXES 2

/** @name Results */
/** @{ */
#define MCPT_OK           0    /**< success */
#define MCPT_ERR_IO       (-1) /**< a driver call or the device node failed, or a required key is missing */
#define MCPT_ERR_HOMING   (-2) /**< a homing sequence failed */
#define MCPT_ERR_REGISTER (-4) /**< a register step of a command failed */
#define MCPT_ERR_INVALID  (-5) /**< the request names nothing to act on */
/** @} */

/** @name Status and motion codes of mcpt_get_stat() */
/** @{ */
#define MCPT_STATUS_OK 1 /**< the axis is in order */
#define MCPT_STATUS_FAILED \
    2 /**< the axis failed (position error, missed sensor, reset, driver error); homing clears it */
#define MCPT_MOTION_STOPPED 1 /**< the motor stands */
#define MCPT_MOTION_MOVING  2 /**< the motor moves */
/** @} */

/** @name Power-mode bits of mcpt_set_power_modes() (may be combined; other bits are recorded but have no meaning) */
/** @{ */
#define MCPT_POWER_DEFAULT 0x1 /**< the motor powered with its normal current */
#define MCPT_POWER_LIMITED 0x4 /**< the axis halted and held with a limited current */
#define MCPT_POWER_MAX     0x8 /**< the maximum current */
/** @} */

/** The slot of the row that ends a register table. */
#define MCPT_CFG_END 255
/** Rows of each built-in register table, the end row included. */
#define MCPT_CFG_ROWS 26
/** One row of a register table (8 bytes). */
typedef struct mcpt_cfg_entry {
    uint8_t slot;        /**< register slot 0..33 of the axis, or #MCPT_CFG_END to end the table */
    uint8_t reserved[3]; /**< zero; never read */
    uint32_t value;      /**< the register value, in native byte order */
} mcpt_cfg_entry;
#ifdef __cplusplus
static_assert(sizeof(mcpt_cfg_entry) == 8, "a register-table row is 8 bytes");
#else
_Static_assert(sizeof(mcpt_cfg_entry) == 8, "a register-table row is 8 bytes");
#endif

/** The handle list: pan, tilt, NULL. Valid from load; its contents never change. */
extern mcpt_dev *mcpt_devs[MCPT_NUM_AXES + 1];

/**
 * @name The built-in register tables
 * Written by mcpt_setup() (and, for rows A1, D1, AMAX, DMAX, scaled by the measured speed
 * compensation after homing). Writable: a host may change rows before set-up. A row whose slot is
 * neither 0..33 nor #MCPT_CFG_END fails that row without a transfer.
 */
/** @{ */
extern mcpt_cfg_entry pan_cfg[MCPT_CFG_ROWS];  /**< the pan axis's table */
extern mcpt_cfg_entry tilt_cfg[MCPT_CFG_ROWS]; /**< the tilt axis's table */
/** @} */

/**
 * @brief Opens the device and attaches both axes.
 *
 * Opens "/dev/pantilt", resets both axis records and attaches each axis to its cross-process lock
 * and shared record. An axis whose shared record cannot be created or mapped keeps working on a
 * process-private record (a warning is logged).
 *
 * @param[out] devs receives &mcpt_devs[0], the NULL-terminated handle list
 * @return the number of axes on success
 * @retval MCPT_NUM_AXES (2) success
 * @retval MCPT_ERR_IO the device cannot be opened (devs untouched)
 * @retval MCPT_ERR_INVALID devs is NULL
 */
int mcpt_init(mcpt_dev ***devs);

/**
 * @brief Sets one axis up from the key file.
 *
 * Reads the axis's keys ("Pan"/"PanMotorBackend" or "Tilt"/"TiltMotorBackend", see
 * docs/configuration.md), writes its register table under the axis lock, powers the motor on unless
 * the default power bit is recorded, and sends the axis geometry to the driver. With NoInitialize
 * it only reads the keys and sends the geometry.
 *
 * A failed GCONF write or table row ends the register set-up there (the pan axis's GSTAT read is
 * then skipped). The geometry is sent and the axis counts as set up on every path except
 * #MCPT_ERR_INVALID and a RotationSteps of 0 or below. A bounded axis whose MinPos, MaxPos or
 * SensorPos lies outside 0..RotationSteps, or whose MinPos lies above MaxPos, is set up all the same
 * with a LOG_WARNING naming the key. After a controller reset, including the power-on reset that the
 * first transfer of a set-up reports, the set-up turns the motor power on again even when the shared
 * record says it is on (docs/resets.md).
 *
 * @param dev the axis handle
 * @param key_file the loaded key file
 * @retval MCPT_OK success
 * @retval MCPT_ERR_IO a key is missing or unreadable; or RotationSteps is 0 or below (a LOG_ERR
 *         names the key and its value, no register is written, and the axis is not ready; the
 *         geometry is still sent)
 * @retval MCPT_ERR_REGISTER the register set-up or the power-on failed
 * @retval MCPT_ERR_INVALID a bad handle or a NULL key file
 */
int mcpt_setup(mcpt_dev *dev, GKeyFile *key_file);

/**
 * @brief Homes both axes against their sensors (docs/homing.md).
 *
 * Takes both locks, pan first, and returns when both sequences have ended: within the sequences'
 * countdowns (at most 3202 cycles of 10 ms, plus the transfers and the lock waits) whatever the
 * controller answers. An axis whose homing failed is left halted (VMAX 0, position 0). A driver
 * error met during the run leaves its axis failed. What homing measures (the sensor's width, the
 * speed compensation) serves only the calling process: home in the process that moves.
 *
 * @param devs a NULL-terminated list holding the pan and the tilt handle; entries that are not one
 *        of the two handles are passed over
 * @retval MCPT_OK both axes are homed
 * @retval MCPT_ERR_HOMING a sequence failed; or, without a run, a controller reset has left an axis
 *         in need of a set-up; or a reset came during the run (both axes failed, "Homing failed: the
 *         motion controller was reset, the axes must be set up again")
 * @retval MCPT_ERR_REGISTER a register write failed
 * @retval MCPT_ERR_INVALID no pan or no tilt handle in the list (or devs NULL, or mcpt_init() has not
 *         succeeded); also, without touching the controller, until mcpt_setup() has read the keys of
 *         both axes in this process (NoInitialize included; a set-up that failed on a key does not
 *         count)
 */
int mcpt_home_position(mcpt_dev **devs);

/**
 * @brief Moves by a signed distance.
 *
 * A bounded axis's target is clamped to MinPos..MaxPos without 32-bit wrap-around.
 *
 * @param dev the axis handle
 * @param distance the distance in host microsteps, signed
 * @param speed the speed limit in microsteps per second
 * @retval MCPT_OK the move was started
 * @retval MCPT_ERR_REGISTER a register step failed
 * @retval MCPT_ERR_INVALID a bad handle
 */
int mcpt_move_dist(mcpt_dev *dev, int32_t distance, uint32_t speed);

/**
 * @brief Moves to a host position.
 *
 * Bounded axes are clamped to their travel limits.
 *
 * @param dev the axis handle
 * @param destination the target, 0 <= destination < RotationSteps
 * @param speed the speed limit in microsteps per second
 * @param direction 'p' positive, 'n' negative, anything else: the shorter way on an axis with
 *        joined ends
 * @retval MCPT_OK the move was started
 * @retval MCPT_ERR_REGISTER a register step failed
 * @retval MCPT_ERR_INVALID a bad handle, or a destination outside 0..RotationSteps-1 (negative ones
 *         included), with nothing touched
 */
int mcpt_move_dest(mcpt_dev *dev, int32_t destination, uint32_t speed, char direction);

/**
 * @brief Runs continuously until stopped.
 *
 * @param dev the axis handle
 * @param speed the signed speed in host microsteps per second; 0 logs and returns #MCPT_OK
 * @retval MCPT_OK the run was started (or speed was 0)
 * @retval MCPT_ERR_REGISTER a register step failed
 * @retval MCPT_ERR_INVALID a bad handle
 */
int mcpt_move_cont(mcpt_dev *dev, int32_t speed);

/**
 * @brief Stops the axis (speed limit 0).
 *
 * @param dev the axis handle
 * @retval MCPT_OK stopped
 * @retval MCPT_ERR_REGISTER the write failed
 * @retval MCPT_ERR_INVALID a bad handle
 */
int mcpt_move_stop(mcpt_dev *dev);

/**
 * @brief Reads the host position, and runs the step-loss check.
 *
 * The position is 0 before the axis is ready. The step-loss check (run by this and by
 * mcpt_get_stat()): on an axis with joined ends a latched sensor position is measured around the
 * turn from SensorPos. A failed latch-flag read counts as no latch event; a failed XLATCH read skips
 * the comparison.
 *
 * @param dev the axis handle
 * @param[out] position receives the host position in microsteps
 * @retval MCPT_OK success
 * @retval MCPT_ERR_IO the XACTUAL read failed ("Failed to get motor position" at LOG_ERR; position 0
 *         is stored all the same)
 * @retval MCPT_ERR_INVALID a bad handle or a NULL position
 */
int mcpt_get_pos(mcpt_dev *dev, int *position);

/**
 * @brief Reads status and motion, and advances the move supervision.
 *
 * A failed DRV_STATUS read counts as a moving motor. At standstill a raw position outside the first
 * turn is folded into it (VMAX 0, XACTUAL, XTARGET); a failed write ends the fold, and a failed
 * XTARGET write puts XACTUAL back, so that no failed transfer leaves a move pending.
 * While the axis is in the limited power mode a query at standstill neither brings the position
 * back into one turn nor ends the move's supervision nor counts a missed sensor crossing: the halted
 * move resumes when the mode is left and is supervised as if it had never paused. Before it rewrites
 * the position or ends a move, a query at standstill also reads VACTUAL: a ramp already running
 * again (the standstill bit lags behind a resumed move) counts as moving (#MCPT_MOTION_MOVING).
 *
 * @param dev the axis handle
 * @param[out] status receives #MCPT_STATUS_OK or #MCPT_STATUS_FAILED
 * @param[out] motion receives #MCPT_MOTION_STOPPED or #MCPT_MOTION_MOVING
 * @retval MCPT_OK always, for a valid handle and out-pointers
 * @retval MCPT_ERR_INVALID a bad handle or a NULL out-pointer
 */
int mcpt_get_stat(mcpt_dev *dev, int *status, int *motion);

/**
 * @brief Switches the power mode.
 *
 * Entering the limited mode waits for the axis lock as docs/locking.md describes; it records the
 * modes word before it releases the lock as well as after, so that no status query finds the halted
 * axis without the mode (see mcpt_get_stat()). Leaving it on an axis with no recorded current (a new
 * shared record, or set up with NoInitialize) keeps the limited current instead of writing a current
 * of 0. The word is recorded in the shared record also when a register access failed.
 *
 * @param dev the axis handle
 * @param modes a combination of the MCPT_POWER_* bits
 * @retval MCPT_OK success
 * @retval MCPT_ERR_REGISTER a register access failed
 * @retval MCPT_ERR_INVALID a bad handle, or modes names no mode and the axis is not in the limited
 *         mode
 */
int mcpt_set_power_modes(mcpt_dev *dev, int32_t modes);

/**
 * @brief Reads the power-mode word last recorded for the axis (by any process).
 *
 * @param dev the axis handle
 * @param[out] modes receives the recorded word
 * @retval MCPT_OK always, for a valid handle and out-pointer
 * @retval MCPT_ERR_INVALID a bad handle or a NULL modes
 */
int mcpt_get_power_modes(mcpt_dev *dev, int *modes);

/**
 * @brief Reads a raw register under the axis lock.
 *
 * @param dev the axis handle (its lock and its command byte)
 * @param addr the controller address; only the low 8 bits are used
 * @param[out] value receives the register's value
 * @retval MCPT_OK success
 * @retval MCPT_ERR_IO the transfer failed
 * @retval MCPT_ERR_INVALID a bad handle or a NULL value
 */
int mcpt_read_reg(mcpt_dev *dev, int addr, uint32_t *value);

/**
 * @brief Writes a raw register under the axis lock.
 *
 * @param dev the axis handle (its lock and its command byte)
 * @param addr the controller address; only the low 8 bits are used
 * @param value the value to write
 * @retval MCPT_OK success
 * @retval MCPT_ERR_IO the transfer failed
 * @retval MCPT_ERR_INVALID a bad handle
 */
int mcpt_write_reg(mcpt_dev *dev, int addr, uint32_t value);

#ifdef __cplusplus
}
#endif

#endif /* MCPT_H */
