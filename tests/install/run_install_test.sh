#!/bin/sh
# Installs the build into a scratch prefix, builds the example and the
# end-to-end test against the installed package (CMake package and
# pkg-config), runs the example, then runs the end-to-end test against the
# test service in a network namespace of its own (loopback only).
#
#   run_install_test.sh <build dir> <source dir> <test service> <compiler flags>
# Exit 77: skipped (not root, or no unshare).
set -eu
build=$1
source=$2
service=$3
flags=${4:-}

work=$build/install-test
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" > "$work/install.log"
for f in lib/libvelorinClientAPI.so include/velorin/VelorinClientAPI.h include/velorin/VelorinTypes.h \
         include/velorin/VelorinExport.h include/velorin/VelorinServerList.h \
         lib/cmake/VelorinClientAPI/VelorinClientAPIConfig.cmake lib/pkgconfig/velorinClientAPI.pc; do
    test -f "$prefix/$f" || { echo "not installed: $f"; exit 1; }
done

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
    work=$1; service=$2
    ip link set lo up
    ip link set lo multicast on
    ip route add 224.0.0.0/4 dev lo
    "$service" --frames --announce --notify-changes --lifetime 120 > "$work/service.out" 2> "$work/service.err" &
    pid=$!
    trap "kill $pid 2> /dev/null || true" EXIT
    i=0
    while ! grep -q "^velorin_test_service " "$work/service.out" 2> /dev/null; do
        i=$((i + 1))
        if [ $i -gt 100 ]; then cat "$work/service.err"; exit 1; fi
        sleep 0.1
    done
    database=$(sed -n "s/.* database=\([^ ]*\) .*/\1/p" "$work/service.out")
    timeout 120 "$work/e2e/velorin_e2e" "$database"
' e2e "$work" "$service"
