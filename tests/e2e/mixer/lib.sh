# Helpers for the mixer's end-to-end scripts: Windows programs run through $Q3T_WINE_RUN in the
# prefix the test run prepared; deliverables come from $Q3T_OUT/win32 and $Q3T_OUT/win64, the
# simulated mixer and the link probe from $Q3T_OUT/testbed.
set -u
: "${Q3T_OUT:?}" "${Q3T_WINE_RUN:?}"
W32="$Q3T_OUT/win32"
W64="$Q3T_OUT/win64"
TB="$Q3T_OUT/testbed"
RUN="$Q3T_WINE_RUN"
T="$(mktemp -d /tmp/q3t-e2e-mixer.XXXXXX)"
BACKGROUND=()
cleanup() {
  local p
  for p in "${BACKGROUND[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  rm -rf "$T"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for f in "$T"/*.log "$T"/*.out; do [ -f "$f" ] && { echo "--- $f" >&2; tail -n 20 "$f" >&2; }; done
  exit 1
}

win() { printf 'Z:%s' "$1"; }

# wait_for FILE PATTERN [seconds]: until a line of FILE matches the extended regex.
wait_for() {
  local file="$1" pattern="$2" limit="${3:-20}" i
  for ((i = 0; i < limit * 20; i++)); do
    grep -Eq "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.05
  done
  fail "timed out waiting for /$pattern/ in $file"
}

# json FILE KIND KEY [SELECT-KEY SELECT-VALUE]: KEY of the last log line of kind KIND (optionally
# whose SELECT-KEY equals SELECT-VALUE), or empty. The mixer's lines are flat objects.
json() {
  local file="$1" kind="$2" key="$3" lines
  lines=$(grep -F "{\"t\":\"$kind\"" "$file" 2>/dev/null)
  if [ $# -ge 5 ]; then
    lines=$(printf '%s\n' "$lines" | grep -E "\"$4\":(\"$5\"|$5)[,}]")
  fi
  printf '%s\n' "$lines" | tail -n 1 | sed -nE "s/.*\"$key\":(\"([^\"]*)\"|([^,}\"]*)).*/\2\3/p"
}

# field JSON KEY: the first numeric KEY of a JSON text (the probe's output).
field() {
  printf '%s' "$1" | grep -oE "\"$2\":-?[0-9]+" | head -n 1 | cut -d: -f2
}

expect_eq() {
  # expect_eq WHAT ACTUAL EXPECTED
  [ "$2" = "$3" ] || fail "$1: got '$2', expected '$3'"
}

# probe BITS ARGS...: the link-block probe's output (one JSON line for show).
probe() {
  local bits="$1"; shift
  "$RUN" "$TB/q3tlink$bits.exe" "$@" </dev/null
}

# Keeps the link block alive with a probe until release_block.
hold_block() {
  mkfifo "$T/hold.fifo"
  "$RUN" "$TB/q3tlink64.exe" hold <"$T/hold.fifo" >"$T/hold.out" 2>&1 &
  HOLD_PID=$!
  BACKGROUND+=("$HOLD_PID")
  exec 7>"$T/hold.fifo"
  wait_for "$T/hold.out" '^holding'
}
release_block() {
  exec 7>&-
  wait "$HOLD_PID" 2>/dev/null
}
