// The first mailbox message on two real volumes through the recording stand-in
// of the message library: the calls it makes, and every failing call ending
// the modify with 60610, no handle left open and the recording's new file gone.
#include "directory/objectclass/custprof/oc_syscustprof.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "directory/backend/error_str.h"
#include "directory/backend/schemamap/schema_map_test_util.h"
#include "directory/objectclass/msglib/mmfs_msg_library.h"
#include "directory/objectclass/oc_factory.h"
#include "directory/objectclass/oc_test_util.h"
#include "directory/protocol/backends/bei_entry.h"
#include "directory/protocol/backends/ldap_request.h"
#include "platform/mmfs/testing/mmfs_fixture.h"
#include "platform/text/text.h"

namespace {

using qx::test::CtxOf;
using qx::test::FakeUser;

std::string Source() {
    std::string s = "table 3 QXCustProf\n";
    for (int i = 0; i < iOCID_SysCustProf; ++i)
        s += "class " + std::to_string(i) + " RES" + std::to_string(i) + " kind=0\n";
    s += "class 83 SYSCUSTPROF kind=2 rights=00F0\n"
         "attr custprofid table=3 column=CustID constraint=\"I:4:\" rights=00F0\n"
         "attr firstmailboxmessage table=3 column=FirstMailboxMessage rights=00F0\n"
         "attr firstmailboxmessagerecorded table=3 column=FirstMailboxMessageRecorded rights=00F0\n"
         "attr firstmailboxmessagemail table=3 column=FirstMailboxMessageMail rights=00F0\n"
         "naming SYSCUSTPROF custprofid\n";
    return s;
}

CQXldapSchemaMap* Map() {
    return qx::test::ProgramSchemaMap(Source());
}

class FirstMessageTest : public qx::mmfs::testing::MmfsTest {
  protected:
    void SetUp() override {
        MmfsTest::SetUp();
        Map();
        ASSERT_TRUE(qx::mmfs::CreateVolume(2).ok());
        MakeCab(u"_F1", u"rec");
        MakeCab(u"_F1", u"system");
        MakeCab(u"_F1\\system", u"cust1");
        recording_ = MakeFile(u"_F1\\rec", u"voice", {{253, 2, std::string(16384, 'v')}});
        path_ = (root_.path() / "prof.db").string();
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(
            sqlite3_exec(db,
                         "CREATE TABLE QXCustProf (CustID INTEGER PRIMARY KEY, FirstMailboxMessage TEXT,"
                         " FirstMailboxMessageRecorded INTEGER, FirstMailboxMessageMail TEXT);"
                         "INSERT INTO QXCustProf (CustID) VALUES (1);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
        sqlite3_close(db);
        ASSERT_EQ(sql_.InitPath(path_), 0);
        SetOcBoundUserResolver(&qx::test::FakeResolver);
        admin_.admin = true;
        SetMsgLibrary(&lib_);
    }
    void TearDown() override {
        SetMsgLibrary(nullptr);
        SetOcBoundUserResolver(nullptr);
        MmfsTest::TearDown();
    }
    // A modify of the profile that records a new first mailbox message.
    int Record() {
        rec_ = CQXldpErrorStr();
        const tSchemaMapClass* cls = nullptr;
        EXPECT_EQ(Map()->GetClassByIndex(iOCID_SysCustProf, &cls), 0);
        CQXBeOcSysCustProf h;
        EXPECT_EQ(h.Init(cls, Map(), &sql_), 0);
        EXPECT_EQ(h.OperationInit(kOcOpModify), 0);
        clBeiEntry replace;
        replace.Create();
        const std::string fid = qx::text::ToUtf8(recording_);
        replace.ptAddStr("firstmailboxmessage", fid.c_str(), 1);
        replace.ptAddStr("firstmailboxmessagerecorded", "1", 1);
        RdnPairList rdn{{"custprofid", "1"}};
        clLdapRequest request;
        int rc = h.Modify(&request, CtxOf(&admin_), &rdn, nullptr, nullptr, &replace, &rec_, 0);
        replace.Release();
        return rc;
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

    CQXMmfsMsgLibrary lib_;
    std::u16string recording_;
    std::string path_;
    CQXSQL sql_;
    CQXldpErrorStr rec_;
    FakeUser admin_;
};

TEST_F(FirstMessageTest, TheMessageIsMadeOnTheFirstVolumeAndCopiedToTheNext) {
    ASSERT_EQ(Record(), 0) << rec_.Text();
    const std::vector<std::string> want = {"OpenFolder",   "CreateFolder", "CreateMessage", "CreatePart",
                                           "SetHandleTag", "SetHandleTag", "ClosePart",     "CreatePart",
                                           "WritePart",    "WritePart",    "ClosePart",     "CloseMessage",
                                           "CloseFolder",  "OpenFolder",   "CreateFolder",  "CloseFolder"};
    EXPECT_EQ(lib_.Calls(), want);
    EXPECT_EQ(lib_.OpenHandles(), 0u);
    const std::string name = Column("SELECT FirstMailboxMessageMail FROM QXCustProf");
    ASSERT_EQ(name.rfind(".", 0), 0u) << name;
    EXPECT_EQ(Names(u"_F1\\cust\\cust1\\imm"), std::vector<std::u16string>{qx::text::FromUtf8(name)});
    EXPECT_EQ(Names(u"_F2\\cust\\cust1\\imm"), std::vector<std::u16string>{qx::text::FromUtf8(name)});
    EXPECT_NE(Column("SELECT FirstMailboxMessage FROM QXCustProf"), qx::text::ToUtf8(recording_))
        << "the profile keeps its own copy";

    // Again: the message is opened and only its voice part replaced.
    lib_.ClearCalls();
    ASSERT_EQ(Record(), 0) << rec_.Text();
    const std::vector<std::string> again = {"OpenFolder",  "OpenMessage", "DeletePart", "CreatePart",
                                            "WritePart",   "WritePart",   "ClosePart",  "CloseMessage",
                                            "CloseFolder", "OpenFolder",  "CloseFolder"};
    EXPECT_EQ(lib_.Calls(), again);
    EXPECT_EQ(Column("SELECT FirstMailboxMessageMail FROM QXCustProf"), name);
}

TEST_F(FirstMessageTest, EveryFailingCallEndsTheModifyWith60610AndLeavesNothingOpen) {
    const char* const kCalls[] = {"CreateFolder", "CreateMessage", "CreatePart",   "SetHandleTag",
                                  "WritePart",    "ClosePart",     "CloseMessage", "CloseFolder"};
    for (const char* call : kCalls) {
        SCOPED_TRACE(call);
        const std::size_t system_files = Names(u"_F1\\system\\cust1").size();
        lib_.FailCall(call, 1, QXmsg_eFAILED);
        EXPECT_NE(Record(), 0);
        EXPECT_NE(rec_.Text().find("60610"), std::string::npos) << rec_.Text();
        EXPECT_EQ(lib_.OpenHandles(), 0u);
        EXPECT_EQ(Column("SELECT FirstMailboxMessageMail FROM QXCustProf"), "<null>");
        EXPECT_EQ(Column("SELECT FirstMailboxMessage FROM QXCustProf"), "<null>");
        EXPECT_EQ(Names(u"_F1\\system\\cust1").size(), system_files) << "the new recording file is deleted";
        lib_.ClearCalls();
    }
}

}  // namespace
