#!/usr/bin/env python3
"""An independent reader and writer of the backup archive, from its table:
"MPbak" and a zero byte, a signed 32-bit count, then per file: name length
(1), name, size (signed 64), modification time (8-byte double, days since
1899-12-30 in local time), relative-directory length (1), relative
directory (backslash-separated), CRC-32 (4) and the file's bytes; all
little-endian.

  backup_ref.py list ARCHIVE          one line per file: DIR+NAME<TAB>SIZE; exit 1 on a fault
  backup_ref.py extract ARCHIVE DIR   the files below DIR (checked names only)
  backup_ref.py write SOURCE ARCHIVE  an archive of every file below SOURCE
  backup_ref.py damage ARCHIVE OUT PATH...
                                      a copy whose files DIR+NAME = PATH have their
                                      first byte changed (the CRC kept, so it fails)
"""
import os
import struct
import sys
import time
import zlib

EPOCH_DAYS = 25569  # 1970-01-01 counted from 1899-12-30


def read_records(path):
    with open(path, "rb") as f:
        if f.read(6) != b"MPbak\0":
            raise ValueError("not an archive")
        (count,) = struct.unpack("<i", f.read(4))
        for _ in range(count):
            (n,) = struct.unpack("<B", f.read(1))
            name = f.read(n)
            size, date = struct.unpack("<qd", f.read(16))
            (r,) = struct.unpack("<B", f.read(1))
            rel = f.read(r)
            (crc,) = struct.unpack("<I", f.read(4))
            data = f.read(size)
            if len(name) != n or len(rel) != r or len(data) != size:
                raise ValueError("truncated")
            if zlib.crc32(data) & 0xFFFFFFFF != crc:
                raise ValueError("CRC error " + name.decode())
            yield name.decode(), rel.decode(), date, data


def days_of(mtime):
    local = time.localtime(mtime)
    offset = local.tm_gmtoff
    return EPOCH_DAYS + (mtime + offset) / 86400.0


def write(source, archive):
    source = os.path.normpath(source)
    top = os.path.basename(source)
    files = []
    level = [(source, top + "\\")]
    while level:
        nxt = []
        for d, rel in level:
            for entry in os.scandir(d):
                if entry.is_dir(follow_symlinks=False):
                    nxt.append((entry.path, rel + entry.name + "\\"))
                elif entry.is_file(follow_symlinks=False):
                    files.append((entry.path, entry.name, rel))
        level = nxt
    with open(archive, "wb") as out:
        out.write(b"MPbak\0" + struct.pack("<i", len(files)))
        for full, name, rel in files:
            with open(full, "rb") as f:
                data = f.read()
            n, r = name.encode(), rel.encode()
            out.write(struct.pack("<B", len(n)) + n)
            out.write(struct.pack("<qd", len(data), days_of(os.stat(full).st_mtime)))
            out.write(struct.pack("<B", len(r)) + r)
            out.write(struct.pack("<I", zlib.crc32(data) & 0xFFFFFFFF) + data)


def damage(archive, out, paths):
    data = bytearray(open(archive, "rb").read())
    if data[:6] != b"MPbak\0":
        raise ValueError("not an archive")
    (count,) = struct.unpack_from("<i", data, 6)
    pos, left = 10, set(paths)
    for _ in range(count):
        n = data[pos]
        name = bytes(data[pos + 1:pos + 1 + n]).decode()
        pos += 1 + n
        (size,) = struct.unpack_from("<q", data, pos)
        pos += 16
        r = data[pos]
        rel = bytes(data[pos + 1:pos + 1 + r]).decode()
        pos += 1 + r + 4
        if rel + name in left and size > 0:
            data[pos] ^= 0x01
            left.discard(rel + name)
        pos += size
    if left:
        raise ValueError("not in the archive: " + ", ".join(sorted(left)))
    open(out, "wb").write(data)


def main(argv):
    try:
        if argv[1] == "list":
            for name, rel, _, data in read_records(argv[2]):
                print(f"{rel}{name}\t{len(data)}")
        elif argv[1] == "extract":
            for name, rel, date, data in read_records(argv[2]):
                parts = [p for p in rel.split("\\") if p]
                if "/" in name or "\\" in name or ".." in parts or name in ("", ".", ".."):
                    raise ValueError("unsafe name")
                d = os.path.join(argv[3], *parts)
                os.makedirs(d, exist_ok=True)
                with open(os.path.join(d, name), "wb") as f:
                    f.write(data)
                mtime = (date - EPOCH_DAYS) * 86400.0
                mtime -= time.localtime(mtime).tm_gmtoff
                os.utime(os.path.join(d, name), (mtime, mtime))
        elif argv[1] == "write":
            write(argv[2], argv[3])
        elif argv[1] == "damage":
            damage(argv[2], argv[3], argv[4:])
        else:
            raise ValueError("unknown verb")
    except (ValueError, struct.error, OSError) as e:
        print("backup_ref: " + str(e), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
