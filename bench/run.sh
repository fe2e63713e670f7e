#!/usr/bin/env bash
# Builds the benchmarks in a release tree and prints their ratio lines.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMAR_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
for b in "$build"/bench/*_bench; do
  echo "== $(basename "$b")"
  run=("$b")
  # Start-up is timed as a user sees it: with a session bus (else every
  # start would launch one for the password store) and under an X server (a
  # virtual one when there is no display).
  if [[ $(basename "$b") == startup_bench ]]; then
    if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]] && command -v dbus-run-session >/dev/null; then
      run=(dbus-run-session -- "${run[@]}")
    fi
    if [[ -z "${DISPLAY:-}" ]] && command -v xvfb-run >/dev/null; then
      run=(xvfb-run -a -s "-screen 0 1280x1024x24" "${run[@]}")
    fi
  fi
  "${run[@]}" "$@" | grep -E '_ratio|_kib|=' || true
done
