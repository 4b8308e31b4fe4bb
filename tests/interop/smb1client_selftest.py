#!/usr/bin/env python3
"""Checks smb1client's parsers and its reassembly against answers built
here by hand from the documented layouts, over a socket pair: the answer
forms that today's server does not send yet (LANMAN and core negotiate,
SEARCH, the FIND levels, RAP, chained and multi-message replies, DOS
errors, large reads). A slip in an offset of the client shows here rather
than as a false failure against the server.

usage: tests/interop/smb1client_selftest.py   (exit status 1 on a failure)
"""
import socket
import struct
import sys
import threading
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import smb1client as smb  # noqa: E402


def reply_msg(req, cmd, blocks, flags2=smb.FLAGS2_NT, status=0, uid=1, tid=1):
    """A reply to the request bytes req: blocks are (words, data) of an
    AndX chain, or one block; AndX fields are filled in as the client's
    builder does."""
    mid = smb.u16(req, 30)
    msg = bytearray(smb.build_message([smb.Block(c, w, d) for c, w, d in blocks], tid=tid, uid=uid, mid=mid,
                                      flags=smb.FLAGS_REPLY, flags2=flags2))
    struct.pack_into("<I", msg, 5, status)
    return bytes(msg)


class Peer:
    """The other end of a socket pair: for each request, answers with the
    frames that answer(request) makes."""

    def __init__(self, answers):
        self.a, self.b = socket.socketpair()
        self.a.settimeout(5)
        self.b.settimeout(5)
        self.answers = list(answers)
        self.requests = []
        self.t = threading.Thread(target=self.run, daemon=True)
        self.t.start()

    def run(self):
        for answer in self.answers:
            head = self.b.recv(4, socket.MSG_WAITALL)
            n = int.from_bytes(head[1:], "big")
            req = self.b.recv(n, socket.MSG_WAITALL)
            self.requests.append(req)
            for frame in answer(req):
                self.b.sendall(b"\0" + len(frame).to_bytes(3, "big") + frame)

    def conn(self, flags2=smb.FLAGS2_NT):
        return smb.Conn(0, sock=self.a, flags2=flags2)


failures = []


def case(name):
    def wrap(fn):
        try:
            fn()
            print(f"PASS client: {name}")
        except Exception as e:  # any slip fails the case, with its reason
            failures.append(name)
            print(f"FAIL client: {name}: {type(e).__name__}: {e}")
        return fn
    return wrap


def eq(got, want, what):
    if got != want:
        raise AssertionError(f"{what}: got {got!r}, expected {want!r}")


DATE = (44 << 9) | (3 << 5) | 15           # 2024-03-15
TIME = (14 << 11) | (34 << 5) | (56 // 2)  # 14:34:56


@case("LANMAN2.1 negotiate answer (13 words, challenge, domain)")
def _():
    words = struct.pack("<HHHHHHIHHhHH", 1, 3, 4356, 50, 1, 3, 0x1234, TIME, DATE, -120, 8, 0)
    p = Peer([lambda r: [reply_msg(r, 0x72, [(0x72, words, b"12345678WORKGROUP\0")], flags2=0)]])
    n = p.conn(0).negotiate(["LANMAN1.0", "LANMAN2.1"])
    eq((n["form"], n["index"], n["max_buffer"], n["max_mpx"], n["tz"]), ("lanman", 1, 4356, 50, -120), "fields")
    eq((n["challenge"], n["domain"], str(n["server_time"])), (b"12345678", "WORKGROUP", "2024-03-15 14:34:56"),
       "challenge, domain, time")


@case("core negotiate answer (1 word) and DOS errors")
def _():
    p = Peer([lambda r: [reply_msg(r, 0x72, [(0x72, struct.pack("<H", 0), b"")], flags2=0)],
              lambda r: [reply_msg(r, 0x10, [(0x10, b"", b"")], flags2=0, status=1 | (3 << 16))]])
    c = p.conn(0)
    n = c.negotiate(["PC NETWORK PROGRAM 1.0"])
    eq((n["form"], c.dialect), ("core", "PC NETWORK PROGRAM 1.0"), "form")
    r = c.check_directory("\\x")
    eq((r.ok, r.nt, r.dos), (False, None, smb.ERR_BADPATH), "DOS error")


@case("NT LM 0.12 non-extended negotiate answer (challenge, Unicode domain and server)")
def _():
    words = struct.pack("<HBHHIIIIqhB", 0, 3, 50, 1, 16644, 65536, 0, smb.CAP_UNICODE | smb.CAP_LARGE_READX, 0, 0, 8)
    data = b"ABCDEFGH" + "WG\0".encode("utf-16-le") + "SRV\0".encode("utf-16-le")
    p = Peer([lambda r: [reply_msg(r, 0x72, [(0x72, words, data)])]])
    n = p.conn().negotiate([smb.NT_LM])
    eq((n["form"], n["extended"], n["max_mpx"], n["challenge"], n["domain"], n["server"]),
       ("nt", False, 50, b"ABCDEFGH", "WG", "SRV"), "fields")


@case("SEARCH answer: two 43-byte entries")
def _():
    def entry(name, size, attrs):
        name = name.encode().ljust(12, b" ") + b"\0"
        return bytes(21) + bytes([attrs]) + struct.pack("<HHI", TIME, DATE, size) + name
    data = b"\x05" + struct.pack("<H", 86) + entry("README.TXT", 3000, 0x20) + entry("SUB", 0, 0x10)
    p = Peer([lambda r: [reply_msg(r, 0x81, [(0x81, struct.pack("<H", 2), data)], flags2=0)]])
    r, ents = p.conn(0).search("\\*.*", 10)
    eq([(e["name"], e["size"], e["attributes"], str(e["write"])) for e in ents],
       [("README.TXT", 3000, 0x20, "2024-03-15 14:34:56"), ("SUB", 0, 0x10, "2024-03-15 14:34:56")], "entries")


def trans_reply(req, cmd, params, data, pieces=None, flags2=smb.FLAGS2_NT):
    """TRANSACTION(2) reply messages; pieces lists (param slice, data
    slice) per message, else one message with everything."""
    pieces = pieces or [((0, len(params)), (0, len(data)))]
    out = []
    for (p0, p1), (d0, d1) in pieces:
        wc = 10
        start = 32 + 1 + 2 * wc + 2
        poff = start + 1  # a pad byte
        doff = poff + (p1 - p0) + ((-(poff + p1 - p0)) % 4)
        body = bytes(poff - start) + params[p0:p1] + bytes(doff - poff - (p1 - p0)) + data[d0:d1]
        words = struct.pack("<HHHHHHHHHBB", len(params), len(data), 0, p1 - p0, poff, p0, d1 - d0,
                            doff if d1 > d0 else 0, d0, 0, 0)
        out.append(reply_msg(req, cmd, [(cmd, words, body)], flags2=flags2))
    return out


def nt_entry(level, name, size, idx, file_id=0, last=False):
    n = name.encode("utf-16-le")
    fixed = smb.NT_FIND_FIXED[level]
    e = bytearray(fixed) + n
    struct.pack_into("<IIqqqqqqII", e, 0, 0, idx, 1, 2, 3, 4, size, size, 0x20, len(n))
    if level in (0x105,):
        struct.pack_into("<Q", e, 72, file_id)
    if level in (0x106,):
        struct.pack_into("<Q", e, 96, file_id)
    if level in (0x104, 0x106):
        e[68] = 4
        e[70:74] = "AB".encode("utf-16-le")
    if not last:
        e += bytes((-len(e)) % 8)
        struct.pack_into("<I", e, 0, len(e))
    return bytes(e)


@case("FIND_FIRST2 at 0x106, in two reply messages (Total/Displacement)")
def _():
    data = nt_entry(0x106, "one.txt", 10, 7, 0x1111) + nt_entry(0x106, "café.txt", 20, 8, 0x2222, last=True)
    params = struct.pack("<HHHHH", 5, 2, 1, 0, 0)
    cut = 50
    p = Peer([lambda r: trans_reply(r, 0x32, params, data, [((0, 4), (0, cut)), ((4, 10), (cut, len(data)))])])
    r, prm, ents = p.conn().find_first("\\*", 0x106)
    eq((prm["sid"], prm["count"], prm["end"]), (5, 2, 1), "parameters")
    eq([(e["name"], e["size"], e["resume_key"], e["file_id"], e["short_name"]) for e in ents],
       [("one.txt", 10, 7, 0x1111, "AB"), ("café.txt", 20, 8, 0x2222, "AB")], "entries")


@case("FIND_NEXT2 at SMB_INFO_STANDARD with resume keys (OEM names)")
def _():
    def entry(key, name, size):
        return struct.pack("<IHHHHHHIIHB", key, DATE, TIME, DATE, TIME, DATE, TIME, size, 4096, 0x20, len(name)) + \
            name.encode() + b"\0"
    data = entry(3, "a.txt", 1) + entry(4, "longer name.txt", 2)
    params = struct.pack("<HHHH", 2, 1, 0, 0)
    p = Peer([lambda r: trans_reply(r, 0x32, params, data, flags2=0)])
    r, prm, ents = p.conn(0).find_next(5, 1, 0, "x", flags2=0)
    eq([(e["resume_key"], e["name"], e["size"], str(e["write"])) for e in ents],
       [(3, "a.txt", 1, "2024-03-15 14:34:56"), (4, "longer name.txt", 2, "2024-03-15 14:34:56")], "entries")
    req = p.requests[0]
    eq(smb.u16(req, 32 + 1 + 28), smb.TRANS2_FIND_NEXT2, "the request's setup word")


@case("RAP NetShareEnum answer: entries, converter, remarks")
def _():
    conv = 0x1000
    ents = b""
    names = [("DATA", 0, "read-only share"), ("IPC$", 3, "IPC Service")]
    strings = b""
    base = 20 * len(names)
    for name, typ, remark in names:
        ents += name.encode().ljust(13, b"\0") + b"\0" + struct.pack("<HI", typ, conv + base + len(strings))
        strings += remark.encode() + b"\0"
    params = struct.pack("<HHHH", 0, conv, 2, 2)
    p = Peer([lambda r: trans_reply(r, 0x25, params, ents + strings)])
    c = p.conn()
    r, status, cv, rest, data = c.rap(smb.RAP_NetShareEnum, "WrLeh", "B13BWz", struct.pack("<HH", 1, 4096), 4096)
    got = [smb.rap_share_info_1(data, i, cv) for i in range(2)]
    eq([(g["name"], g["type"], g["remark"]) for g in got], [(n, t, rm) for n, t, rm in names], "entries")
    eq(struct.unpack_from("<HH", rest), (2, 2), "counts")
    req = p.requests[0]
    eq(b"\\PIPE\\LANMAN".decode().encode("utf-16-le") in req, True, "the pipe name in the request")


@case("NT_CREATE_ANDX + READ_ANDX chained answer; READ_ANDX beyond 64 KiB (DataLengthHigh)")
def _():
    create = bytearray(68)
    struct.pack_into("<BBHBH", create, 0, 0, 0, 0, 0, 0x4001)
    struct.pack_into("<Q", create, 55, 5)
    read = struct.pack("<BBHHHHHHH8s", 0xFF, 0, 0, 0, 0, 0, 5, 0, 0, b"")
    big = bytes(range(256)) * 280  # 71680 bytes

    def chain(r):
        msg = bytearray(reply_msg(r, 0xA2, [(0xA2, bytes(create), b""), (0x2E, read, b"\0hello")]))
        # DataOffset of the read: after its word count, words, byte count and pad.
        off = 32 + 1 + 68 + 2 + 1 + 24 + 2 + 1
        struct.pack_into("<H", msg, 32 + 1 + 68 + 2 + 1 + 12, off)
        return [bytes(msg)]

    def large(r):
        words = bytearray(struct.pack("<BBHHHHHHH8s", 0xFF, 0, 0, 0, 0, 0, len(big) & 0xFFFF, 0, len(big) >> 16, b""))
        struct.pack_into("<H", words, 12, 32 + 1 + 24 + 2 + 1)
        return [reply_msg(r, 0x2E, [(0x2E, bytes(words), b"\0" + big)])]
    p = Peer([chain, large])
    c = p.conn()
    r = c.request([c.nt_create_block("\\a"), c.read_andx_block(0xFFFF, 0, 5)])
    eq([b.cmd for b in r.blocks], [0xA2, 0x2E], "chain")
    eq((smb.u16(r.first.words, 5), smb.read_andx_data(r, r.blocks[1])), (0x4001, b"hello"), "fid and data")
    r, d = c.read_andx(0x4001, 0, 1 << 20)
    eq(d == big, True, f"{len(d)} bytes read")


@case("OPEN_ANDX, core OPEN, core READ and QUERY_INFORMATION2 answers")
def _():
    oa = struct.pack("<BBHHHIIHHHHIH", 0xFF, 0, 0, 0x4003, 0x20, 1710513296, 23, 0, 0, 0, 1, 0, 0)
    op = struct.pack("<HHIIH", 0x4005, 0x20, 1710513296, 3000, 0)
    rd = struct.pack("<H8s", 3, b"")
    q2 = struct.pack("<HHHHHHIIH", DATE, TIME, DATE, TIME, DATE, TIME, 23, 4096, 0x20)
    p = Peer([lambda r: [reply_msg(r, 0x2D, [(0x2D, oa, b"")])],
              lambda r: [reply_msg(r, 0x02, [(0x02, op, b"")])],
              lambda r: [reply_msg(r, 0x0A, [(0x0A, rd, b"\x01\x03\x00abc")])],
              lambda r: [reply_msg(r, 0x23, [(0x23, q2, b"")])]])
    c = p.conn()
    r, info = c.open_andx("\\a")
    eq((info["fid"], info["size"], info["mtime"], info["action"]), (0x4003, 23, 1710513296, 1), "OPEN_ANDX")
    r, info = c.open_core("\\a")
    eq((info["fid"], info["size"]), (0x4005, 3000), "OPEN")
    r, d = c.read_core(0x4005, 0, 3)
    eq(d, b"abc", "READ")
    r, info = c.query_information2(0x4005)
    eq((info["size"], str(info["write"])), (23, "2024-03-15 14:34:56"), "QUERY_INFORMATION2")


def main():
    print(f"client self-test: {len(failures)} failed" if failures else "client self-test: all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
