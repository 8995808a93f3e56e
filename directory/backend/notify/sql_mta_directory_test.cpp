// The transfer-agent notifier's directory on a real SQLite database made from
// the shipped schema.
#include "directory/backend/notify/sql_mta_directory.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "directory/backend/notify/notify_mta.h"
#include "platform/mta/qxmta.h"
#include "platform/sql/qxsql.h"
#include "platform/text/text.h"

namespace qx::notify {
namespace {

namespace fs = std::filesystem;
using qx::text::ToUtf8;

// This is the text form of the seeded user's UserID blob: 32 hex digits for 16 bytes. It must stay
// equal to the X'...' literals in SetUp, or the lookups by user id find no row.
constexpr char16_t kUserId[] = u"00112233445566778899AABBCCDDEEFF";

// Gives each test its own freshly built database file, with dir_ reading it through sql_. Exec and
// Scalar go round the SQL classes on short-lived raw SQLite connections, so seeding and checking
// do not depend on the code under test. A fatal failure in SetUp makes gtest skip the test body,
// so a test never runs on a half-made database.
class SqlMtaDirectoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time on separate files. Tests
        // within one process share the name, which works because they run one after another.
        path_ = (fs::temp_directory_path() / ("sqlmtadir_" + std::to_string(::getpid()) + ".db")).string();
        // A file left by an earlier run under the same process id would make the schema and the
        // inserts run on old tables and rows.
        Remove();
        // An unreadable schema file yields an empty script, which SQLite accepts. The failure then
        // shows up in the inserts below, as a missing table.
        std::ifstream in(QX_SOURCE_DIR "/data/db/tarn.sql");
        std::ostringstream sql;
        sql << in.rdbuf();
        Exec(sql.str());
        // Several rows are there to be passed over or reordered. Location 7 has a second code of
        // another Type, mailbox 18 owns a special-user row but no user row, and rule 2 is
        // disabled. Stations (20, 10), application ids (4, 2) and lists (2, 1) go in backwards, so
        // output in ascending order proves that the query sorts. Changing a value here means
        // changing the literal texts the tests expect.
        Exec(R"sql(
            INSERT OR REPLACE INTO QXCOS (CosID, CustID, CosName) VALUES (2, 1, 'Gold');
            INSERT INTO QXLocalLanguage (LocalLangId, LocalLangName) VALUES (3, 'Deutsch');
            INSERT INTO QXLocation (LocationID, CustID, Name) VALUES (7, 1, 'Far');
            INSERT INTO QXMsgLocation (Location, ServerId, ESN_AccessCode1, ESNMailAddress, DialPlan, CDPMailAddress)
              VALUES (7, 4, '6', '77', 2, 'CDP7'), (8, 5, '6', '88', 1, 'CDP8');
            INSERT INTO QXCodes (Location, Type, Code) VALUES (7, 8, '81'), (7, 9, 'other');
            INSERT INTO QXMasterKey (KeyID, KeyValue, Type, Version) VALUES (5, X'A1B2C3', 'Key', 2);
            INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, FirstName, LastName, CosID,
                                    TimeLastModified, MailboxID, Usertitle, IsAdministrator, SpokenNameRecorded,
                                    ExtPerGrtRecorded, LogonStatus, PrefLanguages, MBoxPsswd, MBoxPsswdVersion,
                                    MBoxPsswdKeyID, SyncStatus, ManualResyncStatus, UserTimestamp, PDLTimestamp)
              VALUES (X'00112233445566778899AABBCCDDEEFF', 1, 7, '4711', 8, 'Ada', 'Lovelace', 2,
                      20261201, 17, 'Countess', 1, 1, 1, 1, 3, X'C1F0', 2, 5, 1, 1,
                      X'0100000000000000', X'0200000000000000');
            INSERT INTO KWStation (StationID, UserID, PhoneNumber, AutoLogon)
              VALUES (20, X'00112233445566778899AABBCCDDEEFF', '5552', 0),
                     (10, X'00112233445566778899AABBCCDDEEFF', '5551', 1);
            INSERT INTO QXQVMSpecialUser (MailboxID, QVMAppId) VALUES (17, 4), (17, 2), (18, 9);
            INSERT INTO QXRNTargets (TargetID, UserID, TargetDN, EmailAdr, RNEnabled)
              VALUES (2, X'00112233445566778899AABBCCDDEEFF', '5559', 'a@example.org', 1);
            INSERT INTO QXMsgRule (RuleID, MailboxID, RuleEnabled, RecipientAddress)
              VALUES (1, 17, 1, 'first@example.org'), (2, 17, 0, 'second@example.org');
            INSERT INTO QXEmailServer (ServerID, IPAddress, FQDN) VALUES (3, '192.0.2.9', 'mail.example.org');
            INSERT INTO QXEmailAccount (EmailID, MailboxID, ServerID, UserName, AccountName, LDAPSrvAccName,
                                        LDAPSrvPassword, LDAPSrvPsswdKeyID, LDAPSrvPasswordVer)
              VALUES (1, 17, 3, 'ada', 'Ada at work', 'ldapada', 'secret', 0, 1);
            INSERT INTO QXPdl (UserID, PDLNumber, PDLTextName, SpokenNameRecorded, PDLAddressList)
              VALUES (X'00112233445566778899AABBCCDDEEFF', 2, 'Team', 0, 'i200@7|x' || char(13) || 'm100@x'),
                     (X'00112233445566778899AABBCCDDEEFF', 1, 'Empty', 1, '');
        )sql");
        // Opened only now, when tables and rows are committed and the helper connections are
        // closed. dir_ already holds the address of sql_, which is enough because no read has run
        // yet.
        ASSERT_EQ(sql_.InitPath(path_), 0);
    }
    // The member sql_ still exists at this point. On POSIX, removing a file that is open takes
    // away its name only, so the order does no harm.
    void TearDown() override { Remove(); }
    void Remove() {
        // In WAL mode SQLite keeps "-wal" and "-shm" files beside the database, and a leftover one
        // must not meet a new database of the same name. fs::remove just returns false for a file
        // that is not there.
        for (const char* s : {"", "-wal", "-shm"}) fs::remove(path_ + s);
    }
    // Runs a script of one or more statements and stops at the first error. The assertions end
    // only this function: the test is marked as failed, but the caller goes on to its next line.
    void Exec(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        char* msg = nullptr;
        int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg);
        // The message pointer stays null on success, and a std::string must not be built from
        // null. The text is copied because SQLite's buffer is freed on the next line.
        std::string text = msg ? msg : "";
        sqlite3_free(msg);
        sqlite3_close(db);
        // Checked last, so that a failing script has its message freed and its connection closed
        // before the assertion returns.
        ASSERT_EQ(rc, SQLITE_OK) << text;
    }
    std::string Scalar(const std::string& query) {
        sqlite3* db = nullptr;
        sqlite3_open(path_.c_str(), &db);
        sqlite3_stmt* st = nullptr;
        std::string out = "<none>";
        if (sqlite3_prepare_v2(db, query.c_str(), -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        // The column text belongs to the statement, so it was copied into "out" before this.
        // Finalizing must also precede the close, since sqlite3_close refuses while a statement is
        // open; a null statement is accepted.
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }
    // The complete keys of the seeded user. Tests copy them and spoil one member at a time, so
    // that a changed status can be put down to that member.
    MtaKeys UserKeys() const {
        MtaKeys k;
        k.mailbox_num = u"4711";
        k.location_id = 7;
        k.user_id = kUserId;
        k.mailbox_id = u"17";
        return k;
    }

    std::string path_;
    // Declared before dir_, which borrows its address: members are built in this order and
    // destroyed in reverse, so the connection object outlives the directory.
    CQXSQL sql_;
    SqlMtaDirectory dir_{&sql_, [](int* c) {
                             *c = 1;
                             // Status 0 means that the question was answered; the answer itself is
                             // the 1 written through the pointer.
                             return 0L;
                         }};
};

// Pairs hits with misses, because callers must be able to tell kNoRow from a failed read.
TEST_F(SqlMtaDirectoryTest, LookupsReadTheirRowsAndAnswerNoRowWhenNoneMatches) {
    unsigned long server = 0, location = 0;
    EXPECT_EQ(dir_.ServerIdOfLocation(7, &server), 0);
    EXPECT_EQ(server, 4u);
    EXPECT_EQ(dir_.ServerIdOfLocation(9, &server), kNoRow);

    std::u16string mbox, text;
    EXPECT_EQ(dir_.OwnerByMailboxId(u"17", &mbox, &location), 0);
    EXPECT_EQ(mbox, u"4711");
    EXPECT_EQ(location, 7u);
    // The same 16 bytes written as bare upper-case digits and as lower-case digits after "0x";
    // both spellings must find the user.
    for (const char16_t* id : {u"00112233445566778899AABBCCDDEEFF", u"0x00112233445566778899aabbccddeeff"}) {
        // Without this the second spelling could pass on the mailbox number left by the first.
        mbox.clear();
        EXPECT_EQ(dir_.OwnerByUserId(id, &mbox, &location), 0) << ToUtf8(id);
        EXPECT_EQ(mbox, u"4711");
    }
    EXPECT_EQ(dir_.OwnerByMailboxId(u"18", &mbox, &location), kNoRow);

    // Location 7 has the codes '81' and 'other' under two Types, so this also checks that the
    // query filters on Type.
    EXPECT_EQ(dir_.VpimPrefix(7, &text), 0);
    EXPECT_EQ(text, u"81");
    // Location 8 exists in QXMsgLocation but has no code row, which is an ordinary miss.
    EXPECT_EQ(dir_.VpimPrefix(8, &text), kNoRow);
    EXPECT_EQ(dir_.CosName(u"2", &text), 0);
    EXPECT_EQ(text, u"Gold");
    EXPECT_EQ(dir_.LanguageName(u"3", &text), 0);
    EXPECT_EQ(text, u"Deutsch");

    std::vector<std::u16string> values;
    // The values come back in the order asked for. UserGivenName is read from FirstName, the two
    // blobs come back as hex digits (X'C1F0' as "C1F0"), and TimeLastLogon, which the seeded row
    // does not set, comes back as empty text and not as an error.
    ASSERT_EQ(dir_.UserColumns(7, u"4711",
                               {"TimeLastModified", "UserTimestamp", "IsAdministrator", "UserGivenName",
                                "MboxPsswd", "MboxPsswdKeyID", "TimeLastLogon"},
                               &values),
              0);
    EXPECT_EQ(values, (std::vector<std::u16string>{u"20261201", u"0100000000000000", u"1", u"Ada", u"C1F0",
                                                   u"5", u""}));
    // The mailbox number exists, but at location 7. A user is found by both values together.
    EXPECT_EQ(dir_.UserColumns(1, u"4711", {"TimeLastModified"}, &values), kNoRow);

    unsigned long size = 0, version = 0;
    ASSERT_EQ(dir_.MasterKeyRecord(5, &text, &size, &version), 0);
    EXPECT_EQ(text, u"A1B2C3");
    // The size counts bytes, not hex digits: "A1B2C3" has six digits and gives 3.
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(version, 2u);
    EXPECT_EQ(dir_.MasterKeyRecord(6, &text, &size, &version), kNoRow);

    int configured = 0;
    EXPECT_EQ(dir_.IsGRConfigured(&configured), 0);
    EXPECT_EQ(configured, 1);
    SqlMtaDirectory unwired(&sql_, nullptr);
    EXPECT_EQ(unwired.IsGRConfigured(&configured), kGRCheckFailed);
    // Between a close and the next start the directory has no connection: reads fail, nothing crashes.
    unwired.SetConnection(nullptr);
    EXPECT_EQ(unwired.ServerIdOfLocation(7, &server), QXldap_SQL_eLoginFail);
    // The user id is well formed, so the status can only come from the absent connection.
    EXPECT_EQ(unwired.MarkResyncDone(kUserId, true), QXldap_SQL_eLoginFail);
    GRLines data;
    int entries = 0;
    EXPECT_EQ(unwired.CollectFromDB(74, UserKeys(), &data, &entries, nullptr), QXldap_SQL_eLoginFail);
}

// Covers both defences. Ids with a strict format are refused with eInvalidAttrValue, while free
// text such as a mailbox number is a legal value that simply matches nothing.
TEST_F(SqlMtaDirectoryTest, OutsideValuesNeverChangeTheStatement) {
    // Values that would widen a pasted condition: refused before any query, or
    // compared as the plain text they are.
    const std::string users = Scalar("SELECT count(*) FROM QXMBoxUser");
    std::u16string mbox;
    unsigned long location = 0;
    EXPECT_EQ(dir_.OwnerByMailboxId(u"17 OR 1=1", &mbox, &location), QXldap_SQL_eInvalidAttrValue);
    EXPECT_EQ(dir_.OwnerByMailboxId(u"0 OR MailboxID=17", &mbox, &location), QXldap_SQL_eInvalidAttrValue);
    EXPECT_EQ(dir_.OwnerByUserId(u"00' OR '1'='1", &mbox, &location), QXldap_SQL_eInvalidAttrValue);
    // Valid hex but only 5 bytes long, where a user id has 16; the length is checked as well as
    // the digits.
    EXPECT_EQ(dir_.OwnerByUserId(u"0011223344", &mbox, &location), QXldap_SQL_eInvalidAttrValue);
    EXPECT_TRUE(mbox.empty());
    std::vector<std::u16string> values;
    // Pasted into a condition, this would hold for each row and return 4711. Bound as a value, it
    // is just a mailbox number nobody has, hence kNoRow and not a refusal.
    EXPECT_EQ(dir_.UserColumns(7, u"x' OR '1'='1", {"MailboxNum"}, &values), kNoRow);
    EXPECT_EQ(dir_.UserColumns(7, u"4711'; DELETE FROM QXMBoxUser; --", {"MailboxNum"}, &values), kNoRow);
    std::u16string text;
    EXPECT_EQ(dir_.CosName(u"1 OR 1=1", &text), QXldap_SQL_eInvalidAttrValue);
    EXPECT_EQ(dir_.MarkResyncDone(u"00' OR '1'='1", false), QXldap_SQL_eInvalidAttrValue);
    MtaKeys keys = UserKeys();
    // Only the mailbox id is spoiled, because class 98 selects by it; the other keys stay valid.
    keys.mailbox_id = u"17 OR 1=1";
    GRLines data;
    int entries = 0;
    EXPECT_EQ(dir_.CollectFromDB(98, keys, &data, &entries, nullptr), QXldap_SQL_eInvalidAttrValue);
    // The refusal comes before the first line is written, so the caller is not left with half a
    // section.
    EXPECT_EQ(data.count(), 0);
    // Compared with the count taken at the start, so the check does not depend on how many users
    // the schema script itself brings.
    EXPECT_EQ(Scalar("SELECT count(*) FROM QXMBoxUser"), users);
}

TEST_F(SqlMtaDirectoryTest, UserCoreFromTheDatabaseWritesTheRowStationsNamesAndKeyRecord) {
    GRLines data;
    int entries = 0;
    unsigned long voice = 0;
    ASSERT_EQ(dir_.CollectFromDB(23, UserKeys(), &data, &entries, &voice), 0);
    // Two recorded flags are set in the seeded row, and each adds one bit to the mask: 1 | 8 = 9.
    EXPECT_EQ(voice, 1u | 8u);
    std::string text = ToUtf8(data.text());
    // Identity first, in the row's order.
    EXPECT_EQ(text.rfind("entrytype=40\ncustomerid=1\nusermailboxnum=4711\ngivenname=Ada\ninitials=\n"
                         "surname=Lovelace\nentrycomment=\ntitle=Countess\ndepartment=\nisadministrator=1\n"
                         "locationid=7\n",
                         0),
              0u)
        << text;
    // Recorded voice items travel apart; the others give their "0" line.
    EXPECT_EQ(text.find("spokennamerecorded="), std::string::npos);
    EXPECT_EQ(text.find("userextpergrtrecorded="), std::string::npos);
    EXPECT_NE(text.find("userintpergrtrecorded=0\nusertmpabgrtrecorded=0\n"), std::string::npos);
    EXPECT_NE(text.find("usermailboxpsswd=C1F0\n"), std::string::npos);
    // Stations and message-waiting DNs in their sort order, then the names and the key.
    EXPECT_NE(text.find("usermailboxpsswdkeyid=5\nuserextensiondn=5551\nuserdnautologon=1\n"
                        "userextensiondn=5552\nuserdnautologon=0\ncosname=Gold\nlocallangname=Deutsch\n"
                        "existingentry=0\nkey=A1B2C3\nkeysize=3\nkeyversion=2\n"),
              std::string::npos)
        << text;
    EXPECT_TRUE(text.ends_with("\nkeyversion=2\n"));
    // 1 entrytype + 56 row lines (two voice items left out) + 4 station lines + 3; the key lines not counted.
    EXPECT_EQ(data.count(), 1 + 56 + 4 + 3);

    // Key version 1 writes one uncounted line; a user that is not there fails the collection.
    Exec("UPDATE QXMBoxUser SET MBoxPsswdVersion = 1 WHERE MailboxNum = '4711'");
    GRLines v1;
    ASSERT_EQ(dir_.CollectFromDB(23, UserKeys(), &v1, &entries, nullptr), 0);
    // With existingentry directly before keyversion, the match also proves that no key or keysize
    // line is written for version 1. The null voice_items passed above is allowed.
    EXPECT_TRUE(ToUtf8(v1.text()).ends_with("\nexistingentry=0\nkeyversion=1\n"));
    MtaKeys other = UserKeys();
    // Well formed but unknown, so the query runs and finds nothing: kNoRow. The empty id further
    // down is a missing key instead, and answers kNotificationFail.
    other.user_id = u"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF";
    GRLines none;
    EXPECT_EQ(dir_.CollectFromDB(23, other, &none, &entries, nullptr), kNoRow);
    other.user_id.clear();
    EXPECT_EQ(dir_.CollectFromDB(23, other, &none, &entries, nullptr), kNotificationFail);
}

TEST_F(SqlMtaDirectoryTest, TheUsersObjectsAreCollectedFromTheirTables) {
    struct Case {
        int class_index;
        const char* want;
        // The count the partner is told, not the number of lines. The rule class writes nine lines
        // and leaves it at 0, as its collector takes no entries argument.
        int entries;
    };
    // For class 98 the rows 4 and 2 come out sorted, without the 9 of mailbox 18. Class 108 gives
    // the enabled rule only, and class 30 follows the account's ServerID 3 to its server's
    // address. In class 74 the list entry "i200@7|x" becomes "iCDP7200": the type letter, the
    // CDPMailAddress of location 7, then the number. "m100@x" names no numeric location and keeps
    // just "m100". List 1 has no addresses and so no memberslist line.
    const Case kCases[] = {
        {98, "qvmappid=2\nqvmappid=4\n", 2},
        {128,
         "rntargetdn=5559\nrntargetemailadr=a@example.org\nrntargetcallbacknumber=\nrntargetpinnumber=\n"
         "rntargetenabled=1\nrntargetmessagetype=\nrntargetdevicetype=\nrntargetschedule=\n"
         "rntargetdisablereason=\nrntargetdescription=\nrntargettp1from=\nrntargettp1to=\n"
         "rntargettp2enabled=\nrntargettp2from=\nrntargettp2to=\nrntargetcustomtext=\n",
         1},
        {108,
         "msgruleenabled=1\nmsgrecipienttype=\nmsgrulefilter=\nmsgrecipientaddress=first@example.org\n"
         "msgvbktowav=\nmsgwavcodectype=\nmsgmarkasread=\nmsgruledisabledreason=\nmsgruledeleteafterread=\n",
         0},
        {30,
         "customerid=1\nttsflag=\nemailaccusername=ada\nemailaccname=Ada at work\nldapsrvaccname=ldapada\n"
         "ttsfolder=\nwebfolder=\nemailaddress=\ntlstype=\nauthmethod=\nwebuserdisplay=\nemailsrvip=192.0.2."
         "9\n"
         "ldapsrvpsswd=secret\n",
         1},
        {74,
         "pdlid=1\npdlname=Empty\nspokennamerecorded=1\npdlid=2\npdlname=Team\nspokennamerecorded=0\n"
         "memberslist=iCDP7200\nmemberslist=m100\n",
         2},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.class_index);
        GRLines data;
        int entries = 0;
        ASSERT_EQ(dir_.CollectFromDB(c.class_index, UserKeys(), &data, &entries, nullptr), 0);
        // Compares the complete text, so line order and the empty lines of unset columns are part
        // of what is checked.
        EXPECT_EQ(ToUtf8(data.text()), c.want);
        EXPECT_EQ(entries, c.entries);
    }
    // A user without such objects gets empty sections, not a failure.
    MtaKeys other = UserKeys();
    other.user_id = u"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF";
    // Both ids are replaced because some classes select by user id and others by mailbox id.
    other.mailbox_id = u"99";
    for (int c : {98, 128, 108, 30, 74}) {
        SCOPED_TRACE(c);
        GRLines data;
        int entries = 0;
        EXPECT_EQ(dir_.CollectFromDB(c, other, &data, &entries, nullptr), 0);
        EXPECT_EQ(data.count(), 0);
    }
    // Without its key member a class fails.
    MtaKeys empty;
    for (int c : {98, 128, 108, 30, 74}) {
        GRLines data;
        int entries = 0;
        EXPECT_EQ(dir_.CollectFromDB(c, empty, &data, &entries, nullptr), kNotificationFail) << c;
    }
}

// Runs the real notifier over the real database, with only the message sink replaced, and follows
// one request from the stored entry to the cleared flags.
TEST_F(SqlMtaDirectoryTest, AResynchronisationThroughTheNotifierReachesThePartnerAndClearsTheFlags) {
    spool::RecordingSink mta;
    // The sink is global to the process and points at a local object, so it is taken out again
    // once NotifyMTA has returned.
    QXmta_SetSink(&mta);
    MemoryAttributes rdn, request, stored;
    stored.Put("entrytype", u"8")
        .Put("locationid", u"7")
        .Put("usermailboxnum", u"4711")
        .Put("mailboxid", u"17")
        .Put("userid", kUserId)
        .Put("usernotinab", u"0");
    // Both flags are requested, and the command checked below carries two bits: 0x120 = 0x100 |
    // 0x20.
    request.Put("usersyncstatus", u"1").Put("usermanualresyncstatus", u"1");
    CQXBeNotifyMTA n(&dir_);
    n.Set(kOpModify, 1, &rdn, &request, &stored, 0);
    ASSERT_EQ(n.m_GR_AgentCommand, 0x120u);
    ASSERT_EQ(n.NotifyMTA(), 0);
    QXmta_SetSink(nullptr);
    auto calls = mta.calls();
    // Guards the indexing below; the exact number is checked later, after the first message has
    // been examined.
    ASSERT_GE(calls.size(), 6u);
    EXPECT_EQ(calls[0].name, "QXmta_ulAddGrUser");
    std::string user = calls[0].Get("message");
    EXPECT_EQ(user.rfind("%HEADER%=%BEGIN%\nobjectclass=QUORVANEUSER\n", 0), 0u) << user;
    // The header shows the timestamp blob as a number read low byte first, so X'0100000000000000'
    // becomes 1. The data section further down carries the same blob as plain hex.
    EXPECT_NE(user.find("useroldmbox=4711\nlocationvpimprefix=81\nusertimelastmodified=20261201\n"
                        "usertimestamp=1\ntimestamp=1\n"),
              std::string::npos)
        << user;
    EXPECT_NE(user.find("%DATA%=%BEGIN%\nusertimestamp=0100000000000000\nusertimelastmodified=20261201\n"
                        "entrytype=40\n"),
              std::string::npos);
    EXPECT_NE(user.find("title=Countess\n"), std::string::npos);
    // The user's two recorded voice items follow as updates of their own, then one update per class.
    ASSERT_EQ(calls.size(), 8u);
    for (int i : {1, 2}) {
        EXPECT_EQ(calls[i].name, "QXmta_ulUpdateGrUser");
        EXPECT_EQ(calls[i].Get("message").find("objectclass="), std::string::npos);
    }
    std::string pdl = calls[7].Get("message");
    EXPECT_NE(pdl.find("objectclass=PERSONALDISTRLIST\nentrynum=2\n"), std::string::npos) << pdl;
    // The second number comes from PDLTimestamp, X'0200000000000000', while usertimestamp still
    // shows the user's own 1.
    EXPECT_NE(pdl.find("usertimestamp=1\ntimestamp=2\n"), std::string::npos) << pdl;
    // Both flags were seeded as 1. Reading them on another connection shows that the reset was
    // committed.
    EXPECT_EQ(
        Scalar("SELECT SyncStatus || ',' || ManualResyncStatus FROM QXMBoxUser WHERE MailboxNum='4711'"),
        "0,0");
}

}  // namespace
}  // namespace qx::notify
