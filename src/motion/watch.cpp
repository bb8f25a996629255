// The process-wide supervision state and its fixed limits.
#include "motion/watch.h"

mcpt_watch_state mcpt_watch;

const uint32_t missed_trigger_limit[MCPT_NUM_AXES] = {3, 3};
