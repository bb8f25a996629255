#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
"""The census of POSIX semaphores and shared-memory objects around a test run (CTest fixture).

    shm_census.py start FILE   notes the objects in /dev/shm and the time
    shm_census.py check FILE   fails naming every object that came after the start and is left

An object counts as left when no process maps it or holds it open: on a machine where other runs go
on at the same time, the objects their live processes use are theirs, not leftovers. One that a
test is about to remove gets a few seconds to go. What such a run leaves meanwhile cannot be told
from this one's: MCPT_SHM_CENSUS=off skips the check there.
"""

import glob
import json
import os
import sys
import time

SHM = "/dev/shm"
SETTLE_S = 3.0


def listing():
    try:
        return set(os.listdir(SHM))
    except OSError:
        return set()


def in_use():
    """The /dev/shm names that a live process maps or holds open (as far as this user may see)."""
    used = set()
    for maps in glob.glob("/proc/[0-9]*/maps"):
        try:
            with open(maps) as f:
                for line in f:
                    at = line.find(SHM + "/")
                    if at >= 0:
                        used.add(line[at + len(SHM) + 1:].split()[0])
        except OSError:
            pass
    for fd in glob.glob("/proc/[0-9]*/fd/*"):
        try:
            target = os.readlink(fd)
        except OSError:
            continue
        if target.startswith(SHM + "/"):
            used.add(target[len(SHM) + 1:].split()[0])
    return used


def created_since(name, since):
    try:
        return os.stat(os.path.join(SHM, name)).st_ctime >= since - 1
    except OSError:
        return False


def main():
    what, path = sys.argv[1], sys.argv[2]
    if what == "start":
        with open(path, "w") as f:
            json.dump({"time": time.time(), "names": sorted(listing())}, f)
        return 0
    if os.environ.get("MCPT_SHM_CENSUS") == "off":
        print("the check of /dev/shm is off (MCPT_SHM_CENSUS=off)")
        return 0
    with open(path) as f:
        start = json.load(f)
    before = set(start["names"])
    deadline = time.time() + SETTLE_S
    while True:
        left = sorted(n for n in listing() - before - in_use() if created_since(n, start["time"]))
        if not left or time.time() >= deadline:
            break
        time.sleep(0.2)
    if left:
        print(f"{len(left)} semaphore(s) and shared-memory object(s) were left in {SHM} by the tests:")
        for name in left:
            print(f"  {name}")
        print("(another test run on this machine at the same time leaves its objects here too: "
              "MCPT_SHM_CENSUS=off skips this check there)")
        return 1
    print(f"nothing left in {SHM}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
