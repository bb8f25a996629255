#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
"""Writes the tables of docs/performance.md from the JSON output of the two benchmarks.

Usage: performance_table.py FLOOR.json HOMING.json DOC.md
The part of DOC.md between the two marker lines is replaced; the rest stays as written.
"""
import json
import sys

BEGIN = "<!-- tables: begin (written by scripts/performance) -->"
END = "<!-- tables: end -->"

NULL_TARGET = 2.0
KERNEL_TARGET = 1.10
EXTREME_TARGET = 1.2
HOMING_TARGET = 1.10

HOT = [
    ("get_pos", "`mcpt_get_pos`"),
    ("get_stat", "`mcpt_get_stat`"),
    ("read_reg", "`mcpt_read_reg`"),
    ("write_reg", "`mcpt_write_reg`"),
    ("move_dist", "`mcpt_move_dist`"),
    ("move_dest", "`mcpt_move_dest`"),
    ("move_cont", "`mcpt_move_cont`"),
    ("move_stop", "`mcpt_move_stop`"),
    ("limited_enter_leave", "`mcpt_set_power_modes` limited, then default"),
    ("home_position", "`mcpt_home_position`, sleeps skipped"),
]
EXTREMES = [
    ("x_min_r_51200", "INT_MIN", "51200"),
    ("x_max_r_51200", "INT_MAX", "51200"),
    ("x_min_r_1", "INT_MIN", "1"),
    ("x_max_r_1", "INT_MAX", "1"),
    ("x_min_r_max", "INT_MIN", "INT_MAX"),
    ("x_max_r_max", "INT_MAX", "INT_MAX"),
]
EXPORTED = ["init", "setup", "get_pos", "get_stat", "read_reg", "write_reg", "move_dist", "move_dest",
            "move_cont", "move_stop", "set_power_modes", "get_power_modes"]


def medians(path):
    with open(path) as f:
        data = json.load(f)
    rows = {}
    for b in data["benchmarks"]:
        name = b["run_name"]
        # Medians of repeated runs; a single run (no aggregates) stands for itself.
        if b.get("aggregate_name") == "median" or (b.get("run_type") == "iteration" and name not in rows):
            rows[name] = b
    return data["context"], rows


def ns(v):
    return f"{v:,.0f}" if v >= 1000 else f"{v:.1f}"


def verdict(ratio, target):
    if ratio <= target:
        return "met"
    return f"**missed by {100 * (ratio / target - 1):.1f} %**"


def find(rows, prefix):
    for name, b in rows.items():
        if name.startswith(prefix):
            return b
    raise KeyError(prefix)


def tables(floor_path, homing_path):
    ctx, rows = medians(floor_path)
    out = []
    reps = find(rows, "get_pos/null").get("repetitions", 1)
    out.append(f"Run of {ctx['date']}: {ctx['num_cpus']} CPUs at {ctx['mhz_per_cpu']} MHz, "
               f"load average {', '.join(f'{x:.1f}' for x in ctx.get('load_avg', []))}; medians of {reps} repetitions.")
    out.append("")
    out.append("**Hot calls against their floors** (ns per call; the floors as described above)")
    out.append("")
    out.append("| call | transfers | heap allocations | null driver | null floor | × null floor (≤ 2.0) "
               "| kernel driver | kernel floor | × kernel floor (≤ 1.10) |")
    out.append("|---|---:|---:|---:|---:|---|---:|---:|---|")
    for key, label in HOT:
        n = find(rows, f"{key}/null/")
        k = find(rows, f"{key}/kernel/")
        out.append(f"| {label} | {n['transfers']:.0f} | {n['allocs']:.0f} | {ns(n['ns_call'])} | {ns(n['ns_floor'])} "
                   f"| {n['ratio']:.2f} {verdict(n['ratio'], NULL_TARGET)} | {ns(k['ns_call'])} | {ns(k['ns_floor'])} "
                   f"| {k['ratio']:.2f} {verdict(k['ratio'], KERNEL_TARGET)} |")
    out.append("")
    out.append("**Position arithmetic at the extremes** (pan axis, null driver; against the typical call: "
               "XACTUAL 12345, RotationSteps 51200)")
    out.append("")
    out.append("| call | XACTUAL | RotationSteps | ns | typical ns | × typical (≤ 1.2) |")
    out.append("|---|---|---|---:|---:|---|")
    worst = {}
    for call in ("get_pos", "move_dest"):
        for key, x, r in EXTREMES:
            b = find(rows, f"extreme/{call}/{key}/")
            worst[call] = max(worst.get(call, 0), b["ratio"])
            out.append(f"| `mcpt_{call}` | {x} | {r} | {ns(b['ns_call'])} | {ns(b['ns_floor'])} "
                       f"| {b['ratio']:.2f} {verdict(b['ratio'], EXTREME_TARGET)} |")
    out.append("")
    out.append("**Heap allocations per exported call** (counted once; in brackets those asked for by the "
               "library's own code rather than by the platform calls it makes)")
    out.append("")
    a = find(rows, "allocations")
    out.append("| " + " | ".join(f"`mcpt_{c}`" for c in EXPORTED) + " |")
    out.append("|" + "---:|" * len(EXPORTED))
    out.append("| " + " | ".join(f"{a[c]:.0f} ({a[c + '_by_library']:.0f})" for c in EXPORTED) + " |")
    out.append("")
    hctx, hrows = medians(homing_path)
    h = find(hrows, "BM_HomeBothAxes")
    hreps = h.get("repetitions", 1)
    out.append(f"**Homing of both axes on the simulated head in real time** (median of {hreps} homings)")
    out.append("")
    out.append("| wall time of `mcpt_home_position` | time during which either axis moves | ratio (≤ 1.10) |")
    out.append("|---:|---:|---|")
    out.append(f"| {h['wall_ms']:.0f} ms | {h['moving_ms']:.0f} ms | {h['ratio']:.3f} {verdict(h['ratio'], HOMING_TARGET)} |")
    return "\n".join(out)


def replace_section(doc_path, begin, end, text):
    """Replaces what stands between the lines begin and end of the file doc_path with text."""
    with open(doc_path) as f:
        doc = f.read()
    if begin not in doc or end not in doc:
        sys.exit(f"{doc_path}: the marker lines {begin} and {end} are missing")
    head, rest = doc.split(begin, 1)
    _, tail = rest.split(end, 1)
    with open(doc_path, "w") as f:
        f.write(head + begin + "\n" + text + "\n" + end + tail)


def main():
    floor_path, homing_path, doc_path = sys.argv[1:4]
    replace_section(doc_path, BEGIN, END, tables(floor_path, homing_path))


if __name__ == "__main__":
    main()
