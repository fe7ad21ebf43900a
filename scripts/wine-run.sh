#!/usr/bin/env bash
# Runs one Windows test program under wine (the cross-build's emulator).
#
# wine exits 0 without running a program it cannot load, so a status of 0 is
# not taken as a pass: a run must also print GoogleTest's pass line (a skipped
# test prints it too and stays a skip), and a listing of the tests
# (--gtest_list_tests, used by test discovery) must name at least one test.
# A non-zero status always fails. Carriage returns are dropped from the
# program's output, so that discovered test names are the plain names.
set -uo pipefail

if (($# < 1)); then
  echo "usage: $0 <program.exe> [arguments...]" >&2
  exit 2
fi

export WINEDEBUG=${WINEDEBUG:--all}
wine=${VELORIN_WINE:-wine}

listing=0
for arg in "$@"; do
  [[ "$arg" == --gtest_list_tests ]] && listing=1
done

out=$(mktemp)
trap 'rm -f "$out"' EXIT

# Under load wine now and then fails to start a program at all (its
# launcher prints "Internal error" on standard output before the program
# runs a line): that start, and only that, is tried again, a few times. A
# file wine cannot load fails with another text and is never retried.
for attempt in 1 2 3 4; do
  if ((listing)); then
    # A listing is read by test discovery: only the last start's lines.
    "$wine" "$@" </dev/null | tr -d '\r' >"$out"
  else
    "$wine" "$@" </dev/null | tr -d '\r' | tee "$out"
  fi
  status=${PIPESTATUS[0]}
  if ((status != 0)) && ((attempt < 4)) && grep -q 'ShellExecuteEx failed: Internal error' "$out" &&
     ! grep -q '^\[==========\]\|^  [^ ]' "$out"; then
    echo "wine-run: wine could not start $1 (internal error), starting it again" >&2
    sleep 1
    continue
  fi
  break
done
((listing)) && cat "$out"

if ((status != 0)); then
  exit "$status"
fi
if ((listing)); then
  if ! grep -q '^  [^ ]' "$out"; then
    echo "wine-run: $1 listed no test (did it run at all?)" >&2
    exit 1
  fi
elif ! grep -q '^\[  PASSED  \] ' "$out"; then
  echo "wine-run: $1 printed no pass line (did it run at all?)" >&2
  exit 1
fi
exit 0
