// CQXBeCrypt: hexadecimal and decimal wide-text forms over the one CQXCrypt.
#include "directory/backend/crypt/be_crypt.h"

#include <cstring>
#include <new>
#include <vector>

#include "directory/backend/crypt/crypt_cipher.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

// Passwords pass through here as UTF-16 text on one side and hexadecimal ciphertext on the other,
// with one shared cipher object doing the encryption. Both directions call Create first, parse the
// decimal key id and version, and work in byte buffers of kCryptWorkBytes. Encryption splits each
// code unit into two bytes and writes two digits per result byte; decryption runs the same steps
// backwards. An error of the cipher object is traced and returned as its own code, while an
// exception becomes kBeCryptException.
CQXCrypt* CQXBeCrypt::crypt_ = nullptr;

namespace {

// Gives 0 to 15, so 'b' and 'B' both give 11. The -1 lets the caller refuse a character before its
// value is shifted into a byte.
int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return -1;
}

unsigned long Number(const std::u16string& s) {
    return static_cast<unsigned long>(qx::text::AtoI(s));
}

}  // namespace

long CQXBeCrypt::Create() {
    // An existing instance is kept, so calling this before each operation costs little. When
    // memory runs out the pointer stays null, which the callers test before use.
    if (!crypt_) crypt_ = new (std::nothrow) CQXCrypt();
    return 0;
}

long CQXBeCrypt::Destroy() {
    delete crypt_;
    // With the pointer cleared, a second Destroy deletes nothing and a later Create makes a new
    // instance.
    crypt_ = nullptr;
    return 0;
}

CQXCrypt* CQXBeCrypt::GetCrypt() {
    return crypt_;
}

unsigned long CQXBeCrypt::EncryptPsswd(std::u16string& hexOut, std::u16string& text, std::u16string& keyId,
                                       std::u16string& version) {
    // These buffers are declared outside the try block so that the wipes at the end can reach them
    // after an exception as well.
    std::vector<unsigned char> plain, cipher(kCryptWorkBytes, 0);
    std::u16string hex;
    unsigned long rc = 0;
    try {
        Create();
        unsigned long ver = Number(version);
        long key_id = static_cast<long>(qx::text::AtoI(keyId));
        plain.assign(text.size() * 2, 0);
        for (std::size_t i = 0; i < text.size(); ++i) {
            // The low byte goes first whatever the machine's byte order: U+00E9 becomes E9 00.
            plain[2 * i] = static_cast<unsigned char>(text[i] & 0xFF);
            plain[2 * i + 1] = static_cast<unsigned char>(text[i] >> 8);
        }
        // The throw sends a missing instance down the exception path, so the caller gets
        // kBeCryptException.
        if (!crypt_) throw std::bad_alloc();
        // Goes in as the room in the buffer and comes back as the number of ciphertext bytes.
        unsigned long out_len = kCryptWorkBytes;
        static const unsigned char kNothing = 0;
        // An empty vector may have a null data pointer, so an empty password is passed as a real
        // address with length 0. The key id and version go by address because the call replaces
        // them with the ones it used.
        rc = static_cast<unsigned long>(crypt_->EncryptPassword(plain.empty() ? &kNothing : plain.data(),
                                                                static_cast<unsigned long>(plain.size()),
                                                                cipher.data(), &out_len, &key_id, &ver));
        if (rc != 0) {
            tracer(2, 0, "CQXBeCrypt::EncryptPsswd - Error calling Crypto:%lu:%lu", rc,
                   crypt_->GetLastError());
        } else {
            static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
            hex.reserve(2 * out_len);
            for (unsigned long i = 0; i < out_len; ++i) {
                // The high half of the byte comes first, so 0x3A is written as "3A".
                hex.push_back(kDigits[cipher[i] >> 4]);
                hex.push_back(kDigits[cipher[i] & 0x0F]);
            }
            // The caller's texts are replaced only after the cipher has succeeded; on an error
            // code they keep what they held.
            hexOut = hex;
            keyId = qx::text::FormatInt(key_id);
            version = qx::text::FormatUInt(ver);
        }
    } catch (...) {
        tracer(2, 0, "CQXBeCrypt::EncryptPsswd exception");
        rc = kBeCryptException;
    }
    qx::crypt::Wipe(plain.data(), plain.size());
    qx::crypt::Wipe(cipher.data(), cipher.size());
    qx::crypt::Wipe(hex.data(), hex.size() * sizeof(char16_t));
    return rc;
}

unsigned long CQXBeCrypt::DecryptPsswd(std::u16string& textOut, std::u16string& hex, std::u16string& keyId,
                                       std::u16string& version) {
    textOut.clear();
    // This comes after the clear, so an empty stored value gives an empty password without
    // touching the instance or the database.
    if (hex.empty()) return 0;
    std::vector<unsigned char> cipher, plain(kCryptWorkBytes, 0);
    unsigned long rc = 0;
    try {
        Create();
        unsigned long ver = Number(version);
        long key_id = static_cast<long>(qx::text::AtoI(keyId));
        std::size_t bytes = hex.size() / 2;
        cipher.assign(bytes, 0);
        for (std::size_t i = 0; i < bytes; ++i) {
            int hi = HexDigit(hex[2 * i]), lo = HexDigit(hex[2 * i + 1]);
            // In "0G00" the second digit gives -1, so the call ends before the cipher is asked.
            if (hi < 0 || lo < 0) return kCryptBadArgument;
            cipher[i] = static_cast<unsigned char>(hi << 4 | lo);
        }
        if (!crypt_) throw std::bad_alloc();
        unsigned long out_len = kCryptWorkBytes;
        static const unsigned char kNothing = 0;
        rc = static_cast<unsigned long>(crypt_->DecryptPassword(cipher.empty() ? &kNothing : cipher.data(),
                                                                static_cast<unsigned long>(bytes),
                                                                plain.data(), &out_len, key_id, ver));
        if (rc != 0) {
            tracer(2, 0, "CQXBeCrypt::DecryptPsswd - Error calling Crypto:%lu:%lu", rc,
                   crypt_->GetLastError());
        } else {
            std::u16string text;
            // Only whole byte pairs are read: with out_len 5 the loop stops at i = 2, because that
            // pair would need 6 bytes.
            for (unsigned long i = 0; i + 1 < out_len + 1 && 2 * (i + 1) <= out_len; ++i) {
                char16_t c = static_cast<char16_t>(plain[2 * i] | plain[2 * i + 1] << 8);
                // A zero code unit ends the text even when more bytes follow it.
                if (c == 0) break;
                text.push_back(c);
            }
            textOut = std::move(text);
        }
    } catch (...) {
        tracer(2, 0, "CQXBeCrypt::DecryptPsswd exception");
        rc = kBeCryptException;
        // Keeps the rule that the output is empty unless the call succeeds.
        textOut.clear();
    }
    qx::crypt::Wipe(cipher.data(), cipher.size());
    qx::crypt::Wipe(plain.data(), plain.size());
    return rc;
}
