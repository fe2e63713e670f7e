#!/usr/bin/env bash
# Runs the tray tests on a real X server with a system tray: Xvfb from
# xvfb-run, and trayer started inside the same display. Without trayer or
# xvfb-run, or when no tray appears, the tests are reported as skipped (exit
# VELMAR_SKIP_EXIT), never as passed: desktops differ. A failure fails.
set -euo pipefail
test_ui=${1:?usage: tray_test.sh path/to/test_ui}
. "$(dirname "$0")/../support/script_checks.sh"
for tool in xvfb-run trayer; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/deps.sh installs it); tray tests not run"
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=xcb
rc=0
xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
  trayer --edge top --height 24 --SetDockType true >/dev/null 2>&1 &
  tray=$!
  trap "kill $tray 2>/dev/null; wait $tray 2>/dev/null" EXIT
  "$0" --gtest_filter="TrayTest.*"
' "$test_ui" > "$work/tray.txt" 2>&1 || rc=$?
cat "$work/tray.txt"
check_sanitizer_reports "$work" || exit "$SANITIZER_EXIT"
[ "$rc" = 0 ] || exit "$rc"
# gtest passes a run whose tests all skipped themselves (no tray came up).
grep -q '^\[==========\] .* ran\.' "$work/tray.txt" || { echo "FAIL: no test ran" >&2; exit 1; }
if grep -q '^\[  SKIPPED \]' "$work/tray.txt"; then
  skip "no system tray appeared under Xvfb with trayer for every tray test"
fi
