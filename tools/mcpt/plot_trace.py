#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
"""Renders the simulated head's trace (CSV) as a PNG.

For each axis two panels over time: the position, with the home sensor's band and the latch
events, and the speed. The position panel counts in the library's coordinates on the left (the
numbers that mcpt reports) and in the simulator's physical ones on the right. It shows where the
axis physically stands (solid) and the controller's count XACTUAL as the library reads it
(dashed). An axis with joined ends is drawn relative to the turn in which the trace starts, so
that its detail stays visible however many turns the head made before. Values are drawn as steps:
a value holds until the next record. Pauses in which nothing was recorded are cut short.

The shaded spans are the switch modes that the library wrote: the homing phases, named from the
modes that the homing sequences write, and the moves. A legend names them. Needs matplotlib
(Debian: python3-matplotlib).

    plot_trace.py TRACE.csv -o plot.png [--sensor AXIS:CENTRE:WIDTH[:ROTATION[:JOINED]]]
                  [--library AXIS:SENSORPOS[:FLIP]] [--title TEXT]
"""
import argparse
import csv
import math
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.lines import Line2D  # noqa: E402
from matplotlib.patches import Patch  # noqa: E402
from matplotlib.ticker import FixedLocator, FuncFormatter  # noqa: E402

AXES = ("pan", "tilt")
# Reference-switch modes of the homing sequences and the phase each one starts (12 and 2093 depend
# on where in the sequence they come, see homing_phases).
PHASE_BY_MODE = {
    146: "leave the sensor",
    2206: "search +",
    2081: "cross the sensor",
    44: "measure the speed",
    156: "return to the reference",
}
# Switch modes written outside homing: by the set-up's register table and by the move commands.
MODE_NAMES = {
    192: "after set-up",
    44: "move + (latch confirms the crossing)",
    284: "move - (latched edge checked)",
    0: "move near the sensor (no latch)",
    12: "sensor watch",
}
# Bits of SW_MODE, for a mode that has no name here.
SW_MODE_BITS = ((0, "stop l"), (1, "stop r"), (2, "pol l"), (3, "pol r"), (4, "swap"), (5, "latch l on"),
                (6, "latch l off"), (7, "latch r on"), (8, "latch r off"), (11, "soft stop"))
# Trace events used here, by the name (or letter) in the CSV's event column.
EVENT_KINDS = {"read": "R", "write": "W", "sample": "S", "latch": "L", "r": "R", "w": "W", "s": "S", "l": "L"}
PHASE_COLOURS = {
    "after set-up": "#e4e4e4",
    "homing start": "#bdbdbd",
    "leave the sensor": "#fdd0a2",
    "search +": "#fff09a",
    "search -": "#ffe066",
    "back off": "#c7e9c0",
    "approach": "#9ecae1",
    "cross the sensor": "#dadaeb",
    "measure the speed": "#fcbba1",
    "return to the reference": "#a1d99b",
    "move + (latch confirms the crossing)": "#f2f2f2",
    "move - (latched edge checked)": "#d9e6f2",
    "move near the sensor (no latch)": "#f6e8c3",
    "sensor watch": "#eeeeee",
}
SPAN_ALPHA = 0.55
# Pauses longer than this (s) without any record are drawn this long.
PAUSE_S = 1.0
PAUSE_SHOWN_S = 0.3


def field(row, *names, default=None):
    for n in names:
        if n in row and row[n] != "":
            return row[n]
    return default


def number(text):
    text = text.strip()
    return int(text, 16) if text.lower().startswith("0x") else int(float(text))


def optional(text, convert=number):
    return None if text is None else convert(text)


def read_trace(path):
    """Rows as dicts with time (s from the first row), kind letter, axis, register, value..."""
    rows = []
    with open(path, newline="") as f:
        for raw in csv.DictReader(f):
            event = (field(raw, "event", "kind", default="?") or "?").strip().lower()
            axis = (field(raw, "axis", default="") or "").strip().lower()
            row = {
                "t": number(field(raw, "time_us", "time", default="0")),
                "kind": EVENT_KINDS.get(event, "?"),
                "axis": {"0": 0, "pan": 0, "1": 1, "tilt": 1}.get(axis),
                "reg": (field(raw, "reg", "register", "name", default="") or "").strip().upper(),
                "value": field(raw, "value", default="0"),
                "xactual": optional(field(raw, "xactual", default=None)),
                "physical": optional(field(raw, "physical", default=None)),
                "speed": optional(field(raw, "speed", default=None), float),
            }
            rows.append(row)
    if not rows:
        raise SystemExit("plot_trace: %s holds no trace records" % path)
    t0 = min(r["t"] for r in rows)
    for r in rows:
        r["t"] = (r["t"] - t0) / 1e6
    rows.sort(key=lambda r: r["t"])
    return rows


class Timeline:
    """Plot time: pauses without any record are cut to PAUSE_SHOWN_S; ticks show the trace's time."""

    def __init__(self, rows):
        self.cuts = []  # (trace time where the pause starts, seconds removed)
        last = rows[0]["t"]
        for r in rows:
            if r["t"] - last > PAUSE_S:
                self.cuts.append((last, r["t"] - last - PAUSE_SHOWN_S))
            last = r["t"]

    def __call__(self, t):
        shown = t
        for start, removed in self.cuts:
            if t > start + removed + PAUSE_SHOWN_S:
                shown -= removed
            elif t > start:
                shown -= (t - start) * removed / (removed + PAUSE_SHOWN_S)
        return shown

    def pause_labels(self, t_end, min_gap=0.04):
        """(shown time, text) of the pause labels: pauses that stand closer than min_gap of the shown
        span share one label, at their middle, with the time they took together."""
        groups = []
        for start, removed in self.cuts:
            x = self(start) + PAUSE_SHOWN_S / 2
            if groups and x - groups[-1][1] < min_gap * max(self(t_end), 1e-3):
                groups[-1][1] = x
                groups[-1][2] += removed + PAUSE_SHOWN_S
                groups[-1][3] += 1
            else:
                groups.append([x, x, removed + PAUSE_SHOWN_S, 1])
        return [((a + b) / 2, ("%.0f s" % total) if n == 1 else ("%d pauses, %.0f s" % (n, total)))
                for a, b, total, n in groups]

    def ticks(self, t_end):
        """Ticks at round trace times, in steps that suit the shown span, none inside a pause."""
        shown_end = self(t_end)
        raw_step = max(shown_end, 1e-3) / 8
        step = min(m * 10 ** math.floor(math.log10(raw_step)) for m in (1, 2, 5, 10)
                   if m * 10 ** math.floor(math.log10(raw_step)) >= raw_step)
        pieces, start = [], 0.0
        for cut_start, removed in self.cuts:
            pieces.append((start, cut_start))
            start = cut_start + removed + PAUSE_SHOWN_S
        pieces.append((start, t_end))
        positions, labels = [], []

        def add(t, label):
            x = self(t)
            if not positions or x - positions[-1] > 0.6 * step:
                positions.append(x)
                labels.append(label)

        # Round trace times only: a tick where the trace goes on after a pause would stand at an odd
        # time beside a round one.
        for lo, hi in pieces:
            k = math.ceil(lo / step - 1e-9)
            while k * step <= hi + 1e-9:
                add(k * step, "%g" % round(k * step, 6))
                k += 1
        return positions, labels


def is_sw_mode_write(r):
    """A write of SW_MODE; the simulated head's trace names each register and its axis."""
    return r["kind"] == "W" and r["reg"] == "SW_MODE"


def mode_name(mode):
    if mode in MODE_NAMES:
        return MODE_NAMES[mode]
    bits = [name for bit, name in SW_MODE_BITS if mode & (1 << bit)]
    return "switch mode 0x%03X (%s)" % (mode, ", ".join(bits) or "nothing")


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
            if homing and spans and spans[-1][2] == PHASE_BY_MODE[156]:
                homing = False
                spans[-1] = (spans[-1][0], t, spans[-1][2])
            continue
        if mode == 12:
            name = "back off" if homing else "homing start"
            backed_off = homing
            homing = True
        elif not homing:
            name = mode_name(mode)
        elif mode == 2093:
            name = "approach" if backed_off else "search -"
        else:
            name = PHASE_BY_MODE.get(mode, mode_name(mode))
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


def parse_library(text):
    parts = text.split(":")
    if len(parts) < 2 or parts[0] not in AXES:
        raise argparse.ArgumentTypeError("expected AXIS:SENSORPOS[:FLIP]")
    vals = [int(p) for p in parts[1:]] + [0]
    return AXES.index(parts[0]), {"sensor_pos": vals[0], "flip": vals[1]}


class Frame:
    """The library's coordinates of one axis and their relation to the physical ones. Homing gives
    the sensor's centre the position SensorPos, so a physical place p counts p - centre + SensorPos
    (mirrored with FlipCoord). The library counts an axis with joined ends within one turn, and so
    does the plot: both the physical place and XACTUAL are drawn within one turn's window, placed
    so that the trace passes its ends as seldom as it can (a homing near the sensor not at all),
    and the right-hand scale gives the physical place less whole turns."""

    def __init__(self, sensor, library):
        self.rotation = sensor.get("rotation", 0)
        self.joined = bool(sensor.get("joined")) and self.rotation > 0
        # The sensor recurs every turn of a joined axis: its occurrence in the first turn.
        self.centre = sensor.get("centre", 0) % self.rotation if self.joined else sensor.get("centre", 0)
        self.sensor_pos = library.get("sensor_pos", self.centre)
        self.flip = bool(library.get("flip")) and self.rotation > 0
        self.low = 0  # the window of a joined axis: low .. low + rotation

    def place_window(self, physical):
        """Picks the window of a joined axis from the physical places of the trace."""
        if not self.joined or not physical:
            return
        r = self.rotation
        best = None
        for i in range(0, 9):
            self.low = -i * r // 16
            wraps = sum(1 for a, b in zip(physical, physical[1:]) if self._turn(a) != self._turn(b))
            if best is None or wraps < best[0]:
                best = (wraps, self.low)
        self.low = best[1]

    def _turn(self, physical):
        return math.floor((self._unwrapped(self.raw(physical)) - self.low) / self.rotation)

    def _unwrapped(self, raw):
        return self.rotation - raw if self.flip else raw

    def raw(self, physical):
        """The controller count that stands for a physical place."""
        return physical - self.centre + self.sensor_pos

    def library(self, raw):
        v = self._unwrapped(raw)
        if self.joined:
            v = self.low + (v - self.low) % self.rotation
        return v

    def from_physical(self, physical):
        return self.library(self.raw(physical))

    # The right-hand scale: linear, so within the window the physical place less whole turns.
    def scale_to_physical(self, v):
        raw = self.rotation - v if self.flip else v
        return raw + self.centre - self.sensor_pos

    def scale_from_physical(self, p):
        return self._unwrapped(self.raw(p))

    def turn_ticks(self, lo, hi):
        """Tick places for the window lo..hi of a joined axis: multiples of a whole fraction of the
        turn, so that the labels beside the end of the turn count on from it in the library's numbers
        (46080 one tenth below 0 on a turn of 51200) instead of jumping from a round 0 to an odd
        48700."""
        r = self.rotation
        for parts in (64, 32, 16, 8, 4, 2, 1):
            step = r / parts
            if (hi - lo) / step <= 10:
                break
        first = math.ceil(lo / step)
        return [k * step for k in range(first, math.floor(hi / step) + 1)]

    def tick_label(self, v):
        """The library's number at v: within the turn; the end of the turn reads as both of its ends."""
        w = round(v) % self.rotation
        return "0 | %d" % self.rotation if w == 0 and round(v) != 0 else "%g" % w

    def broken(self, t, v):
        """Breaks the line of a joined axis where it passes an end of the window."""
        if not self.joined:
            return t, v
        bt, bv = [], []
        for i, (ti, vi) in enumerate(zip(t, v)):
            if i and abs(vi - v[i - 1]) > self.rotation / 2:
                bt.append(ti)
                bv.append(float("nan"))
            bt.append(ti)
            bv.append(vi)
        return bt, bv


def step_series(points):
    """(t, values) of (t, value) points with a value; a value holds until the next one."""
    pts = [(t, v) for t, v in points if v is not None]
    return [t for t, _ in pts], [v for _, v in pts]


def draw_sensor(ax, frame, width, lo, hi):
    """The sensor band in the library's coordinates; on an axis with joined ends it recurs every
    revolution."""
    half = width / 2.0
    centres = [frame.from_physical(frame.centre)]
    if frame.joined:
        centres = [centres[0] - frame.rotation, centres[0], centres[0] + frame.rotation]
    for c in centres:
        if c + half >= lo and c - half <= hi:
            ax.axhspan(c - half, c + half, color="#ff9900", alpha=0.35, lw=0)


def draw_turn_ends(ax, frame, lo, hi):
    """Dotted lines where the joined axis's count passes the end of its turn (0 and RotationSteps)."""
    if not frame.joined:
        return False
    r = frame.rotation
    drawn = False
    for k in range(int(lo // r), int(hi // r) + 2):
        if lo - r * 0.02 <= k * r <= hi + r * 0.02:
            ax.axhline(k * r, color="#555555", lw=0.8, ls=":")
            drawn = True
    return drawn


def plot(rows, sensors, libraries, out, title):
    timeline = Timeline(rows)
    t_end = rows[-1]["t"]
    fig, panels = plt.subplots(4, 1, sharex=True, figsize=(10, 11), gridspec_kw={"height_ratios": [3, 2, 3, 2]})
    phase_order = []
    turn_ends = False
    for axis, name in enumerate(AXES):
        ax_pos, ax_speed = panels[2 * axis], panels[2 * axis + 1]
        own = [r for r in rows if r["axis"] == axis]
        frame = Frame(sensors.get(axis, {}), libraries.get(axis, {}))
        frame.place_window([r["physical"] for r in own if r["physical"] is not None])
        for start, end, phase in homing_phases(rows, axis, t_end):
            if phase not in phase_order:
                phase_order.append(phase)
            for ax in (ax_pos, ax_speed):
                ax.axvspan(timeline(start), timeline(end), color=PHASE_COLOURS.get(phase, "#f7f7f7"),
                           alpha=SPAN_ALPHA, lw=0)
        # Every record of the axis tells its physical place and count; samples also its speed.
        t_phys, phys = step_series((timeline(r["t"]), r["physical"]) for r in own)
        phys = [frame.from_physical(p) for p in phys]
        t_count, count = step_series((timeline(r["t"]), r["xactual"]) for r in own)
        count = [frame.library(x) for x in count]
        t_speed, speed = step_series((timeline(r["t"]), r["speed"]) for r in own if r["kind"] == "S")
        if phys:
            ax_pos.step(*frame.broken(t_phys, phys), where="post", color="#1f4e99", lw=1.6)
        if count:
            ax_pos.step(*frame.broken(t_count, count), where="post", color="#2ca02c", lw=1.0, ls="--")
        values = phys + count
        if values:
            lo, hi = min(values), max(values)
            if axis in sensors:
                draw_sensor(ax_pos, frame, sensors[axis]["width"], lo, hi)
            turn_ends = draw_turn_ends(ax_pos, frame, lo, hi) or turn_ends
        latches = [r for r in own if r["kind"] == "L" and r["physical"] is not None]
        if latches:
            ax_pos.scatter([timeline(r["t"]) for r in latches], [frame.from_physical(r["physical"]) for r in latches],
                           marker="x", color="#cc0000", s=45, zorder=5)
        if frame.joined:
            # The library's numbers: within the turn, 0..RotationSteps.
            ax_pos.yaxis.set_major_locator(FixedLocator(frame.turn_ticks(*ax_pos.get_ylim())))
            ax_pos.yaxis.set_major_formatter(FuncFormatter(lambda v, _, f=frame: f.tick_label(v)))
        ax_pos.set_ylabel("%s position\n(library, microsteps)" % name)
        physical_axis = ax_pos.secondary_yaxis("right", functions=(frame.scale_to_physical, frame.scale_from_physical))
        physical_axis.set_ylabel("physical (simulator)" + (", less whole turns" if frame.joined else ""), fontsize=8)
        ax_pos.grid(True, alpha=0.3)
        if speed:
            ax_speed.step(t_speed, speed, where="post", color="#8e3b9e", lw=1.2)
        ax_speed.set_ylabel("%s speed\n(microsteps/s)" % name)
        ax_speed.grid(True, alpha=0.3)
    for start, removed in timeline.cuts:
        for ax in panels:
            ax.axvspan(timeline(start), timeline(start) + PAUSE_SHOWN_S, color="white", alpha=0.7, lw=0, hatch="//")
    for x, text in timeline.pause_labels(t_end):
        panels[0].text(x, 1.02, text, transform=panels[0].get_xaxis_transform(), ha="center", va="bottom", fontsize=7)
    positions, labels = timeline.ticks(t_end)
    panels[-1].set_xticks(positions, labels)
    panels[-1].set_xlabel("time (s)" + ("; hatched: pauses without records, cut short" if timeline.cuts else ""))

    lines = [Line2D([], [], color="#1f4e99", lw=1.6, label="physical position"),
             Line2D([], [], color="#2ca02c", lw=1.0, ls="--", label="controller count XACTUAL (homing redefines it)"),
             Patch(color="#ff9900", alpha=0.35, label="home sensor"),
             Line2D([], [], color="#cc0000", marker="x", ls="", label="latch event")]
    if turn_ends:
        lines.append(Line2D([], [], color="#555555", lw=0.8, ls=":", label="end of the turn"))
    phases = [Patch(color=PHASE_COLOURS.get(p, "#f7f7f7"), alpha=SPAN_ALPHA, label=p) for p in phase_order]
    # The heading, from the top in inches: the title, the legend of the lines, the phases' legend.
    height = fig.get_figheight()
    fig.suptitle(title, fontsize=12, y=1 - 0.12 / height, va="top")
    fig.legend(handles=lines, loc="upper center", bbox_to_anchor=(0.5, 1 - 0.4 / height), ncol=len(lines),
               fontsize=8, frameon=False)
    phase_rows = math.ceil(len(phases) / 3)
    if phases:
        fig.legend(handles=phases, loc="upper center", bbox_to_anchor=(0.5, 1 - 0.68 / height), ncol=3, fontsize=8,
                   title="shaded: the switch modes written (homing phases and moves)", title_fontsize=8,
                   frameon=False)
    fig.tight_layout(rect=(0, 0, 1, 1 - (0.7 + 0.17 * phase_rows) / height))
    fig.savefig(out, dpi=90)


def main(argv):
    p = argparse.ArgumentParser(description="Plot a simulated head's trace CSV as a PNG.")
    p.add_argument("trace", help="trace CSV written by the simulated head")
    p.add_argument("-o", "--output", required=True, help="PNG file to write")
    p.add_argument("--sensor", action="append", type=parse_sensor, default=[],
                   help="AXIS:CENTRE:WIDTH[:ROTATION[:JOINED]] physical sensor of an axis, for its band")
    p.add_argument("--library", action="append", type=parse_library, default=[],
                   help="AXIS:SENSORPOS[:FLIP] the axis's key-file SensorPos and FlipCoord, for the library's"
                        " coordinates (default: the physical ones)")
    p.add_argument("--title", default="Simulated pan/tilt head")
    a = p.parse_args(argv)
    try:
        rows = read_trace(a.trace)
    except (OSError, ValueError, csv.Error) as e:
        raise SystemExit("plot_trace: %s is not a trace that the simulated head wrote: %s" % (a.trace, e))
    plot(rows, dict(a.sensor), dict(a.library), a.output, a.title)
    print(a.output)


if __name__ == "__main__":
    main(sys.argv[1:])
