// The delivery profile's and the e-mail accounts' passwords and the account
// owner rules on a small schema map and database.
#include "directory/objectclass/network/oc_network.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>

#include "directory/backend/error_str.h"
#include "directory/backend/schemamap/schema_map_test_util.h"
#include "directory/objectclass/attributes/oc_values.h"
#include "directory/objectclass/generic/oc_crypt_seam.h"
#include "directory/objectclass/generic/oc_search_seam.h"
#include "directory/objectclass/network/app_profile_settings.h"
#include "directory/objectclass/oc_factory.h"
#include "directory/objectclass/oc_test_util.h"
#include "directory/protocol/backends/bei_entry.h"
#include "directory/protocol/backends/bei_filter.h"
#include "directory/protocol/backends/ldap_request.h"
#include "directory/protocol/backends/param_block.h"
#include "platform/base/root.h"
#include "platform/text/text.h"
#include "tests/support/temp_root.h"

namespace {

// Removing first gives the file a fresh inode and also clears a symlink left at the path. The mode
// is set with chmod after the text is written, so the umask has no say in it and a mode such as
// 0640 comes out exactly.
void WriteConf(const std::filesystem::path& path, const std::string& text, mode_t mode) {
    std::filesystem::remove(path);
    {
        std::ofstream out(path);
        out << text;
    }
    ::chmod(path.c_str(), mode);
}

using qx::test::CtxOf;
using qx::test::FakeUser;

// Builds the schema map text that the handlers work from. Table numbers tie each attribute to a
// table line at the top, so an attribute with table=8 lives in QXEmailAccount. A column used by a
// test has to appear both here and in the CREATE TABLE text of SetUp.
std::string Source() {
    // QXMBoxUser is spelled QXMboxUser in the database below. SQLite matches table names without
    // regard to case, so both reach the same table.
    std::string s =
        "table 1 QXMBoxUser\ntable 4 QXGeneralDelivery\ntable 5 QXMsgServer\ntable 8 QXEmailAccount\n"
        "table 9 QXServerConnection\ntable 10 QXQVMSpecialUser\ntable 11 QXAppProfile\ntable 12 "
        "QXEmailServer\n";
    // Each index from 0 to 98 gets a class line, since the tests look classes up by index. The
    // indexes without a branch of their own become bare RES classes with no attributes; 69 and 94
    // are among them.
    for (int i = 0; i <= 98; ++i) {
        if (i == 2) {
            s += "class 2 APPPROFILE kind=2 rights=00F0\n"
                 "attr appid table=11 column=AppID constraint=\"I:4:\" rights=00F0\n"
                 "attr updatepsswd table=11 column=UpdatePassword rights=00F0\n"
                 "attr updatepsswdkeyid table=11 column=UpdatePasswordKeyID constraint=\"I:4:\" rights=00F0\n"
                 "attr updatepsswdver table=11 column=UpdatePasswordVer constraint=\"I:4:\" rights=00F0\n"
                 "attr existingentry rights=00F0\n"
                 "naming APPPROFILE appid\n";
        } else if (i == 31) {
            s += "class 31 EMAILSERVER kind=2 deletable rights=00F0\n"
                 "attr emailsrvid table=12 column=ServerID constraint=\"I:4:\" rights=00F0\n"
                 "attr emailsrvip table=12 column=IPAddress rights=00F0\n"
                 "attr emailsrvport table=12 column=Port constraint=\"I:4:\" rights=00F0\n"
                 "attr emailsrvdescr table=12 column=Description rights=00F0\n"
                 "attr emailsrvnote table=12 column=Note rights=00F0\n"
                 "attr emailsrvlasttimemodified table=12 column=LastTimeModified constraint=\"I:4:\" "
                 "rights=00F0\n"
                 "naming EMAILSERVER emailsrvid\n";
        } else if (i == 30) {
            // The three passwords each have their own key id and version columns, so one password
            // can be replaced without touching what the others need for decryption.
            s += "class 30 EMAILACCOUNT kind=2 deletable rights=0FFF\n"
                 "attr emailid table=8 column=EmailID constraint=\"I:4:\" rights=0FFF\n"
                 "attr mailboxid table=8 column=MailboxID constraint=\"I:4:\" rights=0FFF\n"
                 "attr emailaccpsswd table=8 column=Password rights=0FFF\n"
                 "attr emailaccpsswdkeyid table=8 column=KeyId rights=00F0\n"
                 "attr emailaccpsswdver table=8 column=PasswordVersion rights=00F0\n"
                 "attr emailaccsmtppsswd table=8 column=SMTPPsswd rights=0FFF\n"
                 "attr emailaccsmtppsswdkeyid table=8 column=SMTPPsswdKeyID rights=00F0\n"
                 "attr emailaccsmtppsswdver table=8 column=SMTPPsswdVer rights=00F0\n"
                 "attr ldapsrvpsswd table=8 column=LDAPSrvPassword rights=0FFF\n"
                 "attr ldapsrvpsswdkeyid table=8 column=LDAPSrvPsswdKeyID rights=00F0\n"
                 "attr ldapsrvpsswdver table=8 column=LDAPSrvPasswordVer rights=00F0\n"
                 "naming EMAILACCOUNT emailid\n";
        } else if (i == 66) {
            s += "class 66 NETWDELIVPROFILE kind=2 rights=00F0\n"
                 "attr custid table=4 column=CustID constraint=\"I:4:\" rights=00F0\n"
                 "attr iclpsswd table=4 column=ICL_Password rights=00F0\n"
                 "attr iclpsswdkeyid table=4 column=ICL_PasswordKeyID rights=00F0\n"
                 "attr iclpsswdver table=4 column=ICL_PasswordVer rights=00F0\n"
                 "attr authensmtpsswd table=4 column=AuthenSMTPassword rights=00F0\n"
                 "attr authensmtpsswdkeyid table=4 column=AuthenSMTPasswordKeyID rights=00F0\n"
                 "attr authensmtpsswdver table=4 column=AuthenSMTPasswordVer rights=00F0\n"
                 "naming NETWDELIVPROFILE custid\n";
        } else if (i == 68) {
            // This class draws on two tables, 5 for the server and 9 for its connection. The
            // connection table's key columns, DestinationServerId and SourceServerId, have no
            // attribute here, so a request can't supply them and the handler has to.
            s += "class 68 NETWSRV kind=2 deletable rights=00F0\n"
                 "attr netwsrvid table=5 column=ServerID constraint=\"I:4:\" rights=00F0\n"
                 "attr netwsrvfqdn table=5 column=FQDN rights=00F0\n"
                 "attr legacysiteid table=5 column=LegacySiteID constraint=\"I:4:\" rights=00F0\n"
                 "attr lastsynctime table=5 column=LastSyncTime rights=00F0\n"
                 "attr smtppsswd table=5 column=SMTPPassword rights=00F0\n"
                 "attr smtppsswdkeyid table=5 column=SMTPPasswordKeyID rights=00F0\n"
                 "attr smtppsswdver table=5 column=SMTPPasswordVer rights=00F0\n"
                 "attr netwprotocol table=9 column=Protocol rights=00F0\n"
                 "attr initiatingpsswd table=9 column=InitiatingPassword rights=00F0\n"
                 "attr initiatingpsswdkeyid table=9 column=InitiatingPasswordKeyID rights=00F0\n"
                 "attr initiatingpsswdver table=9 column=InitiatingPasswordVer rights=00F0\n"
                 "naming NETWSRV netwsrvid\n";
        } else if (i == 98) {
            // The name comes from the mailbox table and the application ids from a side table with
            // one row per id, so qvmappid can hold several values for one user.
            s += "class 98 QVMSPECIALUSER kind=2 deletable rights=00F0\n"
                 "attr specialuserid table=1 column=MailboxID constraint=\"I:4:\" rights=00F0\n"
                 "attr specialusername table=1 column=LastName rights=00F0\n"
                 "attr qvmappid table=10 column=QVMAppId constraint=\"I:specialuserid:MailboxID\" "
                 "rights=00F0\n"
                 "naming QVMSPECIALUSER specialuserid\n";
        } else {
            s += "class " + std::to_string(i) + " RES" + std::to_string(i) + " kind=0\n";
        }
    }
    return s;
}

CQXldapSchemaMap* Map() {
    return qx::test::ProgramSchemaMap(Source());
}

// EXPECT is used because the ASSERT macros need a function returning void. A failed lookup
// therefore marks the test as failed but still returns to the caller.
const tSchemaMapClass* Class(int index) {
    const tSchemaMapClass* cls = nullptr;
    EXPECT_EQ(Map()->GetClassByIndex(index, &cls), 0);
    return cls;
}

// A stand-in cipher: "C" and the text's units as hex.
unsigned long FakeEncrypt(std::u16string& out, std::u16string& in, std::u16string& key, std::u16string& ver) {
    // The leading C0 becomes one marker byte once the hex is stored as binary. It tells cipher
    // text from plain text: "s" gives C00073.
    std::string hex = "C0";
    char buf[8];
    // Each UTF-16 unit takes exactly four digits, at most FFFF, so buf has room for them and the
    // closing zero, and the decoder can cut the text into fixed groups.
    for (char16_t c : in) {
        std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(c));
        hex += buf;
    }
    out = qx::text::FromUtf8(hex);
    // The fixed key id 7 and version 2 let a test see in the key columns whether a stored password
    // went through this function.
    key = u"7";
    ver = u"2";
    return 0;
}
// Reverses FakeEncrypt and ignores the key id and version it is given, so a test that reads a
// password back does not prove that the right key was passed.
unsigned long FakeDecrypt(std::u16string& out, std::u16string& in, std::u16string&, std::u16string&) {
    out.clear();
    // Starts behind the two marker digits and takes only whole groups of four. For C00073 the size
    // is 6, so i = 2 passes (5 < 6) and gives "s", while i = 6 ends the loop. Input of two digits
    // gives an empty text.
    for (std::size_t i = 2; i + 3 < in.size(); i += 4)
        out += static_cast<char16_t>(std::stoul(qx::text::ToUtf8(in.substr(i, 4)), nullptr, 16));
    return 0;
}

// Points at the running fixture's sent_, because Record is installed as a plain function and has
// no object of its own. It is set in SetUp and cleared in TearDown; Record must not run outside
// that span.
std::vector<std::map<std::string, std::vector<std::string>>>* g_sent = nullptr;
// Copies the entry into plain strings, so the tests can look at it after the search has finished
// with it. Values of one type keep their order. A type without values leaves no key in the map, so
// a count of 0 means that no value was sent.
int Record(clLdapRequest*, clBeiEntry& entry) {
    std::map<std::string, std::vector<std::string>> e;
    for (SdAttribute* a = entry.GetFirstAttr(); a; a = a->next)
        for (SdValueNode* v = a->first; v; v = v->next) e[a->type].push_back(v->value->bv_val);
    g_sent->push_back(e);
    return 0;
}

// A bound user with a mailbox of its own, which the account owner rules compare with the account's
// mailboxid.
struct Owner : FakeUser {
    std::uint32_t mailbox = 0;
    std::uint32_t GetMailboxId() const override { return mailbox; }
};

class NetworkTest : public ::testing::Test {
  protected:
    // The database is built through a separate SQLite connection that is closed before sql_ opens
    // the same file. The crypt, resolver and send hooks are set through free functions and outlive
    // the fixture, so TearDown has to take each of them back.
    void SetUp() override {
        Map();
        path_ = (root_.path() / "net.db").string();
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        // The seed rows matter to the tests: mailboxes 11 and 12 start with null timestamps,
        // special user 11 holds applications 1 and 6, and 11 stands in two access lists, one of
        // them shared with 12.
        ASSERT_EQ(
            sqlite3_exec(
                db,
                "CREATE TABLE QXEmailAccount (EmailID INTEGER PRIMARY KEY, MailboxID INTEGER,"
                " Password BLOB, KeyId INTEGER, PasswordVersion INTEGER, SMTPPsswd BLOB,"
                " SMTPPsswdKeyID INTEGER, SMTPPsswdVer INTEGER, LDAPSrvPassword BLOB,"
                " LDAPSrvPsswdKeyID INTEGER, LDAPSrvPasswordVer INTEGER);"
                "CREATE TABLE QXMboxUser (MailboxID INTEGER PRIMARY KEY, TimeLastModified INTEGER,"
                " EmailAccTimestamp TEXT, QVMSpecUserTimestamp TEXT, LastName TEXT);"
                "CREATE TABLE QXMsgServer (ServerID INTEGER PRIMARY KEY, FQDN TEXT, LegacySiteID INTEGER,"
                " LastSyncTime INTEGER, SMTPPassword BLOB, SMTPPasswordKeyID INTEGER,"
                " SMTPPasswordVer INTEGER);"
                "CREATE TABLE QXServerConnection (DestinationServerId INTEGER, SourceServerId INTEGER,"
                " Protocol TEXT, InitiatingPassword BLOB, InitiatingPasswordKeyID INTEGER,"
                " InitiatingPasswordVer INTEGER, PRIMARY KEY (DestinationServerId, SourceServerId));"
                "CREATE TABLE QXQVMSpecialUser (MailboxID INTEGER, QVMAppId INTEGER,"
                " PRIMARY KEY (MailboxID, QVMAppId));"
                "CREATE TABLE QXSDLAccess (SDLID INTEGER, SDLEntry INTEGER);"
                "INSERT INTO QXQVMSpecialUser VALUES (11, 1), (11, 6);"
                "INSERT INTO QXSDLAccess VALUES (1, 11), (2, 11), (2, 12);"
                "INSERT INTO QXMboxUser (MailboxID) VALUES (11), (12);"
                "CREATE TABLE QXGeneralDelivery (CustID INTEGER PRIMARY KEY, ICL_Password BLOB,"
                " ICL_PasswordKeyID INTEGER, ICL_PasswordVer INTEGER, AuthenSMTPassword BLOB,"
                " AuthenSMTPasswordKeyID INTEGER, AuthenSMTPasswordVer INTEGER);"
                "INSERT INTO QXGeneralDelivery (CustID) VALUES (1);"
                "CREATE TABLE QXAppProfile (AppID INTEGER PRIMARY KEY, UpdatePassword BLOB,"
                " UpdatePasswordKeyID INTEGER, UpdatePasswordVer INTEGER);"
                "CREATE TABLE QXEmailServer (ServerID INTEGER PRIMARY KEY, IPAddress TEXT, Port INTEGER,"
                " Description TEXT, Note TEXT, LastTimeModified INTEGER);",
                nullptr, nullptr, nullptr),
            SQLITE_OK);
        sqlite3_close(db);
        ASSERT_EQ(sql_.InitPath(path_), 0);
        SetOcCrypt(&FakeEncrypt, &FakeDecrypt);
        SetOcBoundUserResolver(&qx::test::FakeResolver);
        g_sent = &sent_;
        SetOcSendEntry(&Record);
        request_.SetBackendBase("o=tarn");
        admin_.admin = true;
        alice_.mailbox = 11;
        bob_.mailbox = 12;
    }
    // Besides the hooks, g_sent has to be cleared, since it points into this fixture, which is
    // destroyed after the test.
    void TearDown() override {
        SetOcCrypt(nullptr, nullptr);
        SetOcBoundUserResolver(nullptr);
        SetOcSendEntry(nullptr);
        g_sent = nullptr;
    }
    std::string dn_;  // the DN of the last add

    // Runs one add the way the handlers expect it: a new handler, then Init, then OperationInit,
    // then the operation. The entry travels in the request's kSlotEntry slot and not as an
    // argument. The return value is the operation's result code, with the error text left in rec_
    // and the new DN in dn_.
    template <class H>
    int Add(int index, FakeUser* user, std::vector<std::pair<const char*, const char*>> attrs) {
        rec_ = CQXldpErrorStr();
        H h;
        EXPECT_EQ(h.Init(Class(index), Map(), &sql_), 0);
        EXPECT_EQ(h.OperationInit(kOcOpAdd), 0);
        clBeiEntry entry;
        entry.Create();
        for (auto& [type, value] : attrs) entry.ptAddStr(type, value, 1);
        request_.Set(kSlotEntry, &entry);
        dn_.clear();
        int rc = h.Add(&request_, CtxOf(user), &dn_, &rec_, 0);
        entry.Release();
        return rc;
    }
    // The changes are passed as the replace entry only; the two pointers before it stay null. A
    // type named twice in attrs supplies two values, as the special user test does with qvmappid.
    template <class H>
    int Modify(int index, FakeUser* user, RdnPairList rdn,
               std::vector<std::pair<const char*, const char*>> attrs) {
        rec_ = CQXldpErrorStr();
        H h;
        EXPECT_EQ(h.Init(Class(index), Map(), &sql_), 0);
        EXPECT_EQ(h.OperationInit(kOcOpModify), 0);
        clBeiEntry replace;
        replace.Create();
        for (auto& [type, value] : attrs) replace.ptAddStr(type, value, 1);
        int rc = h.Modify(&request_, CtxOf(user), &rdn, nullptr, nullptr, &replace, &rec_, 0);
        replace.Release();
        return rc;
    }
    // Searches without a filter, so the number of entries in sent_ shows which rows the handler
    // itself lets the user see. sent_ is emptied first, so results never add up over several
    // searches.
    template <class H>
    int Search(int index, FakeUser* user, std::vector<const char*> attrs) {
        sent_.clear();
        rec_ = CQXldpErrorStr();
        H h;
        EXPECT_EQ(h.Init(Class(index), Map(), &sql_), 0);
        EXPECT_EQ(h.OperationInit(kOcOpSearch), 0);
        // The attribute list is handed over as a C array that ends with a null pointer. attrs is
        // taken by value so that this extra element stays local.
        attrs.push_back(nullptr);
        int count = 0;
        return h.Search(&request_, CtxOf(user), -1, -1, const_cast<char**>(attrs.data()), nullptr, nullptr,
                        nullptr, nullptr, nullptr, &rec_, &count);
    }
    // Changes the database behind the handlers' back over a connection of its own.
    void Exec(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
        sqlite3_close(db);
    }
    std::string Column(const std::string& sql) {
        sqlite3* db = nullptr;
        sqlite3_open(path_.c_str(), &db);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
        std::string out = "<none>";
        if (sqlite3_step(st) == SQLITE_ROW) {
            // The text belongs to the statement and is valid only until it is finalized, so it is
            // copied into out before that.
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
    std::vector<std::map<std::string, std::vector<std::string>>> sent_;
    FakeUser admin_;
    Owner alice_, bob_;
};

TEST_F(NetworkTest, TheSmtpPasswordComesBackInPlainTextAndTheIclPasswordNever) {
    ASSERT_EQ(Modify<CQXBeOcNetwDelivProfile>(66, &admin_, {{"custid", "1"}},
                                              {{"authensmtpsswd", "smtp"}, {"iclpsswd", "icl"}}),
              0)
        << rec_.Text();
    // hex() prints the stored bytes: C0, then 0073 006D 0074 0070 for "smtp". Had the hex been
    // stored as text, the output would begin with 4330, the codes of "C0".
    EXPECT_EQ(Column("SELECT hex(AuthenSMTPassword) FROM QXGeneralDelivery"), "C00073006D00740070")
        << "the cipher text is stored";
    EXPECT_EQ(Column("SELECT AuthenSMTPasswordKeyID FROM QXGeneralDelivery"), "7");
    ASSERT_EQ(Search<CQXBeOcNetwDelivProfile>(66, &admin_, {"authensmtpsswd", "iclpsswd"}), 0) << rec_.Text();
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0]["authensmtpsswd"], std::vector<std::string>{"smtp"});
    EXPECT_EQ(sent_[0].count("iclpsswd"), 0u)
        << "never returned: " << (sent_[0].count("iclpsswd") ? sent_[0]["iclpsswd"][0] : "");
    ASSERT_EQ(Modify<CQXBeOcNetwDelivProfile>(66, &admin_, {{"custid", "1"}}, {{"authensmtpsswd", ""}}), 0)
        << rec_.Text();
    // A byte 00 with key id 0 cannot come from FakeEncrypt, whose output begins with C0 and whose
    // key id is 7, so this value was stored without the cipher.
    EXPECT_EQ(Column("SELECT hex(AuthenSMTPassword) FROM QXGeneralDelivery"), "00") << "no password";
    EXPECT_EQ(Column("SELECT AuthenSMTPasswordKeyID FROM QXGeneralDelivery"), "0");
}

// Account 1 belongs to mailbox 11 (alice) and account 3 to mailbox 12 (bob). The later steps
// depend on both adds, and on the refused add of account 2 leaving no row.
TEST_F(NetworkTest, AnOrdinaryUserKeepsToItsOwnAccounts) {
    // "pw" in hex: the account password's interface form.
    ASSERT_EQ(Add<CQXBeOcEMailAccount>(30, &alice_,
                                       {{"emailid", "1"},
                                        {"mailboxid", "11"},
                                        {"emailaccpsswd", "70007700"},
                                        {"emailaccsmtppsswd", "s"}}),
              0)
        << rec_.Text();
    // The seed row has a null time, so any other value here was written by the account add. The
    // account's owner row changes although the request names only the account.
    EXPECT_NE(Column("SELECT TimeLastModified FROM QXMboxUser WHERE MailboxID = 11"), "<null>") << "stamped";
    // Result 50 is LDAP's insufficientAccessRights. The handler's own number, 60651, is found only
    // in the error text, so both are checked.
    EXPECT_EQ(Add<CQXBeOcEMailAccount>(
                  30, &alice_, {{"emailid", "2"}, {"mailboxid", "12"}, {"emailaccpsswd", "70007700"}}),
              50)
        << "not for another mailbox";
    EXPECT_NE(rec_.Text().find("60651"), std::string::npos) << rec_.Text();
    ASSERT_EQ(Add<CQXBeOcEMailAccount>(
                  30, &admin_, {{"emailid", "3"}, {"mailboxid", "12"}, {"emailaccpsswd", "70007700"}}),
              0)
        << rec_.Text();

    ASSERT_EQ(Search<CQXBeOcEMailAccount>(30, &alice_, {"emailid", "emailaccpsswd", "emailaccsmtppsswd"}), 0)
        << rec_.Text();
    ASSERT_EQ(sent_.size(), 1u) << "only its own";
    // The value read is longer than the one written: 7000 7700 for "pw" is followed by 0000, one
    // more zero unit. A reader has to allow for it when comparing the two forms.
    EXPECT_EQ(sent_[0]["emailaccpsswd"], std::vector<std::string>{"700077000000"});
    EXPECT_EQ(sent_[0]["emailaccsmtppsswd"], std::vector<std::string>{"s"});
    // The same search without the owner rule gives both accounts, which shows that the single
    // entry above was due to the user and not to missing rows.
    ASSERT_EQ(Search<CQXBeOcEMailAccount>(30, &admin_, {"emailid"}), 0);
    EXPECT_EQ(sent_.size(), 2u);

    EXPECT_NE(Modify<CQXBeOcEMailAccount>(30, &alice_, {{"emailid", "3"}}, {{"emailaccpsswd", "70007700"}}),
              0)
        << "another mailbox's account";
    EXPECT_NE(rec_.Text().find("60652"), std::string::npos) << rec_.Text();
    // The account named in the DN is alice's own, so the check on the existing owner passes; the
    // new mailboxid has to be checked as well. The column read afterwards shows that the refused
    // request wrote nothing.
    EXPECT_NE(Modify<CQXBeOcEMailAccount>(30, &alice_, {{"emailid", "1"}},
                                          {{"emailaccpsswd", "70007700"}, {"mailboxid", "12"}}),
              0)
        << "its own account may not move to another mailbox";
    EXPECT_EQ(Column("SELECT MailboxID FROM QXEmailAccount WHERE EmailID = 1"), "11");
    EXPECT_NE(Modify<CQXBeOcEMailAccount>(30, &alice_, {{"emailid", "1"}}, {{"emailaccsmtppsswd", "x"}}), 0)
        << "every permitted modify carries the account password";
    EXPECT_NE(rec_.Text().find("60605,0,emailaccpsswd"), std::string::npos) << rec_.Text();
    // The same user and account as in the refused request before it, now with the account password
    // present, so the password was the only thing lacking.
    EXPECT_EQ(Modify<CQXBeOcEMailAccount>(30, &alice_, {{"emailid", "1"}}, {{"emailaccpsswd", "61006200"}}),
              0)
        << rec_.Text();
}

TEST_F(NetworkTest, AServerAddedWithoutALegacySiteKeepsItsPasswordsAndItsConnectionRow) {
    ASSERT_EQ(Add<CQXBeOcNetwSrv>(68, &admin_,
                                  {{"netwsrvid", "5"},
                                   {"netwsrvfqdn", "peer.example"},
                                   {"smtppsswd", "mail"},
                                   {"netwprotocol", "amis"},
                                   {"initiatingpsswd", "init"}}),
              0)
        << rec_.Text();
    // The request names no legacysiteid, so the -1 is filled in by the add.
    EXPECT_EQ(Column("SELECT LegacySiteID FROM QXMsgServer WHERE ServerID = 5"), "-1");
    EXPECT_EQ(Column("SELECT hex(SMTPPassword) FROM QXMsgServer WHERE ServerID = 5"), "C0006D00610069006C")
        << "encrypted also without a legacy site id";
    EXPECT_EQ(Column("SELECT count(*) FROM QXServerConnection"), "1");
    // Neither server id of the connection row was in the request as such: the source is the fixed
    // 2 and the destination is the netwsrvid of the new server.
    EXPECT_EQ(
        Column(
            "SELECT SourceServerId || ',' || DestinationServerId || ',' || Protocol FROM QXServerConnection"),
        "2,5,amis");
    EXPECT_EQ(Column("SELECT hex(InitiatingPassword) FROM QXServerConnection"), "C00069006E00690074");
    ASSERT_EQ(Search<CQXBeOcNetwSrv>(68, &admin_, {"smtppsswd", "initiatingpsswd"}), 0) << rec_.Text();
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0]["smtppsswd"], std::vector<std::string>{"mail"});

    // Both sides are compared as strings, which orders them correctly while the seconds since 1970
    // have ten digits. The client's "12345" would fail against a time such as "1700000000",
    // because 2 sorts before 7 in the second place.
    const std::string before = std::to_string(std::time(nullptr));
    ASSERT_EQ(Modify<CQXBeOcNetwSrv>(68, &admin_, {{"netwsrvid", "5"}}, {{"lastsynctime", "12345"}}), 0)
        << rec_.Text();
    EXPECT_GE(Column("SELECT LastSyncTime FROM QXMsgServer WHERE ServerID = 5"), before)
        << "the server's own time";
}

TEST_F(NetworkTest, ASpecialUserLeavingTheSharedListApplicationLeavesEveryAccessList) {
    CQXBeOcQVMSpecialUser h;
    ASSERT_EQ(h.Init(Class(98), Map(), &sql_), 0);
    // The flag already holds after Init alone, before OperationInit or a request.
    EXPECT_TRUE(h.DistinctRows());
    // The user goes from applications 1 and 6 to 1 and 4: 6 is dropped, 4 is new and 1 is kept.
    // The table's primary key is (MailboxID, QVMAppId), so the kept 1 must not be inserted a
    // second time beside its old row.
    ASSERT_EQ(
        Modify<CQXBeOcQVMSpecialUser>(98, &admin_, {{"specialuserid", "11"}},
                                      {{"specialusername", "svc"}, {"qvmappid", "1"}, {"qvmappid", "4"}}),
        0)
        << rec_.Text();
    EXPECT_EQ(Column("SELECT group_concat(QVMAppId) FROM (SELECT QVMAppId FROM QXQVMSpecialUser"
                     " WHERE MailboxID = 11 ORDER BY QVMAppId)"),
              "1,4")
        << "written once";
    // The seed had entry 11 in lists 1 and 2; both rows go, although the request says nothing
    // about lists. The row for 12 in list 2 shows that the delete goes by member and not by list.
    EXPECT_EQ(Column("SELECT count(*) FROM QXSDLAccess WHERE SDLEntry = 11"), "0");
    EXPECT_EQ(Column("SELECT count(*) FROM QXSDLAccess WHERE SDLEntry = 12"), "1") << "other members stay";
    EXPECT_NE(Column("SELECT QVMSpecUserTimestamp FROM QXMboxUser WHERE MailboxID = 11"), "<null>");
}

TEST_F(NetworkTest, AnEmailServerIsStampedOnlyByAChangedSetting) {
    // The clock counts in steps of 100 ns, ten million to the second, from a start before 1970.
    // The column holds whole seconds since 1970, hence 1700000000.
    std::uint64_t now = 116444736000000000ULL + 1700000000ULL * 10000000ULL;  // 1700000000 s since 1970
    // The lambda captures nothing, and it can still reach the changing time through a static
    // pointer. Since that points to a local variable, the clock is reset at the end of the test.
    static std::uint64_t* clock = nullptr;
    clock = &now;
    SetFileTimeClock([] { return *clock; });
    ASSERT_EQ(Add<CQXBeOcEMailServer>(
                  31, &admin_, {{"emailsrvid", "1"}, {"emailsrvip", "192.0.2.7"}, {"emailsrvport", "143"}}),
              0)
        << rec_.Text();
    EXPECT_EQ(Column("SELECT LastTimeModified FROM QXEmailServer"), "1700000000") << "every add";
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> attrs;
        const char* want;
    } const kCases[] = {
        {"the same values", {{"emailsrvip", "192.0.2.7"}, {"emailsrvport", "143"}}, "1700000000"},
        {"a setting outside the backup list", {{"emailsrvnote", "x"}}, "1700000000"},
        {"a new port", {{"emailsrvport", "993"}}, "1700000300"},
        {"a first description among unchanged values",
         {{"emailsrvdescr", "imap"}, {"emailsrvport", "993"}},
         "1700000400"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each case runs 100 s after the one before, so a stamp shows which case wrote it: the
        // third runs at 1700000300, the fourth at 1700000400. The first two must leave 1700000000
        // in place although the clock has moved on.
        now += 100ULL * 10000000ULL;
        ASSERT_EQ(Modify<CQXBeOcEMailServer>(31, &admin_, {{"emailsrvid", "1"}}, c.attrs), 0) << rec_.Text();
        EXPECT_EQ(Column("SELECT LastTimeModified FROM QXEmailServer"), c.want);
        // Puts the expected time back, so that a case that fails does not spoil the starting point
        // of the next one.
        Exec("UPDATE QXEmailServer SET LastTimeModified = " + std::string(c.want));
    }
    SetFileTimeClock(nullptr);
}

// Replication adds a server it does not know as "emailsrvid=-1": each such add
// gets the next free id (and names its entry by it); a given id is kept.
TEST_F(NetworkTest, AnEmailServerOrAccountAddedAsMinusOneGetsTheNextFreeId) {
    struct Case {
        const char* id;
        const char* ip;
        const char* want_id;
    } const kCases[] = {
        {"-1", "192.0.2.1", "1"},   // empty table
        {"-1", "192.0.2.2", "2"},   // a second add of the same kind
        {"40", "192.0.2.3", "40"},  // a given id stays
        {"-1", "192.0.2.4", "41"},  // one above the highest, not the count
    };
    // The cases build on each other's rows. Before the last one the table holds 1, 2 and 40, so
    // the next id is 40 + 1 = 41, where a count of rows would give 4.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.ip);
        ASSERT_EQ(Add<CQXBeOcEMailServer>(31, &admin_, {{"emailsrvid", c.id}, {"emailsrvip", c.ip}}), 0)
            << rec_.Text();
        // The row is found by its address, which differs in each case, because the id is the very
        // thing under test.
        EXPECT_EQ(Column("SELECT ServerID FROM QXEmailServer WHERE IPAddress = '" + std::string(c.ip) + "'"),
                  c.want_id);
        // rfind from position 0 asks whether the DN begins with this text. The comma closes the
        // number, so "emailsrvid=1," does not match a DN for id 11.
        EXPECT_EQ(dn_.rfind("emailsrvid=" + std::string(c.want_id) + ",", 0), 0u) << dn_;
    }
    // SQLite would accept -1 as a key, so this makes sure that the placeholder was replaced and
    // not stored beside the new id.
    EXPECT_EQ(Column("SELECT COUNT(*) FROM QXEmailServer WHERE ServerID < 1"), "0");
    // The accounts that replication brings come as "emailid=-1" too.
    for (const char* mailbox : {"11", "12"}) {
        SCOPED_TRACE(mailbox);
        ASSERT_EQ(
            Add<CQXBeOcEMailAccount>(
                30, &admin_, {{"emailid", "-1"}, {"mailboxid", mailbox}, {"emailaccpsswd", "70007700"}}),
            0)
            << rec_.Text();
    }
    EXPECT_EQ(Column("SELECT group_concat(EmailID || ':' || MailboxID, ' ') FROM"
                     " (SELECT EmailID, MailboxID FROM QXEmailAccount ORDER BY EmailID)"),
              "1:11 2:12");
}

TEST_F(NetworkTest, TheUpdatePasswordIsStoredEncryptedAndTheSettingStandsInForNone) {
    const auto conf = qx::RootPath("etc/appprofile.conf");
    std::filesystem::create_directories(conf.parent_path());
    WriteConf(conf, "# shipped\nDefaultUpdatePassword=7316285940271638\n", 0600);
    // Profile 4 gets a password of its own and profile 5 none, so one search shows both the
    // decrypted value and the default from the file.
    ASSERT_EQ(Add<CQXBeOcAppProfile>(2, &admin_, {{"appid", "4"}, {"updatepsswd", "upd"}}), 0) << rec_.Text();
    ASSERT_EQ(Add<CQXBeOcAppProfile>(2, &admin_, {{"appid", "5"}}), 0) << rec_.Text();
    EXPECT_EQ(Column("SELECT hex(UpdatePassword) FROM QXAppProfile WHERE AppID = 4"), "C0007500700064")
        << "the cipher text is stored";
    EXPECT_EQ(Column("SELECT UpdatePasswordKeyID FROM QXAppProfile WHERE AppID = 4"), "7");
    ASSERT_EQ(Search<CQXBeOcAppProfile>(2, &admin_, {"updatepsswd", "appid"}), 0) << rec_.Text();
    ASSERT_EQ(sent_.size(), 2u);
    // Relies on the entries arriving in the order of appid: 4 first, then 5.
    EXPECT_EQ(sent_[0]["updatepsswd"], std::vector<std::string>{"upd"});
    EXPECT_EQ(sent_[1]["updatepsswd"], std::vector<std::string>{"7316285940271638"});
    // Asked for first, the password still brings its key id and version along.
    ASSERT_EQ(Search<CQXBeOcAppProfile>(2, &admin_, {"updatepsswd"}), 0) << rec_.Text();
    EXPECT_EQ(sent_[0]["updatepsswd"], std::vector<std::string>{"upd"});
    // A setting that others may read is refused, and the reader gets no value.
    WriteConf(conf, "DefaultUpdatePassword=7316285940271638\n", 0644);
    // Profile 5 has no password and needs the setting, which now has mode 0644, so the whole
    // search ends with 1, LDAP's operationsError.
    EXPECT_EQ(Search<CQXBeOcAppProfile>(2, &admin_, {"appid", "updatepsswd"}), 1);
    // Profile 4 does not need the setting, so an entry may have been sent before the failure. The
    // loop therefore checks the values and does not ask for an empty sent_. The reference is not
    // const because the lookup inserts a missing key.
    for (auto& e : sent_) EXPECT_NE(e["updatepsswd"], std::vector<std::string>{"7316285940271638"});
}

TEST(AppProfileSettings, OnlyAnOwnerOnlyFileWithAValueIsRead) {
    qx::testing::TempRoot root;
    const std::string path = (root.path() / "appprofile.conf").string();
    struct Case {
        const char* name;
        std::string text;
        mode_t mode;
        bool ok;
        const char* want;
    } const kCases[] = {
        {"the shipped file", "# c\nDefaultUpdatePassword=7316285940271638\n", 0600, true, "7316285940271638"},
        {"the last of two, CRLF", "DefaultUpdatePassword=a\r\nDefaultUpdatePassword=b\r\n", 0600, true, "b"},
        {"readable by the group", "DefaultUpdatePassword=x\n", 0640, false, ""},
        {"no value", "DefaultUpdatePassword=\n", 0600, false, ""},
        {"no setting", "Other=1\n", 0600, false, ""},
        {"too long a value", "DefaultUpdatePassword=" + std::string(65, 'x') + "\n", 0600, false, ""},
        {"a control character", "DefaultUpdatePassword=a\tb\n", 0600, false, ""},
        {"too long a file", std::string(5000, '#'), 0600, false, ""},
    };
    // The file is written anew with its own mode for each case, and out starts empty, so an
    // expected empty text also shows that a refused file leaves no value behind.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        WriteConf(path, c.text, c.mode);
        std::u16string out;
        std::string why;
        EXPECT_EQ(LoadDefaultUpdatePasswordFrom(path, &out, &why), c.ok) << why;
        EXPECT_EQ(qx::text::ToUtf8(out), c.want);
        if (!c.ok) {
            EXPECT_EQ(why.find("7316285940271638"), std::string::npos) << "the value is never told";
        }
    }
    std::u16string out;
    std::string why;
    // create_symlink throws when the path already exists, so the last case's file has to go first.
    std::filesystem::remove(path);
    std::filesystem::create_symlink("/etc/hostname", path);
    EXPECT_FALSE(LoadDefaultUpdatePasswordFrom(path, &out, &why)) << "never through a link";
    EXPECT_FALSE(LoadDefaultUpdatePasswordFrom(path + ".none", &out, &why));
}

// The fixture's tests build their handlers directly, so this is where the way through the factory
// is tested, from schema row to class name to object.
TEST(NetworkClasses, TheFactoryMakesEachForItsRow) {
    InstallOcFramework();
    // Eight classes are registered but six are looked up below: rows 69 and 94 are only bare RES
    // lines in this schema map.
    EXPECT_EQ(RegisterOcNetworkClasses(), 8);
    struct Case {
        int index;
        const char* name;
    } const kCases[] = {{30, "CQXBeOcEMailAccount"}, {66, "CQXBeOcNetwDelivProfile"},
                        {68, "CQXBeOcNetwSrv"},      {98, "CQXBeOcQVMSpecialUser"},
                        {31, "CQXBeOcEMailServer"},  {2, "CQXBeOcAppProfile"}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(OcFactoryClassName(Class(c.index)), c.name);
        // The connection is null, so making a handler must not touch the database. The caller owns
        // the object it gets.
        std::unique_ptr<CQXBeOcInterface> h(CQXBeOcFactory(Class(c.index), Map(), nullptr));
        // A dynamic_cast of a null pointer gives null, so this one check fails both when the
        // factory returns nothing and when it returns a handler of another kind.
        EXPECT_NE(dynamic_cast<CQXBeOcDB*>(h.get()), nullptr);
    }
}

}  // namespace
