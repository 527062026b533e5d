#!/usr/bin/env bash
# The product at work on the simulated programs. Installs the device module and the plug-in into a
# fresh Wine prefix as a user's machine has them, starts the simulated 64-bit DAW on the all-bus
# device and the simulated VOCALOID3 Editor with the bundled song (three tracks on the master bus,
# bus 1 and bus 2; a tempo change, a time-signature change, two pre-measures), then:
#   the DAW plays from bar 3, locates to bar 7 during playback and plays on; the editor's user
#   presses stop; then play in the editor.
# Writes into OUT_DIR/demo: a recording per bus, report.txt (for a person), plot.png (expected
# against received impulse positions per bus) and the raw logs the report names.
#   demo.sh OUT_DIR WORK_DIR        (called by ./q3t demo, which builds first and gives a display)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
. "$here/wine-env.sh"
OUT="$1" D="$2"
W32="$OUT/win32" W64="$OUT/win64"
SIMS32="${Q3T_SIMS32:-$OUT/testbed}"   # the simulated editor and its remote control
SIMS64="${Q3T_SIMS64:-$OUT/testbed}"   # the simulated DAW and its link tool
DEMO="$OUT/demo"
SONG="$root/testbed/editor/songs/demo.vsqx"
for f in "$W64/Q3Tavo64.dll" "$W64/q3t-linkmon.exe" "$SIMS64/q3tmix64.exe" "$W32/q3tVst.dll" \
         "$SIMS32/VOCALOID3.exe" "$SIMS32/DSCL3.dll" "$SIMS32/q3tedctl.exe" "$SIMS32/q3tpanelrect.exe"; do
  [ -f "$f" ] || { echo "demo: $f is missing (./q3t build)" >&2; exit 1; }
done
started=$(date +%s)
rm -rf "$D" "$DEMO"; mkdir -p "$D" "$DEMO/rec"
# The editor plays to a sound device as on a user's machine (the null ALSA device here) when
# the plug-in hands its stream to the real device.
export Q3T_WINE_SOUND=1
q3t_wine_prefix "$D/prefix"
q3t_wine_env "$D/prefix"
wineserver -p </dev/null >/dev/null 2>&1
PIDS=()
finish() { local p; for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done; wineserver -k >/dev/null 2>&1 || true; }
trap finish EXIT
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
C="$WINEPREFIX/drive_c"
step() { printf '   %s\n' "$*"; }
winpath() { printf 'Z:%s' "$1" | sed 's|/|\\|g'; }

echo "Q3Tavo ReWire Synchronizer demo (simulated DAW and editor, real device module and plug-in)"
step "installing into a fresh Windows prefix: $WINEPREFIX"
dev="$C/Program Files/Q3TavoReWireSynchronizer"
mkdir -p "$dev"
cp "$W64/Q3Tavo64.dll" "$dev/"
wine reg add 'HKLM\SOFTWARE\Propellerhead Software\ReWire\Q3TavoReWireSynchronizer' /v "Device Path" /t REG_SZ \
  /d 'C:\Program Files\Q3TavoReWireSynchronizer\Q3Tavo64.dll' /reg:64 /f </dev/null >/dev/null
ed="$C/Program Files (x86)/VOCALOID3"
mkdir -p "$ed/VSTPlugins"
cp "$SIMS32/VOCALOID3.exe" "$SIMS32/DSCL3.dll" "$ed/"
cp "$W32/q3tVst.dll" "$ed/VSTPlugins/"
cp "$SONG" "$C/demo.vsqx"

# The DAW: devices open and holding until the editor is up; then in real time.
mkfifo "$D/daw.fifo"
wine "$SIMS64/q3tmix64.exe" --registered Q3TavoReWireSynchronizer --channels 0-5 --realtime --log-batches \
  --tempo-track 0:120,245760:90 --out "$(winpath "$DEMO/rec")" --log "$(winpath "$DEMO/daw.log")" \
  hold play 122880 run 4s locate 368640 run 3s run 10s stop run 500ms <"$D/daw.fifo" >"$DEMO/daw.out" 2>&1 &
PIDS+=($!); daw=$!
exec 8>"$D/daw.fifo"
for _ in $(seq 200); do grep -q '"t":"hold"' "$DEMO/daw.log" 2>/dev/null && break; sleep 0.05; done

# The editor: the plug-in on its three tracks, buses 0, 1 and 2, the song as its tempo source.
song='C:\demo.vsqx'
params=()
for i in 1 2 3; do params+=(--set-param "$i,262,#$((i - 1))"); done
# Every unit of the path parameters, as a project restores them: the last one (the 260th) commits it.
for ((c = 0; c < 260; c++)); do
  code=0; [ $c -lt ${#song} ] && code=$(printf '%d' "'${song:$c:1}")
  params+=(--set-param "1,$((c + 2)),#$code")
done
# English texts in the plug-in's windows: Wine takes a module's first language (Japanese) for a
# user language the module lacks, where Windows would match English.
LC_ALL=en_GB.UTF-8 wine "C:\\Program Files (x86)\\VOCALOID3\\VOCALOID3.exe" --register --song "$song" --play-wait 200 --answer-messages \
  --insert 1,q3tVst.dll --insert 2,q3tVst.dll --insert 3,q3tVst.dll "${params[@]}" \
  --show-editor 1 \
  --report "$(winpath "$DEMO/editor-report.txt")" </dev/null >"$DEMO/editor.out" 2>&1 &
PIDS+=($!); editor=$!
remote() { wine "$SIMS32/q3tedctl.exe" "$@" </dev/null >>"$DEMO/remote.log" 2>&1 || true; }
for _ in $(seq 100); do wine "$SIMS32/q3tedctl.exe" show </dev/null >/dev/null 2>&1 && break; sleep 0.1; done

step "the DAW plays from bar 3, locates to bar 7 after 4 s and plays on"
remote show
echo >&8
played=$(date +%s%N)
sleep 5.5
# While the song plays: the effect panel of track 1 as the screen shows it (the X display cropped to
# the panel), and the user's link monitor beside the two programs.
step "picture of the effect panel while the song plays: panel.bmp"
if wine "$SIMS32/q3tpanelrect.exe" 3000 </dev/null >"$DEMO/panel.json" 2>"$DEMO/panel.err" &&
   geometry=$(python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); print("%dx%d+%d+%d" % (r["width"], r["height"], r["x"], r["y"]))' "$DEMO/panel.json") &&
   import -display "${DISPLAY:-}" -window root -crop "$geometry" +repage "BMP3:$DEMO/panel.bmp" 2>>"$DEMO/panel.err"; then
  :
else
  step "no picture of the panel: $(tail -n 1 "$DEMO/panel.err" 2>/dev/null)"
fi
step "q3t-linkmon --watch 500 --count 3 (the link between the device and the plug-ins): linkmon.txt"
wine "$W64/q3t-linkmon.exe" --watch 500 --count 3 </dev/null >"$DEMO/linkmon.txt" 2>&1 || true
left=$(( 8500 - ($(date +%s%N) - played) / 1000000 ))
[ "$left" -le 0 ] || sleep "$(printf '%d.%03d' $((left / 1000)) $((left % 1000)))"
step "the editor's user presses stop, then play"
remote show stop show
sleep 2
remote play
sleep 5
remote stop show
wait "$daw" || true
exec 8>&-
remote close
wait "$editor" || true

python3 "$here/demo_report.py" --song "$SONG" --demo "$DEMO" --plugin "$W32/q3tVst.dll" \
  --analyse "$root/tests/e2e/loop/analyse.py" --seconds "$(( $(date +%s) - started ))"
