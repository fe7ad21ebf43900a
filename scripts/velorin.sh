#!/usr/bin/env bash
# One entry point for machines and CI:
#   scripts/velorin.sh run    install what is missing, build, run the main job
#   scripts/velorin.sh test   install what is missing, build with sanitizers, run every test
#   scripts/velorin.sh bench  install what is missing, build optimised, run the benchmarks
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"
jobs=$(nproc 2>/dev/null || echo 4)

install_deps() {
  local missing=()
  while read -r pkg; do
    [[ -z "$pkg" || "$pkg" == \#* ]] && continue
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done < scripts/debian-packages.txt
  if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [[ $(id -u) -ne 0 ]] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

configure() { # <build dir> <cmake args...>
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
}

run_main() {
  configure build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELORIN_TESTS=OFF
  cmake --build build/release -j "$jobs"
  if [[ -x scripts/main-job.sh ]]; then
    scripts/main-job.sh build/release
  else
    echo "Built: $(ls build/release/libvelorinClientAPI.so)"
  fi
}

run_fuzzers() {
  [[ -f fuzz/CMakeLists.txt ]] || return 0
  CC=clang CXX=clang++ configure build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVELORIN_TESTS=OFF -DVELORIN_FUZZ=ON
  cmake --build build/fuzz -j "$jobs"
  local secs=${VELORIN_FUZZ_SECONDS:-20}
  local t
  for t in build/fuzz/fuzz/fuzz_*; do
    [[ -x "$t" ]] || continue
    local name corpus work
    name=$(basename "$t")
    corpus="fuzz/corpus/${name#fuzz_}"
    work=$(mktemp -d)
    [[ -d "$corpus" ]] && cp -r "$corpus"/. "$work"/
    echo "Fuzzing $name for ${secs}s"
    "$t" -max_total_time="$secs" -print_final_stats=0 -rss_limit_mb=2048 "$work" 2>"build/fuzz/$name.log" \
      || { tail -n 60 "build/fuzz/$name.log"; rm -rf "$work"; return 1; }
    rm -rf "$work"
  done
}

# The macOS units built on Linux against platform/macos-standin
# (VELORIN_PLATFORM=MACSTUB), with ASan and UBSan, and the whole suite run on
# them.
run_macstub_tests() {
  configure build/macstub -DCMAKE_BUILD_TYPE=Debug -DVELORIN_SANITIZE=ON -DVELORIN_PLATFORM=MACSTUB
  cmake --build build/macstub -j "$jobs"
  (cd build/macstub && ctest --output-on-failure -j "$jobs" --timeout 300)
}

run_tests() {
  configure build/asan -DCMAKE_BUILD_TYPE=Debug -DVELORIN_SANITIZE=ON -DVELORIN_BENCH=ON
  cmake --build build/asan -j "$jobs"
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  (cd build/asan && ctest --output-on-failure -j "$jobs" --timeout 300)
  run_macstub_tests
  run_fuzzers
}

run_bench() {
  configure build/bench -DCMAKE_BUILD_TYPE=Release -DVELORIN_TESTS=OFF -DVELORIN_BENCH=ON
  cmake --build build/bench -j "$jobs"
  local b
  for b in build/bench/bench/bench_*; do
    [[ -x "$b" ]] && "$b"
  done
}

case "${1:-}" in
  run)   install_deps; run_main ;;
  test)  install_deps; run_tests ;;
  bench) install_deps; run_bench ;;
  *) echo "usage: $0 run|test|bench" >&2; exit 2 ;;
esac
