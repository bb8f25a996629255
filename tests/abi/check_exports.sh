#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
# Compares the shared library's defined dynamic symbols with the interface list, both ways.
set -euo pipefail
lib=$1
expected=$2
actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//' | sort -u)
if ! diff <(sort -u "$expected") <(printf '%s\n' "$actual"); then
  echo "exported symbols differ from the interface (< missing, > unexpected)" >&2
  exit 1
fi
echo "exports match the interface: $(printf '%s\n' "$actual" | wc -l) symbols"
