#!/usr/bin/env bash
# Builds the fuzz tree (clang, libFuzzer, ASan + UBSan) and fuzzes every
# target for SECONDS each, starting from its committed seeds. Inputs that
# reach new code are merged into tests/fuzz/corpus/<target>/ (review and
# commit them); a crash leaves its input under the build tree's artifacts/
# and makes the script fail at the end, after every target has had its turn.
#   usage: scripts/fuzz.sh SECONDS [TARGET...]
#   VELMAR_FUZZ_BUILD: the build folder (default build/fuzz)
set -euo pipefail
seconds=${1:?usage: scripts/fuzz.sh SECONDS [TARGET...]}
shift
[[ "$seconds" =~ ^[0-9]+$ ]] || { echo "SECONDS must be a whole number" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELMAR_FUZZ_BUILD:-$root/build/fuzz}
corpora=$root/tests/fuzz/corpus

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVELMAR_FUZZ=ON > /dev/null
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
    for src in "$root"/tests/fuzz/fuzz_*.cpp; do
        targets+=("$(basename "$src" .cpp)")
    done
fi
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

# As under ctest: a sanitizer report stops at once with its own exit code.
export ASAN_OPTIONS=${ASAN_OPTIONS:-exitcode=86:halt_on_error=1:abort_on_error=0:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-exitcode=86:halt_on_error=1:print_stacktrace=1}
artifacts=$build/artifacts
mkdir -p "$artifacts"
failed=()
for name in "${targets[@]}"; do
    corpus=$corpora/$name
    found=$build/finds/$name
    mkdir -p "$corpus" "$found"
    before=$(find "$corpus" -type f | wc -l)
    echo "== $name: $seconds s from $before seeds"
    rc=0
    "$build/tests/fuzz/$name" -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=10 \
        -print_final_stats=1 -artifact_prefix="$artifacts/$name-" "$found" "$corpus" \
        > "$build/$name.log" 2>&1 || rc=$?
    if [ "$rc" -ne 0 ]; then
        tail -n 40 "$build/$name.log" >&2
        echo "== $name: FAILED (exit $rc); inputs in $artifacts" >&2
        failed+=("$name")
    fi
    # Only what adds coverage to the seeds goes into the committed corpus.
    "$build/tests/fuzz/$name" -merge=1 -rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=10 \
        "$corpus" "$found" > "$build/$name-merge.log" 2>&1 ||
        { tail -n 20 "$build/$name-merge.log" >&2; failed+=("$name (merge)"); }
    after=$(find "$corpus" -type f | wc -l)
    echo "== $name: $((after - before)) new inputs in tests/fuzz/corpus/$name"
done
if [ "${#failed[@]}" -gt 0 ]; then
    echo "fuzzing found faults in: ${failed[*]}" >&2
    exit 1
fi
echo "all ${#targets[@]} targets ran $seconds s without a fault"
