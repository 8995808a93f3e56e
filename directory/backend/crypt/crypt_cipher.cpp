// RC4, AES-256-CBC, the digests and the providers' key derivation on libcrypto.
#include "directory/backend/crypt/crypt_cipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <memory>

namespace qx::crypt {
namespace {

// Keys are derived and buffers encrypted or decrypted here, with libcrypto doing the digests and
// AES. A caller turns key material into a key with DeriveRc4Key or DeriveAesKey and hands it to
// Rc4 or to the AES functions, which change the caller's buffer in place. The AES functions let
// AesRun write to a separate buffer and copy back on success, so a failed call leaves the caller's
// bytes and length as they were. Digest returns an empty vector when the library fails.
// Intermediate digests and cipher state are wiped before the functions return.
std::vector<std::uint8_t> Digest(const EVP_MD* md, std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr) != 1) n = 0;
    out.resize(n);
    return out;
}

// Lets the smart pointer free the context on each return path of AesRun, failures included.
struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// One AES-256-CBC pass with a zero IV over "in", padded as the providers pad.
std::uint32_t AesRun(bool encrypt, std::span<const std::uint8_t> key, const std::uint8_t* in,
                     std::size_t in_len, std::uint8_t* out, std::size_t* out_len) {
    // The library takes the key as a bare pointer and reads 32 bytes, so a shorter key would be
    // read past its end.
    if (key.size() != 32) return kNteFail;
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    static const std::array<std::uint8_t, kAesBlock> kZeroIv{};
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), kZeroIv.data(),
                                  encrypt ? 1 : 0) != 1)
        return kNteFail;
    int n1 = 0, n2 = 0;
    if (EVP_CipherUpdate(ctx.get(), out, &n1, in, static_cast<int>(in_len)) != 1) return kNteBadData;
    // The final step writes behind what the update wrote: encrypting 20 bytes gives 16 from the
    // update and 16 here. When decrypting, it also checks the padding, so a wrong key mostly ends
    // here with kNteBadData.
    if (EVP_CipherFinal_ex(ctx.get(), out + n1, &n2) != 1) return kNteBadData;
    *out_len = static_cast<std::size_t>(n1 + n2);
    return 0;
}

}  // namespace

std::vector<std::uint8_t> Md5(std::span<const std::uint8_t> data) {
    return Digest(EVP_md5(), data);
}
std::vector<std::uint8_t> Sha1(std::span<const std::uint8_t> data) {
    return Digest(EVP_sha1(), data);
}

std::vector<std::uint8_t> DeriveRc4Key(std::span<const std::uint8_t> material, unsigned key_bits) {
    std::vector<std::uint8_t> h = Md5(material);
    std::vector<std::uint8_t> key(16, 0);
    // A 40-bit key still has 16 bytes, of which the last 11 stay zero. They must stay in the key,
    // because RC4 with 5 bytes alone would give another key stream.
    std::size_t take = key_bits == 40 ? 5 : 16;
    for (std::size_t i = 0; i < take && i < h.size(); ++i) key[i] = h[i];
    Wipe(h.data(), h.size());
    return key;
}

std::vector<std::uint8_t> DeriveAesKey(std::span<const std::uint8_t> material) {
    std::vector<std::uint8_t> h = Sha1(material);
    std::array<std::uint8_t, 64> ipad, opad;
    ipad.fill(0x36);
    opad.fill(0x5C);
    // The digest has 20 bytes, so just the first 20 of each 64-byte pad change and the rest keep
    // their fill value.
    for (std::size_t i = 0; i < h.size(); ++i) {
        ipad[i] ^= h[i];
        opad[i] ^= h[i];
    }
    std::vector<std::uint8_t> a = Sha1(ipad), b = Sha1(opad);
    std::vector<std::uint8_t> key(a);
    key.insert(key.end(), b.begin(), b.end());
    // Two digests of 20 bytes make 40, and the key keeps the first 32: all of the first digest and
    // 12 bytes of the second.
    key.resize(32);
    Wipe(h.data(), h.size());
    Wipe(ipad.data(), ipad.size());
    Wipe(opad.data(), opad.size());
    Wipe(a.data(), a.size());
    Wipe(b.data(), b.size());
    return key;
}

void Rc4(std::span<const std::uint8_t> key, std::span<std::uint8_t> data) {
    // The key length is a divisor below, so an empty key has to leave before the loop; the data
    // then stays unchanged.
    if (key.empty()) return;
    std::array<std::uint8_t, 256> s;
    for (int i = 0; i < 256; ++i) s[i] = static_cast<std::uint8_t>(i);
    std::uint8_t j = 0;
    for (int i = 0; i < 256; ++i) {
        // The cast back to 8 bits gives the wrap at 256 that the algorithm needs.
        j = static_cast<std::uint8_t>(j + s[i] + key[static_cast<std::size_t>(i) % key.size()]);
        std::swap(s[i], s[j]);
    }
    std::uint8_t x = 0;
    // The key stream starts with both indexes at 0, so the value left by the key set-up must not
    // carry over.
    j = 0;
    for (std::uint8_t& b : data) {
        x = static_cast<std::uint8_t>(x + 1);
        j = static_cast<std::uint8_t>(j + s[x]);
        std::swap(s[x], s[j]);
        // The key stream is combined by XOR, so the same call with the same key also decrypts.
        // Each call starts the stream anew, so data split over two calls would give other bytes.
        b ^= s[static_cast<std::uint8_t>(s[x] + s[j])];
    }
    Wipe(s.data(), s.size());
}

std::uint32_t AesEncryptFinal(std::span<const std::uint8_t> key, std::uint8_t* buf, std::size_t* length,
                              std::size_t room) {
    // Padding adds 1 to 16 bytes: 15 bytes become 16, 16 become 32, and 0 become 16. The check
    // against the room comes before the buffer is touched.
    std::size_t need = (*length / kAesBlock + 1) * kAesBlock;
    if (need > room) return kNteBadLen;
    std::vector<std::uint8_t> out(need + kAesBlock);
    std::size_t n = 0;
    std::uint32_t rc = AesRun(true, key, buf, *length, out.data(), &n);
    if (rc == 0) {
        std::copy(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n), buf);
        *length = n;
    }
    Wipe(out.data(), out.size());
    return rc;
}

std::uint32_t AesDecryptFinal(std::span<const std::uint8_t> key, std::uint8_t* buf, std::size_t* length) {
    // Padding makes even an empty text one block long, so a ciphertext of length 0 cannot be
    // valid.
    if (*length == 0 || *length % kAesBlock != 0) return kNteBadData;
    // The spare block is there because the library may ask for room of one block beyond the input
    // when it decrypts.
    std::vector<std::uint8_t> out(*length + kAesBlock);
    std::size_t n = 0;
    std::uint32_t rc = AesRun(false, key, buf, *length, out.data(), &n);
    if (rc == 0) {
        // The padding does not stay behind the text: a decrypted master key is
        // hashed with the zero bytes that follow it.
        std::fill(buf, buf + *length, 0);
        // With 32 bytes in and 20 bytes of text out, bytes 20 to 31 of the buffer are left as
        // zeros.
        std::copy(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n), buf);
        *length = n;
    }
    Wipe(out.data(), out.size());
    return rc;
}

bool RandomBytes(std::span<std::uint8_t> out) {
    // An empty span may have a null pointer, and there is nothing to fill.
    if (out.empty()) return true;
    return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

void Wipe(void* data, std::size_t length) {
    // The test for null lets callers wipe an empty vector. A plain memset before a buffer is
    // released could be dropped as a dead store, which OPENSSL_cleanse prevents.
    if (data && length) OPENSSL_cleanse(data, length);
}

}  // namespace qx::crypt
