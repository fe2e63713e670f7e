#!/bin/bash
# A hostile or broken VLMP server (vlmp-testd with fault options) against the
# velmar tool: whatever it delivers, no filed message is replaced or hidden,
# nothing it delivered badly is filed or removed from it, and a run that went
# wrong exits 1 with one line on stderr.
#   hostile_test.sh VELMAR VLMP_TESTD SCENARIO
# Scenarios: cut, swapped, garbled, altered.
set -euo pipefail
VELMAR=$1
TESTD=$2
SCENARIO=$3
. "$(dirname "$0")/../support/script_checks.sh"

start_work

fail() { echo "FAIL [$SCENARIO]: $*" >&2; exit 1; }

cat > "$work/users.ini" <<'EOF'
[alice]
Address=alice@example.org
Password=alice-secret
[bob]
Address=bob@example.org
Password=bob-secret
EOF

root=$work/root
inbox=$root/Accounts/Bob/Inbox
spool=

# start_server NAME [faults...]: a server over the spool of the previous one
# (the messages it holds stay); sets PORT and points both accounts at it.
start_server() {
    local name=$1 log=$work/testd-$1.log; shift
    if [ -n "$spool" ]; then
        stop_process "${pids[-1]}" || fail "server before $name ended badly"
        unset 'pids[-1]'
        mv "$spool" "$work/spool-$name"
    else
        mkdir "$work/spool-$name"
    fi
    spool=$work/spool-$name
    start_testd "$log" "$spool" --lifetime 60 "$@"
    if [ -f "$root/Accounts/accounts.ini" ]; then
        sed -i "s/^VlmpPort=.*/VlmpPort=$PORT/" "$root/Accounts/accounts.ini" || fail "accounts.ini"
    fi
}

add_account() { # NAME USER PASSWORD
    printf '%s\n' "$3" | "$VELMAR" --data-root "$root" accounts add "$1" --server 127.0.0.1 --port "$PORT" \
        --user "$2" --password-stdin > /dev/null || fail "accounts add $1"
}

send_to_bob() { # SUBJECT...
    local s
    for s in "$@"; do
        "$VELMAR" --data-root "$root" pack --outbox --account Alice --to bob@example.org --subject "$s" \
            --body "Body of $s" --attach "$work/attachment.bin" > /dev/null || fail "pack $s"
    done
    receive "$work/send.txt" "$work/send.err" --send-only --account Alice
    [ "$RC" = 0 ] || { cat "$work/send.txt" >&2; fail "sending for the scenario exit $RC"; }
}

# receive OUT ERR [args]: Bob's run (or the given one); sets RC, 0 or 1 only.
receive() {
    local out=$1 err=$2; shift 2
    [ $# -gt 0 ] || set -- --receive-only --account Bob
    RC=0
    timeout 30 "$VELMAR" --data-root "$root" send-receive "$@" > "$out" 2> "$err" || RC=$?
    case $RC in
    0 | 1) ;;
    *) cat "$out" "$err" >&2; fail "send-receive $* ended with status $RC" ;;
    esac
}

# A run that went wrong: exit 1, its error as the summary and as the one
# line on stderr.
expect_failed_run() { # OUT ERR TEXT-IN-THE-ERROR
    [ "$RC" = 1 ] || { cat "$1" >&2; fail "run exit $RC, not 1"; }
    local summary
    summary=$(tail -n 2 "$1" | head -n 1)
    case $summary in
    ">>>  Last error: \""*"$3"*) ;;
    *) cat "$1" >&2; fail "summary line: $summary" ;;
    esac
    ! grep -q 'new e-mails\? received' "$1" || { cat "$1" >&2; fail "a failed run reads as a success"; }
    [ "$(wc -l < "$2")" = 1 ] || { cat "$2" >&2; fail "not one line on stderr"; }
    grep -q "^velmar: send-receive: .*$3" "$2" || { cat "$2" >&2; fail "stderr line"; }
}

expect_count() { # FOLDER N
    local listing count
    listing=$("$VELMAR" --data-root "$root" list "$1" 2>> "$work/list.err") || fail "velmar list $1 failed"
    count=$(printf '%s\n' "$listing" | awk 'NF { n++ } END { print n + 0 }')
    [ "$count" = "$2" ] || { printf '%s\n' "$listing" >&2; fail "$1 holds $count messages, not $2"; }
}

# Message files in Bob's Inbox (not the index).
inbox_files() { find "$inbox" -maxdepth 1 -type f -name '*.dat' | wc -l; }

expect_no_receptions() {
    local left
    left=$(find "$root/.reception" "${TMPDIR:-/tmp}" -maxdepth 1 -type f -name '*.dat' 2>/dev/null | wc -l)
    [ "$left" = 0 ] || { ls -la "$root/.reception" >&2; fail "reception files left behind"; }
}

# The spool behind a healthy server still holds what the hostile one
# delivered badly: one run files it all.
expect_all_filed_after() { # N
    start_server healthy
    receive "$work/healthy.txt" "$work/healthy.err"
    [ "$RC" = 0 ] || { cat "$work/healthy.txt" "$work/healthy.err" >&2; fail "healthy run exit $RC"; }
    [ ! -s "$work/healthy.err" ] || { cat "$work/healthy.err" >&2; fail "stderr after a good run"; }
    expect_count 'Bob\Inbox\' "$1"
    [ "$(inbox_files)" = "$1" ] || fail "Inbox files after the healthy run"
    expect_no_receptions
}

export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"
head -c 50000 /dev/urandom > "$work/attachment.bin"

case "$SCENARIO" in
cut)
    # The connection drops in the middle of the delivery.
    start_server cut --cut-after 5000
    add_account Alice alice@example.org alice-secret
    add_account Bob bob@example.org bob-secret
    send_to_bob "Cut short"
    # A reception a killed run left behind (its process is long gone), and a
    # file of the user's that only looks alike.
    mkdir -p "$root/.reception"
    printf 'partial' > "$root/.reception/999999999-1-abcdefgh.dat"
    printf 'mine' > "$root/.reception/notes.txt"
    receive "$work/cut.txt" "$work/cut.err"
    expect_failed_run "$work/cut.txt" "$work/cut.err" "lost before its tasks were done"
    expect_count 'Bob\Inbox\' 0
    [ "$(inbox_files)" = 0 ] || fail "a cut message left a file in the Inbox"
    [ ! -e "$root/.reception/999999999-1-abcdefgh.dat" ] || fail "stale reception not cleared"
    [ -f "$root/.reception/notes.txt" ] || fail "a file of another name was removed"
    rm "$root/.reception/notes.txt"
    expect_no_receptions
    expect_all_filed_after 1
    ;;

swapped)
    # Each delivery holds another message than the one asked for.
    start_server swapped --swap-delivery
    add_account Alice alice@example.org alice-secret
    add_account Bob bob@example.org bob-secret
    send_to_bob "First" "Second"
    receive "$work/swapped.txt" "$work/swapped.err"
    expect_failed_run "$work/swapped.txt" "$work/swapped.err" "was delivered damaged"
    [ "$(grep -c '^>>>  E-mail [0-9a-f]\{32\} was delivered damaged' "$work/swapped.txt")" = 2 ] || \
        { cat "$work/swapped.txt" >&2; fail "both deliveries reported"; }
    expect_count 'Bob\Inbox\' 0
    [ "$(inbox_files)" = 0 ] || fail "a swapped message was filed"
    expect_no_receptions
    expect_all_filed_after 2
    ;;

garbled)
    # A delivery with a correct CRC whose header cannot be read.
    start_server garbled --garble-header
    add_account Alice alice@example.org alice-secret
    add_account Bob bob@example.org bob-secret
    send_to_bob "Unreadable"
    receive "$work/garbled.txt" "$work/garbled.err"
    expect_failed_run "$work/garbled.txt" "$work/garbled.err" "could not be read"
    expect_count 'Bob\Inbox\' 0
    [ "$(inbox_files)" = 0 ] || fail "an unreadable message left a file in the Inbox"
    expect_no_receptions
    expect_all_filed_after 1
    ;;

altered)
    # The server keeps a message it said it removed, then delivers it again
    # with other bytes: the filed copy stays as it is, the new bytes are
    # filed beside it; delivered once more unchanged, it is found filed.
    start_server keeping --keep-removed
    add_account Alice alice@example.org alice-secret
    add_account Bob bob@example.org bob-secret
    send_to_bob "Delivered twice"
    receive "$work/first.txt" "$work/first.err"
    [ "$RC" = 0 ] || { cat "$work/first.txt" >&2; fail "first run exit $RC"; }
    expect_count 'Bob\Inbox\' 1
    filed=$(find "$inbox" -maxdepth 1 -type f -name '*.dat')
    cp "$filed" "$work/filed-copy.dat"
    id=$(basename "$filed" .dat)

    start_server altered --keep-removed --alter-delivery
    receive "$work/altered.txt" "$work/altered.err"
    [ "$RC" = 0 ] || { cat "$work/altered.txt" "$work/altered.err" >&2; fail "altered run exit $RC"; }
    expect_line "$work/altered.txt" "1 new e-mail received"
    cmp -s "$filed" "$work/filed-copy.dat" || fail "the filed message was changed"
    beside=$(find "$inbox" -maxdepth 1 -type f -name '*.dat' ! -name "$id.dat") || fail "cannot list the Inbox"
    [ "$(printf '%s\n' "$beside" | grep -c .)" = 1 ] || { ls -la "$inbox" >&2; fail "no copy filed beside"; }
    [[ "$(basename "$beside" .dat)" =~ ^[0-9a-f]{32}$ ]] || fail "the copy beside is not named by a message Id: $beside"
    ! cmp -s "$beside" "$filed" || fail "the copy beside holds the filed bytes"
    expect_count 'Bob\Inbox\' 2

    start_server again
    receive "$work/again.txt" "$work/again.err"
    [ "$RC" = 0 ] || { cat "$work/again.txt" >&2; fail "third run exit $RC"; }
    expect_count 'Bob\Inbox\' 2
    [ "$(inbox_files)" = 2 ] || { ls -la "$inbox" >&2; fail "the same bytes were filed again"; }
    cmp -s "$filed" "$work/filed-copy.dat" || fail "the filed message was changed"
    receive "$work/empty.txt" "$work/empty.err"
    [ "$RC" = 0 ] || fail "last run exit $RC"
    expect_line "$work/empty.txt" "No new messages"
    expect_no_receptions
    ;;

*)
    fail "unknown scenario"
    ;;
esac
echo "ok [$SCENARIO]"
