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

# Wine and every process it starts run without address-space randomization.
# The 64-bit loader has no preloader here: the kernel puts its heap anywhere
# in the gigabyte above its image (0x7d000000), and wine then needs the page
# at 0x7ffe0000 for the Windows shared data. About once in a few thousand
# starts the heap is there already and wine ends with status 1 before the
# program runs, without a word (or, when the 32-bit launcher starts the
# 64-bit program, with "ShellExecuteEx failed: Internal error"). Without
# randomization the heap follows the image.
launch=("$wine")
if setarch "$(uname -m)" -R true 2>/dev/null; then
  launch=(setarch "$(uname -m)" -R "$wine")
fi

listing=0
for arg in "$@"; do
  [[ "$arg" == --gtest_list_tests ]] && listing=1
done

out=$(mktemp)
trap 'rm -f "$out"' EXIT

if ((listing)); then
  # A listing is read by test discovery.
  "${launch[@]}" "$@" </dev/null | tr -d '\r' >"$out"
  status=${PIPESTATUS[0]}
  cat "$out"
else
  "${launch[@]}" "$@" </dev/null | tr -d '\r' | tee "$out"
  status=${PIPESTATUS[0]}
fi

if ((status != 0)); then
  # A program's output to a pipe is fully buffered: one that ends before
  # its first test started (a start that failed) shows nothing at all.
  [[ -s "$out" ]] || echo "wine-run: $1 ended with status $status before printing anything" >&2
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
