#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
# The packages as a user meets them, in a fresh root of this Debian release (debootstrap, cached):
#   tests/package/install_test.sh PACKAGES_DIR
# Installs the packages there with dpkg, checks what each put where the system looks for it, fills
# in the key files as the manual pages say, starts the service on the simulated head the way its
# unit does (its user, its state folder, the system bus), drives it as a user of the pantilt group
# with the tool and from Python, upgrades to a rebuilt version of the packages, removes them
# (conffiles kept) and purges them (nothing left).
#
# systemd does not run as PID 1 in the root: the maintainer scripts' systemctl steps are skipped
# there, as on any system without systemd running. What the unit would do is done by hand as the
# unit says (User=, StateDirectory=, ExecStart=), and the units are checked with systemd-analyze
# verify. The output says which steps ran and which were only checked.
#
# The root is made once from the mirror that apt uses here and kept as a tarball outside the work
# tree ($MCPT_INSTALL_TEST_CACHE, default /var/cache/mcpt-install-test); later runs unpack it (a
# few seconds) and need no network. Needs root. Runs under a lock, so that two runs take turns.
set -euo pipefail
dir=${1:?usage: tests/package/install_test.sh PACKAGES_DIR}
cache=${MCPT_INSTALL_TEST_CACHE:-/var/cache/mcpt-install-test}
arch=$(dpkg --print-architecture)
. /etc/os-release
suite=$VERSION_CODENAME
mapfile -t debs < <(find "$dir" -maxdepth 1 -name '*.deb' ! -name '*-dbgsym_*' | sort)
[ ${#debs[@]} -gt 0 ] || { echo "install test: no packages in $dir" >&2; exit 1; }
names=()
for deb in "${debs[@]}"; do names+=("$(dpkg-deb --field "$deb" Package)"); done
version=$(dpkg-deb --field "${debs[0]}" Version)

mkdir -p "$cache"
exec 9>"$cache/lock"
flock -w 1800 9 || { echo "install test: another run holds the lock" >&2; exit 1; }

# What the packages need from the system (their Depends, first alternatives), and
# what the checks use: a compiler and CMake for the -dev package's hosts, the bus daemon for the
# service.
ours=" ${names[*]} "
include=$(for deb in "${debs[@]}"; do dpkg-deb --field "$deb" Depends | sed 's/^[A-Za-z-]*: //'; done |
  tr ',' '\n' | sed -E 's/\|.*//; s/\(.*\)//; s/:any//; s/[[:space:]]//g' | grep . |
  while read -r p; do [[ $ours == *" $p "* ]] || echo "$p"; done | sort -u | tr '\n' ,)
include+=systemd,dbus,python3-gi,gcc,libc6-dev,pkgconf,cmake,make
tarball=$cache/$suite-$arch-$(echo "$include" | md5sum | cut -c1-8).tar
if [ ! -s "$tarball" ]; then
  # The mirror apt uses for this release (from the machine's apt configuration).
  mirror=$(apt-cache policy | awk -v s="$suite/main" '$3 == s && / Packages$/ {print $2; exit}')
  [ -n "$mirror" ] || { echo "install test: no mirror for $suite/main in apt's sources" >&2; exit 1; }
  echo "install test: making a $suite root with debootstrap (once; kept in $tarball)"
  build=$(mktemp -d "$cache/root.XXXXXX")
  # The base system first; the rest through apt inside it, with /proc there for the packages'
  # scripts (and no service started by them).
  if ! debootstrap --variant=minbase "$suite" "$build" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
     ! { mount -t proc proc "$build/proc" &&
         printf '#!/bin/sh\nexit 101\n' >"$build/usr/sbin/policy-rc.d" && chmod +x "$build/usr/sbin/policy-rc.d" &&
         chroot "$build" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
           $(echo "$include" | tr , ' ') >>"$cache/debootstrap.log" 2>&1; }; then
    umount "$build/proc" 2>/dev/null || true
    tail -n 20 "$cache/debootstrap.log" >&2
    grep -q " $build/" /proc/self/mounts || rm -rf --one-file-system "$build"
    exit 1
  fi
  umount "$build/proc"
  rm -f "$build/usr/sbin/policy-rc.d"
  chroot "$build" apt-get clean
  rm -rf "$build"/var/cache/apt/archives/*.deb
  tar -C "$build" -cf "$tarball.part" . && mv "$tarball.part" "$tarball"
  rm -rf --one-file-system "$build"
  # A root made for other dependencies is not used again (about a gigabyte each).
  find "$cache" -maxdepth 1 -name "$suite-$arch-*.tar" ! -path "$tarball" -delete
fi

root=$(mktemp -d /var/tmp/mcpt-install-test.XXXXXX)
cleanup() {
  # Whatever still runs in the root (the bus, a service left by a failed step).
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && kill "${p#/proc/}" 2>/dev/null
  done
  for m in run dev/shm proc; do umount -l "$root/$m" 2>/dev/null || true; done
  # Never remove through a mount that is still there.
  if grep -q " $root/" /proc/self/mounts; then
    echo "install test: $root still has mounts; left in place" >&2
  else
    rm -rf --one-file-system "$root"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM
tar -C "$root" -xf "$tarball"
chmod 0755 "$root"  # the root folder as the root of a system: open to every user
# The root's own /dev nodes (debootstrap made them), its own /dev/shm for the library's semaphores
# and shared records, and /run: nothing of this machine's /dev is mounted into it.
mount -t proc proc "$root/proc"
mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
mount -t tmpfs tmpfs "$root/run"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 "$@"; }
as_user() { in_root runuser -u "$1" -- /usr/bin/env HOME=/home/"$1" "${@:2}"; }
# The tool as alice, through the service on the system bus that drives the simulated head (the tool
# takes a service on a simulated head only when told which head).
alice_mcpt() {
  as_user alice MCPT_SERVICE_ADDRESS=unix:path=/run/dbus/system_bus_socket MCPT_SIM_STATE=/run/mcptd/head.state \
    mcpt --sim --service "$@"
}
mkdir -p "$root/packages"
cp "${debs[@]}" "$root/packages/"

failed=0
check() {  # check WHAT COMMAND...: runs the command, prints one line
  local what=$1; shift
  local out
  if out=$("$@" 2>&1); then
    echo "  ok      $what"
  else
    echo "  FAILED  $what"
    printf '%s\n' "$out" | tail -n 20 | sed 's/^/          /'
    failed=1
  fi
}
only_checked() { echo "  checked $*"; }

echo "install test: dpkg -i ${names[*]} (in a fresh $suite root)"
in_root sh -c 'dpkg -i /packages/*.deb' >"$root/dpkg-install.log" 2>&1 || { cat "$root/dpkg-install.log"; exit 1; }
check "no package is left half-configured" sh -c "! chroot '$root' dpkg --audit | grep ."
triplet=$(in_root gcc -dumpmachine)
lib=libmotorcontrol_pan_tilt_wrenfall.so.1

# The packages' files where the system reads them.
check "the loader finds $lib" sh -c "chroot '$root' ldconfig -p | grep -q -E '$lib .* => /(usr/)?lib/$triplet/$lib'"
check "the shim is in the private folder, not in the loader's cache" sh -c \
  "test -f '$root/usr/lib/$triplet/mcpt/libmcpt_sim_shim.so' && ! chroot '$root' ldconfig -p | grep -q libmcpt_sim_shim"
for program in mcpt mcptd mcpt-sim mcpt-onvifd mcpt-mqtt mcpt-web mcpt-camera; do
  [ -x "$root/usr/bin/$program" ] || continue
  check "$program --version says $version, and its manual page is there" sh -c \
    "chroot '$root' $program --version | grep -q ' ${version%%[+~]*}' && chroot '$root' man -w $program >/dev/null 2>&1 ||
     test -f '$root/usr/share/man/man1/$program.1.gz' -o -f '$root/usr/share/man/man8/$program.8.gz'"
done
check "the bash completion is where bash-completion loads it" test -s "$root/usr/share/bash-completion/completions/mcpt"
check "pkg-config knows mcpt $version" sh -c "[ \"\$(chroot '$root' pkg-config --modversion mcpt)\" = '${version%%[+~]*}' ]"
mkdir -p "$root/tmp/host/cmake"
check "a host builds with pkg-config and binds to the installed library" in_root sh -c "
  cc -o /tmp/host/host /usr/share/doc/libmotorcontrol-pan-tilt-wrenfall-dev/examples/host_example.c \$(pkg-config --cflags --libs mcpt) &&
  ldd /tmp/host/host | grep -q -E '$lib => /(usr/)?lib/$triplet/$lib'"
cat >"$root/tmp/host/cmake/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(host C)
find_package(mcpt REQUIRED)
add_executable(host /usr/share/doc/libmotorcontrol-pan-tilt-wrenfall-dev/examples/host_example.c)
target_link_libraries(host PRIVATE mcpt::mcpt)
CMAKE
check "a host builds with find_package(mcpt)" in_root sh -c \
  "cmake -S /tmp/host/cmake -B /tmp/host/cmake/build >/dev/null && cmake --build /tmp/host/cmake/build >/dev/null"
for unit in "$root"/lib/systemd/system/mcpt*.service; do
  name=$(basename "$unit")
  check "systemd-analyze verify $name" sh -c \
    "chroot '$root' systemd-analyze verify /lib/systemd/system/$name 2>&1 | grep -v -e 'dbus.service' -e '^$' | (! grep .)"
done
check "the service's users and groups exist (sysusers)" sh -c \
  "chroot '$root' getent passwd mcptd && chroot '$root' getent group pantilt"
only_checked "systemctl enable/start in the maintainer scripts: skipped without systemd as PID 1 (no /run/systemd/system)"
check "the units are enabled (multi-user.target wants them)" sh -c \
  "for n in ${names[*]}; do [ -e '$root'/lib/systemd/system/\$n.service ] || continue;
     [ -L '$root'/etc/systemd/system/multi-user.target.wants/\$n.service ] || { echo \$n; exit 1; }; done"

# The key files as installed: every setting commented out, and the services refuse them.
# (On the system bus the message goes to the journal only; with --session it shows on stderr too.)
check "mcptd refuses the installed key file (exit 78) and names the first missing key" sh -c \
  "chroot '$root' mcptd; [ \$? -eq 78 ] && ! out=\$(chroot '$root' mcptd --session 2>&1) &&
   echo \"\$out\" | grep -q '\[Pan\] RotationSteps is not set'"
for entry in mcpt-web:web mcpt-onvifd:onvif mcpt-camera:camera; do
  program=${entry%:*} conf=/etc/mcpt/${entry#*:}.conf
  [ -x "$root/usr/bin/$program" ] || continue
  check "$program refuses the installed $conf: UsersFile is not set" sh -c \
    "! out=\$(chroot '$root' $program --config $conf --session 2>&1) && echo \"\$out\" | grep -q 'UsersFile is not set'"
done
only_checked "mcpt-mqtt with the installed mqtt.conf: no key is required (the broker on this machine by default); not started"

# Filled in as mcptd(8) and pantilt.conf(5) say: the example's keys, uncommented.
sed -i -E 's/^#([A-Za-z][A-Za-z0-9]*=)/\1/' "$root/etc/mcpt/pantilt.conf"
check "the filled-in key file has the head's keys" grep -q '^RotationSteps=51200' "$root/etc/mcpt/pantilt.conf"
in_root useradd --create-home --groups pantilt alice

# The system bus, and the service as its unit starts it: its user, its state folder. On the
# simulated head (mcptd --sim), whose state file lies in the service's runtime folder.
mkdir -p "$root/run/dbus"
in_root dbus-daemon --system --fork 9>&-
# (The system bus named by its address: the service then shows its messages on stderr, kept in
# mcptd.log, where under systemd they go to the journal.)
start_service() {
  in_root install -d -o mcptd -g mcptd -m 0700 /var/lib/mcptd
  in_root install -d -o mcptd -g mcptd -m 0755 /run/mcptd
  chroot "$root" runuser -u mcptd -- /usr/bin/env -i PATH=/usr/bin:/bin STATE_DIRECTORY=/var/lib/mcptd \
    MCPT_SIM_STATE=/run/mcptd/head.state MCPT_SIM_CLOCK=virtual \
    setsid /usr/bin/mcptd --sim --config /etc/mcpt/pantilt.conf --address unix:path=/run/dbus/system_bus_socket </dev/null >>"$root/mcptd.log" 2>&1 9>&- &
  for _ in $(seq 100); do
    in_root gdbus introspect --system --dest io.wrenfall.PanTilt1 --object-path /io/wrenfall/PanTilt1 >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  cat "$root/mcptd.log" >&2
  return 1
}
# The processes that run in the root as the program named (seen from outside: the root has no
# procps; by argv[0], since a program that starts itself again under the shim is named "exe").
root_pids() {
  local p argv0
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] || continue
    argv0=$(tr '\0' '\n' <"$p/cmdline" 2>/dev/null | head -n 1)
    [ "${argv0##*/}" = "$1" ] && echo "${p#/proc/}"
  done
  return 0
}
service_pid() { root_pids mcptd | head -n 1 | grep .; }
stop_service() {
  root_pids mcptd | xargs -r kill -TERM
  for _ in $(seq 50); do service_pid >/dev/null || return 0; sleep 0.1; done
  return 1
}
only_checked "mcptd.service started by hand as the unit says (User=mcptd, StateDirectory=mcptd), with --sim"
check "the service starts on the simulated head and takes its bus name" start_service
check "the service publishes its version $version" sh -c \
  "chroot '$root' gdbus call --system --dest io.wrenfall.PanTilt1 --object-path /io/wrenfall/PanTilt1 \
     --method org.freedesktop.DBus.Properties.Get io.wrenfall.PanTilt1.Manager Version | grep -q \"'${version%%[+~]*}'\""
check "a user of the group pantilt homes the head through the service" alice_mcpt home --wait
moves_and_reads() {
    local out
  alice_mcpt goto pan 12800 --speed 20000 --wait >/dev/null && out=$(alice_mcpt pos pan) &&
    grep -qx "pan: position 12800" <<<"$out" || { echo "$out"; false; }
}
check "... moves it and reads it back" moves_and_reads
homed() {  # both axes homed, as the service says
  local axis
  for axis in Pan Tilt; do
    in_root gdbus call --system --dest io.wrenfall.PanTilt1 --object-path /io/wrenfall/PanTilt1/$axis \
      --method org.freedesktop.DBus.Properties.Get io.wrenfall.PanTilt1.Axis Homed | grep true || return 1
  done
}
check "the service kept the homing result in its state folder" sh -c "test -s '$root/var/lib/mcptd/homing'"
check "both axes are homed" homed
check "Python drives the head through the service (mcpt.ServiceHead, on the system bus)" as_user alice python3 -c "
import mcpt
with mcpt.ServiceHead() as head:
    head.tilt.move_by(-6400, 20000)
    for _ in head.tilt.follow(interval=0.05, timeout=60):
        pass
    assert (head.tilt.position, head.tilt.status.ok) == (6400, True), (head.tilt.position, head.tilt.status)
"
check "Python drives a simulated head of the user's own through the library (mcpt.Head)" as_user alice sh -c \
  "MCPT_SIM_STATE=/tmp/alice.state MCPT_SIM_CLOCK=virtual LD_PRELOAD=/usr/lib/$triplet/mcpt/libmcpt_sim_shim.so \
   python3 /usr/share/doc/python3-mcpt/examples/pan_sweep.py /usr/share/mcpt/pantilt.conf --span 3200 --speed 20000 --interval 0.05 |
   tail -n 1 | grep -q 'status ok'"

# A rebuilt version: the same packages under a higher version (what a rebuild changes for dpkg).
rebuilt=$version+rebuild1
mkdir -p "$root/packages-rebuilt"
for deb in "${debs[@]}"; do
  unpacked=$(mktemp -d)
  dpkg-deb -R "$deb" "$unpacked"
  sed -i -E "s/^Version: .*/Version: $rebuilt/; /^(Depends|Pre-Depends|Recommends):/ s/\(= $version\)/(= $rebuilt)/g" "$unpacked/DEBIAN/control"
  dpkg-deb -b "$unpacked" "$root/packages-rebuilt/" >/dev/null
  rm -rf "$unpacked"
done
echo "install test: upgrade to $rebuilt"
old_pid=$(service_pid || true)
in_root sh -c 'dpkg -i /packages-rebuilt/*.deb' >"$root/dpkg-upgrade.log" 2>&1 || { cat "$root/dpkg-upgrade.log"; exit 1; }
check "every package is at $rebuilt" sh -c \
  "[ \$(chroot '$root' dpkg-query -W -f='\${Version}\n' ${names[*]} | sort -u) = '$rebuilt' ]"
check "the edited key file is kept" grep -q '^RotationSteps=51200' "$root/etc/mcpt/pantilt.conf"
only_checked "the restart on upgrade (deb-systemd-invoke restart in postinst): skipped without systemd; done by hand"
check "the service ends on SIGTERM (as systemctl stop sends)" stop_service
start_service
new_pid=$(service_pid || true)
check "the restarted service is a new process ($old_pid, then $new_pid)" test -n "$new_pid" -a "$new_pid" != "$old_pid"
still_homed() {
  local out=""
  homed && out=$(alice_mcpt pos pan) && grep -qx "pan: position 12800" <<<"$out" || { echo "$out"; tail -n 8 "$root/mcptd.log"; false; }
}
check "the reference is kept across the upgrade: the head stays homed" still_homed
only_checked "the stop on removal (deb-systemd-invoke stop in prerm): skipped without systemd; done by hand"
check "the service ends on SIGTERM before the removal" stop_service
root_pids dbus-daemon | xargs -r kill -TERM

files=$(for deb in "${debs[@]}"; do dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\.||' | grep -v '/$'; done)
echo "install test: dpkg --remove ${names[*]}"
in_root dpkg --remove "${names[@]}" >"$root/dpkg-remove.log" 2>&1 || { cat "$root/dpkg-remove.log"; exit 1; }
check "after removal the key files are kept" sh -c \
  "for f in \$(cd '$root/packages' && for d in *.deb; do dpkg-deb -c \$d; done | sed -n 's|.*/etc/mcpt/||p'); do
     test -f '$root'/etc/mcpt/\$f || exit 1; done"
check "after removal the programs are gone" sh -c "! test -e '$root/usr/bin/mcptd' && ! test -e '$root/usr/bin/mcpt'"
echo "install test: dpkg --purge ${names[*]}"
in_root dpkg --purge "${names[@]}" >"$root/dpkg-purge.log" 2>&1 || { cat "$root/dpkg-purge.log"; exit 1; }
left=""
for f in $files; do [ -e "$root$f" ] || [ -L "$root$f" ] && left+=" $f"; done
check "after purging nothing of the packages is left" test -z "$left"
check "after purging /etc/mcpt and the units' links are gone" sh -c \
  "! test -e '$root/etc/mcpt' && ! ls '$root'/etc/systemd/system/*/mcpt* 2>/dev/null | grep ."
check "the loader no longer finds $lib" sh -c "! chroot '$root' ldconfig -p | grep -q '$lib '"
check "dpkg has none of them installed" sh -c \
  "! chroot '$root' dpkg-query -W -f='\${db:Status-Abbrev}\n' ${names[*]} 2>/dev/null | grep -q '^i'"
[ "$failed" -eq 0 ] && echo "install test: passed"
exit "$failed"
