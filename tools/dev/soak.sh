#!/usr/bin/env bash
# The full-scale session, for long: master + 16 tracks at 96 kHz with 512-frame editor buffers and
# 512-frame DAW batches, the all-bus device and the bus devices of buses 3 and 16 open, random
# transport cycles from both programs (seeded), one export in rendering mode; every bus of every
# device recorded exactly (the mixer's run files), both processes' resources sampled every 10 s.
# Then tools/dev/soak_report.py judges it: report.txt, plot.png and the verdict.
#
#   soak.sh MINUTES OUTDIR [SEED]      (in a prepared Wine prefix: ./q3t soak does that)
#
# Needs Q3T_OUT, Q3T_SOURCE and Q3T_WINE_RUN, as the loop's cases. Exit status 0 PASS, 1 FAIL.
# Q3T_SOAK_RATE and Q3T_SOAK_BLOCK change the sample rate and the editor's buffer (the control scale,
# 44100 and 4410, shows the harness itself passing where the loop is known to hold).
set -u
minutes="${1:?minutes}" out="${2:?output folder}" seed="${3:-$(( $(od -An -N4 -tu4 /dev/urandom | tr -d ' ') % 1000000000 ))}"
[[ "$minutes" =~ ^[0-9]+$ ]] && [ "$minutes" -ge 1 ] || { echo "soak: minutes must be a whole number from 1" >&2; exit 2; }
[[ "$seed" =~ ^[0-9]+$ ]] || { echo "soak: the seed is a whole number" >&2; exit 2; }
rm -rf "$out/run"
mkdir -p "$out/run"
export Q3T_E2E_DIR="$out/run"
. "$Q3T_SOURCE/tests/e2e/loop/lib.sh"
echo "soak: $minutes min, seed $seed (again: ./q3t soak $minutes $seed), records in $T"

ED_BUSES="0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16"
DAW_DEVICES="all bus3 bus16"
DAW_CHANNELS=all
RATE="${Q3T_SOAK_RATE:-96000}"
BLOCK="${Q3T_SOAK_BLOCK:-512}"

# The session's plan from the seed: the DAW's script and the editor's turns between its items.
python3 - "$minutes" "$seed" "$T/script.txt" "$T/plan.json" "$BLOCK" <<'PY' || fail "the plan"
import json, random, sys
minutes, seed, block = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[5])
rnd = random.Random(seed)
bar = lambda b: 4 * 15360 * (b - 1)  # the DAW's 4/4 bars, in its ticks
# The first hold: the DAW waits with its devices open until the editor is up.
script, plan, t, stops = ["hold"], [], 0.0, 0
total = minutes * 60.0 - 6  # the start-up and the end take the rest
export_at = total * 0.4
exported = False
while t < total:
    if not exported and t >= export_at:
        # The export: held while the plug-in's clock gets its rendering bit, then as fast as it goes.
        n = rnd.randint(4, 8)
        script += ["stop", "run", "1s", "hold", "fast", "play", str(bar(rnd.randint(3, 30))), "run", "%ds" % n,
                   "stop", "realtime", "run", "1500ms"]
        stops += 2
        plan.append({"kind": "export", "seconds": n})
        exported, t = True, t + n + 3.5
    elif rnd.random() < 0.6:
        play = rnd.uniform(3, 8)
        items = ["play", str(bar(rnd.randint(3, 30))), "run", "%dms" % (play * 1000)]
        if rnd.random() < 0.4:
            more = rnd.uniform(2, 5)
            items += ["locate", str(bar(rnd.randint(3, 30))), "run", "%dms" % (more * 1000)]
            play += more
        rest = rnd.uniform(1, 2.5)
        script += items + ["stop", "run", "%dms" % (rest * 1000)]
        stops += 1
        plan.append({"kind": "daw", "seconds": round(play + rest, 3)})
        t += play + rest
    else:
        # The editor's turn: the DAW stands; its user locates, plays, stops; the DAW follows.
        play = rnd.uniform(3, 7)
        script += ["stop", "run", "%dms" % ((play + 3.5) * 1000)]
        stops += 1
        plan.append({"kind": "editor", "stopIndex": stops, "measure": rnd.randint(3, 30), "seconds": round(play, 3)})
        t += play + 3.5
script += ["stop", "run", "1s"]
open(sys.argv[3], "w").write("\n".join(script) + "\n")
json.dump({"seed": seed, "minutes": minutes, "block": block, "plan": plan}, open(sys.argv[4], "w"))
print("plan: %d DAW cycles, %d editor turns, 1 export" %
      (sum(p["kind"] == "daw" for p in plan), sum(p["kind"] == "editor" for p in plan)))
PY

# (start_daw's own hold comes after the script: it ends when the session closes the DAW's input.)
# What Wine does not tell a Windows program (a process's private bytes): the Linux side of each
# Wine process, every 10 s: its anonymous resident memory, its threads and its open files.
unix_sampler() {
  local label argv0 p pid start; start=$(date +%s%N)
  while :; do
    for label in daw editor; do
      pid=""
      for p in /proc/[0-9]*; do
        argv0=$({ tr '\0' '\n' <"$p/cmdline" | head -n 1; } 2>/dev/null) || continue
        case "$label:$argv0" in
          daw:*q3tmix64.exe) { tr '\0' ' ' <"$p/cmdline" | grep -qF "$(win "$T/rec")"; } 2>/dev/null && pid=${p#/proc/} ;;
          editor:"$T/ed/VOCALOID3.exe") pid=${p#/proc/} ;;
        esac
        [ -z "$pid" ] || break
      done
      [ -n "$pid" ] || continue
      awk -v label="$label" -v ms="$(( ($(date +%s%N) - start) / 1000000 ))" \
        -v fds="$(ls "/proc/$pid/fd" 2>/dev/null | wc -l)" \
        '/^RssAnon:/ {r = $2} /^Threads:/ {t = $2}
         END {if (r != "") printf "{\"t\":\"unix\",\"ms\":%d,\"label\":\"%s\",\"rssAnonBytes\":%d,\"unixThreads\":%d,\"fds\":%d}\n", ms, label, r * 1024, t, fds}' \
        "/proc/$pid/status" 2>/dev/null
    done
    sleep 10
  done
}

start_daw --rate $RATE --frames 512 --runs --script "$(win "$T/script.txt")" --
start_editor --block "$BLOCK" --sample-rate "$RATE"
daw_pid=$(grep -m1 '"t":"start"' "$T/daw.log" | grep -oE '"pid":[0-9]+' | cut -d: -f2)
editor_pid=$(field "$(probe show)" plugInPid)
"$RUN" "$SIMS64/q3tsample64.exe" --every-ms 10000 "daw=$daw_pid" "editor=$editor_pid" </dev/null \
  >"$T/resources.jsonl" 2>"$T/sampler.err" &
SAMPLER=$!
BACKGROUND+=("$SAMPLER")
unix_sampler >"$T/resources-unix.jsonl" &
UNIX_SAMPLER=$!
BACKGROUND+=("$UNIX_SAMPLER")
release_daw

# The editor's turns and the export, in the plan's order, each when the DAW's script reaches it.
python3 -c 'import json,sys; [print(p["kind"], p.get("stopIndex", 0), p.get("measure", 0), p["seconds"]) for p in json.load(open(sys.argv[1]))["plan"]]' \
  "$T/plan.json" >"$T/plan.txt"
limit=$((minutes * 60 + 120))
while read -r kind index measure seconds; do
  case "$kind" in
    editor)
      for ((k = 0; k < limit * 10; k++)); do
        [ "$(grep -c '"action":"stop","by":"script"' "$T/daw.log")" -ge "$index" ] && break
        sleep 0.1
      done
      sleep 0.5
      remote locate "$measure:1:0" play >/dev/null
      sleep "$seconds"
      by_hand stop
      ;;
    export)
      # The second hold of the session (the first is the start).
      for ((k = 0; k < limit * 10; k++)); do
        [ "$(grep -c '"t":"hold"' "$T/daw.log")" -ge 2 ] && break
        sleep 0.1
      done
      probe render on >/dev/null
      echo "export: rendering bit on" >>"$T/soak.txt"
      release_daw
      for ((k = 0; k < limit * 10; k++)); do
        grep -q '"t":"pace".*"realtime":true' "$T/daw.log" && break
        sleep 0.1
      done
      probe render off >/dev/null
      ;;
  esac
done <"$T/plan.txt"
release_daw  # the hold after the script
wait_daw
stop_editor
wait "$SAMPLER" 2>/dev/null
kill "$UNIX_SAMPLER" 2>/dev/null
wait "$UNIX_SAMPLER" 2>/dev/null
python3 "$Q3T_SOURCE/tools/dev/soak_report.py" --run "$T" --song "$SCALE_SONG" --out "$out"
