#!/usr/bin/env python3
"""Runs q3t-score on score fixtures: parses its JSON, reads its table and checks its error exits.
usage: score_tool_test.py TOOL DATA_DIR"""
import json
import os
import subprocess
import sys
import tempfile

tool, data = sys.argv[1], sys.argv[2]
failures = []


def check(what, ok):
    if not ok:
        failures.append(what)


def run(*args):
    return subprocess.run([tool, *args], capture_output=True, text=True, timeout=60)


# A score with two tempo points and changing signatures.
r = run("--json", os.path.join(data, "changing_timesig_v3.vsqx"))
check("exit 0 for a good score (stderr: %s)" % r.stderr, r.returncode == 0)
doc = json.loads(r.stdout)
check("keys", set(doc) >= {"resolution", "preMeasure", "k", "P", "tempo", "measures"})
check("resolution", doc["resolution"] == 480)
check("preMeasure", doc["preMeasure"] == 1)
check("k", doc["k"] == 32)
check("P", doc["P"] == 1920)
check("tempo points in file order", doc["tempo"] == [
    {"nTick": 0, "nTempo": 140000},
    {"nTick": 7680 * 32, "nTempo": 70500},
    {"nTick": 12480 * 32, "nTempo": 160000},
])
check("64 measures", len(doc["measures"]) == 64)
check("measure signatures",
      doc["measures"][:10] == [[4, 2]] * 4 + [[3, 2]] * 4 + [[6, 3]] * 2 and doc["measures"][63] == [6, 3])

# The short element names give the same document.
r4 = run(os.path.join(data, "changing_timesig_v4.vsqx"), "--json")
check("short names: same output", r4.returncode == 0 and json.loads(r4.stdout) == doc)

# The default table: one row per tempo point with its position and BPM, and the signature runs.
r = run(os.path.join(data, "changing_timesig_v3.vsqx"))
check("table: exit 0", r.returncode == 0)
rows = [line.split() for line in r.stdout.splitlines()]
check("table: units named", "editor ticks per quarter note" in r.stdout and "tempo (BPM)" in r.stdout)
check("table: tempo rows (measure:beat:tick, editor tick, Ticks15360, BPM)",
      ["1:1:000", "1920", "0", "140.000"] in rows and ["5:1:000", "9600", str(7680 * 32), "70.500"] in rows
      and ["8:2:000", "14400", str(12480 * 32), "160.000"] in rows)
check("table: signature runs",
      ["measure", "1-4", "4/4"] in rows and ["measure", "5-8", "3/4"] in rows and ["measure", "from", "9", "6/8"] in rows)


def fails(args, code, words):
    r = run(*args)
    check("%s: exit %d (got %d)" % (args, code, r.returncode), r.returncode == code)
    check("%s: message has %r (got %r)" % (args, words, r.stderr), all(w in r.stderr for w in words))
    check("%s: nothing on standard output" % (args,), r.stdout == "")


with tempfile.TemporaryDirectory() as tmp:
    missing = os.path.join(tmp, "missing.vsqx")
    text = os.path.join(tmp, "notes.txt")
    with open(text, "w") as f:
        f.write("<html><tempo><posTick>0</posTick><bpm>12000</bpm></tempo></html>\n")
    # Each failure has its own message and exit status.
    fails([missing], 3, ["cannot open", missing])
    fails([os.path.join(data, "no_tempo.vsqx")], 4, ["no_tempo.vsqx", "no tempo point"])
    fails([text], 5, ["notes.txt", "not a score file"])
    fails([os.path.join(data, "no_master_track.vsqx")], 6, ["no_master_track.vsqx", "no master track"])
    # The marks are found wherever they lie: a VOCALOID4 root alone, and a master track (without a
    # tempo point) that straddles the 64 KiB the file is scanned in.
    v4 = os.path.join(tmp, "v4.vsqx")
    with open(v4, "w") as f:
        f.write("<vsq4><vsTrack></vsTrack></vsq4>\n")
    fails([v4], 6, ["no master track"])
    far = os.path.join(tmp, "far.vsqx")
    for start in range(65530, 65552, 3):
        with open(far, "w") as f:
            f.write("<vsq3>" + " " * (start - 6) + "<masterTrack><resolution>480</resolution></masterTrack></vsq3>")
        fails([far], 4, ["no tempo point"])
    # Arguments: the bad one is named; --help is not a file name.
    fails([], 2, ["name a score file"])
    fails(["--jsn", missing], 2, ["unknown option '--jsn'"])
    fails([missing, text], 2, ["one score file", text])

r = run("--help")
check("--help: exit 0 and the usage with the JSON keys",
      r.returncode == 0 and "usage: q3t-score" in r.stdout and all(k in r.stdout for k in ("nTick", "nTempo", "preMeasure")))

for f in failures:
    print("FAILED:", f)
sys.exit(1 if failures else 0)
