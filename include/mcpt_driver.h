// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
/*
 * Driver interface of "/dev/pantilt": the register-transfer message, the axis-geometry message and
 * their two ioctl request numbers. Shared by the library, the test bench and the simulated head.
 */
#ifndef MCPT_DRIVER_H
#define MCPT_DRIVER_H

#include <stddef.h>
#include <stdint.h>
#include <sys/ioctl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The one device node the library opens. */
#define MCPT_DEVICE_PATH "/dev/pantilt"

/*
 * One register transfer. The request names the command byte, the controller address and (for a
 * write) the value; the driver writes the register's content (for a read) and the controller's
 * status byte back into the same message. Multi-byte fields are in native byte order.
 */
struct mcpt_reg_msg {
    uint8_t cmd;          /* command byte, see MCPT_CMD_* */
    uint8_t addr;         /* controller register address */
    uint8_t reserved0[2]; /* carries nothing */
    uint32_t value;       /* write: value to write; read: 0 in the request, content in the reply */
    uint8_t status;       /* 0 in the request; controller status byte in the reply */
    uint8_t reserved1[3]; /* carries nothing */
};

/*
 * Command byte, from the least significant bit: bit 0 is_read, bits 1..4 the driver's axis number
 * (1 pan, 2 tilt), bits 5..7 always 4. Pan write 0x82, pan read 0x83, tilt write 0x84, tilt read 0x85.
 */
#define MCPT_CMD_IS_READ    0x01u
#define MCPT_CMD_AXIS_SHIFT 1
#define MCPT_CMD_AXIS_MASK  0x1Eu
#define MCPT_CMD_FIXED_BITS 0x80u /* the value 4 in bits 5..7 */
#define MCPT_CMD(axis_id, is_read)                                                                         \
    ((uint8_t)(MCPT_CMD_FIXED_BITS | (((unsigned)(axis_id) << MCPT_CMD_AXIS_SHIFT) & MCPT_CMD_AXIS_MASK) | \
               ((is_read) ? MCPT_CMD_IS_READ : 0u)))

/* Driver axis numbers, as used in the command byte and in mcpt_axis_info. */
#define MCPT_DRIVER_AXIS_PAN  1
#define MCPT_DRIVER_AXIS_TILT 2

/* Status byte bits that signal pending controller flags (reset, driver error of motor 1 or 2). */
#define MCPT_STATUS_FLAGS_MASK 0x07u

/* Axis geometry handed to the driver after set-up: seven 32-bit words in native byte order. */
struct mcpt_axis_info {
    int32_t axis_id;        /* 2 for the tilt axis, 1 for any other */
    int32_t min_pos;        /* lower travel limit, raw microsteps */
    int32_t max_pos;        /* upper travel limit, raw microsteps */
    int32_t rotation_steps; /* microsteps per revolution */
    int32_t flip_coord;     /* 1 when host coordinates are mirrored, else 0 */
    int32_t ref_pos;        /* reference position */
    int32_t fixed_word;     /* always 4 */
};
#define MCPT_AXIS_INFO_FIXED_WORD 4

/* Read-write ioctls of type 'L': number 1 carries mcpt_reg_msg, number 2 mcpt_axis_info. */
#define MCPT_IOC_REG       _IOWR('L', 1, struct mcpt_reg_msg)   /* 0xC00C4C01 */
#define MCPT_IOC_AXIS_INFO _IOWR('L', 2, struct mcpt_axis_info) /* 0xC01C4C02 */

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(mcpt_reg_msg) == 12, "mcpt_reg_msg is 12 bytes");
static_assert(offsetof(mcpt_reg_msg, addr) == 1, "addr at offset 1");
static_assert(offsetof(mcpt_reg_msg, value) == 4, "value at offset 4");
static_assert(offsetof(mcpt_reg_msg, status) == 8, "status at offset 8");
static_assert(sizeof(mcpt_axis_info) == 28, "mcpt_axis_info is 28 bytes");
static_assert(offsetof(mcpt_axis_info, flip_coord) == 16, "flip_coord at offset 16");
static_assert(offsetof(mcpt_axis_info, fixed_word) == 24, "fixed_word at offset 24");
static_assert(MCPT_IOC_REG == 0xC00C4C01u, "register ioctl number");
static_assert(MCPT_IOC_AXIS_INFO == 0xC01C4C02u, "axis-geometry ioctl number");
static_assert(MCPT_CMD(1, 0) == 0x82 && MCPT_CMD(1, 1) == 0x83, "pan command bytes");
static_assert(MCPT_CMD(2, 0) == 0x84 && MCPT_CMD(2, 1) == 0x85, "tilt command bytes");
#else
_Static_assert(sizeof(struct mcpt_reg_msg) == 12, "mcpt_reg_msg is 12 bytes");
_Static_assert(sizeof(struct mcpt_axis_info) == 28, "mcpt_axis_info is 28 bytes");
#endif

#endif /* MCPT_DRIVER_H */
