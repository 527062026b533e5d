#!/usr/bin/env bash
# The sync loop's speed figures, measured on the same set-up as the loop's cases (lib.sh): the
# simulated DAW (64-bit, real Q3Tavo64.dll) and the simulated editor (real q3tVst.dll on three
# tracks). A benchmark, not a test: it prints its figures and writes them as JSON; it fails only
# when a run cannot be made or measured.
#   figures.sh render   OUT.json   export wall time against the editor's own rendering of the same span,
#                                  the editor rendering slower than real time (SLOW_RENDER_MS, lib.sh)
#   figures.sh latency  OUT.json   DAW play -> editor's first audio, editor play -> DAW start (medians)
#   figures.sh scale    OUT.json   the ring's peak occupancy and the DAW's longest batch at the scale
#                                  users run (the configurations of the scale_* loop cases)
#   figures.sh stall    OUT.json   the longest DAW batch and the longest stall of the editor's GUI thread
#                                  while a peer holds the link mutex in bursts (Q3T_STALL_PROBE: the
#                                  path of q3tstallprobe.exe, which a 32-bit build leaves in its bin/)
# Q3T_FIGURE_RUNS (default 10) sets the number of starts measured for each latency;
# Q3T_FIGURE_LOCATE_GAPS (seconds, default "0 1") the pauses between the editor's locate and its
# play, one figure each (0: play pressed at once after the locate).
. "$(dirname "$0")/lib.sh"
what="${1:?render, latency or stall}"
json="${2:?output file}"
RUNS="${Q3T_FIGURE_RUNS:-10}"
read -r -a LOCATE_GAPS <<<"${Q3T_FIGURE_LOCATE_GAPS:-0 1}"
BAR3=122880   # 1/15,360 quarters: two 4/4 bars
BAR7=368640
SPAN=10       # seconds of song rendered
PRECURSOR_MS=100   # the plug-in's precursor time with its settings at their defaults
TICK_MS=100        # the transport follower's tick

now() { date +%s.%N; }

# Seconds from the editor's start to its exit, with the song and the options given (no plug-in,
# no DAW: the editor plays to its own wave-out device, Wine's null sound device). Its settings stay
# as the loop's cases have them (PlayWait unset: 200 ms).
editor_alone() {
  local t0 t1
  t0=$(now)
  Q3T_WINE_SOUND=1 "$RUN" "$T/ed/VOCALOID3.exe" --song "$(win "$T/song.vsqx")" --start 3:1:0 \
    --report "$(win "$T/alone.txt")" --exit-after "$@" </dev/null >"$T/alone.out" 2>&1 || fail "the editor alone"
  t1=$(now)
  python3 -c "print($t1 - $t0)"
}

case "$what" in
  render)
    require_loop
    # The editor renders its three tracks at SLOW_RENDER_MS each per second of audio, in the export
    # as alone, so the export waits for the editor's own work and not for the loop's.
    # The reference: the editor's own rendering of SPAN seconds from bar 3, as the difference between
    # a run that plays them and one that does not (the process start and end cancel out); the least
    # of two of each (the rendering cost is a wait that varies little).
    mkdir -p "$T/ed"
    cp "$SIMS32/VOCALOID3.exe" "$SIMS32/DSCL3.dll" "$T/ed/"
    cp "$SONG" "$T/song.vsqx"
    with=(); without=()
    for i in 1 2; do
      with+=("$(editor_alone --render-cost $SLOW_RENDER_MS --play-seconds $SPAN)")
      grep -q "^play frames $((SPAN * 44100)) " "$T/alone.txt" || fail "the editor alone did not play $SPAN s: $(grep '^play ' "$T/alone.txt")"
      without+=("$(editor_alone --render-cost $SLOW_RENDER_MS)")
    done
    # The export: rendering bit set, the DAW as fast as it can from bar 3 for SPAN seconds, held to
    # the editor; its wall time runs from the DAW's play (the script's) to the end of its last
    # playing batch, so the first batch's wait for the editor to start counts too.
    rm -rf "$T/ed"
    start_daw -- fast play $BAR3 run ${SPAN}s stop run 100ms
    start_editor --render-cost $SLOW_RENDER_MS
    probe render on >/dev/null
    release_daw
    wait_daw
    probe render off >/dev/null
    stop_editor
    out=$(python3 "$HERE/analyse.py" --song "$SONG" --log "$T/daw.log" --wav "$T/rec/d0_ch0-1.wav" --track 1) ||
      fail "analysis of the export"
    python3 - "$json" "$T/daw.log" "$out" "${with[*]}" "${without[*]}" $SPAN $SLOW_RENDER_MS <<'PY' || fail "render figures"
import json, sys
path, log, analysis, with_, without, span, cost = sys.argv[1:8]
span = float(span)
events = [json.loads(l) for l in open(log)]
playing = [e for e in events if e.get("t") == "batch" and e["mode"] != 0 and e.get("device") == 0]
play = next((e for e in events if e.get("action") == "play" and e.get("by") == "script"), None)
if not playing or play is None:
    sys.exit("the export has no play or no playing batch")
# A batch's "ms" is taken when its DriveAudio call has returned.
last = playing[-1]
frames = sum(b["frames"] for b in playing)
export_s = (float(last["ms"]) - float(play["ms"])) / 1000.0
ref = min(map(float, with_.split())) - min(map(float, without.split()))
runs = [r for r in json.loads(analysis) if r["frames"] > 0]
r = runs[0] if runs else {}
fig = {"what": "rendering: export wall time / the editor's own render time", "value": export_s / ref,
       "limit": 1.2, "unit": "", "exportSeconds": export_s, "exportFrames": frames, "editorSeconds": ref,
       "renderCostMs": int(cost),
       "editorRuns": {"playing": with_.split(), "notPlaying": without.split()},
       "missing": r.get("missing"), "dropped": r.get("droppedBlocks"), "maxError": r.get("maxError"),
       "firstAudioFrames": r.get("firstAudioFrames")}
print("the editor renders each of its tracks at %s ms per second of audio (%.2f s per second of song, alone)"
      % (cost, ref / span))
print("export of %.1f s of song (%d frames): %.3f s; the editor alone renders it in %.3f s; ratio %.3f"
      % (span, frames, export_s, ref, export_s / ref))
print("export against the song: %s impulses missing, %s dropped blocks, alignment error %s, first audio after %s frames"
      % (fig["missing"], fig["dropped"], fig["maxError"], fig["firstAudioFrames"]))
json.dump({"figures": [fig]}, open(path, "w"))
PY
    ;;
  latency)
    require_loop
    # DAW play -> the editor's first audio at the DAW's position: RUNS plays from bars 3 and 7 in one
    # session, each after a stop long enough for the editor to settle; the DAW plays in real time, so
    # the frames before the first audible one of each stretch are its latency.
    items=()
    for ((i = 0; i < RUNS; i++)); do
      items+=(play $((i % 2 ? BAR7 : BAR3)) run 2s stop run 1500ms)
    done
    start_daw -- "${items[@]}"
    start_editor
    release_daw
    wait_daw
    play_wait=$(sed -n 's/^play-wait //p' "$T/editor.txt" 2>/dev/null)
    mv "$T/daw.log" "$T/daw-play.log"
    out=$(python3 "$HERE/analyse.py" --song "$SONG" --log "$T/daw-play.log" --wav "$T/rec/d0_ch0-1.wav" --track 1) ||
      fail "analysis of the DAW's plays"
    echo "$out" >"$T/daw-play.json"
    # Editor play -> the DAW's start: RUNS presses of play in the stopped editor for each pause in
    # LOCATE_GAPS (taken in turn), each after a locate to bar 2 that pause before (0: at once, the
    # DAW's answer to the locate still on its way), each timed from the press (the remote's clock) to
    # the DAW's play at the device's request (the DAW's log, the same performance counter); then a
    # stop in the editor, which stops the DAW.
    rm -rf "$T/rec" "$T/daw.fifo"
    start_daw -- run $((RUNS * ${#LOCATE_GAPS[@]} * 8 + 10))s
    release_daw
    sleep 1   # the editor follows the new DAW session's first notice (its position) before the presses
    : >"$T/presses.txt"
    for ((i = 0; i < RUNS * ${#LOCATE_GAPS[@]}; i++)); do
      gap=${LOCATE_GAPS[i % ${#LOCATE_GAPS[@]}]}
      plays=$(grep -c '"action":"play","by":"device"' "$T/daw.log")
      stops=$(grep -c '"action":"stop","by":"device"' "$T/daw.log")
      remote locate 2:1:0 >/dev/null
      sleep "$gap"
      line=$(remote play | grep '"item":"play"') && printf '%s %s\n' "$gap" "$line" >>"$T/presses.txt"
      for ((k = 0; k < 40; k++)); do
        [ "$(grep -c '"action":"play","by":"device"' "$T/daw.log")" -gt "$plays" ] && break
        sleep 0.05
      done
      sleep 1.5
      remote stop >/dev/null
      for ((k = 0; k < 40; k++)); do
        [ "$(grep -c '"action":"stop","by":"device"' "$T/daw.log")" -gt "$stops" ] && break
        sleep 0.05
      done
      sleep 1.2
    done
    stop_editor
    [ -n "$play_wait" ] || play_wait=$(sed -n 's/^play-wait //p' "$T/editor.txt")
    python3 - "$json" "$T/daw-play.json" "$T/presses.txt" "$T/daw.log" "${play_wait:-200}" $PRECURSOR_MS $TICK_MS "$RUNS" <<'PY' || fail "latency figures"
import json, statistics, sys
path, plays, presses, log, play_wait, precursor, tick, runs = sys.argv[1:9]
# The plug-in's reading of the editor's PlayWait: 10 to 2000 ms, anything else 200.
play_wait = int(play_wait) if play_wait.lstrip("-").isdigit() and 10 <= int(play_wait) <= 2000 else 200
bound = int(precursor) + play_wait + 2 * int(tick)
stretches = [r for r in json.load(open(plays)) if r["frames"] > 0]
heard = [r for r in stretches if r["firstAudioFrames"] is not None]
daw_ms = [r["firstAudioFrames"] * 1000.0 / 44100 for r in heard]
aligned = sum(1 for r in heard if r["maxError"] in (0, None) and not r["missing"])
# Each press is matched with the DAW's first play at the device's request before the next press;
# a press the DAW does not follow by then is a miss, counted in the median as longer than any start.
pressed = [(l.split(" ", 1)[0], json.loads(l.split(" ", 1)[1])["sent"]) for l in open(presses)]
sent = [t for _, t in pressed]
gaps = list(dict.fromkeys(g for g, _ in pressed))
starts = [float(e["ms"]) for e in map(json.loads, open(log)) if e.get("action") == "play" and e.get("by") == "device"]
editor_ms, misses = {g: [] for g in gaps}, {g: 0 for g in gaps}
for i, (gap, t) in enumerate(pressed):
    until = sent[i + 1] if i + 1 < len(sent) else float("inf")
    after = [s for s in starts if t <= s < until]
    if after:
        editor_ms[gap].append(after[0] - t)
    else:
        misses[gap] += 1
def median_with_misses(values, missed):
    """The median of the starts, a missed start counting as longer than every measured one."""
    ordered = sorted(values) + [float("inf")] * missed
    if not ordered:
        return None
    n = len(ordered)
    mid = ordered[n // 2] if n % 2 else (ordered[n // 2 - 1] + ordered[n // 2]) / 2
    return None if mid == float("inf") else mid

def pause(gap):
    return "at once" if float(gap) == 0 else "%s s" % gap
figs = []
for what, values, missed in [("DAW play -> the editor's first audio at the DAW's position", daw_ms, len(stretches) - len(heard))] + \
        [("editor play (%s after its locate) -> the DAW's start" % pause(g), editor_ms[g], misses[g]) for g in gaps]:
    med = median_with_misses(values, missed)
    figs.append({"what": what + " (median ms)", "value": med, "limit": bound, "unit": "ms", "runs": len(values) + missed,
                 "misses": missed, "min": min(values) if values else None, "max": max(values) if values else None,
                 "values": [round(v, 1) for v in values]})
    print("%s: median %s ms over %d runs (%d never started; min %s, max %s); bound %d ms = precursor %s + PlayWait %s + 2 ticks of %s"
          % (what, "%.1f" % med if med is not None else "-", len(values) + missed, missed,
             "%.1f" % min(values) if values else "-", "%.1f" % max(values) if values else "-",
             bound, precursor, play_wait, tick))
    print("   each: " + " ".join("%.0f" % v for v in values))
print("DAW plays: %d stretches, %d with audio, %d of them aligned with no impulse missing" % (len(stretches), len(heard), aligned))
figs[0]["aligned"] = aligned
json.dump({"figures": figs}, open(path, "w"))
if len(stretches) < int(runs) or any(len(editor_ms[g]) + misses[g] < int(runs) for g in gaps):
    sys.exit("made %d DAW plays and %d editor presses of %s for each pause" % (len(stretches), len(sent), runs))
PY
    ;;
  scale)
    # Each configuration played SCALE_S seconds, the DAW measuring the link block's ring before every
    # batch and timing every batch (--watch-link, lib.sh): the ring's peak (256 entries: full, a
    # block refused) and the longest batch against the batch's own length in time.
    require_loop
    SCALE_S="${Q3T_FIGURE_SCALE_S:-10}"
    : >"$T/scale.txt"
    one() {  # NAME DEVICES BUSES RATE BLOCK STANDING
      local name="$1" rate="$4" block="$5" standing="$6"
      DAW_DEVICES="$2" ED_BUSES="$3" DAW_CHANNELS=all
      rm -rf "$T/rec" "$T/daw.fifo" "$T/daw.log" "$T/cuts"
      if [ "$standing" = 1 ]; then
        set_setting 0001 0
        start_daw --rate "$rate" --frames 512 -- run "$((SCALE_S + 3))s"
        start_editor --block "$block" --sample-rate "$rate"
        release_daw
        remote locate 1:1:0 play >/dev/null
        sleep "$SCALE_S"
        remote stop >/dev/null
      else
        start_daw --rate "$rate" --frames 512 -- play $BAR3 run "${SCALE_S}s" stop run 1s
        start_editor --block "$block" --sample-rate "$rate"
        release_daw
      fi
      wait_daw
      stop_editor
      echo "$name $rate $(grep '"t":"stats"' "$T/daw.log" | tail -n 1)" >>"$T/scale.txt"
      echo "$name: $(grep '"t":"stats"' "$T/daw.log" | tail -n 1)"
    }
    all17="0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16"
    one "master + 16 tracks, 96 kHz, 512-frame buffers, all-bus device" all "$all17" 96000 512 0
    one "master-bus track + bus-3 track, the bus-3 device alone, 512-frame buffers" bus3 "0 3" 44100 512 0
    one "master + 16 tracks, 44.1 kHz, 4,410-frame buffers, all-bus device (the control)" all "$all17" 44100 4410 0
    one "all-bus and bus-3 devices, the editor alone while the DAW stands, all-bus driven first" "all bus3" "0 1 2 3" 44100 4410 1
    one "all-bus and bus-3 devices, the editor alone while the DAW stands, bus device driven first" "bus3 all" "0 1 2 3" 44100 4410 1
    python3 - "$json" "$T/scale.txt" <<'PY' || fail "scale figures"
import json, sys
figs = []
for line in open(sys.argv[2]):
    head, stats = line.split(" {", 1)
    name, rate = head.rsplit(" ", 1)
    s = json.loads("{" + stats)
    period_us = 512 * 1e6 / int(rate)
    figs.append({"what": "ring peak occupancy: " + name, "value": s["ringPeak"], "limit": s["ringSize"] - 1,
                 "unit": "entries", "fullBatches": s["ringFullBatches"], "batches": s["batches"]})
    figs.append({"what": "the DAW's longest batch (all devices' calls; p99.9 %.0f us): %s" % (s["batchUsP999"], name),
                 "value": s["batchUsMax"], "limit": round(period_us), "unit": "us", "p999": s["batchUsP999"]})
json.dump({"figures": figs}, open(sys.argv[1], "w"))
for f in figs:
    print("%s: %s %s (at most %s)" % (f["what"], f["value"], f["unit"], f["limit"]))
PY
    ;;
  stall)
    require_loop
    probe_exe="${Q3T_STALL_PROBE:-}"
    [ -f "$probe_exe" ] || fail "q3tstallprobe.exe not found (Q3T_STALL_PROBE=$probe_exe; a 32-bit build makes it)"
    # The DAW plays 10 s from bar 3 in real time; the editor follows with the first effect's panel
    # open in measure mode (each block posts it a location, which needs the link mutex). A peer
    # takes the mutex for 30 ms every 200 ms throughout; every DAW batch is timed (callMs) and the
    # editor's main frame is sent a message every 10 ms. The editor's play wait is its least, 10 ms:
    # it spends that on its GUI thread before it plays, and that wait is the editor's own.
    start_daw -- run 1s play $BAR3 run 10s stop run 1s
    start_editor --show-editor 1 --set-param "1,265,#1" --play-wait 10
    editor_pid=$(field "$(probe show)" plugInPid)
    release_daw
    "$RUN" "$probe_exe" --pid "$editor_pid" --seconds 11 --hold-ms "${Q3T_STALL_HOLD_MS:-30}" --every-ms 200 \
      --json "$(win "$T/stall.json")" </dev/null >"$T/stall.out" 2>&1 || fail "the stall probe: $(cat "$T/stall.out")"
    wait_daw
    stop_editor
    out=$(python3 "$HERE/analyse.py" --song "$SONG" --log "$T/daw.log" --wav "$T/rec/d0_ch0-1.wav" --track 1) ||
      fail "analysis"
    python3 - "$json" "$T/daw.log" "$T/stall.json" "$out" <<'PY' || fail "stall figures"
import json, sys
path, log, stall, analysis = sys.argv[1:]
batches = [e for e in map(json.loads, open(log)) if e.get("t") == "batch" and "callMs" in e]
if not batches:
    sys.exit("the DAW's log has no timed batches")
longest = max(batches, key=lambda e: float(e["callMs"]))
calls = sorted(float(e["callMs"]) for e in batches)
probe = json.load(open(stall))
runs = [r for r in json.loads(analysis) if r["frames"] > 0 and r["firstAudioFrames"] is not None]
print("DAW: %d batches, longest call %.3f ms (batch %d), 99.9th percentile %.3f ms, median %.3f ms"
      % (len(calls), calls[-1], longest["batch"], calls[int(len(calls) * 0.999) - 1], calls[len(calls) // 2]))
print("peer: %d bursts of the link mutex, the longest held %.1f ms" % (probe["bursts"], probe["longestBurstMs"]))
print("editor GUI thread: %d probes, the longest round trip %.3f ms" % (probe["probes"], probe["longestGuiMs"]))
for r in runs:
    print("master bus from frame %d: %d impulses expected, %d missing, %d dropped blocks, alignment error up to %s"
          % (r["startFrame"], r["expected"], r["missing"], r["droppedBlocks"], r["maxError"]))
figs = [
    {"what": "the longest DAW batch (DriveAudio call) while a peer holds the link mutex 30 ms in every 200 ms",
     "value": calls[-1], "limit": 5, "unit": "ms", "batches": len(calls), "bursts": probe["bursts"]},
    {"what": "the longest stall of the editor's GUI thread (a sent message's round trip), same run",
     "value": probe["longestGuiMs"], "limit": 50, "unit": "ms", "probes": probe["probes"]},
]
json.dump({"figures": figs}, open(path, "w"))
if probe["bursts"] < 10 or probe["probes"] < 100:
    sys.exit("too few bursts or probes to measure")
PY
    ;;
  *) echo "unknown figure $what" >&2; exit 2 ;;
esac
