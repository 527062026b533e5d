#!/usr/bin/env python3
"""Runs q3t-score on score fixtures: parses its JSON, reads its table and checks its error exits.
usage: score_tool_test.py TOOL DATA_DIR"""
import json
import os
import re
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


def outcome(args, code, words, out_empty=True):
    r = run(*args)
    check("%s: exit %d (got %d, stderr %r)" % (args, code, r.returncode, r.stderr), r.returncode == code)
    check("%s: message has %r (got %r)" % (args, words, r.stderr), all(w in r.stderr for w in words))
    if out_empty:
        check("%s: nothing on standard output (got %r)" % (args, r.stdout[:200]), r.stdout == "")
    return r


def score(body, master=True):
    inner = "<masterTrack><resolution>480</resolution><preMeasure>1</preMeasure>%s</masterTrack>" % body
    return "<vsq3>%s<vsTrack><tempo><posTick>9</posTick><bpm>5000</bpm></tempo></vsTrack></vsq3>" % (
        inner if master else body)


with tempfile.TemporaryDirectory() as tmp:
    def write(name, text, encoding="utf-8"):
        path = os.path.join(tmp, name)
        with open(path, "w", encoding=encoding) as f:
            f.write(text)
        return path

    missing = os.path.join(tmp, "missing.vsqx")
    text = write("notes.txt", "<html><tempo><posTick>0</posTick><bpm>12000</bpm></tempo></html>\n")
    folder = os.path.join(tmp, "folder.vsqx")
    os.mkdir(folder)
    # Four <tempo> elements in the master track, two of them incomplete (and one in another track).
    partial = write("partial.vsqx", score("<tempo><posTick>0</posTick><bpm>12000</bpm></tempo>"
                                          "<tempo><posTick>1920</posTick></tempo>"
                                          "<tempo><bpm>9000</bpm></tempo>"
                                          "<tempo><posTick>3840</posTick><bpm>9000</bpm></tempo>"))
    negative = write("negative.vsqx", score("<tempo><posTick>0</posTick><bpm>-100</bpm></tempo>"))
    numerator = write("numerator.vsqx", score("<timeSig><posMes>0</posMes><nume>300</nume><denomi>4</denomi>"
                                              "</timeSig><tempo><posTick>0</posTick><bpm>12000</bpm></tempo>"))
    wide = write("wide.vsqx", score("<tempo><posTick>0</posTick><bpm>12000</bpm></tempo>"), "utf-16")
    v4 = write("v4.vsqx", "<vsq4><vsTrack></vsTrack></vsq4>\n")
    # Each outcome has its own message and exit status; a file that reads has notes, not failures.
    table = [
        ([missing], 3, ["cannot open", missing]),
        ([folder], 3, ["cannot open", folder, "folder"]),
        ([os.path.join(data, "no_tempo.vsqx")], 4, ["no_tempo.vsqx", "no tempo point"]),
        ([text], 5, ["notes.txt", "not a score file"]),
        ([os.path.join(data, "no_master_track.vsqx")], 6, ["no_master_track.vsqx", "no master track"]),
        ([v4], 6, ["no master track"]),
        ([os.path.join(data, "resolution_too_fine.vsqx")], 7, ["resolution_too_fine.vsqx", "resolution", "1..15360"]),
        ([negative], 7, ["negative.vsqx", "tempo", "refuses"]),
        ([numerator], 7, ["numerator.vsqx", "numerator", "255"]),
        ([wide], 8, ["wide.vsqx", "UTF-16"]),
        ([], 2, ["name a score file"]),
        (["--jsn", missing], 2, ["unknown option '--jsn'"]),
        ([missing, text], 2, ["one score file", text]),
    ]
    for args, code, words in table:
        outcome(args, code, words)
    # The marks are found wherever they lie: a master track (without a tempo point) that straddles
    # the 64 KiB the file is scanned in.
    for start in range(65530, 65552, 3):
        far = write("far.vsqx", "<vsq3>" + " " * (start - 6) +
                    "<masterTrack><resolution>480</resolution></masterTrack></vsq3>")
        outcome([far], 4, ["no tempo point"])
    # Read, with what the reader did besides said on standard error.
    r = outcome(["--json", partial], 0, ["partial.vsqx", "2 of the master track's 4 <tempo> elements",
                                         "skipped", "2 tempo points read"], out_empty=False)
    check("partial: the two complete points", [p["nTick"] for p in json.loads(r.stdout)["tempo"]] == [0, 1920 * 32])
    r = outcome([os.path.join(data, "bpm_zero.vsqx")], 0, ["bpm_zero.vsqx", "0 BPM", "read as 0.001 BPM"],
                out_empty=False)
    check("bpm 0: the table shows the tempo the plug-in uses", "0.001" in r.stdout)
    r = outcome([os.path.join(data, "changing_timesig_v3.vsqx")], 0, [], out_empty=False)
    check("a clean score has no notes (got %r)" % r.stderr, r.stderr == "")

r = run("--help")
check("--help: exit 0 and the usage with the JSON keys and every exit status",
      r.returncode == 0 and "usage: q3t-score" in r.stdout and all(k in r.stdout for k in ("nTick", "nTempo", "preMeasure"))
      and all(re.search(r"(^|\s)%d [a-zUm]" % code, r.stdout, re.M) for code in range(2, 10)))

for f in failures:
    print("FAILED:", f)
sys.exit(1 if failures else 0)
