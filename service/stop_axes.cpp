// mcptd-stop-axes: stops both axes of the head through the library and does nothing else. The
// service's unit runs it after the service has ended, so that an axis that a crashed service left
// running stands still. It needs no key file: a stop is one VMAX write, valid on any head that the
// library can open, set up or not. Exit status 0 when both stops were written, 1 otherwise; the
// library's own messages go to the system log.
#include <cstdio>

#include "mcpt.h"

int main(int argc, char **)
{
    if (argc > 1) {
        std::fprintf(stderr, "usage: mcptd-stop-axes (no arguments)\n");
        return 2;
    }
    mcpt_dev **devs = nullptr;
    const int opened = mcpt_init(&devs);
    if (opened < 0) {
        std::fprintf(stderr, "mcptd-stop-axes: cannot open the head (library result %d)\n", opened);
        return 1;
    }
    int failed = 0;
    for (int axis = 0; axis < MCPT_NUM_AXES; ++axis) {
        const int result = mcpt_move_stop(devs[axis]);
        if (result < 0) {
            std::fprintf(stderr, "mcptd-stop-axes: stop of axis %d failed (library result %d)\n", axis, result);
            failed = 1;
        }
    }
    return failed;
}
