#include "register_guard.h"

namespace {
// The blocks of the two motors: ramp registers (0x20 above the motor's base) and the wave-table
// and driver registers; everything below the first motor is controller-wide.
struct Block {
    uint8_t first, last;
};
const Block RAMP[2] = {{0x20, 0x3F}, {0x40, 0x5F}};
const Block DRIVER[2] = {{0x60, 0x6F}, {0x70, 0x7F}};
constexpr uint8_t LAST_GLOBAL = 0x1F;

bool inside(const Block &b, uint8_t a)
{
    return a >= b.first && a <= b.last;
}

struct Named {
    uint8_t offset;  // from the block's first address
    const char *name;
};
// Writes that move the motor (the ramp mode, the speed limit, the target), redefine its position
// (XACTUAL), change what the sensor does to it (SW_MODE) or let it slip (current, chopper).
const Named RAMP_MOVES[] = {{0x00, "RAMPMODE"}, {0x01, "XACTUAL"}, {0x07, "VMAX"}, {0x0D, "XTARGET"},
                            {0x10, "IHOLD_IRUN"}, {0x14, "SW_MODE"}};
const Named DRIVER_MOVES[] = {{0x0C, "CHOPCONF"}};
}  // namespace

bool mcpt_register_reachable(int axis, uint8_t address)
{
    if (axis < 0)
        return address <= LAST_GLOBAL;
    if (axis > 1)
        return false;
    return inside(RAMP[axis], address) || inside(DRIVER[axis], address);
}

const char *mcpt_register_moves_motor(uint8_t address)
{
    if (address == 0x00)
        return "GCONF";
    for (int axis = 0; axis < 2; ++axis) {
        for (const Named &n : RAMP_MOVES)
            if (address == RAMP[axis].first + n.offset)
                return n.name;
        for (const Named &n : DRIVER_MOVES)
            if (address == DRIVER[axis].first + n.offset)
                return n.name;
    }
    return nullptr;
}
