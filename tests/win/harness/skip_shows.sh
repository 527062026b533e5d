#!/bin/sh
# Runs the harness program once more with one of its cases skipping itself: ctest must report it as
# skipped, never as passed. $1: the build folder.
out="$(Q3T_HARNESS_SKIP=1 ctest --test-dir "$1" -R '^win_harness$' 2>&1)"
echo "$out"
echo "$out" | grep -q 'Skipped' || { echo "a skipped case passed unseen"; exit 1; }
echo "$out" | grep -q 'Passed' && { echo "a skipped case counted as passed"; exit 1; }
exit 0
