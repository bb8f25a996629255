#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
"""Runs the shell blocks of README.md and docs/*.md that are marked as runnable, as a reader would.

A block is runnable when the line before its opening fence is the marker

    <!-- runnable -->

(an HTML comment: no page shows it). Blocks run in the order they stand, README.md first and then
the pages by name, each page in one bash of its own (so a block sees what the blocks above it on
the same page exported), from a scratch folder that looks like the source tree beside its build
folder: `build` there is the build under test, every other top-level entry the source's own. The
simulated head is the tool's per-user head in a fresh XDG_RUNTIME_DIR (HOME and TMPDIR are fresh
too), on the virtual clock, and nothing of the caller's environment steers mcpt or the head. Any block that fails fails the test,
named by its page and line, with its output. Afterwards the service that a block started is ended
and the library's records of every head made there are removed.

    run_docs.py SOURCE_DIR BUILD_DIR [PAGE.md ...]
"""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

MARKER = "<!-- runnable -->"
FENCE = re.compile(r"^(```+|~~~+)\s*(\w*)")
SHELLS = ("sh", "bash", "shell", "console", "")
BLOCK_TIMEOUT_S = 120


def runnable_blocks(path):
    """(line number, text) of each marked shell block of a page."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    blocks = []
    i = 0
    while i < len(lines):
        fence = FENCE.match(lines[i])
        if fence and i > 0 and lines[i - 1].strip() == MARKER:
            if fence.group(2) not in SHELLS:
                sys.exit(f"{path}:{i + 1}: a runnable block must be a shell block, not '{fence.group(2)}'")
            end = i + 1
            while end < len(lines) and not lines[end].startswith(fence.group(1)):
                end += 1
            blocks.append((i + 1, "\n".join(lines[i + 1:end])))
            i = end
        i += 1
    return blocks


def scratch_tree(source, build, root):
    """A folder that looks like the source tree, with the build under test as build/."""
    tree = os.path.join(root, "tree")
    os.mkdir(tree)
    for name in os.listdir(source):
        if name in ("build", ".git") or name.startswith("build-"):
            continue
        os.symlink(os.path.join(source, name), os.path.join(tree, name))
    os.symlink(os.path.abspath(build), os.path.join(tree, "build"))
    return tree


def environment(root):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("MCPT_") and k not in ("LD_PRELOAD", "DBUS_SESSION_BUS_ADDRESS")}
    runtime = os.path.join(root, "runtime")
    os.mkdir(runtime, 0o700)
    env.update(XDG_RUNTIME_DIR=runtime, MCPT_SIM_CLOCK="virtual", HOME=os.path.join(root, "home"),
               TMPDIR=os.path.join(root, "tmp"))
    os.mkdir(env["HOME"])
    os.mkdir(env["TMPDIR"])
    return env


def run_page(page, blocks, tree, env, shown):
    """Runs the page's blocks in one bash; None, or the failure as text."""
    script = ["set -eo pipefail"]
    for line, text in blocks:
        script.append(f"echo '== {shown}:{line}' >&2")
        script.append(text)
    # Each block's own end is checked: the marker of the next one is where the last one passed.
    try:
        done = subprocess.run(["bash", "-c", "\n".join(script)], cwd=tree, env=env, capture_output=True,
                              text=True, timeout=BLOCK_TIMEOUT_S * len(blocks))
    except subprocess.TimeoutExpired as e:
        return f"{shown}: the blocks did not end within {BLOCK_TIMEOUT_S * len(blocks)} s\n{e.stderr or ''}"
    if done.returncode == 0:
        return None
    failed = re.findall(r"^== (\S+)$", done.stderr, re.M)
    where = failed[-1] if failed else shown
    return (f"{where}: the block failed (exit {done.returncode})\n--- stdout\n{done.stdout}"
            f"--- stderr\n{done.stderr}")


def clean_up(build, env, root):
    """Ends the service a block started and removes the records of the heads made meanwhile."""
    mcpt = os.path.join(build, "tools", "mcpt", "mcpt")
    sim = os.path.join(build, "sim", "mcpt-sim")
    for state in glob.glob(os.path.join(root, "**", "*.state"), recursive=True):
        local = dict(env, MCPT_SIM_STATE=state)
        subprocess.run([mcpt, "--sim", "service", "stop"], env=local, capture_output=True, timeout=60)
        shown = subprocess.run([sim, "--state", state, "state"], env=local, capture_output=True, text=True,
                               timeout=60).stdout
        prefix = re.search(r"library records under (\S+)", shown)
        if prefix:
            for leftover in glob.glob(f"/dev/shm/{prefix.group(1)}*") + glob.glob(f"/dev/shm/sem.{prefix.group(1)}*"):
                os.unlink(leftover)


def main():
    source, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    pages = sys.argv[3:] or (["README.md"] + sorted(os.path.relpath(p, source)
                                                    for p in glob.glob(os.path.join(source, "docs", "*.md"))))
    root = tempfile.mkdtemp(prefix="mcpt-docs-")
    failures = []
    ran = 0
    try:
        tree = scratch_tree(source, build, root)
        env = environment(root)
        for page in pages:
            blocks = runnable_blocks(os.path.join(source, page))
            if not blocks:
                continue
            ran += len(blocks)
            failure = run_page(page, blocks, tree, env, page)
            print(f"{page}: {len(blocks)} block(s) {'FAILED' if failure else 'ran'}")
            if failure:
                failures.append(failure)
        clean_up(build, env, root)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    for f in failures:
        print(f, file=sys.stderr)
    if ran == 0:
        print("no runnable block found", file=sys.stderr)
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
