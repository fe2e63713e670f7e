#!/usr/bin/env bash
# Runs the tray tests on a real X server with a system tray: Xvfb from
# xvfb-run, and trayer started inside the same display. Without trayer or
# xvfb-run the tests are skipped, not failed: desktops differ.
set -uo pipefail
test_ui=${1:?usage: tray_test.sh path/to/test_ui}
for tool in xvfb-run trayer; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (scripts/deps.sh installs it); tray tests not run"
    exit 0
  fi
done
export QT_QPA_PLATFORM=xcb
exec xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
  trayer --edge top --height 24 --SetDockType true >/dev/null 2>&1 &
  tray=$!
  trap "kill $tray 2>/dev/null; wait $tray 2>/dev/null" EXIT
  "$0" --gtest_filter="TrayTest.*"
' "$test_ui"
