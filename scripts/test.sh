#!/usr/bin/env bash
# Installs the dependencies, builds everything with sanitizers and runs the
# whole test suite: unit, window, integration and interoperability tests, the
# corpus replays and a short libFuzzer run per fuzz target. Every tool is
# installed first, so here a test that could not run is a failure, never a
# pass.
set -euo pipefail
started=$SECONDS
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
jobs=$(nproc)
# shellcheck source=scripts/ccache.sh
. "$root/scripts/ccache.sh"
# A GTEST_SKIP or a script's skip for a missing tool fails instead.
export VELMAR_REQUIRE_ALL=1
# Line tables are all a sanitizer report needs to name file and line; -O1
# keeps the checks fast at a third of the compile time of -O2 -g.
flags="-O1 -g1 -DNDEBUG"

# ctest_all DIR: every test of the tree; a skipped test fails the run too.
ctest_all() {
  local log rc=0
  log=$(mktemp)
  (cd "$1" && ctest --output-on-failure --no-tests=error --timeout 300 -j "$jobs") 2>&1 | tee "$log" || rc=$?
  if grep -q 'The following tests did not run' "$log"; then
    echo "test.sh: tests were skipped; here every test must run" >&2
    rc=1
  fi
  rm -f "$log"
  return "$rc"
}

# One tree: clang builds the programs and tests with ASan + UBSan and the
# fuzz targets as libFuzzer programs over the same core, so core is compiled
# once for both.
# A tree configured with another compiler (an older test.sh) starts afresh.
if [ -f "$root/build/test/CMakeCache.txt" ] &&
   ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++$' "$root/build/test/CMakeCache.txt"; then
  rm -rf "$root/build/test"
fi
cmake -S "$root" -B "$root/build/test" -G Ninja "${cmake_launcher[@]}" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" -DVELMAR_SANITIZE=ON -DVELMAR_FUZZ=ON
cmake --build "$root/build/test" -j "$jobs"
rc=0
ctest_all "$root/build/test" || rc=1

elapsed=$((SECONDS - started))
printf 'test.sh: %s in %dm%02ds\n' "$([ "$rc" = 0 ] && echo passed || echo FAILED)" $((elapsed / 60)) $((elapsed % 60))
exit "$rc"
