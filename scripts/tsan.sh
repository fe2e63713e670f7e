#!/usr/bin/env bash
# A ThreadSanitizer build of the unit and window tests in build/tsan, run
# through ctest. Not part of scripts/test.sh: a second build of everything.
# The tests that bound how long the event loop waits (label timing) are left
# out: the sanitizer slows every step several times over.
#   scripts/tsan.sh [ctest arguments...]
set -euo pipefail
started=$SECONDS
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
jobs=$(nproc)
# shellcheck source=scripts/ccache.sh
. "$root/scripts/ccache.sh"
flags="-O1 -g1 -DNDEBUG"
# g++: the ThreadSanitizer runtime of clang 14 aborts when Qt starts a
# process (its clone-based fork), which the window tests do.
cmake -S "$root" -B "$root/build/tsan" -G Ninja "${cmake_launcher[@]}" \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" -DVELMAR_TSAN=ON -DVELMAR_BENCH=OFF
cmake --build "$root/build/tsan" -j "$jobs"
# ctest gives every test its TSAN_OPTIONS: a report ends the process with
# the sanitizer's own exit code.
rc=0
(cd "$root/build/tsan" && ctest --output-on-failure --no-tests=error --timeout 600 -j "$jobs" -L 'unit|window' -LE timing "$@") || rc=1
elapsed=$((SECONDS - started))
printf 'tsan.sh: %s in %dm%02ds\n' "$([ "$rc" = 0 ] && echo passed || echo FAILED)" $((elapsed / 60)) $((elapsed % 60))
exit "$rc"
