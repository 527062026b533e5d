#!/usr/bin/env bash
# The include-layer check: a tiny tree with one header in each folder, and one including file per case
# that the check must pass or refuse (naming the file and line); then the project's own tree passes.
#   layers_test.sh SOURCE_ROOT
set -u
root="$1"
check="$root/tools/dev/check-layers"
T="$(mktemp -d /tmp/q3t-layers-test.XXXXXX)"
trap 'rm -rf "$T"' EXIT
fails=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }

for h in plugin/base/a.h plugin/score/s.h plugin/capture/c.h plugin/control/k.h plugin/ui/u.h \
         plugin/module/m.h setup/core/n.h device/d.h common/x.h common/win32/w.h interfaces/i.h; do
  mkdir -p "$T/$(dirname "$h")"
  echo "#pragma once" >"$T/$h"
done

# verdict  including file          include
cases='
pass plugin/base/e.cpp         "plugin/base/a.h"
fail plugin/base/e.cpp         "plugin/score/s.h"
fail plugin/base/e.h           "../ui/u.h"
pass plugin/base/e.cpp         <vector>
fail plugin/score/e.cpp        "plugin/capture/c.h"
pass plugin/capture/e.cpp      "plugin/score/s.h"
fail plugin/capture/e.cpp      "plugin/control/k.h"
fail plugin/control/e.cpp      "plugin/capture/c.h"
pass plugin/control/e.cpp      "plugin/base/a.h"
fail plugin/ui/e.cpp           "plugin/module/m.h"
fail plugin/ui/e.cpp           "setup/core/n.h"
pass plugin/ui/e.cpp           "common/x.h"
pass plugin/module/e.cpp       "plugin/ui/u.h"
pass plugin/res/e.rc           "../ui/u.h"
fail plugin/extra/e.cpp        "plugin/base/a.h"
fail setup/core/e.cpp          "plugin/base/a.h"
fail device/e.cpp              "setup/core/n.h"
fail common/e.cpp              "common/win32/w.h"
pass common/win32/e.cpp        "common/x.h"
pass interfaces/e.h            "interfaces/i.h"
'
while read -r verdict file include; do
  [ -n "$verdict" ] || continue
  mkdir -p "$T/$(dirname "$file")"
  printf '// case\n#include %s\n' "$include" >"$T/$file"
  out="$(python3 "$check" "$T" 2>&1)"
  rc=$?
  case "$verdict" in
    pass) [ "$rc" = 0 ] || fail "$file including $include: refused ($out)" ;;
    fail) [ "$rc" = 1 ] || fail "$file including $include: passed (exit $rc)"
          case "$out" in "$file:2: includes "*) ;; *) fail "$file including $include: finding '$out'" ;; esac ;;
  esac
  rm -f "$T/$file"
done <<<"$cases"

out="$(python3 "$check" "$root" 2>&1)" || fail "the project's own tree: $out"
[ "$fails" = 0 ] && echo "layers check: all cases as expected"
[ "$fails" = 0 ]
