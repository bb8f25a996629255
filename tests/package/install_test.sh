#!/usr/bin/env bash
# Installs this machine's Debian packages (scripts/package) with dpkg -i, checks that each works
# where the system looks for it, then purges them and checks that nothing is left behind:
#   tests/package/install_test.sh PACKAGES_DIR
# Needs root. Refuses to run when one of the packages is installed already (it would remove it).
# Runs under a lock of its own, so that two runs on one machine take turns.
set -euo pipefail
dir=${1:?usage: tests/package/install_test.sh PACKAGES_DIR}
mapfile -t debs < <(find "$dir" -maxdepth 1 -name '*.deb' | sort)
[ ${#debs[@]} -gt 0 ] || { echo "install test: no packages in $dir" >&2; exit 1; }
names=()
for deb in "${debs[@]}"; do names+=("$(dpkg-deb --field "$deb" Package)"); done

exec 9>/run/lock/mcpt-package-install-test.lock
flock -w 1800 9 || { echo "install test: another run holds the lock" >&2; exit 1; }

for name in "${names[@]}"; do
  if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'installed'; then
    echo "install test: $name is installed on this machine already; not touching it" >&2
    exit 1
  fi
done

scratch=$(mktemp -d)
# The system users and groups that the packages' sysusers.d files create, as far as they are new.
accounts=(mcptd mcpt-onvif mcpt-mqtt mcpt-web mcpt-camera)
groups=(mcptd pantilt mcpt-onvif mcpt-mqtt mcpt-web mcpt-camera)
new_users=() new_groups=()
for u in "${accounts[@]}"; do getent passwd "$u" >/dev/null || new_users+=("$u"); done
for g in "${groups[@]}"; do getent group "$g" >/dev/null || new_groups+=("$g"); done

# dpkg with the package manager's lock taken by another installation: wait for it, up to 10 minutes.
dpkg_retry() {
  local out rc
  for _ in $(seq 120); do
    rc=0
    out=$(dpkg "$@" 2>&1) || rc=$?
    if [ "$rc" -eq 0 ] || ! grep -q 'lock' <<<"$out"; then
      printf '%s\n' "$out" | grep -v '^(Reading database' || true
      return "$rc"
    fi
    sleep 5
  done
  printf '%s\n' "$out" >&2
  return 1
}

files=$(for deb in "${debs[@]}"; do dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\.||' | grep -v '/$'; done)
cleanup() {
  dpkg_retry --purge "${names[@]}" >/dev/null || true
  for u in "${new_users[@]}"; do getent passwd "$u" >/dev/null && userdel "$u"; done
  for g in "${new_groups[@]}"; do getent group "$g" >/dev/null && groupdel "$g"; done
  rm -rf "$scratch"
}
trap cleanup EXIT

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

echo "install test: dpkg -i ${names[*]}"
dpkg_retry -i "${debs[@]}"

triplet=$(gcc -dumpmachine)
lib=libmotorcontrol_pan_tilt_wrenfall.so.1

# The loader finds the library by its SONAME, from its cache.
check "the loader finds $lib" sh -c "ldconfig -p | grep -q -E '$lib \(.*\) => (/usr)?/lib/$triplet/$lib'"
check "python3 loads the package's library" \
  /usr/bin/python3 -c "import mcpt; p = mcpt.library_path(); assert p.startswith('/usr/lib/'), p"
# The -dev package: pkg-config and the CMake package build a host that the loader then runs.
check "pkg-config knows mcpt" sh -c "[ \"\$(pkg-config --modversion mcpt)\" = \"$(dpkg-deb --field "${debs[0]}" Version)\" ]"
check "a host builds with pkg-config and binds to the installed library" sh -c "
  cc -o '$scratch/host' /usr/share/mcpt/host_example.c \$(pkg-config --cflags --libs mcpt) &&
  ldd '$scratch/host' | grep -q -E '$lib => (/usr)?/lib/$triplet/$lib'"
mkdir -p "$scratch/cmake"
cat >"$scratch/cmake/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.16)
project(host C)
find_package(mcpt REQUIRED)
add_executable(host /usr/share/mcpt/host_example.c)
target_link_libraries(host PRIVATE mcpt::mcpt)
EOF
check "a host builds with find_package(mcpt)" sh -c \
  "cmake -S '$scratch/cmake' -B '$scratch/cmake/build' >/dev/null && cmake --build '$scratch/cmake/build' >/dev/null"

# The tool and the simulated head: the demo's moves on a head of this test's own.
MCPT_SIM_STATE=$scratch/head.state MCPT_SIM_CLOCK=virtual MCPT_SIM_IPC_PREFIX="mcpt_pkgtest_$$_" \
  mcpt --sim --direct --config /usr/share/mcpt/pantilt.conf session >"$scratch/demo.out" 2>&1 <<'EOS' || true
setup
home --wait
goto pan 12800 --speed 20000 --wait
goto pan 46080 --speed 20000 --wait
goto tilt 6400 --speed 20000 --wait
summary
EOS
rm -f /dev/shm/sem.mcpt_pkgtest_$$_* /dev/shm/mcpt_pkgtest_$$_*
check "mcpt --sim runs the demo's moves" sh -c \
  "grep -q 'pan: position 46080, status ok' '$scratch/demo.out' && grep -q 'tilt: position 6400, status ok' '$scratch/demo.out' || { cat '$scratch/demo.out'; false; }"

# The service's files where systemd, udev and D-Bus read them.
for f in /usr/lib/systemd/system/mcptd.service /usr/lib/sysusers.d/mcptd.conf \
         /usr/lib/udev/rules.d/60-mcptd.rules /usr/share/dbus-1/system.d/io.wrenfall.PanTilt1.conf \
         /usr/share/dbus-1/system-services/io.wrenfall.PanTilt1.service; do
  check "$f" test -s "$f"
done
check "the unit starts the installed service" grep -q '^ExecStart=/usr/bin/mcptd' /usr/lib/systemd/system/mcptd.service
check "systemd-analyze verify accepts the unit" sh -c \
  "systemd-analyze verify /usr/lib/systemd/system/mcptd.service 2>&1 | grep -v -e 'dbus.service' -e '^$' | (! grep .)"
check "the service's user and group exist (postinst)" sh -c "getent passwd mcptd && getent group pantilt"
# A bus that reads the system bus's folders accepts the policy and lists the activatable service.
cat >"$scratch/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$scratch/bus</listen>
  <auth>EXTERNAL</auth>
  <servicedir>/usr/share/dbus-1/system-services</servicedir>
  <includedir>/usr/share/dbus-1/system.d</includedir>
  <policy context="default">
    <allow send_destination="org.freedesktop.DBus"/><allow receive_sender="org.freedesktop.DBus"/>
  </policy>
</busconfig>
EOF
dbus-daemon --config-file="$scratch/bus.conf" --fork --print-pid >"$scratch/bus.pid"
check "D-Bus reads the policy and the activation file" sh -c "
  gdbus call --address unix:path=$scratch/bus --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.ListActivatableNames | grep -q io.wrenfall.PanTilt1"
kill "$(cat "$scratch/bus.pid")"

echo "install test: dpkg --purge ${names[*]}"
dpkg_retry --purge "${names[@]}"
for u in "${new_users[@]}"; do getent passwd "$u" >/dev/null && userdel "$u"; done
for g in "${new_groups[@]}"; do getent group "$g" >/dev/null && groupdel "$g"; done
left=""
for f in $files; do [ -e "$f" ] || [ -L "$f" ] && left+=" $f"; done
check "nothing of the packages is left" test -z "$left"
check "the loader no longer finds $lib" sh -c "! ldconfig -p | grep -q '$lib '"
check "dpkg has none of them installed" sh -c "! dpkg-query -W -f='\${db:Status-Abbrev}\n' ${names[*]} 2>/dev/null | grep -q '^i'"
[ "$failed" -eq 0 ] && echo "install test: passed"
exit "$failed"
