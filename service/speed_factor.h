// The speed compensation that homing applied, found from the AMAX register it scaled by it.
#pragma once

#include <cstdint>

// AMAX of the axis's built-in register table (pan_cfg, tilt_cfg), 0 when the table has none.
uint32_t mcpt_table_amax(int axis);
// The factor (2048 = 1.0) that turns the table's AMAX into the register's value: homing scales the
// row twice by it, truncating after each product. 0 when no factor in the range homing accepts
// gives that value (before homing, or on a controller that does not read AMAX back).
uint32_t mcpt_factor_from_amax(uint32_t table_amax, uint32_t amax);
