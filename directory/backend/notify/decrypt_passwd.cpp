#include "directory/backend/notify/decrypt_passwd.h"

#include <algorithm>

#include "directory/backend/crypt/be_crypt.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace qx::notify {
namespace {

void Wipe(std::u16string& s) {
    for (auto& c : s) const_cast<volatile char16_t&>(c) = 0;
    s.clear();
}

void Wipe(std::string& s) {
    for (auto& c : s) const_cast<volatile char&>(c) = 0;
    s.clear();
}

int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return -1;
}

}  // namespace

long DecryptPasswd(std::u16string* out, const std::u16string& stored, const std::u16string& key_id,
                   const std::u16string& version, int kind, bool hex_output) {
    if (std::all_of(stored.begin(), stored.end(), [](char16_t c) { return c == u'0'; })) {
        if (hex_output) *out = u"00";
        return 0;
    }
    std::u16string clear;
    long status = 0;
    try {
        if (version == u"1") {
            if (kind == 100) {
                clear = stored;
            } else if (kind == 101) {
                std::string bytes;
                for (std::size_t i = 0; i + 1 < stored.size(); i += 2) {
                    int hi = HexValue(stored[i]), lo = HexValue(stored[i + 1]);
                    if (hi < 0 || lo < 0) {
                        status = 33812;
                        break;
                    }
                    bytes += static_cast<char>(hi << 4 | lo);
                }
                if (status == 0) clear = qx::text::FromUtf8(bytes);
                Wipe(bytes);
            } else if (kind == 103) {
                std::u16string hex = stored, key = key_id, ver = version;
                status = static_cast<long>(CQXBeCrypt::DecryptPsswd(clear, hex, key, ver));
            } else {
                status = kUnknownPasswordKind;
            }
        } else {
            std::u16string hex = stored, key = key_id, ver = u"2";
            status = static_cast<long>(CQXBeCrypt::DecryptPsswd(clear, hex, key, ver));
        }
    } catch (...) {
        tracer(2, 0, "CQXBeNotifyMTA::DecryptPasswd(). Unexpected exception.");
        Wipe(clear);
        return 60680;
    }
    if (status != 0) {
        tracer(2, 0, "CQXBeNotifyMTA::DecryptPasswd(). Error: %u\n", static_cast<unsigned>(status));
        Wipe(clear);
        return status;
    }
    if (hex_output) {
        static const char16_t kDigits[] = u"0123456789ABCDEF";
        std::u16string hex;
        std::u16string with_nul = clear;
        with_nul += u'\0';
        for (char16_t c : with_nul)
            for (unsigned b : {static_cast<unsigned>(c & 0xFF), static_cast<unsigned>(c >> 8)}) {
                hex += kDigits[b >> 4];
                hex += kDigits[b & 15];
            }
        Wipe(with_nul);
        *out = std::move(hex);
    } else {
        *out = clear;
    }
    Wipe(clear);
    return 0;
}

}  // namespace qx::notify
