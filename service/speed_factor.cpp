/*
 * Finds the factor by trial, scaling the table's value forward with each candidate until it equals
 * the register's.
 */
#include "speed_factor.h"

#include "mcpt.h"

namespace {
constexpr uint32_t FACTOR_MIN = 2048, FACTOR_MAX = 2253;  // the range homing accepts
constexpr uint8_t SLOT_AMAX = 6;
}  // namespace

uint32_t mcpt_table_amax(int axis)
{
    const mcpt_cfg_entry *table = axis == 0 ? pan_cfg : tilt_cfg;
    for (int i = 0; i < MCPT_CFG_ROWS && table[i].slot != MCPT_CFG_END; ++i)
        if (table[i].slot == SLOT_AMAX)
            return table[i].value;
    return 0;
}

uint32_t mcpt_factor_from_amax(uint32_t table_amax, uint32_t amax)
{
    // Otherwise a zero register would match at 2048 and pass for 1.0.
    if (table_amax == 0)
        return 0;
    // Ascending: where truncation makes several factors match, the lowest wins.
    for (uint32_t f = FACTOR_MIN; f <= FACTOR_MAX; ++f) {
        // Table 1000, factor 2253: 1100 here, then 1210.
        uint32_t v = (f * table_amax) >> 11;
        v = (f * v) >> 11;
        if (v == amax)
            return f;
    }
    return 0;
}
