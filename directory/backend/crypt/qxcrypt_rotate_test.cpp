// Master-key rotation: every stored secret of every table moves to the new key
// and stays readable; old keys go only when nothing refers to them.
#include <cstring>

#include "directory/backend/crypt/crypt_test_fixture.h"
#include "directory/backend/crypt/qxcrypt.h"
#include "platform/text/text.h"

namespace {

using namespace qx::crypt::testing;

struct Slot {
    const char* table;
    const char* value;
    const char* key_id;
    const char* version;
    const char* where;
};

// Every stored secret column of the schema, with the row it is put in.
constexpr Slot kSlots[] = {
    {"QXMBoxUser", "MBoxPsswd", "MBoxPsswdKeyID", "MBoxPsswdVersion", "MailboxID=100"},
    {"QXMBoxUser", "OldPsswd1", "OldPsswd1KeyID", "OldPsswd1Ver", "MailboxID=100"},
    {"QXMBoxUser", "OldPsswd2", "OldPsswd2KeyID", "OldPsswd2Ver", "MailboxID=100"},
    {"QXMBoxUser", "OldPsswd3", "OldPsswd3KeyID", "OldPsswd3Ver", "MailboxID=100"},
    {"QXMBoxUser", "OldPsswd4", "OldPsswd4KeyID", "OldPsswd4Ver", "MailboxID=100"},
    {"QXMBoxUser", "OldPsswd5", "OldPsswd5KeyID", "OldPsswd5Ver", "MailboxID=100"},
    {"QXEmailAccount", "Password", "KeyID", "PasswordVersion", "EmailID=7"},
    {"QXEmailAccount", "SMTPPsswd", "SMTPPsswdKeyID", "SMTPPsswdVer", "EmailID=7"},
    {"QXEmailAccount", "LDAPSrvPassword", "LDAPSrvPsswdKeyID", "LDAPSrvPasswordVer", "EmailID=7"},
    {"QXDirSyncServer", "UserPassword", "KeyID", "UserPasswordVer", "ServerID=3"},
    {"QXMsgServer", "SMTPPassword", "SMTPPasswordKeyID", "SMTPPasswordVer", "ServerID=2"},
    {"QXAppProfile", "UpdatePassword", "UpdatePasswordKeyID", "UpdatePasswordVer", "AppID=4"},
    {"QXGeneralDelivery", "AuthenSMTPassword", "AuthenSMTPasswordKeyID", "AuthenSMTPasswordVer", "CustID=1"},
    {"QXGeneralDelivery", "ICL_Password", "ICL_PasswordKeyID", "ICL_PasswordVer", "CustID=1"},
    {"QXServerConnection", "InitiatingPassword", "InitiatingPasswordKeyID", "InitiatingPasswordVer",
     "DestinationServerId=1"},
    {"QXServerConnection", "RespondingPassword", "RespondingPasswordKeyID", "RespondingPasswordVer",
     "DestinationServerId=1"},
    {"KWASDN", "AccessPassword", "AccessPasswordKeyID", "AccessPasswordVer", "AccessDNID=9"},
};

class RotateTest : public CryptRoot {
  protected:
    void SetUp() override {
        CryptRoot::SetUp();
        Level128();
        KnownKey();
        Exec(
            "INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, MailboxID) VALUES (X'01', 1, 1, "
            "'100', 100);"
            "INSERT INTO QXEmailAccount (EmailID) VALUES (7);"
            "INSERT INTO QXDirSyncServer (ServerID) VALUES (3);"
            "INSERT INTO QXAppProfile (AppID) VALUES (4);"
            "INSERT INTO QXServerConnection (DestinationServerId, SourceServerId) VALUES (1, 2);"
            "INSERT INTO KWASDN (AccessDNID) VALUES (9);");
    }

    static std::string Plain(const Slot& s) { return std::string("secret of ") + s.value; }

    // Stores every slot's secret through the module at "version".
    void FillSlots(CQXCrypt& c, unsigned long version) {
        for (const Slot& s : kSlots) {
            std::string text = Plain(s);
            unsigned char out[kCryptWorkBytes];
            unsigned long len = sizeof out, v = version;
            long id = 0;
            ASSERT_EQ(c.EncryptPassword(U(text), static_cast<unsigned long>(text.size()), out, &len, &id, &v),
                      0);
            Exec(std::string("UPDATE ") + s.table + " SET " + s.value + "=X'" +
                 Hex(std::string(reinterpret_cast<char*>(out), len)) + "', " + s.key_id + "=" +
                 std::to_string(id) + ", " + s.version + "=" + std::to_string(v) + " WHERE " + s.where);
        }
    }
    std::string Col(const Slot& s, const char* col) {
        auto rows = Query(std::string("SELECT ") + col + " FROM " + s.table + " WHERE " + s.where);
        return rows.empty() ? "" : rows[0];
    }
    // Every slot decrypts to its secret; returns the key ids in use.
    std::set<long> ExpectReadable(CQXCrypt& c) {
        std::set<long> ids;
        for (const Slot& s : kSlots) {
            SCOPED_TRACE(s.value);
            if (Col(s, s.key_id).empty()) continue;  // row or value removed by the test
            std::string cipher = qx::testing::HexToBytes(Col(s, s.value));
            long id = std::stol(Col(s, s.key_id));
            unsigned long version = std::stoul(Col(s, s.version));
            unsigned char out[kCryptWorkBytes];
            unsigned long len = sizeof out;
            EXPECT_EQ(c.DecryptPassword(U(cipher), static_cast<unsigned long>(cipher.size()), out, &len, id,
                                        version),
                      0);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out), len), Plain(s));
            ids.insert(id);
        }
        return ids;
    }
    std::string Keys() {
        std::string out;
        for (const std::string& r : Query("SELECT KeyID || ':' || Type FROM QXMasterKey ORDER BY KeyID"))
            out += r + " ";
        return out;
    }
};

TEST_F(RotateTest, EverySecretMovesToTheNewKeyAndStaysReadable) {
    CQXCrypt c;
    FillSlots(c, 2);
    std::vector<std::string> before;
    for (const Slot& s : kSlots) before.push_back(Col(s, s.value));
    char16_t msg[128] = u"untouched";
    ASSERT_EQ(c.RotateMasterKey(4, msg, 128), 0);
    EXPECT_EQ(std::u16string(msg), u"untouched");
    EXPECT_EQ(Keys(), "1:Key 2:Latest ");
    EXPECT_EQ(ExpectReadable(c), std::set<long>{2});
    for (std::size_t i = 0; i < std::size(kSlots); ++i) EXPECT_NE(Col(kSlots[i], kSlots[i].value), before[i]);
}

TEST_F(RotateTest, TenRotationsRemoveTheOldestUnreferencedKeysOnly) {
    CQXCrypt c;
    FillSlots(c, 2);
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        char16_t msg[128] = {};
        ASSERT_EQ(c.RotateMasterKey(0, msg, 128), 0) << qx::text::ToUtf8(msg);
    }
    // 13 keys were made; whenever ten older ones exist the oldest goes, leaving nine.
    EXPECT_EQ(Query("SELECT count(*) FROM QXMasterKey WHERE Type='Key'")[0], "9");
    EXPECT_EQ(Query("SELECT min(KeyID) FROM QXMasterKey")[0], "4");
    EXPECT_EQ(ExpectReadable(c), std::set<long>{13});
}

TEST_F(RotateTest, AKeyThatAVersionOneValueNamesIsNeverRemoved) {
    CQXCrypt c;
    FillSlots(c, 1);  // version 1 values are left under their key, but for e-mail accounts
    for (int i = 0; i < 11; ++i) {
        char16_t msg[128] = {};
        ASSERT_EQ(c.RotateMasterKey(0, msg, 128), 0);
    }
    EXPECT_EQ(Query("SELECT min(KeyID) FROM QXMasterKey")[0], "1");
    EXPECT_EQ(ExpectReadable(c), (std::set<long>{1, 12}));
}

TEST_F(RotateTest, NineOldKeysAreAllKept) {
    CQXCrypt c;
    for (int i = 0; i < 9; ++i) {
        long id = 0;
        ASSERT_EQ(c.CreateMasterKey(&id), 0);
    }
    EXPECT_EQ(c.RemoveOldestKey(), 0);
    EXPECT_EQ(Query("SELECT count(*) FROM QXMasterKey")[0], "10");
    long id = 0;
    ASSERT_EQ(c.CreateMasterKey(&id), 0);
    EXPECT_EQ(c.RemoveOldestKey(), 0);
    EXPECT_EQ(Query("SELECT min(KeyID) FROM QXMasterKey")[0], "2");
}

TEST_F(RotateTest, ModesRunTheirSteps) {
    struct Case {
        int mode;
        const char* keys_after;
        long want;
        const char* message;
    } cases[] = {
        {1, "1:Key 2:Latest ", 0, ""},
        // Re-encrypts every version-2 value under the latest key; the marked one fails.
        {2, "1:Latest ", kCryptTablesNotReencrypted,
         "Some tables could not be updated to use the new mater key, rc = 33821"},
        {3, "1:Latest ", kCryptOldestKeyNotDeleted, "Could not remove oldest key, rc = 33840"},
        {4, "1:Key 2:Latest ", kCryptTablesNotReencrypted,
         "Some tables could not be updated to use the new mater key, rc = 33821"},
        {5, "1:Key 2:Latest ", 0, ""},
        {9, "1:Latest ", 0, ""},
        {-1, "1:Latest ", 0, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.mode);
        Exec("DELETE FROM QXMasterKey; DELETE FROM sqlite_sequence WHERE name='QXMasterKey';");
        KnownKey();
        CQXCrypt c;
        FillSlots(c, 2);
        Exec(
            "UPDATE QXMBoxUser SET MBoxPsswd = X'00' || MBoxPsswd WHERE MailboxID=100");  // undecryptable now
        char16_t msg[128] = {};
        EXPECT_EQ(c.RotateMasterKey(k.mode, msg, 128), k.want);
        EXPECT_EQ(qx::text::ToUtf8(msg), k.message);
        EXPECT_EQ(Keys(), k.keys_after);
        // The undecryptable value keeps its key id; in mode 4 the others moved.
        EXPECT_EQ(Col(kSlots[0], kSlots[0].key_id), "1");
        EXPECT_EQ(Col(kSlots[1], kSlots[1].key_id), k.mode == 4 ? "2" : "1");
    }
}

TEST_F(RotateTest, FirstRotationOnAnEmptyKeyTableReportsTheRemoval) {
    Exec("DELETE FROM QXMasterKey");
    CQXCrypt c;
    char16_t msg[128] = {};
    EXPECT_EQ(c.RotateMasterKey(0, msg, 128), kCryptOldestKeyNotDeleted);
    EXPECT_EQ(qx::text::ToUtf8(msg), "Could not remove oldest key, rc = 33840");
    EXPECT_EQ(Query("SELECT count(*) FROM QXMasterKey WHERE Type='Latest'")[0], "1");
    // A short message buffer gets a cut, terminated text.
    char16_t small[8];
    Exec("DELETE FROM QXMasterKey");
    CQXCrypt d;
    EXPECT_EQ(d.RotateMasterKey(0, small, 8), kCryptOldestKeyNotDeleted);
    EXPECT_EQ(std::u16string(small), u"Could n");
}

TEST_F(RotateTest, LongOrUndecryptableValuesCountAsFailuresAndKeepTheirKey) {
    CQXCrypt c;
    FillSlots(c, 2);
    Exec("UPDATE KWASDN SET AccessPassword = randomblob(179)");
    EXPECT_EQ(c.ReencryptAccessDNs(2), kCryptAccessDNsFailed);
    long id = 0;
    ASSERT_EQ(c.CreateMasterKey(&id), 0);
    EXPECT_EQ(c.ReencryptAllTables(id), kCryptTablesNotReencrypted);
    EXPECT_EQ(Query("SELECT AccessPasswordKeyID FROM KWASDN")[0], "1");
    EXPECT_EQ(Query("SELECT DISTINCT MBoxPsswdKeyID FROM QXMBoxUser WHERE MailboxID=100")[0], "2");
}

TEST_F(RotateTest, EmailAccountRotationResultsAndCounts) {
    CQXCrypt c;
    Exec("INSERT INTO QXEmailAccount (EmailID) VALUES (8)");
    for (long id : {7L, 8L}) {
        std::string pw = "mail-" + std::to_string(id);
        ASSERT_EQ(c.EncryptEmailAccountPassword(static_cast<unsigned long>(pw.size()), U(pw), id), 0);
    }
    long count = 99;
    // Every account under the latest key: a new key, and both re-encrypted under it.
    EXPECT_EQ(c.RotateEmailAccountKeys(&count), kCryptEmailRotatedNewKey);
    EXPECT_EQ(count, -2);
    EXPECT_EQ(Keys(), "1:Key 2:Latest ");
    EXPECT_EQ(Query("SELECT DISTINCT KeyID FROM QXEmailAccount")[0], "2");
    // An account left under an older key is brought to the latest, without a new key.
    Exec("UPDATE QXEmailAccount SET KeyID=1, Password=X'" + Hex([&] {
             unsigned char out[64];
             unsigned long len = 64, v = 2;
             long kid = 0;
             c.EncryptPassword(U(std::string("mail-8")), 6, out, &len, &kid, &v);
             return std::string(reinterpret_cast<char*>(out), len);
         }()) +
         "' WHERE EmailID=8");
    // (that value is under key 2, so key id 1 makes it undecryptable: a failure)
    EXPECT_EQ(c.RotateEmailAccountKeys(&count), 0);
    EXPECT_EQ(count, 0);
    for (long id : {7L}) {
        unsigned char out[64];
        unsigned long len = sizeof out;
        ASSERT_EQ(c.DecryptEmailAccountPassword(&len, out, id), 0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), len), "mail-7");
    }
}

TEST_F(RotateTest, EmailAccountRotationKeepsAnOldKeyThatIsStillReferred) {
    // Key 1 is referred to by a version-1 access password; ten more old keys and a latest one.
    CQXCrypt c;
    FillSlots(c, 1);
    Exec("UPDATE QXMasterKey SET Type='Key'");
    for (int i = 0; i < 10; ++i)
        Exec("INSERT INTO QXMasterKey (KeyValue, Type, Version) VALUES (X'00', 'Key', 2)");
    KnownKey();
    Exec("DELETE FROM QXEmailAccount");
    CQXCrypt d;
    long count = 0;
    EXPECT_EQ(d.RotateEmailAccountKeys(&count), kCryptEmailRotatedNewKey);
    EXPECT_EQ(Query("SELECT min(KeyID) FROM QXMasterKey")[0], "1");
    EXPECT_EQ(ExpectReadable(d), std::set<long>{1});
    // Without the references the oldest goes.
    for (const char* t : {"QXMBoxUser", "QXDirSyncServer", "QXMsgServer", "QXAppProfile", "QXGeneralDelivery",
                          "QXServerConnection", "KWASDN"})
        Exec(std::string("DELETE FROM ") + t);
    EXPECT_EQ(d.RotateEmailAccountKeys(&count), kCryptEmailRotatedNewKey);
    EXPECT_EQ(Query("SELECT min(KeyID) FROM QXMasterKey")[0], "2");
}

TEST_F(RotateTest, ReencryptionNeverOverwritesAValueChangedMeanwhile) {
    CQXCrypt c;
    auto enc = [&](const std::string& text) {
        unsigned char out[64];
        unsigned long len = sizeof out, v = 2;
        long id = 0;
        EXPECT_EQ(c.EncryptPassword(U(text), static_cast<unsigned long>(text.size()), out, &len, &id, &v), 0);
        return Hex(std::string(reinterpret_cast<char*>(out), len));
    };
    Exec(
        "INSERT INTO KWASDN (AccessDNID, AccessPassword, AccessPasswordKeyID, AccessPasswordVer) VALUES (10, "
        "X'" +
        enc("old of 10") + "', 1, 2)");
    Exec("UPDATE KWASDN SET AccessPassword=X'" + enc("old of 9") +
         "', AccessPasswordKeyID=1, AccessPasswordVer=2 "
         "WHERE AccessDNID=9");
    // Another writer changes row 10 while the rotation is between reading and writing it.
    Exec(
        "CREATE TRIGGER meanwhile AFTER UPDATE OF AccessPassword ON KWASDN WHEN NEW.AccessDNID=9 BEGIN "
        "UPDATE KWASDN SET AccessPassword=X'" +
        enc("new of 10") + "' WHERE AccessDNID=10; END");
    long id = 0;
    ASSERT_EQ(c.CreateMasterKey(&id), 0);
    EXPECT_EQ(c.ReencryptAccessDNs(id), 0);
    EXPECT_EQ(Query("SELECT AccessPasswordKeyID FROM KWASDN ORDER BY AccessDNID")[0], "2");
    std::string cipher =
        qx::testing::HexToBytes(Query("SELECT AccessPassword FROM KWASDN WHERE AccessDNID=10")[0]);
    long key = std::stol(Query("SELECT AccessPasswordKeyID FROM KWASDN WHERE AccessDNID=10")[0]);
    unsigned char out[64];
    unsigned long len = sizeof out;
    ASSERT_EQ(c.DecryptPassword(U(cipher), static_cast<unsigned long>(cipher.size()), out, &len, key, 2), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), len), "new of 10");
    // A later run picks the row up.
    Exec("DROP TRIGGER meanwhile");
    EXPECT_EQ(c.ReencryptAccessDNs(id), 0);
    EXPECT_EQ(Query("SELECT DISTINCT AccessPasswordKeyID FROM KWASDN")[0], "2");
}

}  // namespace
