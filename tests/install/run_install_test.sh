#!/bin/sh
# Installs the build into a scratch prefix and checks what a user gets:
# the versioned library with its links, programs and the Python module
# that find the library through their own run path (no LD_LIBRARY_PATH),
# the example and the end-to-end test built against the installed package
# (CMake package and pkg-config). Then, in a network namespace of its own
# (loopback only; the tools hold a client, which multicasts), every
# installed program's usage, one real call of two tools against the test
# service, and the end-to-end test.
#
#   run_install_test.sh <build dir> <source dir> <test service> <compiler flags>
# Exit 77: skipped (not root, or no unshare).
set -eu
build=$1
source=$2
service=$3
flags=${4:-}
unset LD_LIBRARY_PATH

work=$build/install-test
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" > "$work/install.log"
for f in lib/libvelorinClientAPI.so.2020.1.0 include/velorin/VelorinClientAPI.h include/velorin/VelorinTypes.h \
         include/velorin/VelorinExport.h include/velorin/VelorinServerList.h \
         lib/cmake/VelorinClientAPI/VelorinClientAPIConfig.cmake lib/pkgconfig/velorinClientAPI.pc; do
    test -f "$prefix/$f" || { echo "not installed: $f"; exit 1; }
done

# The library's name and links, as a distribution package carries them.
test "$(readlink "$prefix/lib/libvelorinClientAPI.so")" = libvelorinClientAPI.so.2020
test "$(readlink "$prefix/lib/libvelorinClientAPI.so.2020")" = libvelorinClientAPI.so.2020.1.0
soname=$(readelf -d "$prefix/lib/libvelorinClientAPI.so.2020.1.0" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
test "$soname" = libvelorinClientAPI.so.2020 || { echo "SONAME: '$soname'"; exit 1; }

# Every installed program and the Python module: a run path relative to
# itself and nothing else (no directory of the build), and the versioned
# name among what it needs.
programs="velorin_server_dump velorin_ip_resolver velorin_network_tool velorin_transfer_perf velorin_read_stream
          velorin_submit_qv_job velorin_translate_path velorin_remove_server velorin_set_tintara_path velorin_bg_io_tool"
runpath() {
    readelf -d "$1" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p;s/.*(RPATH).*\[\(.*\)\]/\1/p'
}
for p in $programs; do
    test -x "$prefix/bin/$p" || { echo "not installed: bin/$p"; exit 1; }
    test "$(runpath "$prefix/bin/$p")" = '$ORIGIN/../lib' || { echo "run path of $p: '$(runpath "$prefix/bin/$p")'"; exit 1; }
    readelf -d "$prefix/bin/$p" | grep -q 'NEEDED.*\[libvelorinClientAPI\.so\.2020\]' || { echo "$p does not need libvelorinClientAPI.so.2020"; exit 1; }
done
module=$(find "$prefix/lib" -name libvelorinPythonClientAPI.so)
if [ -n "$module" ]; then
    moddir=$(dirname "$module")
    rp=$(runpath "$module")
    case $rp in
    '$ORIGIN/'*) test "$(realpath "$moddir/${rp#\$ORIGIN/}")" = "$(realpath "$prefix/lib")" ;;
    *) false ;;
    esac || { echo "run path of the Python module: '$rp'"; exit 1; }
    # Debian's interpreter imports it from the prefix and loads the library
    # installed beside it. A sanitizer build's module needs its runtime first.
    preload=
    case "$flags" in
    *-fsanitize=address*)
        preload="$(realpath "$(${CXX:-c++} -print-file-name=libasan.so)"):$(realpath "$(${CXX:-c++} -print-file-name=libubsan.so)")" ;;
    *-fsanitize=thread*)
        preload=$(realpath "$(${CXX:-c++} -print-file-name=libtsan.so)") ;;
    esac
    (cd "$work" && env PYTHONPATH="$moddir" LD_PRELOAD="$preload" ASAN_OPTIONS=detect_leaks=0 /usr/bin/python3 -c '
import sys
import libvelorinPythonClientAPI as V
prefix = sys.argv[1]
assert V.__file__.startswith(prefix + "/"), V.__file__
assert V.VelorinStr("installed").length() == 9
with open("/proc/self/maps") as f:
    libs = {l.split()[-1] for l in f if "libvelorinClientAPI" in l}
assert libs == {prefix + "/lib/libvelorinClientAPI.so.2020.1.0"}, libs
' "$(realpath "$prefix")")
fi

# The example through find_package.
cmake -S "$source/examples" -B "$work/examples" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" > "$work/examples.log"
cmake --build "$work/examples" >> "$work/examples.log"
"$work/examples/velorin_list_tree" | grep -q '^libvelorinClientAPI 2020\.1\.0$'

# The example through pkg-config.
PKG_CONFIG_PATH=$prefix/lib/pkgconfig
export PKG_CONFIG_PATH
test "$(pkg-config --modversion velorinClientAPI)" = 2020.1.0
# shellcheck disable=SC2046
${CXX:-c++} -std=c++17 $flags -o "$work/velorin_list_tree_pc" "$source/examples/velorin_list_tree.cpp" \
    $(pkg-config --cflags --libs velorinClientAPI)
"$work/velorin_list_tree_pc" | grep -q '^libvelorinClientAPI 2020\.1\.0$'

# The end-to-end test, built against the installed package only.
cmake -S "$source/tests/install" -B "$work/e2e" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" > "$work/e2e.log"
cmake --build "$work/e2e" >> "$work/e2e.log"

if [ "$(id -u)" != 0 ] || ! command -v unshare > /dev/null; then
    echo "end-to-end part skipped: needs root for a network namespace"
    exit 77
fi

printf '[Local]\nDisplayName=e2e\n' > "$work/network.cfg"
KZ_NETWORK_CFG_FILE=$work/network.cfg
TMPDIR=$work
export KZ_NETWORK_CFG_FILE TMPDIR
exec unshare --net sh -eu -c '
    work=$1; service=$2; prefix=$3; programs=$4
    ip link set lo up
    ip link set lo multicast on
    ip route add 224.0.0.0/4 dev lo
    "$service" --frames --announce --notify-changes --lifetime 120 --display-name installed-e2e \
        --translate /mnt/media=/Volumes/media > "$work/service.out" 2> "$work/service.err" &
    pid=$!
    trap "kill $pid 2> /dev/null || true" EXIT
    i=0
    while ! grep -q "^velorin_test_service " "$work/service.out" 2> /dev/null; do
        i=$((i + 1))
        if [ $i -gt 100 ]; then cat "$work/service.err"; exit 1; fi
        sleep 0.1
    done
    database=$(sed -n "s/.* database=\([^ ]*\) .*/\1/p" "$work/service.out")
    port=$(sed -n "s/.* node_port=\([0-9]*\) .*/\1/p" "$work/service.out")

    # Each installed program starts and prints its usage for an unknown
    # option (status 1; a program that cannot load its library ends with
    # 127 before printing anything).
    for p in $programs; do
        status=0
        timeout 60 "$prefix/bin/$p" -Z > "$work/$p.out" 2>&1 || status=$?
        if [ $status -ne 1 ] || [ ! -s "$work/$p.out" ]; then
            echo "$p -Z: status $status"; cat "$work/$p.out"; exit 1
        fi
    done
    # One real call each: a translation over the node service, and the
    # server list through discovery.
    out=$(timeout 60 "$prefix/bin/velorin_translate_path" -h "127.0.0.1:$port" -p /mnt/media/reel1/frame.0001.dpx \
          -H macstation -O MacOSX)
    [ "$out" = /Volumes/media/reel1/frame.0001.dpx ] || { echo "velorin_translate_path: $out"; exit 1; }
    timeout 60 "$prefix/bin/velorin_server_dump" -p > "$work/server_dump.out"
    grep -q installed-e2e "$work/server_dump.out" || { echo "velorin_server_dump:"; cat "$work/server_dump.out"; exit 1; }

    timeout 120 "$work/e2e/velorin_e2e" "$database"
' e2e "$work" "$service" "$prefix" "$programs"
