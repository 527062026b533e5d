#!/usr/bin/env python3
"""Runs q3t-score on score fixtures: parses its JSON and checks its error exits.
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
r = run(os.path.join(data, "changing_timesig_v3.vsqx"))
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
r4 = run(os.path.join(data, "changing_timesig_v4.vsqx"))
check("short names: same output", r4.returncode == 0 and json.loads(r4.stdout) == doc)

# No tempo point: a message and a non-zero exit, nothing on standard output.
r = run(os.path.join(data, "no_tempo.vsqx"))
check("no tempo: non-zero exit", r.returncode != 0)
check("no tempo: message names the file", "no_tempo.vsqx" in r.stderr and "tempo" in r.stderr)
check("no tempo: no JSON", r.stdout == "")

# A file that cannot be read.
with tempfile.TemporaryDirectory() as tmp:
    missing = os.path.join(tmp, "missing.vsqx")
    r = run(missing)
    check("missing: non-zero exit", r.returncode != 0)
    check("missing: message", "cannot open" in r.stderr and missing in r.stderr)
    check("missing and no tempo are told apart",
          r.returncode != run(os.path.join(data, "no_tempo.vsqx")).returncode)

r = run()
check("usage: non-zero exit", r.returncode != 0 and "usage" in r.stderr)

for f in failures:
    print("FAILED:", f)
sys.exit(1 if failures else 0)
