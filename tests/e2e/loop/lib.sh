# The sync loop end to end: the simulated DAW (64-bit) with the real device module, and the
# simulated VOCALOID3 Editor with the real q3tVst.dll on three tracks (track 1 on the master bus,
# track 2 on bus 1, track 3 on bus 2), playing the bundled song. Sourced by the case scripts.
#   SIMS: where the simulations are built ($Q3T_OUT/testbed; set Q3T_SIMS32 / Q3T_SIMS64 to move the
#   editor's and the DAW's).
# At scale (set before start_daw / start_editor):
#   ED_BUSES    the bus of each plug-in instance, track 1 on: "0 1 2" (the default); up to 17
#               tracks ("0 1 ... 16", the master bus and buses 1 to 16) play the 17-track song
#   DAW_DEVICES the devices the DAW opens, in its driving order: "all" (Q3Tavo64.dll, channels
#               DAW_CHANNELS, default 0-5) and "busN" (an installed proxy copy q3tdev64_N.dll beside
#               it, every channel); the default "all". Device k records d<k>_ch<a>-<b>.wav.
set -u
: "${Q3T_OUT:?}" "${Q3T_WINE_RUN:?}" "${Q3T_SOURCE:?}"
W32="$Q3T_OUT/win32"
W64="$Q3T_OUT/win64"
SIMS32="${Q3T_SIMS32:-$Q3T_OUT/testbed}"
SIMS64="${Q3T_SIMS64:-$Q3T_OUT/testbed}"
RUN="$Q3T_WINE_RUN"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
SONG="${Q3T_SONG:-$Q3T_SOURCE/testbed/editor/songs/demo.vsqx}"
TEMPO_TRACK="0:120,245760:90"   # the song's tempo changes, as the DAW's own tempo track
# An editor that renders slower than real time, as a real one often does: each of the three tracks'
# synthesis takes 700 ms per second of audio (the editor's --render-cost), 2.1 s for every second.
SLOW_RENDER_MS=700
T="${Q3T_E2E_DIR:-$(mktemp -d /tmp/q3t-e2e-loop.XXXXXX)}"
mkdir -p "$T"
BACKGROUND=()
SETTINGS_KEY='HKCU\Software\Q3TavoReWireSynchronizer'
SETTINGS_SET=()
EDITOR_RATE_SET=0
SCALE_SONG="$Q3T_SOURCE/testbed/editor/songs/tracks17.vsqx"
ED_BUSES="${ED_BUSES:-0 1 2}"
DAW_DEVICES="${DAW_DEVICES:-all}"
cleanup() {
  local p v
  exec 8>&- 7>&- 2>/dev/null
  for p in "${BACKGROUND[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  # The prefix serves the later cases too: the plug-in's settings go back to their defaults.
  for v in "${SETTINGS_SET[@]}"; do "$Q3T_WINE_RUN" reg delete "$SETTINGS_KEY" /v "$v" /f </dev/null >/dev/null 2>&1; done
  # and so does the editor's sample rate (44,100 Hz without the setting).
  [ "$EDITOR_RATE_SET" = 0 ] || "$Q3T_WINE_RUN" reg delete 'HKCU\SOFTWARE\VOCALOID3\VOCALOID Editor\Synthesis' \
    /v SampleRate /f </dev/null >/dev/null 2>&1
  [ -n "${Q3T_E2E_KEEP:-}" ] || [ -n "${Q3T_E2E_DIR:-}" ] || rm -rf "$T"
}
trap cleanup EXIT

# Wine ends its desktop process once the prefix's last program has gone and starts a new one for the
# next; a window created in that moment fails (an invalid window handle: the old desktop). A case
# stops and starts the DAW and the editor several times, so one idle program (cmd reading a pipe
# this shell holds open) keeps the desktop for the whole case.
mkfifo "$T/keep.fifo"
"$RUN" cmd <"$T/keep.fifo" >/dev/null 2>&1 &
BACKGROUND+=("$!")
exec 7>"$T/keep.fifo"

fail() {
  echo "FAIL: $*" >&2
  [ -z "${FAIL_QUIET:-}" ] || exit 1
  for f in "$T"/*.log "$T"/*.out "$T"/*.txt; do [ -f "$f" ] && { echo "--- $f (last lines)" >&2; tail -n 15 "$f" >&2; }; done
  exit 1
}
skip() { echo "SKIPPED (not yet runnable): $*"; exit 77; }
win() { printf 'Z:%s' "$1" | sed 's|/|\\|g'; }

# The loop needs both halves of the plug-in's side: the transport follower (its log texts) and the
# virtual wave-out device. Until they are in q3tVst.dll, the cases cannot run and say so.
# Q3T_E2E_REQUIRE_LOOP=1 turns this into a failure.
require_loop() {
  [ "${Q3T_E2E_FORCE:-0}" = 1 ] && return 0  # run anyway, to see how far the loop gets
  local dll="$W32/q3tVst.dll" missing=()
  [ -f "$dll" ] || fail "$dll missing (./q3t build)"
  has() { strings -a "$dll" | grep -qF "$1" || strings -a -el "$dll" | grep -qF "$1"; }
  has "VCL::ReWireSEEKPlay" || missing+=("the transport follower (plugin/control)")
  has "Enter Realtime Mode" || missing+=("the virtual wave-out device (plugin/capture)")
  for extra in "$@"; do has "$extra" || missing+=("the text \"$extra\""); done
  if [ ${#missing[@]} -gt 0 ]; then
    [ "${Q3T_E2E_REQUIRE_LOOP:-0}" = 1 ] && fail "q3tVst.dll lacks ${missing[*]}"
    skip "q3tVst.dll lacks ${missing[*]}"
  fi
}

# A case whose check fails today for a reason that is known and not yet mended: reported as skipped
# with that reason (never as passed); Q3T_E2E_FORCE=1 runs it to its failure.
known_open() {
  [ "${Q3T_E2E_FORCE:-0}" = 1 ] && return 0
  skip "open defect, not yet mended: $*"
}

wait_for() {
  local file="$1" pattern="$2" limit="${3:-20}" i
  for ((i = 0; i < limit * 20; i++)); do
    grep -Eq "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.05
  done
  fail "timed out after ${limit}s waiting for /$pattern/ in $file"
}
field() { printf '%s' "$1" | grep -oE "\"$2\":-?[0-9]+" | head -n 1 | cut -d: -f2; }
# set_setting NAME DWORD: one of the plug-in's settings (read when the plug-in starts), for this case.
set_setting() {
  SETTINGS_SET+=("$1")
  "$RUN" reg add "$SETTINGS_KEY" /v "$1" /t REG_DWORD /d "$2" /f </dev/null >/dev/null 2>&1 || fail "setting $1"
}
probe() { "$RUN" "$SIMS64/q3tlink64.exe" "$@" </dev/null; }
remote() { "$RUN" "$SIMS32/q3tedctl.exe" "$@" </dev/null; }
# by_hand ITEMS: the user stops or moves the playing editor. The moment just before (the "ms" of a
# "show" ahead of the items) ends the measured part of the DAW's stretch then playing (check_bus):
# the DAW follows only once the editor's stream has settled, without the editor's audio meanwhile.
by_hand() {
  local out
  out=$(remote show "$@") || return
  printf '%s' "$out" | head -n 1 | grep -oE '"ms":[0-9.]+' | cut -d: -f2 >>"$T/cuts"
}

# start_daw [--rate HZ] [more mixer options] -- SCRIPT ITEMS: the DAW holds first (devices open, no
# audio) until release_daw; then runs the script items in real time, recording buses 0 to 2.
start_daw() {
  local opts=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do opts+=("$1"); shift; done
  shift
  mkdir -p "$T/dev" "$T/rec"
  cp "$W64/Q3Tavo64.dll" "$T/dev/"
  local devs=() d
  for d in $DAW_DEVICES; do
    case "$d" in
      all) devs+=(--device "$(win "$T/dev/Q3Tavo64.dll")" --channels "${DAW_CHANNELS:-0-5}") ;;
      bus[0-9]*)
        # A bus device as installed: a proxy copy named for its bus beside the device module.
        cp "$W64/q3tdev64.dll" "$T/dev/q3tdev64_${d#bus}.dll"
        devs+=(--device "$(win "$T/dev/q3tdev64_${d#bus}.dll")" --channels all) ;;
      *) fail "DAW_DEVICES: unknown device $d" ;;
    esac
  done
  mkfifo "$T/daw.fifo"
  "$RUN" "$SIMS64/q3tmix64.exe" --out "$(win "$T/rec")" --log "$(win "$T/daw.log")" --log-batches --realtime \
    --watch-link 3 --tempo-track "$TEMPO_TRACK" "${opts[@]}" "${devs[@]}" \
    hold "$@" <"$T/daw.fifo" >"$T/daw.out" 2>&1 &
  DAW=$!
  BACKGROUND+=("$DAW")
  exec 8>"$T/daw.fifo"
  wait_for "$T/daw.log" '"t":"hold"'
}
release_daw() { echo >&8; }
wait_daw() { exec 8>&-; wait "$DAW" || fail "the DAW exited with status $?"; }

# start_editor [editor options]: the editor with the song, the plug-in on its three tracks (buses 0,
# 1, 2) and the song as the plug-in's tempo source; waits until it has run its script and the
# plug-in has hooked its displays (the link names the editor's process). ED_GEN (default 3) is the
# editor's generation, ED_DIR (default $T/ed) its folder, ED_REPORT (default $T/editor.txt) its report.
start_editor() {
  local gen="${ED_GEN:-3}" dir="${ED_DIR:-$T/ed}" report="${ED_REPORT:-$T/editor.txt}"
  mkdir -p "$dir/VSTPlugins"
  cp "$SIMS32/VOCALOID$gen.exe" "$SIMS32/DSCL$gen.dll" "$dir/"
  cp "$W32/q3tVst.dll" "$dir/VSTPlugins/"
  local buses=($ED_BUSES) a
  for a in "$@"; do [ "$a" != --sample-rate ] || EDITOR_RATE_SET=1; done
  if [ ${#buses[@]} -gt 3 ]; then cp "$SCALE_SONG" "$T/song.vsqx"; else cp "$SONG" "$T/song.vsqx"; fi
  local song; song="$(win "$T/song.vsqx")"
  local params=() inserts=() i c
  for ((i = 1; i <= ${#buses[@]}; i++)); do
    inserts+=(--insert "$i,q3tVst.dll")
    params+=(--set-param "$i,262,#${buses[i - 1]}")
  done
  for ((c = 0; c < 259; c++)); do
    local code=0
    [ $c -lt ${#song} ] && code=$(printf '%d' "'${song:$c:1}")
    params+=(--set-param "1,$((c + 2)),#$code")
  done
  params+=(--set-param "1,261,#0")
  # English texts from the plug-in: Wine takes a module's first language (Japanese) for a user
  # language the module lacks, where Windows would match English.
  LC_ALL=en_GB.UTF-8 "$RUN" "$dir/VOCALOID$gen.exe" --plugins-dir "$(win "$dir/VSTPlugins")" --song "$song" \
    "${inserts[@]}" "${params[@]}" \
    --report "$(win "$report")" --answer-messages "$@" </dev/null >"${report%.txt}.out" 2>&1 &
  EDITOR=$!
  BACKGROUND+=("$EDITOR")
  local k
  for ((k = 0; k < 200; k++)); do
    [ "$(field "$(probe --generation "$gen" show 2>/dev/null)" plugInPid)" != "" ] &&
      [ "$(field "$(probe --generation "$gen" show)" plugInPid)" != 0 ] && break
    sleep 0.05
  done
  [ $k -lt 200 ] || fail "the plug-in did not hook the editor's displays within 10 s (plugInPid stays 0)"
}
stop_editor() { remote close >/dev/null; wait "$EDITOR" 2>/dev/null; }

# check_bus WAV TRACK: every impulse of the track from the first audible frame on (with FROM_FRAME:
# from that frame of the recording on, audio or not; with FROM_MS: from that long after each
# stretch's start), at its frame. DEVICE: the recording's device (default 0); STANDING=1: the DAW
# stood while the editor played (analyse.py --standing).
check_bus() {
  local wav="$1" track="$2" out
  local cuts="" from=()
  [ -f "$T/cuts" ] && cuts=$(paste -sd, "$T/cuts")
  [ -z "${FROM_FRAME:-}" ] || from=(--from-frame "$FROM_FRAME")
  [ -z "${FROM_MS:-}" ] || from+=(--from-ms "$FROM_MS")
  [ "${STANDING:-0}" = 0 ] || from+=(--standing)
  out=$(python3 "$HERE/analyse.py" --song "$SONG" --log "$T/daw.log" --device "${DEVICE:-0}" --wav "$T/rec/$wav" \
        --track "$track" --channel "${CHANNEL:-left}" --cut-ms "$cuts" "${from[@]}" --json "$T/$wav.json") ||
    fail "analysis of $wav"
  echo "$wav (track $track): $out"
  python3 - "$out" "${MIN_RUNS:-1}" <<'PY' || fail "alignment of $wav"
import json, sys
runs = [r for r in json.loads(sys.argv[1]) if r["frames"] > 0]
need = int(sys.argv[2])
heard = [r for r in runs if r["firstAudioFrames"] is not None]
if len(heard) < need:
    sys.exit("%d playing stretches with audio, expected %d" % (len(heard), need))
for r in heard:
    problems = []
    if r["expected"] == 0: problems.append("no impulse expected after the first audio")
    if r["missing"]: problems.append("%d impulses missing" % r["missing"])
    if r["extra"]: problems.append("%d impulses where the song has none" % r["extra"])
    if r["maxError"] not in (0, None): problems.append("alignment error up to %s samples" % r["maxError"])
    if r["droppedBlocks"]: problems.append("%d dropped blocks (%d frames)" % (r["droppedBlocks"], r["droppedFrames"]))
    if r.get("wrongLevelFrames"):
        problems.append("%d frames at a level the track never has (a block mixed twice?), the first at frame %d"
                        % (r["wrongLevelFrames"], r["firstWrongLevelFrame"]))
    if problems:
        sys.exit("stretch from frame %d (ticks %d): %s" % (r["startFrame"], r["startTicks"], "; ".join(problems)))
PY
}
# audio_from_first_frame: in every bus's first playing stretch the editor's audio begins at its first
# frame (an export held to the editor from its first batch loses nothing of the editor's start).
audio_from_first_frame() {
  local wav first
  for wav in d0_ch0-1.wav d0_ch2-3.wav d0_ch4-5.wav; do
    first=$(python3 -c 'import json,sys; r=[r for r in json.load(open(sys.argv[1]))["runs"] if r["frames"]>0]; print(r[0]["firstAudioFrames"] if r else None)' "$T/$wav.json")
    [ "$first" = 0 ] || fail "$wav: the editor's audio begins $first frames into the export, not at its first frame"
  done
}
check_all_buses() {
  check_bus d0_ch0-1.wav 1
  check_bus d0_ch2-3.wav 2
  check_bus d0_ch4-5.wav 3
}

# check_every_bus: every bus recording of every device the DAW opened (DAW_DEVICES): a bus with a
# track of ED_BUSES carries that track (check_bus), every other bus is silent. Every bus is
# measured; the case fails after the last with the list of those that failed.
check_every_bus() {
  local buses=($ED_BUSES) k=0 d b p t wav failed=()
  local -A track_of=()
  for ((t = 1; t <= ${#buses[@]}; t++)); do track_of[${buses[t - 1]}]=$t; done
  for d in $DAW_DEVICES; do
    for wav in "$T"/rec/d${k}_ch*-*.wav; do
      [ -f "$wav" ] || fail "device $k ($d) recorded nothing"
      wav=$(basename "$wav")
      p=${wav#d${k}_ch}; p=${p%%-*}
      if [ "$d" = all ]; then b=$((p / 2)); else b=${d#bus}; [ "$p" = 0 ] || continue; fi
      if [ -n "${track_of[$b]:-}" ]; then
        (FAIL_QUIET=1 DEVICE=$k check_bus "$wav" "${track_of[$b]}") || failed+=("device $k ($d) bus $b")
      else
        python3 - "$T/rec/$wav" <<'PY' || failed+=("device $k ($d) bus $b (no track, not silent)")
import struct, sys
b = open(sys.argv[1], "rb").read()
n = struct.unpack_from("<I", b, 54)[0] // 4
v = struct.unpack_from("<%df" % n, b, 58)
loud = next((i for i, x in enumerate(v) if x != 0.0), None)
if loud is not None:
    sys.exit("sample %d is %r" % (loud, v[loud]))
PY
      fi
    done
    k=$((k + 1))
  done
  [ ${#failed[@]} -eq 0 ] || fail "${#failed[@]} buses fail: $(IFS=,; echo "${failed[*]}")"
}
