# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
# Sourced by scripts/test and scripts/cross. build_tree DIR [CMAKE ARGS...] [-- TARGETS...]
# configures and builds one tree with $jobs jobs. The compilers' lines go to DIR/build.log, named in
# the output; the warnings among them, and the errors when the build fails, are shown as well.
# Sets build_warnings to the number of warning lines.
build_tree() {
  local dir=$1; shift
  local args=() targets=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do args+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  targets=("$@")
  local log=$dir/build.log
  mkdir -p "$dir"
  echo "compiler output: $log"
  local rc=0
  {
    cmake -S . -B "$dir" "${args[@]}" &&
      cmake --build "$dir" -j "${jobs:-2}" ${targets[@]+--target "${targets[@]}"}
  } >"$log" 2>&1 || rc=$?
  build_warnings=$(grep -c 'warning:' "$log" || true)
  if [ "$build_warnings" -gt 0 ]; then
    echo "$build_warnings warning line(s) in $log:"
    grep 'warning:' "$log" | head -n 40
  fi
  if [ "$rc" -ne 0 ]; then
    echo "building $dir failed; the first errors in $log:"
    grep -E -A4 'error:|Error:|FAILED:|CMake Error' "$log" | head -n 60
    return "$rc"
  fi
  echo "built $dir: $build_warnings warning line(s)"
}
