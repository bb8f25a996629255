// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
/*
 * The motion controller's register map, as the library, the simulated head, the tool, the service
 * and the Python package all use it: each per-axis register's slot, name and address on the pan and
 * the tilt motor, the controller-wide registers, and the named bits of SW_MODE, RAMP_STAT,
 * DRV_STATUS and GSTAT. Header only: nothing here is a symbol of the library.
 */
#ifndef MCPT_REGISTERS_H
#define MCPT_REGISTERS_H

#include <stdint.h>

/*
 * The per-axis registers: X(slot, name, pan address, tilt address), in slot order. The slots are
 * the numbers that the register tables (pan_cfg, tilt_cfg) use. The tilt motor's ramp registers
 * (slots 0..18) lie 0x20 above the pan motor's, its wave-table and driver registers 0x10 above.
 */
#define MCPT_REGISTER_TABLE(X)    \
    X(0, RAMPMODE, 0x20, 0x40)    \
    X(1, XACTUAL, 0x21, 0x41)     \
    X(2, VACTUAL, 0x22, 0x42)     \
    X(3, VSTART, 0x23, 0x43)      \
    X(4, A1, 0x24, 0x44)          \
    X(5, V1, 0x25, 0x45)          \
    X(6, AMAX, 0x26, 0x46)        \
    X(7, VMAX, 0x27, 0x47)        \
    X(8, DMAX, 0x28, 0x48)        \
    X(9, D1, 0x2A, 0x4A)          \
    X(10, VSTOP, 0x2B, 0x4B)      \
    X(11, TZEROWAIT, 0x2C, 0x4C)  \
    X(12, XTARGET, 0x2D, 0x4D)    \
    X(13, IHOLD_IRUN, 0x30, 0x50) \
    X(14, VCOOLTHRS, 0x31, 0x51)  \
    X(15, VHIGH, 0x32, 0x52)      \
    X(16, SW_MODE, 0x34, 0x54)    \
    X(17, RAMP_STAT, 0x35, 0x55)  \
    X(18, XLATCH, 0x36, 0x56)     \
    X(19, MSLUT0, 0x60, 0x70)     \
    X(20, MSLUT1, 0x61, 0x71)     \
    X(21, MSLUT2, 0x62, 0x72)     \
    X(22, MSLUT3, 0x63, 0x73)     \
    X(23, MSLUT4, 0x64, 0x74)     \
    X(24, MSLUT5, 0x65, 0x75)     \
    X(25, MSLUT6, 0x66, 0x76)     \
    X(26, MSLUT7, 0x67, 0x77)     \
    X(27, MSLUTSEL, 0x68, 0x78)   \
    X(28, MSLUTSTART, 0x69, 0x79) \
    X(29, MSCNT, 0x6A, 0x7A)      \
    X(30, MSCURACT, 0x6B, 0x7B)   \
    X(31, CHOPCONF, 0x6C, 0x7C)   \
    X(32, COOLCONF, 0x6D, 0x7D)   \
    X(33, DRV_STATUS, 0x6F, 0x7F)

/* The slot numbers: MCPT_SLOT_RAMPMODE (0) ... MCPT_SLOT_DRV_STATUS (33). */
enum mcpt_register_slot {
#define MCPT_REGISTER_SLOT_(slot, name, pan, tilt) MCPT_SLOT_##name = (slot),
    MCPT_REGISTER_TABLE(MCPT_REGISTER_SLOT_)
#undef MCPT_REGISTER_SLOT_
        MCPT_NUM_SLOTS
};

/* Controller-wide registers, reached through either motor's transfers. */
#define MCPT_REG_GCONF 0x00
#define MCPT_REG_GSTAT 0x01

/* The address of a slot (0..MCPT_NUM_SLOTS-1) on axis 0 (pan) or 1 (tilt); -1 for any other slot. */
static inline int mcpt_slot_address(int axis, int slot)
{
    switch (slot) {
#define MCPT_REGISTER_ADDRESS_(slot, name, pan, tilt) \
    case (slot):                                      \
        return axis == 0 ? (pan) : (tilt);
        MCPT_REGISTER_TABLE(MCPT_REGISTER_ADDRESS_)
#undef MCPT_REGISTER_ADDRESS_
    default:
        return -1;
    }
}

/* The name of a slot ("RAMPMODE" ... "DRV_STATUS"); NULL for any other slot. */
static inline const char *mcpt_slot_name(int slot)
{
    switch (slot) {
#define MCPT_REGISTER_NAME_(slot, name, pan, tilt) \
    case (slot):                                   \
        return #name;
        MCPT_REGISTER_TABLE(MCPT_REGISTER_NAME_)
#undef MCPT_REGISTER_NAME_
    default:
        return 0;
    }
}

/*
 * SW_MODE: how the two reference inputs stop the motor and latch its position. The home sensor is
 * wired to the left input; swapping the inputs makes it guard the positive direction.
 */
#define MCPT_SW_MODE_STOP_L_ENABLE    (UINT32_C(1) << 0)  /* the left input stops a negative move */
#define MCPT_SW_MODE_STOP_R_ENABLE    (UINT32_C(1) << 1)  /* the right input stops a positive move */
#define MCPT_SW_MODE_POL_STOP_L       (UINT32_C(1) << 2)  /* left input active low */
#define MCPT_SW_MODE_POL_STOP_R       (UINT32_C(1) << 3)  /* right input active low */
#define MCPT_SW_MODE_SWAP_LR          (UINT32_C(1) << 4)  /* the inputs swapped */
#define MCPT_SW_MODE_LATCH_L_ACTIVE   (UINT32_C(1) << 5)  /* latch XACTUAL as the left input turns active */
#define MCPT_SW_MODE_LATCH_L_INACTIVE (UINT32_C(1) << 6)  /* ... as it turns inactive */
#define MCPT_SW_MODE_LATCH_R_ACTIVE   (UINT32_C(1) << 7)  /* latch XACTUAL as the right input turns active */
#define MCPT_SW_MODE_LATCH_R_INACTIVE (UINT32_C(1) << 8)  /* ... as it turns inactive */
#define MCPT_SW_MODE_EN_SOFTSTOP      (UINT32_C(1) << 11) /* a switch stop decelerates instead of stopping dead */

/* RAMP_STAT: the inputs, the latch and the ramp's events. */
#define MCPT_RAMP_STAT_STATUS_STOP_L     (UINT32_C(1) << 0)  /* the left input is active */
#define MCPT_RAMP_STAT_STATUS_STOP_R     (UINT32_C(1) << 1)  /* the right input is active */
#define MCPT_RAMP_STAT_STATUS_LATCH_L    (UINT32_C(1) << 2)  /* a latch on the left input (cleared by reading) */
#define MCPT_RAMP_STAT_STATUS_LATCH_R    (UINT32_C(1) << 3)  /* a latch on the right input (cleared by reading) */
#define MCPT_RAMP_STAT_EVENT_STOP_L      (UINT32_C(1) << 4)  /* the left input stopped the motor */
#define MCPT_RAMP_STAT_EVENT_STOP_R      (UINT32_C(1) << 5)  /* the right input stopped the motor */
#define MCPT_RAMP_STAT_EVENT_POS_REACHED (UINT32_C(1) << 7)  /* the target was reached (cleared by reading) */
#define MCPT_RAMP_STAT_VELOCITY_REACHED  (UINT32_C(1) << 8)  /* the ramp runs at its target speed */
#define MCPT_RAMP_STAT_POSITION_REACHED  (UINT32_C(1) << 9)  /* XACTUAL equals XTARGET */
#define MCPT_RAMP_STAT_VZERO             (UINT32_C(1) << 10) /* the ramp's speed is 0 */
#define MCPT_RAMP_STAT_T_ZEROWAIT_ACTIVE (UINT32_C(1) << 11) /* the pause after a stop runs */

/* DRV_STATUS. */
#define MCPT_DRV_STATUS_STST (UINT32_C(1) << 31) /* the motor is at standstill */

/* GSTAT: controller events, cleared by reading GSTAT. The reply's status byte carries the same bits. */
#define MCPT_GSTAT_RESET    (UINT32_C(1) << 0) /* the controller was reset (as at every power-on) */
#define MCPT_GSTAT_DRV_ERR1 (UINT32_C(1) << 1) /* the pan motor's driver reported an error */
#define MCPT_GSTAT_DRV_ERR2 (UINT32_C(1) << 2) /* the tilt motor's driver reported an error */

#endif /* MCPT_REGISTERS_H */
