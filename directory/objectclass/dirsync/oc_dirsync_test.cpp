// The synchronisation classes on a small schema map and database: the local
// server's computed values, the password forms, the built-in user's password
// and the refused delete of the local server.
#include "directory/objectclass/dirsync/oc_dirsync.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>

#include "directory/backend/error_str.h"
#include "directory/backend/schemamap/schema_map_test_util.h"
#include "directory/objectclass/generic/oc_crypt_seam.h"
#include "directory/objectclass/generic/oc_search_seam.h"
#include "directory/objectclass/oc_factory.h"
#include "directory/protocol/backends/bei_entry.h"
#include "directory/protocol/backends/bei_filter.h"
#include "directory/protocol/backends/ldap_request.h"
#include "directory/protocol/backends/param_block.h"
#include "directory/shareddata/qxldpshareddata.h"
#include "platform/text/text.h"
#include "tests/support/temp_root.h"

namespace {

std::string Source() {
    std::string s = "table 111 QXDirSyncServer\n";
    for (int i = 0; i <= 115; ++i) {
        if (i == 111) {
            s += "class 111 DIRSYNCSERVER kind=2 deletable rights=FFFF\n"
                 "attr dirsyncserverid table=111 column=ServerID constraint=\"I:4:\" rights=FFFF\n"
                 "attr dirsyncservername table=111 column=Name rights=FFFF\n"
                 "attr dirsyncbasedn table=111 column=BaseDN rights=FFFF\n"
                 "attr dirsyncfqdn table=111 column=FQDN rights=FFFF\n"
                 "attr dirsyncuserlogindn table=111 column=UserLoginDN rights=FFFF\n"
                 "attr dirsyncuseraccname table=111 column=UserAccName rights=FFFF\n"
                 "attr dirsyncuserpsswd table=111 column=UserPassword rights=FFFF\n"
                 "attr dirsyncuserpsswdkeyid table=111 column=KeyId rights=FFFF\n"
                 "attr dirsyncuserpsswdver table=111 column=UserPasswordVer rights=FFFF\n"
                 "naming DIRSYNCSERVER dirsyncserverid\n";
        } else {
            s += "class " + std::to_string(i) + " RES" + std::to_string(i) + " kind=0\n";
        }
    }
    return s;
}

CQXldapSchemaMap* Map() {
    return qx::test::ProgramSchemaMap(Source());
}

const tSchemaMapClass* Server() {
    const tSchemaMapClass* cls = nullptr;
    EXPECT_EQ(Map()->GetClassByIndex(111, &cls), 0);
    return cls;
}

// A stand-in cipher: the text's units reversed, as hex.
unsigned long FakeEncrypt(std::u16string& out, std::u16string& in, std::u16string& key, std::u16string& ver) {
    std::string hex;
    char buf[8];
    for (auto it = in.rbegin(); it != in.rend(); ++it) {
        std::snprintf(buf, sizeof buf, "%02X%02X", *it & 0xFF, *it >> 8);
        hex += buf;
    }
    out = qx::text::FromUtf8(hex);
    key = u"1";
    ver = u"2";
    return 0;
}
unsigned long FakeDecrypt(std::u16string& out, std::u16string& in, std::u16string&, std::u16string&) {
    out.clear();
    for (std::size_t i = 0; i + 3 < in.size(); i += 4) {
        unsigned v = std::stoul(qx::text::ToUtf8(in.substr(i, 4)), nullptr, 16);
        out.insert(out.begin(), static_cast<char16_t>((v >> 8) | (v & 0xFF) << 8));
    }
    return 0;
}

std::map<std::string, std::vector<std::string>>* g_entry = nullptr;
int RecordEntry(clLdapRequest*, clBeiEntry& entry) {
    for (SdAttribute* a = entry.GetFirstAttr(); a; a = a->next)
        for (SdValueNode* v = a->first; v; v = v->next) (*g_entry)[a->type].push_back(v->value->bv_val);
    return 0;
}

class DirSyncTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Map();
        path_ = (root_.path() / "sync.db").string();
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(
            sqlite3_exec(
                db,
                "CREATE TABLE QXDirSyncServer (ServerID INTEGER PRIMARY KEY, Name TEXT COLLATE NOCASE,"
                " BaseDN TEXT COLLATE NOCASE, FQDN TEXT COLLATE NOCASE, UserLoginDN TEXT COLLATE NOCASE,"
                " UserAccName TEXT COLLATE NOCASE, UserPassword BLOB, KeyId INTEGER,"
                " UserPasswordVer INTEGER);"
                "INSERT INTO QXDirSyncServer (ServerID, Name, BaseDN, FQDN) VALUES"
                " (0, 'local', 'o=stored', 'stored.fqdn');",
                nullptr, nullptr, nullptr),
            SQLITE_OK);
        sqlite3_close(db);
        ASSERT_EQ(sql_.InitPath(path_), 0);
        SetOcCrypt(&FakeEncrypt, &FakeDecrypt);
        g_entry = &entry_;
        SetOcSendEntry(&RecordEntry);
        request_.SetBackendBase("o=tarn");
        ASSERT_EQ(SetLdapSuffix("o=tarn"), 0);
    }
    void TearDown() override {
        SetOcCrypt(nullptr, nullptr);
        SetOcSendEntry(nullptr);
        g_entry = nullptr;
    }
    int Add(std::vector<std::pair<const char*, const char*>> attrs) {
        rec_ = CQXldpErrorStr();
        CQXBeOcDirSyncServer h;
        EXPECT_EQ(h.Init(Server(), Map(), &sql_), 0);
        EXPECT_EQ(h.OperationInit(kOcOpAdd), 0);
        clBeiEntry entry;
        entry.Create();
        for (auto& [type, value] : attrs) entry.ptAddStr(type, value, 1);
        request_.Set(kSlotEntry, &entry);
        std::string dn;
        int rc = h.Add(&request_, nullptr, &dn, &rec_, 0);
        entry.Release();
        return rc;
    }
    int Modify(const char* id, std::vector<std::pair<const char*, const char*>> attrs) {
        rec_ = CQXldpErrorStr();
        CQXBeOcDirSyncServer h;
        EXPECT_EQ(h.Init(Server(), Map(), &sql_), 0);
        EXPECT_EQ(h.OperationInit(kOcOpModify), 0);
        RdnPairList rdn{{"dirsyncserverid", id}};
        clBeiEntry replace;
        replace.Create();
        for (auto& [type, value] : attrs) replace.ptAddStr(type, value, 1);
        int rc = h.Modify(&request_, nullptr, &rdn, nullptr, nullptr, &replace, &rec_, 0);
        replace.Release();
        return rc;
    }
    int Delete(const char* id) {
        rec_ = CQXldpErrorStr();
        CQXBeOcDirSyncServer h;
        EXPECT_EQ(h.Init(Server(), Map(), &sql_), 0);
        EXPECT_EQ(h.OperationInit(kOcOpDelete), 0);
        RdnPairList rdn{{"dirsyncserverid", id}};
        return h.Delete(&request_, nullptr, &rdn, &rec_, 0);
    }
    // The one server entry that "(dirsyncserverid=id)" finds.
    int Search(const char* id, std::vector<const char*> attrs) {
        entry_.clear();
        rec_ = CQXldpErrorStr();
        CQXBeOcDirSyncServer h;
        EXPECT_EQ(h.Init(Server(), Map(), &sql_), 0);
        EXPECT_EQ(h.OperationInit(kOcOpSearch), 0);
        SdFilter f{};
        f.choice = kFilterEquality;
        std::string type = "dirsyncserverid", value = id;
        f.ava.type = type.data();
        f.ava.value.bv_val = value.data();
        f.ava.value.bv_len = value.size();
        clBeiFilter filter(&f);
        attrs.push_back(nullptr);
        int count = 0;
        return h.Search(&request_, nullptr, -1, -1, const_cast<char**>(attrs.data()), &filter, nullptr,
                        nullptr, nullptr, nullptr, &rec_, &count);
    }
    std::string Column(const char* sql) {
        sqlite3* db = nullptr;
        sqlite3_open(path_.c_str(), &db);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
        std::string out = "<none>";
        if (sqlite3_step(st) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(st, 0);
            out = t ? reinterpret_cast<const char*>(t) : "<null>";
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }

    qx::testing::TempRoot root_;
    std::string path_;
    CQXSQL sql_;
    clLdapRequest request_;
    CQXldpErrorStr rec_;
    std::map<std::string, std::vector<std::string>> entry_;
};

// "pwd" as the interface gives it: UTF-16LE bytes in hex.
constexpr const char* kPwdHex = "700077006400";

TEST_F(DirSyncTest, TheLocalServerDescribesThisDirectory) {
    ASSERT_EQ(Search("0", {"dirsyncbasedn", "dirsyncuserlogindn", "dirsyncuseraccname"}), 0) << rec_.Text();
    EXPECT_EQ(entry_["dirsyncbasedn"], std::vector<std::string>{"o=tarn"}) << "not the stored base DN";
    EXPECT_EQ(entry_["dirsyncuserlogindn"], std::vector<std::string>{"MLId=010101+2,o=tarn"});
    EXPECT_EQ(entry_["dirsyncuseraccname"], std::vector<std::string>{"010101"});
}

TEST_F(DirSyncTest, ARemoteServerReturnsItsStoredValuesAndOnlyStoresItsPassword) {
    ASSERT_EQ(Add({{"dirsyncserverid", "3"},
                   {"dirsyncservername", "ad"},
                   {"dirsyncbasedn", "dc=ad"},
                   {"dirsyncfqdn", "ad.example"},
                   {"dirsyncuserpsswd", kPwdHex}}),
              0)
        << rec_.Text();
    std::string stored = Column("SELECT hex(UserPassword) FROM QXDirSyncServer WHERE ServerID = 3");
    EXPECT_NE(stored, kPwdHex) << "never in the clear";
    EXPECT_EQ(Column("SELECT KeyId FROM QXDirSyncServer WHERE ServerID = 3"), "1");
    ASSERT_EQ(Search("3", {"dirsyncbasedn", "dirsyncfqdn", "dirsyncuserpsswd"}), 0) << rec_.Text();
    EXPECT_EQ(entry_["dirsyncbasedn"], std::vector<std::string>{"dc=ad"});
    EXPECT_EQ(entry_["dirsyncfqdn"], std::vector<std::string>{"ad.example"});
    EXPECT_EQ(entry_["dirsyncuserpsswd"], std::vector<std::string>{std::string(kPwdHex) + "0000"})
        << "hex of the UTF-16 password and its terminator";
}

// The password library writes the built-in user's row (its success is shown
// end to end): on a database without users its failure fails the modify.
TEST_F(DirSyncTest, TheLocalServersPasswordNeedsTheBuiltInUsersRow) {
    EXPECT_NE(Modify("0", {{"dirsyncuserpsswd", kPwdHex}}), 0);
    EXPECT_NE(rec_.Text().find("54730,0,dirsyncuserpsswd"), std::string::npos) << rec_.Text();
    EXPECT_EQ(Column("SELECT UserPassword FROM QXDirSyncServer WHERE ServerID = 0"), "<null>");
}

TEST_F(DirSyncTest, AHexPasswordOfBadLengthIsRefused) {
    EXPECT_NE(Add({{"dirsyncserverid", "4"}, {"dirsyncservername", "bad"}, {"dirsyncuserpsswd", "70007"}}),
              0);
    EXPECT_NE(rec_.Text().find("60720"), std::string::npos) << rec_.Text();
    EXPECT_EQ(Column("SELECT ServerID FROM QXDirSyncServer WHERE ServerID = 4"), "<none>");
}

TEST_F(DirSyncTest, TheLocalServerCannotBeDeleted) {
    EXPECT_NE(Delete("0"), 0);
    EXPECT_NE(rec_.Text().find("60653,0,dirsyncserverid"), std::string::npos) << rec_.Text();
    EXPECT_EQ(Column("SELECT Name FROM QXDirSyncServer WHERE ServerID = 0"), "local");
    ASSERT_EQ(Add({{"dirsyncserverid", "5"}, {"dirsyncservername", "gone"}}), 0) << rec_.Text();
    EXPECT_EQ(Delete("5"), 0) << rec_.Text();
    EXPECT_EQ(Column("SELECT ServerID FROM QXDirSyncServer WHERE ServerID = 5"), "<none>");
}

TEST(DirSyncJob, ModifiesAndDeletesTouchOnlyTheJobsOwnRow) {
    CQXBeOcDirSyncJob job;
    CQXSQLStmt::CAttrValueList keys;
    EXPECT_EQ(job.GetExtraKeys_v(keys), 0);
    ASSERT_EQ(keys.Count(), 1);
    EXPECT_EQ(keys.At(0).name, u"filterid");
    EXPECT_EQ(keys.At(0).text, u"-1");
}

TEST(DirSyncClasses, TheFactoryMakesTheServerClassForItsRow) {
    InstallOcFramework();
    EXPECT_EQ(RegisterOcDirSyncClasses(), 4) << "110 and 115, 111, 114";
    std::unique_ptr<CQXBeOcInterface> h(CQXBeOcFactory(Server(), Map(), nullptr));
    EXPECT_NE(dynamic_cast<CQXBeOcDirSyncServer*>(h.get()), nullptr);
}

}  // namespace
