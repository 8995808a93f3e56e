// The first mailbox message on two real volumes through the recording stand-in
// of the message library: the calls it makes, and every failing call ending
// the modify with 60610, no handle left open and the recording's new file gone.
#include "directory/objectclass/custprof/oc_syscustprof.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "directory/backend/be_cache.h"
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

// The schema as text for the test map. Classes 0 to 82 are fillers, so that SYSCUSTPROF gets index
// 83, the value of iOCID_SysCustProf by which the tests fetch it. The constraint of bdcstmbxnum
// ties it to the QXMBoxUser row whose UserID equals the profile's bdcstmbxid.
std::string Source() {
    std::string s = "table 1 QXMBoxUser\ntable 3 QXCustProf\n";
    for (int i = 0; i < iOCID_SysCustProf; ++i)
        s += "class " + std::to_string(i) + " RES" + std::to_string(i) + " kind=0\n";
    s += "class 83 SYSCUSTPROF kind=2 rights=00F0\n"
         "attr custprofid table=3 column=CustID constraint=\"I:4:\" rights=00F0\n"
         "attr firstmailboxmessage table=3 column=FirstMailboxMessage rights=00F0\n"
         "attr firstmailboxmessagerecorded table=3 column=FirstMailboxMessageRecorded rights=00F0\n"
         "attr firstmailboxmessagemail table=3 column=FirstMailboxMessageMail rights=00F0\n"
         "attr ntwkbdcstpfx table=3 column=ntwrkbdcstnum rights=00F0\n"
         "attr bdcstmbxid table=3 column=BdcstMbxID constraint=\"B:16:\" rights=00F0\n"
         "attr bdcstmbxnum table=1 column=MailboxNum constraint=\":bdcstmbxid:UserID\" rights=00F0\n"
         "naming SYSCUSTPROF custprofid\n";
    return s;
}

CQXldapSchemaMap* Map() {
    return qx::test::ProgramSchemaMap(Source());
}

class FirstMessageTest : public qx::mmfs::testing::MmfsTest {
  protected:
    // Builds the world a modify needs: two volumes, the recording, the database and the message
    // library. The base class goes first because it provides the root directory and the first
    // volume.
    void SetUp() override {
        MmfsTest::SetUp();
        Map();
        // A second volume is needed for the copying to have a target.
        ASSERT_TRUE(qx::mmfs::CreateVolume(2).ok());
        MakeCab(u"_F1", u"rec");
        MakeCab(u"_F1", u"system");
        // The recordings' copies land in this cabinet; the failure test counts its files.
        MakeCab(u"_F1\\system", u"cust1");
        // 16384 bytes of the audio record, type 253 and subtype 2, fill two blocks of 8192, hence
        // the two WritePart calls expected later.
        recording_ = MakeFile(u"_F1\\rec", u"voice", {{253, 2, std::string(16384, 'v')}});
        path_ = (root_.path() / "prof.db").string();
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        // Two mailboxes, ending in 0512 and 0513, with the profile pointing at the first. The
        // second shows whether a linked write touches a row it should not. The message columns
        // start as NULL, so the first recording has to create its message.
        ASSERT_EQ(
            sqlite3_exec(db,
                         "CREATE TABLE QXCustProf (CustID INTEGER PRIMARY KEY, FirstMailboxMessage TEXT,"
                         " FirstMailboxMessageRecorded INTEGER, FirstMailboxMessageMail TEXT,"
                         " ntwrkbdcstnum TEXT, BdcstMbxID BINARY(16));"
                         "CREATE TABLE QXMBoxUser (UserID BINARY(16) PRIMARY KEY, MailboxNum TEXT,"
                         " UserType INTEGER);"
                         "INSERT INTO QXMBoxUser VALUES (X'00000000000000000000000000000512', '9998', 512),"
                         " (X'00000000000000000000000000000513', '9999', 512);"
                         "INSERT INTO QXCustProf (CustID, BdcstMbxID)"
                         " VALUES (1, X'00000000000000000000000000000512');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
        // The setup connection is closed before the handler's own connection opens the same file.
        sqlite3_close(db);
        ASSERT_EQ(sql_.InitPath(path_), 0);
        SetOcBoundUserResolver(&qx::test::FakeResolver);
        admin_.admin = true;
        // The library is reached through a global pointer, so the handler's calls land in this
        // fixture's recorder.
        SetMsgLibrary(&lib_);
    }
    void TearDown() override {
        // The cache was given the address of sql_, so it goes while that member still lives.
        CQXBeCache::Destroy();
        // The global pointer must not outlast lib_, which is destroyed with the fixture.
        SetMsgLibrary(nullptr);
        SetOcBoundUserResolver(nullptr);
        MmfsTest::TearDown();
    }
    // A modify of the profile with "values".
    int Modify(const std::vector<std::pair<const char*, std::string>>& values) {
        // Cleared so that the text checked afterwards comes from this modify and not from an
        // earlier one.
        rec_ = CQXldpErrorStr();
        const tSchemaMapClass* cls = nullptr;
        EXPECT_EQ(Map()->GetClassByIndex(iOCID_SysCustProf, &cls), 0);
        // A new handler for each modify: it owns the copiers, and they end with it when this
        // function returns.
        CQXBeOcSysCustProf h;
        EXPECT_EQ(h.Init(cls, Map(), &sql_), 0);
        EXPECT_EQ(h.OperationInit(kOcOpModify), 0);
        clBeiEntry replace;
        replace.Create();
        for (const auto& [name, value] : values) replace.ptAddStr(name, value.c_str(), 1);
        RdnPairList rdn{{"custprofid", "1"}};
        clLdapRequest request;
        int rc = h.Modify(&request, CtxOf(&admin_), &rdn, nullptr, nullptr, &replace, &rec_, 0);
        replace.Release();
        return rc;
    }
    // A modify of the profile that records a new first mailbox message.
    int Record() {
        // Differs from Modify in its values: the recording's file id together with the flag "1",
        // the pair that makes the handler build the message.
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
            // The text belongs to the statement, so it is copied into out before the finalize
            // below.
            out = t ? reinterpret_cast<const char*>(t) : "<null>";
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }

    CQXMmfsMsgLibrary lib_;
    // The id of the file made in SetUp; the profile must end up with a different one.
    std::u16string recording_;
    std::string path_;
    CQXSQL sql_;
    CQXldpErrorStr rec_;
    FakeUser admin_;
};

TEST_F(FirstMessageTest, TheMessageIsMadeOnTheFirstVolumeAndCopiedToTheNext) {
    ASSERT_EQ(Record(), 0) << rec_.Text();
    // The address module beside the program has the address-list calls: the
    // header part gets the originator list.
    const std::vector<std::string> want = {
        "OpenFolder",   "CreateFolder", "CreateMessage", "CreatePart",   "SetAddressList", "SetHandleTag",
        "SetHandleTag", "ClosePart",    "CreatePart",    "WritePart",    "WritePart",      "ClosePart",
        "CloseMessage", "CloseFolder",  "OpenFolder",    "CreateFolder", "CloseFolder"};
    // Neither folder exists yet, so each OpenFolder is followed by a CreateFolder. The first
    // CreatePart makes the header, which gets the originator and is closed after the two tags; the
    // second makes the voice part. The last three calls only prepare the second volume's folder,
    // since the message itself is copied as a file.
    EXPECT_EQ(lib_.Calls(), want);
    EXPECT_EQ(lib_.OpenHandles(), 0u);
    const std::string name = Column("SELECT FirstMailboxMessageMail FROM QXCustProf");
    ASSERT_EQ(name.rfind(".", 0), 0u) << name;
    // Exactly one file on each volume, under the name the profile stored, shows that nothing else
    // was left behind and that the copy keeps the name.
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
    // The stored name opens the message, so there is no CreateMessage. The header stays as it was,
    // so SetAddressList and SetHandleTag are missing too, and both folders open at once without
    // being created.
    EXPECT_EQ(lib_.Calls(), again);
    // An unchanged name means the old message was refilled, not replaced by a second one.
    EXPECT_EQ(Column("SELECT FirstMailboxMessageMail FROM QXCustProf"), name);
}

TEST_F(FirstMessageTest, TheBroadcastNumberGoesToTheBroadcastMailboxAndTheCacheFollows) {
    CQXBeCacheStart start;  // no client cache: the profile's table is read from the database
    start.use_client_cache = false;
    CQXBeCache::Init(&sql_, &start);  // the local server's tables are not here: only the values kept count
    ASSERT_NE(GetBeCache(), nullptr);
    // Neither value is a recording, so no message is built here. The number is a linked value for
    // the mailbox's row, while the prefix belongs to the profile's own row.
    ASSERT_EQ(Modify({{"bdcstmbxnum", "5555"}, {"ntwkbdcstpfx", "77"}}), 0) << rec_.Text();
    // hex() turns the 16-byte id into digits, and the ending 0512 picks out the one row.
    EXPECT_EQ(Column("SELECT MailboxNum FROM QXMBoxUser WHERE hex(UserID) LIKE '%0512'"), "5555");
    EXPECT_EQ(Column("SELECT MailboxNum FROM QXMBoxUser WHERE hex(UserID) LIKE '%0513'"), "9999")
        << "only the profile's own broadcast mailbox";
    EXPECT_EQ(Column("SELECT ntwrkbdcstnum FROM QXCustProf"), "77");
    std::u16string v;
    // The cache must give the new values right after the modify, without being loaded again.
    ASSERT_EQ(GetBeCache()->GetBroadcastMailbox(v), 0);
    EXPECT_EQ(v, u"5555");
    ASSERT_EQ(GetBeCache()->GetNetwBdcstPfx(1, v), 0);
    EXPECT_EQ(v, u"77");
    // The id named in the request wins over the stored one.
    ASSERT_EQ(Modify({{"bdcstmbxid", "00000000000000000000000000000513"}, {"bdcstmbxnum", "6666"}}), 0)
        << rec_.Text();
    EXPECT_EQ(Column("SELECT MailboxNum FROM QXMBoxUser WHERE hex(UserID) LIKE '%0513'"), "6666");
    // The mailbox linked before keeps its number: changing the link does not clear the old row.
    EXPECT_EQ(Column("SELECT MailboxNum FROM QXMBoxUser WHERE hex(UserID) LIKE '%0512'"), "5555");
    // A broadcast mailbox that does not exist fails the modify and changes nothing.
    EXPECT_NE(Modify({{"bdcstmbxid", "000000000000000000000000000009FF"}, {"bdcstmbxnum", "7777"}}), 0);
    // The id ending in 09FF came in the same request but was not stored; the profile still has the
    // one from the modify before.
    EXPECT_EQ(Column("SELECT hex(BdcstMbxID) FROM QXCustProf"), "00000000000000000000000000000513");
    ASSERT_EQ(GetBeCache()->GetBroadcastMailbox(v), 0);
    // The cache hook runs only after a successful update, so 7777 never reached it.
    EXPECT_EQ(v, u"6666");
}

TEST_F(FirstMessageTest, EveryFailingCallEndsTheModifyWith60610AndLeavesNothingOpen) {
    // OpenFolder is not in the list because its failure just leads to CreateFolder. OpenMessage
    // and DeletePart are left out because no round succeeds, so there is never a stored message to
    // open.
    const char* const kCalls[] = {"CreateFolder", "CreateMessage", "CreatePart",   "SetHandleTag",
                                  "WritePart",    "ClosePart",     "CloseMessage", "CloseFolder"};
    for (const char* call : kCalls) {
        SCOPED_TRACE(call);
        // Counted afresh in each round, before the modify, so that one leftover file is blamed on
        // the call that caused it.
        const std::size_t system_files = Names(u"_F1\\system\\cust1").size();
        lib_.FailCall(call, 1, QXmsg_eFAILED);
        EXPECT_NE(Record(), 0);
        EXPECT_NE(rec_.Text().find("60610"), std::string::npos) << rec_.Text();
        // Shows that the handler closed its part, message and folder whichever call failed,
        // including when the failing call was itself a close.
        EXPECT_EQ(lib_.OpenHandles(), 0u);
        // The name may already have been set on the handler when a later call failed; it must not
        // reach the row.
        EXPECT_EQ(Column("SELECT FirstMailboxMessageMail FROM QXCustProf"), "<null>");
        EXPECT_EQ(Column("SELECT FirstMailboxMessage FROM QXCustProf"), "<null>");
        EXPECT_EQ(Names(u"_F1\\system\\cust1").size(), system_files) << "the new recording file is deleted";
        // Starts the next round with an empty call record.
        lib_.ClearCalls();
    }
}

}  // namespace
