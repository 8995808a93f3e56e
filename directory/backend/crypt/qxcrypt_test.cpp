// CQXCrypt on a root: connecting, the encryption level, master keys, passwords,
// salted hashes and the record forms, pinned where possible by known answers.
#include "directory/backend/crypt/qxcrypt.h"

#include <cstring>

#include "directory/backend/crypt/crypt_test_fixture.h"
#include "platform/win/registry.h"

namespace {

using namespace qx::crypt::testing;

constexpr char16_t kCryptoKey[] = u"HKLM\\SOFTWARE\\Dravik\\Quorvane\\Cryptography";

class CryptTest : public CryptRoot {};

std::string Enc(CQXCrypt& c, const std::string& text, unsigned long version, long* key_id = nullptr,
                long* rc_out = nullptr) {
    unsigned char out[kCryptWorkBytes];
    unsigned long len = kCryptWorkBytes;
    long id = 77;
    long rc = c.EncryptPassword(U(text), static_cast<unsigned long>(text.size()), out, &len, &id, &version);
    if (rc_out) *rc_out = rc;
    if (key_id) *key_id = id;
    return rc == 0 ? std::string(reinterpret_cast<char*>(out), len) : std::string();
}

TEST_F(CryptTest, StoredValuesOfKnownAnswersDecryptUnderTheKnownKey) {
    Level128();
    KnownKey();
    CQXCrypt c;
    ASSERT_TRUE(c.IsConnected());
    ASSERT_EQ(c.KeyLengthStatus(), 0);
    EXPECT_EQ(c.KeyLength(), 128u);
    EXPECT_EQ(c.DefaultVersion(), 2u);  // versioned mode, high security unset
    for (const char* name : {"rc4_128_master_utf16", "aes_utf16", "aes_318_bytes", "aes_one_block_exact"}) {
        SCOPED_TRACE(name);
        Kat k = KatNamed(name);
        unsigned char out[kCryptWorkBytes];
        unsigned long len = kCryptWorkBytes;
        ASSERT_EQ(
            c.DecryptPassword(U(k.want), static_cast<unsigned long>(k.want.size()), out, &len, 0, k.version),
            0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), len), k.input);
        // And our encryption of the same text is the same stored value.
        long id = 0;
        EXPECT_EQ(Enc(c, k.input, k.version, &id), k.want);
        EXPECT_EQ(id, 1);
    }
    Kat h = KatNamed("hash_mode0");
    unsigned char out[40];
    unsigned long len = sizeof out;
    unsigned char salt[kSaltBufferBytes] = {};
    std::memcpy(salt, h.salt.data(), kSaltBytes);
    unsigned long version = 2;
    long key_id = 1;
    ASSERT_EQ(c.HashPassword(U(h.input), static_cast<unsigned long>(h.input.size()), out, &len, salt,
                             &version, &key_id, 0),
              0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), len), h.want);
    // A stored hash decrypts to the 20-byte digest, which is how rotation re-encrypts it.
    unsigned char plain[kCryptWorkBytes];
    unsigned long plen = sizeof plain;
    EXPECT_EQ(c.DecryptPassword(out, len, plain, &plen, key_id, 2), 0);
    EXPECT_EQ(plen, 20u);
}

TEST_F(CryptTest, PasswordEdgeCases) {
    Level128();
    KnownKey();
    CQXCrypt c;
    long rc = -1;
    EXPECT_EQ(Enc(c, "", 2, nullptr, &rc).size(), 16u);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Enc(c, "", 1, nullptr, &rc).size(), 0u);
    EXPECT_EQ(rc, 0);
    Enc(c, std::string(324, 'a'), 2, nullptr, &rc);
    EXPECT_EQ(rc, kCryptTooLongForModule);
    EXPECT_EQ(Enc(c, std::string(318, 'a'), 2, nullptr, &rc).size(), 320u);
    Enc(c, std::string(325, 'a'), 1, nullptr, &rc);
    EXPECT_EQ(rc, kCryptPlatform);
    Enc(c, "x", 3, nullptr, &rc);
    EXPECT_EQ(rc, kCryptBadArgument);
    unsigned char out[kCryptWorkBytes];
    unsigned long len = sizeof out;
    EXPECT_EQ(c.DecryptPassword(U(std::string("abcd")), 4, out, &len, 0, 3), kCryptBadArgument);
    EXPECT_EQ(c.DecryptPassword(U(std::string("abcd")), 0, out, &len, 0, 1), kCryptBadArgument);
    // Version 0 is the default, written back by encryption.
    unsigned long v = 0;
    long id = 0;
    len = sizeof out;
    ASSERT_EQ(c.EncryptPassword(U(std::string("pw")), 2, out, &len, &id, &v), 0);
    EXPECT_EQ(v, 2u);
    // The caller's room is respected.
    unsigned long small = 15;
    v = 2;
    EXPECT_EQ(c.EncryptPassword(U(std::string("pw")), 2, out, &small, &id, &v), kCryptBufferTooSmall);
    // Under a key id that does not exist nothing decrypts.
    unsigned long dl = sizeof out;
    EXPECT_EQ(c.DecryptPassword(out, 16, out, &dl, 99, 2), kCryptNoMasterKey);
}

TEST_F(CryptTest, StateOfTheDatabaseGivesTheDocumentedCodes) {
    long rc = 0;
    {
        CQXCrypt c;  // no encryption-level record
        EXPECT_EQ(c.KeyLengthStatus(), kCryptBadKeyLength);
        Enc(c, "x", 2, nullptr, &rc);
        EXPECT_EQ(rc, kCryptBadKeyLength);
    }
    Level128();
    {
        CQXCrypt c;  // no latest key
        Enc(c, "x", 2, nullptr, &rc);
        EXPECT_EQ(rc, kCryptNoMasterKey);
    }
    Exec("UPDATE QXEncType SET Value = X'00112233445566778899AABBCCDDEEFF', Version = 2");
    {
        CQXCrypt c;  // record that does not decrypt
        EXPECT_EQ(c.KeyLengthStatus(), kCryptPlatform);
        Enc(c, "x", 2, nullptr, &rc);
        EXPECT_EQ(rc, kCryptBadKeyLengthStatus);
    }
    std::filesystem::remove(db_);
    {
        CQXCrypt c;  // no database at all
        EXPECT_FALSE(c.IsConnected());
        Enc(c, "x", 2, nullptr, &rc);
        EXPECT_EQ(rc, kCryptDatabase);
        long count = 0;
        EXPECT_EQ(c.RotateEmailAccountKeys(&count), kCryptDatabase);
    }
}

TEST_F(CryptTest, SettingsFileMustBeOwnerOnlyAndComplete) {
    Level128();
    KnownKey();
    struct Case {
        const char* name;
        std::string pass, m40, m128;
        mode_t mode;
        bool ok;
    } cases[] = {
        {"as written by init-root", kPass, kMarker40, kMarker128, 0600, true},
        {"group may read", kPass, kMarker40, kMarker128, 0640, false},
        {"short pass phrase", "short", kMarker40, kMarker128, 0600, false},
        {"markers alike", kPass, kMarker128, kMarker128, 0600, false},
        {"long marker", kPass, kMarker40, "QXLEVEL128-KX", 0600, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSettings(c.pass, c.m40, c.m128, c.mode);
        CQXCrypt crypt;
        EXPECT_EQ(crypt.IsConnected(), c.ok);
    }
    // Another pass phrase cannot read the encryption level.
    WriteSettings("Zk7#pQ2wZ9a", kMarker40, kMarker128, 0600);
    CQXCrypt other;
    EXPECT_EQ(other.KeyLengthStatus(), kCryptBadKeyLength);
}

TEST_F(CryptTest, FortyBitLevelReadsAndWritesWithTheSameKey) {
    CQXCrypt probe;
    unsigned char out[32];
    unsigned long len = 12;
    ASSERT_EQ(probe.Encrypt(40, U(std::string(kMarker40)), &len, out, 32, U(std::string(kPass)), 11, 1), 0);
    Exec("INSERT INTO QXEncType (KeyName, Value, Version) VALUES ('enclevel', X'" +
         Hex(std::string(reinterpret_cast<char*>(out), len)) + "', 1)");
    // Version 2 at 40 bits too: a value decrypts with the key that made it.
    {
        CQXCrypt c;
        ASSERT_EQ(c.KeyLength(), 40u);
        EXPECT_EQ(c.DefaultVersion(), 2u);
        long id = 0;
        ASSERT_EQ(c.CreateMasterKey(&id), 0);
        long rc = 0;
        std::string v2 = Enc(c, "forty, v2", 2, &id, &rc);
        ASSERT_EQ(rc, 0);
        unsigned char plain[32];
        unsigned long pl = sizeof plain;
        ASSERT_EQ(c.DecryptPassword(U(v2), static_cast<unsigned long>(v2.size()), plain, &pl, id, 2), 0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), pl), "forty, v2");
    }
    Exec("DELETE FROM QXMasterKey");
    ASSERT_TRUE(qx::reg::SetDword(kCryptoKey, u"HighSecurityEnabled", 0).ok());
    for (unsigned short options : {kCryptVersionedMode, static_cast<unsigned short>(0)}) {
        SCOPED_TRACE(options);
        CQXCrypt c(options);
        ASSERT_EQ(c.KeyLength(), 40u);
        EXPECT_EQ(c.DefaultVersion(), 1u);
        long id = 0;
        if (options == kCryptVersionedMode) {
            ASSERT_EQ(c.CreateMasterKey(&id), 0);
        }
        long rc = 0;
        std::string v1 = Enc(c, "forty", 1, &id, &rc);
        ASSERT_EQ(rc, 0);
        unsigned char plain[32];
        unsigned long pl = sizeof plain;
        ASSERT_EQ(c.DecryptPassword(U(v1), static_cast<unsigned long>(v1.size()), plain, &pl, id, 1), 0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), pl), "forty");
    }
}

TEST_F(CryptTest, HighSecuritySwitchIsOffOnlyForDwordZero) {
    Level128();
    KnownKey();
    struct Case {
        const char* name;
        int kind;  // 0 none, 1 dword, 2 string
        unsigned value;
        bool want;
    } cases[] = {
        {"missing", 0, 0, true}, {"dword 0", 1, 0, false}, {"dword 1", 1, 1, true}, {"string 0", 2, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(qx::reg::DeleteValue(kCryptoKey, u"HighSecurityEnabled").ok());
        if (c.kind == 1) {
            ASSERT_TRUE(qx::reg::SetDword(kCryptoKey, u"HighSecurityEnabled", c.value).ok());
        }
        if (c.kind == 2) {
            ASSERT_TRUE(qx::reg::SetString(kCryptoKey, u"HighSecurityEnabled", u"0").ok());
        }
        CQXCrypt v;
        EXPECT_EQ(v.IsHighSecurityEnabled(), c.want);
        EXPECT_EQ(v.DefaultVersion(), c.want ? 2u : 1u);
        CQXCrypt plain(0);
        EXPECT_EQ(plain.DefaultVersion(), 1u);
    }
}

TEST_F(CryptTest, SaltedHashLimitsAndRoundTrip) {
    Level128();
    KnownKey();
    CQXCrypt c;
    const std::string pw = "Secret1!";
    unsigned char out[64], again[64];
    unsigned char salt[kSaltBufferBytes];
    std::memset(salt, 0xAA, sizeof salt);
    unsigned long len = 33, version = 0;
    long id = 0;
    ASSERT_EQ(c.HashPassword(U(pw), 8, out, &len, salt, &version, &id, 1), 0);
    EXPECT_EQ(len, kHashBytes);
    EXPECT_EQ(version, 2u);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(salt[8], 0);
    unsigned long len2 = sizeof again;
    ASSERT_EQ(c.HashPassword(U(pw), 8, again, &len2, salt, &version, &id, 0), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), len),
              std::string(reinterpret_cast<char*>(again), len2));
    // A wrong password gives another hash.
    len2 = sizeof again;
    ASSERT_EQ(c.HashPassword(U(std::string("Secret1?")), 8, again, &len2, salt, &version, &id, 0), 0);
    EXPECT_NE(std::memcmp(out, again, kHashBytes), 0);
    struct Case {
        const char* name;
        unsigned long text_len, room, version;
        int mode;
        long want;
    } cases[] = {
        {"room of exactly 32", 8, 32, 2, 1, kCryptBufferTooSmall},
        {"room of 33", 8, 33, 2, 1, 0},
        {"version 1", 8, 64, 1, 1, kCryptBadHashVersion},
        {"version 3", 8, 64, 3, 1, kCryptBadHashVersion},
        {"mode 2", 8, 64, 2, 2, kCryptBadArgument},
        {"text of 80 bytes", 80, 64, 2, 1, 0},
        {"text of 81 bytes is refused, not cut", 81, 64, 2, 1, kCryptBadArgument},
    };
    std::string text(100, 'p');
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        unsigned long room = k.room, ver = k.version;
        long key = 0;
        EXPECT_EQ(c.HashPassword(U(text), k.text_len, out, &room, salt, &ver, &key, k.mode), k.want);
    }
}

TEST_F(CryptTest, MasterKeyRecordsHaveSizesAndPutFindsBeforeInserting) {
    Level128();
    KnownKey();
    CQXCrypt c;
    unsigned char rec[16];
    unsigned long len = 15, version = 0;
    EXPECT_EQ(c.GetMasterKeyRecord(1, rec, &len, &version), kCryptBufferTooSmall);
    EXPECT_EQ(len, 16u);
    len = 16;
    ASSERT_EQ(c.GetMasterKeyRecord(1, rec, &len, &version), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rec), len), KatNamed("aes_master_key_bytes").want);
    EXPECT_EQ(version, 2u);
    EXPECT_EQ(c.GetMasterKeyRecord(9, rec, &len, &version), kCryptDatabase);
    long id = 0;
    ASSERT_EQ(c.PutMasterKey(rec, 16, 2, &id), 0);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(Query("SELECT count(*) FROM QXMasterKey")[0], "1");
    // The same bytes under another version are another key, of type "Key".
    ASSERT_EQ(c.PutMasterKey(rec, 16, 1, &id), 0);
    EXPECT_EQ(id, 2);
    EXPECT_EQ(Query("SELECT Type FROM QXMasterKey WHERE KeyID=2")[0], "Key");
    ASSERT_TRUE(qx::reg::SetDword(kCryptoKey, u"HighSecurityEnabled", 0).ok());
    CQXCrypt v1;
    unsigned char other[16] = {1, 2, 3};
    EXPECT_EQ(v1.PutMasterKey(other, 16, 2, &id), kCryptBadArgument);
    char16_t hex[5];
    EXPECT_EQ(CQXCrypt::ToHex(rec, hex, 5, 3), kCryptBadArgument);
    const unsigned char two[] = {0xAB, 0x01};
    ASSERT_EQ(CQXCrypt::ToHex(two, hex, 5, 2), 0);
    EXPECT_EQ(std::u16string(hex), u"AB01");
}

TEST_F(CryptTest, InPlaceAndEmailAccountFormsStoreOnlyCiphertext) {
    Level128();
    KnownKey();
    CQXCrypt c;
    unsigned char buf[64] = "in place";
    unsigned long len = 8;
    long id = 0;
    ASSERT_EQ(c.EncryptInPlace(&len, buf, sizeof buf, &id), 0);
    EXPECT_EQ(len, 8u);  // version 1: as long as the text
    EXPECT_NE(std::memcmp(buf, "in place", 8), 0);
    ASSERT_EQ(c.DecryptInPlace(&len, buf, sizeof buf, id), 0);
    EXPECT_EQ(std::memcmp(buf, "in place", 8), 0);
    len = 1;
    EXPECT_EQ(c.EncryptInPlace(&len, buf, sizeof buf, &id), kCryptBadArgument);

    Exec("INSERT INTO QXEmailAccount (EmailID, ModNumber) VALUES (5, 3)");
    const std::string pw = "imap-secret";
    EXPECT_EQ(c.EncryptEmailAccountPassword(static_cast<unsigned long>(pw.size()), U(pw), 6),
              kCryptNoEmailAccount);
    ASSERT_EQ(c.EncryptEmailAccountPassword(static_cast<unsigned long>(pw.size()), U(pw), 5), 0);
    std::string stored = Query("SELECT Password FROM QXEmailAccount WHERE EmailID=5")[0];
    EXPECT_EQ(stored.size(), 32u);  // hex of 16 bytes
    EXPECT_EQ(stored.find(Hex(pw)), std::string::npos);
    EXPECT_EQ(Query("SELECT KeyID || '/' || PasswordVersion FROM QXEmailAccount")[0], "1/2");
    unsigned char out[64];
    unsigned long olen = sizeof out;
    ASSERT_EQ(c.DecryptEmailAccountPassword(&olen, out, 5), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), olen), pw);
    olen = 4;
    EXPECT_EQ(c.DecryptEmailAccountPassword(&olen, out, 5), kCryptBufferTooSmall);
    EXPECT_EQ(c.EncryptEmailAccountPassword(325, U(std::string(325, 'x')), 5), kCryptTooLongForModule);
}

TEST_F(CryptTest, RandomBytesAndKeyTextBounds) {
    CQXCrypt c;
    unsigned char a[25] = {}, b[25] = {};
    unsigned long n = 25;
    EXPECT_EQ(c.GenerateRandom(a, &n), kCryptBadArgument);
    n = 24;
    ASSERT_EQ(c.GenerateRandom(a, &n), 0);
    ASSERT_EQ(c.GenerateRandom(b, &n), 0);
    EXPECT_NE(std::memcmp(a, b, 24), 0);
    char text[25];
    unsigned long tl = sizeof text;
    ASSERT_EQ(c.GenerateKeyText(text, &tl), 0);
    EXPECT_LE(tl, 15u);
    for (unsigned long i = 0; i < tl; ++i) EXPECT_TRUE(text[i] >= '0' && text[i] <= '9');
}

}  // namespace
