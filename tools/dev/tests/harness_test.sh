#!/usr/bin/env bash
# The harness's promises to its users: each ./q3t command answers --help without building, bad
# arguments are refused with a message naming them (exit 2) before anything runs, and the benchmark
# verdicts compare each figure with its target.
#   harness_test.sh SOURCE_ROOT
set -u
root="$1"
T="$(mktemp -d /tmp/q3t-harness-test.XXXXXX)"
trap 'rm -rf "$T"' EXIT
# A build root of its own: a command that wrongly went ahead would build there, not in the real tree.
export Q3T_BUILD_ROOT="$T/build" Q3T_OUT_ROOT="$T/out"
fails=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }

# q3t ARGS... -> $out, $err, $rc (bounded: a command that started real work fails the test)
q3t() {
  timeout 20 "$root/q3t" "$@" >"$T/out.txt" 2>"$T/err.txt"
  rc=$?
  out="$(cat "$T/out.txt")" err="$(cat "$T/err.txt")"
}

for cmd in build test ctest demo bench lint fuzz deps clean; do
  q3t "$cmd" --help
  [ "$rc" = 0 ] || fail "$cmd --help: exit $rc"
  case "$out" in "usage: ./q3t $cmd"*) ;; *) fail "$cmd --help: no usage of its own: $out" ;; esac
done
for word in help --help -h; do
  q3t "$word"
  [ "$rc" = 0 ] || fail "$word: exit $rc"
  case "$out" in *"./q3t ctest PRESET [REGEX]"*) ;; *) fail "$word: not the list of commands: $out" ;; esac
done
[ ! -e "$T/build" ] || fail "--help created a build tree"

refused() {
  # refused WORDS-IN-MESSAGE -- ARGS...
  local want="$1"; shift 2
  q3t "$@"
  [ "$rc" = 2 ] || fail "'$*': exit $rc, expected 2"
  case "$err" in *"$want"*) ;; *) fail "'$*': message '$err' lacks '$want'" ;; esac
}
refused "unexpected argument 'now'" -- test now
refused "unexpected argument 'x'" -- build x
refused "'abc' is not a time" -- fuzz abc
refused "'0' is not a time" -- fuzz 0
refused "'-3' is not a time" -- fuzz -3
refused "'1.5' is not a time" -- fuzz 1.5
refused "unexpected argument '9'" -- fuzz 5 9
refused "unknown preset 'win16'" -- ctest win16
refused "name a preset" -- ctest
refused "unexpected argument 'more'" -- ctest native LinkBlock more
refused "unknown command: tset" -- tset
[ ! -e "$T/build" ] || fail "a refused command created a build tree"

# Verdicts: ratios beyond their target, one at it, and a target whose benchmarks are missing.
cat >"$T/a.json" <<'JSON'
{"benchmarks": [
 {"name": "BM_DriveAudioBatch", "run_type": "iteration", "real_time": 3.2, "time_unit": "us"},
 {"name": "BM_PlainMixLoop", "run_type": "iteration", "real_time": 2000, "time_unit": "ns"},
 {"name": "BM_SamplesToTicks/1", "run_type": "iteration", "real_time": 10, "time_unit": "ns"},
 {"name": "BM_SamplesToTicks/65536", "run_type": "iteration", "real_time": 30, "time_unit": "ns"}]}
JSON
cat >"$T/b.json" <<'JSON'
{"benchmarks": [
 {"name": "BM_TicksToSamples/1", "run_type": "iteration", "real_time": 10, "time_unit": "ns"},
 {"name": "BM_TicksToSamples/65536", "run_type": "iteration", "real_time": 20, "time_unit": "ns"}]}
JSON
verdicts="$(python3 "$root/tools/dev/bench-verdict" "$T/a.json" "$T/b.json")" || fail "bench-verdict: exit $?"
expect_line() {
  printf '%s\n' "$verdicts" | grep -A1 -F "$1" | tail -n 1 | grep -qF "$2" || fail "verdict for '$1' lacks '$2': $verdicts"
}
expect_line "against the plain add loop" "ratio 1.60, target at most 1.5: MISSES the target"
expect_line "samples to ticks" "ratio 3.00, target at most 2: MISSES the target"
expect_line "ticks to samples" "ratio 2.00, target at most 2: meets the target"  # at the limit
expect_line "hand-off" "not measured: no result for BM_HandOffBlock512, BM_MemcpyOfTheBlock yet"

# The end of ./q3t test: ctest's result lines per tier (as ctest prints them, names padded with dots)
# become counts, the names of what did not pass, and one total line; a tier that failed with no failed
# test is one failure naming its log.
cat >"$T/win32.log" <<'LOG'
Test project /x/build/win32
      Start  1: win_one
 1/5 Test  #1: win_one ..........................   Passed    0.10 sec
 2/5 Test  #2: win_two ..........................***Failed   56.52 sec
 3/5 Test  #3: win_three ........................***Skipped   0.01 sec
 4/5 Test  #4: win_a_test_whose_name_is_longer_than_the_dots_leave_room_for ***Timeout 120.05 sec
 5/5 Test  #5: win_five .........................***Exception: SegFault  0.20 sec
LOG
cat >"$T/native.log" <<'LOG'
 1/2 Test  #1: n_one ............................   Passed    0.10 sec
 2/2 Test  #2: n_two ............................   Passed    0.20 sec
LOG
echo "ctest: no such build tree" >"$T/fuzz.log"
summary="$(python3 "$root/tools/dev/tier-summary" "native=$T/native.log=0" "win32=$T/win32.log=8" "fuzz=$T/fuzz.log=2")"
[ $? = 1 ] || fail "tier-summary: a failing run must exit 1"
expect_summary() {
  printf '%s\n' "$summary" | grep -qxF -- "$1" || fail "summary lacks the line '$1': $summary"
}
expect_summary "   native     2 passed, 0 failed, 0 skipped"
expect_summary "   win32      1 passed, 3 failed, 1 skipped   failed: win_two (Failed), win_a_test_whose_name_is_longer_than_the_dots_leave_room_for (Timeout), win_five (Exception)"
expect_summary "   fuzz       0 passed, 1 failed, 0 skipped   failed: the tier itself (ctest exit 2, no test failed: see $T/fuzz.log)"
expect_summary "total: 3 passed, 4 failed, 1 skipped"
python3 "$root/tools/dev/tier-summary" "native=$T/native.log=0" >/dev/null || fail "tier-summary: a passing run must exit 0"

[ "$fails" = 0 ] || exit 1
echo "harness: all promises kept"
