#!/usr/bin/env bash
# What a user hears: audio the editor side hands to the link block's ring (here posted by the
# probe, as the plug-in posts it) arrives in the mixer's recordings at exactly the song position it
# was written for: an entry of bus 3 in channels 6 and 7 of the all-bus device and in channels 0
# and 1 of the bus 3 device, one of bus 0 in channels 0 and 1 of the all-bus device, silence
# everywhere else. Entries consumed by every open device that wants them are retired.
. "$(dirname "$0")/lib.sh"

mkdir -p "$T/dev"
cp "$W64/Q3Tavo64.dll" "$T/dev/"
cp "$W64/q3tdev64.dll" "$T/dev/q3tdev64_3.dll"
mkfifo "$T/mixer.fifo"
LOG="$T/mixer.log"
# Hold (devices open, no audio) while the ring is filled, then play 2 s as fast as possible and
# hold again so that the block can be read.
"$RUN" "$TB/q3tmix64.exe" --out "$(win "$T/wav")" --log "$(win "$LOG")" \
  --device "$(win "$T/dev/Q3Tavo64.dll")" --channels 0-7 \
  --device "$(win "$T/dev/q3tdev64_3.dll")" --channels all \
  hold play 0 run 2s hold <"$T/mixer.fifo" >/dev/null 2>&1 &
MIXER=$!
BACKGROUND+=("$MIXER")
exec 8>"$T/mixer.fifo"
wait_for "$LOG" '"t":"hold"'
probe 64 wave 3 ring 3 44100 1000 0.5 ring 0 1000 300 0.25 >/dev/null || fail "ring"
expect_eq "ring entries waiting" "$(field "$(probe 64 show)" ringCount)" 2
echo >&8
wait_for "$LOG" '"t":"hold","batch":[1-9]'
state=$(probe 64 show)
exec 8>&-
wait "$MIXER" || fail "mixer exit $?"
expect_eq "ring entries after playing past them" "$(field "$state" ringCount)" 0
expect_eq "ring read index" "$(field "$state" ringRead)" 2

# 2 s at 44,100 Hz in 512-frame batches: 173 batches.
python3 - "$T/wav" <<'PY' || fail "recordings"
import struct, sys
folder = sys.argv[1]
frames = 173 * 512
def load(name):
    b = open(folder + "/" + name, "rb").read()
    assert struct.unpack_from("<HHI", b, 20) == (3, 2, 44100), name
    n = struct.unpack_from("<I", b, 54)[0] // 8
    assert n == frames, (name, n)
    s = struct.unpack_from("<%df" % (2 * n), b, 58)
    return s[0::2], s[1::2]
def expect(name, start, count, value):
    left, right = load(name)
    for i in range(frames):
        want = value if start <= i < start + count else 0.0
        if left[i] != want or right[i] != -want:
            sys.exit("%s: frame %d is %r/%r, expected %r/%r" % (name, i, left[i], right[i], want, -want))
# device 0: the all-bus device, channels 0-7 (buses 0 to 3); device 1: the bus 3 proxy.
expect("d0_ch0-1.wav", 1000, 300, 0.25)
expect("d0_ch2-3.wav", 0, 0, 0.0)
expect("d0_ch4-5.wav", 0, 0, 0.0)
expect("d0_ch6-7.wav", 44100, 1000, 0.5)
expect("d1_ch0-1.wav", 44100, 1000, 0.5)
PY
echo PASS
