#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
# Installs the build into a scratch root as a package would (DESTDIR, prefix /usr) and checks the
# units of the front-ends that this build has (mcpt-onvifd, mcpt-mqtt, mcpt-web, mcpt-camera): placeholders filled, the
# programs and pages they name installed under the prefix, their own user in the head service's
# callers' group (from the installed sysusers file), and systemd's rating at 3.0 or below. Usage:
#   check_front_end_units.sh CMAKE BUILD_DIR SYSTEMD_ANALYZE SYSTEMD_SYSUSERS
# Exit 0 when every check holds, 1 when one fails, 77 (skipped) without systemd's tools or without
# a front-end.
set -uo pipefail
cmake=$1 build=$2 analyze=$3 sysusers=$4
if [ -z "$analyze" ] || [ -z "$sysusers" ]; then
  echo "SKIP: systemd-analyze or systemd-sysusers missing (scripts/install-deps installs them)"
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
value() { sed -n "s/^$2=[[:space:]]*//p" "$1" | tail -n 1; }

root=$scratch/root
DESTDIR=$root "$cmake" --install "$build" --prefix /usr >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log"; echo "FAIL: cmake --install with DESTDIR failed"; exit 1; }
mkdir -p "$root/etc"
"$sysusers" --root="$root" >"$scratch/sysusers.txt" 2>&1 || { cat "$scratch/sysusers.txt"; fail "systemd-sysusers failed"; }

checked=0
for unit in mcpt-onvifd.service mcpt-mqtt.service mcpt-web.service mcpt-camera.service; do
  file=$root/usr/lib/systemd/system/$unit
  [ -f "$file" ] || continue
  checked=$((checked + 1))
  grep -q '@[A-Z_]*@' "$file" && fail "$unit keeps a placeholder: $(grep -o '@[A-Z_]*@' "$file" | head -n 1)"
  program=$(value "$file" ExecStart | cut -d' ' -f1)
  case "$program" in
    /usr/*) [ -x "$root$program" ] || fail "$unit starts $program, which the install did not put there" ;;
    *) fail "$unit starts $program, outside the prefix /usr" ;;
  esac
  doc=$(value "$file" Documentation)
  [ -f "$root${doc#file:}" ] || fail "$unit: Documentation=$doc is not installed"
  user=$(value "$file" User)
  group=$(value "$file" SupplementaryGroups | cut -d" " -f1)  # the callers' group comes first
  grep -q "^$user:" "$root/etc/passwd" || fail "$unit runs as '$user', which no installed sysusers file creates"
  grep -q "^$group:.*[:,]$user\(,\|$\)" "$root/etc/group" || fail "$unit: '$user' is not in the callers' group '$group'"
  if ! "$analyze" security --offline=true --root="$root" --threshold=30 "$unit" >"$scratch/security.txt" 2>&1; then
    cat "$scratch/security.txt"
    fail "systemd-analyze security rates $unit above 3.0 (or cannot read it)"
  fi
  grep -o 'Overall exposure level.*' "$scratch/security.txt"
done
if [ "$checked" -eq 0 ]; then
  echo "SKIP: this build has no front-end"
  exit 77
fi
[ "$failures" -eq 0 ] && echo "all checks passed" && exit 0
exit 1
