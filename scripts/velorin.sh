#!/usr/bin/env bash
# One entry point for machines and CI:
#   scripts/velorin.sh run    install what is missing, build, run the main job
#   scripts/velorin.sh test   install what is missing, build with sanitizers, run every test
#   scripts/velorin.sh bench  install what is missing, build optimised, run the benchmarks
#   scripts/velorin.sh windows [x86_64|i686]...
#                             the Windows stage alone (cross-build, tests under wine)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"
jobs=${VELORIN_JOBS:-$(nproc 2>/dev/null || echo 4)}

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

fuzz_one() { # <target> <seconds>: one fuzz target from a copy of its seed corpus
  local t=$1 secs=$2 name corpus work rc=0
  name=$(basename "$t")
  corpus="fuzz/corpus/${name#fuzz_}"
  work=$(mktemp -d)
  [[ -d "$corpus" ]] && cp -r "$corpus"/. "$work"/
  "$t" -max_total_time="$secs" -print_final_stats=0 -rss_limit_mb=2048 "$work" \
      >"build/fuzz/$name.log" 2>&1 || rc=$?
  rm -rf "$work"
  return "$rc"
}

run_fuzzers() {
  [[ -f fuzz/CMakeLists.txt ]] || return 0
  CC=clang CXX=clang++ configure build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVELORIN_TESTS=OFF -DVELORIN_FUZZ=ON
  cmake --build build/fuzz -j "$jobs"
  local secs=${VELORIN_FUZZ_SECONDS:-20}
  # Each target runs on one core: run half as many at once as there are cores.
  local par=$(( jobs / 2 > 0 ? jobs / 2 : 1 ))
  local t names=() pids=() failed=0 i
  for t in build/fuzz/fuzz/fuzz_*; do
    [[ -x "$t" ]] || continue
    while (( $(jobs -rp | wc -l) >= par )); do sleep 0.2; done
    echo "Fuzzing $(basename "$t") for ${secs}s"
    fuzz_one "$t" "$secs" &
    names+=("$(basename "$t")"); pids+=($!)
  done
  for i in "${!pids[@]}"; do
    if ! wait "${pids[$i]}"; then
      echo "Fuzz target ${names[$i]} failed:"
      tail -n 60 "build/fuzz/${names[$i]}.log"
      failed=1
    fi
  done
  return "$failed"
}

# ThreadSanitizer over the suites whose code runs on several threads, in a
# build directory of its own; only those test programs are built.
run_tsan_tests() {
  configure build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELORIN_TSAN=ON
  local suites='threads|ipc|monitors|network|rcApi|tcp'
  # Shared node-service connections: calls stopped from other threads, and
  # discovery running beside them.
  suites+='|client_connection|client_connectionDiscovery|client_resolver|client_baseClient'
  # Discovery, the event monitor, server and node handles, the library's
  # start, stop and exit (with the programs the exit rows run), and the copy
  # tool against its test world.
  suites+='|client_multicastClient|client_eventMonitor|client_serverHandle|client_nodeHandle|client_handleFrames'
  suites+='|client_library_lifecycle|client_exit|vardo_bgio'
  local targets
  targets=$(ninja -C build/tsan -t targets all | sed -n -E "s/^((${suites})_[A-Za-z_]*tests): .*/\1/p" | sort -u)
  cmake --build build/tsan -j "$jobs" --target $targets velorin_test_service velorin_exit_program velorin_bg_io_tool
  # Left out:
  # - tests whose forked child goes on running in a copy of a threaded
  #   process: ThreadSanitizer refuses new threads there and can hang on its
  #   own locks;
  # - the 100 MB line tests: one connection's memory, measured with the
  #   allocator's figures, which ThreadSanitizer's allocator does not keep;
  #   40 s under TSan;
  # - the network monitor thread cancelled inside an observer: its unwinding
  #   releases the monitor's lock (the next uninit takes it), but
  #   ThreadSanitizer does not see that unlock and reports a double lock.
  local skip='RemoteCall\.CallAfterChangingUserFails|RemoteCall\.InheritedLoginOnlyInAForkedSession'
  skip+='|HostilePeer\.OutOfDescriptorsTheServerRestsAndRecovers|HostilePeer\.LargeLinesGiveTheirMemoryBack'
  skip+='|HostilePeer\.AClosedPeersBuffersGoBackWhenItCloses'
  skip+='|NetworkChangeMonitor\.ACancelledObserverUnwindsTheThread'
  (cd build/tsan && TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} \
    ctest --output-on-failure -j "$jobs" --timeout 300 -L "^(${suites})_" -E "^(${skip})\$")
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
  run_tsan_tests
  run_macstub_tests
  run_fuzzers
  run_windows_tests
}

# Windows: the units with Windows bodies, cross-built with mingw-w64 for
# x86_64 and i686 and tested under wine (scripts/wine-run.sh). The tests run
# in a private network namespace (loopback up, multicast routed to it) with a
# fresh wine prefix, so that the wineserver, which owns wine's sockets,
# starts inside it. i686 programs need wine32 from the i386 architecture:
# when it cannot be installed they are built only.
windows_wine32() {
  dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q "install ok installed" && return 0
  local sudo=""
  [[ $(id -u) -ne 0 ]] && sudo="sudo"
  { $sudo dpkg --add-architecture i386 &&
    $sudo apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends wine32:i386; } >/dev/null 2>&1
}

# The pass marker must hold: a file wine cannot load, and a program that
# exits 0 without running any test, both fail.
windows_check_marker() {
  local dir=$1
  if [[ ! -f "$dir/wine_run_no_tests.exe" ]]; then
    echo "missing $dir/wine_run_no_tests.exe" >&2
    return 1
  fi
  printf 'MZ not a program' >"$dir/not-a-program.exe"
  if scripts/wine-run.sh "$dir/not-a-program.exe" >/dev/null 2>&1 ||
     scripts/wine-run.sh "$dir/not-a-program.exe" --gtest_list_tests >/dev/null 2>&1; then
    echo "wine-run.sh passed a program that wine cannot load" >&2
    return 1
  fi
  if scripts/wine-run.sh "$dir/wine_run_no_tests.exe" >/dev/null 2>&1 ||
     scripts/wine-run.sh "$dir/wine_run_no_tests.exe" --gtest_list_tests >/dev/null 2>&1; then
    echo "wine-run.sh passed a program that ran no test" >&2
    return 1
  fi
  echo "wine-run.sh fails programs that do not really run: ok"
}

# Inside the namespace: loopback and multicast, a fresh wine prefix, the
# marker check and the tests; the prefix's wineserver is ended after them.
windows_in_namespace() {
  local prefix=$1 dir=$2 private=${3:-1}
  if ((private)); then
    ip link set lo up
    ip link set lo multicast on
    ip route add 224.0.0.0/4 dev lo
    # A private /etc/hosts in this mount namespace: names resolve here and
    # no name query leaves the machine.
    printf '127.0.0.1 localhost\n::1 localhost\n' >"$prefix.hosts"
    mount --bind "$prefix.hosts" /etc/hosts
    # Tests that multicast run only where the group stays on this loopback.
    export VELORIN_PRIVATE_NETWORK=1
  fi
  export WINEPREFIX=$prefix WINEDEBUG=-all
  wineboot -i >/dev/null 2>&1 || true
  local status=0
  windows_check_marker "$dir" || status=1
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300) || status=1
  if [[ -f "$dir/timing_tcp_loopback.exe" && $dir == *x86_64* ]]; then
    # Timing only: its figures are reported, never a pass or a failure.
    wine "$dir/timing_tcp_loopback.exe" </dev/null | tr -d '\r' || true
  fi
  wineserver -k >/dev/null 2>&1 || true
  return $status
}

# Runs the tests of one Windows build directory in a network namespace.
windows_ctest() {
  local dir=$1 prefix status=0
  prefix=$(mktemp -d /tmp/velorin-wine.XXXXXX)
  export -f windows_in_namespace windows_check_marker
  export jobs
  if [[ $(id -u) -eq 0 ]]; then
    unshare -n -m bash -c 'set -uo pipefail; windows_in_namespace "$1" "$2"' bash "$prefix" "$dir" || status=$?
  else
    # Without root there is no private namespace: the network tests of the
    # Windows build then run on the machine's own loopback.
    echo "Windows tests of $dir run outside a network namespace (not root)"
    bash -c 'set -uo pipefail; windows_in_namespace "$1" "$2" 0' bash "$prefix" "$dir" || status=$?
  fi
  rm -rf "$prefix" "$prefix.hosts"
  return $status
}

run_windows_tests() {
  local archs=("$@")
  ((${#archs[@]})) || archs=(x86_64 i686)
  local wine32=0
  [[ " ${archs[*]} " == *" i686 "* ]] && windows_wine32 && wine32=1
  local arch dir
  for arch in "${archs[@]}"; do
    dir=build/win-$arch
    configure "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-$arch.cmake -DCMAKE_BUILD_TYPE=Debug
    cmake --build "$dir" -j "$jobs"
  done
  local status=0
  [[ " ${archs[*]} " == *" x86_64 "* ]] && { windows_ctest build/win-x86_64 || status=1; }
  if [[ " ${archs[*]} " == *" i686 "* ]]; then
    if ((wine32)); then
      windows_ctest build/win-i686 || status=1
    else
      echo "i686 Windows build: built only (wine32:i386 could not be installed, so its tests do not run)"
    fi
  fi
  return $status
}

# Two cores for the pinned runs: VELORIN_BENCH_CPUS ("2,3"), else the two
# that were idlest over the last second.
bench_cpus() {
  if [[ -n "${VELORIN_BENCH_CPUS:-}" ]]; then
    echo "$VELORIN_BENCH_CPUS"
    return
  fi
  python3 - <<'PY'
import os, time
def idle():
    out = {}
    with open("/proc/stat") as f:
        for l in f:
            if l.startswith("cpu") and l[3].isdigit():
                v = [int(x) for x in l.split()[1:]]
                out[int(l.split()[0][3:])] = (v[3] + v[4], sum(v))
    return out
allowed = os.sched_getaffinity(0)
a = idle(); time.sleep(1); b = idle()
share = {c: (b[c][0] - a[c][0]) / max(1, b[c][1] - a[c][1]) for c in a if c in b and c in allowed}
best = sorted(share, key=lambda c: (-share[c], c))[:2]
print(",".join(str(c) for c in sorted(best)))
PY
}

# Every bench program, each once pinned (a client and its peer on two fixed
# cores, a program of one thread on the first of them) and once free, with
# repetitions; then one table of every ratio counter with its minimum,
# median and maximum (scripts/bench-ratios.py). VELORIN_BENCH_REPETITIONS
# (default 3), VELORIN_BENCH_FILTER (a --benchmark_filter pattern),
# VELORIN_BENCH_MIN_TIME (seconds of each benchmark that sets no iteration
# count or time of its own; default 0.2: the repetitions give the spread).
run_bench() {
  configure build/bench -DCMAKE_BUILD_TYPE=Release -DVELORIN_TESTS=OFF -DVELORIN_BENCH=ON
  cmake --build build/bench -j "$jobs"
  local results=build/bench/results reps=${VELORIN_BENCH_REPETITIONS:-3}
  rm -rf "$results"
  mkdir -p "$results"
  local cpus
  cpus=$(bench_cpus)
  # Programs with a peer thread (client and server, two lock users).
  local pairs=" bench_frame_transfer bench_rc_ping bench_base_client bench_tcp_descriptor bench_colock "
  echo "Pinned runs on cores $cpus; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
  local b name mode mask failed=0
  local args=("--benchmark_repetitions=$reps" --benchmark_display_aggregates_only=true
              "--benchmark_min_time=${VELORIN_BENCH_MIN_TIME:-0.2}")
  [[ -n "${VELORIN_BENCH_FILTER:-}" ]] && args+=("--benchmark_filter=$VELORIN_BENCH_FILTER")
  for b in build/bench/bench/bench_*; do
    [[ -x "$b" ]] || continue
    name=$(basename "$b")
    for mode in pinned unpinned; do
      echo "== $name ($mode)"
      mask=$cpus
      [[ "$pairs" == *" $name "* ]] || mask=${cpus%%,*}
      local run=("$b")
      [[ $mode == pinned ]] && run=(taskset -c "$mask" "$b")
      local started=$SECONDS
      if ! "${run[@]}" "${args[@]}" --benchmark_out="$results/$name.$mode.json" --benchmark_out_format=json; then
        echo "$name ($mode) failed"
        failed=1
      fi
      echo "== $name ($mode): $((SECONDS - started)) s"
    done
  done
  echo
  echo "Ratios over $reps repetitions (pinned on cores $cpus); load average at the end:" \
       "$(cut -d' ' -f1-3 /proc/loadavg)"
  python3 scripts/bench-ratios.py "$results" || failed=1
  return "$failed"
}

case "${1:-}" in
  run)   install_deps; run_main ;;
  test)  install_deps; run_tests ;;
  bench) install_deps; run_bench ;;
  windows) shift; run_windows_tests "$@" ;;
  *) echo "usage: $0 run|test|bench|windows [arch...]" >&2; exit 2 ;;
esac
