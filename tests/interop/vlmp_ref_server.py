#!/usr/bin/env python3
"""A small VLMP server written apart from the C++ one, as a second opinion
on the protocol in the interoperability test.

Binds 127.0.0.1 on the given port (0: a free one) and prints the port on its
first stdout line; then one log line per packet.  Users come from --users
(a JSON list of objects with address, password, full_name, created, or an
INI file with one section per user and the keys Address, Password, FullName,
Created) and/or --user ADDRESS PASSWORD [FULL_NAME [CREATED]].

Fault options: --fragment N sends every reply in pieces of N bytes, each
with its own send call and a short pause so that they arrive apart;
--fail-sends K answers 0x22 to the first K messages sent, intact or not.
The server stops by itself after --lifetime seconds.
"""

import argparse
import configparser
import hashlib
import json
import os
import socket
import struct
import sys
import threading
import time
import xml.etree.ElementTree as ET
import zlib

MAGIC = b"Vel\x00"
LONG_REPLY_LIMIT = 64 * 1024 * 1024  # far above the largest message a client writes
IDLE_LIMIT = 90.0

C_LOGIN, C_SEND, C_DELIVER, C_LIST, C_REMOVE, C_INFO, C_QUIT = 0x00, 0x20, 0x30, 0x40, 0x70, 0xB0, 0xFF
R_LOGIN_OK, R_BAD_LOGIN, R_NO_HOST = 0x01, 0x02, 0x07
R_SENT, R_SEND_CRC = 0x21, 0x22
R_DELIVER, R_NO_MESSAGE = 0x31, 0x32
R_LIST, R_NO_LIST = 0x41, 0x42
R_REMOVED, R_NOT_REMOVED = 0x71, 0x72
R_INFO, R_NO_INFO = 0xB1, 0xB2
R_UNDEFINED, R_UNKNOWN_COMMAND, R_MALFORMED = 0xE0, 0xE3, 0xE4


def log(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def ascii_lower(text):
    return "".join(c.lower() if "A" <= c <= "Z" else c for c in text)


def login_digests(user, password):
    domain = user.split("@", 1)[1] if "@" in user else user
    return (hashlib.md5(ascii_lower(domain).encode("utf-8")).digest(),
            hashlib.md5((user + ":" + password).encode("utf-8")).digest())


def packet_crc(data):
    """CRC-32 of a long packet with its checksum field (offset 9) read as zero."""
    crc = zlib.crc32(data[:9])
    crc = zlib.crc32(b"\x00\x00\x00\x00", crc)
    return zlib.crc32(data[13:], crc) & 0xFFFFFFFF


def short_packet(code):
    return MAGIC + bytes([code])


def long_packet(code, body):
    data = bytearray(MAGIC + bytes([code]) + struct.pack("<II", 13 + len(body), 0) + body)
    struct.pack_into("<I", data, 9, packet_crc(data))
    return bytes(data)


def local_name(tag):
    return tag.rsplit("}", 1)[-1].lower()


def child(elem, name):
    if elem is None:
        return None
    for c in elem:
        if local_name(c.tag) == name:
            return c
    return None


def child_text(elem, name):
    c = child(elem, name)
    if c is None or len(c):
        return ""
    return (c.text or "").strip()


class Message:
    def __init__(self, msg_id, subject, header_xml, container):
        self.msg_id = msg_id
        self.subject = subject
        self.header_xml = header_xml
        self.container = container  # as sent; code byte and CRC are redone on delivery


def parse_container(data):
    """Returns (id, subject, addressees, header xml bytes) of a sent container,
    or None when its header cannot be read."""
    if len(data) < 17:
        return None
    (hlen,) = struct.unpack_from("<I", data, 13)
    if 17 + hlen > len(data):
        return None
    try:
        xml = zlib.decompress(data[17:17 + hlen])
        root = ET.fromstring(xml)
    except (zlib.error, ET.ParseError):
        return None
    if local_name(root.tag) != "header":
        return None
    message = child(root, "message")
    addressee = child(root, "addressee")
    to = []
    if addressee is not None:
        for c in addressee:
            if local_name(c.tag) == "to" and not len(c) and c.text:
                to.append(c.text.strip().lower())
    return child_text(message, "id"), child_text(message, "subject"), to, xml


class Server:
    def __init__(self, users, fragment, fail_sends):
        self.users = users  # address (lower case) -> dict
        self.fragment = fragment
        self.fail_sends_left = fail_sends
        self.lock = threading.Lock()
        self.spools = {address: [] for address in users}
        self.sends = 0
        self.connections = 0

    # --- replies

    def reply(self, sock, data):
        if self.fragment <= 0:
            sock.sendall(data)
            return
        step = self.fragment
        for n, pos in enumerate(range(0, len(data), step)):
            sock.sendall(data[pos:pos + step])
            # A pause between the first pieces of every reply (the header and
            # the size fields) makes sure they arrive in separate reads; the
            # rest of a long reply goes out piece by piece with rarer pauses
            # so that a large message still takes seconds, not hours.
            if n < 64 or n % 512 == 0:
                time.sleep(0.0005)

    # --- commands

    def login(self, packet):
        d_domain, d_user = packet[5:21], packet[21:37]
        domain_known = False
        for address, user in self.users.items():
            dd, du = login_digests(user["address"], user["password"])
            if dd == d_domain:
                domain_known = True
                if du == d_user:
                    return R_LOGIN_OK, address
        return (R_BAD_LOGIN if domain_known else R_NO_HOST), None

    def accept_send(self, data, tag):
        (stored_crc,) = struct.unpack_from("<I", data, 9)
        crc_ok = packet_crc(data) == stored_crc
        with self.lock:
            self.sends += 1
            number = self.sends
            forced = self.fail_sends_left > 0
            if forced:
                self.fail_sends_left -= 1
        if not crc_ok or forced:
            log("%s SEND #%d size=%d crc=%s -> 0x22" % (tag, number, len(data), "ok" if crc_ok else "bad"))
            return R_SEND_CRC
        parsed = parse_container(data)
        if parsed is None:
            log("%s SEND #%d size=%d crc=ok header unreadable -> 0xE4" % (tag, number, len(data)))
            return R_MALFORMED
        msg_id, subject, to, xml = parsed
        delivered = []
        with self.lock:
            for address in dict.fromkeys(to):
                spool = self.spools.get(address)
                if spool is None:
                    continue
                spool[:] = [m for m in spool if m.msg_id != msg_id]
                spool.append(Message(msg_id, subject, xml, bytes(data)))
                delivered.append(address)
        log("%s SEND #%d size=%d crc=ok id=%s to=%s local=%s -> 0x21"
            % (tag, number, len(data), msg_id, ",".join(to), ",".join(delivered)))
        return R_SENT

    def list_reply(self, user):
        with self.lock:
            spool = list(self.spools[user])
        if not spool:
            return short_packet(R_NO_LIST), 0
        body = bytearray()
        for n, m in enumerate(spool):
            doc = zlib.compress(m.header_xml, 9)
            body += struct.pack("<II", n, len(doc)) + doc
        return long_packet(R_LIST, bytes(body)), len(spool)

    def deliver_reply(self, user, msg_id):
        with self.lock:
            found = [m for m in self.spools[user] if m.msg_id == msg_id]
        if not found:
            return short_packet(R_NO_MESSAGE)
        data = bytearray(found[0].container)
        data[4] = R_DELIVER
        struct.pack_into("<I", data, 9, 0)
        struct.pack_into("<I", data, 9, packet_crc(data))
        return bytes(data)

    def remove(self, user, msg_id):
        with self.lock:
            spool = self.spools[user]
            keep = [m for m in spool if m.msg_id != msg_id]
            removed = len(keep) != len(spool)
            spool[:] = keep
        return R_REMOVED if removed else R_NOT_REMOVED

    def info_reply(self, user):
        u = self.users[user]
        created = u.get("created", "").encode("utf-8")
        name = u.get("full_name", "").encode("utf-8")
        if not created and not name:
            return short_packet(R_NO_INFO)
        return (MAGIC + bytes([R_INFO]) + struct.pack("<H", len(created)) + created
                + struct.pack("<H", len(name)) + name)

    # --- one connection

    def serve(self, sock, peer):
        with self.lock:
            self.connections += 1
            tag = "[%d]" % self.connections
        log("%s connected from %s:%d" % (tag, peer[0], peer[1]))
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        sock.settimeout(IDLE_LIMIT)
        buf = bytearray()
        user = None
        try:
            while True:
                try:
                    chunk = sock.recv(65536)
                except socket.timeout:
                    log("%s idle, closing" % tag)
                    return
                if not chunk:
                    log("%s closed by the client" % tag)
                    return
                buf += chunk
                while len(buf) >= 5:
                    if bytes(buf[:4]) != MAGIC:
                        log("%s bad magic -> 0xE4, closing" % tag)
                        self.reply(sock, short_packet(R_MALFORMED))
                        return
                    code = buf[4]
                    if code in (C_LOGIN, C_DELIVER, C_REMOVE):
                        if len(buf) < 37:
                            break
                        packet, buf = bytes(buf[:37]), buf[37:]
                    elif code == C_SEND:
                        if len(buf) < 13:
                            break
                        (total,) = struct.unpack_from("<I", buf, 5)
                        if total < 17 or total > LONG_REPLY_LIMIT:
                            log("%s SEND with total size %d -> 0xE4, closing" % (tag, total))
                            self.reply(sock, short_packet(R_MALFORMED))
                            return
                        if len(buf) < total:
                            break
                        packet, buf = bytes(buf[:total]), buf[total:]
                    else:
                        packet, buf = bytes(buf[:5]), buf[5:]

                    if code == C_LOGIN:
                        result, who = self.login(packet)
                        if who is not None:
                            user = who
                        log("%s LOGIN %s -> 0x%02X" % (tag, who or "?", result))
                        self.reply(sock, short_packet(result))
                        if who is None:
                            return  # the client waits for the close after a refusal
                        continue
                    if code == C_QUIT:
                        log("%s QUIT" % tag)
                        return
                    if user is None:
                        log("%s command 0x%02X before log-in -> 0xE0" % (tag, code))
                        self.reply(sock, short_packet(R_UNDEFINED))
                        continue
                    if code == C_SEND:
                        self.reply(sock, short_packet(self.accept_send(packet, tag)))
                    elif code == C_LIST:
                        reply, count = self.list_reply(user)
                        log("%s LIST %s -> 0x%02X (%d entries, %d bytes)" % (tag, user, reply[4], count, len(reply)))
                        self.reply(sock, reply)
                    elif code == C_DELIVER:
                        msg_id = packet[5:37].rstrip(b"\x00").decode("latin-1")
                        reply = self.deliver_reply(user, msg_id)
                        log("%s DELIVER %s -> 0x%02X (%d bytes)" % (tag, msg_id, reply[4], len(reply)))
                        self.reply(sock, reply)
                    elif code == C_REMOVE:
                        msg_id = packet[5:37].rstrip(b"\x00").decode("latin-1")
                        result = self.remove(user, msg_id)
                        log("%s REMOVE %s -> 0x%02X" % (tag, msg_id, result))
                        self.reply(sock, short_packet(result))
                    elif code == C_INFO:
                        reply = self.info_reply(user)
                        log("%s INFO %s -> 0x%02X" % (tag, user, reply[4]))
                        self.reply(sock, reply)
                    else:
                        log("%s unknown command 0x%02X -> 0xE3" % (tag, code))
                        self.reply(sock, short_packet(R_UNKNOWN_COMMAND))
        except OSError as e:
            log("%s connection error: %s" % (tag, e))
        finally:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            sock.close()


def load_users(args):
    users = {}

    def add(address, password, full_name="", created=""):
        address = address.strip()
        users[address.lower()] = {"address": address, "password": password,
                                  "full_name": full_name, "created": created}

    if args.users:
        with open(args.users, encoding="utf-8") as f:
            text = f.read()
        try:
            entries = json.loads(text)
        except ValueError:
            entries = None  # not JSON: an INI file
        if entries is not None:
            if isinstance(entries, dict):
                entries = entries.get("users", [])
            for e in entries:
                add(e["address"], e["password"], e.get("full_name", ""), e.get("created", ""))
        else:
            ini = configparser.ConfigParser(interpolation=None)
            ini.read_string(text)
            for section in ini.sections():
                s = ini[section]
                add(s.get("address", ""), s.get("password", ""), s.get("fullname", ""), s.get("created", ""))
    for values in args.user or []:
        if not 2 <= len(values) <= 4:
            sys.exit("--user takes ADDRESS PASSWORD [FULL_NAME [CREATED]]")
        add(*values)
    if not users:
        sys.exit("no users given")
    return users


def main():
    p = argparse.ArgumentParser(description="independent VLMP test server")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--users", help="JSON or INI file of users")
    p.add_argument("--user", action="append", nargs="+", metavar="VALUE",
                   help="ADDRESS PASSWORD [FULL_NAME [CREATED]]")
    p.add_argument("--fragment", type=int, default=0, help="reply in pieces of N bytes")
    p.add_argument("--fail-sends", type=int, default=0, help="answer 0x22 to the first K sends")
    p.add_argument("--lifetime", type=float, default=300.0, help="stop after this many seconds")
    args = p.parse_args()

    server = Server(load_users(args), args.fragment, args.fail_sends)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(16)
    log(str(listener.getsockname()[1]))

    def stop():
        log("lifetime over, stopping")
        os._exit(0)

    timer = threading.Timer(args.lifetime, stop)
    timer.daemon = True
    timer.start()
    while True:
        conn, peer = listener.accept()
        threading.Thread(target=server.serve, args=(conn, peer), daemon=True).start()


if __name__ == "__main__":
    main()
