// The allow-list's address and block parsers: the input up to its first
// NUL as the text of tbsmb1s_allow_cidr, the bytes after it as an address
// to test against the block. Besides the sanitizers' checks: a parsed block
// has a prefix within its family's width and no bit set beyond it, holds
// its own network address, prints and parses back to itself, and holds an
// address exactly when their first prefix bits agree; a parsed address
// prints and parses back to itself; and a list of the caller's own accepts
// the text exactly when the parser does.
#include <cstdlib>
#include <cstring>
#include <string>

#include "cfg/allow.h"
#include "util/ip.h"

using namespace tb1s;

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

bool same_block(const tb1s_cidr &a, const tb1s_cidr &b)
{
    return a.prefix == b.prefix && tb1s_ip_equal(&a.ip, &b.ip) == 1;
}

// Whether the first `bits` bits of two address areas agree.
bool agree(const uint8_t *a, const uint8_t *b, int bits)
{
    for (int i = 0; i < bits; i++) {
        int mask = 0x80 >> (i % 8);
        if ((a[i / 8] & mask) != (b[i / 8] & mask))
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    text.resize(std::strlen(text.c_str()));
    size_t rest = size > text.size() ? size - text.size() - 1 : 0;
    const uint8_t *probe_bytes = data + (size - rest);

    tb1s_cidr c;
    int rc = tb1s_cidr_parse(text.c_str(), &c);
    tb1s_allow_list own{};
    int32_t added = tb1s_allow_add_to(&own, text.c_str());
    check((rc == 0) == (added == 0));
    if (rc == 0) {
        int bits = c.ip.family == 4 ? 32 : 128;
        check(c.ip.family == 4 || c.ip.family == 6);
        check(c.prefix >= 0 && c.prefix <= bits);
        for (int i = c.prefix; i < 128; i++)
            check((c.ip.addr[i / 8] & (0x80 >> (i % 8))) == 0);
        check(tb1s_cidr_match(&c, &c.ip) == 1);
        char shown[80];
        tb1s_ip_format(&c.ip, shown, 64);
        std::string again = std::string(shown) + "/" + std::to_string(c.prefix);
        tb1s_cidr back;
        check(tb1s_cidr_parse(again.c_str(), &back) == 0 && same_block(c, back));
        check(own.count == 1 && tb1s_allowed_by(&own, &c.ip) == 1);

        tb1s_ip probe{};
        probe.family = c.ip.family;
        std::memcpy(probe.addr, probe_bytes, rest < 16 ? rest : 16);
        if (probe.family == 4)
            std::memset(probe.addr + 4, 0, 12);
        check((tb1s_cidr_match(&c, &probe) == 1) == agree(c.ip.addr, probe.addr, c.prefix));
    } else {
        check(c.prefix == 0 && c.ip.family == 0 && own.count == 0);
    }

    tb1s_ip ip;
    if (tb1s_ip_parse(text.c_str(), &ip) == 0) {
        char shown[64];
        tb1s_ip_format(&ip, shown, sizeof shown);
        tb1s_ip back;
        check(tb1s_ip_parse(shown, &back) == 0 && tb1s_ip_equal(&ip, &back) == 1);
    } else {
        check(ip.family == 0);
    }
    return 0;
}
