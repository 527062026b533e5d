#!/usr/bin/env bash
# The mixer follows the device's transport requests as a DAW does, at its next batch: a request
# posted into the link block (as the editor's plug-in posts one) to move and play while the mixer
# stands becomes a reposition and a play event; the mixer then plays from there, and the device
# tells the editor side where it plays. A stop request while it plays becomes a stop event.
. "$(dirname "$0")/lib.sh"

LOG="$T/mixer.log"
"$RUN" "$TB/q3tmix64.exe" --device "$(win "$W64/Q3Tavo64.dll")" --channels 0-1 --realtime --log-batches \
  --log "$(win "$LOG")" tempo 90 sig 3/4 run 30s </dev/null >/dev/null 2>&1 &
MIXER=$!
BACKGROUND+=("$MIXER")
wait_for "$LOG" '"t":"open".*"status":1'

# Four quarters at the mixer's 90 BPM are 2.667 s: 117,600 samples at 44,100 Hz, 61,440 ticks.
probe 64 request play move 117600 >/dev/null || fail "request"
wait_for "$LOG" '"t":"transport".*"action":"play","by":"device"'
expect_eq "reposition event" "$(json "$LOG" event pos type 11)" 61440
grep -F '"t":"event"' "$LOG" | sed -nE 's/.*"event":"([a-z]+)".*/\1/p' | tr '\n' ' ' >"$T/events.out"
expect_eq "events in order" "$(cat "$T/events.out")" "reposition play "
req_batch=$(json "$LOG" event batch type 11)
locate_batch=$(json "$LOG" transport batch by device)
wait_for "$LOG" "\"t\":\"batch\",\"batch\":$((req_batch + 2)),"
# The batch after the requests plays from the new position; the one after that plays on.
expect_eq "mode after the requests" "$(json "$LOG" batch mode batch $((req_batch + 1)))" 2
expect_eq "ticks after the requests" "$(json "$LOG" batch ticks batch $((req_batch + 1)))" 61440
expect_eq "mode playing on" "$(json "$LOG" batch mode batch $((req_batch + 2)))" 1
[ "$locate_batch" = "$((req_batch + 1))" ] || fail "acted on at batch $locate_batch, requests came in batch $req_batch"

state=$(probe 64 show)
notice=$(printf '%s' "$state" | grep -oE '"notice":\{[^}]*\}')
expect_eq "notice position" "$(field "$notice" pos)" 117600
expect_eq "notice tempo" "$(field "$notice" tempo)" 90000
flags=$(field "$notice" flags)
# playing and jump; numerator 3 stored as 2 in bits 4-7, denominator 4 as 2 in bits 8-10
expect_eq "notice flags" "$((flags & 0x7FE))" "$((0x2 | 0x4 | 0x20 | 0x200))"

probe 64 request >/dev/null || fail "stop request"
wait_for "$LOG" '"t":"transport".*"action":"stop","by":"device"'
expect_eq "stop event" "$(json "$LOG" event event)" stop
stop_batch=$(json "$LOG" event batch type 16)
wait_for "$LOG" "\"t\":\"batch\",\"batch\":$((stop_batch + 1)),"
expect_eq "mode after the stop" "$(json "$LOG" batch mode batch $((stop_batch + 1)))" 0

"$RUN" taskkill /F /PID "$(json "$LOG" start pid)" </dev/null >/dev/null 2>&1
wait "$MIXER" 2>/dev/null
echo PASS
