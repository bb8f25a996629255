// Controller addresses of the two motors' registers, by the library's slot numbers.
#include <cstring>

#include "mcpt_sim/model.h"

namespace mcpt_sim {
namespace {
constexpr int kSlots = 34;
// Pan addresses; the tilt motor's ramp registers (slots 0..18) lie 0x20 above, its wave-table and
// driver registers (19..33) 0x10 above.
constexpr uint8_t kPan[kSlots] = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x2A, 0x2B, 0x2C,
                                  0x2D, 0x30, 0x31, 0x32, 0x34, 0x35, 0x36, 0x60, 0x61, 0x62, 0x63, 0x64,
                                  0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6F};
constexpr int kFirstDriverSlot = 19;
const char *const kNames[kSlots] = {
    "RAMPMODE", "XACTUAL", "VACTUAL", "VSTART", "A1", "V1", "AMAX", "VMAX", "DMAX", "D1", "VSTOP",
    "TZEROWAIT", "XTARGET", "IHOLD_IRUN", "VCOOLTHRS", "VHIGH", "SW_MODE", "RAMP_STAT", "XLATCH",
    "MSLUT0", "MSLUT1", "MSLUT2", "MSLUT3", "MSLUT4", "MSLUT5", "MSLUT6", "MSLUT7", "MSLUTSEL",
    "MSLUTSTART", "MSCNT", "MSCURACT", "CHOPCONF", "COOLCONF", "DRV_STATUS"};
}  // namespace

uint8_t slot_address(int axis, int slot)
{
    if (slot < 0 || slot >= kSlots)
        return 0xFF;
    const int offset = axis == 0 ? 0 : (slot < kFirstDriverSlot ? 0x20 : 0x10);
    return static_cast<uint8_t>(kPan[slot] + offset);
}

bool address_slot(uint8_t addr, int *axis, int *slot)
{
    for (int a = 0; a < kAxes; ++a)
        for (int i = 0; i < kSlots; ++i)
            if (slot_address(a, i) == addr) {
                *axis = a;
                *slot = i;
                return true;
            }
    return false;
}

const char *register_name(uint8_t addr)
{
    if (addr == 0x00)
        return "GCONF";
    if (addr == 0x01)
        return "GSTAT";
    int axis = 0, slot = 0;
    return address_slot(addr, &axis, &slot) ? kNames[slot] : nullptr;
}

}  // namespace mcpt_sim
