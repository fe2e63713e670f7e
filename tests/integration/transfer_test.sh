#!/bin/bash
# Send / Receive runs of the velmar tool against vlmp-testd over loopback.
# Run inside keyring_session.sh so account and proxy passwords live in a real
# (throw-away) keyring.
#   transfer_test.sh VELMAR VLMP_TESTD SCENARIO
# Scenarios: exchange, proxy, faults, refused, check, abort.
# Every command's status is checked; the output of every program run (the
# servers' included) is kept under the work folder and searched for sanitizer
# reports at the end.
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
FullName=Alice Archer
Created=2011-05-07T14:03:22+02:00
[bob]
Address=bob@example.org
Password=bob-secret
FullName=Bob Baker
Created=2012-01-02T03:04:05Z
EOF

# Starts a server with the given fault options; sets PORT.
start_server() {
    local name=$1 log=$work/testd-$1.log; shift
    mkdir -p "$work/spool-$name"
    start_testd "$log" "$work/spool-$name" --lifetime 60 "$@"
}

# Ends the last server started.
stop_last_server() {
    stop_process "${pids[-1]}" || fail "server ended badly"
    unset 'pids[-1]'
}

# expect_count ROOT FOLDER N: the folder lists N messages (a failing list
# fails the test, it never counts as empty).
expect_count() {
    local listing count
    listing=$("$VELMAR" --data-root "$1" list "$2" 2>> "$work/list.err") || fail "velmar list $2 failed"
    count=$(printf '%s\n' "$listing" | awk 'NF { n++ } END { print n + 0 }')
    [ "$count" = "$3" ] || { printf '%s\n' "$listing" >&2; fail "$2 holds $count messages, not $3"; }
}

# expect_empty_dir DIR: DIR exists and holds nothing.
expect_empty_dir() {
    local listing
    listing=$(ls -A "$1") || fail "cannot list $1"
    [ -z "$listing" ] || { ls -la "$1" >&2; fail "$2"; }
}

make_message() { # ROOT ACCOUNT TO SUBJECT [--password PW]
    local root=$1 acc=$2 to=$3 subject=$4; shift 4
    "$VELMAR" --data-root "$root" pack --outbox --account "$acc" --to "$to" --subject "$subject" \
        --body "First body of $subject" --body "Second body, with more words" \
        --attach "$work/attachment.bin" "$@" > /dev/null || fail "pack $subject"
}

head -c 200000 /dev/urandom > "$work/attachment.bin"
[ "$(stat -c %s "$work/attachment.bin")" = 200000 ] || fail "attachment fixture"

case "$SCENARIO" in
exchange|proxy)
    start_server main
    root=$work/root
    add_account "$root" Alice "$PORT" alice@example.org alice-secret
    add_account "$root" Bob "$PORT" bob@example.org bob-secret
    if [ "$SCENARIO" = proxy ]; then
        command -v microsocks > /dev/null || skip "microsocks is not installed; proxy scenario not run"
        PPORT=$(( 20000 + RANDOM % 20000 ))
        microsocks -i 127.0.0.1 -p "$PPORT" -u proxyuser -P proxy-secret > "$work/socks.log" 2>&1 &
        pids+=($!)
        sleep 0.3
        # The older settings form with the password in the file: the tool
        # files it in the keyring and drops it from the file.
        cat > "$root/velmar-mail.ini" <<EOF
[Proxy]
Enabled=1
Address=127.0.0.1
Port=$PPORT
Authenticate=1
Username=proxyuser
Password=proxy-secret
EOF
    fi
    make_message "$root" Alice bob@example.org "Plain hello"
    make_message "$root" Alice bob@example.org "Protected hello" --password msg-secret

    run_transfer "$root" "$work/run1.txt"
    [ "$RC" = 0 ] || { cat "$work/run1.txt" >&2; fail "first run exit $RC"; }
    expect_line "$work/run1.txt" "E-mail successfully sent"
    expect_line "$work/run1.txt" "The requested tasks were completed successfully"
    expect_line "$work/run1.txt" "2 new e-mails received"
    expect_line "$work/run1.txt" "2 e-mails sent"
    ! grep -q '^>>>  ' "$work/run1.txt" || { cat "$work/run1.txt" >&2; fail "failure lines"; }
    if [ "$SCENARIO" = proxy ]; then
        ! grep -q 'proxy-secret' "$root/velmar-mail.ini" || fail "proxy password left in the settings file"
    fi
    expect_count "$root" 'Alice\Outbox\' 0
    expect_count "$root" 'Alice\Sent\' 2
    expect_count "$root" 'Bob\Inbox\' 2
    # Both messages arrive whole: bodies and the attachment, the protected
    # one with its password.
    files=("$root"/Accounts/Bob/Inbox/*.dat)
    [ "${#files[@]}" = 2 ] && [ -f "${files[0]}" ] || fail "Bob's Inbox files: ${files[*]}"
    for f in "${files[@]}"; do
        out="$work/x-$(basename "$f")"
        mkdir -p "$out"
        # 0: readable as it is; 3: protected, a password is needed.
        inspect=0
        "$VELMAR" inspect "$f" > "$out.txt" 2>&1 || inspect=$?
        case $inspect in
        0) "$VELMAR" extract "$f" "$out" > /dev/null 2>> "$work/extract.err" || fail "extract $f" ;;
        3) printf 'msg-secret' | "$VELMAR" extract "$f" "$out" --password-stdin > /dev/null 2>> "$work/extract.err" ||
               fail "extract protected $f" ;;
        *) cat "$out.txt" >&2; fail "inspect $f ended with status $inspect" ;;
        esac
        grep -q '^First body of ' "$out/body-1.txt" || fail "first body of $f"
        grep -qx 'Second body, with more words' "$out/body-2.txt" || fail "second body of $f"
        cmp -s "$out/attachment.bin" "$work/attachment.bin" || fail "attachment of $f"
    done

    # The account check over the same path: log-in and personal information.
    timeout 30 "$VELMAR" --data-root "$root" accounts check Bob > "$work/check.txt" 2>&1 || \
        { cat "$work/check.txt" >&2; fail "accounts check"; }
    expect_line "$work/check.txt" "Full name: Bob Baker"
    expect_line "$work/check.txt" "Account successfully verified"

    run_transfer "$root" "$work/run2.txt" --receive-only
    [ "$RC" = 0 ] || { cat "$work/run2.txt" >&2; fail "second run exit $RC"; }
    expect_line "$work/run2.txt" "No new messages"
    if [ "$SCENARIO" = proxy ]; then
        # Without the proxy the server cannot be reached: the runs above went through it.
        stop_last_server
        run_transfer "$root" "$work/run3.txt" --receive-only
        [ "$RC" = 1 ] || { cat "$work/run3.txt" >&2; fail "run without the proxy exit $RC"; }
        grep -q '^>>>  ' "$work/run3.txt" || fail "no failure line without the proxy"
        grep -qF "cannot connect through the proxy 127.0.0.1:$PPORT" "$work/run3.txt" ||
            { cat "$work/run3.txt" >&2; fail "the failure does not name the proxy"; }
    fi
    ;;

faults)
    # Replies in 1-byte pieces and two integrity failures: the file goes out three times.
    start_server frag --fragment 1 --fail-sends 2
    root=$work/root
    add_account "$root" Alice "$PORT" alice@example.org alice-secret
    add_account "$root" Bob "$PORT" bob@example.org bob-secret
    make_message "$root" Alice bob@example.org "Through small pieces"
    run_transfer "$root" "$work/frag.txt"
    [ "$RC" = 0 ] || { cat "$work/frag.txt" >&2; fail "fragmented run exit $RC"; }
    [ "$(grep -cxF '>>>  Integrity verification FAILED' "$work/frag.txt")" = 2 ] || { cat "$work/frag.txt" >&2; fail "two integrity failures"; }
    [ "$(grep -cxF 'E-mail successfully sent' "$work/frag.txt")" = 1 ] || fail "sent once accepted"
    expect_line "$work/frag.txt" "1 new e-mail received"
    expect_count "$root" 'Bob\Inbox\' 1

    # The second of three listed messages is not found.
    start_server miss --missing 2
    root3=$work/root3
    add_account "$root3" Alice "$PORT" alice@example.org alice-secret
    add_account "$root3" Bob "$PORT" bob@example.org bob-secret
    for s in one two three; do make_message "$root3" Alice bob@example.org "Message $s"; done
    run_transfer "$root3" "$work/send3.txt" --send-only
    [ "$RC" = 0 ] || { cat "$work/send3.txt" >&2; fail "send three"; }
    run_transfer "$root3" "$work/miss.txt" --receive-only --account Bob
    [ "$RC" = 0 ] || { cat "$work/miss.txt" >&2; fail "missing run exit $RC"; }
    expect_line "$work/miss.txt" ">>>  Requested e-mail (ID) not found"
    expect_line "$work/miss.txt" "3 new e-mails received"
    expect_count "$root3" 'Bob\Inbox\' 2
    ;;

refused)
    # A refused log-in on the first of two accounts: the second proceeds; the
    # summary is the last-error line and the exit status 1.
    root2=$work/root2
    start_server refused
    root=$work/root
    add_account "$root" Alice "$PORT" alice@example.org alice-secret
    add_account "$root2" First "$PORT" alice@example.org wrong-password
    add_account "$root2" Second "$PORT" bob@example.org bob-secret
    make_message "$root" Alice bob@example.org "For the second account"
    run_transfer "$root" "$work/send.txt" --send-only --account Alice
    [ "$RC" = 0 ] || { cat "$work/send.txt" >&2; fail "send for the refusal scenario"; }
    run_transfer "$root2" "$work/refused.txt" --receive-only
    [ "$RC" = 1 ] || { cat "$work/refused.txt" >&2; fail "refused run exit $RC"; }
    expect_line "$work/refused.txt" ">>>  Incorrect username or password"
    ! grep -qxF "1 new e-mail received" "$work/refused.txt" || fail "summary must be the error"
    expect_line "$work/refused.txt" "E-mail successfully received"
    # The run's last lines, without the tool's own closing message on stderr.
    summary=$(grep -v '^velmar: ' "$work/refused.txt" | tail -n 2 | head -n1) || fail "no summary"
    [ "$summary" = '>>>  Last error: "Incorrect username or password"' ] || \
        { cat "$work/refused.txt" >&2; fail "summary line"; }
    expect_count "$root2" 'Second\Inbox\' 1
    ;;

check)
    # `accounts check` keeps what the server told, as the accounts manager
    # does: the account is verified and its mail carries the full name. A
    # refused check keeps nothing; a password given for the check only is
    # never stored.
    start_server main
    root=$work/root
    add_account "$root" Bob "$PORT" bob@example.org bob-secret
    "$VELMAR" --data-root "$root" accounts add Alice --server 127.0.0.1 --port "$PORT" --user alice@example.org \
        < /dev/null > /dev/null || fail "accounts add Alice"
    # listed NAME CREATED REALNAME: what `accounts list` and its JSON say of NAME.
    listed() {
        "$VELMAR" --data-root "$root" accounts list > "$work/list.txt" || fail "accounts list"
        awk -F '\t' -v n="$1" -v c="$2" '$1 == n && $5 == c { found = 1 } END { exit !found }' "$work/list.txt" ||
            { cat "$work/list.txt" >&2; fail "$1 is not listed as $2"; }
        "$VELMAR" --data-root "$root" accounts list --json > "$work/list.json" || fail "accounts list --json"
        python3 -c 'import json, sys; a = {x["name"]: x for x in json.load(open(sys.argv[1]))}[sys.argv[2]]
sys.exit(a["realName"] != sys.argv[3])' "$work/list.json" "$1" "$3" ||
            { cat "$work/list.json" >&2; fail "$1 has not the full name \"$3\""; }
    }
    listed Bob unverified ""

    RC=0
    printf 'wrong' | timeout 30 "$VELMAR" --data-root "$root" accounts check Alice --password-stdin \
        > "$work/refused.txt" 2>&1 || RC=$?
    [ "$RC" = 1 ] || { cat "$work/refused.txt" >&2; fail "a refused check exit $RC"; }
    listed Alice unverified ""

    timeout 30 "$VELMAR" --data-root "$root" accounts check Bob > "$work/check.txt" 2>&1 ||
        { cat "$work/check.txt" >&2; fail "accounts check Bob"; }
    listed Bob 2012-01-02T03:04:05Z "Bob Baker"
    tr -d '\r' < "$root/Accounts/accounts.ini" > "$work/accounts.txt"
    expect_line "$work/accounts.txt" "ReplyEmail.Name=Bob Baker"
    expect_line "$work/accounts.txt" "ReturnEmail.Name=Bob Baker"
    "$VELMAR" --data-root "$root" pack --outbox --account Bob --to alice@example.org --subject Named \
        --body Hello > /dev/null || fail "pack from Bob"
    files=("$root"/Accounts/Bob/Outbox/*.dat)
    "$VELMAR" inspect "${files[0]}" --json > "$work/named.json" || fail "inspect the packed message"
    python3 -c 'import json, sys; sys.exit(json.load(open(sys.argv[1]))["Head"]["From"]["Name"] != "Bob Baker")' \
        "$work/named.json" || { cat "$work/named.json" >&2; fail "the packed message has no From name"; }

    printf 'alice-secret' | timeout 30 "$VELMAR" --data-root "$root" accounts check Alice --password-stdin \
        > "$work/check-stdin.txt" 2>&1 || { cat "$work/check-stdin.txt" >&2; fail "accounts check Alice"; }
    listed Alice 2011-05-07T14:03:22+02:00 "Alice Archer"
    RC=0
    "$VELMAR" --data-root "$root" send-receive --account Alice < /dev/null > "$work/nopassword.txt" 2>&1 || RC=$?
    [ "$RC" = 1 ] || { cat "$work/nopassword.txt" >&2; fail "send-receive of Alice exit $RC"; }
    expect_line "$work/nopassword.txt" "velmar: no password is stored for account Alice"
    ;;

abort)
    # The server closes in the middle of a delivery: nothing half-written
    # stays in the Inbox, the message stays on the server, and a new run
    # against a healthy server fetches it.
    start_server cut --cut-after 5000
    CUTPORT=$PORT
    root=$work/root
    add_account "$root" Alice "$CUTPORT" alice@example.org alice-secret
    add_account "$root" Bob "$CUTPORT" bob@example.org bob-secret
    make_message "$root" Alice bob@example.org "Cut short"
    export TMPDIR=$work/tmp; mkdir -p "$TMPDIR"
    run_transfer "$root" "$work/cut.txt"
    [ "$RC" = 1 ] || { cat "$work/cut.txt" >&2; fail "a cut run must fail, exit $RC"; }
    expect_line "$work/cut.txt" "Connection closed"
    expect_count "$root" 'Bob\Inbox\' 0
    expect_empty_dir "$TMPDIR" "reception file left behind"
    expect_empty_dir "$root/.reception" "reception file left behind"
    # The same spool behind a healthy server: the message is still there.
    stop_last_server
    mv "$work/spool-cut" "$work/spool-healthy"
    start_server healthy
    sed -i "s/^VlmpPort=.*/VlmpPort=$PORT/" "$root/Accounts/accounts.ini"
    [ "$(grep -c "^VlmpPort=$PORT\$" "$root/Accounts/accounts.ini")" = 2 ] || fail "accounts not moved to the new port"
    run_transfer "$root" "$work/again.txt" --receive-only
    [ "$RC" = 0 ] || { cat "$work/again.txt" >&2; fail "run after the cut exit $RC"; }
    expect_line "$work/again.txt" "1 new e-mail received"
    expect_count "$root" 'Bob\Inbox\' 1
    expect_empty_dir "$TMPDIR" "temporary files left behind"
    expect_empty_dir "$root/.reception" "reception files left behind"
    ;;
*)
    fail "unknown scenario"
    ;;
esac
echo "ok [$SCENARIO]"
