#!/usr/bin/env bash
# One case of the sync loop, end to end (see lib.sh): cases.sh CASE. Exit 0 passed, 1 failed,
# 77 not yet runnable (the reason is printed). Keep the files with Q3T_E2E_KEEP=1.
. "$(dirname "$0")/lib.sh"
case_name="${1:?case}"
BAR3=122880   # 1/15,360 quarters: two 4/4 bars
BAR7=368640

daw_moved() { grep -q "\"action\":\"$1\",\"by\":\"device\"" "$T/daw.log"; }
moving() {  # the editor's position display changes within 1 s
  remote wait-moving 1000 >/dev/null
}

# The reference an export is compared with: 5 s from bar 3 played in real time, checked, and put
# aside in realtime/ (recordings) and daw-realtime.log.
record_realtime_reference() {
  start_daw -- play $BAR3 run 5s stop run 1s
  start_editor
  release_daw
  wait_daw
  stop_editor
  check_all_buses
  mv "$T/rec" "$T/realtime"; mv "$T/daw.log" "$T/daw-realtime.log"; rm -f "$T/daw.fifo"
}
# The export in rec/ equals the real-time recording in realtime/ sample for sample from the latter's
# first audible frame on (with a frame number: from the later of that frame and the first audible one).
same_as_realtime() {
  python3 - "$T/realtime" "$T/rec" "${1:-}" <<'PY' || fail "export differs from the real-time recording"
import struct, sys
def load(path):
    b = open(path, "rb").read()
    n = struct.unpack_from("<I", b, 54)[0] // 4
    return struct.unpack_from("<%df" % n, b, 58)
for name in ("d0_ch0-1.wav", "d0_ch2-3.wav", "d0_ch4-5.wav"):
    rt, ex = load(sys.argv[1] + "/" + name), load(sys.argv[2] + "/" + name)
    first = next((i for i, x in enumerate(rt) if x != 0.0), None)
    if first is None:
        sys.exit(name + ": the real-time recording is silent")
    if sys.argv[3]:
        first = max(first, 2 * int(sys.argv[3]))
    n = min(len(rt), len(ex))
    diff = next((i for i in range(first, n) if rt[i] != ex[i]), None)
    if diff is not None:
        sys.exit("%s: sample %d (frame %d) differs: real time %r, export %r" % (name, diff, diff // 2, rt[diff], ex[diff]))
PY
}

# At scale: master + 16 tracks, one on each bus.
ALL_BUSES="0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16"
SCALE_PLAY_S="${Q3T_SCALE_PLAY_S:-12}"
# ring_figures: the ring's peak and full batches and the DAW's longest batch, from the DAW's log;
# a ring found full before a batch (every entry taken: a block handed off then is refused) fails.
ring_figures() {
  local stats; stats=$(grep '"t":"stats"' "$T/daw.log" | tail -n 1)
  [ -n "$(field "$stats" ringReadings)" ] && [ "$(field "$stats" ringReadings)" -gt 0 ] ||
    fail "the DAW never read the link block's ring: $stats"
  echo "ring peak $(field "$stats" ringPeak) of $(field "$stats" ringSize) entries, full before" \
    "$(field "$stats" ringFullBatches) of $(field "$stats" batches) batches; longest batch" \
    "$(printf '%s' "$stats" | grep -oE '"batchUsMax":[0-9.]+' | cut -d: -f2) us"
  RING_FULL=$(field "$stats" ringFullBatches)
}
ring_never_full() {
  [ "${RING_FULL:-0}" = 0 ] || fail "the ring was full before $RING_FULL batches: blocks handed off then are refused"
}
# scale_daw_play [DAW options] -- [editor options]: the DAW plays SCALE_PLAY_S seconds from bar 3;
# every bus of every opened device is judged from 3 s into the play.
scale_daw_play() {
  local daw=() ed=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do daw+=("$1"); shift; done
  [ $# -eq 0 ] || shift
  ed=("$@")
  start_daw "${daw[@]}" -- play $BAR3 run "${SCALE_PLAY_S}s" stop run 1s
  start_editor "${ed[@]}"
  release_daw
  wait_daw
  stop_editor
  grep -q '^play-run at ' "$T/editor.txt" || fail "the editor never played"
  ring_figures
  FROM_MS=3000 check_every_bus
  ring_never_full
}
# The export notices: what the DAW's message-box watcher saw (its "prompt" lines), the clock the
# DAW's log stamps with (Wine's performance counter is the raw monotonic clock, in ms), and the
# device's kept copy of its last notice, which q3t-linkmon shows.
NOTICE_KEY='HKCU\Software\Q3TavoReWireSynchronizer\Device'
forget_export_notice() { "$RUN" reg delete "$NOTICE_KEY" /v LastExportNotice3 /f </dev/null >/dev/null 2>&1 || true; }
mono_ms() { python3 -c 'import time; print("%.3f" % (time.clock_gettime(time.CLOCK_MONOTONIC_RAW) * 1000))'; }
last_notice() { "$RUN" "$W64/q3t-linkmon.exe" --last-notice </dev/null; }
no_notice() {
  ! grep -q '"t":"prompt"' "$T/daw.log" || fail "$1 brought up a message box: $(grep '"t":"prompt"' "$T/daw.log")"
}

case "$case_name" in
  daw_play_from_bar3)
    # The DAW plays from bar 3: the editor stops, locates, plays; every impulse of every track lands
    # on its bus at its song position from the first audible block on.
    require_loop
    start_daw -- play $BAR3 run 6s stop run 1s
    start_editor
    release_daw
    wait_daw
    stop_editor
    grep -q '^play-run at ' "$T/editor.txt" || fail "the editor never played"
    check_all_buses
    ;;
  editor_play)
    # Play pressed in the stopped editor: the DAW is located and started, aligned the same way.
    require_loop
    start_daw -- run 9s
    start_editor
    release_daw
    remote locate 2:1:0 play >/dev/null
    sleep 5
    by_hand stop
    wait_daw
    stop_editor
    daw_moved play || fail "the DAW was not started by the editor"
    [ "$(grep -c '^play-run ' "$T/editor.txt")" = 1 ] || fail "the editor was restarted: $(grep '^play-run ' "$T/editor.txt")"
    check_all_buses
    ;;
  stop_either)
    # A stop in the DAW stops the editor; a stop in the editor stops the DAW.
    require_loop
    start_daw -- play 0 run 3s stop run 1500ms play 0 run 3s run 3s
    start_editor
    release_daw
    wait_for "$T/daw.log" '"action":"stop","by":"script"' 10
    sleep 0.6
    a=$(remote show); sleep 0.3; b=$(remote show)
    [ "$(printf '%s' "$a" | sed 's/.*"position"//')" = "$(printf '%s' "$b" | sed 's/.*"position"//')" ] ||
      fail "the editor plays on after the DAW stopped: $a / $b"
    wait_for "$T/daw.log" '"action":"play","by":"script"' 10
    sleep 2
    remote stop >/dev/null
    wait_daw
    stop_editor
    daw_moved stop || fail "the editor's stop did not stop the DAW"
    ;;
  locate_during_play)
    # A locate during playback in the DAW; then, with the DAW stopped, the user locates the editor to
    # 3:1:0 and presses play at once: the DAW plays from 3:1:0, aligned; then locates during playback
    # in the editor: the DAW follows, aligned; a locate into the pre-measure area stops the DAW and
    # the editor plays on.
    require_loop
    start_daw -- play $BAR3 run 3s locate $BAR7 run 3s stop run 1s run 10s
    start_editor
    release_daw
    wait_for "$T/daw.log" '"action":"stop","by":"script"' 15
    # Once the editor has followed the DAW's stop, its user's locate is a locate of the user's, sent
    # to the DAW. Play is pressed 50 ms later, and lands after the follower's tick that sends the
    # locate and before the next one, which the editor's play wait holds up until its stream is open;
    # so the DAW's answer to the locate is seen only once the editor is playing. (Here a follower
    # that stopped the editor for that answer failed 15 of 15 runs with pauses of 30 to 70 ms.)
    sleep 1
    remote locate 3:1:0 sleep 50 play >/dev/null
    sleep 2
    daw_moved play || fail "the editor's play right after its user's locate did not start the DAW"
    by_hand locate 5:1:0
    sleep 1.5
    daw_moved locate || fail "the editor's locate did not move the DAW"
    by_hand locate -1:1:0
    sleep 1
    moving || fail "the editor stopped after a locate into the pre-measure area"
    wait_daw
    stop_editor
    [ "$(grep -c '"action":"stop","by":"device"' "$T/daw.log")" -ge 1 ] || fail "the DAW did not stop for the pre-measure area"
    # The recordings are complete once the DAW has closed them (it writes their sizes last): the
    # DAW's two stretches and the editor's two; and, once the editor plays on out of the pre-measure
    # area (about 9.5 s after the DAW's stop), the DAW started from the song's start, when its
    # script leaves that stretch long enough to be heard.
    MIN_RUNS=4 check_all_buses
    # The editor's play from 3:1:0 started the DAW there, and that stretch carries every track
    # (check_bus has found it aligned, none missing).
    python3 - "$T/daw.log" $BAR3 "$T"/d0_ch*.wav.json <<'PY' || fail "the editor's play from 3:1:0"
import json, sys
log = [json.loads(l) for l in open(sys.argv[1])]
at = int(sys.argv[2])
moves = [e for e in log if e.get("t") == "transport"]
stop = next(e["ms"] for e in moves if e["action"] == "stop" and e["by"] == "script")
after = [e for e in moves if e["ms"] > stop and e["by"] == "device"]
if not after or after[0]["action"] != "locate" or after[0]["ticks"] != at:
    sys.exit("the user's locate did not reach the DAW first: %r" % after[:1])
play = next((e for e in after if e["action"] == "play"), None)
if play is None or play["ticks"] != at:
    sys.exit("the DAW did not start from 3:1:0 at the editor's play: %r" % (play,))
for path in sys.argv[3:]:
    runs = json.load(open(path))["runs"]
    run = next((r for r in runs if r["ms"] is not None and r["ms"] > stop and r["startTicks"] == at), None)
    if run is None or run["firstAudioFrames"] is None:
        sys.exit("%s: no stretch with the editor's audio from 3:1:0: %r" % (path, run))
    print("%s: the DAW played from 3:1:0 with the editor's audio after %d frames" % (path, run["firstAudioFrames"]))
PY
    ;;
  render)
    # Rendering: with the rendering bit of the plug-in's clock set, the DAW exports as fast as it can,
    # held to an editor that renders slower than real time (only the hold keeps the export to it);
    # the export equals the real-time recording sample for sample, 0 dropped blocks.
    require_loop
    record_realtime_reference
    start_daw -- fast play $BAR3 run 5s stop run 100ms
    start_editor --render-cost $SLOW_RENDER_MS
    probe render on >/dev/null
    t0=$(date +%s.%N)
    release_daw
    wait_daw
    t1=$(date +%s.%N)
    probe render off >/dev/null
    stop_editor
    check_all_buses
    audio_from_first_frame
    echo "export of 5 s took $(python3 -c "print('%.2f' % ($t1 - $t0))") s of wall time"
    # The editor's synthesis of the 5 s (three tracks) is the least the export can have waited.
    python3 -c "import sys; sys.exit(not ($t1 - $t0 >= 0.95 * 5 * 3 * $SLOW_RENDER_MS / 1000))" ||
      fail "the export took less time than the editor's rendering of it: the DAW was not held to the editor"
    same_as_realtime
    ;;
  render_detect)
    # Automatic render detection on (setting 7), the rendering bit off: the DAW exports faster than
    # real time, the device notices and waits for the editor, and the lock engages on its own; from
    # the batch it engaged at, the export has all of every track, aligned, and equals the real-time
    # recording sample for sample.
    require_loop
    record_realtime_reference
    set_setting 0007 1
    start_daw -- fast play $BAR3 run 5s stop run 100ms
    start_editor
    release_daw
    wait_daw
    stop_editor
    # The batch that waited for the editor (the log stamps a batch when its call returns): within
    # the detection amount (a quarter second of audio). The lock engaged in it.
    engaged=$(python3 - "$T/daw.log" <<'PY'
import json, sys
b = [e for e in map(json.loads, open(sys.argv[1])) if e.get("t") == "batch" and e["mode"] != 0]
waited = next((y for x, y in zip(b, b[1:]) if y["ms"] - x["ms"] >= 50), None)
if waited is None or waited["frame"] - b[0]["frame"] > 44100 // 4 + 2 * 512:
    sys.exit("no batch of the first quarter second waited for the editor: %r" % waited)
print(waited["frame"])
PY
) || fail "the lock did not engage on its own"
    echo "the lock engaged at frame $engaged of the export"
    # The editor started behind the held batch, so nothing of it is lost from there on.
    FROM_FRAME=$engaged check_all_buses
    same_as_realtime "$engaged"
    ;;
  realtime_editor)
    # The editor plays on its own while the DAW stands: the DAW's channels carry it. (The DAW is
    # not to be started by the editor's play here: that is editor_play.)
    require_loop
    set_setting 0001 0
    start_daw -- run 7s
    start_editor
    release_daw
    remote locate 1:1:0 play >/dev/null
    sleep 4
    remote stop >/dev/null
    wait_daw
    stop_editor
    ! daw_moved play || fail "the DAW was started by the editor"
    python3 - "$T/rec/d0_ch0-1.wav" <<'PY' || fail "realtime recording"
import struct, sys
b = open(sys.argv[1], "rb").read()
n = struct.unpack_from("<I", b, 54)[0] // 8
left = struct.unpack_from("<%df" % (2 * n), b, 58)[0::2]
hits = [i for i, x in enumerate(left) if x >= 0.03125]
if len(hits) < 4:
    sys.exit("%d impulses on the master bus while the DAW stood" % len(hits))
steps = {hits[i + 1] - hits[i] for i in range(len(hits) - 1)}
if not steps <= {22050, 29400}:
    sys.exit("beats %r apart, expected 22050 (120 BPM)" % sorted(steps))
PY
    ;;
  rate_mismatch)
    # The DAW at 48000 and the editor at 44100: the open fails with 38 and the editor shows text 109.
    require_loop "ReWire side is 48000Hz"
    start_daw --rate 48000 -- run 5s
    start_editor --sample-rate 44100
    release_daw
    remote play >/dev/null
    sleep 1.5
    wait_daw
    stop_editor
    grep -q '^play-run .*failed-call 1 mmresult 38' "$T/editor.txt" || fail "the open did not fail with 38"
    grep -q '^message .*The sampling frequency of the ReWire side is 48000Hz' "$T/editor.txt" || fail "text 109 not shown"
    ;;
  right_only)
    # The DAW asks for the right channel only of bus 1: it gets the right signal.
    require_loop
    DAW_CHANNELS=3
    start_daw -- play $BAR3 run 5s stop run 1s
    start_editor
    release_daw
    wait_daw
    stop_editor
    CHANNEL=right check_bus d0_ch2-3.wav 2
    ;;
  locate_stopped)
    # A DAW locate while stopped reaches the editor as a notice and relocates it.
    require_loop
    start_daw -- run 1s locate $BAR7 run 3s
    start_editor
    release_daw
    remote wait-text 1256 7:1:0 4000 >/dev/null || fail "the editor was not located to 7:1:0: $(remote show)"
    wait_daw
    stop_editor
    ;;
  editor_killed)
    # The editor killed mid-play: the DAW plays on to the end of its script and closes normally.
    require_loop
    start_daw -- play $BAR3 run 6s stop run 1s
    start_editor
    release_daw
    sleep 3
    kill -9 "$EDITOR" 2>/dev/null
    wait "$EDITOR" 2>/dev/null
    wait_daw
    grep -q '"t":"close"' "$T/daw.log" || fail "the DAW did not close its device"
    ;;
  editor_hung_rendering)
    # Rendering mode, the editor's process halted mid-play (alive, but it delivers nothing): the
    # DAW's batch waits for it; after 5 s the device's connection prompt appears in the DAW, and
    # Cancel releases the DAW, which plays on to the end of its script without waiting again and
    # closes normally. (A killed editor ends the wait at once: the device sees its process gone.)
    require_loop
    LC_ALL=en_GB.UTF-8 start_daw --answer-prompts cancel -- play $BAR3 run 6s stop run 1s
    start_editor
    probe render on >/dev/null
    release_daw
    sleep 3
    kill -STOP "$EDITOR"
    t0=$(date +%s)
    wait_for "$T/daw.log" '"t":"prompt"' 15
    waited=$(( $(date +%s) - t0 ))
    wait_for "$T/daw.log" '"action":"stop","by":"script"' 10
    kill -9 "$EDITOR" 2>/dev/null
    wait "$EDITOR" 2>/dev/null
    wait_daw
    grep -q '"t":"close"' "$T/daw.log" || fail "the DAW did not close its device"
    [ "$waited" -ge 4 ] || fail "the prompt came $waited s after the editor halted, before the 5 s"
    [ "$(grep -c '"t":"prompt"' "$T/daw.log")" = 1 ] || fail "expected one connection prompt: $(grep '"t":"prompt"' "$T/daw.log")"
    grep '"t":"prompt"' "$T/daw.log" |
      grep -q '"caption":"Q3Tavo ReWire Synchronizer","text":"FineLock connection between VOCALOID3 was timed out.' ||
      fail "not the connection prompt: $(grep '"t":"prompt"' "$T/daw.log")"
    python3 - "$T/daw.log" <<'PY' || fail "the DAW's batches after the prompt"
import json, sys
ms = [e["ms"] for e in map(json.loads, open(sys.argv[1])) if e.get("t") == "batch"]
long = [round(b - a) for a, b in zip(ms, ms[1:]) if b - a >= 1000]
if len(long) != 1:
    sys.exit("waits of a second or more between batches (ms): %r, expected the one until Cancel" % long)
PY
    ;;
  daw_vanishes)
    # The DAW killed mid-stream: nothing hangs; the editor's next play goes to its real device.
    require_loop
    export Q3T_WINE_SOUND=1
    start_daw -- play $BAR3 run 30s
    start_editor
    release_daw
    sleep 3
    kill -9 "$DAW" 2>/dev/null
    wait "$DAW" 2>/dev/null
    sleep 3   # the device's heartbeat is older than 2 s and its process is gone
    timeout 20 "$RUN" "$SIMS32/q3tedctl.exe" stop show play sleep 1500 stop </dev/null >"$T/remote.out" 2>&1 ||
      fail "the editor did not answer its transport bar after the DAW vanished"
    stop_editor
    last=$(grep '^play-run ' "$T/editor.txt" | tail -n 1)
    case "$last" in
      *"failed-call 0 "*) ;;
      *) fail "the editor's play after the DAW vanished: $last" ;;
    esac
    ;;
  bus_out_of_range)
    # A bus parameter outside 0..16 (17 on track 2) is refused: track 2 stays on bus 1, so no block
    # names a bus no device has, and every track arrives aligned on its bus as ever.
    require_loop
    start_daw -- play $BAR3 run 5s stop run 1s
    start_editor --set-param "2,262,#17"
    release_daw
    wait_daw
    stop_editor
    check_bus d0_ch0-1.wav 1
    check_bus d0_ch2-3.wav 2
    check_bus d0_ch4-5.wav 3
    ;;
  gui_frozen)
    # The editor's GUI thread frozen for 8 s right after it started playing: the DAW's batches go on
    # and it closes on time; the editor answers again afterwards.
    require_loop
    start_daw -- play $BAR3 run 12s stop run 500ms
    start_editor --freeze-after-play 8000
    release_daw
    t0=$(date +%s)
    wait_daw
    [ $(( $(date +%s) - t0 )) -le 30 ] || fail "the DAW's 12.5 s took $(( $(date +%s) - t0 )) s"
    timeout 20 "$RUN" "$SIMS32/q3tedctl.exe" show </dev/null >/dev/null || fail "the editor does not answer after its freeze"
    stop_editor
    ;;
  gui_hung_at_start)
    # The editor's windows hung for 4 s just after the plug-in loaded (its window searches time out):
    # afterwards the plug-in finds them, and a DAW locate while stopped still relocates the editor.
    require_loop
    start_daw -- run 6s locate $BAR7 run 4s
    start_editor --freeze-at-start 4000
    release_daw
    # The remote control cannot find a hung editor's windows: ask it once the DAW has located.
    wait_for "$T/daw.log" '"action":"locate","by":"script"' 30
    remote wait-text 1256 7:1:0 4000 >/dev/null || fail "the editor was not located to 7:1:0: $(remote show)"
    wait_daw
    stop_editor
    ;;
  demo)
    # The README's main job: tools/dev/demo.sh on the built deliverables, in a fresh prefix of its
    # own, into a folder of this case; its verdict and its report.
    require_loop
    mkdir -p "$T/out"
    for d in win32 win64 testbed; do ln -s "$Q3T_OUT/$d" "$T/out/$d"; done
    DISPLAY="${Q3T_XDISPLAY:-}" bash "$Q3T_SOURCE/tools/dev/demo.sh" "$T/out" "$T/work" >"$T/demo.out" 2>&1 ||
      fail "the demo failed: $(tail -n 5 "$T/demo.out")"
    grep -q '^Verdict: PASS' "$T/out/demo/report.txt" || fail "the demo's report has no passing verdict"
    [ -s "$T/out/demo/plot.png" ] || fail "the demo wrote no plot"
    # The report reads as a person expects: one verdict, the timeline in time order with every entry
    # timed, every file of the folder named; the panel's picture shows the master bus (track 1's) lit
    # in its colour and the bus status green, as the screen showed it while the song played.
    python3 - "$T/out/demo" <<'PY' || fail "the demo's report or panel picture is not as a person expects"
import json, os, re, struct, sys
d = sys.argv[1]
report = open(os.path.join(d, "report.txt"), encoding="utf-8").read().splitlines()
bad = []
if sum(l.startswith("Verdict:") for l in report) != 1 or sum("PASS" in l for l in report) != 1:
    bad.append("the verdict is not said exactly once")
i = next(i for i, l in enumerate(report) if l.startswith("Transport changes"))
times = []
for l in report[i + 2:]:
    if not l.strip():
        break
    m = re.match(r"^ +(-?\d+\.\d+) s  ", l)
    if not m:
        bad.append("an untimed timeline entry: %r" % l)
        continue
    times.append(float(m.group(1)))
if len(times) < 8 or times != sorted(times):
    bad.append("the timeline is not in time order: %s" % times)
if not any("the device asked the DAW" in l for l in report):
    bad.append("the device's requests are not in the timeline")
files = report[next(i for i, l in enumerate(report) if l.startswith("Files in")):]
for n in os.listdir(d):
    names = [os.path.join("rec", w) for w in os.listdir(os.path.join(d, n))] if n == "rec" else [n]
    for name in names:
        if not any(l.split()[:1] == [name] for l in files):
            bad.append("the report does not list %s" % name)
mon = [json.loads(l) for l in open(os.path.join(d, "linkmon.txt")) if l.startswith("{")]
if not mon or not any(l.strip() == json.dumps(mon[0], separators=(",", ":")) for l in report):
    bad.append("the report does not show q3t-linkmon's lines")
# The score named as the tempo source: the link carries the song's two tempo points.
if not mon or [p["nTempo"] for p in mon[-1]["tempo"]] != [120000, 90000]:
    bad.append("the link has not the song's tempo map: %s" % (mon[-1].get("tempo") if mon else None))
b = open(os.path.join(d, "panel.bmp"), "rb").read()
where = json.load(open(os.path.join(d, "panel.json")))
off, = struct.unpack_from("<I", b, 10)
w, h, _, bits = struct.unpack_from("<iiHH", b, 18)
row = (w * 3 + 3) & ~3
def px(x, y):
    k = off + (h - 1 - y) * row + x * 3
    return b[k + 2], b[k + 1], b[k]
l, t, r, bt = where["buses"][0]
face = px(l + 3, t + 3)
if face[0] == face[1] == face[2]:
    bad.append("the master bus button is not lit in panel.bmp: face %s" % (face,))
l, t, r, bt = where["buses"][5]
idle = px(l + 3, t + 3)
if not idle[0] == idle[1] == idle[2]:
    bad.append("bus 5, which no track sends to, is lit: %s" % (idle,))
l, t, r, bt = where["status"]
c = px((l + r) // 2, (t + bt) // 2)
if not (c[1] > c[0] + 60 and c[1] > c[2] + 60):
    bad.append("the bus status is not green in panel.bmp: %s" % (c,))
for x in bad:
    print(x)
sys.exit(1 if bad else 0)
PY
    ;;
  export_editor_killed)
    # Rendering mode, an editor slower than real time, killed 8 s into the export: the device
    # releases the DAW at once (no batch after the kill takes 250 ms), the export runs to its end,
    # and a notice in the DAW says from which song position the export lacks the editor's audio.
    require_loop
    forget_export_notice
    LC_ALL=en_GB.UTF-8 start_daw --answer-prompts cancel -- fast play $BAR3 run 8s stop realtime run 1s
    start_editor --render-cost $SLOW_RENDER_MS
    probe render on >/dev/null
    release_daw
    sleep 8
    killed=$(mono_ms)
    kill -9 "$EDITOR" 2>/dev/null
    wait "$EDITOR" 2>/dev/null
    wait_daw
    grep -q '"t":"close"' "$T/daw.log" || fail "the DAW did not close its device"
    kept=$(last_notice) || fail "q3t-linkmon shows no export notice"
    echo "q3t-linkmon --last-notice: $kept"
    python3 - "$T/daw.log" "$killed" "$kept" $BAR3 <<'PY' || fail "the notice of the editor's end"
import json, re, sys
log = [json.loads(l) for l in open(sys.argv[1])]
killed, kept, start = float(sys.argv[2]), json.loads(sys.argv[3]), int(sys.argv[4])
def place(ticks):  # measure:beat in the DAW's 4/4, as the panel shows it
    return "%d:%d" % (ticks // 61440 + 1, ticks % 61440 // 15360 + 1)
play = [e for e in log if e.get("t") == "batch" and e["mode"] != 0]
every = list(range(6))  # the three buses' channels
full = [i for i, e in enumerate(play) if e["served"] == every]
if not full or full[-1] + 1 >= len(play):
    sys.exit("no playing batch without the editor's audio after the kill")
last, first_lacking = play[full[-1]], play[full[-1] + 1]
silent = next((e for e in play[full[-1] + 1:] if not e["served"]), None)
if silent is None or any(e["served"] for e in play[play.index(silent):]):
    sys.exit("the editor's audio did not end, or came back after the kill")
frames = sum(e["frames"] for e in play)
if frames < 8 * 44100 - 512:
    sys.exit("the export stopped after %d frames, before its end" % frames)
after = [e["ms"] for e in log if e.get("t") == "batch" and e["ms"] > killed]
longest = max(b - a for a, b in zip([killed] + after, after))
lacking_frame = first_lacking["frame"] - play[0]["frame"]
print("editor killed at %.0f ms; a track first lacks in the batch at export frame %d (ticks %d, %s), every track "
      "from frame %d (%s); the longest batch after the kill took %.0f ms" %
      (killed, lacking_frame, first_lacking["ticks"], place(first_lacking["ticks"]),
       silent["frame"] - play[0]["frame"], place(silent["ticks"]), longest))
if longest >= 250:
    sys.exit("a batch after the kill took %.0f ms" % longest)
notices = [e for e in log if e.get("t") == "prompt"]
if len(notices) != 1:
    sys.exit("expected one notice, got %r" % notices)
text = notices[0]["text"]
print("notice: %r" % text)
m = re.match(r"The VOCALOID Editor ended during the export\.\nThe export lacks the Editor's audio from (\d+:\d+) "
             r"\(measure:beat\) on\.", text)
if notices[0]["caption"] != "Q3Tavo ReWire Synchronizer" or not m:
    sys.exit("not the notice of the editor's end: %r" % notices[0])
# The position: where the recording first lacks a track of the editor, within one batch.
told = kept["lacksFrom"]["sample"] - kept["start"]["sample"]
print("the notice names export frame %d (%s)" % (told, m.group(1)))
if abs(told - lacking_frame) > 512 or m.group(1) != kept["lacksFrom"]["place"]:
    sys.exit("the notice names frame %d (%s); a track first lacks at frame %d" % (told, m.group(1), lacking_frame))
if m.group(1) not in (place(last["ticks"]), place(first_lacking["ticks"])):
    sys.exit("the notice names %s; the audio ends in the batch at %s / %s" % (m.group(1), place(last["ticks"]),
                                                                               place(first_lacking["ticks"])))
if kept["kind"] != "editorEnded" or kept["lacksFrom"]["place"] != m.group(1) or kept["start"]["ticks"] != start:
    sys.exit("q3t-linkmon shows another notice: %r" % kept)
PY
    ;;
  export_detect_notice)
    # Automatic render detection on, rendering mode off, an unpaced export: the lock engages after
    # the export's first batches, and a notice in the DAW names the length that lacks the editor's
    # audio (within one batch of what the recording lacks) and advises rendering mode.
    require_loop
    forget_export_notice
    set_setting 0007 1
    LC_ALL=en_GB.UTF-8 start_daw --answer-prompts cancel -- fast play $BAR3 run 5s stop realtime run 1s
    start_editor
    release_daw
    wait_daw
    stop_editor
    kept=$(last_notice) || fail "q3t-linkmon shows no export notice"
    echo "q3t-linkmon --last-notice: $kept"
    python3 - "$T/daw.log" "$T/rec/d0_ch0-1.wav" "$kept" <<'PY' || fail "the notice of the export's start"
import json, re, struct, sys
log = [json.loads(l) for l in open(sys.argv[1])]
kept = json.loads(sys.argv[3])
play = [e for e in log if e.get("t") == "batch" and e["mode"] != 0]
heard = next((e for e in play if e["served"]), None)
if heard is None:
    sys.exit("the export never carried the editor's audio")
b = open(sys.argv[2], "rb").read()
n = struct.unpack_from("<I", b, 54)[0] // 4
rec = struct.unpack_from("<%df" % n, b, 58)
audible = next(i for i, x in enumerate(rec) if x != 0.0) // 2
lacking = audible / 44100.0
notices = [e for e in log if e.get("t") == "prompt"]
if len(notices) != 1:
    sys.exit("expected one notice, got %r" % notices)
text = notices[0]["text"]
print("notice: %r" % text)
print("the recording's first audio at frame %d (%.3f s); the first batch with it at frame %d" %
      (audible, lacking, heard["frame"] - play[0]["frame"]))
m = re.match(r"The export began before the VOCALOID Editor's audio\.\nIts first (\d+\.\d\d) seconds, from 3:1 "
             r"\(measure:beat\) on, lack the Editor's audio\.\nSwitch on Rendering mode in the Q3Tavo "
             r"panel before exporting\.$", text)
if not m:
    sys.exit("not the notice of the export's start: %r" % text)
told = float(m.group(1))
if abs(told - lacking) > 512 / 44100.0 + 0.005:
    sys.exit("the notice names %.2f s; the recording lacks %.3f s" % (told, lacking))
if kept["kind"] != "startedBeforeEditor" or abs(kept["lackingFrames"] - audible) > 512:
    sys.exit("q3t-linkmon shows another notice: %r" % kept)
PY
    ;;
  export_notice_none)
    # No notice where nothing is lost: a real-time play, and a rendering-mode export that carries
    # every track from its first frame.
    require_loop
    LC_ALL=en_GB.UTF-8 start_daw --answer-prompts cancel -- play $BAR3 run 4s stop run 500ms
    start_editor
    release_daw
    wait_daw
    stop_editor
    check_all_buses
    no_notice "a real-time play"
    mv "$T/rec" "$T/realtime"; mv "$T/daw.log" "$T/daw-realtime.log"; rm -f "$T/daw.fifo"
    LC_ALL=en_GB.UTF-8 start_daw --answer-prompts cancel -- fast play $BAR3 run 5s stop realtime run 1s
    start_editor
    probe render on >/dev/null
    release_daw
    wait_daw
    probe render off >/dev/null
    stop_editor
    check_all_buses
    audio_from_first_frame
    no_notice "a rendering-mode export that lost nothing"
    ;;
  analysis)
    # The measurement's own faults, without Wine: one track's signal made from the song (a DAW that
    # played 8 s from bar 3, and an editor heard while the DAW stood), then spoilt one way each. The
    # true signal must measure clean; each spoilt one must show its fault.
    python3 - "$HERE" "$SONG" "$T" <<'PY' || fail "the analysis of made-up recordings"
import json, struct, subprocess, sys
here, song, tmp = sys.argv[1:4]
sys.path.insert(0, here)
import analyse
rate, track, frames = 44100, 2, 8 * 44100
tl = analyse.Timeline(analyse.read_song(song), rate)
s0 = analyse.ticks_to_samples(122880, rate, tl.tempo_map(), 120000)
beats = {e: down for e, down in tl.impulses()}
def signal(start, n):
    return [(track / 1024.0 + (0.0625 * track * (2 if beats[s] else 1) if s in beats else 0.0)) if s >= 0 else 0.0
            for s in range(start, start + n)]
def measure(name, v, standing=False):
    wav = "%s/%s.wav" % (tmp, name)
    data = struct.pack("<%df" % (2 * len(v)), *[x for f in v for x in (f, f)])
    with open(wav, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " +
                struct.pack("<IHHIIHH", 16, 3, 2, rate, rate * 8, 8, 32) + b"data" + struct.pack("<I", len(data)) + data)
    log = "%s/%s.jsonl" % (tmp, name)
    with open(log, "w") as f:
        f.write(json.dumps({"t": "batch", "frame": 0, "device": 0, "ticks": 122880, "mode": 2 if not standing else 0,
                            "frames": len(v)}, separators=(",", ":")) + "\n")
    cmd = [sys.executable, here + "/analyse.py", "--song", song, "--log", log, "--wav", wav, "--track", str(track),
           "--from-ms", "1000"] + (["--standing"] if standing else [])
    r = json.loads(subprocess.check_output(cmd))[0]
    print(name, {k: r[k] for k in ("expected", "missing", "extra", "maxError", "droppedBlocks", "wrongLevelFrames")})
    return r
true = signal(s0, frames)
r = measure("true", true)
assert r["expected"] >= 12 and (r["missing"], r["extra"], r["maxError"], r["droppedBlocks"], r["wrongLevelFrames"]) == (0, 0, 0, 0, 0), r
b = 100 * 512  # a block inside the judged part
dropped = true[:b] + [0.0] * 512 + true[b + 512:]
r = measure("dropped", dropped)
assert r["droppedBlocks"] == 1 and r["droppedFrames"] == 512, r
doubled = true[:b] + [2 * x for x in true[b:b + 512]] + true[b + 512:]
r = measure("doubled", doubled)
assert r["wrongLevelFrames"] == 512, r
late = true[:b] + true[b - 512:frames - 512]  # a block played again: the rest one block late
r = measure("late", late)
assert r["missing"] > 0 and r["missing"] == r["extra"], r
# The DAW stood: 0.7 s of silence, then the editor from the start of measure 1.
lead = [0.0] * 30870
r = measure("standing", lead + signal(0, frames), standing=True)
assert r["expected"] >= 12 and (r["missing"], r["extra"], r["maxError"], r["droppedBlocks"]) == (0, 0, 0, 0), r
skipped = lead + signal(0, b) + signal(b + 4096, frames - b)  # audio jumps ahead, carrier unbroken
r = measure("standing_skipped", skipped, standing=True)
assert r["missing"] > 0 and r["droppedBlocks"] == 0, r
PY
    ;;
  harness)
    # The measurement itself, without the loop: the editor alone plays the song from bar 3 into its
    # recording; a DAW log that says "this recording was played from bar 3" must give 0 samples of
    # error and no impulse missing, and a log one frame off must show an error of 1 sample.
    export Q3T_WINE_SOUND=1
    mkdir -p "$T/ed" "$T/rec"
    cp "$SIMS32/VOCALOID3.exe" "$SIMS32/DSCL3.dll" "$T/ed/"
    cp "$SONG" "$T/song.vsqx"
    "$RUN" "$T/ed/VOCALOID3.exe" --song "$(win "$T/song.vsqx")" --start 3:1:0 --play-seconds 12 --play-wait 0 \
      --record "$(win "$T/rec/editor.wav")" --report "$(win "$T/editor.txt")" --exit-after </dev/null >"$T/editor.out" 2>&1 ||
      fail "editor run"
    grep -q '^play-run at 3:1:0 start-sample 176400 ' "$T/editor.txt" || fail "editor did not start at bar 3"
    frames=$((12 * 44100))
    for off in 0 1; do
      printf '{"t":"batch","batch":0,"frame":%d,"device":0,"ticks":%d,"mode":2,"tempo":120000,"frames":%d}\n' \
        "$off" $BAR3 $((frames - off)) >"$T/daw.log"
      out=$(python3 "$HERE/analyse.py" --song "$SONG" --log "$T/daw.log" --wav "$T/rec/editor.wav" --track 6) ||
        fail "analysis"
      echo "log $off frame(s) off: $out"
      python3 - "$out" "$off" <<'PY' || fail "measurement with the log $off frame(s) off"
import json, sys
r = json.loads(sys.argv[1])[0]
off = int(sys.argv[2])
# 12 s from bar 3: bars 3-4 at 120 BPM (8 beats), then 90 BPM; impulses counted from frame 0 on.
assert r["firstAudioFrames"] == 0, r
assert r["expected"] >= 20, r
if off == 0:
    assert r["missing"] == 0 and r["extra"] == 0 and r["maxError"] == 0 and r["droppedBlocks"] == 0, r
else:
    assert r["maxError"] == 1 and r["missing"] == r["expected"], r
PY
    done
    ;;
  scale_full_96k|scale_48k_1024|scale_control_44k)
    # Master + 16 tracks, the all-bus device, 512-frame DAW batches: at 96 kHz with 512-frame editor
    # buffers, at 48 kHz with 1,024-frame buffers, and (the control) at 44.1 kHz with the editor's
    # 4,410-frame buffers. The DAW plays 12 s from bar 3; from 3 s in every impulse of all 17 buses
    # is at its frame, nothing lost.
    require_loop
    ED_BUSES="$ALL_BUSES" DAW_CHANNELS=all
    case "$case_name" in
      scale_full_96k) rate=96000 block=512 ;;
      scale_48k_1024) rate=48000 block=1024 ;;
      *) rate=44100 block=4410 ;;
    esac
    scale_daw_play --rate $rate --frames 512 -- --block $block --sample-rate $rate
    ;;
  scale_editor_play_96k)
    # Master + 16 tracks at 96 kHz with 512-frame buffers; play pressed in the stopped editor: the
    # DAW is located and started, and from the first audible frame every block of every bus arrives.
    require_loop
    ED_BUSES="$ALL_BUSES" DAW_CHANNELS=all
    start_daw --rate 96000 --frames 512 -- run 10s
    start_editor --block 512 --sample-rate 96000
    release_daw
    remote locate 5:1:0 play >/dev/null
    sleep 6
    by_hand stop
    wait_daw
    stop_editor
    daw_moved play || fail "the DAW was not started by the editor"
    ring_figures
    check_every_bus
    ring_never_full
    ;;
  scale_bus3_alone)
    # The master-bus track and a bus-3 track, only the bus-3 device open (nobody mixes the master
    # bus), 512-frame editor buffers: the bus-3 device carries every block of its track.
    require_loop
    ED_BUSES="0 3" DAW_DEVICES="bus3"
    scale_daw_play -- --block 512
    ;;
  scale_both_standing_all_first|scale_both_standing_bus_first)
    # The all-bus device and the bus-3 device open together, the editor playing on its own while
    # the DAW stands, the devices driven in either order in each batch: both carry every block of
    # bus 3 (and the all-bus device buses 0 to 2) from 3 s into the editor's play on.
    require_loop
    ED_BUSES="0 1 2 3" DAW_CHANNELS=0-7
    if [ "$case_name" = scale_both_standing_all_first ]; then DAW_DEVICES="all bus3"; else DAW_DEVICES="bus3 all"; fi
    set_setting 0001 0
    start_daw -- run 14s
    start_editor
    release_daw
    remote locate 1:1:0 play >/dev/null
    sleep 11
    remote stop >/dev/null
    wait_daw
    stop_editor
    ! daw_moved play || fail "the DAW was started by the editor"
    ring_figures
    STANDING=1 FROM_MS=3000 check_every_bus
    ring_never_full
    ;;
  two_editors_same_generation)
    # A second editor of the same generation starts while the first owns the link: it is told once
    # that another editor is linked, plays its own 3 s on its real wave-out device (Wine's null sound
    # device), and the first stays aligned on the DAW's buses, which carry the first editor only.
    require_loop "Another VOCALOID Editor is already linked"
    start_daw -- play $BAR3 run 6s stop run 1s
    start_editor
    owner=$(field "$(probe show)" plugInPid)
    mkdir -p "$T/ed2/VSTPlugins"
    cp "$SIMS32/VOCALOID3.exe" "$SIMS32/DSCL3.dll" "$T/ed2/"
    cp "$W32/q3tVst.dll" "$T/ed2/VSTPlugins/"
    LC_ALL=en_GB.UTF-8 Q3T_WINE_SOUND=1 "$RUN" "$T/ed2/VOCALOID3.exe" --plugins-dir "$(win "$T/ed2/VSTPlugins")" \
      --song "$(win "$T/song.vsqx")" --insert 1,q3tVst.dll --insert 2,q3tVst.dll --set-param "1,262,#0" \
      --set-param "2,262,#1" --start 2:1:0 --play-seconds 3 --play-wait 0 --report "$(win "$T/editor2.txt")" \
      --exit-after </dev/null >"$T/editor2.out" 2>&1 &
    EDITOR2=$!
    BACKGROUND+=("$EDITOR2")
    release_daw
    wait "$EDITOR2" || fail "the second editor exited with status $?"
    [ "$(field "$(probe show)" plugInPid)" = "$owner" ] || fail "the link no longer names the first editor ($owner)"
    wait_daw
    stop_editor
    [ "$(grep -c '^message Q3Tavo ReWire Synchronizer|Another VOCALOID Editor is already linked' "$T/editor2.txt")" = 1 ] ||
      fail "the second editor was not told once that another editor is linked: $(grep '^message' "$T/editor2.txt")"
    played=$(grep '^play frames' "$T/editor2.txt") || fail "the second editor did not play"
    written=$(printf '%s' "$played" | sed -n 's/.* written \([0-9]*\) .*/\1/p')
    done_=$(printf '%s' "$played" | sed -n 's/.* done \([0-9]*\) .*/\1/p')
    printf '%s' "$played" | grep -q ' failed-call 0 mmresult 0 ' || fail "the second editor's device failed: $played"
    [ "${written:-0}" -gt 0 ] && [ "$written" = "$done_" ] || fail "the second editor's device did not play: $played"
    grep -q '^play-run ' "$T/editor.txt" || fail "the first editor never played"
    check_all_buses
    ;;
  generations_3_and_4)
    # A VOCALOID3 and a VOCALOID4 editor side by side, each on its own device of the DAW (Q3Tavo and
    # Q4Tavo, the same module under the two names): both follow the DAW's play from bar 3, aligned.
    require_loop
    mkdir -p "$T/dev"
    cp "$W64/Q3Tavo64.dll" "$T/dev/Q4Tavo64.dll"
    start_daw --device "$(win "$T/dev/Q4Tavo64.dll")" --channels 0-5 -- play $BAR3 run 6s stop run 1s
    ED_GEN=4 ED_DIR="$T/ed4" ED_REPORT="$T/editor4.txt" start_editor
    editor4=$EDITOR
    start_editor
    editor3=$EDITOR
    pid3=$(field "$(probe show)" plugInPid)
    pid4=$(field "$(probe --generation 4 show)" plugInPid)
    [ "$pid3" != "$pid4" ] || fail "both links name one process ($pid3)"
    release_daw
    wait_daw
    remote --pid "$pid3" close >/dev/null; wait "$editor3" 2>/dev/null
    remote --pid "$pid4" close >/dev/null; wait "$editor4" 2>/dev/null
    grep -q '^play-run ' "$T/editor.txt" || fail "the VOCALOID3 editor never played"
    grep -q '^play-run ' "$T/editor4.txt" || fail "the VOCALOID4 editor never played"
    ! grep -q '^message .*Another VOCALOID Editor' "$T/editor.txt" "$T/editor4.txt" ||
      fail "an editor of the other generation was refused"
    # Device 0 is Q4Tavo (the VOCALOID4 editor's), device 1 Q3Tavo.
    for d in 0 1; do
      DEVICE=$d check_bus d${d}_ch0-1.wav 1
      DEVICE=$d check_bus d${d}_ch2-3.wav 2
      DEVICE=$d check_bus d${d}_ch4-5.wav 3
    done
    ;;
  *) echo "unknown case $case_name" >&2; exit 2 ;;
esac
echo PASS
