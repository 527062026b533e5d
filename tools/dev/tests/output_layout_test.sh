#!/usr/bin/env bash
# What ./q3t build leaves in out/: the deliverables and user tools of each bitness in out/win32 and
# out/win64, the simulations in out/testbed, and no simulation among the deliverables.
set -u
: "${Q3T_OUT:?}"
fails=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }
has() { [ -f "$Q3T_OUT/$1" ] || fail "$1 is missing"; }

for f in Q3Tavo32.dll q3tdev32.dll q3tVst.dll q3t-linkmon.exe q3t-score.exe; do has "win32/$f"; done
for f in Q3Tavo64.dll q3tdev64.dll q3t-linkmon.exe; do has "win64/$f"; done
for f in q3tmix32.exe q3tmix64.exe q3tlink32.exe q3tlink64.exe VOCALOID3.exe VOCALOID4.exe DSCL3.dll DSCL4.dll; do
  has "testbed/$f"
done
for d in win32 win64; do
  stray=$(cd "$Q3T_OUT/$d" && find . -mindepth 1 \( -type d -o -iname 'q3tmix*' -o -iname 'q3tlink*' \
          -o -iname 'VOCALOID*' -o -iname 'DSCL*' -o -iname 'passthru*' \) | sort)
  [ -z "$stray" ] || fail "out/$d holds what a user does not receive: $stray"
done
[ "$fails" = 0 ] || exit 1
echo "output layout: as documented"
