#!/usr/bin/env bash
# The velmar tool on a full disk (a small tmpfs in a private mount namespace):
# the lock is taken, messages are listed, backed up to another disk and
# deleted for good, which makes room; a write that cannot be made says the
# disk is full and changes nothing; receiving stops at once, the mail left on
# the server (vlmp-testd on loopback) for a run after room was made.
#   usage: full_disk_test.sh PATH-TO-velmar PATH-TO-vlmp-testd
set -uo pipefail
VELMAR=${1:?usage: full_disk_test.sh PATH-TO-velmar PATH-TO-vlmp-testd}
TESTD=${2:?usage: full_disk_test.sh PATH-TO-velmar PATH-TO-vlmp-testd}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../support/script_checks.sh"

if [ -z "${VELMAR_FULL_DISK_NS:-}" ]; then
    # Mounting needs a mount namespace of our own: as an unprivileged user
    # through a user namespace, as root directly.
    for how in "-rm" "-m"; do
        if unshare $how true 2>/dev/null; then
            VELMAR_FULL_DISK_NS=1 exec unshare $how bash "$0" "$@"
        fi
    done
    skip "no private mount namespace here (unshare refused) for a small tmpfs"
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/velmar-full.XXXXXX") || exit 1
# start_testd's conventions: its users in $work, its pid in `pids`.
work=$WORK
pids=()
fail() { echo "FAIL: $*" >&2; exit 1; }
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; umount "$WORK/disk" 2>/dev/null; rm -rf "$WORK"' EXIT
mkdir -p "$WORK/disk" "$WORK/elsewhere"
mount -t tmpfs -o size=2m,mode=0700 tmpfs "$WORK/disk" || skip "cannot mount a tmpfs in the namespace"
DATA=$WORK/disk/data
v() { "$VELMAR" --data-root "$DATA" "$@"; }

passed=0
failed=0
bad() { failed=$((failed + 1)); echo "FAIL: $*" >&2; }
run() { # run WANTED DESCRIPTION COMMAND...: keeps the output in last.out / last.err
    local want=$1 what=$2; shift 2
    "$@" >"$WORK/last.out" 2>"$WORK/last.err" </dev/null
    local got=$?
    cat "$WORK/last.out" "$WORK/last.err" >>"$WORK/all.log"
    if [ "$got" -eq "$want" ]; then passed=$((passed + 1)); else bad "$what: exit $got, wanted $want: $(head -c 400 "$WORK/last.err")"; fi
}
says() { # says DESCRIPTION TEXT: the last command's error output holds TEXT
    if grep -qF -- "$2" "$WORK/last.err"; then passed=$((passed + 1)); else bad "$1: no \"$2\" in: $(head -c 400 "$WORK/last.err")"; fi
}
must() { "$@" >>"$WORK/all.log" 2>&1 || { echo "FAIL: fixture step failed: ${*:0:3}: $(tail -c 300 "$WORK/all.log")" >&2; exit 1; }; }

# ---- fixture: an account with three messages in its Outbox, two in Trash ----
must v accounts add Home --server 127.0.0.1 --port 1 --user home@example.com
for i in 1 2 3; do
    must v pack --outbox --account Home --to bob@example.com --subject "Message $i" --body "Body $i"
done
must v move Home/Outbox --all --to "\\Trash\\"
must v move Home/Trash "$(v list Home/Trash | head -n 1 | cut -f1)" --to "\\Outbox\\"
trash_ids=$(v list Home/Trash | cut -f1)
[ "$(echo "$trash_ids" | wc -l)" -eq 2 ] || { echo "FAIL: fixture: two messages in Trash wanted" >&2; exit 1; }
before_outbox=$(v list Home/Outbox)

# ---- a message for Bob waits on a local server (its spool on another disk) ----
printf '[alice]\nAddress=alice@example.org\nPassword=alice-secret\n[bob]\nAddress=bob@example.org\nPassword=bob-secret\n' \
    >"$WORK/users.ini"
mkdir -p "$WORK/spool"
start_testd "$WORK/testd.log" "$WORK/spool" --lifetime 100
for who in alice bob; do
    must v accounts add "$who" --server 127.0.0.1 --port "$PORT" --user "$who@example.org"
done
head -c 300000 /dev/zero | tr '\0' x >"$WORK/body.txt"
must v pack --outbox --account alice --to bob@example.org --subject "For Bob" --body "@$WORK/body.txt"
printf 'alice-secret\n' | v send-receive --account alice --password-stdin --send-only >>"$WORK/all.log" 2>&1 ||
    { echo "FAIL: fixture: Alice's message was not sent" >&2; exit 1; }

# ---- fill the disk to the last block ----
dd if=/dev/zero of="$WORK/disk/filler" bs=4096 >/dev/null 2>&1
: >"$WORK/disk/probe" 2>/dev/null
if printf x >>"$WORK/disk/probe" 2>/dev/null; then
    bad "the disk is not full"
fi
rm -f "$WORK/disk/probe"

# ---- what must work on a full disk ----
run 0 "list on a full disk" v list Home/Outbox
[ "$(cat "$WORK/last.out")" = "$before_outbox" ] && passed=$((passed + 1)) || bad "list shows other messages"
run 0 "backup to another disk" v backup create "$WORK/elsewhere/all.vlb"
run 0 "the backup elsewhere checks" v backup verify "$WORK/elsewhere/all.vlb"

# ---- a write that needs room says the disk is full and changes nothing ----
run 1 "a folder made on a full disk" v folders create Home/Inbox Made
says "a folder made on a full disk" "disk is full"
run 1 "a move on a full disk" v move Home/Outbox --all --to "\\Trash\\"
says "a move on a full disk" "disk is full"
run 0 "the Outbox after the refused move" v list Home/Outbox
[ "$(cat "$WORK/last.out")" = "$before_outbox" ] && passed=$((passed + 1)) || bad "a refused move changed the Outbox"

# ---- receiving onto the full disk ends at once; the mail stays on the server ----
start=$(date +%s)
printf 'bob-secret\n' | timeout 60 "$VELMAR" --data-root "$DATA" send-receive --account bob --password-stdin \
    --receive-only >"$WORK/last.out" 2>"$WORK/last.err"
rc=$?
cat "$WORK/last.out" "$WORK/last.err" >>"$WORK/all.log"
[ "$rc" -eq 1 ] && passed=$((passed + 1)) || bad "receiving onto a full disk: exit $rc, wanted 1"
[ $(($(date +%s) - start)) -lt 30 ] && passed=$((passed + 1)) || bad "receiving onto a full disk waited for the time-out"
grep -qF "the disk is full" "$WORK/last.out" "$WORK/last.err" && passed=$((passed + 1)) ||
    bad "receiving onto a full disk does not say the disk is full: $(tail -c 400 "$WORK/last.out")"

# ---- deleting for good makes room ----
run 0 "empty Trash on a full disk" v empty Home/Trash --yes
run 0 "Trash after emptying" v list Home/Trash
[ ! -s "$WORK/last.out" ] && passed=$((passed + 1)) || bad "Trash still lists: $(cat "$WORK/last.out")"
for id in $trash_ids; do
    [ ! -e "$DATA/Accounts/Home/Trash/$id.dat" ] && passed=$((passed + 1)) || bad "$id.dat is still in Trash"
done
rm -f "$WORK/disk/filler"
run 0 "repair finds nothing missing afterwards" v repair Home/Trash
run 0 "Trash after the repair" v list Home/Trash
[ ! -s "$WORK/last.out" ] && passed=$((passed + 1)) || bad "the emptied Trash lists after a repair: $(cat "$WORK/last.out")"

# With room again, the message left on the server arrives.
printf 'bob-secret\n' | timeout 60 "$VELMAR" --data-root "$DATA" send-receive --account bob --password-stdin \
    --receive-only >>"$WORK/all.log" 2>&1 && passed=$((passed + 1)) || bad "receiving after room was made failed"
v list bob/Inbox >"$WORK/last.out" 2>>"$WORK/all.log"
grep -q "For Bob" "$WORK/last.out" && passed=$((passed + 1)) || bad "the message left on the server did not arrive"

check_sanitizer_reports "$WORK" || failed=$((failed + 1))
echo "full disk: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
