// The user class on the directory's own schema map and database schema: which
// rows each class's searches return, remote mailbox numbers, storage figures,
// the remote-user order and who reads and writes the password attributes.
#include "directory/objectclass/user/oc_user.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include <sys/stat.h>

#include "directory/backend/error_str.h"
#include "directory/backend/schemamap/schema_map_test_util.h"
#include "directory/objectclass/generic/oc_crypt_seam.h"
#include "directory/objectclass/generic/oc_search_seam.h"
#include "directory/objectclass/msglib/mmfs_msg_library.h"
#include "directory/objectclass/oc_factory.h"
#include "directory/objectclass/oc_test_util.h"
#include "directory/objectclass/user/oc_user_dirsync.h"
#include "directory/protocol/backends/bei_entry.h"
#include "directory/protocol/backends/ldap_request.h"
#include "directory/protocol/backends/param_block.h"
#include "directory/protocol/controls/ldap_control_sort.h"
#include "platform/dirsync/qxdirsync.h"
#include "platform/mmfs/kwosa_file.h"
#include "platform/mmfs/mmfs_admin.h"
#include "platform/mta/qxmta.h"
#include "platform/spool/spool.h"
#include "platform/text/text.h"
#include "tests/support/temp_root.h"

namespace {

using qx::test::CtxOf;
using qx::test::FakeUser;

using Entry = std::map<std::string, std::vector<std::string>>;
// Record is installed as a plain function and carries no state of its own, so it reaches the
// running fixture's vector through this pointer. SetUp points it at sent_ and TearDown clears it;
// an entry sent outside that span would dereference null.
std::vector<Entry>* g_sent = nullptr;

// Flattens an entry into a map from attribute type to its values in list order, a null value
// becoming an empty string. A type without values makes no key, so a count of 0 for a name in the
// tests means that no value of it was sent.
int Record(clLdapRequest*, clBeiEntry& entry) {
    Entry e;
    for (SdAttribute* a = entry.GetFirstAttr(); a; a = a->next)
        for (SdValueNode* v = a->first; v; v = v->next)
            e[a->type].push_back(v->value && v->value->bv_val ? v->value->bv_val : "");
    g_sent->push_back(e);
    return 0;
}

// A file that cannot be opened reads as an empty string without an error, so a wrong data path
// shows up later, as a failing class lookup or a missing table.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

CQXldapSchemaMap* Map() {
    // The directory's own map: the class's attributes as the server has them.
    return qx::test::ProgramSchemaMap(ReadFile(QX_SOURCE_DIR "/data/schemamap/directory.map") +
                                      ReadFile(QX_SOURCE_DIR "/data/schemamap/telephony.map"));
}

// EXPECT reports a failed lookup but does not stop the test, so the caller can receive null here
// and pass it on to Init.
const tSchemaMapClass* Class(int index) {
    const tSchemaMapClass* cls = nullptr;
    EXPECT_EQ(Map()->GetClassByIndex(index, &cls), 0) << index;
    return cls;
}

// A caller whose mailbox and id each test can set. The pair of admin flag and mailbox number
// decides the rights under test: admin with mailbox 0 plays the server itself, admin with another
// mailbox an ordinary administrator.
struct Bound : FakeUser {
    std::uint32_t mailbox = 1;
    std::u16string id;
    // Mutable because the overridden ClearPasswordExpired is const and still has to leave a trace.
    mutable bool cleared = false;
    std::uint32_t GetMailboxId() const override { return mailbox; }
    std::u16string GetUserId() const override { return id; }
    void ClearPasswordExpired() const override { cleared = true; }
};

// Folder figures by path; every other folder is missing.
class Folders : public CQXMmfsMsgLibrary {
  public:
    // A null path is looked up as the empty string. The counter goes up before the lookup, so
    // failed queries count too and a test can prove how often a search really read a folder.
    std::int32_t QueryFolder(const char16_t* path, QXmsg_tFolderData* data) override {
        ++queries;
        auto it = figures.find(path ? path : u"");
        if (it == figures.end()) return QXmsg_eINVALID_FOLDER;
        *data = it->second;
        return 0;
    }
    std::map<std::u16string, QXmsg_tFolderData> figures;
    int queries = 0;
};

// The code and attribute of the record's first entry.
std::pair<long, std::string> FirstError(CQXldpErrorStr& rec) {
    long code = 0;
    int level = 0;
    std::string attr, t1, t2;
    // With nothing to read, the pair is {0, ""}. A comparison with an expected code then fails
    // plainly, and a test that expects no error can print the 0.
    if (rec.ReadRecord(&code, &level, &attr, &t1, &t2) != 0) return {0, ""};
    return {code, attr};
}

// Counts the statements that reach the database.
int g_selects = 0;
// Installed as the SQL fault hook. Returning 0 lets the call go on, so this one watches without
// disturbing anything; FailCommit further down uses the same hook to make one call fail.
long CountSelects(const char* call) {
    if (std::string_view(call) == "select") ++g_selects;
    return 0;
}

class UserTest : public ::testing::Test {
  protected:
    // Builds the surroundings of each test in order: the main database from the shipped script,
    // volume 1, the conference database under the root, then the process-wide seams. A failing
    // ASSERT skips the test body, but TearDown still runs, so it has to cope with a half-finished
    // setup.
    void SetUp() override {
        Map();
        path_ = (root_.path() / "tarn.db").string();
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        // One transaction around the whole script saves a commit per statement. If a statement
        // fails, sqlite3_exec stops before COMMIT and closing the connection rolls the rest back.
        const std::string ddl = "BEGIN;" + ReadFile(QX_SOURCE_DIR "/data/db/tarn.sql") + "COMMIT;";
        char* msg = nullptr;
        int rc = sqlite3_exec(db, ddl.c_str(), nullptr, nullptr, &msg);
        // The message is copied and freed and the connection closed before the assertion, because
        // a failing ASSERT returns at once and would leak both.
        std::string why = msg ? msg : "";
        sqlite3_free(msg);
        sqlite3_close(db);
        ASSERT_EQ(rc, SQLITE_OK) << why;
        ASSERT_EQ(sql_.InitPath(path_), 0);
        // The root's multimedia volume and conference file.
        qx::mmfs::CloseAllVolumes();
        // Volumes are held outside the fixture. They are closed just before this and again in
        // TearDown, so a volume opened under one test's root is not carried into the next.
        ASSERT_TRUE(qx::mmfs::CreateVolume(1).ok());
        std::filesystem::create_directories(root_.path() / "db");
        ASSERT_EQ(sqlite3_open((root_.path() / "db" / "csu.db").string().c_str(), &db), SQLITE_OK);
        rc = sqlite3_exec(db, ReadFile(QX_SOURCE_DIR "/data/db/csu.sql").c_str(), nullptr, nullptr, nullptr);
        sqlite3_close(db);
        ASSERT_EQ(rc, SQLITE_OK);
        SetOcBoundUserResolver(&qx::test::FakeResolver);
        g_sent = &sent_;
        SetOcSendEntry(&Record);
        // The library that was installed is kept so that TearDown can put it back; folders_ dies
        // with the fixture.
        previous_ = SetMsgLibrary(&folders_);
        request_.SetBackendBase("o=quorvane");
        // admin_ and server_ differ in the mailbox number alone, 3000 against 0. The password
        // attribute test relies on that: the same flag with mailbox 0 gets the stored forms, with
        // 3000 it does not. plain_ has a mailbox and is not made an administrator.
        admin_.admin = true;
        admin_.mailbox = 3000;
        server_.admin = true;
        server_.mailbox = 0;
        plain_.mailbox = 1000;
    }
    // The seams point into this fixture, so they are reset before its members are destroyed.
    // Clearing the fault hook here also covers a test that stopped at a failing ASSERT with the
    // hook still set.
    void TearDown() override {
        qx::mmfs::CloseAllVolumes();
        SetMsgLibrary(previous_);
        SetOcBoundUserResolver(nullptr);
        SetOcSendEntry(nullptr);
        qx::sql::SetFaultHook(nullptr);
        g_sent = nullptr;
    }
    // Opens a connection of its own beside sql_, so rows go in without the user class's rules and
    // without passing the fault hook. The schema's triggers and constraints still apply. A failure
    // is reported, but the test goes on.
    void Exec(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        char* msg = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK)
            << sql << ": " << (msg ? msg : "");
        sqlite3_free(msg);
        sqlite3_close(db);
    }
    // A user row: its id is the mailbox number written as 32 hexadecimal digits.
    void AddUser(const std::string& mailbox, int type, const std::string& more_columns = "",
                 const std::string& more_values = "") {
        // The mailbox number is padded on the left and read as hexadecimal: "8501" gives a 16-byte
        // id ending in the bytes 85 01. It must therefore consist of hexadecimal digits, 32 at
        // most. MailboxID runs from 100001 in order of insertion within a test, which several
        // tests rely on.
        Exec("INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, CosID, MailboxID" +
             more_columns + ") VALUES (X'" + std::string(32 - mailbox.size(), '0') + mailbox + "', 1, 1, '" +
             mailbox + "', " + std::to_string(type) + ", 1, " + std::to_string(100000 + Next()) +
             more_values + ")");
    }
    int Next() { return ++rows_; }
    // Runs one search on a fresh handler, so nothing from an earlier search carries over, and
    // clears sent_ and rec_ so both describe this search alone. The list is taken by value because
    // a terminating null is appended. An empty list is passed as null, which asks for every
    // attribute.
    int Search(int index, FakeUser* user, std::vector<const char*> attrs, CQXldpCtrlSortReq* sort = nullptr) {
        sent_.clear();
        rec_ = CQXldpErrorStr();
        CQXBeOcUser h;
        EXPECT_EQ(h.Init(Class(index), Map(), &sql_), 0);
        EXPECT_EQ(h.OperationInit(kOcOpSearch), 0);
        char** list = nullptr;
        if (!attrs.empty()) {
            attrs.push_back(nullptr);
            list = const_cast<char**>(attrs.data());
        }
        int count = 0;
        return h.Search(&request_, CtxOf(user), -1, -1, list, nullptr, nullptr, nullptr, sort, nullptr, &rec_,
                        &count);
    }
    using Attrs = std::vector<std::pair<const char*, std::vector<const char*>>>;
    // One call per value, so a type with several values is added repeatedly under the same name,
    // in order. A type with an empty value list adds nothing.
    static void Fill(clBeiEntry& entry, const Attrs& attrs) {
        for (const auto& [type, values] : attrs)
            for (const char* v : values) entry.ptAddStr(type, v, 1);
    }
    // The new entry reaches the handler through the request's slot rather than as an argument. The
    // returned code tells success from failure; the reason is left in rec_ for the test to read.
    // The generated name in dn is dropped.
    int AddUserEntry(FakeUser* user, const Attrs& attrs, int internal = 0) {
        rec_ = CQXldpErrorStr();
        CQXBeOcUser h;
        EXPECT_EQ(h.Init(Class(23), Map(), &sql_), 0);
        EXPECT_EQ(h.OperationInit(kOcOpAdd), 0);
        clBeiEntry entry;
        entry.Create();
        Fill(entry, attrs);
        request_.Set(kSlotEntry, &entry);
        std::string dn;
        int rc = h.Add(&request_, CtxOf(user), &dn, &rec_, internal);
        entry.Release();
        return rc;
    }
    // The changes travel in the replace entry alone; the two entry arguments before it are null.
    // The user is named by number and location 1, the location AddUser writes, so a user stored
    // elsewhere would not be the one addressed.
    int ModifyUser(FakeUser* user, const std::string& mailbox, const Attrs& attrs, int internal = 0) {
        rec_ = CQXldpErrorStr();
        CQXBeOcUser h;
        EXPECT_EQ(h.Init(Class(23), Map(), &sql_), 0);
        EXPECT_EQ(h.OperationInit(kOcOpModify), 0);
        clBeiEntry replace;
        replace.Create();
        Fill(replace, attrs);
        RdnPairList rdn{{"usermailboxnum", mailbox}, {"locationid", "1"}};
        int rc = h.Modify(&request_, CtxOf(user), &rdn, nullptr, nullptr, &replace, &rec_, internal);
        replace.Release();
        return rc;
    }
    // Names the user by number and location 1 as ModifyUser does. A row with another location has
    // to be moved there first, as the test of the built-in entries does.
    int DeleteUser(FakeUser* user, const std::string& mailbox) {
        rec_ = CQXldpErrorStr();
        CQXBeOcUser h;
        EXPECT_EQ(h.Init(Class(23), Map(), &sql_), 0);
        EXPECT_EQ(h.OperationInit(kOcOpDelete), 0);
        RdnPairList rdn{{"usermailboxnum", mailbox}, {"locationid", "1"}};
        return h.Delete(&request_, CtxOf(user), &rdn, &rec_, 0);
    }
    // The entries of cabinet "path" (-1 when it cannot be opened).
    static long Entries(const std::u16string& path) {
        // Counts through the file layer itself, not through the faked message library, so the
        // result shows what is really on the volume. The cabinet is closed again before returning,
        // since an open handle could get in the way of a later delete.
        KWosa_tCabHandle cab = KWosa_NilCabHandle;
        if (KWosa_FileCabinetOpen(path.c_str(), KWosa_kAccessRead, 0, KWosa_NilClientID, &cab) != 0)
            return -1;
        KWosa_tFileInfo info = KWosa_NilFileInfo;
        KWosa_FileCabinetGetInfo(cab, &info, 0);
        KWosa_FileCabinetClose(cab, 0);
        return info.entries;
    }
    // Mailbox folders and spoken names on volume 1 (none made yet: 0).
    static long Folders1() { return std::max(0L, Entries(u"_F1\\users")); }
    static long SpokenNames1() { return std::max(0L, Entries(u"_F1\\system\\cust1")); }
    std::string Column(const std::string& sql) {
        sqlite3* db = nullptr;
        sqlite3_open(path_.c_str(), &db);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
        std::string out = "<none>";
        if (st && sqlite3_step(st) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(st, 0);
            out = t ? reinterpret_cast<const char*>(t) : "<null>";
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }
    std::vector<std::string> Values(const std::string& name) const {
        std::vector<std::string> out;
        for (const auto& e : sent_) {
            auto it = e.find(name);
            out.push_back(it == e.end() ? "<none>" : it->second.front());
        }
        return out;
    }
    // For searches whose row order is not under test; the expected list must then be in text order
    // as well.
    std::vector<std::string> Sorted(const std::string& name) const {
        auto v = Values(name);
        std::sort(v.begin(), v.end());
        return v;
    }

    // Declared first and so destroyed last: the directory still exists while the members below,
    // the database handle among them, are torn down.
    qx::testing::TempRoot root_{qx::testing::MemoryTempBase()};
    std::string path_;
    CQXSQL sql_;
    clLdapRequest request_;
    CQXldpErrorStr rec_;
    std::vector<Entry> sent_;
    Folders folders_;
    CQXMsgLibrary* previous_ = nullptr;
    Bound admin_, server_, plain_;
    int rows_ = 0;
};

TEST_F(UserTest, EachClassReturnsOnlyItsUserTypesAndNeverTheReservedEntry) {
    // The number carries the type: 1024 gives 8024, 8192 gives 15192. A wrong row in a failure
    // message can thus be traced to its type by subtracting 7000.
    for (int type : {8, 16, 32, 40, 64, 1024, 2048, 8192, 512, 0}) AddUser(std::to_string(7000 + type), type);
    // The reserved entry is a seeded row of type 8.
    ASSERT_EQ(Search(23, &admin_, {"usermailboxnum"}), 0) << FirstError(rec_).first;
    // The complete result is compared, so a seeded row that slipped in would fail it as well.
    // Types 8192, 512 and 0, numbers 15192, 7512 and 7000, must be missing here, while the view
    // below does return the last two.
    EXPECT_EQ(Sorted("usermailboxnum"),
              (std::vector<std::string>{"7008", "7016", "7032", "7040", "7064", "8024", "9048"}));
    // The view: every type but 8192, the broadcast rows included, never the reserved entry.
    ASSERT_EQ(Search(22, &admin_, {"usermailboxnum"}), 0);
    auto view = Sorted("usermailboxnum");
    // Single numbers are counted instead of comparing the whole list, because the view also
    // returns rows seeded by the database script.
    EXPECT_EQ(std::count(view.begin(), view.end(), "15192"), 0);
    EXPECT_EQ(std::count(view.begin(), view.end(), "010101"), 0);
    EXPECT_EQ(std::count(view.begin(), view.end(), "7512"), 1);
    EXPECT_EQ(std::count(view.begin(), view.end(), "7000"), 1);
    EXPECT_EQ(std::count(view.begin(), view.end(), "9998"), 1);  // the seeded broadcast user
}

TEST_F(UserTest, TheViewRefusesChangesWithoutTouchingTheDatabase) {
    AddUser("4000", 8);
    CQXBeOcUser h;
    ASSERT_EQ(h.Init(Class(22), Map(), &sql_), 0);
    EXPECT_FALSE(h.IsAddEnabled());
    EXPECT_FALSE(h.IsModifyEnabled());
    EXPECT_FALSE(h.IsDeleteEnabled());
    EXPECT_TRUE(h.IsSearchEnabled());
    g_selects = 0;
    // Set after Init, so statements that Init may run are not counted and the final 0 speaks for
    // the three refused calls alone.
    qx::sql::SetFaultHook(&CountSelects);
    RdnPairList rdn{{"usermailboxnum", "4000"}};
    EXPECT_EQ(h.Delete(&request_, CtxOf(&admin_), &rdn, &rec_, 0), 53);
    EXPECT_EQ(h.Modify(&request_, CtxOf(&admin_), &rdn, nullptr, nullptr, nullptr, &rec_, 0), 53);
    // No name pointer and no entry are supplied, just as Modify above gets no changes. The refusal
    // has to come before the handler looks at its arguments.
    EXPECT_EQ(h.Add(&request_, CtxOf(&admin_), nullptr, &rec_, 0), 53);
    EXPECT_EQ(g_selects, 0);
}

// ESN, CDP and mailbox-prefix addresses of remote users, as a table of rows.
TEST_F(UserTest, ARemoteUsersMailboxNumberIsItsNetworkAddress) {
    // Sets up the three situations of a location: 2 has a code, 3 has a row with a null code, and
    // 9, used below, gets no row in this table at all.
    Exec(
        "INSERT OR REPLACE INTO QXMsgLocation (Location, ServerId, ESN_AccessCode1) VALUES (2, 1, '66'), (3, "
        "1, NULL)");
    // The columns are in order of precedence. In the first row all three addresses are filled, so
    // it also proves that CDP and prefix are passed over: "66" and "4321" join to "664321".
    struct Case {
        const char* mailbox;
        int type;
        int location;
        const char* esn;
        const char* cdp;
        const char* prefix;
        const char* returned;
    } cases[] = {
        {"5001", 16, 2, "4321", "77", "88", "664321"},  // the location's ESN code before the ESN address
        {"5002", 32, 2, "", "1234", "88", "1234"},      // no ESN address: the CDP address
        {"5003", 16, 2, "", "", "8765", "8765"},        // neither: the mailbox-prefix address
        {"5004", 16, 2, "", "", "", "5004"},            // none at all: the stored number
        {"5005", 16, 9, "4321", "", "", "4321"},        // a location not in the table: the ESN address alone
        {"5006", 32, 3, "55", "", "", "55"},            // a location without a code
        {"5007", 8, 2, "4321", "77", "88", "5007"},     // a local user: always its own number
    };
    for (const Case& c : cases) {
        // The user row needs its location to exist. OR IGNORE is there because several cases share
        // location 2. Location 9 is made here too, but stays out of QXMsgLocation, which is what
        // its case tests.
        if (c.location > 1)
            Exec("INSERT OR IGNORE INTO QXLocation (LocationID, CustID, Name) VALUES (" +
                 std::to_string(c.location) + ", 1, 'L" + std::to_string(c.location) + "')");
        // MailboxID gets the same digits as the number. The search may replace the number it
        // returns, but not this id, so it can link a result to its case.
        Exec(std::string("INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, CosID,"
                         " MailboxID) VALUES (randomblob(16), 1, ") +
             std::to_string(c.location) + ", '" + c.mailbox + "', " + std::to_string(c.type) + ", 1, " +
             c.mailbox + ")");
        // The addresses as given (the database computes its own on insert).
        Exec(std::string("UPDATE QXMBoxUser SET ESNMailAddress = '") + c.esn + "', CDPMailAddress = '" +
             c.cdp + "', MbxPfxMailAddress = '" + c.prefix + "' WHERE MailboxID = " + c.mailbox);
    }
    // Reset after the rows are in. Exec talks to SQLite directly and does not pass the hook, so
    // the count covers the search alone.
    g_selects = 0;
    qx::sql::SetFaultHook(&CountSelects);
    ASSERT_EQ(Search(23, &admin_, {"usermailboxnum", "mailboxid"}), 0) << FirstError(rec_).first;
    // One query for the users and one for every location's ESN code, however many rows need one.
    EXPECT_EQ(g_selects, 2);
    // Results are keyed by id because the search promises no order here. at() throws if an entry
    // came without one of the two attributes, which fails the test instead of hiding the gap.
    std::map<std::string, std::string> by_id;
    for (const auto& e : sent_) by_id[e.at("mailboxid").front()] = e.at("usermailboxnum").front();
    for (const Case& c : cases) EXPECT_EQ(by_id[c.mailbox], c.returned) << c.mailbox;
}

TEST_F(UserTest, AnEsnCodeLoadFailureEndsTheSearch) {
    AddUser("5101", 16);
    // A remote user with an ESN address is what makes the search need the location codes; without
    // the address the load might not be reached and the test would prove nothing.
    Exec("UPDATE QXMBoxUser SET ESNMailAddress = '12' WHERE MailboxNum = '5101'");
    Exec("DROP TRIGGER tr_mboxuser_network_addresses_upd");
    Exec("DROP TRIGGER tr_mboxuser_network_addresses_ins");
    Exec("DROP TABLE QXMsgLocation");
    EXPECT_NE(Search(23, &admin_, {"usermailboxnum"}), 0);
    // The failure must come before the first entry goes out, or a client would hold a number
    // without its location code and take it for a complete address.
    EXPECT_TRUE(sent_.empty());
}

TEST_F(UserTest, StorageFiguresComeFromTheFolderAndAMissingFolderFailsTheSearch) {
    AddUser("6001", 8, ", szFolderName", ", '_F1\\users\\6001'");
    AddUser("6002", 8);
    QXmsg_tFolderData data{};
    // Three different figures, so that a mix-up between them shows: messageBytes is expected as
    // userstorageused, totalBytes as userresourcesused and messages as usertotalmsgs.
    data.messageBytes = 4096;
    data.totalBytes = 70000;
    data.messages = 3;
    folders_.figures[u"_F1\\users\\6001"] = data;
    ASSERT_EQ(Search(23, &admin_, {"mailboxid", "userstorageused", "userresourcesused", "usertotalmsgs"}), 0)
        << FirstError(rec_).first;
    ASSERT_EQ(sent_.size(), 2u);
    std::map<std::string, Entry> by_id;
    for (const auto& e : sent_) by_id[e.at("mailboxid").front()] = e;
    // The ids AddUser handed out: 100001 for 6001, which has a folder name, and 100002 for 6002,
    // which has none.
    const std::string with = std::to_string(100001), without = std::to_string(100002);
    EXPECT_EQ(by_id[with]["userstorageused"], std::vector<std::string>{"4096"});
    EXPECT_EQ(by_id[with]["userresourcesused"], std::vector<std::string>{"70000"});
    EXPECT_EQ(by_id[with]["usertotalmsgs"], std::vector<std::string>{"3"});
    EXPECT_EQ(by_id[without]["userstorageused"], std::vector<std::string>{"0"});
    EXPECT_EQ(by_id[without]["usertotalmsgs"], std::vector<std::string>{"0"});
    // One query serves all three figures of a user. The user without a folder name is not looked
    // up and reports zeros, which is not the same as a folder name that leads nowhere, the failing
    // case at the end.
    EXPECT_EQ(folders_.queries, 1);
    // Only the figures asked for; none asked, no folder is read.
    folders_.queries = 0;
    ASSERT_EQ(Search(23, &admin_, {"mailboxid", "usertotalmsgs"}), 0);
    EXPECT_EQ(sent_.front().count("userstorageused"), 0u);
    ASSERT_EQ(Search(23, &admin_, {"mailboxid"}), 0);
    // Still 1 after two searches: the first asked for one figure and read the folder of 6001 once,
    // the second asked for none and read nothing.
    EXPECT_EQ(folders_.queries, 1);
    // A user whose folder is gone.
    folders_.figures.clear();
    // 6001 still names its folder, but the library no longer knows it. The whole search fails, and
    // the record names the attribute that was asked for, instead of reporting a zero that would
    // look like an empty mailbox.
    EXPECT_EQ(Search(23, &admin_, {"mailboxid", "userstorageused"}), 1);
    EXPECT_EQ(FirstError(rec_), std::make_pair(kUserMissingMailbox, std::string("userstorageused")));
}

TEST_F(UserTest, TheOldestRemoteUserOrderIsOnlyForANamedRequestOfTheView) {
    // Inserted out of time order, so neither insertion order nor number order could pass: by time
    // the rows are 100, 200, 300, which is 7102, 7103, 7101.
    AddUser("7101", 16, ", InfoLastModified", ", '300'");
    AddUser("7102", 16, ", InfoLastModified", ", '100'");
    AddUser("7103", 16, ", InfoLastModified", ", '200'");
    ASSERT_EQ(Search(22, &admin_, {"usermailboxnum", "sortbyoldestremoteuser"}), 0) << FirstError(rec_).first;
    std::vector<std::string> remote;
    // The view also returns seeded users; keeping the numbers that start with 71 leaves the three
    // rows of this test in the order they were sent.
    for (const std::string& v : Values("usermailboxnum"))
        if (v.rfind("71", 0) == 0) remote.push_back(v);
    EXPECT_EQ(remote, (std::vector<std::string>{"7102", "7103", "7101"}));
    // The attribute is an instruction to the search, not data, so it must not appear in the
    // result.
    EXPECT_EQ(sent_.front().count("sortbyoldestremoteuser"), 0u);
    // A sort control besides it fails the search.
    CQXldpCtrlSortReq sort(nullptr, false);
    EXPECT_EQ(Search(22, &admin_, {"usermailboxnum", "sortbyoldestremoteuser"}, &sort), 1);
    // A search for every attribute is not put in that order.
    CQXBeOcUser h;
    // Built by hand instead of through the Search helper, because the helper's handler is gone
    // when it returns and this test has to ask it about its order afterwards.
    ASSERT_EQ(h.Init(Class(22), Map(), &sql_), 0);
    ASSERT_EQ(h.OperationInit(kOcOpSearch), 0);
    int count = 0;
    sent_.clear();
    ASSERT_EQ(h.Search(&request_, CtxOf(&admin_), -1, -1, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, &rec_, &count),
              0)
        << FirstError(rec_).first;
    EXPECT_FALSE(h.SortsByOldestRemoteUser());
}

TEST_F(UserTest, OnlyTheServersOwnContextsReadAndWriteThePasswordAttributes) {
    // The stored forms are binary columns. They are expected back as upper-case hexadecimal text,
    // so the bytes A1 B2 read as "A1B2".
    AddUser("8001", 8, ", MBoxPsswd, MBoxPsswdSalt, MBoxPsswdKeyID, MBoxPsswdVersion, OldPsswd1Salt",
            ", X'A1B2', X'C3D4', 4, 2, X'E5F6'");
    const std::vector<const char*> asked = {"usermailboxnum",       "usermailboxpsswd",
                                            "usermailboxpsswdsalt", "usermailboxpsswdkeyid",
                                            "usermailboxpsswdver",  "useroldpsswd1salt"};
    ASSERT_EQ(Search(23, &server_, asked), 0) << FirstError(rec_).first;
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0]["usermailboxpsswd"], std::vector<std::string>{"A1B2"});
    EXPECT_EQ(sent_[0]["usermailboxpsswdsalt"], std::vector<std::string>{"C3D4"});
    EXPECT_EQ(sent_[0]["usermailboxpsswdkeyid"], std::vector<std::string>{"4"});
    EXPECT_EQ(sent_[0]["usermailboxpsswdver"], std::vector<std::string>{"2"});
    // For these callers the search succeeds and returns the entry with the protected attributes
    // left out. A client can therefore not take a missing password attribute to mean that none is
    // stored.
    for (Bound* who : {&admin_, &plain_}) {
        ASSERT_EQ(Search(23, who, asked), 0);
        ASSERT_EQ(sent_.size(), 1u);
        EXPECT_EQ(sent_[0].count("usermailboxnum"), 1u);
        for (const char* name : asked)
            if (std::string_view(name) != "usermailboxnum") EXPECT_EQ(sent_[0].count(name), 0u) << name;
    }
    // Writing: a table of (attribute, who, allowed).
    CQXBeOcUser h;
    ASSERT_EQ(h.Init(Class(23), Map(), &sql_), 0);
    // Three grades of right are covered: the password itself may be changed by each of the callers
    // tried, salts, old versions and logon counts by the server alone, and ordinary attributes by
    // administrators but not by a plain user.
    struct Case {
        const char* name;
        Bound* who;
        bool modify;
    } cases[] = {
        {"usermailboxpsswd", &plain_, true},
        {"usermailboxpsswd", &admin_, true},
        {"usermailboxpsswdsalt", &admin_, false},
        {"usermailboxpsswdsalt", &server_, true},
        {"useroldpsswd5ver", &admin_, false},
        {"useroldpsswd5ver", &server_, true},
        {"userbadlogoncounts", &admin_, false},
        {"userbadlogoncounts", &server_, true},
        {"isadministrator", &plain_, false},
        {"isadministrator", &admin_, true},
        {"givenname", &plain_, false},
        {"givenname", &admin_, true},
    };
    for (const Case& c : cases) {
        const tSchemaMapAttr* a = nullptr;
        ASSERT_TRUE(h.HasAttrib(c.name, &a)) << c.name;
        // Asks the access check directly, so no row is changed and one handler serves the whole
        // table. The class and caller are passed in, since the answer depends on both as well as
        // on the attribute.
        EXPECT_EQ(h.CheckAttribAccess(kOcOpModify, a, Class(23), CtxOf(c.who)), c.modify) << c.name;
    }
    // The match ignores letter case but covers the whole name: there is no sixth old password, and
    // a trailing "x" is not let through as a prefix match would do.
    EXPECT_TRUE(CQXBeOcUser::IsPasswordAttrib("UsrnUexNflgm8LchOx"));
    EXPECT_FALSE(CQXBeOcUser::IsPasswordAttrib("useroldpsswd6"));
    EXPECT_FALSE(CQXBeOcUser::IsPasswordAttrib("useroldpsswd1x"));
}

TEST_F(UserTest, ExtensionAndMwiDnsComeInTheirStoredOrder) {
    AddUser("9001", 8);
    // 28 zeros and the four digits make the 32 that AddUser pads to, so this is the id of user
    // 9001.
    const std::string id = "X'" + std::string(28, '0') + "9001'";
    // Station 20 is inserted before station 10, so insertion order would give 222 first. The
    // expected order follows StationID here and MWIDNSortID for the rows below, and each flag must
    // stay at the same position as its number.
    Exec("INSERT INTO KWStation (StationID, UserID, PhoneNumber, AutoLogon) VALUES (20, " + id +
         ", '222', 1), (10, " + id + ", '111', 0)");
    Exec("INSERT INTO QXMWI (UserID, MWIDNSortID, MWIDN, MWIDNEnabled) VALUES (" + id + ", 2, 'b', 1), (" +
         id + ", 1, 'a', 0)");
    ASSERT_EQ(Search(23, &admin_, {"userextensiondn", "userdnautologon", "usermwidn", "usermwidnenabled"}), 0)
        << FirstError(rec_).first;
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0]["userextensiondn"], (std::vector<std::string>{"111", "222"}));
    EXPECT_EQ(sent_[0]["userdnautologon"], (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(sent_[0]["usermwidn"], (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(sent_[0]["usermwidnenabled"], (std::vector<std::string>{"0", "1"}));
}

TEST_F(UserTest, InitFindsTheMailboxNumberAndRegistersTheCreator) {
    CQXBeOcUser h;
    ASSERT_EQ(h.Init(Class(23), Map(), &sql_), 0);
    ASSERT_NE(h.MailboxNumberAttrib(), nullptr);
    EXPECT_STREQ(h.MailboxNumberAttrib()->GetName(), "usermailboxnum");
    const tSchemaMapAttr* a = nullptr;
    ASSERT_TRUE(h.HasAttrib("usermailboxpsswd", &a));
    // Password attributes are kept out of the generated SQL and handled by the class itself, while
    // an ordinary column such as givenname goes through it.
    EXPECT_TRUE(h.IsNonSQLAttrib(a));
    ASSERT_TRUE(h.HasAttrib("givenname", &a));
    EXPECT_FALSE(h.IsNonSQLAttrib(a));
    EXPECT_GE(RegisterOcUserClasses(), 2);
}

// ---------------------------------------------------------------- add and modify

TEST_F(UserTest, AnAddTakesTheTemplatesValuesButTheRequestWins) {
    // Template 1: type 4 (directory entries), class of service 2, an RVDN.
    // Classes of service 2 and 3 are seeded.
    Exec(
        "INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, CosID, MailboxID, RVDN,"
        " AutoPlay, Custom1) VALUES (randomblob(16), 1, 1, 'TPL4', 4, 2, 500, '7777', 1, 'tpl')");
    // No entrytype is given, so the type has to come from the template. The class of service and
    // the first custom text are given as well as present in the template, which shows whose value
    // wins.
    ASSERT_EQ(AddUserEntry(&admin_, {{"templateid", {"500"}},
                                     {"customerid", {"1"}},
                                     {"locationid", {"1"}},
                                     {"usercallbackdn", {"4444"}},
                                     {"usercustomtext1", {"own"}},
                                     {"usercosid", {"3"}},
                                     {"surname", {"Entry"}}}),
              0)
        << rec_.Text();
    // Traced by field: template type 4 becomes user type 64; 3 and "own" are the request's; 7777
    // and 1 come from the template; the last field is empty because the template's own number TPL4
    // must not be copied to the new user.
    EXPECT_EQ(
        Column("SELECT UserType || '/' || CosID || '/' || RVDN || '/' || AutoPlay || '/' || Custom1 || '/' ||"
               " ifnull(MailboxNum, '')"
               " FROM QXMBoxUser WHERE LastName = 'Entry'"),
        "64/3/7777/1/own/");
    // The template has id 500, so a copied id would fail here and one generated after it passes.
    EXPECT_EQ(Column("SELECT MailboxID > 500 FROM QXMBoxUser WHERE LastName = 'Entry'"), "1")
        << "a generated mailbox id";
    EXPECT_EQ(Column("SELECT length(UserID) FROM QXMBoxUser WHERE LastName = 'Entry'"), "16");
    EXPECT_EQ(Column("SELECT count(*) FROM QXWebUserPref"), "0") << "only type-8 users have web preferences";
}

TEST_F(UserTest, TheTemplatesTypeMustFitTheUsersType) {
    // One template of type 2 and one of type 9. The cases show that the first suits a user of type
    // 2048 but not one of type 64, and that the second does not suit type 64.
    Exec(
        "INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, CosID, MailboxID)"
        " VALUES (randomblob(16), 1, 1, 'TPL2', 2, 1, 600), (randomblob(16), 1, 1, 'TPL9', 9, 1, 601)");
    struct Case {
        const char* tmpl;
        const char* type;
        int rc;
    } cases[] = {{"600", "2048", 0}, {"600", "64", 19}, {"601", "64", 19}};
    int n = 0;
    for (const Case& c : cases) {
        // Each case has its own number, 8100 to 8102, so the row count below cannot see a user
        // left by another case.
        const std::string mbx = "810" + std::to_string(n++);
        int rc = AddUserEntry(&admin_, {{"templateid", {c.tmpl}},
                                        {"entrytype", {c.type}},
                                        {"customerid", {"1"}},
                                        {"locationid", {"1"}},
                                        {"usermailboxnum", {mbx.c_str()}},
                                        {"usercallbackdn", {"1"}}});
        // Compares success with failure only; the exact nonzero code in the table is not checked.
        // What identifies the refusal is the error text, looked at below.
        EXPECT_EQ(rc == 0, c.rc == 0) << c.tmpl << "/" << c.type << ": " << rec_.Text();
        if (c.rc != 0) {
            EXPECT_NE(rec_.Text().find("60606,0,templateid"), std::string::npos) << rec_.Text();
            EXPECT_EQ(Column("SELECT count(*) FROM QXMBoxUser WHERE MailboxNum = '" + mbx + "'"), "0");
        }
    }
}

TEST_F(UserTest, AnAddNeedsItsTypeCustomerAndNumber) {
    // The expected text is code, level and attribute as the record prints them. Each of the first
    // two cases leaves out one required attribute, so the attribute named in the error is the one
    // that is missing.
    struct Case {
        const char* name;
        Attrs attrs;
        const char* error;
    } cases[] = {
        {"no customer",
         {{"entrytype", {"2048"}}, {"usermailboxnum", {"8201"}}, {"locationid", {"1"}}},
         "60605,0,customerid"},
        {"no number",
         {{"entrytype", {"2048"}}, {"customerid", {"1"}}, {"locationid", {"1"}}},
         "60605,0,usermailboxnum"},
        {"unknown type",
         {{"entrytype", {"7"}}, {"customerid", {"1"}}, {"usermailboxnum", {"8203"}}},
         "60606,0,entrytype"},
    };
    for (const Case& c : cases) {
        EXPECT_NE(AddUserEntry(&admin_, c.attrs), 0) << c.name;
        EXPECT_NE(rec_.Text().find(c.error), std::string::npos) << c.name << ": " << rec_.Text();
    }
    // A directory entry (64) needs no number.
    EXPECT_EQ(AddUserEntry(&admin_, {{"entrytype", {"64"}},
                                     {"customerid", {"1"}},
                                     {"locationid", {"1"}},
                                     {"usercallbackdn", {"5"}},
                                     {"surname", {"NoNumber"}}}),
              0)
        << rec_.Text();
}

// A plain caller never creates an administrator, with or without a password.
TEST_F(UserTest, RightsRulesRunEvenWithAPassword) {
    // Both runs must end at the same rights error. If a given password took a path of its own past
    // the rights rules, the first run would pass and the second would fail.
    for (bool with_password : {false, true}) {
        Attrs attrs = {{"entrytype", {"40"}},
                       {"customerid", {"1"}},
                       {"locationid", {"1"}},
                       {"usermailboxnum", {"8301"}},
                       {"isadministrator", {"1"}}};
        if (with_password) attrs.push_back({"usermailboxpsswd", {"482915"}});
        EXPECT_NE(AddUserEntry(&plain_, attrs), 0);
        EXPECT_NE(rec_.Text().find("60651,0,isadministrator"), std::string::npos) << rec_.Text();
    }
    EXPECT_EQ(Column("SELECT count(*) FROM QXMBoxUser WHERE MailboxNum = '8301'"), "0");
}

// "existingentry" lets given values through: only for the server's own requests.
TEST_F(UserTest, ExistingEntryIsForInternalRequestsAndMailboxlessAdministratorsOnly) {
    // The add carries a stored password form, which is what "existingentry" would let through. The
    // same attributes are tried by three callers, so the caller is the one thing that differs.
    const Attrs attrs = {{"entrytype", {"2048"}},      {"customerid", {"1"}},    {"locationid", {"1"}},
                         {"usermailboxnum", {"8401"}}, {"existingentry", {"1"}}, {"useroldpsswd1", {"ABCD"}}};
    EXPECT_NE(AddUserEntry(&admin_, attrs), 0);
    EXPECT_NE(rec_.Text().find("60651,0,existingentry"), std::string::npos) << rec_.Text();
    EXPECT_NE(AddUserEntry(&plain_, attrs), 0);
    ASSERT_EQ(AddUserEntry(&server_, attrs), 0) << rec_.Text();
    // The given text is hexadecimal and is stored as bytes: "ABCD" becomes two bytes, which hex()
    // turns back into the same four characters.
    EXPECT_EQ(Column("SELECT hex(OldPsswd1) FROM QXMBoxUser WHERE MailboxNum = '8401'"), "ABCD");
    AddUser("8402", 2048);
    EXPECT_NE(ModifyUser(&admin_, "8402", {{"existingentry", {"1"}}, {"givenname", {"Kept"}}}), 0);
    // A modify refuses the same attribute with 60652, where the add above used 60651, so a test
    // has to look for the code that belongs to its operation.
    EXPECT_NE(rec_.Text().find("60652,0,existingentry"), std::string::npos) << rec_.Text();
    // Without it the stored form is never written as given.
    ASSERT_EQ(AddUserEntry(&server_, {{"entrytype", {"2048"}},
                                      {"customerid", {"1"}},
                                      {"locationid", {"1"}},
                                      {"usermailboxnum", {"8403"}},
                                      {"usermailboxpsswdsalt", {"ABCD"}}}),
              0)
        << rec_.Text();
    // The add succeeds and the column stays null: without "existingentry" the given salt is
    // dropped quietly, even though the caller is the server itself.
    EXPECT_EQ(Column("SELECT typeof(MBoxPsswdSalt) FROM QXMBoxUser WHERE MailboxNum = '8403'"), "null");
}

TEST_F(UserTest, AModifyKeepsStoredFlagsOfDnsItListsAnew) {
    AddUser("8501", 8);
    const std::string id = "X'" + std::string(28, '0') + "8501'";
    // Stored with the flag off, which differs from what a newly listed number gets, so a kept flag
    // can be told from a default one.
    Exec("INSERT INTO QXMWI (UserID, MWIDNSortID, MWIDN, MWIDNEnabled) VALUES (" + id + ", 1, 'A', 0)");
    // Lists the numbers without their flags. A was stored and keeps its 0; B is new and gets 1.
    // Writing the list anew without first reading the old flags would turn A on as well.
    ASSERT_EQ(ModifyUser(&admin_, "8501", {{"usermwidn", {"A", "B"}}}), 0) << rec_.Text();
    EXPECT_EQ(Column("SELECT group_concat(MWIDN || '=' || MWIDNEnabled, ',') FROM (SELECT * FROM QXMWI WHERE "
                     "UserID = " +
                     id + " ORDER BY MWIDNSortID)"),
              "A=0,B=1");
    // Both extensions are new: they get an automatic logon of 0, unlike the 1 of a new MWI number,
    // and the id of the user's mailbox, 100001, the first one AddUser gives out.
    ASSERT_EQ(ModifyUser(&admin_, "8501", {{"userextensiondn", {"301", "302"}}}), 0) << rec_.Text();
    EXPECT_EQ(Column("SELECT group_concat(PhoneNumber || '=' || AutoLogon || '=' || MailboxID, ',') FROM"
                     " (SELECT * FROM KWStation WHERE UserID = " +
                     id + " ORDER BY StationID)"),
              "301=0=100001,302=0=100001");
}

TEST_F(UserTest, TheNanTimeFollowsNameAndNumberChangesAndEveryRemoteChange) {
    AddUser("8601", 8);
    AddUser("8602", 16);
    // Gives both users known values to compare with. The time is a plain "1", so a time written by
    // the class cannot be mistaken for it.
    Exec("UPDATE QXMBoxUser SET InfoLastModified = '1', FirstName = 'Old', Usertitle = 'T'");
    struct Case {
        const char* mailbox;
        Attrs attrs;
        bool stamped;
    } cases[] = {
        {"8601", {{"title", {"New"}}}, false},
        {"8601", {{"givenname", {"Old"}}}, false},  // the same value is no change
        {"8601", {{"givenname", {"New"}}}, true},
        {"8602", {{"title", {"New"}}}, true},
        {"8601", {{"givenname", {"Newer"}}, {"userinfolastmodified", {"77"}}}, false},
    };
    for (const Case& c : cases) {
        // The time is put back before each case, but names carry over from case to case. After the
        // third case the first name is "New", which is why the last one uses "Newer" to make a
        // real change.
        Exec("UPDATE QXMBoxUser SET InfoLastModified = '1'");
        ASSERT_EQ(ModifyUser(&admin_, c.mailbox, c.attrs), 0) << rec_.Text();
        const std::string stamp = Column(
            std::string("SELECT InfoLastModified FROM QXMBoxUser WHERE MailboxNum = '") + c.mailbox + "'");
        // A time that is neither the reset "1" nor the "77" given in the last case must have been
        // written by the class. The last case shows that a time in the request is kept even though
        // the name change would have set a new one.
        EXPECT_EQ(stamp != "1" && stamp != "77", c.stamped)
            << c.mailbox << " " << c.attrs[0].first << ": " << stamp;
    }
    // Changing a remote user must leave its type as it was.
    EXPECT_EQ(Column("SELECT UserType FROM QXMBoxUser WHERE MailboxNum = '8602'"), "16");
}

TEST_F(UserTest, OnlyTheReservedCallerChangesAnAdministratorsEntry) {
    AddUser("8701", 8, ", IsAdministrator", ", 1");
    AddUser("8702", 8);
    // Has the admin flag like admin_, and in addition the reserved id. That id is what lets it
    // change an administrator's entry; the flag alone is refused in the first case.
    Bound reserved;
    reserved.admin = true;
    reserved.id = kUserReservedId;
    plain_.id = std::u16string(28, u'0') + u"8702";
    // Shows that the special flag does not stand in for the reserved id.
    Bound special_admin;
    special_admin.admin = true;
    special_admin.special = true;
    struct Case {
        const char* name;
        Bound* who;
        const char* mailbox;
        Attrs attrs;
        bool ok;
    } cases[] = {
        {"another administrator", &admin_, "8701", {{"surname", {"A"}}}, false},
        // A password alone is a change of the entry too.
        {"another administrator's password", &admin_, "8701", {{"usermailboxpsswd", {"73914"}}}, false},
        {"another administrator's reset", &admin_, "8701", {{"usermailboxpsswd", {"-1", "-1"}}}, false},
        {"an administrator with special applications", &special_admin, "8701", {{"surname", {"S"}}}, false},
        {"the reserved caller", &reserved, "8701", {{"surname", {"R"}}}, true},
        {"the reserved caller's password", &reserved, "8701", {{"usermailboxpsswd", {"73915"}}}, true},
        {"an administrator on a plain user", &admin_, "8702", {{"surname", {"P"}}}, true},
        {"an administrator on a plain user's password",
         &admin_,
         "8702",
         {{"usermailboxpsswd", {"73916"}}},
         true},
    };
    for (const Case& c : cases) {
        int rc = ModifyUser(c.who, c.mailbox, c.attrs);
        // The rights rules' answer (the password library behind them needs keys this test has not).
        const bool denied = rec_.Text().find("60652,0,isadministrator") != std::string::npos;
        // Looks for the rights code in the text instead of at the returned code, since a password
        // change may fail later for a reason that has nothing to do with rights.
        EXPECT_EQ(denied, !c.ok) << c.name << ": " << rec_.Text();
        // Surname changes have nothing behind the rights rules that could fail here, so for them
        // the returned code can be checked too.
        if (c.attrs[0].first == std::string("surname")) EXPECT_EQ(rc == 0, c.ok) << c.name;
    }
    // The super administrator stays one.
    Exec("UPDATE QXMBoxUser SET UserID = X'20E2B463F919CF11ABFD0020AF3DFD34' WHERE MailboxNum = '8701'");
    // The same caller that was allowed to change this administrator's surname may not take the
    // flag away once the row has the built-in id. The code differs from the ordinary refusal,
    // 60655 against 60652.
    EXPECT_NE(ModifyUser(&reserved, "8701", {{"isadministrator", {"0"}}}), 0);
    EXPECT_NE(rec_.Text().find("60655,0,isadministrator"), std::string::npos) << rec_.Text();
    EXPECT_EQ(Column("SELECT IsAdministrator FROM QXMBoxUser WHERE MailboxNum = '8701'"), "1");
}

TEST_F(UserTest, TheInitialisationEventIsRaisedOnceAfterTheCommit) {
    AddUser("8801", 8);
    qx::test::TraceCapture trace;
    // The second round writes the same time again. As the value does not change, it must not raise
    // the event a second time.
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(ModifyUser(&admin_, "8801", {{"userinitializationtime", {"315526461"}}}), 0) << rec_.Text();
    EXPECT_EQ(Column("SELECT InitializationTime FROM QXMBoxUser WHERE MailboxNum = '8801'"), "315526461");
    const std::string text = trace.Text();
    std::size_t count = 0;
    // Counts by searching on from one character past the last hit, until find returns npos.
    for (std::size_t at = text.find("Mailbox '8801' has been initialized"); at != std::string::npos;
         at = text.find("Mailbox '8801' has been initialized", at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << text;
}

TEST_F(UserTest, AFailedAddLeavesNothingAndRemovesTheFilesItMade) {
    // The insert fails after the files were made (a second add of the same
    // number fails on the unique mailbox).
    AddUser("8901", 8);
    // The number exists, so the insert breaks the unique constraint at a point where folder and
    // spoken name have been made already.
    EXPECT_NE(AddUserEntry(&admin_, {{"entrytype", {"8"}},
                                     {"customerid", {"1"}},
                                     {"locationid", {"1"}},
                                     {"usermailboxnum", {"8901"}}}),
              0);
    EXPECT_EQ(Column("SELECT count(*) FROM QXMBoxUser WHERE MailboxNum = '8901'"), "1");
    // AddUser wrote just a row and no files, so the existing user contributes nothing and both
    // counts must be back at 0.
    EXPECT_EQ(Folders1(), 0);
    EXPECT_EQ(SpokenNames1(), 0);
}

// ---------------------------------------------------------------- links

class UserLinkTest : public UserTest {
  protected:
    // The base setup has to come first, because Exec needs its database. The server row goes in
    // before the profile, which names server 0 as both its source and its destination.
    void SetUp() override {
        UserTest::SetUp();
        InstallUserDirSyncLinks();
        Exec("INSERT OR IGNORE INTO QXDirSyncServer (ServerID) VALUES (0)");
        Exec(
            "INSERT INTO QXDirSyncSchemaProf (SchemaProfID, Name, SrcServerID, DestServerID) VALUES (5, "
            "'AD', 0, 0)");
        AddUser("9301", 8);
    }
    // The link seam, the fault hook and the library's database are released first, while the base
    // fixture's database still exists.
    void TearDown() override {
        SetUserDirSyncSeam(nullptr);
        qxsync_set_fault_hook(nullptr);
        qxsync_set_database(nullptr);
        UserTest::TearDown();
    }
    std::string Link() {
        return Column(
            "SELECT SchemaProfID || '/' || SourceValues || '/' || DestValues FROM QXDirSyncEntryMap");
    }
    // The id AddUser gives 9301, as the 32 hexadecimal digits in which the link table holds it.
    const std::string id_ = std::string(28, '0') + "9301";
};

TEST_F(UserLinkTest, BothAttributesLinkAnEmptyValueUnlinksOneAloneDoesNothing) {
    // A key without a profile cannot say which link is meant. The modify succeeds and no link is
    // made.
    ASSERT_EQ(ModifyUser(&admin_, "9301", {{"userexternaldirkey", {"guid-1"}}}), 0) << rec_.Text();
    EXPECT_EQ(Link(), "<none>");
    ASSERT_EQ(
        ModifyUser(&admin_, "9301", {{"userexternaldirkey", {"guid-1"}}, {"userexternaldirprofid", {"5"}}}),
        0)
        << rec_.Text();
    EXPECT_EQ(Link(), "5/guid-1/" + id_) << rec_.Text();
    // The profile alone must leave the link as it is. A missing key is not an empty key: the empty
    // one below removes the link.
    ASSERT_EQ(ModifyUser(&admin_, "9301", {{"userexternaldirprofid", {"5"}}}), 0);
    EXPECT_EQ(Link(), "5/guid-1/" + id_);
    ASSERT_EQ(ModifyUser(&admin_, "9301", {{"userexternaldirkey", {""}}, {"userexternaldirprofid", {"5"}}}),
              0)
        << rec_.Text();
    EXPECT_EQ(Link(), "<none>");
    // A user never linked: only the lookup.
    ASSERT_EQ(ModifyUser(&admin_, "9301", {{"userexternaldirkey", {""}}, {"userexternaldirprofid", {""}}}),
              0);
    EXPECT_EQ(Link(), "<none>");
}

TEST_F(UserLinkTest, AFailedLinkLeavesItsCodeAndTheModifyStands) {
    ASSERT_EQ(
        ModifyUser(
            &admin_, "9301",
            {{"surname", {"Kept"}}, {"userexternaldirkey", {"guid-2"}}, {"userexternaldirprofid", {"77"}}}),
        0);
    // Profile 77 does not exist. The modify still returns 0, since the user's own change was
    // committed before the link was tried, so a caller learns of the failed link only from the
    // record.
    EXPECT_NE(rec_.Text().find("60681,0,userid"), std::string::npos) << rec_.Text();
    EXPECT_EQ(Column("SELECT LastName FROM QXMBoxUser WHERE MailboxNum = '9301'"), "Kept");
    // Fails one named call of the link library and lets the others through with 0. The resulting
    // code, 60685, differs from the 60681 above, so the record shows which step went wrong.
    qxsync_set_fault_hook(
        [](const char* call) -> long { return std::string_view(call) == "get_target_key" ? 9 : 0; });
    ASSERT_EQ(
        ModifyUser(&admin_, "9301", {{"userexternaldirkey", {"guid-2"}}, {"userexternaldirprofid", {"5"}}}),
        0);
    EXPECT_NE(rec_.Text().find("60685,0,userid"), std::string::npos) << rec_.Text();
    EXPECT_EQ(Link(), "<none>");
}

// The add's one commit is the framework's: a commit that fails leaves no user,
// no side rows, no link, and the undo runs.
long FailCommit(const char* call) {
    // Fails calls named "commit" and lets others pass, so the statements of an operation run as
    // usual and are lost at the very end.
    return std::string_view(call) == "commit" ? QXldap_SQL_eSQLInternal : 0;
}

TEST_F(UserLinkTest, TheOperationCommitsOnceAndLinksOnlyAfterTheCommit) {
    qx::sql::SetFaultHook(&FailCommit);
    // The add touches every store at once: the user row, a side row, files on the volume and a
    // link. A failed commit must leave no trace in any of them.
    EXPECT_NE(AddUserEntry(&admin_, {{"entrytype", {"40"}},
                                     {"customerid", {"1"}},
                                     {"locationid", {"1"}},
                                     {"usermailboxnum", {"9302"}},
                                     {"usermwidn", {"9302"}},
                                     {"usermwidnenabled", {"1"}},
                                     {"userexternaldirkey", {"guid-3"}},
                                     {"userexternaldirprofid", {"5"}}}),
              0);
    // Taken off before the second add, which needs its commit to work. The checks in between read
    // through SQLite directly and would not notice the hook.
    qx::sql::SetFaultHook(nullptr);
    EXPECT_EQ(Column("SELECT count(*) FROM QXMBoxUser WHERE MailboxNum = '9302'"), "0");
    EXPECT_EQ(Column("SELECT count(*) FROM QXMWI WHERE MWIDN = '9302'"), "0");
    // Linking comes after the commit. Done earlier, it could leave a link to a user that was
    // rolled back.
    EXPECT_EQ(Link(), "<none>");
    EXPECT_EQ(Folders1(), 0) << "the undo removed the folder";
    EXPECT_EQ(SpokenNames1(), 0);
    // The same add without the failure commits and links.
    ASSERT_EQ(AddUserEntry(&admin_, {{"entrytype", {"40"}},
                                     {"customerid", {"1"}},
                                     {"locationid", {"1"}},
                                     {"usermailboxnum", {"9302"}},
                                     {"usermwidn", {"9302"}},
                                     {"usermwidnenabled", {"1"}},
                                     {"userexternaldirkey", {"guid-3"}},
                                     {"userexternaldirprofid", {"5"}}}),
              0)
        << rec_.Text();
    EXPECT_EQ(Column("SELECT count(*) FROM QXMWI WHERE MWIDN = '9302'"), "1");
    EXPECT_EQ(Column("SELECT SourceValues FROM QXDirSyncEntryMap"), "guid-3");
}

// ---------------------------------------------------------------- mailbox files

// Type 40 has the files of a local mailbox and no generated password (which
// needs the root's cipher; the end-to-end test adds type-8 users).
class UserMailboxTest : public UserTest {
  protected:
    // The order counts: a test replaces the number through index 3. The pointers are kept as they
    // are, so the strings behind them must live until the add is done. With uservolumeignore the
    // class picks the volume; without it and without a volume id, the user would get volume 1
    // unchecked.
    Attrs Mailbox(const char* number, const char* type = "40") {
        return {{"entrytype", {type}},
                {"customerid", {"1"}},
                {"locationid", {"1"}},
                {"usermailboxnum", {number}},
                {"uservolumeignore", {"1"}}};
    }
    std::string Stored(const char* column, const char* mailbox) {
        return Column(std::string("SELECT ") + column + " FROM QXMBoxUser WHERE MailboxNum = '" + mailbox +
                      "'");
    }
    static std::u16string W(const std::string& s) { return qx::text::FromUtf8(s); }
};

TEST_F(UserMailboxTest, ANewUserGetsAFolderARecordingsFileAndASpokenNameOnTheChosenVolume) {
    ASSERT_EQ(AddUserEntry(&admin_, Mailbox("5101")), 0) << rec_.Text();
    EXPECT_EQ(Stored("VolumeID", "5101"), "1");
    const std::string folder = Stored("szFolderName", "5101");
    const std::string recordings = Stored("UserRecordings", "5101");
    const std::string spoken = Stored("SpokenNamePath", "5101");
    // rfind with position 0 is a starts-with test. The stored names begin with "_F1.", unlike the
    // cabinet paths in Folders1, which separate the volume with a backslash.
    EXPECT_EQ(folder.rfind("_F1.", 0), 0u) << folder;
    EXPECT_EQ(recordings.rfind("_F1.", 0), 0u) << recordings;
    EXPECT_EQ(spoken.rfind("_F1.", 0), 0u) << spoken;
    EXPECT_EQ(Entries(W(folder)), 1) << "the recordings file is in the folder";
    EXPECT_EQ(Folders1(), 1);
    EXPECT_EQ(SpokenNames1(), 1);
    // Recorded greetings need no folder; a recorded spoken name no spoken-name file.
    Attrs greetings = Mailbox("5102");
    greetings.push_back({"userintpergrtrecorded", {"1"}});
    ASSERT_EQ(AddUserEntry(&admin_, greetings), 0) << rec_.Text();
    // The folder name is stored empty, not null, and the folder count stays at the 1 of the first
    // user. The spoken name is still made, so that count rises to 2.
    EXPECT_EQ(Stored("szFolderName", "5102"), "");
    EXPECT_EQ(Folders1(), 1);
    EXPECT_EQ(SpokenNames1(), 2);
    Attrs all = greetings;
    // Index 3 is the mailbox number in the list from Mailbox; it must change because 5102 is taken
    // now.
    all[3].second = {"5103"};
    all.push_back({"spokennamerecorded", {"1"}});
    ASSERT_EQ(AddUserEntry(&admin_, all), 0) << rec_.Text();
    EXPECT_EQ(Folders1(), 1);
    EXPECT_EQ(SpokenNames1(), 2);
    // A type-2048 user has no files.
    ASSERT_EQ(AddUserEntry(&admin_, Mailbox("5105", "2048")), 0) << rec_.Text();
    EXPECT_EQ(Folders1(), 1);
    EXPECT_EQ(SpokenNames1(), 2);
}

TEST_F(UserMailboxTest, TheVolumeIsTheGivenOneWhenItExistsElseTheChosenOne) {
    // A second volume makes the choice visible. With volume 1 alone, a given, a chosen and a
    // defaulted volume would look the same.
    ASSERT_TRUE(qx::mmfs::CreateVolume(102).ok());
    // The second volume in the list weighs far more.
    std::filesystem::create_directories(root_.path() / "etc");
    std::ofstream(root_.path() / "etc" / "kwhal.conf") << "volume 0 10\nvolume 1 1000\n";
    struct Case {
        const char* name;
        Attrs extra;  // besides type, customer, location and number
        const char* stored;
    } cases[] = {
        {"the name form", {{"uservolumeid", {"_F102"}}}, "102"},
        {"the number", {{"uservolumeid", {"102"}}}, "102"},
        {"an unknown volume: the chosen one", {{"uservolumeid", {"7"}}}, "102"},
        {"neither: 1 unchecked", {}, "1"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Kept in a variable for the whole round, because the attribute list stores just the
        // pointer to its characters.
        const std::string number = std::to_string(5201 + n++);
        Attrs attrs = {{"entrytype", {"40"}},
                       {"customerid", {"1"}},
                       {"locationid", {"1"}},
                       {"usermailboxnum", {number.c_str()}}};
        for (const auto& e : c.extra) attrs.push_back(e);
        ASSERT_EQ(AddUserEntry(&admin_, attrs), 0) << c.name << ": " << rec_.Text();
        EXPECT_EQ(Stored("VolumeID", number.c_str()), c.stored) << c.name;
        // Cuts "_F", the volume number and the dot out of the folder name: 3 plus the length of
        // the number, so 6 characters for "_F102." and 4 for "_F1.". This proves that the folder
        // is on the volume that the row names.
        EXPECT_EQ(Stored("substr(szFolderName, 1, 3 + length(VolumeID))", number.c_str()),
                  std::string("_F") + c.stored + ".")
            << c.name;
    }
}

TEST_F(UserMailboxTest, EveryVolumeFullFailsWith60615AndMakesNothing) {
    // A quota that the volume already fills.
    ASSERT_TRUE(qx::mmfs::SetVolumeQuota(1, 1).ok());
    EXPECT_NE(AddUserEntry(&admin_, Mailbox("5301")), 0);
    // The error names the volume attribute although the request gave no volume, as it was the
    // choice of one that failed.
    EXPECT_EQ(FirstError(rec_), (std::pair<long, std::string>{60615, "uservolumeid"})) << rec_.Text();
    EXPECT_EQ(Stored("count(*)", "5301"), "0");
    ASSERT_TRUE(qx::mmfs::SetVolumeQuota(1, 0).ok());
    EXPECT_EQ(Folders1(), 0);
}

// Overrides one call and inherits the rest, so the folder is made as usual and the failure strikes
// at the spoken-name file.
class FailingObm : public CQXUserFilesPlatform {
  public:
    int CreateSystemFile(std::uint32_t, std::uint32_t, char16_t*) override { return KWosa_eDISK_FULL; }
};

// Fails by an exception where the class above returns a code. Both must lead to the same error and
// the same clean-up, so the add has to catch what the platform throws.
class TimedOutMutex : public CQXUserFilesPlatform {
  public:
    int WithMutex(const char16_t*, std::uint32_t, int (*)(void*), void*) override {
        throw std::runtime_error("timed out");
    }
};

TEST_F(UserMailboxTest, AFailureAfterTheFolderWasMadeLeavesNoFileBehind) {
    FailingObm obm;
    TimedOutMutex mutex;
    // Each row makes the add fail at a different step. A null platform means the normal one, and
    // code 0 marks the row whose error is not compared. The last row fails after the insert, so
    // there the user row has to go as well as the files.
    struct Case {
        const char* name;
        CQXUserFilesPlatform* platform;
        const char* failing_call;  // of the message library
        long code;
    } cases[] = {
        {"the spoken-name file cannot be made", &obm, nullptr, 60617},
        {"the mutex times out", &mutex, nullptr, 60617},
        {"the recordings file cannot be made", nullptr, "CreateUserFile", 60615},
        {"the validator after the insert", nullptr, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUserFilesPlatform(c.platform);
        // Makes the first call of that name fail. The folder has been created by then, which
        // leaves something to remove.
        if (c.failing_call) folders_.FailCall(c.failing_call, 1, QXmsg_eFAILED);
        Attrs attrs = Mailbox("5401");
        // An MWI number that another user has already makes the after-add fail.
        if (c.code == 0) {
            // The new user asks for 5499 as its MWI number, which is now the mailbox number of
            // someone else.
            AddUser("5499", 40);
            attrs.push_back({"usermwidn", {"5499"}});
        }
        EXPECT_NE(AddUserEntry(&admin_, attrs), 0);
        SetUserFilesPlatform(nullptr);
        if (c.code) EXPECT_EQ(FirstError(rec_), (std::pair<long, std::string>{c.code, "uservolumeid"}));
        // Four things must be gone: the row, the folder, the spoken name and each open library
        // handle. The cases share number 5401, so a leftover would also upset the next one.
        EXPECT_EQ(Stored("count(*)", "5401"), "0");
        EXPECT_EQ(Folders1(), 0);
        EXPECT_EQ(SpokenNames1(), 0);
        EXPECT_EQ(folders_.OpenHandles(), 0u);
    }
}

// ---------------------------------------------------------------- first mailbox message

class UserFirstMessageTest : public UserMailboxTest {
  protected:
    void SetUp() override {
        UserMailboxTest::SetUp();
        previous_sink_ = nullptr;
        QXmta_SetSink(&mta_);
        // A fixed time, later than the 1000000000 in the recording's header, so a copy stamped
        // with the time of the add could be told from the recording itself.
        SetOcClock([]() -> std::time_t { return 1700000000; });
        // The customer's recorded message, made in 2001.
        char16_t path[QXmsg_kFolderPathChars] = u"imm";
        QXmsg_tFolderHandle* imm = nullptr;
        // Folder, message and part are opened one inside the other and closed in reverse order. A
        // handle left open here would be counted by the OpenHandles check in the test.
        ASSERT_EQ(folders_.CreateFolder(u"1", QXmsg_fkCustomer, path, &imm), 0);
        char16_t name[QXmsg_kNameChars] = u"welcome";
        QXmsg_tMessageHandle* m = nullptr;
        ASSERT_EQ(folders_.CreateMessage(imm, name, 1, 0, &m), 0);
        QXmsg_tPartHandle* part = nullptr;
        QXmsg_tPartDesc desc{};
        ASSERT_EQ(folders_.CreatePart(m, -1, QXmsg_ctHeader, 1, &desc, &part), 0);
        QXmsg_tHeader header{};
        header.submitTime = header.deliveryTime = header.creationTime = 1000000000;
        ASSERT_EQ(folders_.SetHeader(part, &header), 0);
        ASSERT_EQ(folders_.ClosePart(&part), 0);
        ASSERT_EQ(folders_.CloseMessage(&m, 0), 0);
        ASSERT_EQ(folders_.CloseFolder(&imm), 0);
        // Switches the first message on for customer 1, the customer that Mailbox puts its users
        // in. The name must match the message created above.
        Exec(
            "UPDATE QXCustProf SET FirstMailboxMessageRecorded = 1, FirstMailboxMessageMail = 'welcome'"
            " WHERE CustID = 1");
    }
    // The clock and the sink are global as well; the sink lives in this fixture and must be
    // detached before it is destroyed.
    void TearDown() override {
        SetOcClock(nullptr);
        QXmta_SetSink(nullptr);
        UserMailboxTest::TearDown();
    }
    // The copy's system tags and header times in "folder"; "<none>" without it.
    std::string Copy(const std::string& folder) {
        QXmsg_tFolderHandle* f = nullptr;
        if (folders_.OpenFolder(W(folder).c_str(), nullptr, &f) != 0) return "<no folder>";
        QXmsg_tMessageHandle* m = nullptr;
        std::string out = "<none>";
        if (folders_.OpenMessage(f, u"welcome", 0, &m) == 0) {
            // The tags come from a search that reads the first message of the folder, the times
            // from the opened message. The two belong together as long as the folder holds this
            // one message.
            QXmsg_tMsgFilter filter{};
            folders_.ReadyMessageFilter(&filter);
            QXmsg_tMsgData data{};
            folders_.GetNextMessage(f, &filter, 0, nullptr, nullptr, &data);
            folders_.EndMessageSearch(&filter);
            QXmsg_tPartHandle* part = nullptr;
            QXmsg_tHeader h{};
            folders_.OpenPart(m, 1, &part);
            folders_.GetHeader(part, &h);
            folders_.ClosePart(&part);
            char text[64];
            // "%#x" prints zero as a plain "0" without a prefix, so a message without system tags
            // gives a text that starts with "0 " and not "0x0 ".
            std::snprintf(text, sizeof text, "%#x %u %u %u", static_cast<unsigned>(data.systemTags),
                          static_cast<unsigned>(h.submitTime), static_cast<unsigned>(h.deliveryTime),
                          static_cast<unsigned>(h.creationTime));
            out = text;
            folders_.CloseMessage(&m, 0);
        }
        folders_.CloseFolder(&f);
        return out;
    }
    qx::spool::RecordingSink mta_;
    qx::spool::CallSink* previous_sink_;
};

TEST_F(UserFirstMessageTest, AGrPartnerUserNeverGetsTheFirstMessage) {
    ASSERT_EQ(Copy("_F1\\cust\\cust1\\imm"), "0 1000000000 1000000000 1000000000") << "the recording";
    ASSERT_EQ(AddUserEntry(&admin_, Mailbox("5601", "40")), 0) << rec_.Text();
    EXPECT_EQ(Copy(Stored("szFolderName", "5601")), "<none>");
    EXPECT_TRUE(mta_.calls().empty());
    EXPECT_EQ(folders_.OpenHandles(), 0u);
}

// ---------------------------------------------------------------- delete

TEST_F(UserMailboxTest, TheBuiltInEntriesAndUnknownUsersAreNotDeleted) {
    // A row with the built-in id that the test of administrators also uses. The number 9999 is
    // arbitrary; it is the id that must protect the row.
    Exec(
        "INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, CosID) VALUES"
        " (X'20E2B463F919CF11ABFD0020AF3DFD34', 1, 1, '9999', 8, 1)");
    // The seeded reserved entry is moved to location 1, because DeleteUser names that location and
    // would not reach it elsewhere.
    Exec("UPDATE QXMBoxUser SET LocationID = 1 WHERE MailboxNum = '010101'");
    for (const char* builtin : {"9999", "010101"}) {
        EXPECT_NE(DeleteUser(&admin_, builtin), 0);
        EXPECT_EQ(FirstError(rec_).first, 60653) << builtin << rec_.Text();
        EXPECT_EQ(Stored("count(*)", builtin), "1");
    }
    EXPECT_NE(DeleteUser(&admin_, "5801"), 0);
    // 5801 was not added. The delete has to fail with a code of its own instead of reporting
    // success for nothing removed.
    EXPECT_NE(rec_.Text().find("60737"), std::string::npos) << rec_.Text();
}

TEST_F(UserMailboxTest, ADeleteRemovesTheSideRowsThenCommitsThenRemovesTheFiles) {
    ASSERT_EQ(AddUserEntry(&admin_, Mailbox("5901")), 0) << rec_.Text();
    // The same 32 digits serve twice: as a blob literal for the main database and as plain text
    // for the conference file, where the user id is stored as text.
    const std::string id = Column("SELECT hex(UserID) FROM QXMBoxUser WHERE MailboxNum = '5901'");
    Exec("INSERT INTO QXMWI (UserID, MWIDNSortID, MWIDN) VALUES (X'" + id + "', 1, '5901')");
    Exec("INSERT INTO QXPdl (UserID, PDLNumber) VALUES (X'" + id + "', 1)");
    {
        sqlite3* db = nullptr;
        sqlite3_open((root_.path() / "db" / "csu.db").string().c_str(), &db);
        sqlite3_exec(db, ("INSERT INTO CsuConference (UserID, Name) VALUES ('" + id + "', 'weekly')").c_str(),
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    ASSERT_EQ(Folders1(), 1);
    // A failing commit keeps the user and its files.
    qx::sql::SetFaultHook(&FailCommit);
    // The files are removed after the commit for this reason: had they gone first, the failed
    // commit would leave a user whose folder and spoken name no longer exist.
    EXPECT_NE(DeleteUser(&admin_, "5901"), 0);
    qx::sql::SetFaultHook(nullptr);
    EXPECT_EQ(Stored("count(*)", "5901"), "1");
    EXPECT_EQ(Folders1(), 1);
    EXPECT_EQ(SpokenNames1(), 1);
    // The second attempt succeeds, which also shows that the failed one left the user complete
    // enough to be deleted.
    ASSERT_EQ(DeleteUser(&admin_, "5901"), 0) << rec_.Text();
    EXPECT_EQ(Stored("count(*)", "5901"), "0");
    EXPECT_EQ(Column("SELECT count(*) FROM QXMWI WHERE UserID = X'" + id + "'"), "0");
    EXPECT_EQ(Column("SELECT count(*) FROM QXPdl WHERE UserID = X'" + id + "'"), "0");
    sqlite3* db = nullptr;
    sqlite3_open((root_.path() / "db" / "csu.db").string().c_str(), &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM CsuConference", -1, &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    // The conference file is a separate database, so the main transaction does not cover it; its
    // row has to be removed by a step of its own.
    EXPECT_EQ(sqlite3_column_int(st, 0), 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    EXPECT_EQ(Folders1(), 0);
    EXPECT_EQ(SpokenNames1(), 0);
    // A user without side rows deletes cleanly; a type-1024 user removes no file.
    AddUser("5902", 1024, ", szFolderName, SpokenNamePath", ", '_F1.5', '_F1.6'");
    // Forgets the calls of the deletes above, one of which removed a folder, so that the list
    // shows this delete alone.
    folders_.ClearCalls();
    ASSERT_EQ(DeleteUser(&admin_, "5902"), 0) << rec_.Text();
    const auto calls = folders_.Calls();
    // The row does name a folder and a spoken name. For type 1024 the class must not act on them.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "DeleteFolder"), 0);
}

// The built-in initial password is a setting of an owner-only file.
TEST(UserSettings, TheInitialPasswordComesFromAnOwnerOnlyFileWithItsDefault) {
    // A root of its own and a plain TEST: the loader needs a path and nothing of the user fixture,
    // neither database nor volume.
    qx::testing::TempRoot root;
    const std::string path = (root.path() / "users.conf").string();
    struct Case {
        const char* name;
        const char* text;  // none: no file
        mode_t mode;
        bool ok;
        std::u16string want;
    } cases[] = {
        {"no file", nullptr, 0600, true, u"390613"},
        {"no setting", "# nothing\n", 0600, true, u"390613"},
        {"a setting", "InitialPassword=481920\n", 0600, true, u"481920"},
        {"others may read it", "InitialPassword=481920\n", 0644, false, u""},
        {"not six digits", "InitialPassword=12ab56\n", 0600, false, u""},
        {"too long", "InitialPassword=1234567\n", 0600, false, u""},
    };
    for (const Case& c : cases) {
        // Removed before every case, so neither the text nor the mode of the last one carries over
        // and the case without a file really has none. Removing a file that is not there is no
        // error.
        std::filesystem::remove(path);
        if (c.text) {
            // The temporary stream closes at the end of this statement, so the text is written out
            // before the mode is changed.
            std::ofstream(path) << c.text;
            ::chmod(path.c_str(), c.mode);
        }
        std::u16string got;
        std::string why;
        EXPECT_EQ(LoadUserInitialPasswordFrom(path, &got, &why), c.ok) << c.name << ": " << why;
        // On failure the output is not compared, since the loader leaves it untouched then and a
        // caller must not use it.
        if (c.ok) EXPECT_EQ(got, c.want) << c.name;
        // Matters most for the file with the wrong mode, which holds exactly this value: the
        // reason may name the path and the setting, but not repeat the password.
        EXPECT_EQ(why.find("481920"), std::string::npos) << "the value is never in the reason";
    }
}

// A remote user's number resolves through the network locations' codes to
// the number and location it is stored with.
TEST_F(UserTest, ARemoteUsersNumberIsStoredAtTheLocationItsPrefixNames) {
    // Builds the chain the number is resolved through: code 55 belongs to location 30, and
    // location 30 to server 7. The later rows refer to the earlier ones, so the order should be
    // kept.
    Exec(
        "INSERT OR IGNORE INTO QXMsgServer (ServerID, CustID, Name, FQDN) VALUES (7, 1, 'remote', "
        "'r.example')");
    Exec("INSERT OR IGNORE INTO QXLocation (LocationID, CustID, Name) VALUES (30, 1, 'Far')");
    Exec("INSERT OR REPLACE INTO QXMsgLocation (Location, ServerId, DialPlan) VALUES (30, 7, 2)");
    Exec("INSERT INTO QXCodes (Location, Type, Code) VALUES (30, 1, '55')");
    // The request says location 1, but the prefix decides. 551234 splits into code 55, which names
    // location 30, and the rest 1234, so the user is stored as 1234 at 30.
    ASSERT_EQ(AddUserEntry(&admin_, {{"entrytype", {"16"}},
                                     {"customerid", {"1"}},
                                     {"locationid", {"1"}},
                                     {"usermailboxnum", {"551234"}},
                                     {"surname", {"Remote"}}}),
              0)
        << rec_.Text();
    EXPECT_EQ(Column("SELECT MailboxNum || '@' || LocationID FROM QXMBoxUser WHERE LastName = 'Remote'"),
              "1234@30");
    // A number no code resolves is refused with the checker's code.
    EXPECT_NE(AddUserEntry(&admin_, {{"entrytype", {"16"}},
                                     {"customerid", {"1"}},
                                     {"locationid", {"1"}},
                                     {"usermailboxnum", {"991234"}}}),
              0);
    // No code starts with 99. The check leaves the number of the error open and asks only that it
    // be reported against the mailbox number.
    EXPECT_NE(rec_.Text().find(",0,usermailboxnum"), std::string::npos) << rec_.Text();
}

}  // namespace
