#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
"""Homes the head, then follows a slow pan sweep, printing position and status as it goes.

    python3 pan_sweep.py [KEY_FILE] [--speed USTEPS_PER_S] [--span USTEPS] [--interval SECONDS]

The pan axis sweeps from its home position a span to the positive side, back through home the same
span to the negative side (positions count within one turn, so that side reads 51200 - span), and
home again. Positions are microsteps, speeds microsteps per second. The library's warnings and
errors go to stderr through Python's logging (logger "mcpt"); --verbose shows its notices too.
Exits 1 when the pan axis reports the failed status.
"""

import argparse
import logging
import os

import mcpt

HERE = os.path.dirname(os.path.abspath(__file__))


def sweep(axis, distance, speed, interval):
    """Moves the axis by distance and prints its position and status until it stands still."""
    print(f"== {axis.name}: by {distance:+d} at {speed} usteps/s")
    axis.move_by(distance, speed)
    for position, status in axis.follow(interval=interval, timeout=120):
        print(f"{axis.name} position {position:6d}  {status}", flush=True)
    return status


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("key_file", nargs="?",
                        default=os.environ.get("MCPT_CONFIG", os.path.join(HERE, "pantilt.conf")))
    parser.add_argument("--speed", type=int, default=4000)
    parser.add_argument("--span", type=int, default=6400)
    parser.add_argument("--interval", type=float, default=0.25)
    parser.add_argument("--verbose", action="store_true", help="the library's messages on stderr too")
    args = parser.parse_args()
    logging.basicConfig(level=logging.INFO if args.verbose else logging.WARNING, format="%(name)s: %(message)s")

    with mcpt.Head(args.key_file) as head:
        head.home()
        print(f"homed: pan {head.pan.position} ({head.pan.status}), tilt {head.tilt.position} ({head.tilt.status})")
        ok = True
        for distance in (args.span, -2 * args.span, args.span):
            ok = sweep(head.pan, distance, args.speed, args.interval).ok and ok
        print(f"pan: position {head.pan.position}, status {head.pan.status}")
    return 0 if ok else 1


if __name__ == "__main__":
    raise SystemExit(main())
