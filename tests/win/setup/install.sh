#!/usr/bin/env bash
# Setup.exe end to end, in fresh prefixes of its own: a 64-bit Windows and a 32-bit Windows. The
# package of out/package is installed through the dialog (driven by setup_driver.exe), and then the
# simulated DAWs find the devices through the registry alone and open them, and the simulated editor
# loads the plug-in through its plug-in list. Reruns, a locked file, an open editor, the uninstall.
set -u
: "${Q3T_OUT:?}" "${Q3T_FIXTURES_WIN32:?}" "${Q3T_PLUGIN_LISTS:?}" "${Q3T_WINEPREFIX:?}"
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/../../../tools/dev/wine-env.sh"
T="$(mktemp -d /tmp/q3t-e2e-setup.XXXXXX)"
# Wine picks the string tables by the C locale: English here, Japanese where a step says so.
export LC_ALL=en_GB.UTF-8
PKG="$Q3T_OUT/package"
DRIVER="$Q3T_FIXTURES_WIN32/setup_driver.exe"
MIX64="$Q3T_OUT/win64/q3tmix64.exe"; [ -f "$Q3T_OUT/testbed/q3tmix64.exe" ] && MIX64="$Q3T_OUT/testbed/q3tmix64.exe"
MIX32="$Q3T_OUT/win32/q3tmix32.exe"; [ -f "$Q3T_OUT/testbed/q3tmix32.exe" ] && MIX32="$Q3T_OUT/testbed/q3tmix32.exe"
EDITOR_DIR="$Q3T_OUT/win32/testbed"; [ -f "$Q3T_OUT/testbed/VOCALOID4.exe" ] && EDITOR_DIR="$Q3T_OUT/testbed"
PREFIXES=()
cleanup() {
  local p
  for p in "${PREFIXES[@]}"; do WINEPREFIX="$p" wineserver -k >/dev/null 2>&1; done
  rm -rf "$T"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  local f
  for f in "$T"/*.out; do [ -f "$f" ] && { echo "--- $f" >&2; tail -n 30 "$f" >&2; }; done
  exit 1
}
check() { "$@" || fail "check failed: $*"; }

# use_prefix NAME ARCH: a fresh prefix with its own warmed server and the harness's display. The
# 64-bit one is copied from the build tree's booted template; the 32-bit one (a 32-bit Windows) is
# booted afresh (about 10 s), so no second template stays on disk. Either way it holds the pinned
# dialog fonts: the template's, or pinned here when the prefix does not come from a pinned template.
use_prefix() {
  local name="$1" arch="$2" template pin=0
  template="${Q3T_WINE_TEMPLATE:-$(dirname "$Q3T_WINEPREFIX")/.wine-template}"
  P="$T/$name"
  if [ "$arch" = win64 ]; then
    [ -f "$template/system.reg" ] || fail "no booted template at $template"
    cp -a "$template" "$P"
    [ "$(cat "$P/.q3t-fonts" 2>/dev/null)" = "$Q3T_WINE_FONTS_PIN" ] || pin=1
  else
    pin=1
  fi
  (
    q3t_wine_env "$P"
    [ "$arch" = win32 ] && export WINEARCH=win32
    unset DISPLAY
    if [ "$arch" = win32 ]; then
      wineboot -i </dev/null >/dev/null 2>&1
      wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f </dev/null >/dev/null 2>&1
    fi
    if [ "$pin" = 1 ]; then q3t_wine_pin_fonts "$P" || exit 1; fi
    wineserver -w
  ) || fail "the $arch prefix could not be set up with the pinned fonts"
  q3t_wine_env "$P"
  [ "$arch" = win32 ] && export WINEARCH=win32
  PREFIXES+=("$P")
  export DISPLAY="${Q3T_XDISPLAY:-}"
  wineserver -p </dev/null >/dev/null 2>&1
  wine cmd /c exit </dev/null >/dev/null 2>&1
  C="$P/drive_c"
  # The dialogs resolve their fonts as in every other prefix of the project.
  check test "$(cat "$P/.q3t-fonts" 2>/dev/null)" = "$Q3T_WINE_FONTS_PIN"
  check test -f "$C/windows/Fonts/tahoma.ttf"
  check test -f "$C/windows/Fonts/ipag.ttf"
  reg query 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' /v 'MS Shell Dlg' >"$T/fonts-$name.out"
  has "fonts-$name" "Tahoma"
  reg query 'HKCU\Software\Wine\Fonts\Replacements' /v 'MS UI Gothic' >"$T/fonts-$name.out"
  has "fonts-$name" "IPAGothic"
}

run() { wine "$@" </dev/null 2>/dev/null | tr -d '\r'; }
reg() { run reg "$@"; }
absent_key() { ! wine reg query "$@" </dev/null >/dev/null 2>&1 || fail "key still there: $*"; }
# drive OUT SETUP [ARGS] -- ACTIONS: the driver's lines in $T/OUT.out; fails when the driver does.
drive() {
  local out="$T/$1.out"; shift
  wine "$DRIVER" "$@" </dev/null 2>/dev/null | tr -d '\r' >"$out" || fail "driver: $(grep FAIL "$out")"
}
has() { grep -qF -- "$2" "$T/$1.out" || fail "$1: no line with '$2'"; }
hasnt() { ! grep -qF -- "$2" "$T/$1.out" || fail "$1: unexpected '$2'"; }

# A snapshot of what the install leaves: every file of the folders it writes to, with size and time,
# and the registry keys it writes.
snapshot() {
  find "$C/Program Files" "$C/Program Files (x86)" "$C/VOCALOID4" "$C/windows/syswow64/ReWire.dll" \
       "$APPDATA_DIR/VOCALOID4" "$MENU" -type f -printf '%p %s %T@\n' 2>/dev/null | sed 's/\(\.lnk [0-9]*\) .*/\1/' | sort
  reg query 'HKLM\SOFTWARE\Propellerhead Software\ReWire' /s /reg:32
  reg query 'HKLM\SOFTWARE\Propellerhead Software\ReWire' /s /reg:64
  reg query 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Q3TavoReWireSynchronizer' /s /reg:32
}

stage_package() {
  # $1: with ReWire stand-ins (1) or without (0)
  rm -rf "$C/pkg"; mkdir -p "$C/pkg"
  cp "$PKG"/* "$C/pkg/"
  if [ "$1" = 1 ]; then
    # Stand-ins for ReWire.dll's builds: any module with a version resource will do.
    cp "$PKG/q3tdev32.dll" "$C/pkg/ReWire26.x86"
    cp "$PKG/q3tdev64.dll" "$C/pkg/ReWire26.x64"
  fi
}

##################################################################### 64-bit Windows
use_prefix p64 win64
stage_package 1
PF86="$C/Program Files (x86)/Q3TavoReWireSynchronizer"
PF64="$C/Program Files/Q3TavoReWireSynchronizer"
APPDATA_DIR="$C/users/$(id -un)/AppData/Roaming"
[ -d "$APPDATA_DIR" ] || fail "no application data folder in the prefix"
# The editor of generation 4 is installed and registered; generation 3 is not (default folder).
mkdir -p "$C/VOCALOID4"
cp "$EDITOR_DIR/VOCALOID4.exe" "$EDITOR_DIR/DSCL4.dll" "$C/VOCALOID4/"
run 'C:\VOCALOID4\VOCALOID4.exe' --register --exit-after >/dev/null
check test "$(reg query 'HKLM\SOFTWARE\VOCALOID4\COMMON\VST_PLUGINS' /v VST_PLUGINS_PATH /reg:32 | grep -c 'C:\\VOCALOID4\\VSTPlugins')" = 1
mkdir -p "$APPDATA_DIR/VOCALOID4/VST_HOST"
cp "$Q3T_PLUGIN_LISTS/VstPluginInfo.dat" "$APPDATA_DIR/VOCALOID4/VST_HOST/"
# Registrations of an earlier install with other values, and a bus key no longer wanted.
reg add 'HKLM\SOFTWARE\Propellerhead Software\ReWire\Q3TavoReWireSynchronizer' /v 'Device Path' /t REG_SZ /d 'C:\old\Q3Tavo32.dll' /f /reg:32 >/dev/null
reg add 'HKLM\SOFTWARE\Propellerhead Software\ReWire\Q9TavoReWireSynchronizer_07' /v 'Device Path' /t REG_SZ /d 'C:\old\x.dll' /f /reg:64 >/dev/null

# The start button waits for the disclaimer; checking 1008 offers the recommendation once.
drive first 'C:\pkg\Setup.exe' -- command:2 state:1 state:1001 state:1007 state:1008 click:1004 state:1 \
  click:1008 answer:7 click:1008 click:1008 state:1008 click:1007 state:1008 state:1 click:1007 state:1 \
  click:1 answer:7 exit
has first "state 1 checked=0 enabled=0"
has first "state 1001 checked=1 enabled=1 text=Install [ ReWire.dll version 1.0 ] (Supplied by Propellerhead Software AB)"
has first "state 1007 checked=1 enabled=1 text=Install [ Q3Tavo ReWire Synchronizer version 1.0.0 ] (Supplied by KESTRIN)"
has first "state 1008 checked=0 enabled=1"
has first "message [Q3Tavo VST for Song Crafter MX2] is recommended"
check test "$(grep -c '^message \[Q3Tavo VST' "$T/first.out")" = 1
has first "state 1008 checked=1 enabled=0"  # clearing 1007 disables 1008 and keeps its check
has first "message The installation of [ Q3Tavo ReWire Synchronizer ] was completed."
has first "exit 0"
grep -q '^state 1 checked=0 enabled=1' "$T/first.out" || fail "start button never enabled"

for f in Setup.exe ReadMe.txt UserGuide.html Q3Tavo32.dll Q4Tavo32.dll q3tdev32_1.dll q4tdev32_16.dll; do
  check test -f "$PF86/$f"
done
for f in Q3Tavo64.dll Q4Tavo64.dll q3tdev64_1.dll q3tdev64_16.dll q4tdev64_9.dll; do check test -f "$PF64/$f"; done
check test ! -e "$PF86/Q5Tavo32.dll"
check cmp -s "$PKG/Q3Tavo64.dll" "$PF64/Q4Tavo64.dll"
check cmp -s "$PKG/q3tdev32.dll" "$PF86/q4tdev32_7.dll"
check cmp -s "$PKG/q3tVst.dll" "$C/VOCALOID4/VSTPlugins/q3tVst.dll"
check cmp -s "$PKG/q3tVst.dll" "$C/Program Files (x86)/VOCALOID3/VSTPlugins/q3tVst.dll"
check cmp -s "$C/pkg/ReWire26.x86" "$C/Program Files (x86)/Common Files/Propellerhead Software/ReWire/ReWire.dll"
check cmp -s "$C/pkg/ReWire26.x86" "$C/windows/syswow64/ReWire.dll"
check cmp -s "$C/pkg/ReWire26.x64" "$C/Program Files/Common Files/Propellerhead Software/ReWire/ReWire.dll"

reg query 'HKLM\SOFTWARE\Propellerhead Software\ReWire' /s /reg:32 >"$T/reg32.out"
reg query 'HKLM\SOFTWARE\Propellerhead Software\ReWire' /s /reg:64 >"$T/reg64.out"
for g in 3 4; do
  has reg32 "ReWire\\Q${g}TavoReWireSynchronizer"
  has reg32 "C:\\Program Files (x86)\\Q3TavoReWireSynchronizer\\Q${g}Tavo32.dll"
  has reg64 "C:\\Program Files\\Q3TavoReWireSynchronizer\\Q${g}Tavo64.dll"
  for n in 01 16; do has reg32 "Q${g}TavoReWireSynchronizer_$n"; has reg64 "Q${g}TavoReWireSynchronizer_$n"; done
  has reg64 "C:\\Program Files\\Q3TavoReWireSynchronizer\\q${g}tdev64_16.dll"
done
check test "$(grep -c 'Device Path' "$T/reg32.out")" = 34
check test "$(grep -c 'Device Path' "$T/reg64.out")" = 34
hasnt reg32 'C:\old'
hasnt reg64 'Q9TavoReWireSynchronizer_07'
hasnt reg64 'Program Files (x86)'

# The DAWs of both bitnesses find the devices through the registry alone and open them.
run "$MIX64" --list >"$T/list64.out"
run "$MIX32" --list >"$T/list32.out"
for l in list64 list32; do
  has $l $'\tVocaloid3 (Q3Tavo)\t'
  has $l $'\tVocaloid4 (Q3Tavo)\t'
  check test "$(grep -c $'\tVocaloid3 (Q3Tavo[0-9][0-9]) Bus-' "$T/$l.out")" = 16
  hasnt $l "(cannot load)"
done
wine "$MIX64" --all-registered run 2 </dev/null >"$T/open64.out" 2>&1 || fail "64-bit DAW could not open every device"
wine "$MIX32" --all-registered run 2 </dev/null >"$T/open32.out" 2>&1 || fail "32-bit DAW could not open every device"

# The editor lists the plug-in under its updated name and loads it from its plug-in folder.
LIST="$APPDATA_DIR/VOCALOID4/VST_HOST/VstPluginInfo.dat"
check cmp -s "$Q3T_PLUGIN_LISTS/VstPluginInfo.dat" "$APPDATA_DIR/VOCALOID4/VST_HOST/VstPluginInfo.org"
iconv -f UTF-16LE -t UTF-8 "$LIST" >"$T/list.out"
has list "FileName=q3tVst.dll~PluginVersion=1000~PluginName=Q3Tavo (Vocaloid3 Synchronizer)~"
hasnt list "PluginVersion=0080"
run 'C:\VOCALOID4\VOCALOID4.exe' --tracks 1 --insert-listed 'master,Q3Tavo (Vocaloid3 Synchronizer)' \
  --report 'C:\editor.txt' --exit-after >/dev/null
tr -d '\r' <"$C/editor.txt" >"$T/editor.out"
has editor "dll q3tVst.dll"
hasnt editor "failure"

# The uninstall entry and the shortcuts.
reg query 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Q3TavoReWireSynchronizer' /reg:32 >"$T/uninstall.out"
has uninstall '"C:\Program Files (x86)\Q3TavoReWireSynchronizer\Setup.exe" -U'
has uninstall "DisplayVersion    REG_SZ    1.0.0.0"
has uninstall "Publisher    REG_SZ    KESTRIN"
size=$(sed -n 's/.*EstimatedSize *REG_DWORD *0x\([0-9a-f]*\).*/\1/p' "$T/uninstall.out")
check test "$((16#${size:-0}))" -gt 1000
MENU="$C/ProgramData/Microsoft/Windows/Start Menu/Programs/Q3Tavo ReWire Synchronizer"
check test -f "$MENU/Uninstall Q3Tavo ReWire Synchronizer.lnk"
check test -f "$MENU/Release note.lnk"

# A second run converges to the same state (the bus devices stay: 1008 is checked again).
snapshot >"$T/before.snap"
drive second 'C:\pkg\Setup.exe' -- click:1004 click:1008 answer:7 click:1 answer:7 exit
snapshot >"$T/after.snap"
diff "$T/before.snap" "$T/after.snap" >"$T/snapdiff.out" || fail "a second run changed the installed state"

# ---------------------------------------------------------------- the installer's fault table
# Each case starts from the complete installation above and ends in exactly that state (the same
# snapshot: files with sizes and times, both registry views, the plug-in list and its backup) or in
# the complete new installation.
same_state() { snapshot >"$T/$1.snap"; diff "$T/before.snap" "$T/$1.snap" >"$T/$1.diff" || fail "$1 changed the installed state: $(head -c 600 "$T/$1.diff")"; }
CW86="$C/Program Files (x86)/Common Files/Propellerhead Software/ReWire/ReWire.dll"
wpath() { printf '%s' "$1" | sed -e "s|^$C|C:|" -e 's|/|\\|g'; }
# Every package file newer: a run replaces every installed file, in the order ReWire.dll, Setup.exe,
# then per editor the plug-in and the device modules, then the release note and the user guide.
touch "$C/pkg/"*
snapshot >"$T/before.snap"
for held in "$CW86" "$PF86/Q4Tavo32.dll" "$PF86/UserGuide.html"; do
  name=$(basename "$held")
  drive "held-$name" 'C:\pkg\Setup.exe' -- "lock:$(wpath "$held")" click:1004 click:1008 answer:7 click:1 \
    answer:2 answer:1 close exit
  has "held-$name" "message The following file seems to be used from application."
  has "held-$name" "message Unable to install the following file.| '$name'||The installation was stopped. Nothing was changed"
  same_state "held-$name"
done
# Try Again while it is held asks again; Try Again after the holder let go completes the new one.
drive retry 'C:\pkg\Setup.exe' -- "lock:$(wpath "$PF86/Q4Tavo32.dll")" click:1004 click:1008 answer:7 click:1 \
  answer:10 unlock answer:10 answer:7 exit
check test "$(grep -c '^message The following file seems' "$T/retry.out")" = 2
has retry "message The installation of"
for f in Setup.exe ReadMe.txt UserGuide.html; do check cmp -s "$C/pkg/$f" "$PF86/$f"; done
for g in 3 4; do
  check cmp -s "$C/pkg/Q3Tavo32.dll" "$PF86/Q${g}Tavo32.dll"; check cmp -s "$C/pkg/Q3Tavo64.dll" "$PF64/Q${g}Tavo64.dll"
  check cmp -s "$C/pkg/q3tdev32.dll" "$PF86/q${g}tdev32_9.dll"; check cmp -s "$C/pkg/q3tdev64.dll" "$PF64/q${g}tdev64_16.dll"
done
check test "$(stat -c %Y "$PF86/Q4Tavo32.dll")" = "$(stat -c %Y "$C/pkg/Q3Tavo32.dll")"
check test -z "$(find "$C/Program Files" "$C/Program Files (x86)" "$C/VOCALOID4" -name '*.q3tnew' -o -name '*.q3told')"
check test "$(reg query 'HKLM\SOFTWARE\Propellerhead Software\ReWire' /s /reg:32 | grep -c 'Device Path')" = 34
check test "$(reg query 'HKLM\SOFTWARE\Propellerhead Software\ReWire' /s /reg:64 | grep -c 'Device Path')" = 34
snapshot >"$T/before.snap"

# Setup.exe alone, and a package without one module: one message names what is missing, nothing changes.
mkdir -p "$C/alone"; cp "$PKG/Setup.exe" "$C/alone/"
drive alone 'C:\alone\Setup.exe' -- click:1004 click:1 answer:1 close exit
has alone "message These files of the package are missing beside Setup.exe"
for f in q3tVst.dll Q3Tavo32.dll Q3Tavo64.dll ReadMe.txt UserGuide.html; do has alone "  $f|"; done
hasnt alone "message The installation of"
same_state alone
mkdir -p "$C/partial"; cp "$C/pkg/"* "$C/partial/"; rm "$C/partial/q3tdev64.dll"
drive partial 'C:\partial\Setup.exe' -- click:1004 click:1008 answer:7 click:1 answer:1 close exit
has partial "message These files of the package are missing beside Setup.exe, or cannot be read:||  q3tdev64.dll||Nothing was changed"
same_state partial
rm -rf "$C/alone" "$C/partial"

# The plug-in list read-only, held without delete sharing, a folder in its place: the installation
# completes, the message names the list, the list and its backup stay as they were.
LIST="$APPDATA_DIR/VOCALOID4/VST_HOST/VstPluginInfo.dat"
BACKUP="$APPDATA_DIR/VOCALOID4/VST_HOST/VstPluginInfo.org"
cp "$LIST" "$T/list.installed"
for hold in read-only held folder; do
  cp "$Q3T_PLUGIN_LISTS/VstPluginInfo.dat" "$LIST"   # a list that needs the edit again
  cp "$BACKUP" "$T/backup.before"
  lock=()
  case $hold in
    read-only) chmod a-w "$LIST" ;;
    held) lock=("lock:$(wpath "$LIST")") ;;
    folder) mv "$LIST" "$T/list.saved"; mkdir "$LIST" ;;
  esac
  drive "list-$hold" 'C:\pkg\Setup.exe' -- "${lock[@]}" click:1004 click:1008 answer:7 click:1 answer:1 answer:7 exit
  has "list-$hold" "message The installation was completed, but the plug-in list of VOCALOID Editor could not be updated"
  has "list-$hold" 'VOCALOID4\VST_HOST\VstPluginInfo.dat'
  has "list-$hold" "message The installation of"
  check cmp -s "$T/backup.before" "$BACKUP"
  case $hold in
    folder) check test -d "$LIST"; rmdir "$LIST"; mv "$T/list.saved" "$LIST" ;;
    *) chmod u+w "$LIST"; check cmp -s "$Q3T_PLUGIN_LISTS/VstPluginInfo.dat" "$LIST" ;;
  esac
done
# Free again: the list is edited, the backup still holds the user's list from before the first install.
drive list-free 'C:\pkg\Setup.exe' -- click:1004 click:1008 answer:7 click:1 answer:7 exit
hasnt list-free "could not be updated"
check cmp -s "$T/list.installed" "$LIST"
check cmp -s "$Q3T_PLUGIN_LISTS/VstPluginInfo.dat" "$BACKUP"
check test ! -e "$APPDATA_DIR/VOCALOID4/VST_HOST/VstPluginInfo.q3tnew"
snapshot >"$T/before.snap"

# A newer device module while a DAW holds the installed one open: the in-use prompt names the file
# and the DAW; Try Again while it is held asks again, Try Again after its release installs.
touch "$C/pkg/Q3Tavo32.dll"
drive locked 'C:\pkg\Setup.exe' -- "lock:C:\\Program Files (x86)\\Q3TavoReWireSynchronizer\\Q3Tavo32.dll" \
  click:1004 click:1 answer:10 unlock answer:10 answer:7 exit
has locked "message The following file seems to be used from application.||  'C:\\Program Files (x86)\\Q3TavoReWireSynchronizer\\Q3Tavo32.dll'||If any application such as DAW is running"
check test "$(grep -c '^message The following file seems' "$T/locked.out")" = 2
has locked "message The installation of"
check test "$(stat -c %Y "$PF86/Q3Tavo32.dll")" = "$(stat -c %Y "$C/pkg/Q3Tavo32.dll")"

# A device module loaded by a DAW, answer Continue: the old file moves aside (to .001, .000 being
# taken) for removal at the next restart, and the new one is installed under its name.
touch "$C/pkg/Q3Tavo32.dll"
echo "an older move" >"$PF86/Q3Tavo32.000"
drive loaded 'C:\pkg\Setup.exe' -- "load:C:\\Program Files (x86)\\Q3TavoReWireSynchronizer\\Q3Tavo32.dll" \
  click:1004 click:1 answer:11 answer:7 exit
has loaded "message The following file seems to be used from application."
has loaded "message The installation of"
check cmp -s "$C/pkg/Q3Tavo32.dll" "$PF86/Q3Tavo32.dll"
check test -f "$PF86/Q3Tavo32.001"
check test "$(cat "$PF86/Q3Tavo32.000")" = "an older move"
reg query 'HKLM\SYSTEM\CurrentControlSet\Control\Session Manager' /v PendingFileRenameOperations >"$T/pending.out"
has pending 'Q3Tavo32.001'

# An open editor window brings up message 121; Try Again once it is closed installs.
wine 'C:\VOCALOID4\VOCALOID4.exe' --tracks 1 </dev/null >/dev/null 2>&1 &
EDITOR_PID=$!
drive editor 'C:\pkg\Setup.exe' -- click:1004 click:1 seen close-editors answer:10 answer:7 exit
wait "$EDITOR_PID" 2>/dev/null
has editor "message VOCALOID Editor seems to be running."
has editor "message The installation of"

# A destination folder that is a file: message 105 names the file, the dialog stays for a retry.
mv "$C/VOCALOID4/VSTPlugins" "$T/plugins.saved"
echo "not a folder" >"$C/VOCALOID4/VSTPlugins"
touch "$C/pkg/q3tVst.dll"
drive blocked 'C:\pkg\Setup.exe' -- click:1004 click:1 answer:1 state:1 close exit
has blocked "message Unable to install the following file.| 'q3tVst.dll'"
has blocked "state 1 checked=0 enabled=1"
rm "$C/VOCALOID4/VSTPlugins"; mv "$T/plugins.saved" "$C/VOCALOID4/VSTPlugins"

# Uninstall: the product goes, with the plug-in's settings; ReWire.dll and the plug-in list stay.
# The ReWire key is gone in both views (another program removed it): the modules go all the same.
reg add 'HKCU\Software\Q3TavoReWireSynchronizer' /v 1 /t REG_SZ /d x /f >/dev/null
reg delete 'HKLM\SOFTWARE\Propellerhead Software\ReWire' /f /reg:32 >/dev/null
reg delete 'HKLM\SOFTWARE\Propellerhead Software\ReWire' /f /reg:64 >/dev/null
drive uninstall 'C:\Program Files (x86)\Q3TavoReWireSynchronizer\Setup.exe' -U -- state:1001 state:1007 \
  click:1 answer:6 answer:1 exit
has uninstall "state 1001 checked=0 enabled=1"
has uninstall "message [ Q3Tavo ReWire Synchronizer ] will be removed from the system."
has uninstall "message The uninstallation was completed."
for f in Setup.exe ReadMe.txt Q3Tavo32.dll q4tdev32_16.dll; do check test ! -e "$PF86/$f"; done
check test ! -e "$PF64"
check test ! -e "$C/VOCALOID4/VSTPlugins/q3tVst.dll"
check test ! -e "$MENU"
check test -f "$C/Program Files/Common Files/Propellerhead Software/ReWire/ReWire.dll"
check test -f "$C/windows/syswow64/ReWire.dll"
check test -f "$LIST"
check cmp -s "$Q3T_PLUGIN_LISTS/VstPluginInfo.dat" "$APPDATA_DIR/VOCALOID4/VST_HOST/VstPluginInfo.org"
# The folders install made go, also those for the editor that is not installed; the editor's own stay.
check test ! -e "$C/Program Files (x86)/VOCALOID3"
check test ! -e "$C/VOCALOID4/VSTPlugins"
check test -f "$C/VOCALOID4/VOCALOID4.exe"
check test -z "$(find "$C/Program Files" "$C/Program Files (x86)" -type f \( -iname 'q?tdev*.dll' -o -iname 'Q?Tavo*.dll' \))"
check test -z "$(reg query 'HKLM\SOFTWARE\Propellerhead Software\ReWire' /s /reg:64 | grep Q3Tavo)"
check test -z "$(reg query 'HKLM\SOFTWARE\Propellerhead Software\ReWire' /s /reg:32 | grep Q3Tavo)"
absent_key 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Q3TavoReWireSynchronizer' /reg:32
absent_key 'HKCU\Software\Q3TavoReWireSynchronizer'

# SONAR folders (64-bit view): 8.1 qualifies, 9.0 and a UNC folder do not. Without DeWire.dll in the
# shared plug-in folder no copy is made at install; the uninstall removes the qualifying copy anyway.
CW='HKLM\SOFTWARE\Cakewalk Music Software'
reg add "$CW\Shared Plugins" /v InstallDirectory /t REG_SZ /d 'C:\Cakewalk\Shared Plugins' /f /reg:64 >/dev/null
reg add "$CW\SONAR Producer\8.1" /v InstallDirectory /t REG_SZ /d 'C:\Sonar8' /f /reg:64 >/dev/null
reg add "$CW\SONAR Producer\9.0" /v InstallDirectory /t REG_SZ /d 'C:\Sonar9' /f /reg:64 >/dev/null
reg add "$CW\SONAR Home\7.0" /v InstallDirectory /t REG_SZ /d '\\server\Sonar7' /f /reg:64 >/dev/null
mkdir -p "$C/Cakewalk/Shared Plugins" "$C/Sonar8" "$C/Sonar9"
# Only the ReWire.dll option: ReWire.dll is installed, message 107, the dialog closes, nothing else.
rm "$C/Program Files/Common Files/Propellerhead Software/ReWire/ReWire.dll"
drive only 'C:\pkg\Setup.exe' -- click:1007 click:1004 click:1 answer:1 exit
has only "message Only [ ReWire.dll] has been installed."
check test -f "$C/Program Files/Common Files/Propellerhead Software/ReWire/ReWire.dll"
check test ! -e "$PF86/Setup.exe"
check test ! -e "$C/Sonar8/ReWire.dll"
cp "$C/pkg/ReWire26.x64" "$C/Sonar8/ReWire.dll"
cp "$C/pkg/ReWire26.x64" "$C/Sonar9/ReWire.dll"
# Uninstalling ReWire.dll alone (message 110) removes it from every place it went.
drive rewire 'C:\pkg\Setup.exe' -U -- click:1007 click:1001 click:1 answer:6 answer:1 exit
has rewire "message [ ReWire.dll ] will be removed from the system."
check test -z "$(find "$C" \( -path "$C/pkg" -o -path "$C/Sonar9" \) -prune -o -iname 'ReWire.dll' -print)"
check test -f "$C/Sonar9/ReWire.dll"
# ReWire.dll's folders went with it, as they came with it.
check test ! -e "$C/Program Files (x86)/Common Files/Propellerhead Software"
check test ! -e "$C/Program Files/Common Files/Propellerhead Software"
WINEPREFIX="$P" wineserver -k >/dev/null 2>&1

##################################################################### 32-bit Windows, no ReWire.dll
use_prefix p32 win32
stage_package 0
check test ! -d "$C/Program Files (x86)"
# In Japanese, with the editor open: its prompt in the Japanese table's words.
mkdir -p "$C/VOCALOID4"
cp "$EDITOR_DIR/VOCALOID4.exe" "$EDITOR_DIR/DSCL4.dll" "$C/VOCALOID4/"
# What a full install then uninstall may leave: nothing. Every folder and file of the places install
# writes to, and every key it writes, before and after (the restart included, which removes what
# was in use).
leftovers() {
  find "$C/Program Files" "$C/ProgramData" "$C/users" "$C/VOCALOID4" "$C/windows/system32/ReWire.dll" \
    -path '*/Temp' -prune -o -printf '%y %p\n' 2>/dev/null | grep -v -i '/temp/' | sort
  reg query 'HKLM\SOFTWARE\Propellerhead Software' /s
  reg query 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall' | grep -i q3tavo
  reg query 'HKCU\Software\Q3TavoReWireSynchronizer' /s
}
# Nothing installed, and a failure half-way (the second editor's plug-in folder is a file): the run
# leaves exactly what was there, also none of the folders it had made for the files before it.
mkdir -p "$C/Program Files/VOCALOID4/Editor"; echo "not a folder" >"$C/Program Files/VOCALOID4/Editor/VSTPlugins"
leftovers >"$T/blocked.left"
drive w32fail 'C:\pkg\Setup.exe' -- click:1004 click:1 answer:1 close exit
has w32fail "message Unable to install the following file.| 'q3tVst.dll'||The installation was stopped. Nothing was changed"
leftovers >"$T/failed.left"
diff "$T/blocked.left" "$T/failed.left" >"$T/failed.diff" || fail "a failed first install left: $(head -c 800 "$T/failed.diff")"
rm -rf "$C/Program Files/VOCALOID4"
leftovers >"$T/clean.left"
wine 'C:\VOCALOID4\VOCALOID4.exe' --tracks 1 </dev/null >/dev/null 2>&1 &
EDITOR_PID=$!
LC_ALL=ja_JP.UTF-8 drive w32 'C:\pkg\Setup.exe' -- state:1001 state:1010 click:1004 click:1 seen close-editors \
  answer:10 answer:7 exit
wait "$EDITOR_PID" 2>/dev/null
has w32 "state 1001 checked=0 enabled=0"
has w32 "ReWire26.x86"
has w32 "message VOCALOID Editorが実行中のようです。|VOCALOID Editorを終了させて [再実行] をクリックして下さい。||[キャンセル] インストール中止|[再実行] VOCALOID Editorが起動してなければインストール開始|[続行] VOCALOID Editorが起動していてもインストール開始"
has w32 "message [ Q3Tavo ReWire Synchronizer ] のインストールが完了しました。"
for f in Q3Tavo32.dll Q4Tavo32.dll Setup.exe; do check test -f "$C/Program Files/Q3TavoReWireSynchronizer/$f"; done
check test -z "$(find "$C" -path "$C/pkg" -prune -o \( -iname 'Q?Tavo64.dll' -o -iname 'ReWire.dll' \) -print)"
check test -f "$C/Program Files/VOCALOID4/Editor/VSTPlugins/q3tVst.dll"
run "$MIX32" --list >"$T/list32only.out"
has list32only $'\tVocaloid3 (Q3Tavo)\t'
has list32only 'C:\Program Files\Q3TavoReWireSynchronizer\Q3Tavo32.dll'
# The uninstaller on a machine without any ReWire.dll: its option is off and disabled.
drive w32u 'C:\Program Files\Q3TavoReWireSynchronizer\Setup.exe' -U -- state:1001 click:1 answer:6 answer:1 exit
has w32u "state 1001 checked=0 enabled=0"
check test ! -e "$C/Program Files/Q3TavoReWireSynchronizer/Q3Tavo32.dll"
# The running uninstaller is removed at the restart, and its folder after it.
check test -f "$C/Program Files/Q3TavoReWireSynchronizer/Setup.000"
wine wineboot -r </dev/null >/dev/null 2>&1
leftovers >"$T/after.left"
diff "$T/clean.left" "$T/after.left" >"$T/left.diff" || fail "install then uninstall left: $(head -c 800 "$T/left.diff")"
echo "Setup.exe end to end: passed"
