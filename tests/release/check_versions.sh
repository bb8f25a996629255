#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
# Every program answers --version with its name and the project's version (and, where it runs on
# the library, the library's), exits 0 and prints nothing else:
#   check_versions.sh VERSION NAME=PROGRAM[:library] ...
set -uo pipefail
version=$1; shift
failed=0
for entry in "$@"; do
  name=${entry%%=*} rest=${entry#*=}
  program=${rest%:library} expected="$name $version"
  [ "$rest" != "$program" ] && expected+=" (library $version)"
  out=$("$program" --version 2>&1); rc=$?
  if [ "$rc" -ne 0 ] || [ "$out" != "$expected" ]; then
    echo "FAILED $name --version: exit $rc, printed '$out', expected '$expected'"
    failed=1
  else
    echo "ok     $out"
  fi
done
exit "$failed"
