#!/usr/bin/env python3
"""Writes the seed inputs of the protocol, loader and report fuzz targets into
corpus/<target>/. Each target's first byte or two choose its mode (see the
target); the rest are byte streams built here from the wire layout, so the
seeds reach every reply and command handler. Run again after a layout change;
scripts/fuzz.sh adds the fuzzers' own finds beside these."""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")
ID = "0123456789abcdef0123456789abcdef"
ID2 = "fedcba9876543210fedcba9876543210"


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def short(code):
    return b"Vel\0" + bytes([code])


def long_packet(code, body):
    total = 13 + len(body)
    packet = bytearray(short(code) + struct.pack("<I", total) + b"\0\0\0\0" + body)
    packet[9:13] = struct.pack("<I", zlib.crc32(bytes(packet)))
    return bytes(packet)


def personal_info(date, name):
    return short(0xB1) + struct.pack("<H", len(date)) + date + struct.pack("<H", len(name)) + name


def header_xml(message_id, subject):
    return ("""<?xml version="1.0" encoding="UTF-8"?>
<Header Version="1.0">
  <User>
    <From Name="Ann">ann@example.org</From>
  </User>
  <Addressee>
    <To>bob@example.org</To>
    <OriginalCount>1</OriginalCount>
  </Addressee>
  <Message>
    <Id>%s</Id>
    <Subject>%s</Subject>
    <Created>2011-05-07T14:03:22+02:00</Created>
  </Message>
</Header>
""" % (message_id, subject)).encode()


def list_body(entries):
    out = b""
    for message_id, subject in entries:
        doc = zlib.compress(header_xml(message_id, subject), 9)
        out += struct.pack("<I", 0) + struct.pack("<I", len(doc)) + doc
    return out


def container():
    # A container written by the program (its first byte picks the password
    # in the container target).
    with open(os.path.join(CORPUS, "fuzz_container", "plain"), "rb") as f:
        return f.read()[1:]


def as_reply(message):
    body = message[13:]
    return long_packet(0x31, body)


def login(user, password):
    import hashlib
    domain = user.split("@", 1)[1].lower() if "@" in user else user
    return (short(0x00) + hashlib.md5(domain.encode()).digest() +
            hashlib.md5(("%s:%s" % (user, password)).encode()).digest())


def main():
    message = container()
    listing = long_packet(0x41, list_body([(ID, "First"), ("../../escape", "Bad id"), (ID2, "Second")]))
    empty_list = long_packet(0x41, b"")
    info = personal_info(b"2011-05-07T14:03:22+02:00", b"Bob Baker")

    # Stream reader: first byte bit 0 picks the direction, the rest the read size.
    replies = short(0x01) + info + listing + as_reply(message) + short(0x71) + short(0x42)
    write("fuzz_packets", "replies", b"\x00" + replies)
    write("fuzz_packets", "replies_small_reads", b"\x06" + replies)
    commands = login("ann@example.org", "pw") + short(0x40) + short(0x30) + ID.encode() + message + \
        short(0x70) + ID.encode() + short(0xB0) + short(0xFF)
    write("fuzz_packets", "commands", b"\x01" + commands)
    write("fuzz_packets", "commands_small_reads", b"\x0b" + commands)
    write("fuzz_packets", "bad_size", b"\x00" + short(0x41) + struct.pack("<I", 5) + b"\0" * 8)

    # Client session: plan (list, fetch, remove, info, send, end), read size.
    ok = short(0x01)
    write("fuzz_session", "list_fetch_remove", b"\x00\x1c" + ok + listing + as_reply(message) + short(0x71))
    write("fuzz_session", "list_small_reads", b"\x80\x02" + ok + listing + as_reply(message) + short(0x71))
    write("fuzz_session", "empty_list", b"\x00\x05" + ok + empty_list)
    write("fuzz_session", "fetch_bad_crc", b"\x01\x10" + ok + as_reply(message)[:9] + b"\1\2\3\4" +
          as_reply(message)[13:])
    write("fuzz_session", "fetch_not_found", b"\x02\x03" + ok + short(0x72))
    write("fuzz_session", "personal_info", b"\x03\x07" + ok + info)
    write("fuzz_session", "send_retry_then_ok", b"\x04\x04" + ok + short(0x22) + short(0x21))
    write("fuzz_session", "refused", b"\x05\x01" + short(0x02))
    write("fuzz_session", "error_reply", b"\x00\x02" + ok + short(0xE3))

    # Server session: mode (bit 0 log-in first, bit 1 as the second user,
    # faults above), read size. The spooled message's id is ID.
    write("fuzz_server_session", "list_deliver_remove",
          b"\x01\x20" + short(0x40) + short(0x30) + ID.encode() + short(0x70) + ID.encode() + short(0xFF))
    write("fuzz_server_session", "info_fragmented", b"\x05\x03" + short(0xB0) + short(0x40) + short(0xFF))
    write("fuzz_server_session", "send", b"\x03\x1e" + message + short(0x40) + short(0xFF))
    write("fuzz_server_session", "send_failing", b"\x09\x11" + message + message + short(0xFF))
    write("fuzz_server_session", "missing_second", b"\x21\x05" + short(0x40) + short(0x30) + ID.encode())
    write("fuzz_server_session", "cut_delivery", b"\x41\x1f" + short(0x30) + ID.encode())
    write("fuzz_server_session", "send_cut_short", b"\x01\x1e" + long_packet(0x20, b"") + long_packet(0x20, b"\0\0\0") +
          short(0x40) + short(0xFF))
    write("fuzz_server_session", "no_login", b"\x00\x0f" + short(0x40) + login("ann@example.org", "wrong"))

    # Account check: read size, then the server's bytes.
    write("fuzz_account_check", "verified", b"\x00" + ok + info)
    write("fuzz_account_check", "verified_small_reads", b"\x02" + ok + info)
    write("fuzz_account_check", "no_info", b"\x04" + ok + short(0xB2))
    write("fuzz_account_check", "short_info", b"\x80" + ok + short(0xB1) + b"\x01\x00x\x00")
    write("fuzz_account_check", "refused", b"\x01" + short(0x05))

    # Obscured texts.
    for name, text in [("empty", b""), ("group", b"QUJD"), ("padded", b"QUI=QQ=="),
                       ("odd", b"abc-_~!@#$%^&*()\x00tail"), ("long", b"Zm9vYmFy" * 12)]:
        write("fuzz_reveal_text", name, text)

    # Settings file.
    write("fuzz_settings", "full.ini", b"""[VelmarMail]
Version=009000
[Position]
MainX=100
MainY=80
UtilPanX=205
UtilPanY=400
MailX=100
MailY=100
[Size]
MainW=750
MainH=550
MailW=650
MailH=450
[Configuration]
LaunchInTrayicon=0
SendReceiveStartup=1
CheckEveryActive=1
CheckEveryMinutes=15
NotifyWhenArrive=1
NotifySound=1
SoundOutput=2
AlwaysToTrayicon=1
[Font]
Name=DejaVu Sans
CharSet=1
Color=255
Size=9
Style=3
[Proxy]
Enabled=1
Address=127.0.0.1
Port=1080
Authenticate=1
Username=proxyuser
Password=
[Sort]
Account.Column=0
Account.Ascending=1
Inbox.Column=2
Inbox.Ascending=0
""")
    write("fuzz_settings", "old_with_password.ini", b"""[VelmarMail]
Version=008000
[proxy]
enabled=1
USERNAME=someone
Password=in the clear
[Position]
MainX=-5000
MainW=99999999
[Size]
MainW=2147483647
MainH=-2147483648
""")
    write("fuzz_settings", "far_place.ini", b"[Position]\nMainX=2147483000\nMainY=2147483647\n"
          b"UtilPanX=-2147483648\n[Size]\nMainW=-1\n")
    write("fuzz_settings", "foreign_keys.ini", b"; comment\r\n[Other]\r\nKey=Value\r\n[Font]\r\nName=  Mono  \r\n")

    # Accounts file.
    write("fuzz_accounts", "two.ini", b"""[Accounts]
Count=2
[Account1]
AccName=Work
VlmpServer=127.0.0.1
VlmpPort=7000
Username=ann@example.org
Created=2011-05-07T14:03:22+02:00
RealName=Ann
ReturnEmail.Name=Ann
ReturnEmail.Email=ann@example.org
ReplyEmail.Name=
ReplyEmail.Email=
PDS=0123456789abcdefghijABCDEFGHIJ0123456789a7cbPw16charsSecret!5de8
CardId=
Active=1
[Account2]
AccName=Home
VlmpServer=::1
VlmpPort=7001
Username=bob@example.org
Password=QUJDREVG
Created=2012-01-02T03:04:05Z
Active=0
""")
    write("fuzz_accounts", "gaps.ini", b"[Accounts]\nCount=999999999999\n[Account3]\nAccName=Third\n"
          b"[account1]\nAccName=First\nCreated=garbage\n[Account0]\nAccName=Zero\n")
    write("fuzz_accounts", "empty.ini", b"")

    # Structure report: first byte picks the password (none, "pw", empty,
    # long; bit 2 gives the sender a PDS password), then the file.
    for name, selector in [("plain", 0x00), ("protected", 0x01), ("aes192", 0x03), ("empty", 0x04)]:
        with open(os.path.join(CORPUS, "fuzz_container", name), "rb") as f:
            write("fuzz_structure_report", name, bytes([selector]) + f.read()[1:])
    write("fuzz_structure_report", "received", b"\x00" + as_reply(message)[:9] + b"\0\0\0\0" + message[13:])


if __name__ == "__main__":
    main()
