#!/usr/bin/env bash
# Checks, on the host, that each Windows tool takes the library from
# velorinClientAPI.dll and carries no code of the static libraries beside
# it (a second base layer would have counts and singletons of its own).
#
#   check-tool-links.sh <objdump> <nm> <tools' object dir> <static libs> <own libs> <tool.exe>...
#
# <static libs> and <own libs> are ';'-separated lists of archives: the
# static client and base-layer libraries, and the small libraries that the
# tools link (option parser, timer). A global symbol that a tool defines and
# a static library defines too is a copy, unless the tool's own objects or
# libraries define it as well (inline functions and templates compiled into
# the tool itself) or the tool imports it from the DLL (the import
# library's call stub has the function's name). Names of the C++ run-time
# (namespaces std and __gnu_cxx) are left out: a unit built with a newer
# standard holds its own instantiations of them, as the run-time does. On
# i686 every C symbol, and so every mangled name, has a leading underscore.
set -uo pipefail

if (($# < 6)); then
  echo "usage: $0 <objdump> <nm> <objects dir> <static libs> <own libs> <tool.exe>..." >&2
  exit 2
fi
objdump=$1 nm=$2 objects=$3 static_libs=$4 own_libs=$5
shift 5

imported() { # <exe>: the names it imports from velorinClientAPI.dll, sorted
  "$objdump" -p "$1" |
    awk '/DLL Name: / { dll = ($3 == "velorinClientAPI.dll"); next }
         dll && /^[[:space:]]*$/ { dll = 0 }
         dll && $1 ~ /^[0-9a-f]+$/ && NF >= 3 { print $3 }' | LC_ALL=C sort -u
}

defined() { # <files...>: the global names they define, sorted, the run-time's left out
  "$nm" -P --defined-only "$@" 2>/dev/null |
    awk 'NF >= 2 && $2 ~ /^[TDBRVW]$/ && $1 !~ /^_?_Z(T[ISV])?N?K?(St|9__gnu_cxx)/ { print $1 }' | LC_ALL=C sort -u
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
IFS=';' read -r -a statics <<<"$static_libs"
IFS=';' read -r -a owns <<<"$own_libs"
defined "${statics[@]}" >"$work/static"
if [[ ! -s "$work/static" ]]; then
  echo "no symbols read from the static libraries (${statics[*]})" >&2
  exit 1
fi

status=0
for exe in "$@"; do
  name=$(basename "$exe" .exe)
  imported "$exe" >"$work/imported"
  if [[ ! -s "$work/imported" ]]; then
    echo "$name imports nothing from velorinClientAPI.dll" >&2
    status=1
  fi
  mapfile -t objs < <(find "$objects/CMakeFiles/$name.dir" -name '*.obj' 2>/dev/null)
  if ((${#objs[@]} == 0)); then
    echo "no object files of $name under $objects" >&2
    status=1
    continue
  fi
  defined "${objs[@]}" "${owns[@]}" | cat - "$work/imported" | LC_ALL=C sort -u >"$work/own"
  defined "$exe" >"$work/exe"
  LC_ALL=C comm -12 "$work/exe" "$work/static" | LC_ALL=C comm -23 - "$work/own" >"$work/copied"
  if [[ -s "$work/copied" ]]; then
    echo "$name carries code of the static libraries:" >&2
    head -20 "$work/copied" >&2
    status=1
  else
    echo "$name: imports velorinClientAPI.dll, no static copy"
  fi
done
exit $status
