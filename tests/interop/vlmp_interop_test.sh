#!/bin/bash
# Send / Receive runs of the velmar tool against the independent Python VLMP
# server, once plainly and once with 1-byte reply fragments and two 0x22
# answers.  Run inside keyring_session.sh so account passwords live in a real
# (throw-away) keyring.
#   vlmp_interop_test.sh VELMAR REF_SERVER_PY
# Every command's status is checked; every output is kept under the work
# folder and searched for sanitizer reports at the end.
set -euo pipefail
VELMAR=$1
SERVER=$2
. "$(dirname "$0")/../support/script_checks.sh"
command -v python3 > /dev/null || skip "python3 is not installed; the reference server cannot run"

start_work
TRANSFER_SECONDS=60
PHASE=setup

fail() { echo "FAIL [interop $PHASE]: $*" >&2; exit 1; }

cat > "$work/users.json" <<'EOF'
[
  {"address": "alice@example.org", "password": "alice-secret",
   "full_name": "Alice Archer", "created": "2011-05-07T14:03:22+02:00"},
  {"address": "bob@example.org", "password": "bob Secret:1",
   "full_name": "Bob Baker", "created": "2012-01-02T03:04:05Z"}
]
EOF

# start_server NAME [options...]; sets PORT and LOG.
start_server() {
    local name=$1; shift
    LOG=$work/server-$name.log
    python3 "$SERVER" --users "$work/users.json" --port 0 --lifetime 110 "$@" > "$LOG" 2>&1 &
    pids+=($!)
    PORT=
    for _ in $(seq 200); do
        if [ -s "$LOG" ]; then
            PORT=$(head -n1 "$LOG" | tr -dc 0-9)
            [ -n "$PORT" ] && return 0
        fi
        kill -0 "${pids[-1]}" 2>/dev/null || { cat "$LOG" >&2; fail "the reference server ended at start"; }
        sleep 0.05
    done
    cat "$LOG" >&2
    fail "the reference server did not start"
}

# folder_listing ROOT FOLDER: sets LISTING to the folder's JSON listing; a
# failing list fails the test (it never reads as an empty folder).
folder_listing() {
    LISTING=$("$VELMAR" --data-root "$1" list "$2" --json 2>> "$work/list.err") || fail "velmar list $2 failed"
}

# folder_ids ROOT FOLDER: sets IDS to the Ids of the folder's messages, one a line.
folder_ids() {
    folder_listing "$1" "$2"
    IDS=$(printf '%s' "$LISTING" | python3 -c 'import json, sys; [print(e["Id"]) for e in json.load(sys.stdin)]') ||
        fail "listing of $2 is not JSON: $LISTING"
}

# expect_count ROOT FOLDER N
expect_count() {
    local count
    folder_ids "$1" "$2"
    count=$(printf '%s\n' "$IDS" | awk 'NF { n++ } END { print n + 0 }')
    [ "$count" = "$3" ] || fail "$2 holds [$IDS], not $3 messages"
}

BODY2=$'Second body,\r\nwith a line break and more words'
make_message() { # ROOT ACCOUNT TO SUBJECT [--password PW]
    local root=$1 acc=$2 to=$3 subject=$4; shift 4
    "$VELMAR" --data-root "$root" pack --outbox --account "$acc" --to "$to" --subject "$subject" \
        --body "First body of $subject" --body "$BODY2" \
        --attach "$work/attachment.bin" "$@" > /dev/null || fail "pack $subject"
}

# check_inbox ROOT ACCOUNT COUNT: the Inbox holds COUNT messages, each with
# both bodies and the attachment byte for byte.
check_inbox() {
    local root=$1 acc=$2 count=$3 ids id f out subject
    expect_count "$root" "$acc\\Inbox\\" "$count"
    ids=$IDS
    for id in $ids; do
        f=$root/Accounts/$acc/Inbox/$id.dat
        [ -f "$f" ] || fail "no file for $id"
        # Stored as received: the delivery code at offset 4, the checked CRC zeroed.
        [ "$(od -An -tx1 -j4 -N9 "$f" | tr -d ' \n' | sed 's/^\(..\)........\(........\)$/\1 \2/')" = "31 00000000" ] ||
            fail "stored $id does not hold 0x31 and a zero CRC"
        out=$work/x-$PHASE-$id
        mkdir -p "$out"
        # 0: extracted as it is; 3: protected, a password is needed.
        rc=0
        "$VELMAR" extract "$f" "$out" > "$out.txt" 2>&1 || rc=$?
        case $rc in
        0) ;;
        3) printf 'msg-secret' | "$VELMAR" extract "$f" "$out" --password-stdin > "$out.txt" 2>&1 ||
               { cat "$out.txt" >&2; fail "extract protected $f"; } ;;
        *) cat "$out.txt" >&2; fail "extract $f ended with status $rc" ;;
        esac
        folder_listing "$root" "$acc\\Inbox\\"
        subject=$(printf '%s' "$LISTING" |
            python3 -c 'import json, sys; print([e["Subject"] for e in json.load(sys.stdin) if e["Id"] == sys.argv[1]][0])' "$id") ||
            fail "no subject for $id"
        cmp -s "$out/body-1.txt" <(printf '%s' "First body of $subject") || fail "first body of $id"
        cmp -s "$out/body-2.txt" <(printf '%s' "$BODY2") || fail "second body of $id"
        cmp -s "$out/attachment.bin" "$work/attachment.bin" || fail "attachment of $id"
    done
}

head -c 60000 /dev/urandom > "$work/attachment.bin"
[ "$(stat -c %s "$work/attachment.bin")" = 60000 ] || fail "attachment fixture"

# --- plainly: one plain and one protected message from Alice to Bob
PHASE=plain
start_server plain
root=$work/root
add_account "$root" Alice "$PORT" alice@example.org alice-secret
add_account "$root" Bob "$PORT" bob@example.org 'bob Secret:1'
make_message "$root" Alice bob@example.org "Plain hello"
make_message "$root" Alice bob@example.org "Protected hello" --password msg-secret

run_transfer "$root" "$work/run1.txt"
[ "$RC" = 0 ] || { cat "$work/run1.txt" "$LOG" >&2; fail "first run exit $RC"; }
! grep -q '^>>>  ' "$work/run1.txt" || { cat "$work/run1.txt" >&2; fail "failure lines"; }
expect_line "$work/run1.txt" "2 new e-mails received"
expect_line "$work/run1.txt" "2 e-mails sent"
expect_count "$root" 'Alice\Outbox\' 0
expect_count "$root" 'Alice\Sent\' 2
check_inbox "$root" Bob 2
[ "$(grep -c ' SEND #' "$LOG")" = 2 ] || { cat "$LOG" >&2; fail "the server saw other than two sends"; }
[ "$(grep -c ' REMOVE .* -> 0x71' "$LOG")" = 2 ] || { cat "$LOG" >&2; fail "both removed on the server"; }

run_transfer "$root" "$work/run2.txt" --receive-only
[ "$RC" = 0 ] || { cat "$work/run2.txt" >&2; fail "second run exit $RC"; }
expect_line "$work/run2.txt" "No new messages"

timeout 30 "$VELMAR" --data-root "$root" accounts check Bob > "$work/check.txt" 2>&1 ||
    { cat "$work/check.txt" "$LOG" >&2; fail "accounts check"; }
expect_line "$work/check.txt" "Full name: Bob Baker"
expect_line "$work/check.txt" "Account successfully verified"

# A wrong password is refused with the right text.
root_bad=$work/root-bad
add_account "$root_bad" Wrong "$PORT" alice@example.org not-the-password
run_transfer "$root_bad" "$work/bad.txt" --receive-only
[ "$RC" = 1 ] || { cat "$work/bad.txt" >&2; fail "refused run exit $RC"; }
expect_line "$work/bad.txt" ">>>  Incorrect username or password"

# --- replies in 1-byte pieces, and 0x22 to the first two sends
PHASE=faults
start_server faults --fragment 1 --fail-sends 2
root=$work/root-faults
add_account "$root" Alice "$PORT" alice@example.org alice-secret
add_account "$root" Bob "$PORT" bob@example.org 'bob Secret:1'
make_message "$root" Alice bob@example.org "Through small pieces"
run_transfer "$root" "$work/frag.txt"
[ "$RC" = 0 ] || { cat "$work/frag.txt" "$LOG" >&2; fail "fragmented run exit $RC"; }
[ "$(grep -cxF '>>>  Integrity verification FAILED' "$work/frag.txt")" = 2 ] ||
    { cat "$work/frag.txt" >&2; fail "two integrity failures"; }
[ "$(grep -cxF 'E-mail successfully sent' "$work/frag.txt")" = 1 ] || fail "sent once accepted"
expect_line "$work/frag.txt" "1 new e-mail received"
[ "$(grep -c ' SEND #' "$LOG")" = 3 ] || { cat "$LOG" >&2; fail "the file was not sent three times"; }
[ "$(grep -c ' SEND #.* crc=ok .*-> 0x22' "$LOG")" = 2 ] || { cat "$LOG" >&2; fail "two intact sends answered 0x22"; }
[ "$(grep -c ' SEND #.* -> 0x21' "$LOG")" = 1 ] || { cat "$LOG" >&2; fail "the third send accepted"; }
expect_count "$root" 'Alice\Sent\' 1
check_inbox "$root" Bob 1

echo "ok [interop]"
