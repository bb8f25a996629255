#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
# On a real head the service refuses to start (exit 78) while its key file lacks a key that
# setting the head up requires, and names the key; the key file as the package installs it (every
# setting commented out) is refused so. A complete key file passes on to taking the head (which
# this machine has not: exit 1).
#   check_required_keys.sh MCPTD EXAMPLE_KEY_FILE CONFFILE_WRITER
set -uo pipefail
mcptd=$1 example=$2 writer=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$writer" mcptd pantilt.conf "$example" >"$scratch/installed.conf"
grep -v '^MaximumPositionDeviation=' "$example" >"$scratch/one-missing.conf"
# The last group's last key gone: only the tilt axis's backend group lacks it.
awk '/^\[TiltMotorBackend\]/{t=1} !(t && /^MaximumPositionDeviation=/)' "$example" >"$scratch/tilt-missing.conf"
failed=0
# name | key file | exit code | what stderr says
while IFS='|' read -r name conf code says; do
  err=$(MCPT_CONFIG= "$mcptd" --config "$scratch/$conf" --address unix:path="$scratch/no-bus" 2>&1 >/dev/null)
  rc=$?
  if [ "$rc" -ne "$code" ] || ! grep -qF -- "$says" <<<"$err"; then
    echo "FAILED $name: exit $rc (expected $code), stderr: $err (expected: $says)"
    failed=1
  else
    echo "ok     $name: exit $rc"
  fi
done <<EOF2
the installed key file|installed.conf|78|[Pan] RotationSteps is not set; set the head's keys there (man 5 pantilt.conf)
a key missing in both axes' backends|one-missing.conf|78|[PanMotorBackend] MaximumPositionDeviation is not set
a key missing in the tilt backend|tilt-missing.conf|78|[TiltMotorBackend] MaximumPositionDeviation is not set
EOF2
cp "$example" "$scratch/complete.conf"
err=$("$mcptd" --config "$scratch/complete.conf" --address unix:path="$scratch/no-bus" 2>&1 >/dev/null)
rc=$?
if [ "$rc" -ne 1 ] || grep -q "is not set" <<<"$err"; then
  echo "FAILED a complete key file: exit $rc, stderr: $err"
  failed=1
else
  echo "ok     a complete key file passes on to taking the head: exit $rc"
fi
exit "$failed"
