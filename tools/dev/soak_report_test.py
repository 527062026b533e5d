#!/usr/bin/env python3
"""The soak's judgement on made-up runs (no Wine): one device, the master bus, two playing stretches
of the song from bar 3, resources of both programs for two minutes. The true run must PASS; a run
with a dropped block, with a silent stretch, with a block mixed twice, and one whose DAW handles
grow must each FAIL naming what failed.

  soak_report_test.py SONG.vsqx
"""
import json, os, subprocess, sys, tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e", "loop"))
import analyse  # noqa: E402

RATE, BATCH, TRACK = 44100, 512, 1


def make_run(d, song, spoil=None):
    tl = analyse.Timeline(analyse.read_song(song), RATE)
    beats = {e: down for e, down in tl.impulses()}
    s0 = analyse.ticks_to_samples(122880, RATE, tl.tempo_map(), 120000)
    os.makedirs(os.path.join(d, "rec"))
    log = [{"t": "start", "pid": 1, "rate": RATE}, {"t": "device", "device": 0, "name": "Vocaloid3 (Q3Tavo)"}]
    frames = []  # the recording, frame by frame (left = right)
    batch, ms = 0, 1000.0
    for stretch in range(2):  # 6 s playing from bar 3, then 1 s stopped
        for k in range(6 * RATE // BATCH):
            mode = 2 if k == 0 else 1
            log.append({"t": "batch", "batch": batch, "frame": len(frames), "ms": ms, "device": 0, "ticks": 122880,
                        "mode": mode, "frames": BATCH, "us": 50.0, "ring": 10})
            for i in range(BATCH):
                s = s0 + k * BATCH + i
                v = TRACK / 1024.0 + (0.0625 * TRACK * (2 if beats[s] else 1) if s in beats else 0.0)
                if spoil == "silent" and stretch == 1:
                    v = 0.0
                frames.append(v)
            batch, ms = batch + 1, ms + 1000.0 * BATCH / RATE
        for k in range(RATE // BATCH):
            log.append({"t": "batch", "batch": batch, "frame": len(frames), "ms": ms, "device": 0, "ticks": 0,
                        "mode": 0, "frames": BATCH, "us": 40.0, "ring": 0})
            frames.extend([0.0] * BATCH)
            batch, ms = batch + 1, ms + 1000.0 * BATCH / RATE
    b = 200 * BATCH  # a block well inside the first stretch
    if spoil == "dropped":
        frames[b:b + BATCH] = [0.0] * BATCH
    if spoil == "doubled":
        frames[b:b + BATCH] = [2 * x for x in frames[b:b + BATCH]]
    log.append({"t": "stats", "batches": batch, "ringSize": 256, "ringPeak": 10, "ringFullBatches": 0,
                "ringReadings": batch})
    with open(os.path.join(d, "daw.log"), "w") as f:
        f.write("".join(json.dumps(e, separators=(",", ":")) + "\n" for e in log))
    with open(os.path.join(d, "rec", "d0_ch0-1.runs"), "w") as f:
        f.write("# q3tmix runs rate %d\n" % RATE)
        start = 0
        for i in range(1, len(frames) + 1):
            if i == len(frames) or frames[i] != frames[start]:
                f.write("%d %d %.9g %.9g\n" % (start, i - start, frames[start], frames[start]))
                start = i
        f.write("end %d\n" % len(frames))
    with open(os.path.join(d, "plan.json"), "w") as f:
        json.dump({"seed": 1, "minutes": 2, "block": 512, "plan": [{"kind": "daw", "seconds": 7}] * 2}, f)
    with open(os.path.join(d, "resources.jsonl"), "w") as f:
        for n in range(13):  # every 10 s for 2 minutes
            for label in ("daw", "editor"):
                handles = 50 + (5 * n if spoil == "handles" and label == "daw" else n % 2)
                f.write(json.dumps({"t": "sample", "ms": 10000.0 * n, "label": label, "alive": True, "handles": handles,
                                    "privateBytes": -1, "gdi": 0, "user": 0, "windows": 3, "threads": 4}) + "\n")


def judge(song, spoil):
    with tempfile.TemporaryDirectory() as d:
        run = os.path.join(d, "run")
        make_run(run, song, spoil)
        p = subprocess.run([sys.executable, os.path.join(HERE, "soak_report.py"), "--run", run, "--song", song,
                            "--out", d], capture_output=True, text=True)
        report = json.load(open(os.path.join(d, "report.json")))
        return p.returncode, report


def main():
    song = sys.argv[1]
    cases = [(None, "PASS", None), ("dropped", "FAIL", "dropped blocks"), ("silent", "FAIL", "silent stretches"),
             ("doubled", "FAIL", "frames at a wrong level"), ("handles", "FAIL", "daw: handles grows")]
    bad = 0
    for spoil, verdict, says in cases:
        rc, report = judge(song, spoil)
        ok = report["verdict"] == verdict and (rc == 0) == (verdict == "PASS") and (
            says is None or any(says in f for f in report["failures"]))
        if spoil is None:
            bus = report["buses"][0]
            ok = ok and bus["expected"] >= 20 and bus["found"] == bus["expected"]
        print("%-8s %s: %s %s" % (spoil or "true", "ok" if ok else "WRONG", report["verdict"], report["failures"]))
        bad += not ok
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
