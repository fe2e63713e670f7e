#!/usr/bin/env bash
# Runs a test program once more when LeakSanitizer itself crashed at its exit
# ("LeakSanitizer has encountered a fatal error": its thread-suspending tracer
# is known to fall over now and then in processes with many threads). Only
# that: a failed test, a leak report or any other sanitizer report stands, and
# the second run is checked as fully as the first.
#   lsan_rerun.sh PROGRAM [ARGS...]
set -uo pipefail
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$@" 2>&1 | tee "$out"
rc=${PIPESTATUS[0]}
if [ "$rc" -ne 0 ] && grep -q 'LeakSanitizer has encountered a fatal error' "$out" &&
   ! grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer: detected)|runtime error:|^\[  FAILED  \]' "$out"; then
  echo "lsan_rerun.sh: LeakSanitizer crashed at exit (not a leak report); running once more" >&2
  "$@"
  rc=$?
fi
exit "$rc"
