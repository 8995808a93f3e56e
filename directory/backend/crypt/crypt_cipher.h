// The cipher steps under the password-encryption module: key derivation from a
// digest of key material as the Windows providers do it (CryptDeriveKey), RC4
// and AES-256 as the final block, and random bytes. Values stored by earlier
// installations were made this way, so every byte of it is pinned by known-answer
// tests: DO NOT CHANGE the derivations.
//
//   version 1: RC4 keyed by MD5(material). 128-bit keys are the first 16 digest
//              bytes; 40-bit keys are the first 5 digest bytes followed by 11
//              zero bytes of salt (the providers' default salt for 40-bit keys).
//   version 2: AES-256 in CBC mode with a zero IV and PKCS#5 padding (the
//              providers' defaults), keyed by SHA1(ipad ^ H) || SHA1(opad ^ H),
//              first 32 bytes, H = SHA1(material), ipad 64 x 0x36, opad 64 x 0x5C.
//
// Thread-safety: every function is pure apart from RandomBytes, which is safe
// from any thread. Nothing here traces or keeps key bytes beyond a call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qx::crypt {

// Platform error numbers kept by the module after a failed cryptographic step.
inline constexpr std::uint32_t kNteBadLen = 0x80090004;    // output room too small
inline constexpr std::uint32_t kNteBadData = 0x80090005;   // bad padding or block length
inline constexpr std::uint32_t kNteBadFlags = 0x80090009;  // key length the provider lacks
inline constexpr std::uint32_t kNteFail = 0x80090020;      // the library itself failed

inline constexpr std::size_t kAesBlock = 16;

// Returns the RC4 key (16 bytes) for "material" at "key_bits" 40 or 128.
std::vector<std::uint8_t> DeriveRc4Key(std::span<const std::uint8_t> material, unsigned key_bits);
// Returns the 32-byte AES-256 key for "material".
std::vector<std::uint8_t> DeriveAesKey(std::span<const std::uint8_t> material);

// RC4 over "data" in place.
void Rc4(std::span<const std::uint8_t> key, std::span<std::uint8_t> data);

// Encrypts the first "*length" bytes of "buf" in place as the final block.
// "room" is the buffer's size. Returns 0, or a platform error (kNteBadLen when
// the result would pass "room"; *length is then unchanged).
std::uint32_t AesEncryptFinal(std::span<const std::uint8_t> key, std::uint8_t* buf, std::size_t* length,
                              std::size_t room);
// Decrypts "*length" bytes of "buf" in place and drops the padding. Returns 0,
// or kNteBadData for a length that is not a whole number of blocks or a bad pad.
std::uint32_t AesDecryptFinal(std::span<const std::uint8_t> key, std::uint8_t* buf, std::size_t* length);

// Digests.
std::vector<std::uint8_t> Md5(std::span<const std::uint8_t> data);
std::vector<std::uint8_t> Sha1(std::span<const std::uint8_t> data);

// Fills "out" from the system's CSPRNG. Returns false when it cannot.
bool RandomBytes(std::span<std::uint8_t> out);

// Overwrites "data" in a way the compiler keeps.
void Wipe(void* data, std::size_t length);

}  // namespace qx::crypt
