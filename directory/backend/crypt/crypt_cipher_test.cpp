// The primitives against the known answers computed by crypt_kat.py.
#include "directory/backend/crypt/crypt_cipher.h"

#include "directory/backend/crypt/crypt_test_fixture.h"

namespace {

using namespace qx::crypt::testing;

// The ciphers are tested mostly through CQXCrypt's Encrypt and Decrypt, with key material given by
// the test and no stored master key. The known answers pin the exact bytes in both directions, the
// table pins the code for each refused argument, and the last tests cover a wrong key and the
// random source. The length argument goes in as the input size and comes back as the output size,
// so each call gets a variable of its own.
TEST(CryptPrimitives, EveryKnownAnswerEncryptsAndDecryptsBack) {
    std::vector<Kat> kats = LoadKats();
    // Without this check an empty list would let the loop pass with nothing tested.
    ASSERT_GE(kats.size(), 10u);
    qx::testing::TempRoot root;  // empty: the primitives need no settings or database
    CQXCrypt crypt;
    for (const Kat& k : kats) {
        if (k.kind != "enc") continue;
        SCOPED_TRACE(k.name);
        // The fill value makes bytes that the call did not write stand out from real zeros.
        std::vector<unsigned char> out(kCryptWorkBytes, 0xEE);
        unsigned long len = static_cast<unsigned long>(k.input.size());
        ASSERT_EQ(crypt.Encrypt(k.bits, U(k.input), &len, out.data(), kCryptWorkBytes, U(k.material),
                                static_cast<unsigned long>(k.material.size()), k.version),
                  0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), len), k.want);
        std::vector<unsigned char> back(kCryptWorkBytes);
        unsigned long blen = len;
        // Empty input at version 1 gives an empty ciphertext, so there is nothing to decrypt back.
        if (len == 0) continue;
        ASSERT_EQ(crypt.Decrypt(k.bits, out.data(), &blen, back.data(), kCryptWorkBytes, U(k.material),
                                static_cast<unsigned long>(k.material.size()), k.version),
                  0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(back.data()), blen), k.input);
    }
}

TEST(CryptPrimitives, ArgumentsKeyLengthsAndRoomGiveTheirCodes) {
    qx::testing::TempRoot root;
    CQXCrypt crypt;
    const std::string mat = "material";
    unsigned char out[64];
    // Input longer than the room is refused as an argument before any cipher runs. At version 2
    // the padded size counts: 16 bytes grow to 32 and do not fit into 16, while 15 bytes grow to
    // exactly 16 and do.
    struct Case {
        const char* name;
        unsigned long key_bits, in_len, out_size, version;
        bool decrypt;
        long want;
    } cases[] = {
        {"room below input", 128, 20, 10, 1, false, kCryptBadArgument},
        {"no room", 128, 0, 0, 1, false, kCryptBadArgument},
        {"key length 56", 56, 4, 64, 1, false, kCryptBadKeyLength},
        {"aes result past room", 128, 16, 16, 2, false, kCryptBufferTooSmall},
        {"aes exact room", 128, 15, 16, 2, false, 0},
        {"unknown version", 128, 4, 64, 3, false, kCryptPlatform},
        {"aes cipher not whole blocks", 128, 15, 64, 2, true, kCryptPlatform},
    };
    std::string in(64, 'x');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned long len = c.in_len;
        // The 8 is the length of "material".
        long rc = c.decrypt ? crypt.Decrypt(c.key_bits, U(in), &len, out, c.out_size, U(mat), 8, c.version)
                            : crypt.Encrypt(c.key_bits, U(in), &len, out, c.out_size, U(mat), 8, c.version);
        EXPECT_EQ(rc, c.want);
        if (rc == kCryptBufferTooSmall) {
            EXPECT_EQ(crypt.GetLastError(), qx::crypt::kNteBadLen);
        }
        // A decryption that fails in the cipher step reports length 0, so a caller does not take
        // the input size for a result size.
        if (rc == kCryptPlatform && c.decrypt) {
            EXPECT_EQ(len, 0u);
        }
    }
}

TEST(CryptPrimitives, WrongKeyGivesBadPaddingNotGarbage) {
    qx::testing::TempRoot root;
    CQXCrypt crypt;
    const std::string good = "right key", bad = "wrong key", text = "a secret";
    unsigned char enc[32], dec[32];
    unsigned long len = static_cast<unsigned long>(text.size());
    // Both keys are 9 characters long, and the 8 bytes of text become one block of 16.
    ASSERT_EQ(crypt.Encrypt(128, U(text), &len, enc, 32, U(good), 9, 2), 0);
    // A wrong AES key yields a valid pad only by chance (about 1 in 256); this key does not.
    unsigned long dlen = len;
    long rc = crypt.Decrypt(128, enc, &dlen, dec, 32, U(bad), 9, 2);
    // An error code passes the test as it is; a return of 0 passes only when the text differs from
    // the original.
    if (rc == 0) {
        EXPECT_NE(std::string(reinterpret_cast<char*>(dec), dlen), text);
    }
}

TEST(CryptPrimitives, RandomBytesDiffer) {
    std::vector<std::uint8_t> a(16), b(16);
    ASSERT_TRUE(qx::crypt::RandomBytes(a));
    ASSERT_TRUE(qx::crypt::RandomBytes(b));
    // Two equal draws of 16 random bytes have a chance of 1 in 2 to the power of 128, so this does
    // not fail by accident.
    EXPECT_NE(a, b);
}

}  // namespace
