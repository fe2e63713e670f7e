#!/usr/bin/env bash
# Installs the dependencies, builds a release tree and starts the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
# shellcheck source=scripts/ccache.sh
. "$root/scripts/ccache.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja "${cmake_launcher[@]}" -DCMAKE_BUILD_TYPE=Release
# Only the program it starts (and the demo server it needs), not the tests.
cmake --build "$root/build/release" -j "$(nproc)" --target velmar-mail
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display to show the program on (DISPLAY and WAYLAND_DISPLAY are unset)." >&2
  echo "Run it under a virtual X server: xvfb-run -a -s '-screen 0 1280x1024x24' $0" >&2
  exit 1
fi
# The demo runs a local test server with two accounts in a throwaway data root.
exec "$root/build/release/velmar-mail" --demo
