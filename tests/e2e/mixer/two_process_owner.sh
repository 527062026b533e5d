#!/usr/bin/env bash
# One mixer process owns the link block; a second one (of either bitness) is refused with status 6
# while the owner lives and while its heartbeat is young; once the owner has been killed and its
# heartbeat has aged 10 s, the second one takes over. The heartbeat is aged by the probe instead
# of waiting 10 s.
. "$(dirname "$0")/lib.sh"

mix64() { "$RUN" "$TB/q3tmix64.exe" --device "$(win "$W64/Q3Tavo64.dll")" "$@" </dev/null; }
mix32() { "$RUN" "$TB/q3tmix32.exe" --device "$(win "$W32/Q3Tavo32.dll")" "$@" </dev/null; }

# second LOG MIXER: opens once, runs two batches; prints the open status.
second() {
  local log="$T/$1"; shift
  "$@" --log "$(win "$log")" run 2 >/dev/null 2>&1
  json "$log" open status
}

# The owner: opened, stopped, nothing requested, so after its first batches its device no longer
# refreshes the heartbeat (a mixer that stands idle).
"$RUN" "$TB/q3tmix64.exe" --device "$(win "$W64/Q3Tavo64.dll")" --channels none --realtime \
  --log "$(win "$T/owner.log")" run 60s </dev/null >/dev/null 2>&1 &
OWNER=$!
BACKGROUND+=("$OWNER")
wait_for "$T/owner.log" '"t":"open".*"status":1'
owner_pid=$(json "$T/owner.log" start pid)

state=$(probe 64 show)
expect_eq "owner in the block" "$(field "$state" pid)" "$owner_pid"

expect_eq "64-bit second mixer while the owner lives" "$(second b1.log mix64)" 6
expect_eq "32-bit second mixer while the owner lives" "$(second b2.log mix32)" 6

# A heartbeat 10 s old from an owner that still runs: refused, and the heartbeat is refreshed so
# the probe is not repeated.
probe 64 age 10000 >/dev/null
expect_eq "second mixer, stale heartbeat, owner alive" "$(second b3.log mix64)" 6
age=$(field "$(probe 64 show)" tickAge)
[ "$age" -lt 5000 ] || fail "heartbeat not refreshed by the refused open: age $age"

# Kill the owner; a probe keeps the block alive, as an editor would.
hold_block
"$RUN" taskkill /F /PID "$owner_pid" </dev/null >/dev/null 2>&1
wait "$OWNER" 2>/dev/null
probe 64 show | grep -q "\"pid\":$owner_pid," || fail "the killed owner should still be named in the block"

expect_eq "second mixer, young heartbeat of a dead owner" "$(second b4.log mix64)" 6
probe 64 age 10000 >/dev/null
expect_eq "second mixer after the dead owner's heartbeat aged 10 s" "$(second b5.log mix32)" 1
b5_pid=$(json "$T/b5.log" start pid)
[ "$b5_pid" != "$owner_pid" ] || fail "pids"
# It closed when it finished: the block has no owner now.
expect_eq "owner after the second mixer closed" \
  "$(field "$(probe 64 show)" pid)" 0
release_block
echo "PASS"
