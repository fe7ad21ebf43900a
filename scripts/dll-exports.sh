#!/usr/bin/env bash
# The export table of velorinClientAPI.dll against the lists kept in the
# repository (velorin/src/client/api/exports/velorinClientAPI-<arch>.txt):
# one name a line, demangled, sorted. One list per architecture, since
# size_t and the like are different types on x86_64 and i686.
#
#   scripts/dll-exports.sh check <dll> <list> [objdump]
#       compares the DLL's table with the list (run by the Windows tests);
#       a difference fails and is shown as a diff
#   scripts/dll-exports.sh update [build directory...]
#       writes the lists anew from the DLLs of the Windows builds (default:
#       build/win-x86_64 and build/win-i686, those that exist)
#
# Run on the host with the mingw-w64 objdump (never under wine).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
list_dir=$root/velorin/src/client/api/exports

# The exported names of a DLL, demangled and sorted.
exports() {
  local dll=$1 objdump=$2
  "$objdump" -p "$dll" |
    sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' |
    c++filt | LC_ALL=C sort
}

# x86_64 or i686, from the DLL's file format.
arch_of() {
  local dll=$1 objdump=$2
  case $("$objdump" -f "$dll") in
    *pei-x86-64*) echo x86_64 ;;
    *pei-i386*) echo i686 ;;
    *) echo "unknown architecture of $dll" >&2; return 1 ;;
  esac
}

case "${1:-}" in
  check)
    dll=${2:?dll} list=${3:?list} objdump=${4:-objdump}
    [[ -f "$list" ]] || { echo "no export list $list (scripts/dll-exports.sh update)" >&2; exit 1; }
    actual=$(mktemp)
    trap 'rm -f "$actual"' EXIT
    exports "$dll" "$objdump" >"$actual"
    [[ -s "$actual" ]] || { echo "$dll exports nothing (or objdump failed)" >&2; exit 1; }
    if ! diff -u "$list" "$actual"; then
      echo "The exports of $dll differ from $list: mark or unmark with VELORIN_API," >&2
      echo "or run scripts/dll-exports.sh update after a Windows build if the change is meant." >&2
      exit 1
    fi
    echo "$(wc -l <"$actual") exports of $(basename "$dll") match $(basename "$list")"
    ;;
  update)
    shift
    dirs=("$@")
    ((${#dirs[@]})) || dirs=("$root/build/win-x86_64" "$root/build/win-i686")
    mkdir -p "$list_dir"
    done_any=0
    for dir in "${dirs[@]}"; do
      dll=$dir/velorinClientAPI.dll
      [[ -f "$dll" ]] || continue
      for objdump in x86_64-w64-mingw32-objdump i686-w64-mingw32-objdump; do
        command -v "$objdump" >/dev/null && break
      done
      arch=$(arch_of "$dll" "$objdump")
      exports "$dll" "$objdump" >"$list_dir/velorinClientAPI-$arch.txt"
      echo "wrote $list_dir/velorinClientAPI-$arch.txt ($(wc -l <"$list_dir/velorinClientAPI-$arch.txt") names)"
      done_any=1
    done
    ((done_any)) || { echo "no velorinClientAPI.dll in ${dirs[*]}" >&2; exit 1; }
    ;;
  *)
    echo "usage: $0 check <dll> <list> [objdump] | update [build directory...]" >&2
    exit 2
    ;;
esac
