// What the status byte of a transfer reports beyond the pending flags that the recovery read clears:
// a controller reset (bit 0), which costs both axes their registers and their motor current, and a
// driver error of one motor (bit 1 pan, bit 2 tilt). Kept per process, like the axis records; a
// flag is reported to the process whose transfer saw it, since the recovery read then clears it.
#pragma once

#include <cstdint>

#include "device/records.h"

struct mcpt_setup_record {
    int32_t keys_read[MCPT_NUM_AXES];       // mcpt_setup read every key of the axis (NoInitialize too)
    int32_t registers_lost[MCPT_NUM_AXES];  // a reset came after the axis's registers were programmed
    int32_t in_setup[MCPT_NUM_AXES];        // the axis's own register set-up runs: a reset is expected
    int32_t reset_in_setup[MCPT_NUM_AXES];  // the running set-up of the axis met a reset
    uint32_t resets;                        // resets seen, both kinds
    uint32_t resets_at_setup[MCPT_NUM_AXES];// resets seen when the axis's latest set-up ended
    uint32_t driver_errors[MCPT_NUM_AXES];  // driver errors seen, by axis
};
extern mcpt_setup_record mcpt_setup_records;

// Called for every reply whose status byte has any of bits 0..2 set, before the recovery read.
// A reset outside the set-ups logs at LOG_ERR and marks both axes failed and in need of a set-up; a
// reset met by an axis's own set-up is logged at LOG_NOTICE for it, and the other axis, when it
// was ready, is marked failed with a LOG_ERR. A driver error logs at LOG_ERR and marks its axis failed.
void mcpt_note_status_flags(uint8_t status);

// Forgets everything (mcpt_init).
void mcpt_forget_setups();
