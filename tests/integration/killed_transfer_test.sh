#!/bin/bash
# A reception of 50 messages killed (SIGKILL) at random points and started
# again until a run completes: every message ends up filed exactly once in
# the Inbox, and nothing that was filed is left on the server. Run inside
# keyring_session.sh.
#   killed_transfer_test.sh VELMAR VLMP_TESTD
# The kill points come from a fixed seed, printed first; KILL_SEED=N picks
# another one.
set -euo pipefail
VELMAR=$1
TESTD=$2
. "$(dirname "$0")/../support/script_checks.sh"

MESSAGES=50
KILLS=8
SEED=${KILL_SEED:-20240611}
RANDOM=$SEED
echo "kill points from seed $SEED (repeat with KILL_SEED=$SEED)"

start_work

run=
fail() {
    [ -z "$run" ] || kill -KILL "$run" 2>/dev/null || true
    echo "FAIL [killed, seed $SEED]: $*" >&2
    exit 1
}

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
spool=$work/spool
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR" "$spool"

start_testd "$work/testd.log" "$spool" --lifetime 240

# listing FOLDER: the folder's index lines (a failing list fails the test).
listing() {
    "$VELMAR" --data-root "$root" list "$1" 2>> "$work/list.err" || fail "velmar list $1 failed"
}

# Message files in Bob's Inbox, and on the server (any user's spool).
inbox_files() { find "$inbox" -maxdepth 1 -type f -name '*.dat' 2>/dev/null | wc -l; }
# Sets FILED and PROGRESS (0 to twice MESSAGES): the messages filed, plus
# those gone from the server. Globs only, no process: polled while a run works.
measure() {
    local in_inbox=("$inbox"/*.dat) on_server=("$spool"/*/*.dat)
    FILED=${#in_inbox[@]}
    PROGRESS=$((FILED + MESSAGES - ${#on_server[@]}))
}
server_ids() {
    find "$spool" -mindepth 2 -maxdepth 2 -type f -name '*.dat' -printf '%f\n' | sed 's/^[0-9]*-//; s/\.dat$//' | sort
}

# Between runs and at the end: no message filed twice, in the index or as a file.
expect_no_duplicates() {
    local list ids files
    list=$(listing 'Bob\Inbox\')
    ids=$(printf '%s\n' "$list" | awk -F '\t' 'NF { print $1 }' | sort)
    [ -z "$(printf '%s\n' "$ids" | uniq -d)" ] || { printf '%s\n' "$list" >&2; fail "$1: an Id listed twice"; }
    [ -z "$(printf '%s\n' "$list" | awk -F '\t' 'NF { print $3 }' | sort | uniq -d)" ] ||
        { printf '%s\n' "$list" >&2; fail "$1: a subject listed twice"; }
    files=$(inbox_files)
    [ "$files" -le "$MESSAGES" ] || { ls -la "$inbox" >&2; fail "$1: $files files in the Inbox"; }
}

head -c 30000 /dev/urandom > "$work/attachment.bin"
add_account "$root" Alice "$PORT" alice@example.org alice-secret
add_account "$root" Bob "$PORT" bob@example.org bob-secret
for i in $(seq -w 1 "$MESSAGES"); do
    "$VELMAR" --data-root "$root" pack --outbox --account Alice --to bob@example.org --subject "Message $i" \
        --body "Body of message $i" --attach "$work/attachment.bin" > /dev/null || fail "pack $i"
done
run_transfer "$root" "$work/send.txt" --send-only --account Alice
[ "$RC" = 0 ] || { cat "$work/send.txt" >&2; fail "sending exit $RC"; }
expect_line "$work/send.txt" "$MESSAGES e-mails sent"
sent=$(listing 'Alice\Sent\')
sent_ids=$(printf '%s\n' "$sent" | awk -F '\t' 'NF { print $1 }' | sort)
subjects=$(printf '%s\n' "$sent" | awk -F '\t' 'NF { print $3 }' | sort)
[ "$(printf '%s\n' "$sent_ids" | sort -u | wc -l)" = "$MESSAGES" ] || fail "Sent does not list $MESSAGES Ids"
[ "$(server_ids)" = "$sent_ids" ] || fail "the server does not hold what was sent"

# Each round kills Bob's reception: now and then after a random delay (while
# it logs in and lists), mostly once a few more messages are filed (or, all
# filed, once some are gone from the server), then a few milliseconds later;
# so the kills land while messages are filed, before the index is written,
# and between the filing and the server's removes.
shopt -s nullglob
completed=
for round in $(seq "$KILLS"); do
    measure
    [ "$PROGRESS" -lt $((2 * MESSAGES)) ] || break # all done, only the run's end was cut
    out=$work/round-$round.txt
    "$VELMAR" --data-root "$root" send-receive --receive-only --account Bob > "$out" 2>&1 &
    run=$!
    if [ $((RANDOM % 5)) = 0 ]; then
        ms=$((RANDOM % 800))
        at="after $ms ms"
        sleep "$((ms / 1000)).$(printf '%03d' $((ms % 1000)))"
    else
        if [ "$FILED" -lt "$MESSAGES" ]; then
            watch=FILED
            goal=$((FILED + 1 + RANDOM % 16))
            [ "$goal" -le "$MESSAGES" ] || goal=$MESSAGES
            # The index is written and the removes sent a little after the last filing.
            ms=$((goal == MESSAGES ? RANDOM % 100 : RANDOM % 10))
        else
            watch=PROGRESS
            goal=$((PROGRESS + 1 + RANDOM % (2 * MESSAGES - PROGRESS)))
            ms=$((RANDOM % 10))
        fi
        at="at $goal $watch + $ms ms"
        deadline=$((SECONDS + 20))
        while kill -0 "$run" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do
            measure
            [ "${!watch}" -lt "$goal" ] || break
        done
        [ "$SECONDS" -lt "$deadline" ] || fail "round $round: the run hangs"
        sleep "0.$(printf '%03d' "$ms")"
    fi
    kill -KILL "$run" 2>/dev/null || true
    rc=0
    { wait "$run"; } 2>/dev/null || rc=$?
    run=
    measure
    echo "round $round: killed $at; $FILED filed, progress $PROGRESS, status $rc"
    case $rc in
    0) completed=$round ;;
    137) ;;
    *) cat "$out" >&2; fail "round $round ended with status $rc" ;;
    esac
    expect_no_duplicates "round $round"
    [ -z "$completed" ] || break
done

if [ -z "$completed" ]; then
    run_transfer "$root" "$work/last.txt" --receive-only --account Bob
    [ "$RC" = 0 ] || { cat "$work/last.txt" >&2; fail "the run after the kills exit $RC"; }
fi

# Every message once: as many index lines and files as were sent, the same
# Ids and subjects.
expect_no_duplicates "the end"
list=$(listing 'Bob\Inbox\')
count=$(printf '%s\n' "$list" | awk 'NF { n++ } END { print n + 0 }')
[ "$count" = "$MESSAGES" ] || { printf '%s\n' "$list" >&2; fail "the Inbox lists $count messages, not $MESSAGES"; }
[ "$(printf '%s\n' "$list" | awk -F '\t' 'NF { print $1 }' | sort)" = "$sent_ids" ] ||
    { printf '%s\n' "$list" >&2; fail "the Inbox does not list each sent Id once"; }
[ "$(printf '%s\n' "$list" | awk -F '\t' 'NF { print $3 }' | sort)" = "$subjects" ] ||
    { printf '%s\n' "$list" >&2; fail "the Inbox does not list each subject once"; }
[ "$(inbox_files)" = "$MESSAGES" ] || { ls -la "$inbox" >&2; fail "$(inbox_files) message files in the Inbox"; }

# Nothing filed stays on the server (its deletions run in the background).
for _ in $(seq 100); do
    [ -n "$(server_ids)" ] || break
    sleep 0.05
done
left=$(comm -12 <(server_ids) <(printf '%s\n' "$sent_ids"))
[ -z "$left" ] || fail "filed but left on the server: $(printf '%s\n' "$left" | wc -l)"
run_transfer "$root" "$work/again.txt" --receive-only --account Bob
[ "$RC" = 0 ] || { cat "$work/again.txt" >&2; fail "the run after the end exit $RC"; }
expect_line "$work/again.txt" "No new messages"
left=$(find "$root/.reception" "$TMPDIR" -maxdepth 1 -type f 2>/dev/null | wc -l)
[ "$left" = 0 ] || { ls -la "$root/.reception" "$TMPDIR" >&2; fail "reception files left behind"; }
echo "ok [killed, seed $SEED]"
