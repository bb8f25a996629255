// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
/* The public headers compile as C99 and link against the library; layouts are as documented. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "mcpt.h"
#include "mcpt_driver.h"
#include "mcpt_ext.h"
#include "mcpt_registers.h"

int main(void)
{
    int ok = 1;
    ok &= sizeof(mcpt_cfg_entry) == 8 && offsetof(mcpt_cfg_entry, value) == 4;
    ok &= sizeof(struct mcpt_reg_msg) == 12 && sizeof(struct mcpt_axis_info) == 28;
    ok &= MCPT_IOC_REG == 0xC00C4C01u && MCPT_IOC_AXIS_INFO == 0xC01C4C02u;
    ok &= mcpt_devs[2] == NULL && mcpt_devs[0] != mcpt_devs[1];
    ok &= &pan_cfg[0] != &tilt_cfg[0];
    ok &= pan_cfg[MCPT_CFG_ROWS - 1].slot == MCPT_CFG_END && tilt_cfg[MCPT_CFG_ROWS - 1].slot == MCPT_CFG_END;
    /* The extension calls link, and refuse a handle before mcpt_init without touching anything. */
    {
        mcpt_homing_result r = {7, 7, 7};
        mcpt_homing_progress p;
        ok &= MCPT_ERR_CANCELLED == -6 && sizeof r == 12 && sizeof p.position == 8;
        ok &= mcpt_get_homing_result(mcpt_devs[0], &r) == MCPT_ERR_INVALID && r.sensor_width == 7;
        ok &= mcpt_restore_homing_result(mcpt_devs[0], &r) == MCPT_ERR_INVALID;
        ok &= mcpt_home_position_observed(NULL, NULL, NULL) == MCPT_ERR_INVALID;
        mcpt_set_log_handler(NULL, NULL);
    }
    /* The controller events: four words, nothing seen before any transfer. */
    {
        mcpt_controller_events e;
        memset(&e, 0xFF, sizeof e);
        ok &= sizeof e == 16 && offsetof(mcpt_controller_events, driver_errors) == 8;
        ok &= mcpt_take_controller_events(&e) == MCPT_OK && e.resets == 0 && e.registers_lost == 0;
        ok &= e.driver_errors[0] == 0 && e.driver_errors[1] == 0;
        ok &= mcpt_take_controller_events(NULL) == MCPT_ERR_INVALID;
    }
    /* The library's version is the one of the headers it was built with, and its parts. */
    {
        char parts[32];
        snprintf(parts, sizeof parts, "%d.%d.%d", MCPT_VERSION_MAJOR, MCPT_VERSION_MINOR, MCPT_VERSION_PATCH);
        ok &= strcmp(mcpt_version(), MCPT_VERSION_STRING) == 0 && strcmp(parts, MCPT_VERSION_STRING) == 0;
    }
    /* The register map is usable from C: every slot has a name and distinct addresses per axis. */
    for (int slot = 0; slot < MCPT_NUM_SLOTS; ++slot)
        ok &= mcpt_slot_name(slot) != NULL && mcpt_slot_address(0, slot) != mcpt_slot_address(1, slot);
    ok &= strcmp(mcpt_slot_name(MCPT_SLOT_DRV_STATUS), "DRV_STATUS") == 0 && mcpt_slot_name(MCPT_NUM_SLOTS) == NULL;
    ok &= mcpt_slot_address(0, -1) == -1 && MCPT_DRV_STATUS_STST == 0x80000000u;
    printf("%s\n", ok ? "header layouts as documented" : "layout mismatch");
    return ok ? 0 : 1;
}
