#!/usr/bin/env bash
# Discovery and recording. The mixer finds devices as the ReWire library does, through the
# "Device Path" of each subkey in the registry view of its own bitness, and records what every
# requested channel pair received (here from a stand-in device module whose every channel carries
# index x 100 + channel) into 32-bit float stereo WAV files, one set per sample rate.
. "$(dirname "$0")/lib.sh"
: "${Q3T_FIXTURES_WIN32:?}" "${Q3T_FIXTURES_WIN64:?}"

KEY='HKLM\SOFTWARE\Propellerhead Software\ReWire'
mkdir -p "$T/d64" "$T/d32"
cp "$Q3T_FIXTURES_WIN64/fake_device64.dll" "$T/d64/Q3Tavo64.dll"
cp "$W64/q3tdev64.dll" "$T/d64/q3tdev64_5.dll"
cp "$Q3T_FIXTURES_WIN32/fake_device32.dll" "$T/d32/Q3Tavo32.dll"
reg() { "$RUN" reg "$@" </dev/null >/dev/null 2>&1; }
unregister() {
  reg delete "$KEY\\q3t e2e all" /f /reg:64
  reg delete "$KEY\\q3t e2e bus5" /f /reg:64
  reg delete "$KEY\\q3t e2e 32" /f /reg:32
}
trap 'unregister; cleanup' EXIT
reg add "$KEY\\q3t e2e all" /v "Device Path" /t REG_SZ /d "$(win "$T/d64/Q3Tavo64.dll")" /f /reg:64 || fail "reg add"
reg add "$KEY\\q3t e2e bus5" /v "Device Path" /t REG_SZ /d "$(win "$T/d64/q3tdev64_5.dll")" /f /reg:64 || fail "reg add"
reg add "$KEY\\q3t e2e 32" /v "Device Path" /t REG_SZ /d "$(win "$T/d32/Q3Tavo32.dll")" /f /reg:32 || fail "reg add"

"$RUN" "$TB/q3tmix64.exe" --list </dev/null >"$T/list64.out" 2>&1
"$RUN" "$TB/q3tmix32.exe" --list </dev/null >"$T/list32.out" 2>&1
grep -q $'^q3t e2e all\t.*\tfake device 17\t2000017' "$T/list64.out" || fail "64-bit list lacks the all-bus device"
grep -q $'^q3t e2e bus5\t.*\tfake device 5\t2000005' "$T/list64.out" || fail "64-bit list lacks the bus 5 proxy"
grep -q '^q3t e2e 32' "$T/list64.out" && fail "64-bit list shows a 32-bit registration"
grep -q $'^q3t e2e 32\t.*\tfake device 17' "$T/list32.out" || fail "32-bit list lacks its device"
grep -q '^q3t e2e all' "$T/list32.out" && fail "32-bit list shows a 64-bit registration"

# 3 batches at 44,100 Hz, then 2 at 48,000 Hz, 256 frames each.
# The first items come from a script file, the rest from the command line.
printf '# from the top\nplay 0\nrun 3   # 768 frames\n' >"$T/rec.script"
"$RUN" "$TB/q3tmix64.exe" --frames 256 --out "$(win "$T/wav")" --log "$(win "$T/rec.log")" \
  --registered "q3t e2e all" --channels 2,3,7 --registered "q3t e2e bus5" --channels all \
  --script "$(win "$T/rec.script")" rate 48000 run 2 </dev/null >/dev/null 2>&1 || fail "recording mixer exit $?"
expect_eq "rate change logged" "$(json "$T/rec.log" rate rate)" 48000
ls "$T/wav" | sort | tr '\n' ' ' >"$T/files.out"
expect_eq "files" "$(cat "$T/files.out")" \
  "d0_ch2-3.1.wav d0_ch2-3.wav d0_ch6-7.1.wav d0_ch6-7.wav d1_ch0-1.1.wav d1_ch0-1.wav "

# check_wav FILE RATE FRAMES LEFT RIGHT: header and every frame's two samples.
check_wav() {
  python3 - "$@" <<'PY' || fail "$1"
import struct, sys
path, rate, frames, left, right = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5])
b = open(path, "rb").read()
assert b[:4] == b"RIFF" and b[8:16] == b"WAVEfmt ", "not a WAV file"
fmt, ch, sr = struct.unpack_from("<HHI", b, 20)
bits = struct.unpack_from("<H", b, 34)[0]
assert (fmt, ch, sr, bits) == (3, 2, rate, 32), (fmt, ch, sr, bits)
assert b[50:54] == b"data", "data chunk"
n = struct.unpack_from("<I", b, 54)[0] // 8
assert n == frames, "frames %d, expected %d" % (n, frames)
s = struct.unpack_from("<%df" % (2 * n), b, 58)
assert all(x == left for x in s[0::2]), "left channel"
assert all(x == right for x in s[1::2]), "right channel"
PY
}
check_wav "$T/wav/d0_ch2-3.wav" 44100 768 1702 1703
check_wav "$T/wav/d0_ch6-7.wav" 44100 768 0 1707   # channel 6 not requested: silence
check_wav "$T/wav/d1_ch0-1.wav" 44100 768 500 501
check_wav "$T/wav/d0_ch2-3.1.wav" 48000 512 1702 1703
check_wav "$T/wav/d1_ch0-1.1.wav" 48000 512 500 501
echo PASS
