/*
 * Builds SMB1 requests as byte vectors with the chaining little-endian writer le and frames them
 * for NetBIOS. It turns packet lists into hex scripts for tb1s_simulate and reads the simulator's
 * transcript back into parsed replies. smb1_message serialises the 32-byte header, word block and
 * byte block from an smb1_request. smb1_signed sets the signing flag before serialising, then
 * overwrites the header's signature field with an MD5 MAC over the finished bytes.
 */
#include "smb1.h"

#include <algorithm>
#include <stdexcept>

#include "crypto/crypto.h"
#include "exports/simulate.h"
#include "ntlm_client.h"
#include "util/buf.h"

using namespace tb1s;

namespace tb1s_test {

// Each writer appends to b and returns *this so calls chain; wider writers split into lower and
// upper halves, so all output is little-endian.
le &le::u8(uint32_t v)
{
    b.push_back(uint8_t(v));
    return *this;
}

le &le::u16(uint32_t v) { return u8(v).u8(v >> 8); }
le &le::u32(uint32_t v) { return u16(v).u16(v >> 16); }
le &le::u64(uint64_t v) { return u32(uint32_t(v)).u32(uint32_t(v >> 32)); }

le &le::raw(const bytes &v)
{
    b.insert(b.end(), v.begin(), v.end());
    return *this;
}

le &le::zeros(size_t n)
{
    b.insert(b.end(), n, 0);
    return *this;
}

le &le::ascii(const std::string &s, bool nul)
{
    b.insert(b.end(), s.begin(), s.end());
    return nul ? u8(0) : *this;
}

le &le::utf16(const std::string &s, bool nul)
{
    raw(utf16le(s));
    return nul ? u16(0) : *this;
}

smb1_request negotiate_request(const std::vector<std::string> &dialects)
{
    smb1_request r;
    r.cmd = 0x72;
    r.flags2 |= 0x0800;  // extended security, as clients ask for it
    le d;
    // Each dialect is written as buffer-format byte 0x02 followed by its name.
    for (const std::string &s : dialects)
        d.u8(0x02).ascii(s);
    r.data = d;
    return r;
}

smb1_request setup_ext_request(const bytes &blob)
{
    smb1_request r;
    r.cmd = 0x73;
    r.flags2 |= 0x0800;
    // AndX none, MaxBufferSize, MaxMpxCount, VcNumber, SessionKey,
    // SecurityBlobLength, Reserved, Capabilities.
    r.words = le().u8(0xFF).u8(0).u16(0).u16(16644).u16(2).u16(1).u32(0).u16(uint32_t(blob.size())).u32(0).u32(
        0x8000D054);
    r.data = le().raw(blob).utf16("Unix").utf16("tests");
    return r;
}

smb1_request setup_nonext_request(const bytes &lm, const bytes &nt, const std::string &user)
{
    return setup_nonext_request(lm, nt, nonext_texts{user, "", true, true});
}

smb1_request setup_nonext_request(const bytes &lm, const bytes &nt, const nonext_texts &t)
{
    smb1_request r;
    r.cmd = 0x73;
    if (!t.unicode)
        r.flags2 &= uint16_t(~FLAGS2_UNICODE);
    r.words = le()
                  .u8(0xFF)
                  .u8(0)
                  .u16(0)
                  .u16(16644)
                  .u16(2)
                  .u16(1)
                  .u32(0)
                  .u16(uint32_t(lm.size()))
                  .u16(uint32_t(nt.size()))
                  .u32(0)
                  .u32(0x0000D054);
    // Data block order: LM response, NT response, optional pad, then account, domain, native OS
    // and LAN manager strings, in UTF-16 or ASCII according to t.unicode.
    le d;
    d.raw(lm).raw(nt);
    // The bytes start at offset 61 of the message: the texts are on an
    // even offset after a pad when the responses are even in length.
    if (t.unicode && t.pad && (lm.size() + nt.size()) % 2 == 0)
        d.u8(0);
    if (t.unicode)
        d.utf16(t.user).utf16(t.domain).utf16("Unix").utf16("tests");
    else
        d.ascii(t.user).ascii(t.domain).ascii("Unix").ascii("tests");
    r.data = d;
    return r;
}

smb1_request setup_lanman_request(const bytes &password, const std::string &user, const std::string &domain)
{
    smb1_request r;
    r.cmd = 0x73;
    // flags2 is overwritten rather than OR-ed, so none of the request's default flags2 bits
    // remain.
    r.flags2 = 0x0001;
    // AndX none, MaxBufferSize, MaxMpxCount, VcNumber, SessionKey,
    // PasswordLength, Reserved.
    r.words = le().u8(0xFF).u8(0).u16(0).u16(4356).u16(2).u16(0).u32(0).u16(uint32_t(password.size())).u32(0);
    r.data = le().raw(password).ascii(user).ascii(domain).ascii("DOS").ascii("LAN Manager 2.1");
    return r;
}

// With 17 words the blob follows the first 16 data bytes; with 4 words, word 3 gives the blob
// length from the data's start. Any other shape, or a length beyond the data, gives an empty
// result.
bytes reply_blob(const smb1_reply &r)
{
    if (r.wc == 17 && r.data.size() >= 16)
        return bytes(r.data.begin() + 16, r.data.end());
    if (r.wc == 4 && r.word(3) <= r.data.size())
        return bytes(r.data.begin(), r.data.begin() + r.word(3));
    return {};
}

smb1_request request(uint8_t cmd, bytes words, bytes data)
{
    smb1_request r;
    r.cmd = cmd;
    r.words = std::move(words);
    r.data = std::move(data);
    return r;
}

smb1_request echo_request(uint16_t mid, bytes data)
{
    smb1_request r;
    r.cmd = 0x2B;
    r.mid = mid;
    r.words = le().u16(1);
    r.data = std::move(data);
    return r;
}

bytes smb1_message(const smb1_request &r)
{
    le m;
    // The header is 32 bytes: FF 'SMB', command, zero status, flags, flags2, pid_high, an 8-byte
    // zero signature, reserved, tid, pid, uid and mid. The signature sits at offset 14, where
    // smb1_signed writes it.
    m.u8(0xFF).ascii("SMB", false).u8(r.cmd).u32(0).u8(r.flags).u16(r.flags2).u16(r.pid_high);
    m.zeros(8).u16(0).u16(r.tid).u16(r.pid).u16(r.uid).u16(r.mid);
    // A negative wc or byte_count is replaced by the real size; a set value or omit_byte_count
    // lets tests send counts that disagree with the bytes.
    m.u8(r.wc >= 0 ? uint32_t(r.wc) : uint32_t(r.words.size() / 2)).raw(r.words);
    if (!r.omit_byte_count)
        m.u16(r.byte_count >= 0 ? uint32_t(r.byte_count) : uint32_t(r.data.size())).raw(r.data);
    return m;
}

// Four-byte header: type, then the body length as 24-bit big-endian; a 300-byte body gives 00 01
// 2C.
bytes nbss(const bytes &body, uint8_t type)
{
    if (body.size() > 0xFFFFFF)
        throw std::invalid_argument("NetBIOS body over 24 bits");
    bytes out(4 + body.size());
    out[0] = type;
    out[1] = uint8_t(body.size() >> 16);
    out[2] = uint8_t(body.size() >> 8);
    out[3] = uint8_t(body.size());
    std::copy(body.begin(), body.end(), out.begin() + 4);
    return out;
}

// One hex line per packet, each ended by a newline.
std::string script(std::initializer_list<bytes> packets)
{
    std::string s;
    for (const bytes &p : packets)
        s += to_hex(p) + "\n";
    return s;
}

// Splits a raw stream into '!' lines of at most 16384 bytes: 40000 bytes become lines of 16384,
// 16384 and 7232.
std::string raw_script(const bytes &stream)
{
    std::string s;
    for (size_t i = 0; i < stream.size(); i += 16384) {
        size_t n = stream.size() - i < 16384 ? stream.size() - i : 16384;
        s += '!';
        s += to_hex(stream.data() + i, n);
        s += '\n';
    }
    return s;
}

std::string run_sim(const std::string &script, const char *peer)
{
    // A null result becomes "ERROR: " followed by the library's error text, so callers always get
    // a string.
    const char *out = tb1s_simulate(script.c_str(), peer);
    return out ? std::string(out) : "ERROR: " + std::string(tb1s_error());
}

uint16_t smb1_reply::word(size_t i) const
{
    // Returns 0 for any word beyond those received.
    if (2 * i + 1 >= words.size())
        return 0;
    return uint16_t(words[2 * i] | words[2 * i + 1] << 8);
}

bool parse_reply(const bytes &msg, smb1_reply *out)
{
    // 33 bytes is the header plus the word count byte; the status is rebuilt from its two 16-bit
    // halves.
    if (msg.size() < 33 || msg[0] != 0xFF || msg[1] != 'S' || msg[2] != 'M' || msg[3] != 'B')
        return false;
    auto at16 = [&](size_t i) { return uint16_t(msg[i] | msg[i + 1] << 8); };
    smb1_reply r;
    r.raw = msg;
    r.cmd = msg[4];
    r.status = uint32_t(at16(5)) | uint32_t(at16(7)) << 16;
    r.flags = msg[9];
    r.flags2 = at16(10);
    r.pid_high = at16(12);
    r.signature.assign(msg.begin() + 14, msg.begin() + 22);
    r.tid = at16(24);
    r.pid = at16(26);
    r.uid = at16(28);
    r.mid = at16(30);
    r.wc = msg[32];
    // A word count larger than the message is clipped to what is present. The byte count is read
    // only when two bytes remain, and data is the rest of the message whatever byte_count says.
    size_t end = 33 + 2 * size_t(r.wc);
    if (end > msg.size())
        end = msg.size();
    r.words.assign(msg.begin() + 33, msg.begin() + long(end));
    if (msg.size() >= end + 2) {
        r.has_byte_count = true;
        r.byte_count = at16(end);
        r.data.assign(msg.begin() + long(end) + 2, msg.end());
    }
    *out = r;
    return true;
}

transcript parse_transcript(const std::string &text)
{
    transcript t;
    size_t pos = 0;
    // A last line without a newline is still kept, but complete is then false.
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) {
            t.lines.push_back(text.substr(pos));
            break;
        }
        t.lines.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    t.complete = !text.empty() && text.back() == '\n';
    for (const std::string &l : t.lines) {
        // ">> " lines keep their hex text; "<< " lines are also decoded, and only replies that
        // parse_reply accepts reach replies. result is the transcript's final line.
        if (l.rfind(">> ", 0) == 0) {
            t.requests.push_back(l.substr(3));
        } else if (l.rfind("<< ", 0) == 0) {
            t.reply_hex.push_back(l.substr(3));
            smb1_reply r;
            bytes msg;
            try {
                msg = from_hex(l.substr(3));
            } catch (const std::invalid_argument &) {
                continue;  // "<< [truncated]"
            }
            if (parse_reply(msg, &r))
                t.replies.push_back(r);
        }
    }
    if (!t.lines.empty())
        t.result = t.lines.back();
    return t;
}

bytes smb1_signature(const bytes &mac_key, const bytes &msg, uint32_t seq)
{
    // Messages shorter than the 22 bytes that include the signature field give an empty signature.
    if (msg.size() < 22)
        return {};
    bytes in = mac_key;
    in.insert(in.end(), msg.begin(), msg.end());
    size_t sig = mac_key.size() + 14;
    // In the copy of the message, the signature field becomes the sequence number little-endian
    // followed by four zeros; the MAC is the first 8 bytes of MD5 over key plus message.
    for (int i = 0; i < 8; i++)
        in[sig + i] = i < 4 ? uint8_t(seq >> (8 * i)) : 0;
    uint8_t d[16];
    tb1s_md5(in.data(), in.size(), d);
    return bytes(d, d + 8);
}

bytes smb1_signed(smb1_request r, const bytes &mac_key, uint32_t seq)
{
    // The flag is set before serialising so that it is part of the bytes the MAC covers.
    r.flags2 |= 0x0004;
    bytes m = smb1_message(r);
    bytes sig = smb1_signature(mac_key, m, seq);
    std::copy(sig.begin(), sig.end(), m.begin() + 14);
    return m;
}

}  // namespace tb1s_test
