#!/usr/bin/python3
"""An independent reader and writer of the install archive, for the tests.

read ARCHIVE [OFFSET]          prints "path size sha256" per member, inflating
                               each with Python's zlib and checking its size
write ARCHIVE FLAG OFFSET FILE...
                               writes an archive (flag 0: header before data,
                               flag 1: all headers first) after OFFSET bytes
                               of filler; FILE as NAME=SOURCE stores SOURCE's
                               bytes under NAME
"""
import hashlib, os, struct, sys, zlib

HDR = struct.Struct("<i d B 3x I 101s 3x I I I I B 3x i 21s 3x")
assert HDR.size == 172


def pstr(b):
    return b[1:1 + b[0]].decode("cp1252")


def read(path, offset=0):
    data = open(path, "rb").read()[offset:]
    count, flag = struct.unpack_from("<iB", data, 0)
    pos = 5
    for _ in range(count):
        (ordn, date, endv, last, name, nxt, size, start, csize, startv, ident, ver) = HDR.unpack_from(data, pos)
        raw = data[start:last + 1]
        assert len(raw) == csize, (len(raw), csize)
        d = zlib.decompressobj()
        out = d.decompress(raw)
        assert d.eof and not d.unused_data and len(out) == size
        print(pstr(name), size, hashlib.sha256(out).hexdigest(), ident)
        pos = nxt


def write(path, flag, offset, files):
    heads, blobs = [], []
    for i, f in enumerate(files):
        name, _, source = f.partition("=")
        source = source or name
        blob = zlib.compress(open(source, "rb").read(), 6)
        heads.append([i + 1, 45000.5, 0, 0, name.encode("cp1252"), 0, os.path.getsize(source), 0, len(blob), 0, i, b""])
        blobs.append(blob)
    out = bytearray(b"\0" * offset)
    base = len(out)
    out += struct.pack("<iB", len(files), flag)
    def pack(h):
        h = list(h)
        h[4] = bytes([len(h[4])]) + h[4]
        h[11] = bytes([len(h[11])]) + h[11]
        return HDR.pack(*h)
    if flag == 0:
        for h, blob in zip(heads, blobs):
            at = len(out) - base
            h[7] = at + 172
            h[3] = h[7] + len(blob) - 1
            h[5] = h[3] + 1
            out += pack(h) + blob
    else:
        at = 5 + 172 * len(heads)
        for i, (h, blob) in enumerate(zip(heads, blobs)):
            h[5] = 5 + 172 * (i + 1)
            h[7] = at
            h[3] = at + len(blob) - 1
            h[2] = h[9] = 1
            at += len(blob)
        for h in heads:
            out += pack(h)
        for blob in blobs:
            out += blob
    open(path, "wb").write(out)


if __name__ == "__main__":
    if sys.argv[1] == "read":
        read(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 0)
    else:
        write(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5:])
