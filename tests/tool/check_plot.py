# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
"""Checks what plot_trace.py makes of a trace of homing followed by more than a turn of the pan axis
and a tilt move to 2000: every span has a name (no raw switch mode), the pan axis is drawn within
one turn although it turned further, the tilt axis ends at the tool's 2000, and a pause without
records is cut short.

    python3 check_plot.py PLOT_SCRIPT_DIR TRACE.csv
"""
import sys

sys.dont_write_bytecode = True  # leaves no cache in the source tree
sys.path.insert(0, sys.argv[1])
import plot_trace  # noqa: E402

rows = plot_trace.read_trace(sys.argv[2])
known = set(plot_trace.PHASE_COLOURS)
for axis in (0, 1):
    names = [name for _, _, name in plot_trace.homing_phases(rows, axis, rows[-1]["t"])]
    assert set(names) <= known, "unnamed spans: %s" % sorted(set(names) - known)
    assert "return to the reference" in names and "cross the sensor" in names, names

pan = [r["physical"] for r in rows if r["axis"] == 0 and r["physical"] is not None]
assert max(pan) - min(pan) > 51200, "the pan axis turned less than a turn"
frame = plot_trace.Frame({"centre": 0, "width": 1024, "rotation": 51200, "joined": 1}, {"sensor_pos": 0})
frame.place_window(pan)
drawn = [frame.from_physical(p) for p in pan]
assert frame.low <= min(drawn) and max(drawn) < frame.low + 51200, (frame.low, min(drawn), max(drawn))
assert frame.from_physical(pan[0]) == pan[0], "the homing near the sensor is not wrapped"

# The labels of the pan scale read as the library's numbers on both sides of the end of the turn:
# below 0 they count down from 51200 in the same steps as above it, so that a place between two
# ticks reads as what the library reports there (46080 between 44800 and 0), and the end of the
# turn says both of its ends.
ticks = frame.turn_ticks(-7000, 20000)
labels = [frame.tick_label(v) for v in ticks]
steps = {b - a for a, b in zip(ticks, ticks[1:])}
assert len(steps) == 1 and 51200 % steps.pop() == 0 and 3 <= len(ticks) <= 11, ticks
below = [(v, label) for v, label in zip(ticks, labels) if v < 0]
assert below and all(label == "%d" % (v + 51200) for v, label in below), list(zip(ticks, labels))
assert labels[ticks.index(0)] == "0", labels
assert frame.tick_label(51200) == "0 | 51200", frame.tick_label(51200)

tilt = plot_trace.Frame({"centre": 0, "width": 1024}, {"sensor_pos": 12800})
last = [r["physical"] for r in rows if r["axis"] == 1 and r["physical"] is not None][-1]
assert abs(tilt.from_physical(last) - 2000) <= 32, tilt.from_physical(last)

paused = [dict(r) for r in rows]
for r in paused[len(paused) // 2:]:
    r["t"] += 100.0
timeline = plot_trace.Timeline(paused)
assert len(timeline.cuts) == 1 and timeline(paused[-1]["t"]) < rows[-1]["t"] + 1, timeline.cuts

# Three pauses in a row, a record apart, in a trace of half a minute: one label for them (not
# "1 s1 s1 s"), and the ticks stand at round times only, none where the trace goes on after a pause.
t = 0.0
spaced = []
for k, r in enumerate(rows[:40]):
    t += 1.7 if k in (10, 11, 12) else 0.9
    spaced.append(dict(r, t=t))
timeline = plot_trace.Timeline(spaced)
assert len(timeline.cuts) == 3, timeline.cuts
labels = timeline.pause_labels(spaced[-1]["t"], min_gap=0.04)
assert labels == [(labels[0][0], "3 pauses, 5 s")], labels
positions, ticks = timeline.ticks(spaced[-1]["t"])
step = float(ticks[1]) - float(ticks[0])
assert all(abs(float(v) / step - round(float(v) / step)) < 1e-6 for v in ticks), ticks
print("plot checks passed")
