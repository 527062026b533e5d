#!/usr/bin/env bash
# What a user receives, as ./q3t build leaves it in out/package: Setup.exe with every file it installs,
# the user tools the README lists (q3t-score, q3t-linkmon of both bitnesses) in tools/, every Windows
# file a release file without debug sections, and the symbols kept apart in out/symbols/ with a link
# from each shipped file to its own.
set -u
: "${Q3T_OUT:?}"
pkg="$Q3T_OUT/package"
fails=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

expected=(Setup.exe ReadMe.txt UserGuide.html q3tVst.dll Q3Tavo32.dll q3tdev32.dll Q3Tavo64.dll q3tdev64.dll
          tools/q3t-score.exe tools/win32/q3t-linkmon.exe tools/win64/q3t-linkmon.exe)
for f in "${expected[@]}"; do [ -f "$pkg/$f" ] || fail "the package lacks $f"; done
shipped=$(cd "$pkg" && find . -type f | sed 's|^\./||' | sort)
for f in $shipped; do
  printf '%s\n' "${expected[@]}" | grep -qxF "$f" || fail "the package holds $f, which no list names"
done
# ReWire's own library is not ours to ship.
[ -z "$(cd "$pkg" && find . -iname 'ReWire*')" ] || fail "the package holds a ReWire library"

for f in $shipped; do
  case "$f" in *.exe|*.dll) ;; *) continue ;; esac
  head=$(x86_64-w64-mingw32-objdump -h "$pkg/$f" 2>&1) || { fail "$f: objdump cannot read it: $head"; continue; }
  debug=$(printf '%s\n' "$head" | awk '$2 ~ /^\.debug/ {print $2}' | paste -sd' ' -)
  [ -z "$debug" ] || fail "$f carries debug sections: $debug"
  # The link names the symbol file of the same bitness, which must exist.
  bits=32
  printf '%s\n' "$head" | grep -q 'file format pei-x86-64' && bits=64
  section="$tmp/link"
  rm -f "$section"
  x86_64-w64-mingw32-objcopy --dump-section .gnu_debuglink="$section" "$pkg/$f" "$tmp/copy" 2>/dev/null
  link=""
  [ -f "$section" ] && link=$(python3 -c 'import sys; print(open(sys.argv[1], "rb").read().split(b"\0")[0].decode("ascii", "replace"))' "$section")
  [ -n "$link" ] || { fail "$f has no link to its symbols"; continue; }
  [ -f "$Q3T_OUT/symbols/win$bits/$link" ] || fail "$f links to $link, which out/symbols/win$bits lacks"
  [ -s "$Q3T_OUT/symbols/win$bits/$link" ] &&
    x86_64-w64-mingw32-objdump -h "$Q3T_OUT/symbols/win$bits/$link" | grep -q ' \.debug_info ' ||
    fail "out/symbols/win$bits/$link holds no debug information"
done
[ "$fails" = 0 ] || exit 1
echo "package: $(printf '%s\n' $shipped | wc -l) files, release builds, symbols in out/symbols/"
