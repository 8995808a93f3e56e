// The table-mapped handler's own members on the fixture database.
#include <gtest/gtest.h>

#include <algorithm>

#include "directory/objectclass/generic/generic_fixture.h"
#include "directory/objectclass/generic/mmfs_record_copy.h"
#include "directory/objectclass/generic/oc_crypt_seam.h"
#include "directory/objectclass/oc_seams.h"
#include "directory/objectclass/oc_test_util.h"
#include "directory/validation/val_test_util.h"
#include "platform/cltcache/cltcache.h"

namespace {

using qx::test::Entries;
using qx::test::ErrEntry;
using qx::test::GenericClass;
using qx::test::GenericMap;

// A stand-in cipher: the UTF-16 text reversed, in hex; key "7", version "2".
unsigned long FakeEncrypt(std::u16string& hex, std::u16string& text, std::u16string& key,
                          std::u16string& ver) {
    hex.clear();
    for (auto it = text.rbegin(); it != text.rend(); ++it) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(*it));
        for (const char* c = buf; *c; ++c) hex += static_cast<char16_t>(*c);
    }
    key = u"7";
    ver = u"2";
    return 0;
}

unsigned long FakeDecrypt(std::u16string& text, std::u16string& hex, std::u16string&, std::u16string&) {
    text.clear();
    if (hex.size() % 4) return 33812;
    for (std::size_t i = 0; i < hex.size(); i += 4)
        text.insert(text.begin(), static_cast<char16_t>(std::stoul(
                                      std::string(hex.begin() + i, hex.begin() + i + 4), nullptr, 16)));
    return 0;
}

class CoreTest : public qx::test::GenericTest {
  protected:
    void SetUp() override {
        GenericTest::SetUp();
        SetOcCrypt(&FakeEncrypt, &FakeDecrypt);
        ASSERT_EQ(h_.Init(GenericClass(qx::test::kFix), GenericMap(), &sql_), 0);
        h_.SetErrorRecord(&rec_);
    }
    void TearDown() override {
        SetOcCrypt(nullptr, nullptr);
        GenericTest::TearDown();
    }
    void Exec(const char* sql) {
        sqlite3* db = nullptr;
        sqlite3_open(path_.c_str(), &db);
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
        sqlite3_close(db);
    }
    CQXBeOcDB h_;
    CQXldpErrorStr rec_;
};

TEST_F(CoreTest, OperationInitMakesTheStatementOfItsCode) {
    for (int op : {kOcOpModify, kOcOpDelete, kOcOpAdd, kOcOpSearch}) {
        SCOPED_TRACE(op);
        EXPECT_EQ(h_.OperationInit(op), 0);
        ASSERT_NE(h_.Statement(), nullptr);
        EXPECT_TRUE(h_.Statement()->IsValid());
    }
    EXPECT_NE(h_.OperationInit(3), 0);
    EXPECT_EQ(h_.Statement(), nullptr);
}

TEST_F(CoreTest, ValuesJoinTheirTablesAndRequiredOnesAreChecked) {
    ASSERT_EQ(h_.OperationInit(kOcOpAdd), 0);
    EXPECT_EQ(h_.SetAttribValue("fixname", u"n1"), 0);
    EXPECT_EQ(h_.SetAttribValue("nosuch", u"x"), 60600);
    ASSERT_EQ(h_.TableValues().count(u"QXFix"), 1u);
    EXPECT_EQ(std::u16string(h_.TableValues()[u"QXFix"]->Value(u"Name")), u"n1");

    h_.RequestAttribs().AddAttribute("lang1grt", u"_F1.5", GenericClass(qx::test::kFix));
    h_.PushAttribIfExistingEntry("lang1grt");
    EXPECT_EQ(h_.TableValues()[u"QXFix"]->Value(u"Lang1Grt"), nullptr) << "not without existingentry";
    h_.RequestAttribs().AddAttribute("existingentry", u"1", GenericClass(qx::test::kFix));
    h_.PushAttribIfExistingEntry("lang1grt");
    EXPECT_NE(h_.TableValues()[u"QXFix"]->Value(u"Lang1Grt"), nullptr);

    EXPECT_EQ(h_.CheckRequiredValue("fixname"), 0);
    h_.RequestAttribs().AddAttribute("fixid", u"", GenericClass(qx::test::kFix));
    EXPECT_EQ(h_.CheckRequiredValue("fixid"), 60605);
    EXPECT_EQ(h_.CheckRequiredValue("fixa"), 60605);
    EXPECT_EQ(Entries(rec_).back(), (ErrEntry{60605, 0, "fixa", "", ""}));

    int status = 60600;
    EXPECT_EQ(h_.DeclareMultiValue(&status, "fixval", true, true), 60600)
        << "a chain stops at its first failure";
}

TEST_F(CoreTest, StoredValuesAreReadByTheNamingKey) {
    ASSERT_EQ(h_.OperationInit(kOcOpModify), 0);
    h_.EntryAttribs().AddAttribute("fixid", u"2", GenericClass(qx::test::kFix));
    std::u16string v;
    EXPECT_EQ(h_.GetStoredValue(v, "fixname", false), 0);
    EXPECT_EQ(v, u"two");
    h_.EntryAttribs().AddAttribute("fixid", u"99", GenericClass(qx::test::kFix));
    EXPECT_EQ(h_.GetStoredValue(v, "fixname", false), 0);
    EXPECT_TRUE(v.empty()) << "no row: an empty value";
    EXPECT_EQ(h_.GetStoredValue(v, "nosuch", false), 60600);

    CQXBeAttributeMap journal;
    journal.SetObjectClass(GenericClass(qx::test::kFix));
    h_.EntryAttribs().AddAttribute("fixid", u"1", GenericClass(qx::test::kFix));
    EXPECT_EQ(h_.FillJournalValues({"fixid", "fixname"}, journal, false), 0);
    EXPECT_EQ(journal.GetAttribute("fixid"), nullptr) << "the entry holds it already";
    ASSERT_NE(journal.GetAttribute("fixname"), nullptr);
    EXPECT_EQ(journal.GetAttribute("fixname")->GetValue(), u"one");

    const char* names[] = {"fixname", "custprofid", nullptr};
    EXPECT_EQ(h_.InitBackupAttribs(names, u"FixID=1", u"QXFix"), 0);
    EXPECT_EQ(h_.BackupAttribs().GetAttribute("fixname")->GetValue(), u"one");
}

TEST_F(CoreTest, PasswordsAreStoredEncryptedWithKeyAndVersion) {
    ASSERT_EQ(h_.OperationInit(kOcOpModify), 0);
    auto& req = h_.RequestAttribs();
    const tSchemaMapClass* cls = GenericClass(qx::test::kFix);
    std::u16string out;
    EXPECT_EQ(h_.EncryptionHelper(out, "fixpwd", "fixpwdkey", "fixpwdver", false), 0) << "absent: nothing";
    EXPECT_TRUE(h_.TableValues().empty());

    req.AddAttribute("fixpwd", u"ab", cls);
    ASSERT_EQ(h_.EncryptionHelper(out, "fixpwd", "fixpwdkey", "fixpwdver", false), 0);
    EXPECT_EQ(out, u"00620061");
    EXPECT_EQ(req.GetAttribute("fixpwd")->GetValue(), u"00620061");
    EXPECT_EQ(req.GetAttribute("fixpwdkey")->GetValue(), u"7");
    EXPECT_EQ(req.GetAttribute("fixpwdver")->GetValue(), u"2");

    struct Case {
        const char* name;
        std::u16string value;
        bool translated;
        long want;
    } const kCases[] = {
        {"translated, UTF-16 hex", u"61006200", true, 0},
        {"translated, not whole characters", u"610062", true, 60720},
        {"translated, not hex", u"zz00", true, 60720},
        {"translated, longer than the buffer", std::u16string(700, u'4'), true, 60720},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        req.AddAttribute("fixpwd", c.value.c_str(), cls);
        EXPECT_EQ(h_.EncryptionHelper(out, "fixpwd", "fixpwdkey", "fixpwdver", c.translated), c.want);
        if (c.want == 0) {
            EXPECT_EQ(out, u"00620061");
        }
    }
    // Only empty values: cleared, the version kept.
    req.AddAttribute("fixpwdver", u"2", cls);
    req.AddAttribute("fixpwd", u"", cls);
    ASSERT_EQ(h_.EncryptionHelper(out, "fixpwd", "fixpwdkey", "fixpwdver", false), 0);
    EXPECT_EQ(req.GetAttribute("fixpwd")->GetValue(), u"00") << "one zero byte fits the binary column";
    EXPECT_EQ(req.GetAttribute("fixpwdkey")->GetValue(), u"0");
    EXPECT_EQ(req.GetAttribute("fixpwdver")->GetValue(), u"2");
}

TEST_F(CoreTest, ReadingAnOldPasswordUpgradesItOnce) {
    Exec(
        "UPDATE QXFix SET Pwd=X'0000', PwdKey=0, PwdVer=2 WHERE FixID=1;"
        "UPDATE QXFix SET Pwd=X'00620061', PwdKey=3, PwdVer=1 WHERE FixID=2;");
    ASSERT_EQ(h_.OperationInit(kOcOpSearch), 0);
    auto read = [&](int id, bool hex, std::u16string& out) {
        CQXSQLStmt st(&sql_, true, 0);
        CQXSQLStmt::CAttrList cols;
        for (const char16_t* c : {u"FixID", u"Name", u"Pwd", u"PwdKey", u"PwdVer"}) cols.Pushback(c);
        CQXSQLResultStr row;
        std::u16string where = u"FixID=" + std::u16string(1, static_cast<char16_t>(u'0' + id));
        EXPECT_EQ(st.Search(u"QXFix", cols, where.c_str(), row, nullptr), 0);
        return h_.DecryptionHelper(out, row, "fixpwd", "fixpwdkey", "fixpwdver", 103, hex, nullptr);
    };
    std::u16string out;
    EXPECT_EQ(read(1, false, out), 0);
    EXPECT_TRUE(out.empty()) << "an all-zero password is none";
    EXPECT_EQ(read(1, true, out), 0);
    EXPECT_EQ(out, u"00");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM QXFix WHERE FixID=1 AND PwdVer=2 AND PwdKey=0"), 1);

    EXPECT_EQ(read(2, false, out), 0);
    EXPECT_EQ(out, u"ab");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM QXFix WHERE FixID=2 AND PwdVer=2 AND PwdKey=7"), 1)
        << "version 1 rewritten as version 2";
    EXPECT_EQ(read(2, true, out), 0);
    EXPECT_EQ(out, u"610062000000") << "hex of the UTF-16 text and its terminator";
    // A version-2 row is never rewritten: change its key behind the handler's back and read again.
    Exec("UPDATE QXFix SET PwdKey=8 WHERE FixID=2;");
    EXPECT_EQ(read(2, false, out), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM QXFix WHERE FixID=2 AND PwdKey=8"), 1);
}

// The read side refuses a stored password that would not fit the buffers it
// is decoded into, instead of writing past them: the plain UTF-8 form must
// fit 324 bytes with its terminator, and the hex answer 1298 digits with its
// terminator (323 UTF-16 characters at most).
TEST_F(CoreTest, ReadingAPasswordTooLongForItsBufferIs60721) {
    auto hex_of = [](const std::string& unit, std::size_t n) {
        std::string h;
        for (std::size_t i = 0; i < n; ++i) h += unit;
        return h;
    };
    struct Case {
        const char* name;
        std::string blob_hex;  // the stored Pwd column
        int version;
        int form;
        bool hex;
        long want;
        std::size_t want_size;  // characters of the answer on success
    } const kCases[] = {
        {"plain UTF-8, 323 bytes fit", hex_of("61", 323), 1, 101, false, 0, 323},
        {"plain UTF-8, 324 bytes do not", hex_of("61", 324), 1, 101, false, 60721, 0},
        {"plain UTF-8, far too long", hex_of("61", 2000), 1, 101, false, 60721, 0},
        {"hex answer, 323 characters fit", hex_of("0061", 323), 2, 103, true, 0, 1296},
        {"hex answer, 324 characters do not", hex_of("0061", 324), 2, 103, true, 60721, 0},
        {"text answer, 324 characters", hex_of("0061", 324), 2, 103, false, 0, 324},
    };
    ASSERT_EQ(h_.OperationInit(kOcOpSearch), 0);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string sql = "UPDATE QXFix SET Pwd=X'" + c.blob_hex +
                                "', PwdKey=3, PwdVer=" + std::to_string(c.version) + " WHERE FixID=2;";
        Exec(sql.c_str());
        CQXSQLStmt st(&sql_, true, 0);
        CQXSQLStmt::CAttrList cols;
        for (const char16_t* col : {u"FixID", u"Name", u"Pwd", u"PwdKey", u"PwdVer"}) cols.Pushback(col);
        CQXSQLResultStr row;
        ASSERT_EQ(st.Search(u"QXFix", cols, u"FixID=2", row, nullptr), 0);
        std::u16string out = u"left over";
        EXPECT_EQ(h_.DecryptionHelper(out, row, "fixpwd", "fixpwdkey", "fixpwdver", c.form, c.hex, nullptr),
                  c.want);
        EXPECT_EQ(out.size(), c.want_size);
        if (c.want == 0 && !c.hex) {
            EXPECT_EQ(out, std::u16string(c.want_size, u'a'));
        }
    }
}

TEST_F(CoreTest, GreetingCopiesNeedTheirValues) {
    Exec("UPDATE QXFix SET Lang1Grt=X'5F46312E35' WHERE FixID=2;");
    ASSERT_EQ(h_.OperationInit(kOcOpAdd), 0);
    h_.SetCaller(nullptr, 1);  // the server's own request: any recording may be its source
    const tSchemaMapClass* cls = GenericClass(qx::test::kFix);
    CQXMmfsRecordCopy copy;
    EXPECT_EQ(h_.CopyGreetingFiles("lang1grt", 0, -1, copy), 0) << "not in the request: nothing";
    h_.RequestAttribs().AddAttribute("lang1grt", u"_F1.5", cls);
    h_.EntryAttribs().AddAttribute("fixid", u"1", cls);
    EXPECT_EQ(h_.CopyGreetingFiles("lang1grt", 0, -1, copy), 60605) << "a new file needs custprofid";
    EXPECT_EQ(Entries(rec_).back(), (ErrEntry{60605, 0, "lang1grt", "", ""}));
    EXPECT_FALSE(copy.Created());
    h_.EntryAttribs().AddAttribute("fixid", u"2", cls);
    h_.RequestAttribs().AddAttribute("lang1grt", u"5F46312E35", cls);
    EXPECT_EQ(h_.CopyGreetingFiles("lang1grt", 0, -1, copy), 0) << "equal ids copy nothing";
    EXPECT_FALSE(copy.TargetOpen());
    h_.RequestAttribs().AddAttribute("existingentry", u"1", cls);
    h_.RequestAttribs().AddAttribute("lang1grt", u"_F1.9", cls);
    EXPECT_EQ(h_.CopyGreetingFiles("lang1grt", 0, -1, copy), 0) << "migrated entries keep their recordings";
}

// The copy's source comes from the request: a caller that is not an
// administrator names only the recordings of its own mailbox.
TEST_F(CoreTest, APlainCallerCopiesOnlyTheRecordingsOfItsOwnMailbox) {
    Exec(
        "UPDATE QXFix SET Lang1Grt=X'5F46312E35' WHERE FixID=2;"
        "ALTER TABLE QXMboxUser ADD COLUMN ExtGreeting TEXT;"
        "ALTER TABLE QXMboxUser ADD COLUMN IntGreeting TEXT;"
        "ALTER TABLE QXMboxUser ADD COLUMN TmpGreeting TEXT;"
        "INSERT INTO QXMboxUser (MailboxID, ExtGreeting, IntGreeting, TmpGreeting) VALUES"
        " (1, '_F1.7', '_F1.8', ''), (2, '_F1.9', '', '');");
    SetOcBoundUserResolver(&qx::test::FakeResolver);
    qx::test::FakeUser plain, admin;  // both of mailbox 1
    admin.admin = true;
    const tSchemaMapClass* cls = GenericClass(qx::test::kFix);
    struct Case {
        qx::test::FakeUser* caller;
        std::uint32_t internal;
        const char16_t* source;
        bool refused;
    } cases[] = {
        {&plain, 0, u"_F1.7", false}, {&plain, 0, u"_f1.8", false}, {&plain, 0, u"_F1.9", true},
        {&plain, 0, u"_F1.99", true}, {nullptr, 0, u"_F1.7", true}, {&admin, 0, u"_F1.9", false},
        {&plain, 1, u"_F1.9", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qx::text::ToUtf8(c.source));
        CQXBeOcDB h;
        ASSERT_EQ(h.Init(cls, GenericMap(), &sql_), 0);
        CQXldpErrorStr rec;
        h.SetErrorRecord(&rec);
        ASSERT_EQ(h.OperationInit(kOcOpAdd), 0);
        h.SetCaller(c.caller ? qx::test::CtxOf(c.caller) : nullptr, c.internal);
        h.EntryAttribs().AddAttribute("fixid", u"2", cls);
        h.RequestAttribs().AddAttribute("lang1grt", c.source, cls);
        CQXMmfsRecordCopy copy;
        const long rc = h.CopyGreetingFiles("lang1grt", 0, -1, copy);
        if (c.refused) {
            EXPECT_EQ(rc, 60651);
            EXPECT_EQ(Entries(rec).back(), (ErrEntry{60651, 0, "lang1grt", "", ""}));
        } else {
            EXPECT_NE(rc, 60651) << "allowed: the copy itself is tried";
        }
    }
    SetOcBoundUserResolver(nullptr);
}

TEST_F(CoreTest, ARollBackRefreshesTheTouchedCacheTables) {
    ASSERT_EQ(h_.OperationInit(kOcOpAdd), 0);
    CQXSQLStmt::CAttrValueList v;
    v.Pushback(u"HolidayID", std::int32_t{5});
    v.Pushback(u"Name", u"Gone");
    ASSERT_EQ(h_.SQLInsert(h_.Statement(), nullptr, u"QXHolidays", v, h_.TouchedTables()), 0);
    CQXSQLStmt::CAttrList cols;
    cols.Pushback(u"Name");
    Cldapcltcache* cache = GetBeCache()->GetClientCache();
    {
        CQXLdapCacheResult r;
        EXPECT_EQ(cache->Search(QXLDAPCLTCACHE_QXHolidays, "QXHolidays.Name='Gone'", cols, r), 0u);
    }
    ASSERT_EQ(h_.Statement()->Transact(1), 0);
    h_.RefreshCachedTables();
    CQXLdapCacheResult r2;
    EXPECT_EQ(cache->Search(QXLDAPCLTCACHE_QXHolidays, "QXHolidays.Name='Gone'", cols, r2), kCltCacheNoMatch);
    CQXLdapCacheResult r3;
    EXPECT_EQ(cache->Search(QXLDAPCLTCACHE_QXHolidays, "QXHolidays.Name='New Year'", cols, r3), 0u);
}

}  // namespace
