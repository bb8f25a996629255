/* The public headers compile as C99 and link against the library; layouts are as documented. */
#include <stddef.h>
#include <stdio.h>

#include "mcpt.h"
#include "mcpt_driver.h"

int main(void)
{
    int ok = 1;
    ok &= sizeof(mcpt_cfg_entry) == 8 && offsetof(mcpt_cfg_entry, value) == 4;
    ok &= sizeof(struct mcpt_reg_msg) == 12 && sizeof(struct mcpt_axis_info) == 28;
    ok &= MCPT_IOC_REG == 0xC00C4C01u && MCPT_IOC_AXIS_INFO == 0xC01C4C02u;
    ok &= mcpt_devs[2] == NULL && mcpt_devs[0] != mcpt_devs[1];
    ok &= &pan_cfg[0] != &tilt_cfg[0];
    ok &= pan_cfg[MCPT_CFG_ROWS - 1].slot == MCPT_CFG_END && tilt_cfg[MCPT_CFG_ROWS - 1].slot == MCPT_CFG_END;
    printf("%s\n", ok ? "header layouts as documented" : "layout mismatch");
    return ok ? 0 : 1;
}
