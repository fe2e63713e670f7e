#!/usr/bin/env bash
# The velmar tool's backup and account-file commands, with the archive
# cross-checked by an independent reader and writer (backup_ref.py) in both
# directions, and the accounts left as they were by a damaged archive.
#   usage: backup_cli_test.sh PATH-TO-velmar
set -uo pipefail
VELMAR=${1:?usage: backup_cli_test.sh PATH-TO-velmar}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../support/script_checks.sh"
command -v python3 >/dev/null || skip "python3 is not installed; the reference reader cannot run"
REF=(python3 "$HERE/backup_ref.py")
WORK=$(mktemp -d "${TMPDIR:-/tmp}/velmar-backup.XXXXXX") || exit 1
trap 'rm -rf "$WORK"' EXIT
cd "$WORK" || exit 1
DATA=$WORK/data
ACC=$DATA/Accounts
v() { "$VELMAR" --data-root "$DATA" "$@"; }

passed=0
failed=0
bad() { failed=$((failed + 1)); echo "FAIL: $*" >&2; }
check_exit() { # check_exit WANTED DESCRIPTION COMMAND...
    local want=$1 what=$2; shift 2
    "$@" >"$WORK/last.out" 2>"$WORK/last.err" </dev/null
    local got=$?
    cat "$WORK/last.err" >>"$WORK/all.err"
    if [ "$got" -eq "$want" ]; then passed=$((passed + 1)); else bad "$what: exit $got, wanted $want: $(head -c 400 "$WORK/last.err")"; fi
}
same_tree() { # same_tree DESCRIPTION A B
    if diff -r "$2" "$3" >"$WORK/diff.txt" 2>&1; then passed=$((passed + 1)); else bad "$1: $(head -c 400 "$WORK/diff.txt")"; fi
}
must() { "$@" || { echo "FAIL: fixture step failed: $*" >&2; exit 1; }; }

# ---- fixture: two accounts, a message and an empty file ----
for name in Work Home; do
    must v accounts add "$name" --server 127.0.0.1 --port 1 --user "$(echo "$name" | tr A-Z a-z)@example.com" \
        >/dev/null 2>>"$WORK/all.err"
done
printf 'a stored message\n' >"$ACC/Work/Inbox/0123.dat"
: >"$ACC/Home/Inbox/empty.dat"
head -c 300000 /dev/urandom >"$ACC/Work/Sent/big.dat"

# ---- the program's archive, read by the reference ----
check_exit 0 "backup create" v backup create made.vlb
check_exit 0 "reference lists the program's archive" "${REF[@]}" list made.vlb
cp last.out ref-list.txt
check_exit 0 "backup verify" v backup verify made.vlb
if diff <(sort ref-list.txt) <(sort last.out) >/dev/null && grep -q '^Accounts\\accounts.ini	' ref-list.txt \
    && grep -q '^Accounts\\Work\\Sent\\big.dat	300000$' ref-list.txt; then
    passed=$((passed + 1))
else
    bad "verify and the reference disagree or miss files"
fi
check_exit 0 "reference extracts the program's archive" "${REF[@]}" extract made.vlb ref-out
same_tree "reference extraction equals the accounts folder" "$ACC" ref-out/Accounts

# ---- the reference's archive, restored by the program ----
must cp -r "$ACC" "$WORK/Accounts"
printf 'only in the reference archive\n' >"$WORK/Accounts/Home/Inbox/extra.dat"
must "${REF[@]}" write "$WORK/Accounts" ref.vlb
check_exit 2 "restore without --yes and without a terminal" v backup restore ref.vlb
check_exit 0 "restore of the reference's archive" v backup restore ref.vlb --yes
same_tree "restored folder equals the reference's source" "$WORK/Accounts" "$ACC"

# ---- damaged archives change nothing ----
must cp -r "$ACC" before
head -c -7 made.vlb >cut.vlb
check_exit 1 "verify of a truncated archive" v backup verify cut.vlb
check_exit 1 "restore of a truncated archive" v backup restore cut.vlb --yes
grep -q 'Cannot read source file' last.err || bad "truncated restore says why: $(cat last.err)"
same_tree "a truncated archive leaves the accounts" before "$ACC"
printf 'not an archive' >junk.vlb
check_exit 1 "restore of a file that is no archive" v backup restore junk.vlb --yes
same_tree "a non-archive leaves the accounts" before "$ACC"
must mkdir nolist
must cp -r "$ACC" nolist/Accounts
must rm nolist/Accounts/accounts.ini
must "${REF[@]}" write nolist/Accounts nolist.vlb
check_exit 1 "restore of a whole archive without accounts.ini" v backup restore nolist.vlb --yes
grep -q 'no Accounts\\accounts.ini.*(the accounts were not changed)' last.err \
    || bad "a restore without the account list says why: $(cat last.err)"
same_tree "an archive without accounts.ini leaves the accounts" before "$ACC"

# ---- damaged files: each named; the others restored only with --skip-damaged ----
rm -rf before && must cp -r "$ACC" before
must "${REF[@]}" damage made.vlb two-bad.vlb 'Accounts\Work\Inbox\0123.dat' 'Accounts\Work\Sent\big.dat'
check_exit 3 "restore of an archive with two damaged files" v backup restore two-bad.vlb --yes
for named in 'Accounts\Work\Inbox\0123.dat (CRC error)' 'Accounts\Work\Sent\big.dat (CRC error)' \
    'nothing was restored (the accounts were not changed); --skip-damaged restores the other'; do
    grep -qF -- "$named" last.err || bad "the refusal names \"$named\": $(cat last.err)"
done
same_tree "a refused restore leaves the accounts" before "$ACC"
check_exit 2 "--skip-damaged belongs to restore" v backup verify two-bad.vlb --skip-damaged
printf 'work-secret' | v accounts edit Work --password-stdin >/dev/null 2>>"$WORK/all.err" || bad "a password for Work"
check_exit 0 "restore skipping the damaged files" v backup restore two-bad.vlb --yes --skip-damaged
grep -qx 'skipped 2 damaged files:' last.out || bad "the summary counts the skipped files: $(cat last.out)"
grep -qF '  Accounts\Work\Sent\big.dat (CRC error)' last.out || bad "the summary names the skipped files: $(cat last.out)"
grep -q 'this account has no password stored and cannot connect until one is given.*: Home$' last.out \
    || bad "the summary names the account without a password, and only it: $(cat last.out)"
rm -rf skipped-want && must cp -r ref-out/Accounts skipped-want
must rm skipped-want/Work/Inbox/0123.dat skipped-want/Work/Sent/big.dat
same_tree "the others are restored" skipped-want "$ACC"
must "${REF[@]}" damage made.vlb bad-list.vlb 'Accounts\accounts.ini'
rm -rf before && must cp -r "$ACC" before
check_exit 1 "a damaged accounts.ini restores nothing, skipping or not" v backup restore bad-list.vlb --yes --skip-damaged
grep -qF 'accounts.ini is damaged (CRC error), so nothing can be restored from it' last.err \
    || bad "the damaged list says why: $(cat last.err)"
same_tree "a damaged accounts.ini leaves the accounts" before "$ACC"
check_exit 0 "a sound restore brings back the skipped files" v backup restore made.vlb --yes
same_tree "the sound archive's files are back" ref-out/Accounts "$ACC"

# ---- the same for a contacts archive ----
for who in Ann Bob; do
    printf 'BEGIN:VCARD\nVERSION:3.0\nFN:%s\nEMAIL:%s@example.com\nEND:VCARD\n' "$who" "$who"
done >two.vcf
check_exit 0 "contacts import" v contacts import two.vcf
check_exit 0 "contacts backup" v contacts backup c.vlc
card=$("${REF[@]}" list c.vlc | cut -f1 | grep -v 'contacts.xml$' | head -1)
must "${REF[@]}" damage c.vlc c-bad.vlc "$card"
rm -rf contacts-before && must cp -r "$DATA/Contacts" contacts-before
check_exit 3 "contacts restore of an archive with a damaged card" v contacts restore c-bad.vlc --yes
grep -qF -- "$card (CRC error)" last.err || bad "the contacts refusal names the card: $(cat last.err)"
same_tree "a refused contacts restore leaves the contacts" contacts-before "$DATA/Contacts"
check_exit 0 "contacts restore skipping the damaged card" v contacts restore c-bad.vlc --yes --skip-damaged
grep -qF "  $card (CRC error)" last.out || bad "the contacts summary names the card: $(cat last.out)"
[ ! -e "$DATA/$(printf '%s' "$card" | tr '\\' /)" ] && passed=$((passed + 1)) || bad "the damaged card was restored"

# ---- a restore stopped between its renames: the next command with the lock puts the accounts back ----
rm -rf before && must cp -r "$ACC" before
must mv "$ACC" "$DATA/.Accounts.old-Zq9x1A"
check_exit 0 "list without the lock touches nothing" v accounts list
[ -d "$DATA/.Accounts.old-Zq9x1A" ] && passed=$((passed + 1)) || bad "a reader moved the folder set aside"
check_exit 0 "backup after the stopped restore" v backup create recovered.vlb
grep -q 'A restore of the accounts was cut short before it was complete: the accounts are back' last.err \
    || bad "the start says what it did: $(cat last.err)"
same_tree "the accounts set aside are back" before "$ACC"
check_exit 0 "the next command" v backup create again.vlb
[ ! -s last.err ] && passed=$((passed + 1)) || bad "told twice: $(cat last.err)"

# ---- a folder whose path a backup could not hold is never made ----
check_exit 1 "a folder name of 240 characters" v folders create Work/Inbox "$(printf 'n%.0s' $(seq 240))"
grep -q 'bytes long in a backup, which holds at most 255' last.err || bad "the long name's refusal says why: $(cat last.err)"
check_exit 0 "backup after the refused folder" v backup create after.vlb

# ---- account files and the list operations ----
check_exit 0 "export" v accounts export Work work.vla
check_exit 0 "rename" v accounts rename Work Office
check_exit 0 "import" v accounts import work.vla
check_exit 0 "move up" v accounts move Home up
check_exit 0 "disable" v accounts disable Office
check_exit 0 "edit" v accounts edit Home --server mail.example.com --reply 'Me <me@example.com>'
check_exit 1 "edit with a bad address" v accounts edit Home --user nobody
check_exit 2 "field option on rename" v accounts rename Home Two --server x
check_exit 0 "list" v accounts list
printf 'Home\thome@example.com\tmail.example.com:1\tactive\nOffice\twork@example.com\t127.0.0.1:1\tinactive\nWork\twork@example.com\t127.0.0.1:1\tactive\n' >want-list.txt
cut -f1-4 last.out | diff - want-list.txt >/dev/null && passed=$((passed + 1)) || bad "list after the operations: $(cat last.out)"
[ -d "$ACC/Work/Trash" ] && [ -f "$ACC/Office/Inbox/0123.dat" ] && passed=$((passed + 1)) || bad "folders after import and rename"
for cmd in "backup --help" "accounts --help"; do
    check_exit 0 "$cmd" v $cmd
done

check_sanitizer_reports "$WORK" || failed=$((failed + 1))
echo "backup_cli: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
