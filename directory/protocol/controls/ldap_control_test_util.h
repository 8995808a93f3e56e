// Helpers of the control tests: hex text to bytes and back, raw controls made
// from hand-written values, and a reading element over bytes.
//
// Thread-safety: none; one test thread. Raw controls made here are heap blocks
// of ldap_control_alloc.h, so ctrl_free and ctrls_free release them.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "directory/protocol/ber/ber.h"
#include "directory/protocol/controls/ldap_control_alloc.h"
#include "tests/support/hex.h"

namespace ctrl_test {

// "30 03 0a 01 00" or "30030a0100": spaces are ignored.
inline std::string FromHex(std::string_view hex) {
    return qx::testing::HexToBytes(hex);
}

inline std::string ToHex(std::string_view bytes) {
    return qx::testing::BytesToHex(bytes);
}

inline std::string ValueOf(const LDAPControl* raw) {
    if (!raw || !raw->ldctl_value.bv_val) return {};
    return std::string(raw->ldctl_value.bv_val, raw->ldctl_value.bv_len);
}

// One TLV with a one-octet tag and a minimal length.
inline std::string Tlv(unsigned char tag, const std::string& contents) {
    std::string out(1, static_cast<char>(tag));
    std::size_t n = contents.size();
    if (n < 0x80) {
        out.push_back(static_cast<char>(n));
    } else {
        std::string len;
        for (; n; n >>= 8) len.insert(len.begin(), static_cast<char>(n & 0xFF));
        out.push_back(static_cast<char>(0x80 | len.size()));
        out += len;
    }
    return out + contents;
}
inline std::string Seq(const std::string& contents) {
    return Tlv(0x30, contents);
}
inline std::string Str(unsigned char tag, const std::string& text) {
    return Tlv(tag, text);
}
inline std::string Str(const std::string& text) {
    return Tlv(0x04, text);
}
// A one-octet INTEGER (or another tag) for small values.
inline std::string Int(int v, unsigned char tag = 0x02) {
    return Tlv(tag, std::string(1, static_cast<char>(v)));
}

// A raw control with "oid", "critical" and "value" (no value when has_value is
// false), allocated as the control code allocates.
inline LDAPControl* MakeRaw(const char* oid, bool critical, std::string_view value, bool has_value = true) {
    auto* raw = static_cast<LDAPControl*>(CtrlCalloc(1, sizeof(LDAPControl)));
    raw->ldctl_oid = CtrlStrDup(oid);
    raw->ldctl_iscritical = critical ? 1 : 0;
    if (has_value) {
        raw->ldctl_value.bv_val = CtrlMemDup(value.data(), value.size());
        raw->ldctl_value.bv_len = static_cast<ber_len_t>(value.size());
    }
    return raw;
}

struct BerDeleter {
    void operator()(BerElement* ber) const { ber_free(ber, 1); }
};
using BerPtr = std::unique_ptr<BerElement, BerDeleter>;

// A reading element over a copy of "bytes".
inline BerPtr ReadingBer(const std::string& bytes) {
    berval bv{static_cast<ber_len_t>(bytes.size()), const_cast<char*>(bytes.data())};
    return BerPtr(ber_init_v3(&bv));
}

// The octets written so far into "ber".
inline std::string Written(const BerElement* ber) {
    if (!ber->ber_buf) return {};
    return std::string(ber->ber_buf, static_cast<std::size_t>(ber->ber_ptr - ber->ber_buf));
}

}  // namespace ctrl_test
