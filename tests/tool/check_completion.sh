#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
# The bash completion of mcpt, run against the built tool: the words it offers for a command line.
#   check_completion.sh COMPLETION_SCRIPT MCPT
set -uo pipefail
. "$1"
tool=$2
failed=0
complete_line() {  # the completions of the words given, the last being the one completed
  COMP_WORDS=("$tool" "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  _mcpt
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}
# words | expected completions
while IFS='|' read -r words expected; do
  read -r -a w <<<"$words"
  [[ $words == *' ' ]] && w+=("")
  got=$(complete_line "${w[@]}")
  if [ "$got" != "$expected" ]; then
    echo "FAILED '$words': got '$got', expected '$expected'"
    failed=1
  else
    echo "ok     '$words': $got"
  fi
done <<'EOF2'
go|goto
se|service session setup
--s|--service --sim
--sim ho|home
goto |pan tilt
goto pan 100 --w|--wait
goto pan 100 --dir s|short
setup |all pan tilt
help exit|exit-codes
-c x.conf st|status stop
EOF2
exit "$failed"
