#!/usr/bin/env bash
# Installs the dependencies, builds everything with sanitizers and runs the
# whole test suite: the main tree (g++, ASan + UBSan) and the fuzz tree
# (clang libFuzzer, a corpus replay plus a short fuzzing run per target).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
jobs=$(nproc)

cmake -S "$root" -B "$root/build/test" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMAR_SANITIZE=ON
cmake --build "$root/build/test" -j "$jobs"
(cd "$root/build/test" && ctest --output-on-failure -j "$jobs")

cmake -S "$root" -B "$root/build/fuzz" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVELMAR_FUZZ=ON
cmake --build "$root/build/fuzz" -j "$jobs"
(cd "$root/build/fuzz" && ctest --output-on-failure -j "$jobs")
