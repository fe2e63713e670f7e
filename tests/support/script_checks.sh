# Shared by the bash test scripts: source it, then keep every output of the
# programs under test (their own runs and the servers they talk to) in files
# named *.log, *.txt or *.err under the script's work folder.
#
# ctest sets VELMAR_SANITIZER_EXIT (the exit code of a sanitizer report, set
# apart from an expected refusal's 1) and VELMAR_SKIP_EXIT (a test that cannot
# run here: ctest shows it as skipped, never as passed).
SANITIZER_EXIT=${VELMAR_SANITIZER_EXIT:-86}
SKIP_EXIT=${VELMAR_SKIP_EXIT:-77}
SANITIZER_PATTERN='ERROR: AddressSanitizer|runtime error:|ERROR: LeakSanitizer|WARNING: ThreadSanitizer'

# skip REASON: this test cannot run here. Where the test command installed
# every tool (VELMAR_REQUIRE_ALL=1), a test that cannot run fails.
skip() {
    if [ "${VELMAR_REQUIRE_ALL:-}" = 1 ]; then
        echo "FAIL: required where VELMAR_REQUIRE_ALL is set: $*" >&2
        exit 1
    fi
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

# start_work: a private work folder in $work for the script's files and kept
# outputs. At the end the servers whose pids the script put in `pids` are
# stopped, the outputs are searched for sanitizer reports, and the folder goes
# (kept when KEEP is set).
start_work() {
    work=$(mktemp -d)
    pids=()
    trap finish_work EXIT
}
finish_work() {
    local rc=$? p
    set +e
    for p in "${pids[@]}"; do stop_process "$p" || rc=1; done
    if ! check_sanitizer_reports "$work"; then
        rc=$SANITIZER_EXIT
    fi
    if [ -n "${KEEP:-}" ]; then echo "kept $work" >&2; else rm -rf "$work"; fi
    exit "$rc"
}

# expect_line FILE LINE: FILE holds LINE whole; the script's own `fail` tells.
expect_line() {
    grep -qxF -- "$2" "$1" || { echo "--- $1:" >&2; cat "$1" >&2; fail "missing line: $2"; }
}

# start_testd LOG SPOOL [options...]: starts vlmp-testd ($TESTD) over SPOOL
# for the users of $work/users.ini, adds it to `pids` and sets PORT once it
# listens; a server that ends first or never listens fails the script
# (through its own `fail`).
start_testd() {
    local log=$1 spool=$2 _
    shift 2
    "$TESTD" --users "$work/users.ini" --spool "$spool" --port 0 "$@" > "$log" 2>&1 &
    pids+=($!)
    PORT=
    for _ in $(seq 100); do
        if [ -s "$log" ]; then
            PORT=$(head -n1 "$log" | tr -dc 0-9)
            [ -n "$PORT" ] && return 0
        fi
        kill -0 "${pids[-1]}" 2>/dev/null || { cat "$log" >&2; fail "vlmp-testd ended at start (${log##*/})"; }
        sleep 0.05
    done
    fail "vlmp-testd did not start (${log##*/})"
}

# add_account ROOT NAME PORT USER PASSWORD: an account on the local server.
add_account() {
    printf '%s\n' "$5" | "$VELMAR" --data-root "$1" accounts add "$2" --server 127.0.0.1 --port "$3" \
        --user "$4" --password-stdin > /dev/null || fail "accounts add $2"
}

# run_transfer ROOT OUT [args...]; sets RC (0 or 1: anything else, a
# sanitizer report or a time-out included, fails the test at once). The run
# may take TRANSFER_SECONDS (30).
run_transfer() {
    local root=$1 out=$2; shift 2
    RC=0
    timeout "${TRANSFER_SECONDS:-30}" "$VELMAR" --data-root "$root" send-receive "$@" > "$out" 2>&1 || RC=$?
    case $RC in
    0 | 1) ;;
    *) cat "$out" >&2; fail "send-receive $* ended with status $RC" ;;
    esac
}
