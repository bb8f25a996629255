#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
"""Writes the head service's tables of docs/performance.md from the service benchmark's JSON output.

Usage: service_table.py CALLS.json STOPS.json DOC.md [FAIR.json]
The part of DOC.md between the service's two marker lines is replaced (and, with FAIR.json, the part
between the fairness table's markers); the rest stays as written.
"""
import sys

from performance_table import find, medians, replace_section, verdict

BEGIN = "<!-- service tables: begin (written by scripts/performance) -->"
END = "<!-- service tables: end -->"

FAIR_BEGIN = "<!-- service fairness table: begin (written by scripts/performance) -->"
FAIR_END = "<!-- service fairness table: end -->"

CALL_TARGET = 1.2
FAIR_TARGET = 2.0
STOP_TARGET_MS = 20.0

# The calls through the service, and the library calls that each makes ("" for none).
CALLS = [
    ("Get", "none: `Position` from the last state"),
    ("Poll", "`mcpt_get_stat`, `mcpt_get_pos`"),
    ("MoveTo", "`mcpt_move_dest`"),
    ("Stop", "`mcpt_move_stop`"),
]
LOADS = [
    ("BM_StopUnderFlood", lambda b: f"{b['connections']:.0f} connections with {b['outstanding']:.0f} Poll calls "
                                    "outstanding each"),
    ("BM_StopBehindPipelinedPolls", lambda b: f"one connection pipelining {b['polls']:,.0f} Poll calls"),
]


def tables(calls_path, stops_path):
    ctx, rows = medians(calls_path)
    reps = find(rows, "BM_Poll").get("repetitions", 1)
    out = [f"Run of {ctx['date']}: {ctx['num_cpus']} CPUs at {ctx['mhz_per_cpu']} MHz, load average "
           f"{', '.join(f'{x:.1f}' for x in ctx.get('load_avg', []))}; medians of {reps} repetitions; "
           "both heads on the real clock.", "",
           "**A call through the service against the library calls it makes** (µs per call, the pan axis; "
           "Ping timed beside each call)", "",
           "| call | through the service | Ping | service − Ping | library calls it makes "
           "| the service head's transfers per call | those calls directly "
           f"| (service − Ping) / direct (≤ {CALL_TARGET}) |",
           "|---|---:|---:|---:|---|---:|---:|---|"]
    for name, made in CALLS:
        b = find(rows, f"BM_{name}/")
        service, ping = b["service_us"], b["ping_us"]
        row = (f"| `{name}` | {service:,.0f} | {ping:,.0f} | {service - ping:,.0f} | {made} "
               f"| {b['service_transfers']:.2f} ")
        if "direct_us" in b:
            row += f"| {b['direct_us']:,.0f} | {b['ratio']:.2f} {verdict(b['ratio'], CALL_TARGET)} |"
        else:
            row += "| | |"
        out.append(row)
    _, srows = medians(stops_path)
    out += ["", "**A Stop under load** (ms from sending `Stop` on a connection of its own, while the pan axis "
                "runs: until its reply, and until the head's VMAX reads 0)", "",
            f"| load | stops | reply, median | reply, max | at the head, median | at the head, max "
            f"| median at the head ≤ {STOP_TARGET_MS:.0f} ms |",
            "|---|---:|---:|---:|---:|---:|---|"]
    for name, describe in LOADS:
        b = find(srows, name)
        met = "met" if b["head_median_ms"] <= STOP_TARGET_MS else "**missed**"
        out.append(f"| {describe(b)} | {b['stops']:.0f} | {b['reply_median_ms']:,.1f} | {b['reply_max_ms']:,.1f} "
                   f"| {b['head_median_ms']:,.1f} | {b['head_max_ms']:,.1f} | {met} |")
    return "\n".join(out)


FLOODS = [
    ("BM_MoveToUnderOutsiderFlood", "an outsider (`nobody`)"),
    ("BM_MoveToBehindMemberBacklog", "another member"),
]


def fairness_table(fair_path):
    ctx, rows = medians(fair_path)
    out = [f"Run of {ctx['date']}: {ctx['num_cpus']} CPUs at {ctx['mhz_per_cpu']} MHz, load average "
           f"{', '.join(f'{x:.1f}' for x in ctx.get('load_avg', []))}.", "",
           "**A member's `MoveTo` while another caller floods the service** (ms per call, one at a time; "
           "the ratios are to the idle median)", "",
           "| flooding caller | flood | moves each way | idle median | idle p99 | flooded median | flooded p99 "
           f"| median / idle median | p99 / idle median | median within {FAIR_TARGET:.0f} × |",
           "|---|---|---:|---:|---:|---:|---:|---:|---:|---|"]
    for name, who in FLOODS:
        b = find(rows, name)
        if name.endswith("OutsiderFlood") and not b["outsider"]:
            who += " — **not an outsider in this run** (the benchmark did not run as root)"
        met = "met" if b["median_ratio"] <= FAIR_TARGET else "**missed**"
        out.append(f"| {who} | {b['connections']:.0f} connections × {b['outstanding']:.0f} `Poll` outstanding "
                   f"| {b['moves']:.0f} | {b['idle_median_ms']:,.2f} | {b['idle_p99_ms']:,.2f} "
                   f"| {b['flood_median_ms']:,.1f} | {b['flood_p99_ms']:,.1f} | {b['median_ratio']:,.1f} "
                   f"| {b['p99_ratio']:,.1f} | {met} |")
    return "\n".join(out)


def main():
    calls_path, stops_path, doc_path = sys.argv[1:4]
    replace_section(doc_path, BEGIN, END, tables(calls_path, stops_path))
    if len(sys.argv) > 4:
        replace_section(doc_path, FAIR_BEGIN, FAIR_END, fairness_table(sys.argv[4]))


if __name__ == "__main__":
    main()
