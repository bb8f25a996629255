// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Fuzz target: a sequence of exported calls chosen by the input, homing and power modes included,
// against a driver whose replies (values, status bytes, failing transfers) come from the input too.
//
// Input: one byte with the number of calls (up to 16), then per call an operation byte and its
// argument bytes; the rest is the reply stream, one control byte per transfer (bit 7: the transfer
// fails; bit 6: a status byte of the low three bits follows the reply; bit 5: a read answers the
// next four bytes instead of the register file). Once the stream is used up the bench answers from
// its register file, where both motors stand still.
//
// After every call: the result is a documented one, both locks are free, and a homing ended within
// the sequences' countdowns.
#include <cstring>

#include "bench.h"
#include "harness.h"

namespace {
// The longest homing: a bounded axis taking every countdown to its end, plus its first and last tick.
constexpr size_t MAX_HOMING_CYCLES = 3202;

class Bytes {
public:
    Bytes(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}
    bool empty() const { return p_ == end_; }
    uint8_t byte() { return empty() ? 0 : *p_++; }
    int32_t word()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<uint32_t>(byte()) << (8 * i);
        return static_cast<int32_t>(v);
    }
    Bytes take(size_t n)
    {
        const size_t k = std::min(n, static_cast<size_t>(end_ - p_));
        Bytes head(p_, k);
        p_ += k;
        return head;
    }

private:
    const uint8_t *p_;
    const uint8_t *end_;
};

constexpr size_t CALL_BYTES = 13;  // operation byte and at most three words

void reply(Bytes &stream, bench::Transfer &t)
{
    if (stream.empty())
        return;
    const uint8_t control = stream.byte();
    if (control & 0x80) {
        t.failed = true;
        return;
    }
    if ((control & 0x20) && t.is_read())
        t.value = static_cast<uint32_t>(stream.word());
    if (control & 0x40)
        t.status = control & 0x07;
}

void call(const fuzz::Axes &axes, GKeyFile *keys, Bytes args)
{
    const uint8_t op = args.byte();
    mcpt_dev *dev = (op & 0x80) ? axes.tilt : axes.pan;
    const int32_t a = args.word(), b = args.word(), c = args.word();
    int out1 = 0, out2 = 0;
    uint32_t value = 0;
    switch (op % 13) {
    case 0:
        fuzz::require_result(mcpt_setup(dev, keys), {0, -1, -4}, "mcpt_setup");
        break;
    case 1: {
        fuzz::cycles_since_mark();
        fuzz::require_result(mcpt_home_position(mcpt_devs), {0, -2, -4}, "mcpt_home_position");
        fuzz::require(fuzz::cycles_since_mark() <= MAX_HOMING_CYCLES, "homing within its countdowns");
        break;
    }
    case 2:
        fuzz::require_result(mcpt_move_dist(dev, a, static_cast<uint32_t>(b)), {0, -4}, "mcpt_move_dist");
        break;
    case 3:
        fuzz::require_result(mcpt_move_dest(dev, a, static_cast<uint32_t>(b), static_cast<char>(c)), {0, -4, -5},
                             "mcpt_move_dest");
        break;
    case 4:
        fuzz::require_result(mcpt_move_cont(dev, a), {0, -4}, "mcpt_move_cont");
        break;
    case 5:
        fuzz::require_result(mcpt_move_stop(dev), {0, -4}, "mcpt_move_stop");
        break;
    case 6:
        fuzz::require_result(mcpt_get_pos(dev, &out1), {0, -1}, "mcpt_get_pos");
        break;
    case 7:
        fuzz::require_result(mcpt_get_stat(dev, &out1, &out2), {0}, "mcpt_get_stat");
        break;
    case 8:
        fuzz::require_result(mcpt_set_power_modes(dev, a), {0, -4, -5}, "mcpt_set_power_modes");
        break;
    case 9: {
        // The power words a host uses, so that every case of the modes is reached often.
        static const int32_t words[] = {MCPT_POWER_LIMITED, MCPT_POWER_DEFAULT, MCPT_POWER_MAX, 0, 5, 9, 12};
        const int32_t modes = words[static_cast<uint32_t>(a) % (sizeof words / sizeof words[0])];
        fuzz::require_result(mcpt_set_power_modes(dev, modes), {0, -4, -5}, "mcpt_set_power_modes");
        break;
    }
    case 10:
        fuzz::require_result(mcpt_get_power_modes(dev, &out1), {0}, "mcpt_get_power_modes");
        break;
    case 11:
        fuzz::require_result(mcpt_read_reg(dev, a, &value), {0, -1}, "mcpt_read_reg");
        break;
    case 12:
        fuzz::require_result(mcpt_write_reg(dev, a, static_cast<uint32_t>(b)), {0, -1}, "mcpt_write_reg");
        break;
    }
    fuzz::require_locks_free(axes);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const fuzz::Axes axes = fuzz::fresh();
    GKeyFile *keys = fuzz::example_keys();
    // Both axes set up cleanly first, so that the calls have a geometry to work with.
    fuzz::require(mcpt_setup(axes.pan, keys) == 0 && mcpt_setup(axes.tilt, keys) == 0, "clean set-up");

    Bytes input(data, size);
    const size_t calls = input.byte() % 17;
    Bytes script = input.take(calls * CALL_BYTES);
    Bytes stream = input;
    bench::driver().on_transfer = [&stream](bench::Transfer &t) { reply(stream, t); };
    for (size_t i = 0; i < calls; ++i)
        call(axes, keys, script.take(CALL_BYTES));
    bench::driver().on_transfer = nullptr;
    g_key_file_free(keys);
    fuzz::finish();
    return 0;
}
