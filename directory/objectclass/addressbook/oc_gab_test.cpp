// The global address book's view and values, and the servers' default order,
// on a small schema map and database.
#include "directory/objectclass/addressbook/oc_gab.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>

#include "directory/backend/be_cache.h"
#include "directory/backend/error_str.h"
#include "directory/backend/schemamap/schema_map_test_util.h"
#include "directory/objectclass/generic/oc_search_seam.h"
#include "directory/objectclass/oc_factory.h"
#include "directory/objectclass/oc_test_util.h"
#include "directory/protocol/backends/bei_entry.h"
#include "directory/protocol/backends/ldap_request.h"
#include "platform/text/text.h"
#include "tests/support/temp_root.h"

namespace {

using qx::test::CtxOf;
using qx::test::FakeUser;

// Runs the address-book handlers against a temporary SQLite database and a schema map built from
// text. SetUp fills the database and installs a fake user resolver and an entry sender, Record,
// which copies what a search sends into sent_ through g_sent. StartCache sets the server's FQDN
// and must come before a search whose host name matters. Search runs a new handler, after which
// Dns and Values read sent_. TearDown removes the global hooks again.
std::string Source() {
    std::string s = "table 1 QXMBoxUser\ntable 2 QXNetwGABSrv\ntable 146 API\n";
    // Filler classes take the indexes 0 to 123, so the two real classes keep the numbers 124 and
    // 125 the tests ask for.
    for (int i = 0; i <= 125; ++i) {
        // Several attributes map to a column that differs from their computed value, so a plain
        // copy would fail the tests: "telephonenumber" maps to CallBackDN, which holds "555" for
        // carol, while "8300" is expected.
        if (i == 124) {
            s += "class 124 ABGABENTRY kind=2 rights=08F0\n"
                 "attr gabuserid table=1 column=UserID constraint=\"B:16:\" rights=08F0\n"
                 "attr givenname table=1 column=FirstName rights=08F0\n"
                 "attr sn table=1 column=LastName rights=08F0\n"
                 "attr cn table=1 column=LastName rights=08F0\n"
                 "attr mail table=1 column=SMTPMailAddress rights=08F0\n"
                 "attr messagingvpimaddress table=1 column=SMTPMailAddress rights=08F0\n"
                 "attr telephonenumber table=1 column=CallBackDN rights=08F0\n"
                 "attr messagingtelephonenumber table=1 column=CDPMailAddress rights=08F0\n"
                 "attr messaginguseesnaccesscode table=1 column=ESNMailAddress rights=08F0\n"
                 "attr messagingmailboxnum table=1 column=MailboxNum rights=08F0\n"
                 "attr messaginghostserialnum table=146 column=SerialNumber rights=08F0\n"
                 "naming ABGABENTRY gabuserid\n";
        } else if (i == 125) {
            s += "class 125 NETWGABSRV kind=2 deletable rights=08F0\n"
                 "attr netwgabsrvid table=2 column=NetwGABSrvID rights=08F0\n"
                 "attr netwgabsrvname table=2 column=Name rights=08F0\n"
                 "naming NETWGABSRV netwgabsrvid\n";
        } else {
            s += "class " + std::to_string(i) + " RES" + std::to_string(i) + " kind=0\n";
        }
    }
    return s;
}

CQXldapSchemaMap* Map() {
    return qx::test::ProgramSchemaMap(Source());
}

// A failed lookup is recorded as a test failure but does not stop the caller.
const tSchemaMapClass* Class(int index) {
    const tSchemaMapClass* cls = nullptr;
    EXPECT_EQ(Map()->GetClassByIndex(index, &cls), 0);
    return cls;
}

using Entry = std::map<std::string, std::vector<std::string>>;
// The sender is a plain function without access to the fixture, so this points to the running
// test's sent_. It is null outside a test.
std::vector<std::pair<std::string, Entry>>* g_sent = nullptr;
// Copies everything into strings, so the results do not depend on the entry's lifetime. An
// attribute without values leaves no key, while one with an empty value stores "". The tests for
// an empty mail and serial number depend on that difference.
int Record(clLdapRequest*, clBeiEntry& entry) {
    Entry e;
    for (SdAttribute* a = entry.GetFirstAttr(); a; a = a->next)
        for (SdValueNode* v = a->first; v; v = v->next) e[a->type].push_back(v->value->bv_val);
    g_sent->emplace_back(entry.GetDn() ? entry.GetDn() : "", e);
    return 0;
}

// Each unlisted user fails just one condition: 0B has no address, 0D is type 1, 0F is hidden, and
// the last has the synchronisation user's id. Users and servers are inserted out of order so that
// sorting shows. The service record 'WRONG' would turn up if the ServiceID condition were dropped.
constexpr char kUsers[] =
    "CREATE TABLE QXMBoxUser (UserID BLOB, MailboxNum TEXT, UserType INTEGER, SMTPMailAddress TEXT,"
    " NotInAB INTEGER NOT NULL DEFAULT 0, FirstName TEXT, LastName TEXT, CallBackDN TEXT,"
    " ESNMailAddress TEXT, CDPMailAddress TEXT, MbxPfxMailAddress TEXT);"
    "CREATE TABLE KWServiceRecord (ServiceName TEXT, VersionID TEXT, ServiceID INTEGER, SerialNumber TEXT);"
    "CREATE TABLE QXGeneralDelivery (CustID INTEGER, LocalServerID INTEGER, LocalPrimeLocation INTEGER);"
    "CREATE TABLE QXMsgServer (ServerID INTEGER, CustID INTEGER, FQDN TEXT);"
    "CREATE TABLE QXNetwGABSrv (NetwGABSrvID INTEGER, Name TEXT);"
    "INSERT INTO QXGeneralDelivery VALUES (1, 1, 1);"
    "INSERT INTO KWServiceRecord VALUES ('KTRZ', '1', 1, 'WRONG'), ('KWHOST', '1', 3, 'SN-42');"
    "INSERT INTO QXNetwGABSrv VALUES (3, 'c'), (1, 'a'), (2, 'b');"
    // Listed: 0C (ESN), 0A (callback only), 0E (no ESN, CDP). Not listed: the others.
    "INSERT INTO QXMBoxUser VALUES"
    " (X'0C', '300', 8, 'carol', 0, 'Carol', 'Chu', '555', '8300', '7300', '6300'),"
    " (X'0A', '100', 8, 'alice', 0, 'Alice', 'Adams', '5551', '', '', ''),"
    " (X'0E', '500', 8, 'eve', 0, 'Eve', 'Evans', '', '', '7500', ''),"
    " (X'0B', '200', 8, '', 0, 'Bob', 'Brown', '', '', '', ''),"
    " (X'0D', '400', 1, 'dave', 0, 'Dave', 'Doe', '', '', '', ''),"
    " (X'0F', '600', 8, 'fay', 1, 'Fay', 'Fox', '', '', '', ''),"
    " (X'B4D59D58C67847C1B98634F6C81500D9', '010101', 8, 'sync', 0, 'Sync', 'User', '', '', '', '');";

class GabTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Map();
        path_ = (root_.path() / "gab.db").string();
        sqlite3* db = nullptr;
        // The tables are made over a connection of their own, closed before sql_ opens the same
        // file.
        ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, kUsers, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        ASSERT_EQ(sql_.InitPath(path_), 0);
        SetOcBoundUserResolver(&qx::test::FakeResolver);
        // Set before Record is installed, since Record writes through it without a check.
        g_sent = &sent_;
        SetOcSendEntry(&Record);
        request_.SetBackendBase("o=tarn");
        admin_.admin = true;
    }
    void TearDown() override {
        // The cache was started with the address of sql_, so it goes while that member still
        // exists. The hooks are global and would otherwise reach into the next test.
        CQXBeCache::Destroy();
        SetOcBoundUserResolver(nullptr);
        SetOcSendEntry(nullptr);
        g_sent = nullptr;
    }
    // Changes the data behind the handlers over a separate connection. A failed ASSERT leaves only
    // this helper; the calling test goes on.
    void Exec(const char* sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    // The cache reads the local server's FQDN once.
    void StartCache(const char* fqdn) {
        // Leaves one server row, whose ids match the row in QXGeneralDelivery. The name is pasted
        // into the SQL text, so it must not contain a quote.
        Exec(("DELETE FROM QXMsgServer; INSERT INTO QXMsgServer VALUES (1, 1, '" + std::string(fqdn) + "');")
                 .c_str());
        // The old cache is dropped after the row has changed, so that the new one reads the new
        // name.
        CQXBeCache::Destroy();
        CQXBeCacheStart start;
        CQXBeCache::Init(&sql_, &start);
        ASSERT_NE(GetBeCache(), nullptr);
    }
    // Builds a new handler on each call, so no serial number or flag carries over from an earlier
    // search. Returns the search's result code; the entries are in sent_.
    template <class H = CQXBeOcAbGABEntry>
    int Search(FakeUser* user, std::vector<const char*> attrs, int index = 124) {
        sent_.clear();
        rec_ = CQXldpErrorStr();
        H h;
        EXPECT_EQ(h.Init(Class(index), Map(), &sql_), 0);
        EXPECT_EQ(h.OperationInit(kOcOpSearch), 0);
        // Taken before the terminator is added, after which the vector is no longer empty.
        const bool all = attrs.empty();  // as the server passes a request without names
        // The handlers walk the names up to a null pointer.
        attrs.push_back(nullptr);
        int count = 0;
        return h.Search(&request_, CtxOf(user), -1, -1, all ? nullptr : const_cast<char**>(attrs.data()),
                        nullptr, nullptr, nullptr, nullptr, nullptr, &rec_, &count);
    }
    // One string shows both which entries were sent and in what order.
    std::string Dns() const {
        std::string out;
        for (const auto& [dn, e] : sent_) out += dn + ";";
        return out;
    }
    // Returns "<absent>" for a missing attribute, so it can be told from an empty value. An index
    // past the last entry throws. The reference to a found value is good until the next Search
    // clears sent_.
    const std::vector<std::string>& Values(std::size_t i, const char* name) {
        static const std::vector<std::string> kNone{"<absent>"};
        auto it = sent_.at(i).second.find(name);
        return it == sent_.at(i).second.end() ? kNone : it->second;
    }

    // Declared before sql_, so the connection is destroyed before the folder that holds its file.
    qx::testing::TempRoot root_;
    std::string path_;
    CQXSQL sql_;
    clLdapRequest request_;
    CQXldpErrorStr rec_;
    std::vector<std::pair<std::string, Entry>> sent_;
    FakeUser admin_, plain_;
};

TEST_F(GabTest, ListsLocalUsersWithAnSmtpAddressInUserIdOrder) {
    StartCache("gab.example.org");
    ASSERT_EQ(Search(&plain_, {"cn"}), 0) << rec_.Text();
    // Type 1, hidden, without SMTP address and the synchronisation user are left out.
    EXPECT_EQ(Dns(), "gabuserid=0A,o=tarn;gabuserid=0C,o=tarn;gabuserid=0E,o=tarn;");
    // Only "cn" was requested, so the given name can come only from the column InitExtAttrLists_v
    // adds.
    EXPECT_EQ(Values(0, "cn"), std::vector<std::string>{"Adams, Alice [0A]"});
    EXPECT_EQ(sent_[0].second.size(), 1u) << "only what was asked for";
}

TEST_F(GabTest, ComputedValuesFollowTheUsersColumns) {
    StartCache("gab.example.org");
    // An empty list stands for a request without names, which returns all attributes except the
    // host serial number.
    ASSERT_EQ(Search(&plain_, {}), 0) << rec_.Text();
    // In the default order entries 0, 1 and 2 are alice, carol and eve. Eve has no ESN address, so
    // the search for a number moves on to the CDP column and finds "7500".
    ASSERT_EQ(sent_.size(), 3u);
    struct Case {
        std::size_t entry;
        const char* attr;
        std::vector<std::string> want;
    } const kCases[] = {
        {0, "mail", {"alice@gab.example.org"}},
        {0, "messagingvpimaddress", {"alice@gab.example.org"}},
        {0, "telephonenumber", {"5551"}},  // only the callback number
        {0, "messagingtelephonenumber", {"5551"}},
        {0, "messaginguseesnaccesscode", {"FALSE"}},
        {0, "givenname", {"Alice"}},
        {0, "sn", {"Adams"}},
        {0, "messagingmailboxnum", {"100"}},
        {0, "gabuserid", {"0A"}},
        {1, "telephonenumber", {"8300"}},  // the ESN address comes first
        {1, "messaginguseesnaccesscode", {"TRUE"}},
        {1, "cn", {"Chu, Carol [0C]"}},
        {2, "telephonenumber", {"7500"}},
        {2, "messagingtelephonenumber", {"7500"}},
        {0, "messaginghostserialnum", {"<absent>"}},  // not asked for by name
    };
    for (const Case& c : kCases) {
        // Names the failing case, since all of them share one EXPECT line.
        SCOPED_TRACE(std::string(c.attr) + " of entry " + std::to_string(c.entry));
        EXPECT_EQ(Values(c.entry, c.attr), c.want);
    }
}

TEST_F(GabTest, TheHostSerialNumberOnlyWhenAskedForAndTheSameOnEveryEntry) {
    StartCache("gab.example.org");
    // Naming the serial number is what starts the read of the service record.
    ASSERT_EQ(Search(&plain_, {"messaginghostserialnum", "telephonenumber"}), 0) << rec_.Text();
    ASSERT_EQ(sent_.size(), 3u);
    for (std::size_t i = 0; i < sent_.size(); ++i)
        EXPECT_EQ(Values(i, "messaginghostserialnum"), std::vector<std::string>{"SN-42"}) << i;
    // The telephone number reads its further columns though only it was asked for.
    EXPECT_EQ(Values(1, "telephonenumber"), std::vector<std::string>{"8300"});
    // A host without its service record: present and empty.
    Exec("DELETE FROM KWServiceRecord WHERE ServiceID = 3;");
    // The new handler reads the service record again and finds no row, yet still adds the
    // attribute.
    ASSERT_EQ(Search(&plain_, {"messaginghostserialnum"}), 0);
    EXPECT_EQ(Values(0, "messaginghostserialnum"), std::vector<std::string>{""});
}

TEST_F(GabTest, MailFallsBackToTheComputerNameAndIsEmptyWithoutAnAddress) {
    // An empty FQDN makes HostName fall back to the computer name.
    StartCache("");
    // Asked for at run time because the name differs between machines.
    const std::string host = qx::text::ToUtf8(CQXBeCache::GetComputerName(true));
    ASSERT_FALSE(host.empty());
    EXPECT_EQ(qx::text::ToUtf8(CQXBeOcAbGABEntry::HostName()), host);
    ASSERT_EQ(Search(&plain_, {"mail"}), 0) << rec_.Text();
    EXPECT_EQ(Values(0, "mail"), std::vector<std::string>{"alice@" + host});

    // A user whose address is emptied after the condition: present and empty.
    CQXBeOcAbGABEntry h;
    ASSERT_EQ(h.Init(Class(124), Map(), &sql_), 0);
    ASSERT_EQ(h.OperationInit(kOcOpSearch), 0);
    const tSchemaMapAttr* mail = nullptr;
    // The handler compares attribute pointers, so the test needs the schema's own pointer for
    // "mail".
    ASSERT_TRUE(h.HasAttrib("mail", &mail));
    CQXSQLStmt stmt(&sql_, true, 0);
    CQXSQLStmt::CAttrList columns;
    columns.Pushback(u"SMTPMailAddress");
    CQXSQLResultStr row;
    // Mailbox 200 is bob, whose address is empty. The search condition would leave him out, so his
    // row is read directly and handed to the value computation.
    ASSERT_EQ(stmt.Search(u"QXMBoxUser", columns, u"MailboxNum = '200'", row, nullptr), 0);
    clBeiEntry entry;
    entry.Create();
    ASSERT_EQ(h.PostProcessAttribValue_v(entry, mail, row), 0);
    ASSERT_NE(entry.GetFirstAttr(), nullptr);
    EXPECT_STREQ(entry.GetFirstAttr()->type, "mail");
    ASSERT_NE(entry.GetFirstAttr()->first, nullptr);
    // The value node is there with length 0, which is what sets an empty mail apart from an absent
    // one.
    EXPECT_EQ(entry.GetFirstAttr()->first->value->bv_len, 0u);
    entry.Release();
}

TEST_F(GabTest, WritesAnswer53AndTheServersHaveTheirOwnOrder) {
    CQXBeOcAbGABEntry h;
    ASSERT_EQ(h.Init(Class(124), Map(), &sql_), 0);
    CQXldpErrorStr rec;
    // Called as an administrator, so the refusal is not due to missing rights. The null arguments
    // show that the answer does not depend on them.
    EXPECT_EQ(h.Add(nullptr, CtxOf(&admin_), nullptr, &rec, 0), 53);
    EXPECT_EQ(h.Modify(nullptr, CtxOf(&admin_), nullptr, nullptr, nullptr, nullptr, &rec, 0), 53);
    EXPECT_EQ(h.Delete(nullptr, CtxOf(&admin_), nullptr, &rec, 0), 53);
    InstallOcFramework();
    SetOcBoundUserResolver(&qx::test::FakeResolver);  // the framework's own reads real contexts
    ASSERT_EQ(RegisterOcAddressBookClasses(), 2);
    // The test owns the handler the factory returns, and dynamic_cast shows which class was made.
    std::unique_ptr<CQXBeOcInterface> made(CQXBeOcFactory(Class(124), Map(), &sql_));
    EXPECT_NE(dynamic_cast<CQXBeOcAbGABEntry*>(made.get()), nullptr);
    made.reset(CQXBeOcFactory(Class(125), Map(), &sql_));
    EXPECT_NE(dynamic_cast<CQXBeOcNetwGABsrv*>(made.get()), nullptr);

    StartCache("gab.example.org");
    // Only the name is requested, yet the rows stored as 3, 1, 2 come back by id: the default sort
    // key need not be among the requested attributes.
    ASSERT_EQ(Search<CQXBeOcNetwGABsrv>(&plain_, {"netwgabsrvname"}, 125), 0) << rec_.Text();
    EXPECT_EQ(Dns(), "netwgabsrvid=1,o=tarn;netwgabsrvid=2,o=tarn;netwgabsrvid=3,o=tarn;");
}

}  // namespace
