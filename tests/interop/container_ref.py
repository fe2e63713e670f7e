#!/usr/bin/env python3
"""Second, independent reader and writer of Velmar message containers.

Used by container_interop_test.sh to cross-check the C++ tool: everything the
format fixes is checked strictly here, and any mismatch ends the run with a
message and a non-zero exit code.

  container_ref.py write OUT --from EMAIL --to ADDR [--to ...] --subject S
                   [--from-name NAME] [--body TEXT ...] [--body-file PATH ...]
                   [--attach PATH ...] [--attach-as NAME PATH ...]
                   [--password PW] [--priority Low|Normal|High]
  container_ref.py read FILE [--password PW] OUTDIR
  container_ref.py zip-decrypt ZIP PW        (AES entry of a 7z-made zip -> stdout)
  container_ref.py zip-encrypt ZIP NAME PW   (stdin -> one-entry AES zip)

Exit codes: 0 ok, 1 format error, 2 usage, 3 password needed, 4 wrong password
or altered data.
"""

import argparse
import datetime
import hashlib
import hmac
import json
import os
import secrets
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET
import zlib

CHUNK = 0x40000
CONTAINER_SIG = b"Vel\x00"
BODY_KIND, ATTACH_KIND = 1, 2
RECORD_FIXED = 70


class FormatError(Exception):
    code = 1


class PasswordNeeded(FormatError):
    code = 3


class WrongPassword(FormatError):
    code = 4


def fail_if(cond, message, exc=FormatError):
    if cond:
        raise exc(message)


# ---- AES stream (salt, verifier, AES-CTR ciphertext, 10-byte HMAC-SHA1) ----

def key_sizes(password):
    n = len(password)
    if not 1 <= n <= 128:
        raise FormatError("password of %d bytes cannot be used" % n)
    if n <= 31:
        return 16, 8
    if n <= 47:
        return 24, 12
    return 32, 16


def derive(password, salt, key_len):
    material = hashlib.pbkdf2_hmac("sha1", password, salt, 1000, 2 * key_len + 2)
    return material[:key_len], material[key_len:2 * key_len], material[2 * key_len:]


def ctr_xor(aes_key, data):
    """Counter mode: block i (from 1) is AES(LE64(i) + 8 zero bytes)."""
    if not data:
        return b""
    blocks = (len(data) + 15) // 16
    counters = b"".join(struct.pack("<Q", i) + bytes(8) for i in range(1, blocks + 1))
    cipher = "-aes-%d-ecb" % (len(aes_key) * 8)
    run = subprocess.run(["openssl", "enc", cipher, "-nopad", "-K", aes_key.hex()],
                         input=counters, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if run.returncode != 0 or len(run.stdout) != len(counters):
        raise RuntimeError("openssl failed: " + run.stderr.decode(errors="replace"))
    stream = int.from_bytes(run.stdout[:len(data)], "little")
    return (int.from_bytes(data, "little") ^ stream).to_bytes(len(data), "little")


def encrypt_stream(password, plain, salt=None):
    key_len, salt_len = key_sizes(password)
    salt = salt if salt is not None else secrets.token_bytes(salt_len)
    aes_key, mac_key, verifier = derive(password, salt, key_len)
    cipher = ctr_xor(aes_key, plain)
    code = hmac.new(mac_key, cipher, hashlib.sha1).digest()[:10]
    return salt + verifier + cipher + code


def decrypt_stream(password, stream, sizes=None):
    key_len, salt_len = sizes or key_sizes(password)
    fail_if(len(stream) < salt_len + 12,
            "encrypted stream of %d bytes is shorter than salt+12 (%d)" % (len(stream), salt_len + 12))
    salt = stream[:salt_len]
    aes_key, mac_key, verifier = derive(password, salt, key_len)
    fail_if(stream[salt_len:salt_len + 2] != verifier,
            "password verifier mismatch (stored %s, derived %s)"
            % (stream[salt_len:salt_len + 2].hex(), verifier.hex()), WrongPassword)
    cipher = stream[salt_len + 2:-10]
    code = hmac.new(mac_key, cipher, hashlib.sha1).digest()[:10]
    fail_if(stream[-10:] != code,
            "authentication code mismatch (stored %s, computed %s)" % (stream[-10:].hex(), code.hex()),
            WrongPassword)
    return ctr_xor(aes_key, cipher)


# ---- zlib ----

def deflate(data):
    c = zlib.compressobj(9, zlib.DEFLATED, 15)
    return c.compress(data) + c.flush()


def inflate(data, what):
    fail_if(len(data) < 2, "%s: zlib stream of %d bytes" % (what, len(data)))
    cmf, flg = data[0], data[1]
    fail_if(cmf & 0x0F != 8 or (cmf << 8 | flg) % 31 != 0,
            "%s: not an RFC 1950 zlib stream (starts %s)" % (what, data[:2].hex()))
    fail_if(flg >> 6 != 3, "%s: zlib header %s does not announce level 9" % (what, data[:2].hex()))
    d = zlib.decompressobj(15)
    try:
        out = d.decompress(data) + d.flush()
    except zlib.error as e:
        raise FormatError("%s: cannot decompress: %s" % (what, e))
    fail_if(not d.eof, "%s: zlib stream is truncated" % what)
    fail_if(d.unused_data, "%s: %d bytes after the end of the zlib stream" % (what, len(d.unused_data)))
    return out


# ---- ISO time ----

def iso_now():
    now = datetime.datetime.now().astimezone().replace(microsecond=0)
    minutes = int(now.utcoffset().total_seconds() // 60)
    text = now.strftime("%Y-%m-%dT%H:%M:%S")
    if minutes == 0:
        return text + "Z"
    sign = "+" if minutes > 0 else "-"
    return "%s%s%02d:%02d" % (text, sign, abs(minutes) // 60, abs(minutes) % 60)


# ---- header XML ----

def xml_text(s):
    return (s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace("\r", "&#13;"))


def xml_attr(s):
    return xml_text(s).replace('"', "&quot;").replace("\n", "&#10;").replace("\t", "&#9;")


def header_xml(h):
    lines = ['<?xml version="1.0" encoding="UTF-8"?>', '<Header Version="%s">' % xml_attr(h["Version"])]

    def el(depth, name, value, attrs=""):
        pad = "  " * depth
        if value == "":
            lines.append("%s<%s%s/>" % (pad, name, attrs))
        else:
            lines.append("%s<%s%s>%s</%s>" % (pad, name, attrs, xml_text(value), name))

    lines.append("  <PostMasters/>")
    lines.append("  <Sender>")
    for name, key in (("Address", "SenderAddress"), ("Mailer", "Mailer"),
                      ("LanguageCode", "LanguageCode"), ("CountryCode", "CountryCode")):
        el(2, name, h[key])
    lines.append("  </Sender>")
    lines.append("  <User>")
    for name in ("From", "Return", "Reply"):
        el(2, name, h[name]["Email"], ' Name="%s"' % xml_attr(h[name]["Name"]))
    if h["Card"]:
        lines.append("    <Card><![CDATA[%s]]></Card>" % h["Card"].replace("]]>", "]]]]><![CDATA[>"))
    else:
        lines.append("    <Card/>")
    lines.append("  </User>")
    lines.append("  <Addressee>")
    for a in h["Addressees"]:
        el(2, "To", a)
    el(2, "OriginalCount", str(h["OriginalCount"]))
    lines.append("  </Addressee>")
    lines.append("  <Message>")
    for name in ("Id", "Subject", "Created", "BodiesSize", "AttachmentsSize", "PDSchecksum",
                 "Compression", "Encryption", "Password"):
        el(2, name, str(h[name]))
    lines.append("  </Message>")
    lines.append("  <Flags>")
    el(2, "Priority", h["Priority"])
    el(2, "Status", h["Status"])
    lines.append("  </Flags>")
    lines.append("</Header>")
    return ("\n".join(lines) + "\n").encode("utf-8", "surrogateescape")


def text_of(el):
    """Text of a text element (only text inside); None for any other form."""
    if el is None or len(el) or not el.text:
        return None
    return el.text


def child(parent, name):
    if parent is None:
        return None
    for c in parent:
        if c.tag == name:
            return c
    return None


def number_of(el, what):
    t = text_of(el)
    if t is None:
        return None
    s = t.strip()
    fail_if(not s.isdigit() or not s.isascii(), "header: %s %r is not a number" % (what, t))
    return int(s)


def parse_header(xml_bytes):
    try:
        root = ET.fromstring(xml_bytes)
    except ET.ParseError as e:
        raise FormatError("header XML is not well-formed: %s" % e)
    fail_if(root.tag.lower() != "header", "header document element is <%s>" % root.tag)
    h = {"Version": root.get("Version", ""), "PostMasters": []}
    pms = child(root, "PostMasters")
    if pms is not None:
        for pm in pms:
            e = {"Name": pm.get("Name", ""), "Address": "", "Host": "", "ArrivalTime": "", "Verified": False}
            if len(pm):
                e["Address"] = text_of(child(pm, "Address")) or ""
                e["Host"] = text_of(child(pm, "Host")) or ""
                e["ArrivalTime"] = text_of(child(pm, "ArrivalTime")) or ""
                v = (text_of(child(pm, "Verified")) or "").strip().lower()
                e["Verified"] = v == "true" or (v.lstrip("-").isdigit() and int(v) != 0)
            h["PostMasters"].append(e)
    sender = child(root, "Sender")
    for name, key in (("Address", "SenderAddress"), ("Mailer", "Mailer"),
                      ("LanguageCode", "LanguageCode"), ("CountryCode", "CountryCode")):
        h[key] = text_of(child(sender, name)) or ""
    user = child(root, "User")
    for name in ("From", "Return", "Reply"):
        e = child(user, name)
        t = text_of(e)
        h[name] = {"Name": e.get("Name", "") if t is not None else "", "Email": t or ""}
    card = child(user, "Card")
    h["Card"] = "".join(card.itertext()) if card is not None else ""
    addr = child(root, "Addressee")
    h["Addressees"] = []
    if addr is not None:
        for c in addr:
            if c.tag.lower() == "to" and text_of(c) is not None:
                h["Addressees"].append(text_of(c))
    oc = number_of(child(addr, "OriginalCount"), "OriginalCount")
    h["OriginalCount"] = (oc & 0xFFFF) if oc is not None else (len(h["Addressees"]) if addr is not None else 0)
    msg = child(root, "Message")
    present = msg is not None
    for name in ("Id", "Subject", "PDSchecksum", "Created"):
        h[name] = text_of(child(msg, name)) or ""
    for name in ("BodiesSize", "AttachmentsSize"):
        n = number_of(child(msg, name), name)
        h[name] = (n or 0) & 0xFFFFFFFF
    for name, default in (("Compression", "Deflate"), ("Encryption", "None"), ("Password", "External")):
        h[name] = text_of(child(msg, name)) or (default if present else "")
    flags = child(root, "Flags")
    for name, default in (("Priority", "Normal"), ("Status", "Correct")):
        h[name] = text_of(child(flags, name)) or (default if flags is not None else "")
    return h


# ---- container ----

def part_record(part_id, owner_id, order_or_len, name, content):
    for v in (part_id, owner_id):
        assert len(v) == 32
    return (part_id.encode() + owner_id.encode() + b"\x00" + struct.pack("<I", len(content))
            + bytes([order_or_len]) + name + content)


def write_container(path, head, bodies, attachments, password):
    """bodies: list of bytes; attachments: list of (stored name bytes, content bytes)."""
    stored = []
    body_sizes = att_sizes = 0
    for pos, text in enumerate(bodies):
        rec = part_record(secrets.token_hex(16), head["Id"], pos, b"", text)
        stored.append((BODY_KIND, rec))
        body_sizes += len(text)
    for name, content in attachments:
        if len(name) > 255:
            raise FormatError("attachment name of %d bytes does not fit its length byte" % len(name))
        rec = part_record(secrets.token_hex(16), head["Id"], len(name), name, content)
        stored.append((ATTACH_KIND, rec))
        att_sizes += len(content)
    head["BodiesSize"], head["AttachmentsSize"] = body_sizes, att_sizes
    out = bytearray()
    stored_header = deflate(header_xml(head))
    out += CONTAINER_SIG + b"\x20" + bytes(8) + struct.pack("<I", len(stored_header)) + stored_header
    for kind, rec in stored:
        payload = deflate(rec)
        if password:
            payload = encrypt_stream(password, payload)
        out += b"Vel" + bytes([kind]) + struct.pack("<I", len(payload)) + payload
    out[5:9] = struct.pack("<I", len(out))
    out[9:13] = struct.pack("<I", zlib.crc32(bytes(out)))
    with open(path, "wb") as f:
        f.write(out)


def signature_text(sig4):
    return "%08X" % struct.unpack("<I", sig4)[0]


def read_container(data, password):
    fail_if(len(data) < 17, "file of %d bytes is shorter than the 17-byte fixed part" % len(data))
    fail_if(data[:4] != CONTAINER_SIG, "container signature %s, expected 006C6556" % signature_text(data[:4]))
    total, crc, hlen = struct.unpack("<III", data[5:17])
    fail_if(total != len(data), "total size field %d, file has %d bytes" % (total, len(data)))
    zeroed = data[:9] + bytes(4) + data[13:]
    fail_if(zlib.crc32(zeroed) != crc,
            "container CRC field %08x, CRC-32 of the file is %08x" % (crc, zlib.crc32(zeroed)))
    fail_if(17 + hlen > len(data), "header length %d runs past the end of the file" % hlen)
    xml_bytes = inflate(data[17:17 + hlen], "stored header")
    head = parse_header(xml_bytes)
    head["HeaderStoredSize"], head["HeaderPlainSize"] = hlen, len(xml_bytes)
    protected = head["Encryption"].lower() != "none"
    if protected and not password:
        raise PasswordNeeded("the parts are protected (Encryption %r): give --password" % head["Encryption"])
    pw = password if protected else b""

    parts = []
    pos = 17 + hlen
    while pos < len(data):
        fail_if(len(data) - pos < 8, "%d stray bytes at offset %d" % (len(data) - pos, pos))
        sig, length = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        where = "part %d at offset %d" % (len(parts) + 1, pos)
        fail_if(sig[:3] != b"Vel" or sig[3] not in (BODY_KIND, ATTACH_KIND),
                "%s: signature %s" % (where, signature_text(sig)))
        fail_if(pos + 8 + length > len(data), "%s: stored length %d runs past the end" % (where, length))
        payload = data[pos + 8:pos + 8 + length]
        try:
            compressed = decrypt_stream(pw, payload) if pw else payload
        except FormatError as e:
            raise type(e)("%s: %s" % (where, e))
        rec = inflate(compressed, where)
        fail_if(len(rec) < RECORD_FIXED, "%s: record of %d bytes" % (where, len(rec)))
        size, order_or_len = struct.unpack("<IB", rec[65:70])
        name = rec[70:70 + order_or_len] if sig[3] == ATTACH_KIND else b""
        content_at = 70 + len(name)
        fail_if(len(rec) != content_at + size,
                "%s: record is %d bytes, fields say %d" % (where, len(rec), content_at + size))
        p = {"kind": "body" if sig[3] == BODY_KIND else "attachment", "Signature": signature_text(sig),
             "Id": rec[0:32].rstrip(b"\0").decode("latin-1"), "OwnerId": rec[32:64].rstrip(b"\0").decode("latin-1"),
             "ContentType": rec[64], "OriginalSize": size, "StoredSize": length,
             "content": rec[content_at:]}
        if sig[3] == BODY_KIND:
            p["Order"] = order_or_len
        else:
            fail_if(len(name) != order_or_len, "%s: file name cut short" % where)
            p["FileName"] = name.decode("utf-8", "surrogateescape")
        parts.append(p)
        pos += 8 + length

    # What a writer that follows the format always produces.
    bodies = [p for p in parts if p["kind"] == "body"]
    atts = [p for p in parts if p["kind"] == "attachment"]
    fail_if(parts != bodies + atts, "an attachment is stored before a body")
    hexdigits = set("0123456789abcdef")
    ids = [head["Id"]] + [p["Id"] for p in parts]
    for i in ids:
        fail_if(len(i) != 32 or not set(i) <= hexdigits, "id %r is not 32 lower-case hex digits" % i)
    fail_if(len(set(ids)) != len(ids), "ids are not unique")
    for n, p in enumerate(bodies):
        fail_if(p["OwnerId"] != head["Id"], "body %d owner %s is not the message id" % (n + 1, p["OwnerId"]))
        fail_if(p["Order"] != n, "body %d stores position %d" % (n + 1, p["Order"]))
    owners = {head["Id"]} | {p["Id"] for p in bodies}
    for p in parts:
        fail_if(p["ContentType"] != 0, "part %s has content type %d" % (p["Id"], p["ContentType"]))
        if p["kind"] == "attachment":
            fail_if(p["OwnerId"] not in owners, "attachment %s owner %s is neither message nor body"
                    % (p["Id"], p["OwnerId"]))
    fail_if(head["BodiesSize"] != sum(p["OriginalSize"] for p in bodies),
            "BodiesSize %d, bodies hold %d bytes" % (head["BodiesSize"], sum(p["OriginalSize"] for p in bodies)))
    fail_if(head["AttachmentsSize"] != sum(p["OriginalSize"] for p in atts),
            "AttachmentsSize %d, attachments hold %d bytes"
            % (head["AttachmentsSize"], sum(p["OriginalSize"] for p in atts)))
    fail_if(head["Compression"].lower() != "deflate", "Compression %r" % head["Compression"])
    return head, parts, data[4]


def safe_name(name, n):
    base = name.replace("\\", "/").split("/")[-1].replace("\0", "")
    return base if base not in ("", ".", "..") else "attachment-%d" % n


def create_new(outdir, name):
    stem, ext = os.path.splitext(name)
    for k in range(1, 1000):
        path = os.path.join(outdir, name if k == 1 else "%s-%d%s" % (stem, k, ext))
        try:
            return path, os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o644)
        except FileExistsError:
            continue
    raise FormatError("no free name for %s" % name)


def cmd_read(args):
    with open(args.file, "rb") as f:
        data = f.read()
    pw = os.fsencode(args.password) if args.password is not None else b""
    head, parts, code_byte = read_container(data, pw)
    os.makedirs(args.outdir, exist_ok=True)
    head["CodeByte"] = code_byte
    with open(os.path.join(args.outdir, "header.json"), "w", encoding="utf-8", errors="surrogateescape") as f:
        json.dump(head, f, indent=2, ensure_ascii=False)
    taken = {"header.json", "parts.json"}
    nbody = 0
    for n, p in enumerate(parts, 1):
        if p["kind"] == "body":
            nbody += 1
            name = "body-%d.txt" % nbody
        else:
            name = safe_name(p["FileName"], n)
            if name in taken:
                name = "attachment-%d-%s" % (n, name)
        path, fd = create_new(args.outdir, name)
        taken.add(os.path.basename(path))
        with os.fdopen(fd, "wb") as f:
            f.write(p.pop("content"))
        p["SavedAs"] = os.path.basename(path)
    with open(os.path.join(args.outdir, "parts.json"), "w", encoding="utf-8", errors="surrogateescape") as f:
        json.dump(parts, f, indent=2, ensure_ascii=False)
    return 0


def cmd_write(args):
    from_email = args.from_email.strip().lower()
    head = {"Version": "1.0", "SenderAddress": "", "Mailer": "container_ref, version 0.9 Beta (build 009000)",
            "LanguageCode": "", "CountryCode": "",
            "From": {"Name": args.from_name, "Email": from_email}, "Card": "",
            "Addressees": [a.strip().lower() for a in args.to], "Id": secrets.token_hex(16),
            "Subject": args.subject, "Created": iso_now(), "PDSchecksum": "", "Compression": "Deflate",
            "Encryption": "AES" if args.password else "None", "Password": "External",
            "Priority": args.priority, "Status": "Correct"}
    head["Return"] = head["Reply"] = head["From"]
    head["OriginalCount"] = len(head["Addressees"])
    bodies = [os.fsencode(b) for b in args.body]
    for path in args.body_file:
        with open(path, "rb") as f:
            bodies.append(f.read())
    fail_if(len(bodies) > 10, "at most 10 bodies")
    attachments = []
    for path in args.attach:
        with open(path, "rb") as f:
            attachments.append((os.fsencode(os.path.basename(path)), f.read()))
    for name, path in args.attach_as:
        with open(path, "rb") as f:
            attachments.append((os.fsencode(name), f.read()))
    write_container(args.out, head, bodies, attachments, os.fsencode(args.password or ""))
    print(args.out)
    return 0


# ---- zip AES entries, to check the stream against an unrelated implementation ----

def cmd_zip_decrypt(args):
    with open(args.zip, "rb") as f:
        z = f.read()
    fail_if(z[:4] != b"PK\x03\x04", "no local file header")
    method, _, _, _, csize, _, nlen, xlen = struct.unpack("<HHHIIIHH", z[8:30])
    fail_if(method != 99, "entry method %d is not AES" % method)
    start = 30 + nlen + xlen
    extra = z[30 + nlen:start]
    fail_if(b"AE" not in extra, "no AES extra field")
    strength, actual = struct.unpack("<BH", extra[extra.index(b"AE") + 2:][:3])
    sizes = {1: (16, 8), 2: (24, 12), 3: (32, 16)}[strength]
    plain = decrypt_stream(os.fsencode(args.password), z[start:start + csize], sizes)
    sys.stdout.buffer.write(zlib.decompress(plain, -15) if actual == 8 else plain)
    return 0


def cmd_zip_encrypt(args):
    data = sys.stdin.buffer.read()
    pw = os.fsencode(args.password)
    strength = {16: 1, 24: 2, 32: 3}[key_sizes(pw)[0]]
    enc = encrypt_stream(pw, data)
    name = args.name.encode()
    # AE-2 (vendor version 2): CRC field 0, stored data.
    extra = struct.pack("<HHH2sBH", 0x9901, 7, 2, b"AE", strength, 0)
    local = struct.pack("<4sHHHHHIIIHH", b"PK\x03\x04", 51, 1, 99, 0, 0, 0, len(enc), len(data),
                        len(name), len(extra)) + name + extra
    central = struct.pack("<4sHHHHHHIIIHHHHHII", b"PK\x01\x02", 51, 51, 1, 99, 0, 0, 0, len(enc), len(data),
                          len(name), len(extra), 0, 0, 0, 0, 0) + name + extra
    end = struct.pack("<4sHHHHIIH", b"PK\x05\x06", 0, 0, 1, 1, len(central), len(local) + len(enc), 0)
    with open(args.zip, "wb") as f:
        f.write(local + enc + central + end)
    return 0


def main(argv):
    ap = argparse.ArgumentParser(prog="container_ref.py")
    sub = ap.add_subparsers(dest="cmd", required=True)
    w = sub.add_parser("write")
    w.add_argument("out")
    w.add_argument("--from", dest="from_email", required=True)
    w.add_argument("--from-name", default="")
    w.add_argument("--to", action="append", required=True)
    w.add_argument("--subject", required=True)
    w.add_argument("--body", action="append", default=[])
    w.add_argument("--body-file", action="append", default=[])
    w.add_argument("--attach", action="append", default=[])
    w.add_argument("--attach-as", nargs=2, action="append", default=[], metavar=("NAME", "PATH"))
    w.add_argument("--password")
    w.add_argument("--priority", default="Normal", choices=["Low", "Normal", "High"])
    r = sub.add_parser("read")
    r.add_argument("file")
    r.add_argument("outdir")
    r.add_argument("--password")
    zd = sub.add_parser("zip-decrypt")
    zd.add_argument("zip")
    zd.add_argument("password")
    ze = sub.add_parser("zip-encrypt")
    ze.add_argument("zip")
    ze.add_argument("name")
    ze.add_argument("password")
    args = ap.parse_args(argv)
    try:
        return {"write": cmd_write, "read": cmd_read, "zip-decrypt": cmd_zip_decrypt,
                "zip-encrypt": cmd_zip_encrypt}[args.cmd](args)
    except FormatError as e:
        print("container_ref: %s" % e, file=sys.stderr)
        return e.code


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
