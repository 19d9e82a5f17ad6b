#!/usr/bin/env bash
# Prints, for each test that failed in a build's last ctest run, where its
# assertions failed and the trace of the case they failed in: a short digest
# at the very end of the run, since the whole output of a failed test (with
# its window dumps and host logs) scrolls far back above the ctest summary.
#   scripts/failures.sh <build dir>
set -uo pipefail
log="$1/Testing/Temporary/LastTest.log"
[ -f "$log" ] || exit 0
echo "!! where the failed tests failed (from $log):"
awk '
  function cut(s) { return length(s) > 200 ? substr(s, 1, 200) " ..." : s }
  /^[0-9]+\/[0-9]+ Testing: / { name = $3; n = 0; keep = 0; trace = 0; delete lines; next }
  / Failure$/ || /^Failure$/ { lines[++n] = cut($0); keep = 6; trace = 0; next }
  /^Google Test trace:$/ { lines[++n] = $0; trace = 1; keep = 0; next }
  trace && /\.(cpp|hpp):[0-9]+: / { lines[++n] = cut($0); next }
  { trace = 0 }
  # Ahead of the lines kept after a failure, which may reach the end of
  # what the test printed.
  /^Test time = / { took = $0; keep = 0; next }
  /^Test Failed\./ {
    if (name == "") next
    print "-- " name " (" took ")"
    for (i = 1; i <= n && i <= 40; i++) print "   " lines[i]
    if (n > 40) print "   ... " (n - 40) " more lines"
    name = ""
    next
  }
  keep > 0 { lines[++n] = cut($0); keep--; next }
' "$log"
