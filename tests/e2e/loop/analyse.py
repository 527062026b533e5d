#!/usr/bin/env python3
"""Measures what the simulated DAW recorded from the simulated editor, with nothing but the song.

The song (.vsqx) says where every beat lies; the DAW's batch log says at which musical position
each recorded batch was played. From both, each impulse has one frame of the recording where it
belongs. This script finds the impulses that arrived and compares: alignment error in samples,
impulses missing or extra, latency from the DAW's play to the first audio, dropped frames (the
track's carrier missing where the song has it).

  analyse.py --song S.vsqx --log mixer.jsonl --device D --wav rec.wav --track T [--channel left|right]
             [--cut-ms MS,...] [--from-frame F | --from-ms MS] [--standing] [--json out.json]

Each playing stretch is measured from its first audible frame on; with --from-frame, from frame F of
the recording on instead (a stretch that began earlier), so that audio arriving after F shows as
missing impulses and dropped frames; with --from-ms, from MS milliseconds after each stretch's start
(audio or not; with --standing, after its first audible frame), so that a stretch judged once it
should be in step counts everything after.

Every measured frame must carry the track's carrier, alone or under one impulse: a frame at any
other level (a block mixed twice, or another track's audio) is counted as "wrongLevelFrames".

--standing: the DAW stood while the editor played on its own, so no DAW position says where the
song lies. The one stretch runs from the first to the last audible frame; the song's position is
taken from the first impulse heard (matched to the nearest beat of the song, counting the first
audible frame as the start of measure 1, where the editor was started), and every other impulse
must lie at its exact distance from it.

Track T is the 1-based track whose audio the recording carries (its impulses are 0.0625 x T high,
twice that on a downbeat, over a carrier of T / 1024). Prints one JSON object.
"""
import argparse, json, re, struct, sys
from fractions import Fraction

MEASURES = 64           # measures of test signal after the pre-measure area (the editor's default)
TICKS_PER_QUARTER = 480


def read_song(path):
    text = open(path, encoding="utf-8", errors="replace").read()
    m = re.search(r"<masterTrack>(.*?)</masterTrack>", text, re.S)
    if not m:
        sys.exit("no master track in " + path)
    master = m.group(1)
    def num(block, tag, default=None):
        x = re.search(r"<%s>\s*(-?\d+)\s*</%s>" % (tag, tag), block)
        return int(x.group(1)) if x else default
    pre = num(master, "preMeasure", 1)
    sigs = sorted((num(b, "posMes"), num(b, "nume"), num(b, "denomi"))
                  for b in re.findall(r"<timeSig>(.*?)</timeSig>", master, re.S))
    tempos = sorted((num(b, "posTick"), num(b, "bpm")) for b in re.findall(r"<tempo>(.*?)</tempo>", master, re.S))
    if not sigs or sigs[0][0] != 0:
        sigs.insert(0, (0, 4, 4))
    return pre, sigs, tempos


class Timeline:
    """The song's own clock: absolute editor ticks (from the first pre-measure) to song samples."""

    def __init__(self, song, rate):
        self.pre, self.sigs, self.tempos = song
        self.rate = rate

    def sig(self, m):
        s = self.sigs[0]
        for x in self.sigs:
            if x[0] <= m:
                s = x
        return s

    def measure_start(self, m):
        t = 0
        for i in range(m):
            _, n, d = self.sig(i)
            t += TICKS_PER_QUARTER * 4 // d * n
        return t

    def seconds(self, a, b):
        """Exact seconds from absolute tick a to b (a <= b)."""
        total = Fraction(0)
        for i, (tick, bpm100) in enumerate(self.tempos):
            lo = a if i == 0 else max(a, tick)
            hi = min(b, self.tempos[i + 1][0]) if i + 1 < len(self.tempos) else b
            if hi > lo:
                total += Fraction(hi - lo) * 6000 / (bpm100 * TICKS_PER_QUARTER)
        return total

    def sample(self, tick):
        origin = self.measure_start(self.pre)
        s = self.seconds(min(tick, origin), max(tick, origin)) * self.rate
        s = s if tick >= origin else -s
        return int((s + Fraction(1, 2)) // 1)

    def impulses(self):
        out = []
        for m in range(self.pre, self.pre + MEASURES):
            _, n, d = self.sig(m)
            start = self.measure_start(m)
            for b in range(n):
                out.append((self.sample(start + b * (TICKS_PER_QUARTER * 4 // d)), b == 0))
        return out

    def end_sample(self):
        return self.sample(self.measure_start(self.pre + MEASURES))

    def tempo_map(self):
        """The tempo points as the plug-in publishes them: 1/15,360 quarters from measure 1, BPM x 1000."""
        p = self.measure_start(self.pre)
        return [((t - p if t >= p else 0) * 32, bpm100 * 10) for t, bpm100 in self.tempos]


def ticks_to_samples(t, rate, points, fallback):
    """A DAW position (1/15,360 quarters) to a song sample, by the link block's conversion rule."""
    K = rate * 125
    if t < 0:
        T = points[0][1] if points else fallback
        return -(((-t) * K + T * 32 // 2) // (T * 32))
    if not points:
        D = fallback * 32
        return (t * K + D // 2) // D
    D, P, A, R = 3840000, 0, 0, 0
    for tick, tempo in points:
        if tick >= t:
            break
        q, r = divmod((tick - P) * K, D)
        A += q
        R += r
        while R >= D:
            R -= D
            A += 1
        D, P = tempo * 32, tick
    return A + ((t - P) * K + D // 2) // D


def read_wav(path):
    b = open(path, "rb").read()
    i, fmt, data = 12, None, None
    while i + 8 <= len(b):
        tag, size = b[i:i + 4], struct.unpack_from("<I", b, i + 4)[0]
        if tag == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", b, i + 8)
        elif tag == b"data":
            data = b[i + 8:i + 8 + size]
        i += 8 + size + (size & 1)
    tag, channels, rate, _, _, bits = fmt
    if tag == 3 and bits == 32:
        v = struct.unpack("<%df" % (len(data) // 4), data)
    elif tag == 1 and bits == 16:
        v = [x / 32767.0 for x in struct.unpack("<%dh" % (len(data) // 2), data)]
    else:
        sys.exit("unsupported WAV format %r" % (fmt,))
    return rate, [v[c::channels] for c in range(channels)]


def runs_of(log_path, device, cuts=()):
    """Stretches of consecutive playing batches of one device: (first frame, start ticks, frames).

    cuts: moments (the "ms" clock of the log) at which the editor was stopped or moved by hand; a
    stretch going on past one is measured up to its last batch before it, because the DAW follows
    such a change only a moment later and plays on without the editor's audio meanwhile."""
    runs, prev_mode = [], 0
    for line in open(log_path, encoding="utf-8"):
        if '"t":"batch"' not in line:
            continue
        e = json.loads(line)
        if e.get("device") != device:
            continue
        mode = e["mode"]
        if mode == 2 or (mode == 1 and prev_mode == 0):
            runs.append({"frame": e["frame"], "ticks": e["ticks"], "frames": 0, "ms": e.get("ms"), "cut": False})
        if mode != 0 and runs and not runs[-1]["cut"]:
            r = runs[-1]
            if r["ms"] is not None and any(r["ms"] < c <= e["ms"] for c in cuts):
                r["cut"] = True
            else:
                r["frames"] += e["frames"]
        prev_mode = mode
    return runs


def standing_run(log_path, device, sig):
    """The whole recording of a device whose DAW stood: one stretch over every batch."""
    first, frames = None, 0
    for line in open(log_path, encoding="utf-8"):
        if '"t":"batch"' not in line:
            continue
        e = json.loads(line)
        if e.get("device") != device:
            continue
        if first is None:
            first = e["frame"]
        frames += e["frames"]
    return [{"frame": first or 0, "ticks": 0, "frames": frames, "ms": None, "cut": False}]


def level_ok(x, carrier, height):
    """A frame of the track's signal: its carrier, with or without one impulse (x1 or x2)."""
    return any(abs(x - (carrier + k * height)) <= 1e-6 for k in (0, 1, 2))


def analyse(args):
    # Callers that build their own arguments (tools/dev/demo_report.py) may leave out the later options.
    standing, from_ms = getattr(args, "standing", False), getattr(args, "from_ms", None)
    rate, channels = read_wav(args.wav)
    sig = channels[1 if args.channel == "right" else 0]
    sign = -1.0 if args.sign_negative else 1.0
    tl = Timeline(read_song(args.song), rate)
    points = tl.tempo_map()
    impulses = tl.impulses()
    end = tl.end_sample()
    threshold = 0.0625 * args.track / 2
    out = {"wav": args.wav, "track": args.track, "rate": rate, "runs": []}
    cuts = [float(x) for x in args.cut_ms.split(",") if x] if args.cut_ms else []
    carrier, height = args.track / 1024.0, 0.0625 * args.track
    runs = standing_run(args.log, args.device, sig) if standing else runs_of(args.log, args.device, cuts)
    for run in runs:
        f0 = run["frame"]
        n = max(0, min(run["frames"], len(sig) - f0))  # a log may say more than the recording holds
        s0 = ticks_to_samples(run["ticks"], rate, points, 120000)
        seg = [sign * x for x in sig[f0:f0 + n]]
        audible = next((i for i, x in enumerate(seg) if x != 0.0), None)
        if standing and audible is not None:
            # Up to the last audible frame (the editor's stop); the song from the first impulse heard.
            n = next(i for i in range(n - 1, audible - 1, -1) if seg[i] != 0.0) + 1
            seg = seg[:n]
            s0 = -audible
            first_hit = next((i for i in range(audible, n) if seg[i] >= threshold), None)
            if first_hit is not None:
                beat = min((e for e, _ in impulses), key=lambda e: abs(e - (s0 + first_hit)))
                s0 = beat - first_hit
        r = {"startFrame": f0, "startTicks": run["ticks"], "startSample": s0, "frames": n, "ms": run["ms"],
             "cut": run["cut"], "firstAudioFrames": audible}
        if audible is None:
            r.update(expected=0, received=0, missing=0, extra=0, maxError=None, errorHistogram={}, droppedFrames=0,
                     droppedBlocks=0, wrongLevelFrames=0, firstWrongLevelFrame=None)
            out["runs"].append(r)
            continue
        if args.from_frame is not None:
            start = max(0, args.from_frame - f0)
        elif from_ms is not None:
            start = min(n, (audible if standing else 0) + rate * from_ms // 1000)
        else:
            start = audible
        r["fromFrames"] = start
        expected = [e - s0 for e, _ in impulses if s0 + start <= e < s0 + n]
        received = [i for i in range(start, n) if seg[i] >= threshold]
        rset, eset = set(received), set(expected)
        errors = []
        for e in expected:
            near = min(received, key=lambda x: abs(x - e)) if received else None
            if near is not None and abs(near - e) < 64:
                errors.append(near - e)
        dropped, blocks, in_gap, wrong, first_wrong = 0, 0, False, 0, None
        for i in range(start, n):
            x = seg[i]
            gap = 0 <= s0 + i < end and x == 0.0
            dropped += gap
            blocks += gap and not in_gap
            in_gap = gap
            if x != 0.0 and not level_ok(x, carrier, height):
                wrong += 1
                if first_wrong is None:
                    first_wrong = f0 + i
        hist = {}
        for x in errors:
            hist[str(x)] = hist.get(str(x), 0) + 1
        r.update(expected=len(expected), received=len(received), missing=len(eset - rset), extra=len(rset - eset),
                 maxError=max((abs(x) for x in errors), default=None), errorHistogram=hist,
                 droppedFrames=dropped, droppedBlocks=blocks, wrongLevelFrames=wrong, firstWrongLevelFrame=first_wrong,
                 expectedFrames=[f0 + e for e in expected[:2000]], receivedFrames=[f0 + x for x in received[:2000]])
        out["runs"].append(r)
    return out


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--song", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--device", type=int, default=0)
    p.add_argument("--wav", required=True)
    p.add_argument("--track", type=int, required=True)
    p.add_argument("--channel", choices=("left", "right"), default="left")
    p.add_argument("--sign-negative", action="store_true")
    p.add_argument("--cut-ms", help="comma-separated moments the editor was stopped or moved by hand")
    p.add_argument("--from-frame", type=int, help="measure from this frame of the recording on")
    p.add_argument("--from-ms", type=int, help="measure each stretch from this long after its start on")
    p.add_argument("--standing", action="store_true", help="the DAW stood while the editor played")
    p.add_argument("--json")
    a = p.parse_args()
    out = analyse(a)
    text = json.dumps(out)
    if a.json:
        open(a.json, "w").write(text)
    brief = [{k: v for k, v in r.items() if k not in ("expectedFrames", "receivedFrames")} for r in out["runs"]]
    print(json.dumps(brief))


if __name__ == "__main__":
    main()
