#!/usr/bin/env bash
# The main job of scripts/velorin.sh run: the discovery and server tools
# against the loopback test service, in a private network namespace
# (loopback with multicast), since the tools multicast.
#   scripts/main-job.sh [build dir]   (default build/release)
# (The Windows builds of these tools, build/win-<arch>/*.exe, run under wine
# against the test service in the Windows stage: tools_windows_tests.)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"
build=${1:-build/release}
jobs=$(nproc 2>/dev/null || echo 4)

# The tools and the test service (built here even when the tests are off;
# VELORIN_MAIN_JOB_PREBUILT=1 takes them as they are, for the test that runs
# this job from a build directory).
if [[ -z "${VELORIN_MAIN_JOB_PREBUILT:-}" ]]; then
  cmake -S . -B "$build" -DVELORIN_TEST_SERVICE=ON >/dev/null
  cmake --build "$build" -j "$jobs" --target velorin_test_service velorin_server_dump velorin_ip_resolver \
      velorin_network_tool velorin_remove_server velorin_transfer_perf velorin_read_stream velorin_translate_path
fi

# Inside the namespace: loopback up with multicast, the service (answering
# discovery), then the tools.
in_namespace() {
  local build=$1
  ip link set lo up
  ip link set lo multicast on
  ip route add 224.0.0.0/4 dev lo
  out=$(mktemp)
  stream=$(mktemp)
  "$build/velorin_test_service" --display-name main-job-service --announce --frames --lifetime 120 \
      --translate /mnt/media=/Volumes/media >"$out" &
  service=$!
  trap 'kill "$service" 2>/dev/null || true; wait "$service" 2>/dev/null || true; rm -f "$out" "$stream"' EXIT
  local i
  for i in $(seq 1 100); do
    grep -q '^velorin_test_service ' "$out" && break
    sleep 0.1
  done
  local line port storage
  line=$(grep -m 1 '^velorin_test_service ' "$out" || true)
  echo "$line"
  port=$(sed -n 's/.* node_port=\([0-9]*\) .*/\1/p' <<<"$line")
  storage=$(sed -n 's/.* storage_id=\([^ ]*\).*/\1/p' <<<"$line")
  [[ -n "$port" && -n "$storage" ]] || { echo "the test service did not start" >&2; return 1; }

  echo "== velorin_server_dump -v -p -g 127.0.0.1:$port"
  "$build/velorin_server_dump" -v -p -g "127.0.0.1:$port"
  echo "== velorin_server_dump -p -U (discovery)"
  "$build/velorin_server_dump" -p -U
  echo "== velorin_ip_resolver -S $storage"
  "$build/velorin_ip_resolver" -S "$storage"

  local server="127.0.0.1:$port"
  echo "== velorin_transfer_perf -h $server -H $server -f 20 -x 64 -y 64"
  "$build/velorin_transfer_perf" -h "$server" -H "$server" -f 20 -x 64 -y 64
  echo "== velorin_read_stream -h $server -s demo -n 1000 -c 1024 -b 4 -f <temporary file>"
  "$build/velorin_read_stream" -h "$server" -s demo -n 1000 -c 1024 -b 4 -f "$stream"
  echo "$(stat -c %s "$stream") bytes written; the first 12: $(od -A n -t u1 -N 12 "$stream" | xargs)"
  echo "== velorin_translate_path -h $server -p /mnt/media/reel1/frame.0001.dpx -H macstation -O MacOSX"
  "$build/velorin_translate_path" -h "$server" -p /mnt/media/reel1/frame.0001.dpx -H macstation -O MacOSX
}
export -f in_namespace

if [[ $(id -u) -eq 0 ]]; then
  unshare -n bash -c 'set -euo pipefail; in_namespace "$1"' bash "$build"
elif unshare -r -n true 2>/dev/null; then
  unshare -r -n bash -c 'set -euo pipefail; in_namespace "$1"' bash "$build"
else
  echo "The main job needs a private network namespace (run as root)." >&2
  exit 1
fi
