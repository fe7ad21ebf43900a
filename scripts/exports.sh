#!/usr/bin/env bash
# What the client library exports, against the lists kept in the repository
# (velorin/src/client/api/exports/): one name a line, demangled, sorted.
#
#   velorinClientAPI-linux-<arch>.txt     the dynamic symbols that
#                                         libvelorinClientAPI.so defines
#   velorinClientAPI-windows-<arch>.txt   the export table of
#                                         velorinClientAPI.dll (x86_64 and
#                                         i686 apart, since size_t and the
#                                         like are other types there)
#
#   scripts/exports.sh check <library> <list> [objdump]
#       compares the library's exports with the list (every Linux and
#       Windows build runs it after linking the library and stops on a
#       difference, shown as a diff)
#   scripts/exports.sh update [build directory...]
#       writes the lists anew from the libraries of the given builds
#       (default: build/asan, build/win-x86_64 and build/win-i686, those
#       that exist)
#
# A library's exports are what VELORIN_API marks (CoExport.h for the base
# layer, VelorinExport.h for the client), filtered on Linux by
# exports/velorinClientAPI.map. Runs on the host (objdump of mingw-w64 for
# the DLL, never under wine).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
list_dir=$root/velorin/src/client/api/exports

# ELF or PE, and the architecture, from the file format.
kind_of() {
  local lib=$1 objdump=$2
  case $("$objdump" -f "$lib") in
    *pei-x86-64*) echo windows-x86_64 ;;
    *pei-i386*) echo windows-i686 ;;
    *elf64-x86-64*) echo linux-x86_64 ;;
    *elf32-i386*) echo linux-i686 ;;
    *elf64-littleaarch64*) echo linux-aarch64 ;;
    *) echo "unknown file format of $lib" >&2; return 1 ;;
  esac
}

# The exported names of a library, demangled and sorted. On Linux a name
# the compiler emits twice (complete and base object constructors and
# destructors demangle alike) is listed once, and the vtables and type
# information that are weak are left out: the compiler emits those wherever
# an inline constructor or a cast needs them, so whether the library holds
# one depends on the optimisation level (the class's members are listed all
# the same).
exports() {
  local lib=$1 objdump=$2 kind
  kind=$(kind_of "$lib" "$objdump")
  case $kind in
    windows-*)
      "$objdump" -p "$lib" |
        sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
        sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' |
        c++filt | LC_ALL=C sort
      ;;
    linux-*)
      nm -D --defined-only -P "$lib" | awk '!($2 == "V" && $1 ~ /^_ZT[VIST]/) { print $1 }' |
        c++filt | LC_ALL=C sort -u
      ;;
  esac
}

objdump_for() {
  local lib=$1 tool
  for tool in objdump x86_64-w64-mingw32-objdump i686-w64-mingw32-objdump; do
    command -v "$tool" >/dev/null && "$tool" -f "$lib" >/dev/null 2>&1 && { echo "$tool"; return; }
  done
  echo "no objdump reads $lib" >&2
  return 1
}

case "${1:-}" in
  check)
    lib=${2:?library} list=${3:?list}
    objdump=${4:-$(objdump_for "$lib")}
    [[ -f "$list" ]] || { echo "no export list $list (scripts/exports.sh update)" >&2; exit 1; }
    actual=$(mktemp)
    trap 'rm -f "$actual"' EXIT
    exports "$lib" "$objdump" >"$actual"
    [[ -s "$actual" ]] || { echo "$lib exports nothing (or objdump failed)" >&2; exit 1; }
    if ! diff -u "$list" "$actual"; then
      echo "The exports of $lib differ from $list: mark or unmark with VELORIN_API," >&2
      echo "or, if the change is meant, run scripts/exports.sh update <build directory> after" >&2
      echo "building (a Linux build and both Windows builds: each writes its own list)." >&2
      exit 1
    fi
    echo "$(wc -l <"$actual") exports of $(basename "$lib") match $(basename "$list")"
    ;;
  update)
    shift
    dirs=("$@")
    ((${#dirs[@]})) || dirs=("$root/build/asan" "$root/build/win-x86_64" "$root/build/win-i686")
    mkdir -p "$list_dir"
    done_any=0
    for dir in "${dirs[@]}"; do
      for lib in "$dir/libvelorinClientAPI.so" "$dir/velorinClientAPI.dll"; do
        [[ -f "$lib" ]] || continue
        objdump=$(objdump_for "$lib")
        list=$list_dir/velorinClientAPI-$(kind_of "$lib" "$objdump").txt
        exports "$lib" "$objdump" >"$list"
        echo "wrote $list ($(wc -l <"$list") names)"
        done_any=1
      done
    done
    ((done_any)) || { echo "no libvelorinClientAPI.so or velorinClientAPI.dll in ${dirs[*]}" >&2; exit 1; }
    ;;
  *)
    echo "usage: $0 check <library> <list> [objdump] | update [build directory...]" >&2
    exit 2
    ;;
esac
