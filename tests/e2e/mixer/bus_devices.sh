#!/usr/bin/env bash
# The real device module with its bus proxies in one mixer process: each proxy copy serves the bus
# its name gives, from the device module of its generation and bitness in its own folder; the
# all-bus device and bus devices open side by side on one link (a second module instance in the
# process would be refused as a busy owner).
. "$(dirname "$0")/lib.sh"

# 32-bit mixer: the all-bus device plus the bus 3 device through a proxy copy.
mkdir -p "$T/w32"
cp "$W32/Q3Tavo32.dll" "$T/w32/"
cp "$W32/q3tdev32.dll" "$T/w32/q3tdev32_3.dll"
# The mixer holds its devices open at the end of the script until its standard input ends.
mkfifo "$T/m32.fifo"
"$RUN" "$TB/q3tmix32.exe" --log "$(win "$T/m32.log")" \
  --device "$(win "$T/w32/Q3Tavo32.dll")" --channels 0-7 \
  --device "$(win "$T/w32/q3tdev32_3.dll")" --channels all \
  play 0 run 20 stop run 4 rate 48000 run 2 hold <"$T/m32.fifo" >/dev/null 2>&1 &
M32=$!
BACKGROUND+=("$M32")
exec 8>"$T/m32.fifo"
wait_for "$T/m32.log" '"t":"hold"'
state=$(probe 64 show)
exec 8>&-
wait "$M32" || fail "32-bit mixer exit $?"
expect_eq "owner while open" "$(field "$state" pid)" "$(json "$T/m32.log" start pid)"
# One clock update per cycle of the two devices: 26 batches of 512 frames.
expect_eq "device clock frames" "$(field "$state" total)" $((26 * 512))
expect_eq "sample rate after SetAudioInfo" "$(field "$state" rate)" 48000
expect_eq "32-bit all-bus name" "$(json "$T/m32.log" device name device 0)" "Vocaloid3 (Q3Tavo)"
expect_eq "32-bit bus 3 name" "$(json "$T/m32.log" device name device 1)" "Vocaloid3 (Q3Tavo03) Bus-3"
expect_eq "32-bit all-bus open" "$(json "$T/m32.log" open status device 0)" 1
expect_eq "32-bit bus 3 open" "$(json "$T/m32.log" open status device 1)" 1
expect_eq "32-bit bus 3 channels" "$(json "$T/m32.log" device channels device 1)" 2

# 64-bit: proxy names against the real module (and a generation-4 copy of it).
mkdir -p "$T/w64"
cp "$W64/Q3Tavo64.dll" "$T/w64/"
cp "$W64/Q3Tavo64.dll" "$T/w64/Q4Tavo64.dll"
for n in q3tdev64_16 q3tdev64 q4tdev64_3 q3tdev64_2x_7 q3tdev64_17 q3tdev64_99x_7; do
  cp "$W64/q3tdev64.dll" "$T/w64/$n.dll"
done
"$RUN" "$TB/q3tmix64.exe" --log "$(win "$T/m64.log")" \
  --device "$(win "$T/w64/q3tdev64_16.dll")" --channels all \
  --device "$(win "$T/w64/q3tdev64.dll")" --channels all \
  --device "$(win "$T/w64/q4tdev64_3.dll")" --channels all \
  --device "$(win "$T/w64/q3tdev64_2x_7.dll")" --channels all \
  --device "$(win "$T/w64/Q3Tavo64.dll")" --channels all \
  play 0 run 10 </dev/null >/dev/null 2>&1 || fail "64-bit mixer exit $?"
expect_eq "q3tdev64_16" "$(json "$T/m64.log" device name device 0)" "Vocaloid3 (Q3Tavo16) Bus-16"
expect_eq "q3tdev64" "$(json "$T/m64.log" device name device 1)" "Vocaloid3 (Q3Tavo00) Master Bus"
expect_eq "q4tdev64_3" "$(json "$T/m64.log" device name device 2)" "Vocaloid4 (Q3Tavo03) Bus-3"
expect_eq "q3tdev64_2x_7" "$(json "$T/m64.log" device name device 3)" "Vocaloid3 (Q3Tavo07) Bus-7"
for k in 0 1 2 3 4; do
  expect_eq "64-bit open of device $k" "$(json "$T/m64.log" open status device $k)" 1
done

for n in q3tdev64_17 q3tdev64_99x_7; do
  "$RUN" "$TB/q3tmix64.exe" --log "$(win "$T/$n.log")" --device "$(win "$T/w64/$n.dll")" run 1 \
    </dev/null >/dev/null 2>&1
  rc=$?
  expect_eq "$n refuses to load (mixer exit)" "$rc" 2
  expect_eq "$n load error" "$(json "$T/$n.log" error what)" LoadLibrary
done

# Without the device module beside it, a proxy is the error device and cannot be opened.
mkdir -p "$T/lonely"
cp "$W64/q3tdev64.dll" "$T/lonely/q3tdev64_5.dll"
"$RUN" "$TB/q3tmix64.exe" --log "$(win "$T/lonely.log")" --device "$(win "$T/lonely/q3tdev64_5.dll")" run 1 \
  </dev/null >/dev/null 2>&1
expect_eq "lonely proxy exit" "$?" 3
expect_eq "lonely proxy name" "$(json "$T/lonely.log" device name)" "**q3tdev Error**"
expect_eq "lonely proxy version" "$(json "$T/lonely.log" device version)" 1000000
expect_eq "lonely proxy open" "$(json "$T/lonely.log" open status)" 100
echo PASS
