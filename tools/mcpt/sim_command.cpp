// mcpt sim: the simulated head's state, faults and trace, and plots of the trace.
#include <cstdio>

#include "commands.h"
#include "exit_codes.h"
#include "sim_launch.h"

const char mcpt_sim_help[] = "";

int mcpt_cmd_sim(mcpt_context &, const mcpt_words &)
{
    if (!mcpt_sim_loaded()) {
        std::fprintf(stderr, "mcpt: sim: the simulated head is not loaded\n");
        return MCPT_EXIT_NO_SIM;
    }
    return MCPT_EXIT_OK;
}
