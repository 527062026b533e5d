#!/usr/bin/env bash
# The product at work, on the simulated programs: installs the device module, two bus devices and the
# plug-in into a fresh Wine prefix as a user's machine would have them, starts the simulated VOCALOID3
# Editor with the plug-in on two tracks and the simulated 64-bit DAW on every registered device, plays,
# locates and stops from the DAW, and shows what crossed the link.
#   demo.sh OUT_DIR WORK_DIR        (called by ./q3t demo, which builds first and gives a display)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/wine-env.sh"
OUT="$1" D="$2"
W32="$OUT/win32" W64="$OUT/win64" TB="$OUT/testbed"
for f in "$W64/Q3Tavo64.dll" "$W64/q3tdev64.dll" "$TB/q3tmix64.exe" "$W32/q3tVst.dll" \
         "$TB/VOCALOID3.exe" "$TB/DSCL3.dll" "$W32/q3t-linkmon.exe"; do
  [ -f "$f" ] || { echo "demo: $f is missing (./q3t build)" >&2; exit 1; }
done

rm -rf "$D"; mkdir -p "$D/rec"
# The editor plays to a sound device as it would on a user's machine: the null ALSA device here.
export Q3T_WINE_SOUND=1
q3t_wine_prefix "$D/prefix"
q3t_wine_env "$D/prefix"
wineserver -p </dev/null >/dev/null 2>&1
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
C="$WINEPREFIX/drive_c"
step() { printf '\n-- %s\n' "$*"; }

step "Installing into a fresh Windows prefix ($WINEPREFIX)"
dev="$C/Program Files/Q3TavoReWireSynchronizer"
mkdir -p "$dev"
cp "$W64/Q3Tavo64.dll" "$dev/"
key='HKLM\SOFTWARE\Propellerhead Software\ReWire\Q3TavoReWireSynchronizer'
wine reg add "$key" /v "Device Path" /t REG_SZ /d 'C:\Program Files\Q3TavoReWireSynchronizer\Q3Tavo64.dll' /reg:64 /f >/dev/null
for n in 1 2; do
  cp "$W64/q3tdev64.dll" "$dev/q3tdev64_$n.dll"
  wine reg add "${key}_0$n" /v "Device Path" /t REG_SZ \
    /d "C:\\Program Files\\Q3TavoReWireSynchronizer\\q3tdev64_$n.dll" /reg:64 /f >/dev/null
done
ed="$C/Program Files (x86)/VOCALOID3"
mkdir -p "$ed/VSTPlugins"
cp "$TB/VOCALOID3.exe" "$TB/DSCL3.dll" "$ed/"
cp "$W32/q3tVst.dll" "$ed/VSTPlugins/"
echo "   device module and bus devices 1, 2 (64-bit view), editor with q3tVst.dll in its plug-in folder"

step "The DAW lists the ReWire devices"
wine "$TB/q3tmix64.exe" --list </dev/null 2>&1 | sed 's/^/   /'

step "The DAW opens every device and plays, locates to bar 2, plays on and stops"
wine "$TB/q3tmix64.exe" --registered Q3TavoReWireSynchronizer --channels all \
  --registered Q3TavoReWireSynchronizer_01 --channels all --registered Q3TavoReWireSynchronizer_02 --channels all \
  --realtime --out "Z:$D/rec" --log "Z:$D/mixer.jsonl" \
  tempo 120 play 0 run 3s locate 61440 run 3s stop run 1s </dev/null >"$D/mixer.out" 2>&1 &
mixer=$!
sleep 1

step "The editor starts with the effect on track 1 (bus 1) and track 2 (bus 2), asks its audio"
echo "   module to play, then closes; as it closes, the plug-in asks the playing DAW to stop"
# English texts in the plug-in's windows: Wine takes a module's first language (Japanese) for a
# user language the module lacks, where Windows would match English.
LC_ALL=en_GB.UTF-8 wine "C:\\Program Files (x86)\\VOCALOID3\\VOCALOID3.exe" --register --tracks 2 \
  --insert 1,q3tVst.dll --insert 2,q3tVst.dll --set-param '1,262,#1' --set-param '2,262,#2' \
  --show-editor 1 --editor-shot "Z:$D/panel.bmp" \
  --play-seconds 3 --report "Z:$D/editor-report.txt" --exit-after </dev/null >"$D/editor.out" 2>&1 &
editor=$!
wine "$W32/q3t-linkmon.exe" --watch 1000 --count 5 </dev/null >"$D/link.jsonl" 2>"$D/link.err" || true
wait "$editor" || echo "   (the editor reported a failure, status $?: see its report below)"
wait "$mixer" || echo "   (the DAW exited with status $?)"

step "What the DAW saw (from $D/mixer.jsonl)"
grep -E '"t":"(open|opened|device|transport|event)' "$D/mixer.jsonl" | cut -c1-160 | sed 's/^/   /' | head -20
step "The link while both ran (owner, clocks and tempo, from $D/link.jsonl)"
if [ -s "$D/link.jsonl" ]; then
  sed -E 's/.*"dwDevicePid":([0-9]+).*"dwPlugInPid":([0-9]+).*"nSampleRate":([0-9]+).*"sDeviceClock":\{[^}]*"nPos":([0-9]+)[^}]*"playing":(true|false)[^}]*"nTempo":([0-9-]+).*/   device pid \1  plug-in pid \2  rate \3  mixer at sample \4  playing \5  tempo \6/' "$D/link.jsonl"
else
  sed 's/^/   /' "$D/link.err"
fi
step "The editor's view (from $D/editor-report.txt)"
printf '   wave-out imports of DSCL3.dll now served by: %s\n' \
  "$(grep -E '^import ' "$D/editor-report.txt" 2>/dev/null | awk '{print $3}' | sort | uniq -c | tr -s ' ' | tr '\n' ' ')"
grep -E '^param [0-9]+ 262 ' "$D/editor-report.txt" 2>/dev/null | awk '{printf "   instance %s bus parameter %s (bus %d)\n", $2, $4, $4 * 65536 + 0.5}' || true
grep -E -v '^(param|import) ' "$D/editor-report.txt" 2>/dev/null | head -20 | sed 's/^/   /' || true
echo "   track 1's panel (shown while it played, its sync location counting): $D/panel.bmp"
step "Recordings of each requested channel pair: $D/rec"
python3 - "$D/rec" <<'PY'
import os, struct, sys
d = sys.argv[1]
rows = []
for name in sorted(os.listdir(d)):
    data = open(os.path.join(d, name), 'rb').read()
    i, peak, frames = 12, 0.0, 0
    while i + 8 <= len(data):
        tag, size = data[i:i + 4], struct.unpack('<I', data[i + 4:i + 8])[0]
        if tag == b'data':
            samples = struct.unpack('<%df' % (size // 4), data[i + 8:i + 8 + size // 4 * 4])
            frames = len(samples) // 2
            peak = max((abs(x) for x in samples), default=0.0)
        i += 8 + size + (size & 1)
    rows.append((name, frames, peak))
for name, frames, peak in rows[:6]:
    print('   %-18s %7d frames  peak %.3f' % (name, frames, peak))
if len(rows) > 6:
    print('   ... %d recordings in all, %d with sound' % (len(rows), sum(1 for r in rows if r[2] > 0)))
if rows and not any(r[2] > 0 for r in rows):
    print('   (silent: the editor still plays to its own sound device; its audio reaches these channels')
    print('   once the plug-in\'s virtual wave-out device hands its blocks to the link)')
PY
