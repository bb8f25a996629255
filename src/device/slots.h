// Register slots of an axis and the controller addresses behind them.
#pragma once

#include <cstdint>

enum mcpt_slot : int {
    MCPT_SLOT_RAMPMODE = 0,
    MCPT_SLOT_XACTUAL = 1,
    MCPT_SLOT_VACTUAL = 2,
    MCPT_SLOT_VSTART = 3,
    MCPT_SLOT_A1 = 4,
    MCPT_SLOT_V1 = 5,
    MCPT_SLOT_AMAX = 6,
    MCPT_SLOT_VMAX = 7,
    MCPT_SLOT_DMAX = 8,
    MCPT_SLOT_D1 = 9,
    MCPT_SLOT_VSTOP = 10,
    MCPT_SLOT_TZEROWAIT = 11,
    MCPT_SLOT_XTARGET = 12,
    MCPT_SLOT_IHOLD_IRUN = 13,
    MCPT_SLOT_VCOOLTHRS = 14,
    MCPT_SLOT_VHIGH = 15,
    MCPT_SLOT_SW_MODE = 16,
    MCPT_SLOT_RAMP_STAT = 17,
    MCPT_SLOT_XLATCH = 18,
    MCPT_SLOT_MSLUT0 = 19,  // MSLUT0..MSLUT7 are slots 19..26
    MCPT_SLOT_MSLUTSEL = 27,
    MCPT_SLOT_MSLUTSTART = 28,
    MCPT_SLOT_MSCNT = 29,
    MCPT_SLOT_MSCURACT = 30,
    MCPT_SLOT_CHOPCONF = 31,
    MCPT_SLOT_COOLCONF = 32,
    MCPT_SLOT_DRV_STATUS = 33,
};
constexpr int MCPT_NUM_SLOTS = 34;

// Controller-wide registers, reached by raw address through the pan axis.
constexpr uint8_t MCPT_REG_GCONF = 0x00;
constexpr uint8_t MCPT_REG_GSTAT = 0x01;
constexpr uint32_t MCPT_GCONF_VALUE = 0x208;

// DRV_STATUS bit 31: the motor is at standstill.
constexpr uint32_t MCPT_DRV_STATUS_STANDSTILL = 0x80000000u;

// Two rows of 34 controller addresses, pan first; the low 8 bits are the address.
extern const uint32_t mcpt_slot_addr[2][MCPT_NUM_SLOTS];

// Register names by slot ("RAMPMODE" ... "DRV_STATUS"), for diagnostics and test traces.
extern const char *const mcpt_slot_names[MCPT_NUM_SLOTS];
