#!/usr/bin/env python3
"""Judges a soak run (tools/dev/soak.sh): report.txt, plot.png and the verdict.

  soak_report.py --run RUNDIR --song SONG.vsqx --out OUTDIR

RUNDIR holds the DAW's log (daw.log, every batch), its exact recordings (rec/d<k>_ch<a>-<b>.runs),
the moments the editor's user stopped it (cuts), the resource samples (resources.jsonl) and the
plan (plan.json). Every playing stretch of every device is measured as the loop's cases measure a
recording (tests/e2e/loop/analyse.py): from the stretch's first audible frame on, every impulse of
the bus's track at its frame, no frame missing (the track's carrier), no frame at a level the track
never has. A stretch of 2 s or more without any audio on a bus that has a track is a failure too.

Verdict PASS only with every impulse aligned, nothing dropped, no stretch silent and no resource
growing. A resource grows when, after the first minute (the first sample of a shorter run), its
least-squares slope per hour is above the limit below and its last sample is above its first by
more than the allowance.
"""
import argparse, json, os, re, subprocess, sys
from bisect import bisect_right

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e", "loop"))
import analyse  # noqa: E402

# metric: (per-hour slope limit, allowance over the first sample). From the Windows side (q3tsample:
# -1 where the system gives no value) and, for what Wine does not give, from the Linux side of the
# Wine process (rssAnonBytes, unixThreads, fds).
GROWTH = {"handles": (60, 20), "privateBytes": (16 << 20, 8 << 20), "gdi": (30, 10), "user": (30, 10),
          "windows": (30, 10), "threads": (6, 3), "rssAnonBytes": (16 << 20, 8 << 20), "unixThreads": (6, 3),
          "fds": (60, 20)}
SILENT_STRETCH_S = 2.0


def read_runs(path):
    starts, counts, values = [], [], []
    end = 0
    for line in open(path):
        if line.startswith("#"):
            continue
        if line.startswith("end "):
            end = int(line.split()[1])
            continue
        a, n, left, _right = line.split()
        starts.append(int(a))
        counts.append(int(n))
        values.append(float(left))
    return starts, counts, values, end


class Recording:
    """One stereo pair's left channel as runs of equal frames."""

    def __init__(self, path):
        self.starts, self.counts, self.values, self.frames = read_runs(path)

    def runs_in(self, f0, f1):
        """(first frame, last frame + 1, value) of each run overlapping [f0, f1)."""
        i = max(0, bisect_right(self.starts, f0) - 1)
        while i < len(self.starts) and self.starts[i] < f1:
            a, b = self.starts[i], self.starts[i] + self.counts[i]
            if b > f0:
                yield max(a, f0), min(b, f1), self.values[i]
            i += 1


def measure(rec, run, track, tl, impulses, end):
    f0, n = run["frame"], min(run["frames"], max(0, rec.frames - run["frame"]))
    s0 = analyse.ticks_to_samples(run["ticks"], tl.rate, tl.tempo_map(), 120000)
    threshold, carrier, height = 0.0625 * track / 2, track / 1024.0, 0.0625 * track
    audible = next((a for a, b, v in rec.runs_in(f0, f0 + n) if v != 0.0), None)
    r = {"startFrame": f0, "frames": n, "audible": audible is not None, "expected": 0, "missing": 0, "extra": 0,
         "errors": {}, "droppedBlocks": 0, "droppedFrames": 0, "wrongLevelFrames": 0}
    if audible is None:
        return r
    received, gap_open = [], False
    for a, b, v in rec.runs_in(audible, f0 + n):
        if v >= threshold:
            received.extend(range(a, b))
        if v == 0.0:
            # Frames of the song's carrier range that are silent: missing audio.
            lo, hi = max(a, f0 + (0 - s0)), min(b, f0 + (end - s0))
            if hi > lo:
                r["droppedFrames"] += hi - lo
                r["droppedBlocks"] += 1
        elif not analyse.level_ok(v, carrier, height):
            r["wrongLevelFrames"] += b - a
    expected = [f0 + e - s0 for e, _ in impulses if s0 + (audible - f0) <= e < s0 + n]
    rset, eset = set(received), set(expected)
    for e in expected:
        k = bisect_right(received, e)
        near = [x for x in received[max(0, k - 1):k + 1] if abs(x - e) < 64]
        if near:
            d = min(near, key=lambda x: abs(x - e)) - e
            r["errors"][d] = r["errors"].get(d, 0) + 1
    r.update(expected=len(expected), missing=len(eset - rset), extra=len(rset - eset))
    return r


def percentile(sorted_values, q):
    if not sorted_values:
        return 0.0
    return sorted_values[min(len(sorted_values) - 1, int(q * (len(sorted_values) - 1) + 0.5))]


def slope_per_hour(points):
    if len(points) < 2:
        return 0.0
    n = len(points)
    mx = sum(t for t, _ in points) / n
    my = sum(v for _, v in points) / n
    sxx = sum((t - mx) ** 2 for t, _ in points)
    if sxx == 0:
        return 0.0
    return sum((t - mx) * (v - my) for t, v in points) / sxx * 3600.0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--run", required=True)
    p.add_argument("--song", required=True)
    p.add_argument("--out", required=True)
    a = p.parse_args()
    run_dir = a.run
    log = os.path.join(run_dir, "daw.log")
    plan = json.load(open(os.path.join(run_dir, "plan.json")))
    cuts = [float(x) for x in open(os.path.join(run_dir, "cuts")).read().split()] if os.path.exists(
        os.path.join(run_dir, "cuts")) else []

    devices, batches, stats, rate = {}, {}, None, 44100
    fast_from, fast = None, []  # batches run as fast as possible (the export): [first, end)
    ring_series = []
    for line in open(log, encoding="utf-8"):
        e = json.loads(line)
        t = e.get("t")
        if t == "start":
            rate = e["rate"]
        elif t == "device":
            devices[e["device"]] = e["name"]
        elif t == "batch":
            b = batches.setdefault(e["batch"], [e["ms"], 0.0])
            b[1] += float(e.get("us", 0))
            if "ring" in e and e["device"] == 0:
                ring_series.append((e["ms"], e["ring"]))
        elif t == "stats":
            stats = e
        elif t == "pace":
            if not e["realtime"] and fast_from is None:
                fast_from = e["batch"]
            elif e["realtime"] and fast_from is not None:
                fast.append((fast_from, e["batch"]))
                fast_from = None

    tl = analyse.Timeline(analyse.read_song(a.song), rate)
    impulses, end = tl.impulses(), tl.end_sample()
    ed_buses = list(range(17))  # track t + 1 on bus t
    lines, failures = [], []

    # ---- every bus of every device
    per_bus = []
    for k in sorted(devices):
        bus_device = re.search(r"Bus-(\d+)", devices[k])
        runs = analyse.runs_of(log, k, cuts)
        for fname in sorted(os.listdir(os.path.join(run_dir, "rec"))):
            m = re.match(r"d%d_ch(\d+)-\d+\.runs$" % k, fname)
            if not m:
                continue
            pair = int(m.group(1)) // 2
            if bus_device:
                if pair != 0:
                    continue
                bus = int(bus_device.group(1))
            else:
                bus = pair
            if bus not in ed_buses:
                continue
            track = bus + 1
            rec = Recording(os.path.join(run_dir, "rec", fname))
            total = {"device": k, "bus": bus, "stretches": 0, "expected": 0, "found": 0, "missing": 0, "extra": 0,
                     "errors": {}, "droppedBlocks": 0, "droppedFrames": 0, "wrongLevelFrames": 0, "silent": 0}
            for r in runs:
                if r["frames"] <= 0:
                    continue
                x = measure(rec, r, track, tl, impulses, end)
                total["stretches"] += 1
                if not x["audible"]:
                    if x["frames"] >= SILENT_STRETCH_S * rate:
                        total["silent"] += 1
                    continue
                for key in ("expected", "missing", "extra", "droppedBlocks", "droppedFrames", "wrongLevelFrames"):
                    total[key] += x[key]
                for d, c in x["errors"].items():
                    total["errors"][d] = total["errors"].get(d, 0) + c
            total["found"] = total["expected"] - total["missing"]
            per_bus.append(total)
            bad = [w for w, v in (("missing", total["missing"]), ("extra", total["extra"]),
                                  ("dropped blocks", total["droppedBlocks"]),
                                  ("frames at a wrong level", total["wrongLevelFrames"]),
                                  ("silent stretches", total["silent"])) if v]
            if any(d != 0 for d in total["errors"]):
                bad.append("alignment errors %s" % sorted(d for d in total["errors"] if d != 0))
            if total["expected"] == 0:
                bad.append("no impulse heard")
            if bad:
                failures.append("device %d bus %d: %s" % (k, bus, ", ".join(bad)))

    per_bus.sort(key=lambda b: (b["device"], b["bus"]))
    failures.sort(key=lambda f: [int(x) if x.isdigit() else x for x in re.split(r"(\d+)", f)])
    # ---- batches: per minute p50, p99, p99.9, max
    # (the export's batches wait for the editor's rendering by design: apart)
    first_ms = min((v[0] for v in batches.values()), default=0.0)
    minutes, export_us = {}, []
    for n, (ms, us) in batches.items():
        if any(a <= n < b for a, b in fast):
            export_us.append(us)
        else:
            minutes.setdefault(int((ms - first_ms) // 60000), []).append(us)
    # ---- resources
    samples = {}
    for name in ("resources.jsonl", "resources-unix.jsonl"):
        path = os.path.join(run_dir, name)
        for line in open(path) if os.path.exists(path) else []:
            try:
                e = json.loads(line)
            except ValueError:
                continue
            if e.get("alive") or e.get("t") == "unix":
                samples.setdefault((e["label"], e["t"]), []).append(e)
    growth = []
    for (label, _source), ss in sorted(samples.items()):
        t0 = ss[0]["ms"]
        warm = [s for s in ss if s["ms"] - t0 >= 60000]
        if len(warm) < 2:
            warm = ss[1:] if len(ss) > 2 else ss
        for metric, (limit, allowance) in GROWTH.items():
            if metric not in ss[0]:
                continue
            pts = [((s["ms"] - t0) / 1000.0, s[metric]) for s in warm if s.get(metric, -1) >= 0]
            if len(pts) < 2:
                growth.append((label, metric, None, None, None, False))
                continue
            slope = slope_per_hour(pts)
            grows = slope > limit and pts[-1][1] - pts[0][1] > allowance
            growth.append((label, metric, pts[0][1], pts[-1][1], slope, grows))
            if grows:
                failures.append("%s: %s grows %.0f per hour (%d -> %d)" % (label, metric, slope, pts[0][1], pts[-1][1]))
    for label in ("daw", "editor"):
        if (label, "sample") not in samples:
            failures.append("no resource samples of the %s" % label)

    # ---- report
    verdict = "PASS" if not failures else "FAIL"
    out = []
    out.append("Soak: %d min, seed %d; master + 16 tracks at %d Hz, %s-frame editor buffers, 512-frame DAW batches"
               % (plan["minutes"], plan["seed"], rate, plan.get("block", 512)))
    out.append("devices: " + ", ".join("%d %s" % (k, devices[k]) for k in sorted(devices)))
    kinds = [x["kind"] for x in plan["plan"]]
    out.append("transport: %d DAW cycles, %d editor turns, %d export in rendering mode"
               % (kinds.count("daw"), kinds.count("editor"), kinds.count("export")))
    out.append("")
    out.append("per bus: device bus stretches expected found missing extra dropped-blocks wrong-level silent errors")
    hist = {}
    for b in per_bus:
        out.append("  %d %2d %4d %6d %6d %4d %4d %4d %6d %3d %s" % (
            b["device"], b["bus"], b["stretches"], b["expected"], b["found"], b["missing"], b["extra"],
            b["droppedBlocks"], b["wrongLevelFrames"], b["silent"],
            " ".join("%+d:%d" % (d, c) for d, c in sorted(b["errors"].items()))))
        for d, c in b["errors"].items():
            hist[d] = hist.get(d, 0) + c
    out.append("error histogram (samples: impulses), all buses: " +
               (" ".join("%+d:%d" % (d, c) for d, c in sorted(hist.items())) or "none"))
    out.append("dropped blocks: %d (%d frames)" % (sum(b["droppedBlocks"] for b in per_bus),
                                                  sum(b["droppedFrames"] for b in per_bus)))
    if stats and "ringPeak" in stats:
        out.append("ring: peak %d of %d entries; full before %d of %d batches"
                   % (stats["ringPeak"], stats["ringSize"], stats["ringFullBatches"], stats["ringReadings"]))
    out.append("")
    out.append("DAW batch time in real time (all devices' calls), us: minute p50 p99 p99.9 max")
    for mnt in sorted(minutes):
        v = sorted(minutes[mnt])
        out.append("  %3d %8.1f %8.1f %8.1f %8.1f" % (mnt, percentile(v, .5), percentile(v, .99), percentile(v, .999), v[-1]))
    if export_us:
        out.append("the export's batches (held to the editor's rendering): %d, longest %.1f us"
                   % (len(export_us), max(export_us)))
    out.append("")
    out.append("resources every 10 s (after the first minute; rssAnonBytes, unixThreads, fds: the Linux side of the"
               " Wine process): process metric first last slope-per-hour")
    for label, metric, first, last, slope, grows in growth:
        if first is None:
            out.append("  %-7s %-12s not given by this system" % (label, metric))
        else:
            out.append("  %-7s %-12s %10d %10d %12.1f%s" % (label, metric, first, last, slope, "  GROWS" if grows else ""))
    out.append("")
    out.extend("failure: " + f for f in failures)
    out.append("Verdict: " + verdict)
    os.makedirs(a.out, exist_ok=True)
    open(os.path.join(a.out, "report.txt"), "w").write("\n".join(out) + "\n")
    json.dump({"verdict": verdict, "buses": [dict(b, errors={str(d): c for d, c in b["errors"].items()}) for b in per_bus],
               "ring": stats, "failures": failures}, open(os.path.join(a.out, "report.json"), "w"))
    plot(a.out, first_ms, minutes, ring_series, samples)
    print("\n".join(out))
    return 0 if verdict == "PASS" else 1


def plot(out, first_ms, minutes, ring_series, samples):
    """plot.png: the ring's occupancy (peak per second), the batch time per minute, the resources."""
    d = os.path.join(out, "plot-data")
    os.makedirs(d, exist_ok=True)
    per_s = {}
    for ms, n in ring_series:
        s = int((ms - first_ms) // 1000)
        per_s[s] = max(per_s.get(s, 0), n)
    with open(os.path.join(d, "ring.dat"), "w") as f:
        for s in sorted(per_s):
            f.write("%d %d\n" % (s, per_s[s]))
    with open(os.path.join(d, "batch.dat"), "w") as f:
        for m in sorted(minutes):
            v = sorted(minutes[m])
            f.write("%d %.1f %.1f %.1f\n" % (m, percentile(v, .99), percentile(v, .999), v[-1]))
    labels = sorted({l for l, _ in samples})
    for label in labels:
        win, unix = samples.get((label, "sample"), []), samples.get((label, "unix"), [])
        with open(os.path.join(d, "res-%s.dat" % label), "w") as f:
            for x in win:
                f.write("%.1f %d\n" % ((x["ms"] - win[0]["ms"]) / 1000.0, x["handles"]))
        with open(os.path.join(d, "mem-%s.dat" % label), "w") as f:
            for x in unix:
                f.write("%.1f %.3f\n" % ((x["ms"] - unix[0]["ms"]) / 1000.0, x["rssAnonBytes"] / 1048576.0))
    series = []
    for l in labels:
        if samples.get((l, "sample")):
            series.append("'%s/res-%s.dat' u 1:2 w lp t '%s handles'" % (d, l, l))
        if samples.get((l, "unix")):
            series.append("'%s/mem-%s.dat' u 1:2 axes x1y2 w lp t '%s MB'" % (d, l, l))
    res = ", ".join(series) or "0 t 'no samples'"
    script = """set terminal pngcairo size 1000,900
set output '{out}/plot.png'
set multiplot layout 3,1
set title 'ring entries in use (peak per second; 256 = full)'
set xlabel 's'
plot '{d}/ring.dat' u 1:2 w l t 'ring'
set title 'DAW batch time per minute (us)'
set xlabel 'minute'
set logscale y
plot '{d}/batch.dat' u 1:2 w lp t 'p99', '' u 1:3 w lp t 'p99.9', '' u 1:4 w lp t 'max'
unset logscale y
set title 'handles (left) and anonymous resident MB (right), every 10 s'
set xlabel 's'
set y2tics
plot {res}
unset multiplot
""".format(out=out, d=d, res=res)
    try:
        subprocess.run(["gnuplot"], input=script, text=True, check=True, capture_output=True)
    except (OSError, subprocess.CalledProcessError) as e:
        try:
            script = script.replace("pngcairo", "png")
            subprocess.run(["gnuplot"], input=script, text=True, check=True, capture_output=True)
        except (OSError, subprocess.CalledProcessError) as e2:
            print("plot: gnuplot failed: %s" % (getattr(e2, "stderr", "") or e2), file=sys.stderr)


if __name__ == "__main__":
    sys.exit(main())
