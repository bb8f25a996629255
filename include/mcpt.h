/*
 * Public interface of libmotorcontrol_pan_tilt_wrenfall: the two stepper axes of a pan/tilt head.
 *
 * Call order: mcpt_init, then mcpt_setup for each axis, then mcpt_home_position; then move, stop,
 * and poll mcpt_get_stat / mcpt_get_pos. Every call runs to completion on the caller's thread.
 * Diagnostics go to syslog (no facility is chosen; the host's openlog applies).
 *
 * Handles: every function that takes a handle accepts only one of the two entries of mcpt_devs, and
 * only after a successful mcpt_init. Any other handle (NULL, a foreign pointer, or any handle before
 * mcpt_init succeeded) and any NULL out-pointer make the call return MCPT_ERR_INVALID (-5) without
 * touching a register, a lock, a flag or the out-pointers.
 *
 * Axes that were never set up (rotation_steps 0) or have a non-positive RotationSteps never divide by
 * zero or loop: their position reads 0, the step-loss check and the sensor-crossing supervision do
 * nothing, and mcpt_move_dest fails with -4 ("Failed to get position") at its turn split.
 *
 * Locking: every call that reaches an axis's registers holds that axis's cross-process lock; a
 * free lock is taken without reading the clock. A call that finds the lock held retries every 10 ms.
 * A holder in a long hold (mcpt_home_position, which holds both locks, and the standstill wait of
 * entering the limited mode) shows that it is alive: it stamps the monotonic clock into the spare
 * word of the axis's shared record at least every 100 ms and clears the stamp when it releases.
 * Such a holder is never overtaken: waiters wait for it for as long as the stamp is fresh, up to
 * 60 s (above the longest homing). A holder that has stopped working (killed, crashed) is taken
 * over one second after its last stamp, and a holder that stamps nothing (an older build of this
 * library, or a short call) one second after the waiter met that hold: a waiter marks a hold without
 * a stamp, every release clears the mark, so a run of short holds is never taken for a stale one.
 * Of several waiters of one stale hold exactly one takes it over (it claims the hold by replacing
 * the stamp it saw with one of its own, which the others then wait for); taking over is silent,
 * whether or not a blocking request of the limited mode came in meanwhile. Only a wait that runs
 * to the 60 s bound while the holder still stamps falls back to the counter rule: when a blocking
 * request came in meanwhile the waiter logs "Timeout waiting for lock" and goes on without the
 * lock. Entering the limited mode waits under the same rule; a signal that the host receives
 * meanwhile does not end its wait.
 *
 * Controller resets and driver errors. Every reply carries the controller's status byte; its flags
 * cost one GSTAT read (which clears them) and never change a call's result. Bit 0 says that the
 * controller was reset: it has lost both axes' registers and motor current. Outside a set-up this
 * is logged at LOG_ERR ("Motion controller was reset: ..."), both axes are marked failed (status 2)
 * and mcpt_home_position fails with -2 until mcpt_setup (without NoInitialize) has programmed each
 * axis again; set-up and homing then recover fully. A reset met by an axis's own set-up (always
 * after a power-on) is expected for it: logged at LOG_NOTICE; the other axis, if it was set up, is
 * marked failed and needs its set-up again. Bits 1 and 2 report a driver error of the pan or the
 * tilt motor: logged at LOG_ERR ("Pan motor driver error"), that axis is marked failed until it is
 * homed again. These flags reach only the process whose transfer saw them; a noticed reset also
 * sets the recorded current of both shared records to 0, so the next set-up (without NoInitialize)
 * of any process powers the motors again.
 */
#ifndef MCPT_H
#define MCPT_H

#include <glib.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque per-axis record; a pointer to it is the axis handle. */
typedef struct mcpt_dev mcpt_dev;

#define MCPT_NUM_AXES 2

/* Results. */
#define MCPT_OK 0
#define MCPT_ERR_IO (-1)       /* a driver call or the device node failed, or a required key is missing */
#define MCPT_ERR_HOMING (-2)   /* a homing sequence failed */
#define MCPT_ERR_REGISTER (-4) /* a register step of a command failed */
#define MCPT_ERR_INVALID (-5)  /* the request names nothing to act on */

/* mcpt_get_stat: status and motion codes. */
#define MCPT_STATUS_OK 1
#define MCPT_STATUS_FAILED 2
#define MCPT_MOTION_STOPPED 1
#define MCPT_MOTION_MOVING 2

/* Power-mode bits (may be combined; other bits are recorded but have no meaning). */
#define MCPT_POWER_DEFAULT 0x1
#define MCPT_POWER_LIMITED 0x4
#define MCPT_POWER_MAX 0x8

/* One row of a register table: slot 0..33 of the axis, or MCPT_CFG_END to end the table. */
#define MCPT_CFG_END 255
#define MCPT_CFG_ROWS 26
typedef struct mcpt_cfg_entry {
    uint8_t slot;
    uint8_t reserved[3]; /* zero; never read */
    uint32_t value;
} mcpt_cfg_entry;
#ifdef __cplusplus
static_assert(sizeof(mcpt_cfg_entry) == 8, "a register-table row is 8 bytes");
#else
_Static_assert(sizeof(mcpt_cfg_entry) == 8, "a register-table row is 8 bytes");
#endif

/* The handle list: pan, tilt, NULL. Valid from load; its contents never change. */
extern mcpt_dev *mcpt_devs[MCPT_NUM_AXES + 1];

/*
 * The built-in register tables written by mcpt_setup (and, for rows A1, D1, AMAX, DMAX, scaled by the
 * measured speed compensation after homing). Writable: a host may change rows before set-up. A row
 * whose slot is neither 0..33 nor MCPT_CFG_END fails that row without a transfer.
 */
extern mcpt_cfg_entry pan_cfg[MCPT_CFG_ROWS];
extern mcpt_cfg_entry tilt_cfg[MCPT_CFG_ROWS];

/*
 * Opens "/dev/pantilt", resets both axis records and attaches each axis to its cross-process lock and
 * shared record. Returns MCPT_NUM_AXES (2) and stores &mcpt_devs[0] through devs; -1 when the device
 * cannot be opened (devs untouched); -5 when devs is NULL. An axis whose shared record cannot be
 * created or mapped keeps working on a process-private record (a warning is logged).
 */
int mcpt_init(mcpt_dev ***devs);

/*
 * Reads the axis's keys from the key file ("Pan"/"PanMotorBackend" or "Tilt"/"TiltMotorBackend"),
 * writes its register table under the axis lock, powers the motor on unless the default power bit is
 * recorded, and sends the axis geometry to the driver. 0 on success, -1 on a missing or unreadable
 * key, -4 when the register set-up or the power-on failed, -5 for a bad handle or a NULL key file.
 * A failed GCONF write or table row ends the register set-up there (the pan axis's GSTAT read is
 * then skipped). The geometry is sent and the axis counts as set up on every path except -5 and a
 * RotationSteps of 0 or below (see below).
 * Positions are counted within one revolution, so a bounded axis's MinPos, MaxPos and SensorPos
 * must lie within 0..RotationSteps (the example tilt axis: 0..25600, sensor at 12800); one that does
 * not, or MinPos above MaxPos, is set up all the same with a LOG_WARNING naming the key.
 * RotationSteps 0 or below: -1 with a LOG_ERR naming the key and its value, no register written, and
 * the axis not ready (the geometry is still sent).
 * After a controller reset (see the top of this file), including the power-on reset that the first
 * transfer of a set-up reports, the set-up turns the motor power on again even when the shared
 * record says it is on: the recorded current is forgotten (0) and the recorded modes applied again.
 */
int mcpt_setup(mcpt_dev *dev, GKeyFile *key_file);

/*
 * Homes both axes against their sensors (takes both locks, pan first; returns when both sequences
 * have ended). devs is a NULL-terminated list holding the pan and the tilt handle; entries that are
 * not one of the two handles are passed over. 0 on success, -2 a sequence failed, -4 a register
 * write failed, -5 no pan or no tilt handle in the list (or devs NULL, or mcpt_init has not succeeded).
 * -5 also, without touching the controller, until mcpt_setup has read the keys of both axes in this
 * process (NoInitialize included; a set-up that failed on a key does not count). -2 without a run
 * while a controller reset has left an axis in need of a set-up, and -2 with both axes failed when
 * a reset comes during the run ("Homing failed: the motion controller was reset, the axes must be
 * set up again"). A driver error met during the run leaves its axis failed.
 * It returns within the sequences' countdowns (at most 3202 cycles of 10 ms, plus the transfers
 * and the lock waits) whatever the controller answers: a failed status, switch or latch read is
 * retried on the next cycle until the waiting state's countdown runs out. An axis whose homing
 * failed is left halted (VMAX 0, position 0), whether its ends are joined or not.
 * What homing measures serves only the calling process: the sensor's width (the step-loss check
 * compares latched sensor edges with it) and the speed compensation factor. A process that moves the
 * axes without having homed them checks each negative sensor crossing against the sensor's centre and
 * reports about half the sensor's width as a position error; home in the process that moves.
 */
int mcpt_home_position(mcpt_dev **devs);

/*
 * Moves by a signed distance in host microsteps. 0, or -4 when a register step failed.
 * A bounded axis's target is clamped to MinPos..MaxPos without 32-bit wrap-around.
 */
int mcpt_move_dist(mcpt_dev *dev, int32_t distance, uint32_t speed);

/*
 * Moves to a host position 0 <= destination < rotation steps. direction 'p' positive, 'n' negative,
 * anything else: the shorter way on an axis with joined ends. Bounded axes are clamped to their
 * travel limits. 0, or -4 when a register step failed. A destination outside 0..RotationSteps-1
 * (negative ones included) returns -5 with nothing touched.
 */
int mcpt_move_dest(mcpt_dev *dev, int32_t destination, uint32_t speed, char direction);

/* Runs continuously at a signed host speed until stopped. Speed 0 logs and returns 0. -4 on failure. */
int mcpt_move_cont(mcpt_dev *dev, int32_t speed);

/* Stops the axis (speed limit 0). 0, or -4 when the write failed. */
int mcpt_move_stop(mcpt_dev *dev);

/*
 * Stores the host position (0 before the axis is ready). 0, or -1 when the XACTUAL read failed
 * ("Failed to get motor position" at LOG_ERR; position 0 is stored all the same).
 * Step-loss check (run by this and by mcpt_get_stat): on an axis with joined ends a latched sensor
 * position is measured around the turn from SensorPos. A failed latch-flag read counts as no latch
 * event; a failed XLATCH read skips the comparison.
 */
int mcpt_get_pos(mcpt_dev *dev, int *position);

/*
 * Stores MCPT_STATUS_* and MCPT_MOTION_* and advances the move supervision. Always 0 for a valid
 * handle. A failed DRV_STATUS read counts as a moving motor. At standstill a raw position outside
 * the first turn is folded into it (VMAX 0, XACTUAL, XTARGET); a failed write ends the fold, and a
 * failed XTARGET write puts XACTUAL back, so that no failed transfer leaves a move pending.
 * While the axis is in the limited power mode a query at standstill neither brings the position back
 * into one turn nor ends the move's supervision nor counts a missed sensor crossing: the halted move
 * resumes when the mode is left and is supervised as if it had never paused. Before it rewrites the
 * position or ends a move, a query at standstill also reads VACTUAL: a ramp already running again
 * (the standstill bit lags behind a resumed move) counts as moving (MCPT_MOTION_MOVING).
 */
int mcpt_get_stat(mcpt_dev *dev, int *status, int *motion);

/*
 * Switches the power mode (see MCPT_POWER_*). 0, -4 when a register access failed, -5 when modes
 * names no mode and the axis is not in the limited mode. Entering the limited mode waits for the axis
 * lock as Locking above describes. Leaving it on an axis with no
 * recorded current (a new shared record, or set up with NoInitialize) keeps the limited current
 * instead of writing a current of 0.
 * Entering the limited mode records the modes word before it releases the lock as well as after,
 * so that no status query finds the halted axis without the mode (see mcpt_get_stat).
 */
int mcpt_set_power_modes(mcpt_dev *dev, int32_t modes);

/* Stores the power-mode word last recorded for the axis (by any process). Always 0. */
int mcpt_get_power_modes(mcpt_dev *dev, int *modes);

/* Raw register access under the axis lock; only the low 8 bits of addr are used. 0 or -1. */
int mcpt_read_reg(mcpt_dev *dev, int addr, uint32_t *value);
int mcpt_write_reg(mcpt_dev *dev, int addr, uint32_t value);

#ifdef __cplusplus
}
#endif

#endif /* MCPT_H */
