#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
# The packaging follows the build: debian/changelog's version is the project's version, and the
# library's symbols file lists exactly the exported interface (tests/abi/interface.txt), so that
# a version or a call changed in one place and not the other fails here and not only in the
# package build.
#   check_packaging_matches.sh SOURCE_DIR PROJECT_VERSION
set -uo pipefail
src=$1 version=$2
failed=0
changelog=$(sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p' "$src/debian/changelog")
if [ "${changelog%%-*}" != "$version" ]; then
  echo "FAILED debian/changelog is at $changelog, the project at $version (add a changelog entry)"
  failed=1
else
  echo "ok     debian/changelog is at the project's version $version"
fi
symbols=$(sed -n 's/^ \([A-Za-z_][A-Za-z0-9_]*\)@Base .*/\1/p' "$src"/debian/libmotorcontrol-pan-tilt-wrenfall1.symbols | sort)
if ! diff <(sort "$src/tests/abi/interface.txt") <(printf '%s\n' "$symbols"); then
  echo "FAILED the symbols file and tests/abi/interface.txt differ (< interface only, > symbols file only)"
  failed=1
else
  echo "ok     the symbols file lists the interface's $(printf '%s\n' "$symbols" | wc -l) symbols"
fi
newest=$(sed -n 's/^ [A-Za-z_0-9]*@Base \(.*\)$/\1/p' "$src"/debian/libmotorcontrol-pan-tilt-wrenfall1.symbols | sort -V | tail -n 1)
if [ "$(printf '%s\n%s\n' "$newest" "$version" | sort -V | tail -n 1)" != "$version" ]; then
  echo "FAILED the symbols file names version $newest, above the project's $version"
  failed=1
fi
exit "$failed"
