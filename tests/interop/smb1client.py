"""A small SMB1 client of the older commands, for tests: NetBIOS session
framing, every negotiate answer form, the LANMAN and NT logons, trees, the
core and AndX file commands, TRANSACTION/TRANSACTION2 with reassembly of
multi-message replies, RAP on \\PIPE\\LANMAN, and the TRANS2 levels.

Written from the published protocol documents (the CIFS technical reference,
MS-CIFS, MS-SMB, MS-RAP), Python 3 standard library only. It sends what it
is told, also malformed or refused requests, and parses replies strictly:
a reply that does not parse raises ProtocolError, naming what broke.
"""
import datetime
import os
import socket
import struct

# --- Constants ---------------------------------------------------------------

# Commands.
SMB_COM = dict(
    CREATE_DIRECTORY=0x00, DELETE_DIRECTORY=0x01, OPEN=0x02, CREATE=0x03, CLOSE=0x04, DELETE=0x06,
    RENAME=0x07, QUERY_INFORMATION=0x08, SET_INFORMATION=0x09, READ=0x0A, WRITE=0x0B,
    CREATE_TEMPORARY=0x0E, CREATE_NEW=0x0F, CHECK_DIRECTORY=0x10, SEEK=0x12, LOCK_AND_READ=0x13,
    WRITE_AND_UNLOCK=0x14, QUERY_INFORMATION2=0x23, TRANSACTION=0x25, WRITE_AND_CLOSE=0x2C,
    OPEN_ANDX=0x2D, READ_ANDX=0x2E, TRANSACTION2=0x32, FIND_CLOSE2=0x34, TREE_CONNECT=0x70,
    TREE_DISCONNECT=0x71, NEGOTIATE=0x72, SESSION_SETUP_ANDX=0x73, LOGOFF_ANDX=0x74,
    TREE_CONNECT_ANDX=0x75, QUERY_INFORMATION_DISK=0x80, SEARCH=0x81, FIND_CLOSE=0x84,
    NT_CREATE_ANDX=0xA2,
)
globals().update({"SMB_COM_" + k: v for k, v in SMB_COM.items()})
ANDX_COMMANDS = {0x2D, 0x2E, 0x2F, 0x73, 0x74, 0x75, 0xA2, 0x24}
NO_ANDX = 0xFF

FLAGS_CASE_INSENSITIVE = 0x08
FLAGS_CANONICALIZED = 0x10
FLAGS_REPLY = 0x80
FLAGS2_LONG_NAMES = 0x0001
FLAGS2_EAS = 0x0002
FLAGS2_IS_LONG_NAME = 0x0040
FLAGS2_EXTENDED_SECURITY = 0x0800
FLAGS2_NT_STATUS = 0x4000
FLAGS2_UNICODE = 0x8000
# What an NT client of today sends, and what a DOS or OS/2 client sends.
FLAGS2_NT = FLAGS2_LONG_NAMES | FLAGS2_EAS | FLAGS2_IS_LONG_NAME | FLAGS2_NT_STATUS | FLAGS2_UNICODE
FLAGS2_OLD = 0

CAP_RAW_MODE = 0x0001
CAP_UNICODE = 0x0004
CAP_LARGE_FILES = 0x0008
CAP_NT_SMBS = 0x0010
CAP_STATUS32 = 0x0040
CAP_LEVEL_II_OPLOCKS = 0x0080
CAP_NT_FIND = 0x0200
CAP_LARGE_READX = 0x4000
CAP_LARGE_WRITEX = 0x8000
CAP_EXTENDED_SECURITY = 0x80000000
CLIENT_CAPS = CAP_UNICODE | CAP_LARGE_FILES | CAP_NT_SMBS | CAP_STATUS32 | CAP_NT_FIND | CAP_LARGE_READX

# NT status codes.
STATUS = dict(
    SUCCESS=0x00000000, BUFFER_OVERFLOW=0x80000005, NO_MORE_FILES=0x80000006,
    INVALID_INFO_CLASS=0xC0000003, INVALID_HANDLE=0xC0000008, INVALID_PARAMETER=0xC000000D,
    NO_SUCH_FILE=0xC000000F, END_OF_FILE=0xC0000011, MORE_PROCESSING_REQUIRED=0xC0000016,
    ACCESS_DENIED=0xC0000022, OBJECT_NAME_INVALID=0xC0000033, OBJECT_NAME_NOT_FOUND=0xC0000034,
    OBJECT_NAME_COLLISION=0xC0000035, OBJECT_PATH_NOT_FOUND=0xC000003A, LOGON_FAILURE=0xC000006D,
    FILE_IS_A_DIRECTORY=0xC00000BA, NOT_SUPPORTED=0xC00000BB, BAD_NETWORK_NAME=0xC00000CC,
    NOT_A_DIRECTORY=0xC0000103, INVALID_LEVEL=0xC0000148, SMB_BAD_COMMAND=0x00160002,
)
STATUS_NAME = {v: k for k, v in STATUS.items()}

# DOS error classes and codes (the error form of clients that do not set
# FLAGS2_NT_STATUS).
ERRDOS, ERRSRV, ERRHRD = 0x01, 0x02, 0x03
DOS_ERRORS = {
    (ERRDOS, 1): "ERRbadfunc", (ERRDOS, 2): "ERRbadfile", (ERRDOS, 3): "ERRbadpath",
    (ERRDOS, 4): "ERRnofids", (ERRDOS, 5): "ERRnoaccess", (ERRDOS, 6): "ERRbadfid",
    (ERRDOS, 12): "ERRbadaccess", (ERRDOS, 18): "ERRnofiles", (ERRDOS, 32): "ERRbadshare",
    (ERRDOS, 80): "ERRfilexists", (ERRDOS, 87): "ERRinvalidparam", (ERRDOS, 124): "ERRunknownlevel",
    (ERRSRV, 1): "ERRerror", (ERRSRV, 2): "ERRbadpw", (ERRSRV, 4): "ERRaccess", (ERRSRV, 5): "ERRinvtid",
    (ERRSRV, 6): "ERRinvnetname", (ERRSRV, 22): "ERRbadcmd", (ERRSRV, 91): "ERRbaduid",
    (ERRSRV, 0xFFFF): "ERRnosupport",
}
ERR_NOACCESS = (ERRDOS, 5)
ERR_NOFILES = (ERRDOS, 18)
ERR_BADFILE = (ERRDOS, 2)
ERR_BADPATH = (ERRDOS, 3)

# Dialects, newest first.
NT_LM = "NT LM 0.12"
PRE_NT_DIALECTS = ["LANMAN2.1", "LM1.2X002", "LANMAN1.0", "MICROSOFT NETWORKS 3.0", "MICROSOFT NETWORKS 1.03",
                   "PC NETWORK PROGRAM 1.0", "DOS LANMAN2.1", "DOS LM1.2X002"]
# The dialects whose answer is the 1-word core form; every other pre-NT one
# gets the 13-word LANMAN form ("MICROSOFT NETWORKS 3.0" is LAN Manager 1.0
# for DOS).
CORE_DIALECTS = {"PC NETWORK PROGRAM 1.0", "MICROSOFT NETWORKS 1.03"}
# The dialects with TRANSACTION2 (LAN Manager 2.0 and later).
TRANS2_DIALECTS = {NT_LM, "LANMAN2.1", "LM1.2X002", "DOS LANMAN2.1", "DOS LM1.2X002"}
# The dialects whose negotiate answer carries the domain name.
DOMAIN_DIALECTS = {"LANMAN2.1", "DOS LANMAN2.1"}

# TRANSACTION2 subcommands and information levels.
TRANS2_FIND_FIRST2 = 0x0001
TRANS2_FIND_NEXT2 = 0x0002
TRANS2_QUERY_FS_INFORMATION = 0x0003
TRANS2_QUERY_PATH_INFORMATION = 0x0005
TRANS2_QUERY_FILE_INFORMATION = 0x0007
FIND_CLOSE_AFTER_REQUEST = 0x0001
FIND_CLOSE_AT_EOS = 0x0002
FIND_RETURN_RESUME_KEYS = 0x0004
FIND_CONTINUE_FROM_LAST = 0x0008
SMB_INFO_STANDARD = 0x0001
SMB_INFO_QUERY_EA_SIZE = 0x0002
SMB_FIND_FILE_DIRECTORY_INFO = 0x0101
SMB_FIND_FILE_FULL_DIRECTORY_INFO = 0x0102
SMB_FIND_FILE_BOTH_DIRECTORY_INFO = 0x0104
SMB_FIND_FILE_ID_FULL_DIRECTORY_INFO = 0x0105
SMB_FIND_FILE_ID_BOTH_DIRECTORY_INFO = 0x0106
SMB_QUERY_FILE_BASIC_INFO = 0x0101
SMB_QUERY_FILE_STANDARD_INFO = 0x0102
SMB_QUERY_FILE_ALL_INFO = 0x0107
SMB_QUERY_FILE_INTERNAL_INFO = 0x03EE  # pass-through: 1000 + FileInternalInformation
SMB_QUERY_FS_DEVICE_INFO = 0x0104

ATTR_READONLY, ATTR_HIDDEN, ATTR_SYSTEM, ATTR_DIRECTORY, ATTR_ARCHIVE = 0x01, 0x02, 0x04, 0x10, 0x20
SEARCH_ALL = ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY

FILETIME_EPOCH = 11644473600  # seconds from 1601-01-01 to 1970-01-01


class ProtocolError(Exception):
    """A reply that does not parse, or a conversation that broke off."""


class SmbError(Exception):
    """A reply with an error status where success was needed."""

    def __init__(self, reply, what):
        super().__init__(f"{what}: {reply.status_text()}")
        self.reply = reply


# --- Little helpers -------------------------------------------------------------

def u8(b, o):
    return b[o]


def u16(b, o):
    return struct.unpack_from("<H", b, o)[0]


def u32(b, o):
    return struct.unpack_from("<I", b, o)[0]


def u64(b, o):
    return struct.unpack_from("<Q", b, o)[0]


def need(buf, end, what):
    if end > len(buf):
        raise ProtocolError(f"{what}: needs {end} bytes, has {len(buf)}")


def cstring(buf, off, unicode, what="string"):
    """A NUL-terminated string at off; returns (text, offset after the NUL)."""
    if unicode:
        end = off
        while True:
            need(buf, end + 2, what)
            if buf[end] == 0 and buf[end + 1] == 0:
                return buf[off:end].decode("utf-16-le", "replace"), end + 2
            end += 2
    end = buf.find(b"\0", off)
    if end < 0:
        raise ProtocolError(f"{what}: no NUL terminator")
    return buf[off:end].decode("latin-1"), end + 1


def encode(text, unicode, nul=True):
    data = text.encode("utf-16-le") if unicode else text.encode("latin-1")
    return data + ((b"\0\0" if unicode else b"\0") if nul else b"")


def filetime_to_unix(ft):
    return ft / 10_000_000 - FILETIME_EPOCH


def smb_date_time(date, time_):
    """SMB_DATE and SMB_TIME as a naive datetime (the server's local time)."""
    try:
        return datetime.datetime(1980 + (date >> 9), (date >> 5) & 0xF, date & 0x1F,
                                 time_ >> 11, (time_ >> 5) & 0x3F, (time_ & 0x1F) * 2)
    except ValueError:
        return None


def local_naive(unix, tz_minutes_west):
    """The naive local time of a Unix time, in a zone tz_minutes_west of UTC."""
    return datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=int(unix) - tz_minutes_west * 60)


def nb_name(name, suffix=0x20):
    """A NetBIOS name in first-level encoding (for the session request)."""
    raw = name.upper().encode("ascii")[:15].ljust(15, b" ") + bytes([suffix])
    enc = bytes(c for b in raw for c in (0x41 + (b >> 4), 0x41 + (b & 0xF)))
    return bytes([32]) + enc + b"\0"


# --- Messages --------------------------------------------------------------------

class Block:
    """One command of a request: its words, and its bytes as given or made
    from their offset in the message (for the alignment of Unicode names)."""

    def __init__(self, cmd, words=b"", data=b""):
        self.cmd, self.words, self.data = cmd, words, data

    def data_at(self, offset):
        return self.data(offset) if callable(self.data) else self.data


def build_message(blocks, tid=0, uid=0, mid=0, pid=0, flags=FLAGS_CASE_INSENSITIVE | FLAGS_CANONICALIZED,
                  flags2=FLAGS2_NT):
    """The SMB message of one command or an AndX chain of them. An AndX
    block's first 4 bytes are rewritten to point at the next block."""
    header = struct.pack("<4sBIBHH8sHHHHH", b"\xffSMB", blocks[0].cmd, 0, flags, flags2, pid >> 16, bytes(8), 0,
                         tid, pid & 0xFFFF, uid, mid)
    parts, offset = [], len(header)
    for i, b in enumerate(blocks):
        words = b.words
        data = b.data_at(offset + 1 + len(words) + 2)
        end = offset + 1 + len(words) + 2 + len(data)
        if b.cmd in ANDX_COMMANDS:
            nxt = blocks[i + 1].cmd if i + 1 < len(blocks) else NO_ANDX
            words = struct.pack("<BBH", nxt, 0, end if nxt != NO_ANDX else 0) + words[4:]
        # ByteCount holds 16 bits; only a large READ_ANDX answer (built by
        # the self-test) outgrows it, and its readers go by DataLength.
        parts.append(bytes([len(words) // 2]) + words + struct.pack("<H", len(data) & 0xFFFF) + data)
        offset = end
    return header + b"".join(parts)


class ReplyBlock:
    def __init__(self, cmd, words, data, data_offset):
        self.cmd, self.words, self.data, self.data_offset = cmd, words, data, data_offset

    @property
    def wc(self):
        return len(self.words) // 2

    def w(self, i):
        return u16(self.words, 2 * i)

    def d(self, i):
        return u32(self.words, 2 * i)


class Reply:
    """A parsed reply: header fields, the error in whichever form it came
    (nt when FLAGS2_NT_STATUS is set, else dos = (class, code)), and the
    blocks of the AndX chain in order."""

    def __init__(self, raw):
        need(raw, 35, "SMB header")
        if raw[:4] != b"\xffSMB":
            raise ProtocolError(f"not an SMB1 message: {raw[:4].hex()}")
        self.raw = raw
        self.cmd = raw[4]
        self.flags, self.flags2 = raw[9], u16(raw, 10)
        self.tid, self.pid, self.uid, self.mid = u16(raw, 24), u16(raw, 26), u16(raw, 28), u16(raw, 30)
        if self.flags2 & FLAGS2_NT_STATUS:
            self.nt, self.dos = u32(raw, 5), None
        else:
            self.nt, self.dos = None, (raw[5], u16(raw, 7))
        self.blocks = []
        cmd, off, seen = self.cmd, 32, set()
        while True:
            need(raw, off + 1, "WordCount")
            wc = raw[off]
            need(raw, off + 1 + 2 * wc + 2, f"words and ByteCount of command 0x{cmd:02x}")
            words = raw[off + 1:off + 1 + 2 * wc]
            bc = u16(raw, off + 1 + 2 * wc)
            doff = off + 3 + 2 * wc
            # A large READ_ANDX answer outgrows ByteCount; its length is in
            # the words (DataLength, DataLengthHigh), so take what is there.
            data = raw[doff:doff + bc] if not (cmd == SMB_COM_READ_ANDX and wc >= 12) else raw[doff:]
            if cmd != SMB_COM_READ_ANDX or wc < 12:
                need(raw, doff + bc, f"bytes of command 0x{cmd:02x}")
            self.blocks.append(ReplyBlock(cmd, words, data, doff))
            if cmd not in ANDX_COMMANDS or wc < 2 or words[0] == NO_ANDX:
                break
            nxt, noff = words[0], u16(words, 2)
            if noff <= off or noff in seen:
                raise ProtocolError(f"AndX offset {noff} of command 0x{cmd:02x} does not move forward")
            seen.add(noff)
            cmd, off = nxt, noff

    @property
    def ok(self):
        return (self.nt == 0) if self.nt is not None else (self.dos == (0, 0))

    def is_status(self, name):
        """True when the reply carries NT status `name` (see STATUS)."""
        return self.nt == STATUS[name]

    def status_text(self):
        if self.nt is not None:
            return STATUS_NAME.get(self.nt, f"0x{self.nt:08X}")
        return f"DOS {self.dos[0]}/{self.dos[1]} ({DOS_ERRORS.get(self.dos, '?')})"

    @property
    def first(self):
        return self.blocks[0]


# --- The connection ------------------------------------------------------------------

class Conn:
    """One TCP connection to the server with NetBIOS session framing (the
    4-byte header: type 0, then a 24-bit big-endian length, as on port 445;
    session keep-alives are skipped). State of the conversation: the
    dialect chosen, the negotiate answer, the UID and the current TID.

    limits collects every TRANSACTION/TRANS2 reply that went beyond the
    request's MaxParameterCount/MaxDataCount or the client's buffer size."""

    def __init__(self, port, host="127.0.0.1", timeout=20, flags2=FLAGS2_NT, sock=None):
        self.sock = sock or socket.create_connection((host, port), timeout=timeout)
        self.flags2 = flags2
        self.mid = 0
        self.pid = os.getpid() & 0xFFFF
        self.uid = 0
        self.tid = 0
        self.dialect = None
        self.neg = None
        self.max_buffer = 65535   # what the client announces in its logon (as smbclient)
        self.limits = []
        self.trans_replies = 0

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    @property
    def unicode(self):
        return bool(self.flags2 & FLAGS2_UNICODE)

    # Framing.
    def send_frame(self, payload, kind=0):
        self.sock.sendall(bytes([kind]) + len(payload).to_bytes(3, "big") + payload)

    def recv_exact(self, n):
        chunks, got = [], 0
        while got < n:
            c = self.sock.recv(min(n - got, 1 << 20))
            if not c:
                raise ProtocolError(f"the server closed the connection ({got} of {n} bytes read)")
            chunks.append(c)
            got += len(c)
        return b"".join(chunks)

    def recv_frame(self):
        while True:
            head = self.recv_exact(4)
            n = int.from_bytes(head[1:], "big")
            body = self.recv_exact(n)
            if head[0] == 0x85:
                continue
            return head[0], body

    def session_request(self, called, calling="OLDCLIENT"):
        """The NetBIOS session request; returns the answer's packet type
        (0x82 positive, 0x83 negative)."""
        self.send_frame(nb_name(called) + nb_name(calling, 0x00), kind=0x81)
        kind, _ = self.recv_frame()
        return kind

    # Requests.
    def next_mid(self):
        self.mid = (self.mid + 1) & 0xFFFF or 1
        return self.mid

    def send(self, blocks, flags2=None, tid=None):
        if isinstance(blocks, Block):
            blocks = [blocks]
        mid = self.next_mid()
        msg = build_message(blocks, tid=self.tid if tid is None else tid, uid=self.uid, mid=mid, pid=self.pid,
                            flags2=self.flags2 if flags2 is None else flags2)
        self.send_frame(msg)
        return mid

    def recv(self, mid=None):
        while True:
            kind, body = self.recv_frame()
            if kind != 0:
                raise ProtocolError(f"NetBIOS packet type 0x{kind:02x} where a session message was expected")
            r = Reply(body)
            if not r.flags & FLAGS_REPLY:
                raise ProtocolError("a message without the reply flag")
            if mid is None or r.mid == mid:
                r.size = len(body)
                return r

    def request(self, blocks, flags2=None, tid=None):
        return self.recv(self.send(blocks, flags2, tid))

    def string(self, text, offset, flags2=None):
        """A name in the request's encoding at offset (pads to an even
        offset before Unicode)."""
        uni = bool((self.flags2 if flags2 is None else flags2) & FLAGS2_UNICODE)
        pad = b"\0" if uni and offset % 2 else b""
        return pad + encode(text, uni)

    # --- Negotiate and logon -------------------------------------------------------

    def negotiate(self, dialects, flags2=None):
        """Sends NEGOTIATE with the dialect list; parses the answer in the
        form its word count gives and returns it as a dict (form: 'nt',
        'lanman' or 'core'). The chosen dialect is kept."""
        f2 = self.flags2 if flags2 is None else flags2
        data = b"".join(b"\x02" + d.encode("latin-1") + b"\0" for d in dialects)
        r = self.request(Block(SMB_COM_NEGOTIATE, b"", data), flags2=f2)
        if not r.ok:
            raise SmbError(r, "NEGOTIATE")
        b = r.first
        neg = {"wc": b.wc, "reply": r}
        if b.wc == 0 or b.w(0) == 0xFFFF:
            neg.update(form="none", index=0xFFFF)
        elif b.wc == 17:
            (idx, secmode, mpx, vcs, maxbuf, maxraw, skey, caps, systime, tz, chlen) = struct.unpack_from(
                "<HBHHIIIIqhB", b.words, 0)
            neg.update(form="nt", index=idx, security_mode=secmode, max_mpx=mpx, max_vcs=vcs, max_buffer=maxbuf,
                       max_raw=maxraw, session_key=skey, capabilities=caps, system_time=systime, tz=tz,
                       challenge_length=chlen, extended=bool(caps & CAP_EXTENDED_SECURITY))
            if neg["extended"]:
                need(b.data, 16, "ServerGUID")
                neg.update(guid=b.data[:16], blob=b.data[16:])
            else:
                need(b.data, chlen, "challenge")
                neg["challenge"] = b.data[:chlen]
                uni = bool(r.flags2 & FLAGS2_UNICODE)
                rest = b.data[chlen:]
                neg["domain"], end = cstring(rest, 0, uni, "DomainName") if rest else ("", 0)
                neg["server"] = cstring(rest, end, uni, "ServerName")[0] if end < len(rest) else ""
        elif b.wc == 13:
            (idx, secmode, maxbuf, mpx, vcs, raw, skey, stime, sdate, tz, chlen, _) = struct.unpack_from(
                "<HHHHHHIHHhHH", b.words, 0)
            neg.update(form="lanman", index=idx, security_mode=secmode, max_buffer=maxbuf, max_mpx=mpx, max_vcs=vcs,
                       raw_mode=raw, session_key=skey, server_time=smb_date_time(sdate, stime), tz=tz,
                       challenge_length=chlen)
            need(b.data, chlen, "challenge")
            neg["challenge"] = b.data[:chlen]
            rest = b.data[chlen:]
            neg["domain"] = cstring(rest, 0, False, "PrimaryDomain")[0] if rest else None
        elif b.wc == 1:
            neg.update(form="core", index=b.w(0))
        else:
            raise ProtocolError(f"a negotiate answer of {b.wc} words")
        if neg["index"] != 0xFFFF:
            if neg["index"] >= len(dialects):
                raise ProtocolError(f"DialectIndex {neg['index']} of a list of {len(dialects)}")
            self.dialect = dialects[neg["index"]]
        self.neg = neg
        return neg

    def setup_lanman(self, account="", password=b"", domain="", max_buffer=None):
        """SESSION_SETUP_ANDX in the 10-word LANMAN form; password is the
        clear password or the 24-byte response, as bytes. Returns the
        reply; keeps the UID on success."""
        words = self._setup_words_lanman(password, max_buffer)
        data = password + encode(account, False) + encode(domain, False) + encode("Unix", False) + \
            encode("tbsmb1s oldclient", False)
        r = self.request(Block(SMB_COM_SESSION_SETUP_ANDX, words, data))
        if r.ok:
            self.uid = r.uid
        return r

    def _setup_words_lanman(self, password, max_buffer):
        self.max_buffer = max_buffer or self.max_buffer
        return struct.pack("<BBHHHHIHI", NO_ANDX, 0, 0, self.max_buffer, 50, 0, 0, len(password), 0)

    def setup_words_nt(self, lm=b"", nt=b"", max_buffer=None, caps=CLIENT_CAPS):
        self.max_buffer = max_buffer or self.max_buffer
        return struct.pack("<BBHHHHIHHII", NO_ANDX, 0, 0, self.max_buffer, 50, 0, 0, len(lm), len(nt), 0, caps)

    def setup_data_nt(self, lm=b"", nt=b"", account="", domain=""):
        def data(offset):
            out = lm + nt
            uni = self.unicode
            if uni and (offset + len(out)) % 2:
                out += b"\0"
            for s in (account, domain, "Unix", "tbsmb1s oldclient"):
                out += encode(s, uni)
            return out
        return data

    def setup_block_nt(self, account="", lm=b"", nt=b"", domain="", max_buffer=None, caps=CLIENT_CAPS):
        return Block(SMB_COM_SESSION_SETUP_ANDX, self.setup_words_nt(lm, nt, max_buffer, caps),
                     self.setup_data_nt(lm, nt, account, domain))

    def setup_nt(self, account="", lm=b"", nt=b"", domain="", max_buffer=None, caps=CLIENT_CAPS):
        """SESSION_SETUP_ANDX in the 13-word NT LM 0.12 form (anonymous, a
        guest account, or clear or hashed passwords)."""
        r = self.request(self.setup_block_nt(account, lm, nt, domain, max_buffer, caps))
        if r.ok:
            self.uid = r.uid
        return r

    # --- Trees -----------------------------------------------------------------------

    def tree_block(self, path, service="?????", password=b"\0"):
        words = struct.pack("<BBHHH", NO_ANDX, 0, 0, 0, len(password))

        def data(offset):
            return password + self.string(path, offset + len(password)) + service.encode("ascii") + b"\0"
        return Block(SMB_COM_TREE_CONNECT_ANDX, words, data)

    def tree_connect_andx(self, share, service="?????"):
        r = self.request(self.tree_block(f"\\\\127.0.0.1\\{share}", service))
        if r.ok:
            self.tid = r.tid
        return r

    def tree_connect_core(self, share, password="", service="A:"):
        """TREE_CONNECT (0x70): the path, password and service as
        buffer-format OEM strings (sent without FLAGS2_UNICODE); returns
        (reply, max buffer, tid)."""
        data = b"".join(b"\x04" + s.encode("latin-1") + b"\0"
                        for s in (f"\\\\127.0.0.1\\{share.upper()}", password, service))
        r = self.request(Block(SMB_COM_TREE_CONNECT, b"", data), flags2=self.flags2 & ~FLAGS2_UNICODE)
        if r.ok:
            if r.first.wc != 2:
                raise ProtocolError(f"TREE_CONNECT answer of {r.first.wc} words, expected 2")
            self.tid = r.first.w(1)
            return r, r.first.w(0), r.first.w(1)
        return r, None, None

    def tree_disconnect(self):
        return self.request(Block(SMB_COM_TREE_DISCONNECT))

    # --- Files -------------------------------------------------------------------------

    def path_bytes(self, path, flags2=None):
        """A core command's path: buffer format 0x04 and the name (core
        commands never pad: the name follows the format byte)."""
        uni = bool((self.flags2 if flags2 is None else flags2) & FLAGS2_UNICODE)

        def data(offset):
            pad = b"\0" if uni and (offset + 1) % 2 else b""
            return b"\x04" + pad + encode(path, uni)
        return data

    def nt_create_block(self, path, access=0x00020089, disposition=1, options=0x40, share=7):
        words = struct.pack("<BBHBHIIIQIIIIIB", NO_ANDX, 0, 0, 0, len(encode(path, self.unicode, nul=False)),
                            0, 0, access, 0, 0, share, disposition, options, 2, 0)
        return Block(SMB_COM_NT_CREATE_ANDX, words, lambda off: self.string(path, off))

    def open_andx_block(self, path, access=0x0040, open_mode=0x0001, flags=0x0001, search=SEARCH_ALL):
        """OPEN_ANDX: access mode (low 3 bits 0 read, 1 write, 2 both; 0x40
        deny none), OpenMode (0x01 open, 0x02 truncate, 0x10 create)."""
        words = struct.pack("<BBHHHHHIHIII", NO_ANDX, 0, 0, flags, access, search, 0, 0, open_mode, 0, 0, 0)
        return Block(SMB_COM_OPEN_ANDX, words, lambda off: self.string(path, off))

    def read_andx_block(self, fid, offset, count, words12=True, min_count=0):
        high = count >> 16
        if words12:
            words = struct.pack("<BBHHIHHIHI", NO_ANDX, 0, 0, fid, offset & 0xFFFFFFFF, count & 0xFFFF, min_count,
                                high, 0, offset >> 32)
        else:
            words = struct.pack("<BBHHIHHIH", NO_ANDX, 0, 0, fid, offset, count & 0xFFFF, min_count, high, 0)
        return Block(SMB_COM_READ_ANDX, words)

    def nt_create(self, path, **kw):
        """Returns (reply, fid, end of file)."""
        r = self.request(self.nt_create_block(path, **kw))
        if not r.ok:
            return r, None, None
        b = r.first
        if b.wc not in (34, 42):
            raise ProtocolError(f"NT_CREATE_ANDX answer of {b.wc} words")
        return r, u16(b.words, 5), u64(b.words, 55)

    def open_andx(self, path, **kw):
        """Returns (reply, parsed answer or None)."""
        r = self.request(self.open_andx_block(path, **kw))
        return r, parse_open_andx(r.first) if r.ok else None

    def open_core(self, path, access=0x0000, search=SEARCH_ALL):
        """OPEN (0x02). Returns (reply, dict of fid, attributes, mtime
        (UTIME), size, access)."""
        r = self.request(Block(SMB_COM_OPEN, struct.pack("<HH", access, search), self.path_bytes(path)))
        if not r.ok:
            return r, None
        b = r.first
        if b.wc != 7:
            raise ProtocolError(f"OPEN answer of {b.wc} words, expected 7")
        fid, attrs, mtime, size, acc = struct.unpack_from("<HHIIH", b.words, 0)
        return r, dict(fid=fid, attributes=attrs, mtime=mtime, size=size, access=acc)

    def read_andx(self, fid, offset, count, words12=True):
        """Returns (reply, data)."""
        r = self.request(self.read_andx_block(fid, offset, count, words12))
        return r, (read_andx_data(r, r.first) if r.ok else None)

    def read_core(self, fid, offset, count):
        """READ (0x0A). Returns (reply, data)."""
        r = self.request(Block(SMB_COM_READ, struct.pack("<HHIH", fid, count, offset, 0)))
        if not r.ok:
            return r, None
        b = r.first
        if b.wc != 5:
            raise ProtocolError(f"READ answer of {b.wc} words, expected 5")
        n = b.w(0)
        need(b.data, 3, "READ data block header")
        if b.data[0] != 0x01 or u16(b.data, 1) != n or len(b.data) != 3 + n:
            raise ProtocolError(f"READ answer: Count {n}, buffer format {b.data[0]}, data length {u16(b.data, 1)}, "
                                f"{len(b.data) - 3} bytes")
        return r, b.data[3:]

    def close_fid(self, fid):
        return self.request(Block(SMB_COM_CLOSE, struct.pack("<HI", fid, 0)))

    def seek(self, fid, mode, offset):
        """Returns (reply, new offset)."""
        r = self.request(Block(SMB_COM_SEEK, struct.pack("<HHi", fid, mode, offset)))
        if not r.ok:
            return r, None
        if r.first.wc != 2:
            raise ProtocolError(f"SEEK answer of {r.first.wc} words, expected 2")
        return r, r.first.d(0)

    def query_information(self, path):
        """QUERY_INFORMATION (0x08): (reply, attributes, UTIME, size)."""
        r = self.request(Block(SMB_COM_QUERY_INFORMATION, b"", self.path_bytes(path)))
        if not r.ok:
            return r, None
        if r.first.wc != 10:
            raise ProtocolError(f"QUERY_INFORMATION answer of {r.first.wc} words, expected 10")
        attrs, mtime, size = struct.unpack_from("<HII", r.first.words, 0)
        return r, dict(attributes=attrs, mtime=mtime, size=size)

    def query_information2(self, fid):
        r = self.request(Block(SMB_COM_QUERY_INFORMATION2, struct.pack("<H", fid)))
        if not r.ok:
            return r, None
        if r.first.wc != 11:
            raise ProtocolError(f"QUERY_INFORMATION2 answer of {r.first.wc} words, expected 11")
        cd, ct, ad, at, wd, wt, size, alloc, attrs = struct.unpack_from("<HHHHHHIIH", r.first.words, 0)
        return r, dict(create=smb_date_time(cd, ct), access=smb_date_time(ad, at), write=smb_date_time(wd, wt),
                       size=size, allocation=alloc, attributes=attrs)

    def query_information_disk(self):
        r = self.request(Block(SMB_COM_QUERY_INFORMATION_DISK))
        if not r.ok:
            return r, None
        if r.first.wc != 5:
            raise ProtocolError(f"QUERY_INFORMATION_DISK answer of {r.first.wc} words, expected 5")
        t, b, s, f, _ = struct.unpack_from("<HHHHH", r.first.words, 0)
        return r, dict(total_units=t, blocks_per_unit=b, block_size=s, free_units=f)

    def check_directory(self, path):
        return self.request(Block(SMB_COM_CHECK_DIRECTORY, b"", self.path_bytes(path)))

    def search(self, pattern, max_count, resume_key=b"", attrs=SEARCH_ALL, cmd=SMB_COM_SEARCH):
        """SEARCH (0x81) or FIND_CLOSE (0x84): (reply, [entry dicts])."""
        data = b"\x04" + pattern.encode("latin-1") + b"\0" + b"\x05" + struct.pack("<H", len(resume_key)) + resume_key
        r = self.request(Block(cmd, struct.pack("<HH", max_count, attrs), data), flags2=self.flags2 & ~FLAGS2_UNICODE)
        if not r.ok:
            return r, None
        b = r.first
        if b.wc != 1:
            raise ProtocolError(f"SEARCH answer of {b.wc} words, expected 1")
        count = b.w(0)
        need(b.data, 3, "SEARCH data block header")
        if b.data[0] != 0x05 or u16(b.data, 1) != 43 * count or len(b.data) != 3 + 43 * count:
            raise ProtocolError(f"SEARCH answer: Count {count}, buffer format {b.data[0]}, DataLength "
                                f"{u16(b.data, 1)}, {len(b.data) - 3} bytes (43 a entry)")
        entries = []
        for i in range(count):
            e = b.data[3 + 43 * i:3 + 43 * (i + 1)]
            name = e[30:43].split(b"\0", 1)[0].decode("latin-1").rstrip(" ")
            entries.append(dict(resume_key=e[:21], attributes=e[21], write=smb_date_time(u16(e, 24), u16(e, 22)),
                                size=u32(e, 26), name=name))
        return r, entries

    # --- Transactions -------------------------------------------------------------------

    def transact(self, cmd, setup, params, data, max_params, max_data, name="", max_setup=0, flags2=None, tid=None):
        """One TRANSACTION or TRANSACTION2 request (all in the primary
        message). Returns (first reply, setup words, parameters, data),
        the reply messages reassembled by their displacements; the
        first reply alone when it carries an error."""
        f2 = self.flags2 if flags2 is None else flags2
        uni = bool(f2 & FLAGS2_UNICODE)
        wc = 14 + len(setup)
        bytes_at = 32 + 1 + 2 * wc + 2
        if cmd == SMB_COM_TRANSACTION:
            name_bytes = (b"\0" if uni and bytes_at % 2 else b"") + encode(name, uni)
        else:
            name_bytes = b"\0"
        p_off = bytes_at + len(name_bytes)
        pad1 = (-p_off) % 4
        p_off += pad1
        d_off = p_off + len(params)
        pad2 = (-d_off) % 4 if data else 0
        d_off += pad2
        words = struct.pack("<HHHHBBHIHHHHHBB", len(params), len(data), max_params, max_data, max_setup, 0, 0, 0, 0,
                            len(params), p_off, len(data), d_off if data else 0, len(setup), 0)
        words += b"".join(struct.pack("<H", s) for s in setup)
        body = name_bytes + bytes(pad1) + params + bytes(pad2) + data
        mid = self.send(Block(cmd, words, body), flags2=f2, tid=tid)
        pbuf, dbuf = None, None
        got_p = got_d = 0
        first = None
        while True:
            r = self.recv(mid)
            if first is None:
                first = r
            if not r.ok and not r.is_status("BUFFER_OVERFLOW"):
                return r, None, None, None
            b = r.first
            if b.wc < 10:
                raise ProtocolError(f"a transaction answer of {b.wc} words")
            tp, td, _, pc, po, pd, dc, do, dd = struct.unpack_from("<HHHHHHHHH", b.words, 0)
            sc = b.words[18]
            if b.wc != 10 + sc:
                raise ProtocolError(f"a transaction answer of {b.wc} words with SetupCount {sc}")
            rsetup = [u16(b.words, 20 + 2 * i) for i in range(sc)]
            self.trans_replies += 1
            problems = []
            if tp > max_params or td > max_data:
                problems.append(f"totals {tp} parameter and {td} data bytes for MaxParameterCount {max_params} and "
                                f"MaxDataCount {max_data}")
            if r.size > self.max_buffer:
                problems.append(f"a reply message of {r.size} bytes for a client buffer of {self.max_buffer}")
            if problems:
                self.limits.append(f"0x{cmd:02x}/{setup[0] if setup else name}: " + "; ".join(problems))
            if pbuf is None:
                pbuf, dbuf = bytearray(tp), bytearray(td)
            for what, cnt, off, disp, buf in (("parameter", pc, po, pd, pbuf), ("data", dc, do, dd, dbuf)):
                if cnt == 0:
                    continue
                if off + cnt > len(r.raw) or disp + cnt > len(buf):
                    raise ProtocolError(f"transaction {what} bytes {off}+{cnt} at displacement {disp} lie outside "
                                        f"the message ({len(r.raw)}) or the total ({len(buf)})")
                buf[disp:disp + cnt] = r.raw[off:off + cnt]
            got_p += pc
            got_d += dc
            # Totals may shrink in later messages, never grow.
            if tp < len(pbuf):
                del pbuf[tp:]
            if td < len(dbuf):
                del dbuf[td:]
            if got_p >= tp and got_d >= td:
                return first, rsetup, bytes(pbuf), bytes(dbuf)

    def trans2(self, sub, params, data=b"", max_params=40, max_data=16384, **kw):
        return self.transact(SMB_COM_TRANSACTION2, [sub], params, data, max_params, max_data, **kw)

    # TRANS2 queries.
    def query_path(self, path, level, max_data=4096):
        """QUERY_PATH_INFORMATION: (reply, data)."""
        params = struct.pack("<HI", level, 0) + encode(path, self.unicode)
        r, _, p, d = self.trans2(TRANS2_QUERY_PATH_INFORMATION, params, max_params=2, max_data=max_data)
        return r, d

    def query_file(self, fid, level, max_data=4096):
        r, _, p, d = self.trans2(TRANS2_QUERY_FILE_INFORMATION, struct.pack("<HH", fid, level), max_params=2,
                                 max_data=max_data)
        return r, d

    def query_fs(self, level, max_data=4096):
        r, _, p, d = self.trans2(TRANS2_QUERY_FS_INFORMATION, struct.pack("<H", level), max_params=0,
                                 max_data=max_data)
        return r, d

    def find_first(self, pattern, level, count=1000, flags=FIND_RETURN_RESUME_KEYS, max_data=16384,
                   attrs=SEARCH_ALL, flags2=None):
        """FIND_FIRST2: (reply, parameters dict, [entries])."""
        f2 = self.flags2 if flags2 is None else flags2
        params = struct.pack("<HHHHI", attrs, count, flags, level, 0) + encode(pattern, bool(f2 & FLAGS2_UNICODE))
        r, _, p, d = self.trans2(TRANS2_FIND_FIRST2, params, max_params=10, max_data=max_data, flags2=f2)
        if not r.ok:
            return r, None, None
        need(p, 10, "FIND_FIRST2 parameters")
        sid, n, eos, eaerr, last = struct.unpack_from("<HHHHH", p, 0)
        ents = parse_find(d, level, n, bool(f2 & FLAGS2_UNICODE), bool(flags & FIND_RETURN_RESUME_KEYS))
        return r, dict(sid=sid, count=n, end=eos, last_name_offset=last, data_len=len(d)), ents

    def find_next(self, sid, level, resume_key=0, name="", count=1000, flags=FIND_RETURN_RESUME_KEYS,
                  max_data=16384, flags2=None):
        f2 = self.flags2 if flags2 is None else flags2
        params = struct.pack("<HHHIH", sid, count, level, resume_key, flags) + encode(name, bool(f2 & FLAGS2_UNICODE))
        r, _, p, d = self.trans2(TRANS2_FIND_NEXT2, params, max_params=8, max_data=max_data, flags2=f2)
        if not r.ok:
            return r, None, None
        need(p, 8, "FIND_NEXT2 parameters")
        n, eos, eaerr, last = struct.unpack_from("<HHHH", p, 0)
        ents = parse_find(d, level, n, bool(f2 & FLAGS2_UNICODE), bool(flags & FIND_RETURN_RESUME_KEYS))
        return r, dict(count=n, end=eos, last_name_offset=last, data_len=len(d)), ents

    def find_close2(self, sid):
        return self.request(Block(SMB_COM_FIND_CLOSE2, struct.pack("<H", sid)))

    # RAP.
    def rap(self, opcode, param_desc, data_desc, params, recv_size, max_params=8, aux=b""):
        """A RAP call over TRANSACTION on \\PIPE\\LANMAN: (reply, status,
        converter, the call's own reply parameters, data)."""
        p = struct.pack("<H", opcode) + param_desc.encode() + b"\0" + data_desc.encode() + b"\0" + params + aux
        r, _, rp, rd = self.transact(SMB_COM_TRANSACTION, [], p, b"", max_params, recv_size, name="\\PIPE\\LANMAN")
        if not r.ok:
            return r, None, None, None, None
        need(rp, 4, "RAP reply parameters (status, converter)")
        return r, u16(rp, 0), u16(rp, 2), rp[4:], rd


# --- Parsers ---------------------------------------------------------------------------

def parse_open_andx(b):
    if b.wc not in (15, 19):
        raise ProtocolError(f"OPEN_ANDX answer of {b.wc} words, expected 15 (or 19)")
    fid, attrs, mtime, size, access, rtype, pipe, action = struct.unpack_from("<HHIIHHHH", b.words, 4)
    return dict(fid=fid, attributes=attrs, mtime=mtime, size=size, access=access, resource_type=rtype,
                action=action)


def read_andx_data(r, b):
    """The data of a READ_ANDX answer block, from its DataOffset and its
    DataLength with DataLengthHigh."""
    if b.wc != 12:
        raise ProtocolError(f"READ_ANDX answer of {b.wc} words, expected 12")
    n = b.w(5) | (b.w(7) << 16)
    off = b.w(6)
    if n == 0:
        return b""
    if off < b.data_offset or off + n > len(r.raw):
        raise ProtocolError(f"READ_ANDX DataOffset {off} and DataLength {n} lie outside the message of "
                            f"{len(r.raw)} bytes")
    return r.raw[off:off + n]


# Fixed part of each FIND level's entry (before the name), NT levels.
NT_FIND_FIXED = {0x101: 64, 0x102: 68, 0x104: 94, 0x105: 80, 0x106: 104}


def parse_find(d, level, count, unicode, resume_keys):
    """The entries of a FIND_FIRST2/FIND_NEXT2 answer. Each entry carries
    its name, its offset and size in the data, and the fields of its level.

    SMB_INFO_STANDARD and QUERY_EA_SIZE entries are packed one after the
    other: [ResumeKey], the fixed fields, FileNameLength (the name without
    its terminator), the name and its NUL. The NT levels are chained by
    NextEntryOffset (0 in the last)."""
    ents, off = [], 0
    for i in range(count):
        start = off
        e = {"offset": start}
        if level in (SMB_INFO_STANDARD, SMB_INFO_QUERY_EA_SIZE):
            if resume_keys:
                need(d, off + 4, "ResumeKey")
                e["resume_key"] = u32(d, off)
                off += 4
            fixed = 23 if level == SMB_INFO_STANDARD else 27
            need(d, off + fixed, f"entry {i} of level {level}")
            cd, ct, ad, at, wd, wt, size, alloc, attrs = struct.unpack_from("<HHHHHHIIH", d, off)
            e.update(create=smb_date_time(cd, ct), access=smb_date_time(ad, at), write=smb_date_time(wd, wt),
                     size=size, allocation=alloc, attributes=attrs)
            if level == SMB_INFO_QUERY_EA_SIZE:
                e["ea_size"] = u32(d, off + 22)
            n = d[off + fixed - 1]
            off += fixed
            e["name_offset"] = off
            term = 2 if unicode else 1
            need(d, off + n + term, f"name of entry {i}")
            raw = d[off:off + n]
            e["name"] = raw.decode("utf-16-le" if unicode else "latin-1", "replace")
            if d[off + n:off + n + term] != bytes(term):
                raise ProtocolError(f"entry {i} ({e['name']!r}): no NUL after its FileNameLength {n} bytes")
            off += n + term
            e["size_bytes"] = off - start
        elif level in NT_FIND_FIXED:
            fixed = NT_FIND_FIXED[level]
            need(d, off + fixed, f"entry {i} of level 0x{level:x}")
            nxt, idx, c, a, w, ch, eof, alloc, attrs, n = struct.unpack_from("<IIqqqqqqII", d, off)
            e.update(next=nxt, resume_key=idx, create=c, access=a, write=w, change=ch, size=eof, allocation=alloc,
                     attributes=attrs)
            if level != 0x101:
                e["ea_size"] = u32(d, off + 64)
            if level in (0x104, 0x106):
                sl = d[off + 68]
                e["short_name"] = d[off + 70:off + 70 + min(sl, 24)].decode("utf-16-le" if unicode else "latin-1",
                                                                           "replace")
            if level == 0x105:
                e["file_id"] = u64(d, off + 72)
            if level == 0x106:
                e["file_id"] = u64(d, off + 96)
            need(d, off + fixed + n, f"name of entry {i}")
            e["name_offset"] = off + fixed
            e["name"] = d[off + fixed:off + fixed + n].decode("utf-16-le" if unicode else "latin-1", "replace")
            if i + 1 < count:
                if nxt < fixed + n:
                    raise ProtocolError(f"entry {i} ({e['name']!r}): NextEntryOffset {nxt} inside the entry "
                                        f"({fixed + n} bytes)")
                off += nxt
            else:
                if nxt != 0:
                    raise ProtocolError(f"the last entry ({e['name']!r}) has NextEntryOffset {nxt}")
                off += fixed + n
            e["size_bytes"] = (nxt if nxt else fixed + n)
        else:
            raise ValueError(f"no parser for level 0x{level:x}")
        ents.append(e)
    if off > len(d):
        raise ProtocolError(f"entries run to {off}, beyond the {len(d)} data bytes")
    return ents


# RAP.
RAP_NetShareEnum = 0
RAP_NetShareGetInfo = 1
RAP_NetServerGetInfo = 13
RAP_NetWkstaGetInfo = 63
RAP_NetPrintQEnum = 69
NERR_Success = 0
ERROR_NOT_SUPPORTED = 50
ERROR_MORE_DATA = 234
NERR_NetNameNotFound = 2310
STYPE_DISKTREE, STYPE_IPC = 0, 3


def rap_string(data, ptr, converter, what):
    """A RAP 'z' field: the low 16 bits less the converter are an offset in
    the data; 0 (or a pointer of 0 after conversion) is no string."""
    if ptr == 0:
        return None
    off = (ptr & 0xFFFF) - converter
    if off < 0 or off >= len(data):
        raise ProtocolError(f"{what}: pointer 0x{ptr:08x} less converter {converter} lies outside the "
                            f"{len(data)} data bytes")
    return cstring(data, off, False, what)[0]


def rap_share_info_1(data, i, converter):
    """Entry i of share_info_1 ("B13BWz", 20 bytes)."""
    e = data[20 * i:20 * (i + 1)]
    need(e, 20, f"share_info_1 entry {i}")
    return dict(name=e[:13].split(b"\0", 1)[0].decode("latin-1"), type=u16(e, 14),
                remark=rap_string(data, u32(e, 16), converter, f"remark of entry {i}"))
