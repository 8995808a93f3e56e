// GR tombstones, replicated tag updates, GR ids and the GR suspend flag.
#include "messaging/msgstore/shared/gr_tags.h"

#include <stdio.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "messaging/msgstore/appdata/app_tokens.h"
#include "messaging/msgstore/core/core_fixture.h"
#include "messaging/msgstore/core/header_part.h"
#include "messaging/msgstore/core/parts.h"
#include "messaging/msgstore/gr_config.h"
#include "messaging/msgstore/shared/gr_suspend.h"
#include "messaging/msgstore/tags/tags.h"
#include "platform/mmfs/kwosa_file.h"

namespace qx::msgstore::testing {
namespace {

// Forces GR on before each test; tests that need another setting change it themselves. The helpers
// make messages that carry an id and read back what the folder holds.
class GRTest : public CoreTest {
  protected:
    void SetUp() override {
        CoreTest::SetUp();
        ForceGR(1);
    }
    // Lines naming VerifyRootMBX are left out, so that tests can compare the remaining reports by
    // exact number and position.
    std::vector<std::string> Faults() const {
        std::vector<std::string> out;
        for (std::string& line : FaultLines())
            if (line.find("VerifyRootMBX") == std::string::npos) out.push_back(std::move(line));
        return out;
    }
    // A message with a GR id in its header part's application data. OUT: *id the id.
    std::u16string GrMessage(QXmsg_tFolderHandle* f, std::uint32_t client_tags, std::u16string* id) {
        char16_t name[QXmsg_kNameChars] = {};
        QXmsg_tMessageHandle* m = nullptr;
        EXPECT_EQ(QXmsg_CreateMessage(f, name, 1, 0, &m), 0);
        QXmsg_tPartDesc d{};
        QXmsg_tPartHandle* p = nullptr;
        EXPECT_EQ(QXmsg_CreatePart(m, -1, QXmsg_ctHeader, 2, &d, &p), 0);
        QXmsg_tHeader h{};
        EXPECT_EQ(QXmsg_GetHeader(p, &h), 0);
        // Puts an id into the header's application data. The text there starts with the three
        // characters "#GI", which the next step cuts off, so *id is the bare id.
        EXPECT_EQ(QXmsg_CheckGrId(m, p, &h, 1), 0);
        *id = U(NarrowAt(h.appData, 127).substr(3).c_str());
        EXPECT_EQ(QXmsg_ClosePart(&p), 0);
        m->data.clientTags = client_tags;
        EXPECT_EQ(QXmsg_CloseMessage(&m, 0), 0);
        return name;
    }
    // The entries of category 4 of the folder, by name.
    static std::vector<std::string> Tombstones(QXmsg_tFolderHandle* f) {
        std::vector<std::string> out;
        KWosa_tFileFilter filter = KWosa_NilFileFilter;
        filter.category = 4;
        KWosa_tFindHandle find = KWosa_NilFileFindHandle;
        KWosa_tFileInfo info{};
        // The find handle starts out nil and is carried from call to call; the first status other
        // than 0 ends the list.
        while (KWosa_FileCabinetFilter(f->cabinet, &filter, 233, &find, &info) == 0)
            out.push_back(NarrowAt(info.name, KWosa_kNameChars));
        if (find) KWosa_FileFindClose(find);
        return out;
    }
    // Reads the message by name and not through an open handle, so a test sees what an update has
    // stored.
    static QXmsg_tMsgData Query(QXmsg_tFolderHandle* f, const std::u16string& name) {
        QXmsg_tMsgData d{};
        EXPECT_EQ(QXmsg_QueryMessage(f, name.c_str(), &d), 0);
        return d;
    }
};

// A tombstone takes four things together: folder flag 2 or 4, no flag 0x800, GR configured, and an
// id in the message. The cases take away one of the folder or GR conditions at a time, and the
// plain message covers the missing id.
TEST_F(GRTest, DeletingAMessageWithAGrIdLeavesATombstoneOnlyWhereItShould) {
    struct Case {
        const char* what;
        std::uint32_t flags;
        int gr;
        bool stone;
    };
    const Case kCases[] = {
        {"flag 2", 0x1 | 0x2, 1, true},
        {"flag 4", 0x1 | 0x4, 1, true},
        {"neither flag 2 nor 4", 0x1, 1, false},
        {"flag 0x800", 0x1 | 0x4 | 0x800, 1, false},
        {"GR not configured", 0x1 | 0x4, 0, false},
    };
    int i = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // GR is on while the message is made, even for the case that deletes with it off. The
        // case's own setting comes just before the deletes, so it can only affect those.
        ForceGR(1);
        // A folder for each case, "stones0", "stones1" and so on, so a tombstone from one case
        // cannot be counted in the next.
        std::string folder = "stones" + std::to_string(i++);
        QXmsg_tFolderHandle* f = Folder(folder.c_str(), c.flags);
        std::u16string id;
        std::u16string name = GrMessage(f, 0x10, &id);
        std::u16string plain = Add(f);
        QXmsg_tMsgFilter view;
        QXmsg_ReadyMessageFilter(&view);
        view.useView = 1;
        ASSERT_EQ(QXmsg_SetView(f, &view), 0);
        QXmsg_EndMessageSearch(&view);
        std::uint16_t size = 0;
        ASSERT_EQ(QXmsg_ViewSize(f, &size), 0);
        // Both messages must be in the view before the deletes, or an empty list of tombstones
        // would prove little.
        ASSERT_EQ(size, 2);
        ForceGR(c.gr);
        ASSERT_EQ(QXmsg_DeleteMessage(f, name.c_str()), 0);
        ASSERT_EQ(QXmsg_DeleteMessage(f, plain.c_str()), 0);
        std::vector<std::string> stones = Tombstones(f);
        if (c.stone) {
            ASSERT_EQ(stones.size(), 1u) << "none for the message without a GR id";
            EXPECT_EQ(stones[0], Narrow(id));
            // Eight, four and four hex digits with two dashes make 18 characters, so the entry's
            // name is the bare id without "#GI".
            EXPECT_EQ(Narrow(id).size(), 18u);
        } else {
            EXPECT_TRUE(stones.empty());
        }
        EXPECT_EQ(Names(f), std::vector<std::u16string>{}) << "a tombstone is no message";
        QXmsg_CloseFolder(&f);
    }
    // Looked at after the loop, so it covers the cases that write nothing too: leaving out a
    // tombstone is not reported as a fault.
    EXPECT_EQ(Faults(), std::vector<std::string>{});
}

// Takes the answer about GR from the address module and its database, where the other tests force
// it, and then checks the same delete as the "flag 4" case above.
TEST_F(GRTest, WithTheRealAddressModuleADirectoryWithAPartnerGetsTombstones) {
    // The directory's database of the root, whose general delivery profile names a GR partner.
    std::filesystem::create_directories(root_.path() / "db");
    std::string db = (root_.path() / "db" / "tarn.db").string();
    // The script loads the SQL file in one transaction, adds server 3 with a location and a code,
    // and last points the delivery profile of customer 1 at that server. The server row has the
    // same CustID 1, and the later rows refer to it by its id 3.
    std::string cmd =
        "/usr/bin/python3 -c \"import sqlite3; c=sqlite3.connect('" + db +
        "'); c.executescript('BEGIN;' + open('" QX_SOURCE_DIR
        "/data/db/tarn.sql').read() + 'COMMIT;'); "
        "c.execute(\\\"INSERT INTO QXMsgServer (ServerID, CustID, Name, FQDN) VALUES (3, 1, "
        "'partner', 'partner.example')\\\"); c.execute(\\\"INSERT INTO QXMsgLocation (Location, "
        "ServerId, DialPlan) VALUES (3, 3, 0)\\\"); c.execute(\\\"INSERT INTO QXCodes (Location, Type, Code) "
        "VALUES (3, 8, '82')\\\"); c.execute('UPDATE QXGeneralDelivery SET "
        "GRServerID = 3 WHERE CustID = 1'); c.commit()\"";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    ::setenv("QX_LIB_DIR", QX_BINARY_DIR "/lib", 1);
    ::setenv("QX_DIRECTORY_READER", "database", 1);  // no directory server runs here
    // Comes after the variables are set, so that the module is taken up anew with them. The same
    // call at the end keeps later tests from going on with this root's module.
    qx::msgstore::testing::ForgetAddressModule();
    ForceGR(-1);  // the address module answers
    // Its first answer may come before its worker's first read has ended.
    int configured = 0;
    // Asks up to 3000 times with 10 ms between, so about 30 seconds at most, and stops at the
    // first 1. An error from the call ends the test at once.
    for (int n = 0; n < 3000 && configured == 0; ++n) {
        ASSERT_EQ(IsGRConfigured(&configured), 0);
        if (configured == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(configured, 1);
    QXmsg_tFolderHandle* f = Folder("box", 0x1 | 0x4);
    std::u16string id;
    std::u16string name = GrMessage(f, 0x10, &id);
    QXmsg_tMsgFilter view;
    QXmsg_ReadyMessageFilter(&view);
    view.useView = 1;
    ASSERT_EQ(QXmsg_SetView(f, &view), 0);
    QXmsg_EndMessageSearch(&view);
    ASSERT_EQ(QXmsg_DeleteMessage(f, name.c_str()), 0);
    EXPECT_EQ(Tombstones(f), std::vector<std::string>{Narrow(id)});
    QXmsg_CloseFolder(&f);
    qx::msgstore::testing::ForgetAddressModule();
    ::unsetenv("QX_LIB_DIR");
    ::unsetenv("QX_DIRECTORY_READER");
}

// Uses one info for three calls: without a name it fails although GR is on, with a name and GR off
// it returns 0 and writes nothing, and with both it writes the entry.
TEST_F(GRTest, ATombstoneNeedsANameAndIsNotWrittenWithoutGR) {
    QXmsg_tFolderHandle* f = Folder("box");
    KWosa_tFileInfo info = KWosa_NilFileInfo;
    EXPECT_EQ(CreateTombstone(f, info), QXmsg_eFAILED);
    std::vector<std::string> faults = Faults();
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_NE(faults[0].find("Message Module:CreateTombstone - File name is empty"), std::string::npos);
    // Copies 18 characters of two bytes each and no closing zero; the rest of the name stays as
    // KWosa_NilFileInfo has it.
    std::memcpy(info.name, u"0123abcd-0000-4000", 18 * 2);
    ForceGR(0);
    EXPECT_EQ(CreateTombstone(f, info), 0);
    // The 0 above does not tell whether anything was written, so the cabinet itself is asked.
    EXPECT_TRUE(Tombstones(f).empty());
    ForceGR(1);
    EXPECT_EQ(CreateTombstone(f, info), 0);
    EXPECT_EQ(Tombstones(f), std::vector<std::string>{"0123abcd-0000-4000"});
    QXmsg_CloseFolder(&f);
}

TEST_F(GRTest, AClientTagUpdateChangesEveryBitButTheKeptOnes) {
    QXmsg_tFolderHandle* f = Folder("box");
    std::u16string id, other_id;
    std::u16string name = GrMessage(f, 0x10 | 0x400000, &id);
    std::u16string other = GrMessage(f, 0x10, &other_id);
    ASSERT_EQ(QXmsg_GRUpdateMsgTags(f, id.c_str(), 0x11, "#CTg", nullptr), 0);
    EXPECT_EQ(QX_V(Query(f, name).clientTags), 0x11u | 0x400000) << "0x1 set, 0x10 and 0x400000 as they were";
    // Starting from 0x400011, the value 0x10002 clears 0x1 and 0x10 and sets 0x2. Bits 0x10000 and
    // 0x400000 are skipped, one staying clear and the other set, which leaves 0x400002.
    ASSERT_EQ(QXmsg_GRUpdateMsgTags(f, id.c_str(), 0x10000 | 0x2, "#CTg", nullptr), 0);
    EXPECT_EQ(QX_V(Query(f, name).clientTags), 0x2u | 0x400000) << "0x10000 is never taken over";
    EXPECT_EQ(QX_V(Query(f, other).clientTags), 0x10u) << "the other message is untouched";
    ASSERT_EQ(QXmsg_GRUpdateMsgTags(f, (u"#GI" + other_id).c_str(), 0x42, "#STg", nullptr), 0)
        << "the id is found with its prefix too";
    // A system tag update stores the value as a whole, and the next check shows that the client
    // tags do not move with it.
    EXPECT_EQ(QX_V(Query(f, other).systemTags), 0x42u);
    EXPECT_EQ(QX_V(Query(f, other).clientTags), 0x10u);
    EXPECT_EQ(Faults(), std::vector<std::string>{});
    QXmsg_CloseFolder(&f);
}

TEST_F(GRTest, TagUpdatesThatFindNothingOrCannotBeReadChangeNothing) {
    QXmsg_tFolderHandle* f = Folder("box");
    std::u16string id;
    std::u16string name = GrMessage(f, 0x10, &id);
    struct Case {
        const char* what;
        std::u16string id;
        const char* type;
        std::int32_t want;
        // Null where the call must not add a fault line.
        const char* report;
    };
    // The unknown type goes with an id that exists, because the type is looked at only after the
    // message is found. With a strange id the call would return QXmsg_eINVALID_MESSAGE and report
    // nothing.
    const Case kCases[] = {
        {"an id no message carries", u"00000000-0000-4000", "#CTg", QXmsg_eINVALID_MESSAGE, nullptr},
        {"an empty id", u"", "#CTg", QXmsg_eINVALID_MESSAGE, nullptr},
        {"an unknown type", id, "#XTg", 0, "Message Module:QXmsg_GRUpdateMsgTags - Unexpected tag type"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // Fault lines pile up over the cases, so each one is measured against the number before
        // its own call.
        std::size_t before = Faults().size();
        EXPECT_EQ(QXmsg_GRUpdateMsgTags(f, c.id.c_str(), 0x1, c.type, nullptr), c.want);
        // A wrongly applied update would show as 0x1 here, with 0x1 set and 0x10 cleared.
        EXPECT_EQ(QX_V(Query(f, name).clientTags), 0x10u);
        std::vector<std::string> faults = Faults();
        if (c.report) {
            ASSERT_EQ(faults.size(), before + 1);
            EXPECT_NE(faults.back().find(c.report), std::string::npos) << faults.back();
        } else {
            EXPECT_EQ(faults.size(), before);
        }
    }
    EXPECT_EQ(QXmsg_GRUpdateMsgTags(nullptr, id.c_str(), 0x1, "#CTg", nullptr), QXmsg_eINVALID_HANDLE);
    EXPECT_NE(Faults().back().find("Invalid folder handle"), std::string::npos);
    QXmsg_CloseFolder(&f);
}

TEST_F(GRTest, AFolderKeepsAViewAfterAnUpdateOnlyWhenItHadOne) {
    for (std::uint32_t flags : {0u, 0x1u}) {
        SCOPED_TRACE(flags);
        std::string folder = "view" + std::to_string(flags);
        QXmsg_tFolderHandle* f = Folder(folder.c_str(), flags);
        std::u16string id;
        GrMessage(f, 0x10, &id);
        Add(f, 0, 0x4);  // marked for deletion: still in the refilled view
        Add(f);
        // Taken from the handle and not worked out from the flags, so the check does not depend on
        // which flags give a folder its view.
        bool had_view = f->view != nullptr;
        ASSERT_EQ(QXmsg_GRUpdateMsgTags(f, id.c_str(), 0x1, "#CTg", nullptr), 0);
        if (had_view) {
            ASSERT_NE(f->view, nullptr);
            std::uint16_t size = 0;
            ASSERT_EQ(QXmsg_ViewSize(f, &size), 0);
            // One message with an id, one marked for deletion and one plain. A fill that left out
            // marked messages would give 2.
            EXPECT_EQ(size, 3) << "filled with all of the folder's messages";
        } else {
            EXPECT_EQ(f->view, nullptr);
        }
        QXmsg_CloseFolder(&f);
    }
}

TEST_F(GRTest, GrIdsAreEighteenLowerCaseHexCharactersAndNeverRepeat) {
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}");
    std::set<std::u16string> seen;
    for (int i = 0; i < 200; ++i) {
        char16_t id[19];
        // Filling all 19 places with X makes a missing closing zero show: the text would then not
        // end after 18 characters.
        std::fill(std::begin(id), std::end(id), u'X');
        ASSERT_EQ(QXmsg_CreateGrId(id), 0);
        std::u16string text(id);
        ASSERT_EQ(text.size(), 18u);
        EXPECT_TRUE(std::regex_match(Narrow(text), form)) << Narrow(text);
        // Index 14 is the first digit of the third group: eight digits, a dash, four digits and a
        // dash come before it.
        EXPECT_EQ(text[14], u'4') << "a version-4 UUID";
        seen.insert(text);
    }
    // The set drops duplicates, so one repeated id would bring the size below 200.
    EXPECT_EQ(seen.size(), 200u);
}

TEST_F(GRTest, TheSuspendFlagFollowsTheCallsAndLivesUnderTheTransferAgentsKey) {
    // Drops any handle kept from before, so the next read has to open the key in this test's root.
    qx::msgstore::testing::ForgetGrSuspendKey();
    // A failed open keeps no handle, so the read after CreateKey tries again and finds the new
    // key.
    EXPECT_EQ(grs::IsGrSuspend(), -1) << "no key";
    struct Step {
        const char* what;
        void (*call)();
        int want;
    };
    // The order matters. The kept handle is not dropped between steps, so the last SuspendGr shows
    // that a value written after DeleteKey is seen through the handle opened earlier. It also
    // leaves the 1 that the tool below must read.
    const Step kSteps[] = {
        {"CreateKey", grs::CreateKey, 0}, {"SuspendGr", grs::SuspendGr, 1},  {"ResumeGr", grs::ResumeGr, 0},
        {"SuspendGr", grs::SuspendGr, 1}, {"DeleteKey", grs::DeleteKey, -1}, {"SuspendGr", grs::SuspendGr, 1},
    };
    for (const Step& s : kSteps) {
        SCOPED_TRACE(s.what);
        s.call();
        EXPECT_EQ(grs::IsGrSuspend(), s.want);
    }
    // A separate program reads the value, which shows that it has left this process. The key is
    // spelled KTRZ here and ktrz in the code, so the lookup must ignore case.
    std::string cmd = std::string(QX_BINARY_DIR) +
                      "/bin/qxreg get 'HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\QXMTA' IsGrSuspened";
    FILE* out = ::popen(cmd.c_str(), "r");
    ASSERT_NE(out, nullptr);
    char buf[256] = {};
    std::size_t n = std::fread(buf, 1, sizeof buf - 1, out);
    EXPECT_EQ(::pclose(out), 0) << cmd;
    EXPECT_NE(std::string(buf, n).find('1'), std::string::npos) << std::string(buf, n);
    // Reports of the failures: a missing value and a missing key.
    std::vector<std::string> faults = Faults();
    // The first report comes from the read before CreateKey, when the key was missing, and the
    // second from the read after DeleteKey, when only the value was. Error 2 means not found in
    // both.
    ASSERT_GE(faults.size(), 2u);
    EXPECT_NE(faults[0].find("Message Module:IsGrSuspended - RegOpenKeyEx error is 2 rc=55301"),
              std::string::npos)
        << faults[0];
    EXPECT_NE(faults[1].find("Message Module:IsGrSuspended - RegQueryValueEx error is 2 rc=55301"),
              std::string::npos)
        << faults[1];
    qx::msgstore::testing::ForgetGrSuspendKey();
}

}  // namespace
}  // namespace qx::msgstore::testing
