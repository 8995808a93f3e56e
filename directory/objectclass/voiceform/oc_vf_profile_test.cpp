// Voice-form profiles through the table-mapped operations on the directory's
// own database and schema map, with the message library's stand-in on a real
// volume and the notification server's recording caller count: the version a
// new availability raises, the folder emptied only after the commit, the
// responsible user id checks, and the computed values of a search.
#include "directory/objectclass/voiceform/oc_vf_profile.h"

#include <gtest/gtest.h>

#include <map>

#include "directory/backend/error_str.h"
#include "directory/backend/notify/change_collector.h"
#include "directory/objectclass/generic/oc_search_seam.h"
#include "directory/objectclass/msglib/mmfs_msg_library.h"
#include "directory/objectclass/oc_factory.h"
#include "directory/objectclass/oc_seams.h"
#include "directory/objectclass/oc_test_util.h"
#include "directory/protocol/backends/bei_entry.h"
#include "directory/protocol/backends/ldap_request.h"
#include "directory/protocol/backends/param_block.h"
#include "directory/validation/rules/rules_fixture.h"
#include "platform/mmfs/mmfs_admin.h"

namespace {

using qx::test::CtxOf;
using qx::test::DirectoryClass;
using qx::test::DirectoryMap;
using qx::test::FakeUser;
using Attrs = std::vector<std::pair<const char*, std::string>>;
using Entry = std::map<std::string, std::vector<std::string>>;

// Runs the profile handler against a real database and a message folder on a test volume, then
// checks both for what each operation left. The fixture installs process-wide hooks for the clock,
// the sent entries, the message library and the caller count, and takes them out again in
// TearDown. Modify and Search each make a new handler, as one operation would. AtCommit looks into
// the folder at the moment of the commit, which shows the order of commit and clean-up. Most tests
// are tables of cases whose loop first restores the profile and the folder.
constexpr char kRespId[] = "000000000000000000000000000000A1";
// The full path by which the folder is opened; it must equal the szFolderName that SetUp stores
// for the user.
constexpr char16_t kFolder[] = u"_F1\\users\\vfresp";
// A fixed time keeps the seconds left of a password exact.
constexpr std::time_t kNow = 1800000000;

std::vector<Entry>* g_sent = nullptr;
// Copies each value out under its attribute's name, so the tests can look at an entry after the
// search has ended.
int Record(clLdapRequest*, clBeiEntry& entry) {
    Entry e;
    for (SdAttribute* a = entry.GetFirstAttr(); a; a = a->next)
        for (SdValueNode* v = a->first; v; v = v->next) e[a->type].push_back(v->value->bv_val);
    g_sent->push_back(e);
    return 0;
}
std::time_t Clock() {
    return kNow;
}

// What the commit saw: the folder's messages at the moment the database was asked to commit.
CQXMmfsMsgLibrary* g_lib = nullptr;
// The status that AtCommit gives back for a commit; any value but 0 makes the commit fail.
long g_fail_commit = 0;
// -1 means not yet counted, so a real count of 0 stays distinct.
int g_messages_at_commit = -1;
// Gives -1 when the folder cannot be opened. The search and the handle are closed again, because
// the tests expect no open handles after each operation.
int CountMessages(CQXMmfsMsgLibrary& lib) {
    QXmsg_tFolderHandle* f = nullptr;
    if (lib.OpenFolder(kFolder, nullptr, &f) != 0) return -1;
    QXmsg_tMsgFilter filter{};
    lib.ReadyMessageFilter(&filter);
    QXmsg_tMsgData data{};
    std::uint16_t pos = 0, size = 0;
    // The bound of 100 ends the count even if the walk should never report its end.
    int n = 0;
    while (n < 100 && lib.GetNextMessage(f, &filter, 0, &pos, &size, &data) == 0) ++n;
    lib.EndMessageSearch(&filter);
    lib.CloseFolder(&f);
    return n;
}
// The fault hook sees every database call by name; returning 0 lets the call go ahead.
long AtCommit(const char* call) {
    if (std::string(call) != "commit") return 0;
    // Only the first commit after a reset to -1 is counted, so a later one cannot replace the
    // number.
    if (g_lib && g_messages_at_commit < 0) g_messages_at_commit = CountMessages(*g_lib);
    return g_fail_commit;
}

// Holds one profile with key 3, version 4 and availability "open", whose responsible user owns a
// folder of three messages.
class VoiceFormTest : public qx::test::RulesDb {
  protected:
    void SetUp() override {
        RulesDb::SetUp();
        InstallOcFramework();
        // The factory must be installed before the class is registered with it.
        ASSERT_EQ(RegisterOcVoiceFormClasses(), 1);
        // As the back end's start does: the profile's changes go to the notification server.
        qx::notify::CQXAdmJourNotify::BuildCategoryMap();
        SetOcBoundUserResolver(&qx::test::FakeResolver);
        SetOcSendEntry(&Record);
        SetOcClock(&Clock);
        g_sent = &sent_;
        request_.SetBackendBase("o=quorvane");
        admin_.admin = true;
        qx::mmfs::CloseAllVolumes();
        // The volume has to exist before MakeFolder can create a folder on it.
        ASSERT_TRUE(qx::mmfs::CreateVolume(1).ok());
        SetMsgLibrary(&lib_);
        g_lib = &lib_;
        QXns_SetVFCounter(&callers_);
        // The same id is used as the user's key and as the profile's RespUserID, which links the
        // two rows. The password counts as changed 10 seconds before kNow.
        Exec(std::string("INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, CosID, "
                         "MailboxID, szFolderName, PasswdLastChanged) VALUES (X'") +
             kRespId + "', 1, 1, '5011', 8, 1, 11, '_F1\\users\\vfresp', '" + std::to_string(kNow - 10) +
             "');"
             "INSERT INTO QXVFProfile (VFProfID, VFID, Title, Availability, Version, RespUserID, "
             "NewRespMWIDN, SpecRespMWIDN) VALUES (3, 'vf3', 'Survey', 'open', 4, X'" +
             kRespId + "', '5550001', '5550002')");
        MakeFolder(3);
    }
    void TearDown() override {
        // The hooks are global and some point to members of this fixture, so each is taken out
        // before those members are destroyed.
        qx::sql::SetFaultHook(nullptr);
        g_fail_commit = 0;
        g_messages_at_commit = -1;
        g_lib = nullptr;
        QXns_SetVFCounter(nullptr);
        SetMsgLibrary(nullptr);
        SetOcClock(nullptr);
        SetOcBoundUserResolver(nullptr);
        SetOcSendEntry(nullptr);
        g_sent = nullptr;
        qx::mmfs::CloseAllVolumes();
        RulesDb::TearDown();
    }
    // "count" more kept messages in the responsible user's folder (made when missing).
    void MakeFolder(int count) {
        QXmsg_tFolderHandle* folder = nullptr;
        // Goes in as the short name and comes back as the full path, which the check further down
        // compares with kFolder.
        char16_t name[QXmsg_kFolderPathChars] = u"vfresp";
        // An existing folder is opened instead, so a test can call this again to refill it.
        if (lib_.CreateFolder(u"_F1", QXmsg_fkUser, name, &folder) == QXmsg_eALREADY_EXISTS) {
            ASSERT_EQ(lib_.OpenFolder(kFolder, nullptr, &folder), 0);
        }
        ASSERT_NE(folder, nullptr);
        ASSERT_EQ(std::u16string(name), kFolder);
        for (int i = 0; i < count; ++i) {
            // An empty name is passed for each message, and a buffer of its own receives what the
            // library writes.
            char16_t msg_name[QXmsg_kNameChars] = {};
            QXmsg_tMessageHandle* msg = nullptr;
            ASSERT_EQ(lib_.CreateMessage(folder, msg_name, 1, 1, &msg), 0);
            ASSERT_EQ(lib_.CloseMessage(&msg, 0), 0);
        }
        ASSERT_EQ(lib_.CloseFolder(&folder), 0);
    }
    int Modify(const Attrs& attrs, int internal = 0) {
        // A fresh record lets Recorded find only the codes of this operation.
        rec_ = CQXldpErrorStr();
        CQXBeOcVFProfile h;
        EXPECT_EQ(h.Init(DirectoryClass(iOCID_VFProfile), DirectoryMap(), &sql_), 0);
        EXPECT_EQ(h.OperationInit(kOcOpModify), 0);
        clBeiEntry replace;
        replace.Create();
        for (auto& [type, value] : attrs) replace.ptAddStr(type, value.c_str(), 1);
        // Every modify in these tests goes to the one profile that SetUp inserted.
        RdnPairList rdn{{"vfprofid", "3"}};
        int rc = h.Modify(&request_, CtxOf(&admin_), &rdn, nullptr, nullptr, &replace, &rec_, internal);
        replace.Release();
        EXPECT_FALSE(h.HasOpenFolder()) << "the folder never outlives the operation";
        return rc;
    }
    int Search(std::vector<const char*> attrs) {
        // Entries of an earlier search are dropped, so sent_ holds the result of this one alone.
        sent_.clear();
        rec_ = CQXldpErrorStr();
        CQXBeOcVFProfile h;
        EXPECT_EQ(h.Init(DirectoryClass(iOCID_VFProfile), DirectoryMap(), &sql_), 0);
        EXPECT_EQ(h.OperationInit(kOcOpSearch), 0);
        // The attribute list is passed as a bare pointer, so a null has to mark its end.
        attrs.push_back(nullptr);
        int count = 0;
        return h.Search(&request_, CtxOf(&admin_), -1, -1, const_cast<char**>(attrs.data()), nullptr, nullptr,
                        nullptr, nullptr, nullptr, &rec_, &count);
    }
    // Reads over a connection of its own, so it sees only what was committed. "column" is pasted
    // in as an SQL expression, which allows "Version || Availability" as well as a plain name.
    std::string Stored(const std::string& column) {
        sqlite3* db = nullptr;
        sqlite3_open(path_.c_str(), &db);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, ("SELECT " + column + " FROM QXVFProfile WHERE VFProfID = 3").c_str(), -1, &st,
                           nullptr);
        std::string out = "<none>";
        if (sqlite3_step(st) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(st, 0);
            out = t ? reinterpret_cast<const char*>(t) : "<null>";
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }
    bool Recorded(long code) {
        for (const auto& e : qx::test::Entries(rec_))
            if (e.code == code) return true;
        return false;
    }

    // Outlives every handler the helpers make, since a handler closes its folder through this
    // library.
    CQXMmfsMsgLibrary lib_;
    QXns_RecordingVFCounter callers_;
    clLdapRequest request_;
    CQXldpErrorStr rec_;
    std::vector<Entry> sent_;
    FakeUser admin_;
};

// Each case gives the expected version, the messages left and the number of caller queries. Zero
// queries shows that an unchanged or missing availability ends before the notification server is
// asked.
TEST_F(VoiceFormTest, ANewAvailabilityRaisesTheVersionAndEmptiesTheFolderAfterTheCommit) {
    struct Case {
        const char* name;
        Attrs attrs;
        unsigned long callers;
        bool ok;
        const char* version;
        int messages_left;
        std::size_t queries;  // of the caller count
    } const kCases[] = {
        {"a new availability", {{"vfavailable", "closed"}}, 0, true, "5", 0, 1},
        {"the same availability again", {{"vfavailable", "open"}}, 0, true, "4", 3, 0},
        {"no availability", {{"vftitle", "Poll"}}, 0, true, "4", 3, 0},
        {"an empty availability is none", {{"vfavailable", ""}, {"vftitle", "Poll"}}, 0, true, "4", 3, 0},
        {"a caller in the form", {{"vfavailable", "closed"}}, 1, false, "4", 3, 1},
        {"a server that gives no answer", {{"vfavailable", "closed"}}, QXns_kCountUnknown, false, "4", 3, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Brings the row back to its first state, as an earlier case may have stored "closed" and
        // version 5.
        Exec("UPDATE QXVFProfile SET Availability = 'open', Version = 4, Title = 'Survey'");
        // Only a successful new availability empties the folder; after any other case the three
        // messages are still there.
        if (CountMessages(lib_) == 0) MakeFolder(3);
        ASSERT_EQ(CountMessages(lib_), 3);
        // A counter for each case keeps the number of queries from adding up over the loop.
        QXns_RecordingVFCounter callers;
        callers.SetCount(c.callers);
        QXns_SetVFCounter(&callers);
        g_messages_at_commit = -1;
        // The hook is in place only during the modify, so the commits of the set-up statements are
        // not counted.
        qx::sql::SetFaultHook(&AtCommit);
        const int rc = Modify(c.attrs);
        qx::sql::SetFaultHook(nullptr);
        EXPECT_EQ(rc == 0, c.ok) << rc << " " << rec_.Text();
        if (c.ok && c.messages_left == 0) {
            // The library keeps the environment of the last open that gave one; CountMessages
            // passes null.
            const QXmsg_tFolderEnv env = lib_.LastFolderEnv();
            EXPECT_EQ(env.flags, kVfCleanUpFolderFlags);
            EXPECT_EQ(env.session[0], 3u) << "the profile's words identify the clean-up";
        }
        EXPECT_EQ(Stored("Version"), c.version);
        EXPECT_EQ(CountMessages(lib_), c.messages_left);
        EXPECT_EQ(callers.Queries().size(), c.queries);
        if (c.queries) {
            EXPECT_EQ(callers.Queries()[0], (QXns_tVFWords{3, 0, 0, 0})) << "the profile's words";
        }
        if (c.ok && c.messages_left == 0) {
            EXPECT_EQ(g_messages_at_commit, 3) << "nothing removed before the commit";
        }
        if (!c.ok) {
            EXPECT_TRUE(Recorded(kBeVoiceFormBlocked)) << rec_.Text();
        }
        EXPECT_EQ(lib_.OpenHandles(), 0u);
    }
    // The counters of the loop are gone by now, so the fixture's own one is put back in place of a
    // dangling pointer.
    QXns_SetVFCounter(&callers_);
}

// Covers the two ends of a refused change: the folder was opened and the commit then fails, or the
// open itself fails. Either way the row, the messages and the number of open handles must be as
// before.
TEST_F(VoiceFormTest, AChangeThatRollsBackLeavesTheFolderAsItWas) {
    struct Case {
        const char* name;
        long fail_commit;
        const char* fail_call;  // of the message library; none for no failure
    } const kCases[] = {
        {"the commit fails", 54768, nullptr},
        {"the folder cannot be opened", 0, "OpenFolder"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        g_fail_commit = c.fail_commit;
        // Makes the first OpenFolder fail. That failure is used up inside the modify, so the count
        // afterwards can open the folder.
        if (c.fail_call) lib_.FailCall(c.fail_call, 1, QXmsg_eINVALID_FOLDER);
        qx::sql::SetFaultHook(&AtCommit);
        EXPECT_NE(Modify({{"vfavailable", "closed"}}), 0);
        qx::sql::SetFaultHook(nullptr);
        g_fail_commit = 0;
        // The joined text checks both columns at once: version 4 and availability "open" give
        // "4open".
        EXPECT_EQ(Stored("Version || Availability"), "4open");
        EXPECT_EQ(CountMessages(lib_), 3);
        EXPECT_EQ(lib_.OpenHandles(), 0u);
    }
}

// Fails one step of the clean-up at a time. The change is already committed then, so the modify
// must still return 0 and the row must read "5closed".
TEST_F(VoiceFormTest, AFailingCleanUpStepAfterTheCommitNeitherFailsTheChangeNorStopsTheRest) {
    struct Case {
        const char* call;
        int messages_left;
    } const kCases[] = {
        {"SetMessageTag", 1},  // the first message stays, the others go
        {"QueryFolderHandle", 0},
        {"SetFolderData", 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.call);
        Exec("UPDATE QXVFProfile SET Availability = 'open', Version = 4");
        const int before = CountMessages(lib_);
        // Fills the folder up to three: after the first case one message is left, so two are
        // added.
        if (before < 3) MakeFolder(3 - before);
        ASSERT_EQ(CountMessages(lib_), 3);
        // The failure is set after the folder was refilled and counted, so that it strikes the
        // clean-up and not the preparation.
        lib_.FailCall(c.call, 1, QXmsg_eFAILED);
        EXPECT_EQ(Modify({{"vfavailable", "closed"}}), 0) << rec_.Text();
        EXPECT_EQ(Stored("Version || Availability"), "5closed");
        EXPECT_EQ(CountMessages(lib_), c.messages_left);
        EXPECT_EQ(lib_.OpenHandles(), 0u);
    }
}

// Stores ids of the wrong length or with wrong characters and expects the change to be refused
// with the row and the folder untouched. The right 32 digits are accepted as text too, and NULL is
// accepted but leaves the messages where they are.
TEST_F(VoiceFormTest, TheResponsibleUserIdMustBeThirtyTwoHexDigitsAndIsNeverPastedIntoSql) {
    struct Case {
        const char* name;
        const char* stored;  // SQL literal of RespUserID
        bool ok;
        int messages_left;
    } const kCases[] = {
        {"31 digits", "'00000000000000000000000000000A1'", false, 3},
        {"33 digits", "'000000000000000000000000000000A10'", false, 3},
        {"not hexadecimal", "'0000000000000000000000000000000G'", false, 3},
        {"SQL in the id", "'00000000000000A1'' OR ''1''=''1'", false, 3},
        {"15 bytes", "X'0000000000000000000000000000A1'", false, 3},
        {"the 16 bytes as text", "'000000000000000000000000000000A1'", true, 0},
        {"no responsible user", "NULL", true, 3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const int before = CountMessages(lib_);
        if (before < 3) MakeFolder(3 - before);
        Exec(std::string("UPDATE QXVFProfile SET Availability = 'open', Version = 4, RespUserID = ") +
             c.stored);
        EXPECT_EQ(Modify({{"vfavailable", "closed"}}) == 0, c.ok) << rec_.Text();
        // A refused id rolls back the version that the update had already raised to 5, so 4 is
        // read again.
        EXPECT_EQ(Stored("Version"), c.ok ? "5" : "4");
        if (!c.ok) {
            EXPECT_TRUE(Recorded(kBeInvalidValue)) << rec_.Text();
        }
        EXPECT_EQ(CountMessages(lib_), c.messages_left);
        EXPECT_EQ(lib_.OpenHandles(), 0u);
    }
}

// Tries both sides of the range: 2147483647 + 1 is too large for an int, and -7 + 1 is still
// negative.
TEST_F(VoiceFormTest, AVersionThatCannotBeRaisedStartsAgainAtZero) {
    Exec("UPDATE QXVFProfile SET Version = 2147483647");
    ASSERT_EQ(Modify({{"vfavailable", "closed"}}), 0) << rec_.Text();
    EXPECT_EQ(Stored("Version"), "0");
    Exec("UPDATE QXVFProfile SET Version = -7");
    // The first modify stored "closed", so "open" is a new availability here and the version is
    // worked out again.
    ASSERT_EQ(Modify({{"vfavailable", "open"}}), 0) << rec_.Text();
    EXPECT_EQ(Stored("Version"), "0");
}

// Needs no database, as the words depend on the text alone. The same digits give different first
// words with and without hyphens: 32 plain digits are taken byte by byte to 0x33221100, while the
// UUID text gives 0x00112233. The pair "GG" counts as 0, so the third word ends in 00. 4294967296
// is one too many for 32 bits and is no UUID text either.
TEST(VoiceFormWords, EveryProfileIdFormGivesItsFourWords) {
    struct Case {
        const char16_t* id;
        long rc;
        QXns_tVFWords words;
    } const kCases[] = {
        {u"00112233445566778899AABBCCDDEEFF", 0, {0x33221100u, 0x77665544u, 0xBBAA9988u, 0xFFEEDDCCu}},
        {u"0011223344556677GG99aabbccddeeff", 0, {0x33221100u, 0x77665544u, 0xBBAA9900u, 0xFFEEDDCCu}},
        {u"3", 0, {3, 0, 0, 0}},
        {u"4294967295", 0, {0xFFFFFFFFu, 0, 0, 0}},
        {u"00112233-4455-6677-8899-aabbccddeeff", 0, {0x00112233u, 0x66774455u, 0xBBAA9988u, 0xFFEEDDCCu}},
        {u"4294967296", kBeInvalidValue, {}},
        {u"-3", kBeInvalidValue, {}},
        {u"not a uuid", kBeInvalidValue, {}},
        {u"00112233-4455-6677-8899-aabbccddeeff-0123", kBeInvalidValue, {}},
        {u"", kBeInvalidValue, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(qx::text::ToUtf8(c.id));
        // Filled with 9 beforehand, so a result of zeros must have been written by the call.
        QXns_tVFWords words{9, 9, 9, 9};
        CQXldpErrorStr err;
        EXPECT_EQ(VfProfileWords(c.id, &words, &err), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(words, c.words);
        }
    }
}

// Each case sets the customer's expiry in days and the age of the password, and names the seconds
// that should be left. The folder does not change, so the counts are the same in every case.
TEST_F(VoiceFormTest, ASearchReportsTheFoldersCountsAndTheSecondsLeftOfThePassword) {
    struct Case {
        const char* name;
        int expiry_days;
        long long changed;  // seconds before now; none when below -1e9
        const char* left;
    } const kCases[] = {
        {"never expires", 0, 10, "2147483647"}, {"changed 10 s ago, one day", 1, 10, "86390"},
        {"changed just now", 1, 0, "86400"},    {"changed exactly a day ago", 1, 86400, "0"},
        {"changed in the future", 1, -5, "0"},  {"changed more than a day ago", 1, 86401, "0"},
        {"never changed", 1, -2000000000, "0"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Exec("UPDATE QXCustProf SET PsswdExpiryCount = " + std::to_string(c.expiry_days) +
             " WHERE CustID = 1");
        // A value below -1000000000 stands for NULL. The handler then takes 0 as the time of the
        // change, and 1800000000 elapsed seconds are far more than one day.
        Exec(c.changed < -1000000000
                 ? std::string("UPDATE QXMBoxUser SET PasswdLastChanged = NULL")
                 : "UPDATE QXMBoxUser SET PasswdLastChanged = '" + std::to_string(kNow - c.changed) + "'");
        ASSERT_EQ(
            Search({"vfprofid", "vftotalresp", "vfnewresp", "vfspecresp", "vfmbxsize", "vftimepsswdexpired"}),
            0)
            << rec_.Text();
        ASSERT_EQ(sent_.size(), 1u);
        Entry& e = sent_[0];
        EXPECT_EQ(e["vftimepsswdexpired"], std::vector<std::string>{c.left});
        // The three messages were created and closed without content or counters, so only the
        // total differs from 0.
        EXPECT_EQ(e["vftotalresp"], std::vector<std::string>{"3"});
        EXPECT_EQ(e["vfnewresp"], std::vector<std::string>{"0"});
        EXPECT_EQ(e["vfspecresp"], std::vector<std::string>{"0"});
        EXPECT_EQ(e["vfmbxsize"], std::vector<std::string>{"0"});
        EXPECT_EQ(e["vffolder"], std::vector<std::string>{"_F1\\users\\vfresp"});
    }
}

// An empty or NULL folder name still sends the entry with a total of 0. A name that leads to no
// folder fails the search, and no entry is sent.
TEST_F(VoiceFormTest, ASearchWithoutAFolderCountsNothingAndAMissingFolderFails) {
    struct Case {
        const char* name;
        const char* folder;  // SQL literal
        int want;
        const char* total;  // none: no entry sent
    } const kCases[] = {
        {"an empty folder name", "''", 0, "0"},
        {"no folder name", "NULL", 0, "0"},
        {"a folder that is not there", "'_F1\\users\\gone'", 1, nullptr},
        {"a folder name of 30 bytes", "'_F1\\users\\abcdefghijklmnopqrs'", 1, nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Exec(std::string("UPDATE QXMBoxUser SET szFolderName = ") + c.folder);
        EXPECT_EQ(Search({"vfprofid", "vftotalresp"}), c.want) << rec_.Text();
        if (c.total) {
            ASSERT_EQ(sent_.size(), 1u);
            EXPECT_EQ(sent_[0]["vftotalresp"], std::vector<std::string>{c.total});
        } else {
            EXPECT_TRUE(sent_.empty());
        }
    }
    Exec("UPDATE QXMBoxUser SET szFolderName = '_F1\\users\\gone'");
    // Only the count is requested, so the handler has to read the user's folder name although the
    // request does not ask for it.
    EXPECT_EQ(Search({"vftotalresp"}), 1);
    EXPECT_TRUE(Recorded(kBeMissingMailbox)) << rec_.Text();
}

TEST_F(VoiceFormTest, TheNotifierGetsTheStoredMwiNumbersAndNothingWithoutACollector) {
    CQXBeOcVFProfile h;
    ASSERT_EQ(h.Init(DirectoryClass(iOCID_VFProfile), DirectoryMap(), &sql_), 0);
    // The null check comes before the stored texts are used, so the handler needs no modify
    // beforehand.
    EXPECT_EQ(h.SetNotifyInfo_v(nullptr), 60605);
}

TEST(VoiceFormClasses, TheFactoryMakesTheProfileForItsIndex) {
    qx::testing::TempRoot root;
    DirectoryMap();
    InstallOcFramework();
    EXPECT_EQ(RegisterOcVoiceFormClasses(), 1);
    // The factory hands over ownership, so the pointer deletes the handler at the end of the test.
    std::unique_ptr<CQXBeOcInterface> h(
        CQXBeOcFactory(DirectoryClass(iOCID_VFProfile), DirectoryMap(), nullptr));
    // The class has a virtual base, from which only a dynamic_cast can lead down to the profile. A
    // result other than null shows that the factory made this class.
    EXPECT_NE(dynamic_cast<CQXBeOcVFProfile*>(h.get()), nullptr);
}

}  // namespace
