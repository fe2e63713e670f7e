# Shared by the bash test scripts: source it, then keep every output of the
# programs under test (their own runs and the servers they talk to) in files
# named *.log, *.txt or *.err under the script's work folder.
#
# ctest sets VELMAR_SANITIZER_EXIT (the exit code of a sanitizer report, set
# apart from an expected refusal's 1) and VELMAR_SKIP_EXIT (a test that cannot
# run here: ctest shows it as skipped, never as passed).
SANITIZER_EXIT=${VELMAR_SANITIZER_EXIT:-86}
SKIP_EXIT=${VELMAR_SKIP_EXIT:-77}
SANITIZER_PATTERN='ERROR: AddressSanitizer|runtime error:|ERROR: LeakSanitizer'

# skip REASON: this test cannot run here.
skip() {
    echo "SKIP: $*"
    exit "$SKIP_EXIT"
}

# sanitizer_reports DIR: prints the kept outputs under DIR that hold a
# sanitizer report; fails only when they cannot be searched.
sanitizer_reports() {
    local rc=0
    grep -rlaE --include='*.log' --include='*.txt' --include='*.err' -- "$SANITIZER_PATTERN" "$1" || rc=$?
    [ "$rc" -le 1 ]
}

# check_sanitizer_reports DIR: shows every report found and fails when there
# is one (or when the outputs cannot be searched).
check_sanitizer_reports() {
    local found
    if ! found=$(sanitizer_reports "$1"); then
        echo "FAIL: cannot search $1 for sanitizer reports" >&2
        return 1
    fi
    [ -z "$found" ] && return 0
    local f
    for f in $found; do
        echo "FAIL: sanitizer report in ${f#"$1"/}:" >&2
        grep -aE -A20 -- "$SANITIZER_PATTERN" "$f" | head -n 60 >&2
    done
    return 1
}

# stop_process PID: ends a server started by the script and collects its
# status; an end other than by the signal (or a clean exit) is a failure.
stop_process() {
    local rc=0
    kill "$1" 2>/dev/null || echo "note: process $1 had already ended" >&2
    wait "$1" 2>/dev/null || rc=$?
    case $rc in
    0 | 143) return 0 ;;
    *) echo "FAIL: process $1 ended with status $rc" >&2; return 1 ;;
    esac
}
