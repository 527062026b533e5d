#!/usr/bin/env python3
"""Writes the demo's report for a person (report.txt) and its plot (plot.png) from the demo's
recordings and logs, and prints where they are and a one-line verdict."""
import argparse, importlib.util, json, os, subprocess, sys

p = argparse.ArgumentParser()
p.add_argument("--song", required=True)
p.add_argument("--demo", required=True)
p.add_argument("--plugin", required=True)
p.add_argument("--analyse", required=True)
p.add_argument("--seconds", type=int, default=0)
a = p.parse_args()
spec = importlib.util.spec_from_file_location("analyse", a.analyse)
an = importlib.util.module_from_spec(spec)
spec.loader.exec_module(an)

D = a.demo
BUSES = [("master bus (bus 0)", "d0_ch0-1.wav", 1), ("bus 1", "d0_ch2-3.wav", 2), ("bus 2", "d0_ch4-5.wav", 3)]
song = an.read_song(a.song)


def where(ticks, rate=44100):
    """A DAW position (1/15,360 quarters from measure 1) as the song's bar and beat."""
    tl = an.Timeline(song, rate)
    tick = tl.measure_start(tl.pre) + ticks // 32
    m = 0
    while tl.measure_start(m + 1) <= tick:
        m += 1
    _, n, d = tl.sig(m)
    beat = (tick - tl.measure_start(m)) // (an.TICKS_PER_QUARTER * 4 // d) + 1
    return "bar %d beat %d" % (m - tl.pre + 1, beat)


def lines_of(path):
    try:
        return [l.rstrip("\n") for l in open(path, encoding="utf-8", errors="replace")]
    except OSError:
        return []


events = [json.loads(l) for l in lines_of(os.path.join(D, "daw.log")) if l.startswith("{")]
rate = next((e["rate"] for e in events if e.get("t") == "start"), 44100)
start_ms = next((e["ms"] for e in events if e.get("t") == "batch"), None)
out = []
add = out.append

# The moments the editor's user stopped or moved the playing editor: a DAW stretch is measured up to
# there, since the DAW follows a stop only once the editor's stream has settled.
cuts = []
for l in lines_of(os.path.join(D, "remote.log")):
    try:
        e = json.loads(l)
    except ValueError:
        continue
    if e.get("item") in ("stop", "locate") and "sent" in e:
        cuts.append("%.3f" % float(e["sent"]))

results, all_ok, any_audio = [], True, False
for name, wav, track in BUSES:
    path = os.path.join(D, "rec", wav)
    if not os.path.exists(path):
        results.append((name, wav, None))
        all_ok = False
        continue
    args = argparse.Namespace(song=a.song, log=os.path.join(D, "daw.log"), device=0, wav=path, track=track,
                              channel="left", sign_negative=False, cut_ms=",".join(cuts), from_frame=None)
    r = an.analyse(args)
    results.append((name, wav, r))
    for run in r["runs"]:
        if run["firstAudioFrames"] is not None:
            any_audio = True
            if run["missing"] or run["extra"] or run["maxError"] not in (0, None) or run["droppedBlocks"]:
                all_ok = False
if not any_audio:
    all_ok = False

strings = subprocess.run(["strings", "-a", a.plugin], capture_output=True, text=True).stdout
strings += subprocess.run(["strings", "-a", "-el", a.plugin], capture_output=True, text=True).stdout
missing = [what for text, what in (("VCL::ReWireSEEKPlay", "the transport follower"),
                                   ("Enter Realtime Mode", "the virtual wave-out device")) if text not in strings]

if all_ok:
    heading = "The editor's audio arrived on every bus sample-exact, and the transports followed each other"
elif not any_audio:
    heading = "No editor audio reached the DAW"
else:
    heading = "Editor audio reached the DAW, but not everywhere where the song has it"
add("Q3Tavo sync loop demo (the verdict is the last line)")
add("=" * len(out[0]))
if missing:
    add("The plug-in built here does not yet contain " + " and ".join(missing) + ",")
    add("so the editor cannot follow the DAW or hand its audio over; the numbers below show that state.")
add("")
add("What the DAW recorded, per bus (one track on each; %d Hz; the DAW's playing stretches in order;" % rate)
add("a stretch is measured up to the moment the editor's user stopped or moved the editor, since the")
add("DAW follows that a moment later, once the editor's stream has settled):")
for name, wav, r in results:
    add("")
    add("%s, recording %s:" % (name, os.path.join("rec", wav)))
    if r is None:
        add("   no recording was written")
        continue
    if not r["runs"]:
        add("   the DAW never played")
    for i, run in enumerate(r["runs"], 1):
        add("   stretch %d: the DAW played %.2f s from %s" % (i, run["frames"] / rate, where(run["startTicks"], rate)))
        if run["firstAudioFrames"] is None:
            add("      no audio from the editor arrived in this stretch")
            continue
        add("      first editor audio %.0f ms after the DAW started playing" % (run["firstAudioFrames"] * 1000.0 / rate))
        add("      impulses expected from then on: %d; received: %d; missing: %d; where the song has none: %d"
            % (run["expected"], run["received"], run["missing"], run["extra"]))
        err = run["maxError"]
        add("      largest alignment error: %s" % ("none measured" if err is None else "%d samples" % err))
        add("      dropped blocks (gaps in the track's carrier): %d (%d frames)" % (run["droppedBlocks"], run["droppedFrames"]))

add("")
add("Transport changes, requests and what was pressed, in the order they happened (seconds from the")
add("DAW's first batch):")
timeline, untimed = [], []
batch_ms = {e["batch"]: float(e["ms"]) for e in events if e.get("t") == "batch" and "ms" in e}
for e in events:
    if e.get("t") == "event" and "ms" not in e and e.get("batch") in batch_ms:
        e["ms"] = batch_ms[e["batch"]]  # a request is taken in the batch that logged it
    t = e.get("t")
    when = "" if start_ms is None or "ms" not in e else "%6.2f s  " % ((float(e["ms"]) - float(start_ms)) / 1000.0)
    if t == "transport":
        who = "by the DAW's user" if e["by"] == "script" else "because the editor asked (through the device)"
        what = {"play": "started playing at", "stop": "stopped at", "locate": "moved to"}.get(e["action"], e["action"])
        timeline.append((float(e["ms"]), "   %sDAW %s %s, %s" % (when, what, where(e["ticks"], rate), who)))
    elif t == "event":
        what = {"play": "asked the DAW to play", "stop": "asked the DAW to stop",
                "reposition": "asked the DAW to move to %s" % where(e.get("pos", 0), rate)}.get(e["event"], "sent event %s" % e["type"])
        if "ms" not in e:
            untimed.append("   the device %s (for the editor), in batch %s" % (what, e.get("batch", "?")))
            continue
        timeline.append((float(e["ms"]), "   %sthe device %s (for the editor)" % (when, what)))
for l in lines_of(os.path.join(D, "remote.log")):
    try:
        e = json.loads(l)
    except ValueError:
        continue
    when = "" if start_ms is None else "%6.2f s  " % ((e["ms"] - float(start_ms)) / 1000.0)
    if e.get("item") in ("play", "stop"):
        text = "the editor's user pressed %s (the command returned after %.0f ms)" % (e["item"], e["ms"] - e["sent"])
    elif e.get("item") == "show":
        text = "the editor shows position %s, tempo %s BPM, time signature %s" % (e["position"], e["tempo"], e["signature"])
    elif e.get("item") == "error":
        text = "the editor's transport bar could not be worked: %s" % e.get("what")
    else:
        continue
    timeline.append((e["ms"], "   " + when + text))
for _, text in sorted(timeline, key=lambda x: x[0]):
    add(text)
if untimed:
    add("   and, at no known time (their batch was not logged):")
    out.extend(untimed)

# The user's link monitor, run beside the two programs while the song played.
linkmon = lines_of(os.path.join(D, "linkmon.txt"))
add("")
add("The link between the device and the plug-ins as the user's tool shows it, while the song played")
add("(q3t-linkmon --watch 500 --count 3, one JSON line per look; its --help explains the keys):")
if linkmon:
    for l in linkmon:
        add("   " + l)
else:
    add("   q3t-linkmon printed nothing")

# The panel's picture, taken while the song played: the master bus button (track 1's bus) lit in its
# own colour and the bus status green, as a user sees them with a DAW pulling the buses.
def read_bmp(path):
    import struct
    b = open(path, "rb").read()
    off, = struct.unpack_from("<I", b, 10)
    w, h, _, bits = struct.unpack_from("<iiHH", b, 18)
    if b[:2] != b"BM" or bits != 24:
        raise ValueError("not a 24-bit BMP")
    row = (w * 3 + 3) & ~3
    def at(x, y):
        y = h - 1 - y if h > 0 else y
        i = off + y * row + x * 3
        return b[i + 2], b[i + 1], b[i]
    return abs(w), abs(h), at


def panel_state(d):
    """(lit, green, why): is the master bus button lit and the bus status green in panel.bmp."""
    try:
        where_ = json.load(open(os.path.join(d, "panel.json")))
        w, h, at = read_bmp(os.path.join(d, "panel.bmp"))
    except (OSError, ValueError, KeyError) as e:
        return False, False, "no picture of the panel (%s)" % e
    if (w, h) != (where_["width"], where_["height"]):
        return False, False, "the picture is %dx%d, the panel %dx%d" % (w, h, where_["width"], where_["height"])
    l, t, r, b = where_["buses"][0]
    face = at(l + 3, t + 3)
    lit = not (face[0] == face[1] == face[2])  # the idle and the chosen faces are greys
    l, t, r, b = where_["status"]
    centre = at((l + r) // 2, (t + b) // 2)
    green = centre[1] > centre[0] + 60 and centre[1] > centre[2] + 60
    return lit, green, "master bus button face %02X%02X%02X, bus status centre %02X%02X%02X" % (face + centre)


lit, green, seen = panel_state(D)
add("")
add("The effect panel of track 1 while the song played (panel.bmp): the master bus button %s, the bus"
    % ("lit in its colour" if lit else "NOT lit"))
add("status %s (%s)." % ("green" if green else "NOT green", seen))
add("")
add("What the editor did:")
for l in lines_of(os.path.join(D, "editor-report.txt")):
    if l.startswith("play-run "):
        f = l.split()
        add("   the editor played from %s (%s frames written%s)" % (f[2], f[8], "" if f[10] == "0" else
            ", its audio device failed with %s" % f[12]))
    elif l.startswith("message "):
        add("   the editor showed a message: " + l[len("message "):].replace("|", ": ", 1))

# The plot: expected against received impulse positions, seconds of the recording, per bus.
data = os.path.join(D, "plot.dat")
series = []
with open(data, "w") as f:
    for k, (name, wav, r) in enumerate(results):
        for kind in ("expectedFrames", "receivedFrames"):
            pts = [] if r is None else [x for run in r["runs"] for x in run.get(kind, [])]
            if not pts:
                continue
            f.write("# %s %s\n" % (name, kind))
            for x in pts:
                f.write("%.6f %d\n" % (x / rate, k))
            f.write("\n\n")
            series.append((len(series), k, name, kind))
if not series:
    # Nothing arrived, so nothing was expected after a first audio either: show the song's beats.
    tl = an.Timeline(song, rate)
    with open(data, "w") as f:
        for k in range(3):
            f.write("# bus %d song beats\n" % k)
            for smp, _ in tl.impulses()[:40]:
                f.write("%.6f %d\n" % (smp / rate, k))
            f.write("\n\n")
            series.append((k, k, BUSES[k][0], "songBeats"))
# The alignment error of every impulse: the received impulse nearest the song's (within 64 frames)
# less where the song puts it, in samples; 0 everywhere is the product's promise.
errors_dat = os.path.join(D, "plot-errors.dat")
error_series, missing_total = [], 0
with open(errors_dat, "w") as f:
    for k, (name, wav, r) in enumerate(results):
        if r is None:
            continue
        pts = []
        for run in r["runs"]:
            rec = run.get("receivedFrames", [])
            for e in run.get("expectedFrames", []):
                near = min(rec, key=lambda x: abs(x - e)) if rec else None
                if near is not None and abs(near - e) < 64:
                    pts.append((e / rate, near - e))
                else:
                    missing_total += 1
        if pts:
            f.write("# %s alignment error\n" % name)
            for t, err in pts:
                f.write("%.6f %d\n" % (t, err))
            f.write("\n\n")
            error_series.append((len(error_series), k, name))
png = os.path.join(D, "plot.png")
has_received = any(k != "songBeats" for _, _, _, k in series)
top = """set title "Impulses per bus: where the song puts them (circles) and where they arrived (crosses)"
set xlabel "%s"
set ytics ("master bus" 0, "bus 1" 1, "bus 2" 2)
set yrange [-0.5:2.5]
plot %s
""" % ("time in the DAW's recording (s)" if has_received else "song time from bar 1 (s)",
       ", ".join("'%s' index %d using 1:($2%s) with points pt %d lc %d title '%s: %s'" % (
           data, i, "-0.1" if kind == "receivedFrames" else "+0.1", 2 if kind == "receivedFrames" else 6, k + 1, name,
           {"expectedFrames": "expected", "receivedFrames": "received", "songBeats": "song beats, none received"}[kind])
           for i, k, name, kind in series))
if error_series:
    bottom = """set title "Alignment error of each impulse (received less expected; %d impulses had none within 64 samples)"
set xlabel "time in the DAW's recording (s)"
set ylabel "samples"
set ytics autofreq
set yrange [-4:4]
plot 0 with lines lc rgb "#bbbbbb" notitle, %s
""" % (missing_total, ", ".join("'%s' index %d using 1:2 with points pt %d ps 1.2 lc %d title '%s'" % (
        errors_dat, i, (6, 2, 1)[k % 3], k + 1, name) for i, k, name in error_series))
else:
    bottom = """set title "Alignment error of each impulse: no impulse arrived to measure"
unset key
set yrange [-4:4]
plot 0 with lines lc rgb "#bbbbbb" notitle
"""
script = """set terminal pngcairo size 1100,800
set output '%s'
set multiplot layout 2,1
set key outside right top vertical
%s
%s
unset multiplot
""" % (png, top, bottom)
plotted = subprocess.run(["gnuplot"], input=script, capture_output=True, text=True).returncode == 0

# Every file the demo left, each said once.
report_lines_for_files = {
    "report.txt": "this report",
    "plot.png": ("(gnuplot failed: no plot)" if not plotted else
                 "top: expected against received impulse positions per bus; bottom: the alignment error of "
                 "each impulse in samples" if has_received else
                 "the song's beats per bus (nothing was received to plot against them)"),
    "plot.dat": "the plot's impulse positions (seconds, bus)",
    "plot-errors.dat": "the plot's alignment errors (seconds, samples)",
    "daw.log": "the DAW's raw log (one JSON object per line, every batch)",
    "daw.out": "the DAW's console output",
    "editor-report.txt": "the editor's raw report",
    "editor.out": "the editor's console output",
    "remote.log": "what was pressed in the editor (the remote control's lines)",
    "linkmon.txt": "q3t-linkmon's lines, as shown above",
    "panel.bmp": "track 1's effect panel as the screen showed it while the song played",
    "panel.json": "where the panel and its bus buttons were on the screen",
    "panel.err": "messages of the panel's picture (empty when it was taken)",
}
add("")
add("Files in %s:" % D)
listed = sorted(os.listdir(D)) + ["report.txt"] * (not os.path.exists(os.path.join(D, "report.txt")))
for n in listed:
    if n == "rec":
        for w in sorted(os.listdir(os.path.join(D, "rec"))):
            add("   %-22s %s" % ("rec/" + w, "what the bus of channels %s carried (32-bit float stereo)" %
                                 w.split("_ch")[-1].split(".")[0] if "_ch" in w else "a recording"))
        continue
    add("   %-22s %s" % (n, report_lines_for_files.get(n, "")))
add("")
verdict = "PASS: sync loop aligned to the sample on every bus" if all_ok else "NOT SYNCHRONISED: " + heading[0].lower() + heading[1:]
if all_ok and not (lit and green):
    verdict = "INCOMPLETE: the audio aligned to the sample on every bus, but the panel's picture does not show its bus lit and the status green"
add("Verdict: %s (the demo took %d s)" % (verdict, a.seconds))
open(os.path.join(D, "report.txt"), "w").write("\n".join(out) + "\n")
print("\n".join(out))
print("\nReport: %s/report.txt   plot: %s" % (D, png))
