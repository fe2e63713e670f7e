#!/usr/bin/env bash
# Builds the benchmarks in a release tree and prints their ratio lines.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMAR_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
for b in "$build"/bench/*_bench; do
  echo "== $(basename "$b")"
  "$b" "$@" | grep -E '_ratio|_kib|=' || true
done
