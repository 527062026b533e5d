#!/usr/bin/env bash
# What real mixers do and a device must stand: each device driven from its own audio thread, batch
# sizes that change from batch to batch, a new largest batch announced while playing, and only the
# right channel of a pair requested. The right channel still carries exactly the ring's audio at its
# song position; the left one, not requested, stays silent.
. "$(dirname "$0")/lib.sh"

mkdir -p "$T/dev"
cp "$W64/Q3Tavo64.dll" "$T/dev/"
cp "$W64/q3tdev64.dll" "$T/dev/q3tdev64_3.dll"
mkfifo "$T/mixer.fifo"
LOG="$T/mixer.log"
"$RUN" "$TB/q3tmix64.exe" --out "$(win "$T/wav")" --log "$(win "$LOG")" --log-batches \
  --frames 1024 --batch-sizes 512,128,1000,37 --thread-per-device \
  --device "$(win "$T/dev/Q3Tavo64.dll")" --channels 7 \
  --device "$(win "$T/dev/q3tdev64_3.dll")" --channels 1 \
  hold play 0 run 1s audioinfo 1024 run 1s hold <"$T/mixer.fifo" >/dev/null 2>&1 &
MIXER=$!
BACKGROUND+=("$MIXER")
exec 8>"$T/mixer.fifo"
wait_for "$LOG" '"t":"hold"'
probe 64 wave 3 ring 3 60000 1000 0.5 >/dev/null || fail "ring"
echo >&8
wait_for "$LOG" '"t":"hold","batch":[1-9]'
exec 8>&-
wait "$MIXER" || fail "mixer exit $?"
grep -q '"t":"audioinfo"' "$LOG" || fail "no audioinfo line"
sizes=$(grep -o '"t":"batch","batch":[0-9]*,"frame":[0-9]*,"ms":[0-9.]*,"device":0,"ticks":[0-9-]*,"mode":[0-9],"tempo":[0-9]*,"frames":[0-9]*' "$LOG" |
        sed 's/.*"frames"://' | head -n 4 | tr '\n' ' ')
expect_eq "batch sizes" "$sizes" "512 128 1000 37 "

python3 - "$T/wav" <<'PY' || fail "recordings"
import struct, sys
folder = sys.argv[1]
def load(name):
    b = open(folder + "/" + name, "rb").read()
    n = struct.unpack_from("<I", b, 54)[0] // 8
    s = struct.unpack_from("<%df" % (2 * n), b, 58)
    return s[0::2], s[1::2]
for name in ("d0_ch6-7.wav", "d1_ch0-1.wav"):
    left, right = load(name)
    assert len(right) >= 88200, (name, len(right))
    for i in range(len(right)):
        want = -0.5 if 60000 <= i < 61000 else 0.0
        if right[i] != want or left[i] != 0.0:
            sys.exit("%s: frame %d is %r/%r, expected 0/%r" % (name, i, left[i], right[i], want))
PY
echo PASS
