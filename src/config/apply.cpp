// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Writing a register table to an axis, row by row, up to the end row.
#include "config/apply.h"

#include "device/transport.h"

int mcpt_apply_cfg(mcpt_dev *dev, const mcpt_cfg_entry *table)
{
    // The tables are writable by the host: one whose end row was overwritten ends with its last row
    // instead of being read past.
    for (const mcpt_cfg_entry *row = table; row < table + MCPT_CFG_ROWS && row->slot != MCPT_CFG_END; ++row) {
        // The transport refuses a slot outside 0..33 with -1 and no transfer, so a row that a host
        // changed to a slot the axis does not have fails here like a failed write.
        const int status = mcpt_slot_write(dev, row->slot, static_cast<int32_t>(row->value));
        if (status != 0)
            return status;
    }
    return 0;
}
