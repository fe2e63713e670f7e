#!/usr/bin/env bash
# Cross-checks message containers between the velmar tool and the independent
# Python reader/writer container_ref.py, in both directions, plain and
# protected (AES-128/192/256 by password length). With --7zip, only the
# reference's AES stream against 7-Zip's WinZip-AES entries (skipped, exit
# VELMAR_SKIP_EXIT, where 7-Zip is not installed).
#   usage: container_interop_test.sh PATH-TO-velmar [--7zip]
set -uo pipefail

VELMAR=${1:?usage: container_interop_test.sh PATH-TO-velmar [--7zip]}
MODE=${2:-}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../support/script_checks.sh"
command -v python3 >/dev/null || skip "python3 is not installed; the reference reader cannot run"
REF=(python3 "$HERE/container_ref.py")
SEVENZ=
if [ "$MODE" = --7zip ]; then
    SEVENZ=$(command -v 7zz || command -v 7z) || skip "7-Zip (7zz or 7z) is not installed; AES cross-check not run"
fi
WORK=$(mktemp -d "${TMPDIR:-/tmp}/velmar-interop.XXXXXX") || exit 1
trap 'rm -rf "$WORK"' EXIT
cd "$WORK" || exit 1

passed=0
failed=0
ok() { passed=$((passed + 1)); }
bad() { failed=$((failed + 1)); echo "FAIL: $*" >&2; }
check() { # check DESCRIPTION COMMAND...
    local what=$1; shift
    if "$@"; then ok; else bad "$what"; fi
}
check_exit() { # check_exit WANTED DESCRIPTION COMMAND...
    local want=$1 what=$2; shift 2
    "$@" >"$WORK/last.out" 2>"$WORK/last.err"
    local got=$?
    # Kept for the search for sanitizer reports at the end.
    cat "$WORK/last.err" >>"$WORK/all.err"
    if [ "$got" -eq "$want" ]; then ok; else bad "$what: exit $got, wanted $want: $(head -c 400 "$WORK/last.err")"; fi
}
# Fixture steps: one that fails makes every later check meaningless.
must() {
    "$@" || { echo "FAIL: fixture step failed: $*" >&2; exit 1; }
}

# ---- fixtures ----
must mkdir -p src
printf 'Hello, interop.' >src/body1.txt
: >src/body2.txt
printf 'Gr\xc3\xbc\xc3\x9fe <&> "quoted"\r\nsecond line\nthird\ttabbed\n' >src/body3.txt
# More than one 262,144-byte chunk even after compression: random bytes with text between.
{ head -c 200000 /dev/urandom; seq 1 30000; head -c 150000 /dev/urandom; } >src/mixed.bin
[ "$(stat -c %s src/mixed.bin)" -gt 350000 ] || { echo "bad fixture"; exit 1; }
LONG=$(python3 -c "print('L' * 250 + '.data', end='')")
printf 'small attachment\n' >"src/$LONG"
printf 'plain text attachment\n' >src/note.txt
P31=pw-31-bytes-for-aes-128-xxxxxxx
P32=pw-32-bytes-for-aes-192-xxxxxxxx
P48=pw-48-bytes-for-aes-256-xxxxxxxxxxxxxxxxxxxxxxxx
[ ${#P31} -eq 31 ] && [ ${#P32} -eq 32 ] && [ ${#P48} -eq 48 ] && [ ${#LONG} -eq 255 ] || { echo "bad fixture"; exit 1; }

BODIES_SIZE=$(( $(stat -c %s src/body1.txt) + $(stat -c %s src/body2.txt) + $(stat -c %s src/body3.txt) ))
ATTS_SIZE=$(( $(stat -c %s src/mixed.bin) + $(stat -c %s "src/$LONG") + $(stat -c %s src/note.txt) ))
BODY3=$(cat src/body3.txt; printf x)
BODY3=${BODY3%x}

COMMON_ARGS=(--from "Sender@Example.COM" --from-name "Sam Sender" --to rcpt1@example.org --to "Rcpt2@Example.NET"
             --subject "Interop <&> Gr$(printf '\xc3\xbc')ße" --body "$(cat src/body1.txt)" --body ""
             --body "$BODY3" --attach src/mixed.bin --attach "src/$LONG" --attach src/note.txt)

# Header fields that both sides must agree on (python reads the header JSON from argv[1]).
check_header() { # check_header JSON-FILE ENCRYPTION PRIORITY
    python3 -c '
import json, sys
h = json.load(open(sys.argv[1], encoding="utf-8"))
h = h.get("Head", h)
want = {"From": {"Name": "Sam Sender", "Email": "sender@example.com"},
        "Addressees": ["rcpt1@example.org", "rcpt2@example.net"], "OriginalCount": 2,
        "Subject": "Interop <&> Grüße", "Encryption": sys.argv[2], "Password": "External",
        "Priority": sys.argv[3], "Status": "Correct", "Compression": "Deflate", "Version": "1.0",
        "BodiesSize": int(sys.argv[4]), "AttachmentsSize": int(sys.argv[5]), "PostMasters": []}
bad = ["%s: %r != %r" % (k, h.get(k), v) for k, v in want.items() if h.get(k) != v]
if len(h.get("Id", "")) != 32 or h["Id"] != h["Id"].lower():
    bad.append("Id %r" % h.get("Id"))
if not h.get("Created", "").endswith("Z") or len(h["Created"]) != 20:
    bad.append("Created %r (TZ=UTC)" % h.get("Created"))
for e in bad:
    print("  header " + e, file=sys.stderr)
sys.exit(1 if bad else 0)
' "$1" "$2" "$3" "$BODIES_SIZE" "$ATTS_SIZE"
}

check_files() { # check_files DIR: bodies and attachments byte for byte
    local dir=$1 rc=0
    cmp -s "$dir/body-1.txt" src/body1.txt || { echo "  body-1 differs" >&2; rc=1; }
    cmp -s "$dir/body-2.txt" src/body2.txt || { echo "  body-2 (empty) differs" >&2; rc=1; }
    cmp -s "$dir/body-3.txt" src/body3.txt || { echo "  body-3 differs" >&2; rc=1; }
    cmp -s "$dir/mixed.bin" src/mixed.bin || { echo "  mixed.bin differs" >&2; rc=1; }
    cmp -s "$dir/$LONG" "src/$LONG" || { echo "  255-byte name attachment differs or is missing" >&2; rc=1; }
    cmp -s "$dir/note.txt" src/note.txt || { echo "  note.txt differs" >&2; rc=1; }
    [ ! -e "$dir/body-4.txt" ] || { echo "  a fourth body appeared" >&2; rc=1; }
    return $rc
}

# ---- 0. the reference AES stream agrees with 7-Zip's WinZip-AES entries ----
if [ "$MODE" = --7zip ]; then
    for mode in AES128 AES192 AES256; do
        rm -f z.zip z.out
        check_exit 0 "7-Zip writes a $mode entry" "$SEVENZ" a -tzip -mem=$mode -mx=0 -p"$P31" z.zip src/mixed.bin
        check_exit 0 "reference decrypts a 7-Zip $mode entry" "${REF[@]}" zip-decrypt z.zip "$P31"
        check "reference decrypts a 7-Zip $mode entry to the original" cmp -s last.out src/mixed.bin
    done
    for pw in "$P31" "$P32" "$P48"; do
        rm -rf z.zip zx
        check "reference writes an entry (password ${#pw} bytes)" \
            "${REF[@]}" zip-encrypt z.zip mixed.bin "$pw" <src/mixed.bin
        check_exit 0 "7-Zip decrypts a reference entry (password ${#pw} bytes)" "$SEVENZ" x -p"$pw" -ozx z.zip
        check "7-Zip decrypts a reference entry to the original (password ${#pw} bytes)" cmp -s zx/mixed.bin src/mixed.bin
    done
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
    exit
fi

# ---- 1. velmar pack -> reference read ----
n=0
for pw in "" "$P31" "$P32" "$P48"; do
    n=$((n + 1))
    enc=None; prio=High
    [ -n "$pw" ] && { enc=AES; prio=Low; }
    out=pack$n.dat
    check_exit 0 "velmar pack (password ${#pw} bytes)" \
        "$VELMAR" pack "$out" "${COMMON_ARGS[@]}" ${pw:+--password "$pw"} --priority $prio
    check_exit 0 "reference read of velmar container (password ${#pw} bytes)" \
        "${REF[@]}" read "$out" ${pw:+--password "$pw"} ref$n
    check "header of velmar container (password ${#pw} bytes)" check_header ref$n/header.json $enc $prio
    check "contents of velmar container (password ${#pw} bytes)" check_files ref$n
    check "parts of velmar container (password ${#pw} bytes)" python3 -c '
import json, sys
p = json.load(open(sys.argv[1], encoding="utf-8"))
kinds = [x["kind"] for x in p]
assert kinds == ["body"] * 3 + ["attachment"] * 3, kinds
assert [x["Order"] for x in p[:3]] == [0, 1, 2]
assert [x["FileName"] for x in p[3:]] == ["mixed.bin", sys.argv[2], "note.txt"], [x["FileName"] for x in p[3:]]
assert [x["Signature"] for x in p] == ["016C6556"] * 3 + ["026C6556"] * 3
' ref$n/parts.json "$LONG"
    if [ -n "$pw" ]; then
        check_exit 3 "reference read without password" "${REF[@]}" read "$out" refx$n
        check_exit 4 "reference read with wrong password" "${REF[@]}" read "$out" --password "${pw}x" refy$n
    fi
done

# A message without bodies and attachments is the fixed part and the header only.
check_exit 0 "velmar pack of an empty message" "$VELMAR" pack empty.dat --from a@example.com --to b@example.com --subject ""
check_exit 0 "reference read of an empty message" "${REF[@]}" read empty.dat refempty
check "empty message is 17 + H bytes" python3 -c '
import json, os, sys
h = json.load(open(sys.argv[1]))
assert os.path.getsize(sys.argv[2]) == 17 + h["HeaderStoredSize"]
assert h["BodiesSize"] == 0 and h["AttachmentsSize"] == 0 and h["Subject"] == ""
' refempty/header.json empty.dat

# ---- 2. reference write -> velmar inspect / extract ----
n=0
for pw in "" "$P31" "$P32" "$P48"; do
    n=$((n + 1))
    enc=None; prio=Low
    [ -n "$pw" ] && { enc=AES; prio=High; }
    out=ref$n.dat
    "${REF[@]}" write "$out" "${COMMON_ARGS[@]}" ${pw:+--password "$pw"} --priority $prio >/dev/null \
        || { bad "reference write (password ${#pw} bytes)"; continue; }
    "${REF[@]}" read "$out" ${pw:+--password "$pw"} self$n || { bad "reference self read"; continue; }
    check_exit 0 "velmar inspect --json (password ${#pw} bytes)" \
        "$VELMAR" inspect "$out" --json ${pw:+--password "$pw"}
    cp last.out inspect$n.json
    check "velmar inspect header (password ${#pw} bytes)" check_header inspect$n.json $enc $prio
    check "velmar inspect agrees with the reference reader (password ${#pw} bytes)" python3 -c '
import json, sys
v = json.load(open(sys.argv[1], encoding="utf-8"))
rh = json.load(open(sys.argv[2], encoding="utf-8"))
rp = json.load(open(sys.argv[3], encoding="utf-8"))
bad = ["header %s: velmar %r, reference %r" % (k, v["Head"][k], rh[k])
       for k in rh if k in v["Head"] and v["Head"][k] != rh[k]]
missing = [k for k in rh if k not in v["Head"] and k != "CodeByte"]
if missing:
    bad.append("header fields missing: %s" % missing)
vp = v.get("Parts")
if vp is None or len(vp) != len(rp):
    bad.append("parts: velmar %r" % vp)
else:
    for i, (a, b) in enumerate(zip(vp, rp)):
        if a.get("Kind") != b.get("kind"):
            bad.append("part %d kind: velmar %r, reference %r" % (i + 1, a.get("Kind"), b.get("kind")))
        for k in ("Signature", "Id", "OwnerId", "ContentType", "OriginalSize", "StoredSize", "Order", "FileName"):
            if a.get(k) != b.get(k):
                bad.append("part %d %s: velmar %r, reference %r" % (i + 1, k, a.get(k), b.get(k)))
for e in bad:
    print("  " + e, file=sys.stderr)
sys.exit(1 if bad else 0)
' inspect$n.json self$n/header.json self$n/parts.json
    check_exit 0 "velmar extract (password ${#pw} bytes)" \
        "$VELMAR" extract "$out" ext$n ${pw:+--password "$pw"}
    check "velmar extract contents (password ${#pw} bytes)" check_files ext$n
    if [ -n "$pw" ]; then
        check_exit 3 "velmar inspect without password" "$VELMAR" inspect "$out" --json
        check "inspect without password gives the header and no parts" python3 -c '
import json, sys
v = json.load(open(sys.argv[1], encoding="utf-8"))
assert "Parts" not in v and v["Head"]["Encryption"] == "AES", v.keys()
' last.out
        check_exit 4 "velmar inspect with a wrong password" "$VELMAR" inspect "$out" --json --password "${pw}x"
        check_exit 3 "velmar extract without password" "$VELMAR" extract "$out" extnone$n
        check_exit 4 "velmar extract with a wrong password" "$VELMAR" extract "$out" extwrong$n --password "${pw}x"
        # One flipped ciphertext byte (container CRC made right again) must fail the authentication code.
        must python3 -c '
import struct, sys, zlib
b = bytearray(open(sys.argv[1], "rb").read())
h = struct.unpack("<I", b[13:17])[0]
b[17 + h + 8 + 30] ^= 0x01
b[9:13] = bytes(4)
b[9:13] = struct.pack("<I", zlib.crc32(bytes(b)))
open(sys.argv[2], "wb").write(b)
' "$out" tampered$n.dat
        check_exit 4 "reference read of an altered part" "${REF[@]}" read tampered$n.dat --password "$pw" reftamp$n
        check_exit 4 "velmar extract of an altered part" "$VELMAR" extract tampered$n.dat exttamp$n --password "$pw"
    fi
done

# As received and stored: code byte 0x31, checksum field zeroed. Reading does not check either.
must python3 -c '
import sys
b = bytearray(open(sys.argv[1], "rb").read())
b[4] = 0x31
b[9:13] = bytes(4)
open(sys.argv[2], "wb").write(b)
' ref2.dat received.dat
check_exit 0 "velmar extract of a stored received container" "$VELMAR" extract received.dat extrecv --password "$P31"
check "stored received container contents" check_files extrecv
# Cut short: the last stored part runs past the end of the file.
must head -c -100 ref1.dat >truncated.dat
check_exit 1 "velmar extract of a truncated container" "$VELMAR" extract truncated.dat exttrunc

# ---- 3. a hostile attachment name stays inside the target folder ----
mkdir -p box/a/b
printf 'escaped?\n' >src/escape.txt
"${REF[@]}" write hostile.dat --from a@example.com --to b@example.com --subject hostile --body x \
    --attach-as ../../escape.txt src/escape.txt --attach-as "$WORK/box/abs-escape.txt" src/escape.txt \
    --attach-as '..\..\win-escape.txt' src/escape.txt >/dev/null || bad "reference write of hostile container"
(cd box && find . | sort) >before.lst
check_exit 0 "velmar extract of hostile names" "$VELMAR" extract hostile.dat box/a/b/dir
(cd box && find . -path ./a/b/dir -prune -o -print | sort) >after.lst
check "nothing written outside the target folder" cmp -s before.lst after.lst
escapes=$(find "$WORK" -name '*escape.txt' -not -path "$WORK/box/a/b/dir/*" -not -path "$WORK/src/*") ||
    bad "cannot search for escaped files"
check "no escape.txt anywhere outside the target folder" test -z "$escapes"
check "hostile attachments land inside the target folder" python3 -c '
import os, sys
d = sys.argv[1]
files = [f for f in os.listdir(d) if f != "body-1.txt"]
assert len(files) == 3, files
for f in files:
    assert open(os.path.join(d, f), "rb").read() == b"escaped?\n", f
' box/a/b/dir
check "velmar extract prints only paths inside the target folder" python3 -c '
import os, sys
root = os.path.realpath(sys.argv[2])
for line in open(sys.argv[1]).read().splitlines():
    assert os.path.realpath(line).startswith(root + os.sep), line
' last.out box/a/b/dir

check "no sanitizer report from velmar" check_sanitizer_reports "$WORK"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
