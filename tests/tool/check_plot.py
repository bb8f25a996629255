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

tilt = plot_trace.Frame({"centre": 0, "width": 1024}, {"sensor_pos": 12800})
last = [r["physical"] for r in rows if r["axis"] == 1 and r["physical"] is not None][-1]
assert abs(tilt.from_physical(last) - 2000) <= 32, tilt.from_physical(last)

paused = [dict(r) for r in rows]
for r in paused[len(paused) // 2:]:
    r["t"] += 100.0
timeline = plot_trace.Timeline(paused)
assert len(timeline.cuts) == 1 and timeline(paused[-1]["t"]) < rows[-1]["t"] + 1, timeline.cuts
print("plot checks passed")
