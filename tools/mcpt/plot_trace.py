#!/usr/bin/env python3
"""Renders the simulated head's trace (CSV) as a PNG.

For each axis two panels over time: the position (where the axis physically stands, and the
controller's step count XACTUAL) with the home sensor's band and the latch events, and the speed.
Homing phases, recognised from the reference-switch modes that the homing sequences write, are
shaded and named. Needs matplotlib (Debian: python3-matplotlib).

    plot_trace.py TRACE.csv -o plot.png [--sensor pan:CENTRE:WIDTH[:ROTATION[:JOINED]]] ...
"""
import argparse
import csv
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

AXES = ("pan", "tilt")
# Controller address of SW_MODE per axis, for traces that give addresses rather than names.
SW_MODE_ADDR = {0x34: 0, 0x54: 1}
# Reference-switch modes of the homing sequences and the phase each one starts.
PHASE_BY_MODE = {
    146: "leave sensor",
    2206: "search +",
    2081: "cross sensor",
    44: "measure speed",
    156: "return",
}
# Switch modes of the move commands.
MOVE_BY_MODE = {44: "move +", 284: "move -", 0: "move"}
# Trace events used here, by the name (or letter) in the CSV's event column.
EVENT_KINDS = {"read": "R", "write": "W", "sample": "S", "latch": "L", "r": "R", "w": "W", "s": "S", "l": "L"}
PHASE_COLOURS = {
    "start": "#dddddd",
    "leave sensor": "#fde0c5",
    "search +": "#fff3b0",
    "search -": "#fff3b0",
    "back off": "#d8f0d2",
    "approach": "#cfe3f7",
    "cross sensor": "#e6d3f2",
    "measure speed": "#f7cfd8",
    "return": "#d6eef0",
    "move +": "#f3f3f3",
    "move -": "#e9e9e9",
    "move": "#f3f3f3",
}


def field(row, *names, default=None):
    for n in names:
        if n in row and row[n] != "":
            return row[n]
    return default


def number(text):
    text = text.strip()
    return int(text, 16) if text.lower().startswith("0x") else int(float(text))


def read_trace(path):
    """Rows as dicts with time (s from the first row), kind letter, axis, register, value..."""
    rows = []
    with open(path, newline="") as f:
        for raw in csv.DictReader(f):
            event = (field(raw, "event", "kind", default="?") or "?").strip().lower()
            kind = EVENT_KINDS.get(event, "?")
            axis = field(raw, "axis", default="")
            axis = axis.strip().lower() if axis else ""
            axis = {"0": 0, "pan": 0, "1": 1, "tilt": 1}.get(axis)
            row = {
                "t": number(field(raw, "time_us", "time", default="0")),
                "kind": kind,
                "axis": axis,
                "reg": (field(raw, "reg", "register", "name", default="") or "").strip().upper(),
                "addr": field(raw, "addr", "address", default=None),
                "value": field(raw, "value", default="0"),
                "xactual": field(raw, "xactual", default=None),
                "physical": field(raw, "physical", default=None),
                "speed": field(raw, "speed", default=None),
            }
            if row["addr"] is not None and row["axis"] is None:
                row["axis"] = SW_MODE_ADDR.get(number(row["addr"]))
            rows.append(row)
    if not rows:
        raise SystemExit("plot_trace: %s holds no trace records" % path)
    t0 = min(r["t"] for r in rows)
    for r in rows:
        r["t"] = (r["t"] - t0) / 1e6
    return rows


def is_sw_mode_write(r):
    if r["kind"] != "W":
        return False
    if r["reg"]:
        return r["reg"] == "SW_MODE"
    return r["addr"] is not None and number(r["addr"]) in SW_MODE_ADDR


def homing_phases(rows, axis, t_end):
    """(start, end, name) spans between the axis's SW_MODE writes. Mode 12 opens the sequence and
    later precedes the back-off; 2093 is the search when no back-off came yet, else the approach.
    Homing ends when the compensated accelerations are written after the return; the switch modes
    of later moves name their direction."""
    writes = []
    for r in rows:
        if r["axis"] != axis or r["kind"] != "W":
            continue
        if is_sw_mode_write(r):
            writes.append((r["t"], number(r["value"])))
        elif r["reg"] == "A1":
            writes.append((r["t"], None))
    spans = []
    backed_off = False
    homing = False
    for i, (t, mode) in enumerate(writes):
        if mode is None:
            # An acceleration write: the set-up's table, or homing's compensated one at its end,
            # which also ends the return's span.
            if homing and spans and spans[-1][2] == "return":
                homing = False
                spans[-1] = (spans[-1][0], t, "return")
            continue
        if mode == 12:
            name = "back off" if homing else "start"
            backed_off = homing
            homing = True
        elif not homing:
            name = MOVE_BY_MODE.get(mode, "mode %d" % mode)
        elif mode == 2093:
            name = "approach" if backed_off else "search -"
        else:
            name = PHASE_BY_MODE.get(mode, "mode %d" % mode)
        end = writes[i + 1][0] if i + 1 < len(writes) else t_end
        if spans and spans[-1][2] == name:
            spans[-1] = (spans[-1][0], end, name)
        else:
            spans.append((t, end, name))
    return spans


def parse_sensor(text):
    parts = text.split(":")
    if len(parts) < 3 or parts[0] not in AXES:
        raise argparse.ArgumentTypeError("expected AXIS:CENTRE:WIDTH[:ROTATION[:JOINED]]")
    vals = [int(p) for p in parts[1:]] + [0, 0]
    return AXES.index(parts[0]), {"centre": vals[0], "width": vals[1], "rotation": vals[2], "joined": vals[3]}


def draw_sensor(ax, sensor, lo, hi):
    """The sensor band; on an axis with joined ends it recurs every revolution."""
    centre, half = sensor["centre"], sensor["width"] / 2.0
    centres = [centre]
    if sensor["joined"] and sensor["rotation"] > 0:
        r = sensor["rotation"]
        k0, k1 = int((lo - centre) // r) - 1, int((hi - centre) // r) + 1
        centres = [centre + k * r for k in range(k0, k1 + 1)]
    labelled = False
    for c in centres:
        if c + half < lo or c - half > hi:
            continue
        ax.axhspan(c - half, c + half, color="#ff9900", alpha=0.35, lw=0, label=None if labelled else "home sensor")
        labelled = True


def plot(rows, sensors, out, title):
    t_end = max(r["t"] for r in rows)
    fig, panels = plt.subplots(4, 1, sharex=True, figsize=(10, 10), gridspec_kw={"height_ratios": [3, 2, 3, 2]})
    for axis, name in enumerate(AXES):
        ax_pos, ax_speed = panels[2 * axis], panels[2 * axis + 1]
        samples = [r for r in rows if r["axis"] == axis and r["kind"] == "S"]
        t = [r["t"] for r in samples]
        phys = [number(r["physical"]) for r in samples if r["physical"] is not None]
        xact = [number(r["xactual"]) for r in samples if r["xactual"] is not None]
        speed = [float(r["speed"]) for r in samples if r["speed"] is not None]
        phases = homing_phases(rows, axis, t_end)
        for ax in (ax_pos, ax_speed):
            for start, end, phase in phases:
                ax.axvspan(start, end, color=PHASE_COLOURS.get(phase, "#eeeeee"), alpha=0.6, lw=0)
        # Phase names above the position panel, on two alternating rows so that short ones stay legible.
        for i, (start, end, phase) in enumerate(phases):
            ax_pos.text((start + end) / 2, 1.01 + 0.09 * (i % 2), phase, transform=ax_pos.get_xaxis_transform(),
                        ha="center", va="bottom", fontsize=7, clip_on=False)
        if len(phys) == len(t) and phys:
            ax_pos.plot(t, phys, color="#1f4e99", lw=1.6, label="physical position")
        if len(xact) == len(t) and xact:
            ax_pos.plot(t, xact, color="#3aa655", lw=1.0, ls="--", label="controller count (XACTUAL)")
        values = phys + xact
        if axis in sensors and values:
            draw_sensor(ax_pos, sensors[axis], min(values), max(values))
        latches = [r for r in rows if r["axis"] == axis and r["kind"] == "L"]
        if latches:
            ax_pos.scatter([r["t"] for r in latches],
                           [number(r["physical"]) if r["physical"] is not None else 0 for r in latches],
                           marker="x", color="#cc0000", s=45, zorder=5, label="latch event")
        ax_pos.set_ylabel("%s position\n(microsteps)" % name)
        ax_pos.legend(loc="upper left", fontsize=7, framealpha=0.9)
        ax_pos.grid(True, alpha=0.3)
        if len(speed) == len(t) and speed:
            ax_speed.plot(t, speed, color="#8e3b9e", lw=1.2)
        ax_speed.set_ylabel("%s speed\n(microsteps/s)" % name)
        ax_speed.grid(True, alpha=0.3)
    panels[-1].set_xlabel("time (s)")
    fig.suptitle(title, fontsize=11)
    fig.tight_layout()
    fig.savefig(out, dpi=90)


def main(argv):
    p = argparse.ArgumentParser(description="Plot a simulated head's trace CSV as a PNG.")
    p.add_argument("trace", help="trace CSV written by the simulated head")
    p.add_argument("-o", "--output", required=True, help="PNG file to write")
    p.add_argument("--sensor", action="append", type=parse_sensor, default=[],
                   help="AXIS:CENTRE:WIDTH[:ROTATION[:JOINED]] physical sensor of an axis, for its band")
    p.add_argument("--title", default="Simulated pan/tilt head")
    a = p.parse_args(argv)
    rows = read_trace(a.trace)
    plot(rows, dict(a.sensor), a.output, a.title)
    print(a.output)


if __name__ == "__main__":
    main(sys.argv[1:])
