#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
# Installs the build twice into a scratch folder, as a package would (DESTDIR, prefix /usr) and as
# a user would (--prefix), and checks the service's system files there. Usage:
#   check_installed_service.sh CMAKE BUILD_DIR SYSTEMD_ANALYZE SYSTEMD_SYSUSERS [LINE]
# LINE, when given, is added to the installed unit's [Service] section first: the checks' own test
# shows that they catch a unit with it.
# Exit 0 when every check holds, 1 when one fails, 77 (skipped) without systemd's tools.
set -uo pipefail
cmake=$1 build=$2 analyze=$3 sysusers=$4 extra_line=${5:-}
if [ -z "$analyze" ] || [ -z "$sysusers" ]; then
  echo "SKIP: systemd-analyze or systemd-sysusers missing (scripts/install-deps installs them)"
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The value of KEY= in a unit-style file (the last one), without surrounding blanks.
value() { sed -n "s/^$2=[[:space:]]*//p" "$1" | tail -n 1; }

check_root() {  # ROOT PREFIX: the files of an install of PREFIX, found under ROOT
  local root=$1 prefix=$2 unit activation
  unit=$root$prefix/lib/systemd/system/mcptd.service
  activation=$root$prefix/share/dbus-1/system-services/io.wrenfall.PanTilt1.service
  for f in "$unit" "$activation" "$root$prefix/share/dbus-1/system.d/io.wrenfall.PanTilt1.conf" \
           "$root$prefix/lib/sysusers.d/mcptd.conf" "$root$prefix/lib/udev/rules.d/60-mcptd.rules"; do
    [ -f "$f" ] || { fail "not installed: ${f#"$root"}"; continue; }
    grep -q '@[A-Z_]*@' "$f" && fail "${f#"$root"} keeps a placeholder: $(grep -o '@[A-Z_]*@' "$f" | head -n 1)"
  done
  [ -f "$unit" ] && [ -f "$activation" ] || return

  # The programs the unit starts are the ones this install put under its own prefix.
  local key program
  for key in ExecStart ExecStopPost; do
    program=$(value "$unit" "$key" | cut -d' ' -f1)
    case "$program" in
      "$prefix"/*) [ -x "$root$program" ] || fail "$key names $program, which the install did not put there" ;;
      *) fail "$key names $program, outside the prefix $prefix" ;;
    esac
  done
  local doc
  doc=$(value "$unit" Documentation)
  [ -f "$root${doc#file:}" ] || fail "Documentation=$doc is not installed"

  # The library's shared axis records and locks (the service user's POSIX shared memory and
  # semaphores) outlive a stop of the service: a unit that removes them loses the reference.
  case "$(value "$unit" RemoveIPC | tr '[:upper:]' '[:lower:]')" in
    1|y|yes|t|true|on) fail "the unit removes the service user's IPC objects (RemoveIPC=), the library's records" ;;
  esac

  # Starting the service never homes: neither the unit nor the activation file asks for it.
  grep -Eq '^Exec(Start)?=.*--home' "$unit" "$activation" && fail "the unit or the activation file passes --home"

  # Activation goes through the alias that only an enabled unit has, and for the unit's bus name.
  local alias systemd_service
  systemd_service=$(value "$activation" SystemdService)
  alias=$(value "$unit" Alias)
  [ -n "$alias" ] && [ "$systemd_service" = "$alias" ] && [ "$alias" != mcptd.service ] ||
    fail "the activation file starts '$systemd_service', not the enabled unit's alias '$alias'"
  [ "$(value "$activation" Name)" = "$(value "$unit" BusName)" ] ||
    fail "the activation file's Name= is not the unit's BusName="
}

# A package's install: systemd rates the unit where it lies in the scratch root.
DESTDIR=$scratch/root "$cmake" --install "$build" --prefix /usr >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log"; fail "cmake --install with DESTDIR failed"; exit 1; }
if [ -n "$extra_line" ]; then
  sed -i "/^\[Service\]/a $extra_line" "$scratch/root/usr/lib/systemd/system/mcptd.service"
fi
check_root "$scratch/root" /usr
if ! "$analyze" security --offline=true --root="$scratch/root" --threshold=10 mcptd.service >"$scratch/security.txt" 2>&1; then
  cat "$scratch/security.txt"
  fail "systemd-analyze security rates the installed unit above 1.0 (or cannot read it)"
fi
grep -o 'Overall exposure level.*' "$scratch/security.txt"

# The service's user and group, created from the installed sysusers file: the user owns the
# device node (the udev rule names it), the callers' group is another group that it is not in.
mkdir -p "$scratch/root/etc"
"$sysusers" --root="$scratch/root" >"$scratch/sysusers.txt" 2>&1 || { cat "$scratch/sysusers.txt"; fail "systemd-sysusers failed"; }
rule=$scratch/root/usr/lib/udev/rules.d/60-mcptd.rules
owner=$(sed -n 's/.*OWNER="\([^"]*\)".*/\1/p' "$rule")
device_group=$(sed -n 's/.*GROUP="\([^"]*\)".*/\1/p' "$rule")
grep -q "^$owner:" "$scratch/root/etc/passwd" || fail "the udev rule's OWNER '$owner' is no user of the sysusers file"
grep -q 'MODE="0600"' "$rule" || fail "the device node is not for its owner alone: $(grep -v "^#" "$rule")"
user=$(value "$scratch/root/usr/lib/systemd/system/mcptd.service" User)
[ "$user" = "$owner" ] || fail "the unit runs as '$user', the device belongs to '$owner'"
callers=$(sed -n 's/.*<policy group="\([^"]*\)">.*/\1/p' "$scratch/root/usr/share/dbus-1/system.d/io.wrenfall.PanTilt1.conf" | head -n 1)
if ! grep -q "^$callers:" "$scratch/root/etc/group"; then
  fail "the policy's callers' group '$callers' is not created by the sysusers file"
elif [ "$callers" = "$device_group" ] || grep -q "^$callers:.*[:,]$owner\(,\|$\)" "$scratch/root/etc/group"; then
  fail "the callers' group '$callers' reaches the device node (its group, or the service user in it)"
fi

# A user's install under another prefix than the configured one: the unit names that prefix.
"$cmake" --install "$build" --prefix "$scratch/opt" >"$scratch/install-prefix.log" 2>&1 ||
  { cat "$scratch/install-prefix.log"; fail "cmake --install --prefix failed"; }
check_root "" "$scratch/opt"

[ "$failures" -eq 0 ] && echo "all checks passed" && exit 0
exit 1
