/*
 * Drives folder creation, listing, deletion, opening and closing through the exported calls, and
 * checks status codes, surviving messages and the service calls recorded during the run. The purge
 * and replication tests share one path: make a folder, fill it, close it, reopen it by path with a
 * chosen environment and close it again, because that last close does the work under test.
 * Recorded calls add up across steps, so several tests clear sink_ just before the step they
 * count. Two tests fork writer processes to check that numbering and counters hold up under
 * concurrent writes and a sudden kill.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "messaging/msgstore/core/core_fixture.h"
#include "messaging/msgstore/core/msg_file.h"
#include "platform/mmfs/mmfs_admin.h"

namespace qx::msgstore::testing {
namespace {

class FolderTest : public CoreTest {};

TEST_F(FolderTest, CreationKindsAndTheirErrors) {
    char16_t name[QXmsg_kFolderPathChars] = {};
    // The same handle variable serves one create after another. A failed create leaves it null,
    // because QXmsg_CreateFolder clears it before its other checks.
    QXmsg_tFolderHandle* f = nullptr;
    ASSERT_EQ(QXmsg_CreateFolder(u"1", 1, name, &f), 0);
    std::string path = Narrow(name);
    // With an empty name and kind 1 the folder is named after its file ID, so the path has the
    // form "_F1.N" and holds no backslash.
    EXPECT_EQ(path.rfind("_F1.", 0), 0u) << path;
    EXPECT_EQ(path.find('\\'), std::string::npos) << path;
    int installed = 0;
    for (const std::string& l : FaultLines())
        installed += l.find("Installed root folder") != std::string::npos;
    EXPECT_EQ(installed, 1);
    EXPECT_TRUE(Names(f).empty()) << "the set-up message is gone again";
    QXmsg_CloseFolder(&f);

    char16_t cust[QXmsg_kFolderPathChars] = u"shop";
    ASSERT_EQ(QXmsg_CreateFolder(u"1", 4, cust, &f), 0);
    QXmsg_CloseFolder(&f);
    // The name buffer is input and output. Even when the folder exists already, the short name
    // "shop" is replaced by the full path, so a caller can go on to open it.
    char16_t again[QXmsg_kFolderPathChars] = u"shop";
    EXPECT_EQ(QXmsg_CreateFolder(u"1", 4, again, &f), QXmsg_eALREADY_EXISTS);
    EXPECT_EQ(Narrow(again), "_F1\\cust\\cust1\\shop");
    // This name has 21 characters, one more than the limit of 20.
    char16_t long_name[QXmsg_kFolderPathChars] = u"abcdefghijklmnopqrstu";
    EXPECT_EQ(QXmsg_CreateFolder(u"1", 4, long_name, &f), QXmsg_eINVALID_FOLDER);
    char16_t other[QXmsg_kFolderPathChars] = u"x";
    EXPECT_EQ(QXmsg_CreateFolder(u"7", 4, other, &f), QXmsg_eINVALID_VOLUME);

    QXmsg_tFolderFilter ff;
    QXmsg_ReadyFolderFilter(&ff);
    std::u16string users = u"_F1\\users";
    // No terminator is copied. This works because QXmsg_ReadyFolderFilter has just filled the
    // whole path with zeros.
    std::copy(users.begin(), users.end(), ff.path);
    char16_t listed[QXmsg_kFolderPathChars];
    QXmsg_tFolderData fd;
    ASSERT_EQ(QXmsg_GetNextFolder(&ff, listed, &fd), 0);
    EXPECT_EQ(QXmsg_GetNextFolder(&ff, listed, &fd), QXmsg_eEND_OF_LIST);
    QXmsg_EndFolderSearch(&ff);
    ASSERT_EQ(QXmsg_DeleteFolder(name), 0);
    // Ending a search clears the filter's state, so it must be made ready again, and its path
    // refilled, before it can be reused.
    QXmsg_ReadyFolderFilter(&ff);
    std::copy(users.begin(), users.end(), ff.path);
    EXPECT_EQ(QXmsg_GetNextFolder(&ff, listed, &fd), QXmsg_eEND_OF_LIST) << "deleted from its root";
    QXmsg_EndFolderSearch(&ff);
    EXPECT_EQ(QXmsg_OpenFolder(name, nullptr, &f), QXmsg_eINVALID_FOLDER);
}

TEST_F(FolderTest, CloseRefusesWhileAMessageIsOpenAndAlwaysEndsTheTagChanges) {
    QXmsg_tFolderHandle* f = Folder("close");
    std::u16string name = Add(f);
    QXmsg_tMessageHandle* m = nullptr;
    ASSERT_EQ(QXmsg_OpenMessage(f, name.c_str(), 0, &m), 0);
    // Keeps the pointer value to show that a refused close neither frees the handle nor clears the
    // caller's variable.
    QXmsg_tFolderHandle* keep = f;
    EXPECT_EQ(QXmsg_CloseFolder(&f), QXmsg_eOPEN);
    EXPECT_EQ(f, keep);
    EXPECT_EQ(Names(f).size(), 1u) << "the handle stays usable";
    QXmsg_CloseMessage(&m, 1);
    // Clears the calls recorded so far, including those of the refused close, so the count below
    // belongs to the successful close.
    sink_.Clear();
    ASSERT_EQ(QXmsg_CloseFolder(&f), 0);
    EXPECT_EQ(f, nullptr);
    auto tags = Calls("QXns_MsgTagNotify");
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags[0].Get("grid"), "");
}

TEST_F(FolderTest, PurgeWithTheHoldBackRule) {
    const std::uint32_t now = 2000000000;
    SetClock(now);
    // The hold-back period is 432000 seconds. A message 3 days old has an age of 259200 and is
    // kept, while one 6 days old has 518400 and is removed.
    const std::uint32_t day = 86400;
    QXmsg_tFolderHandle* f = Folder("purge");
    std::u16string plain = Add(f, 0, QXmsg_DeletedTag);
    std::u16string recent = Add(f, 0, QXmsg_DeletedTag | QXmsg_HoldBackTag, 0, now - 3 * day);
    std::u16string old = Add(f, 0, QXmsg_DeletedTag | QXmsg_HoldBackTag, 0, now - 6 * day);
    // The time goes in the fourth argument of Add here and the fifth is 0, which checks that the
    // other time field can hold a message back too.
    std::u16string by_delivery = Add(f, 0, QXmsg_DeletedTag | QXmsg_HoldBackTag, now - 1 * day, 0);
    std::u16string tag40000_recent = Add(f, 0, QXmsg_PurgeTag | QXmsg_HoldBackTag, 0, now - 3 * day);
    // Without the hold-back tag no age is considered, so this message goes at the purge, just as
    // "plain" does.
    std::u16string tag40000_old = Add(f, 0, QXmsg_PurgeTag, 0, 0);
    std::u16string unmarked = Add(f, 0, QXmsg_ReadTag);
    QXmsg_CloseFolder(&f);
    QXmsg_tFolderEnv env{};
    env.flags = 0x200 | 0x4;
    std::u16string path = u"_F1\\cust\\cust1\\purge";
    ASSERT_EQ(QXmsg_OpenFolder(path.c_str(), &env, &f), 0);
    ASSERT_EQ(QXmsg_CloseFolder(&f), 0);
    ASSERT_EQ(QXmsg_OpenFolder(path.c_str(), nullptr, &f), 0);
    std::vector<std::u16string> left = Names(f);
    std::set<std::u16string> got(left.begin(), left.end());
    // Of seven messages, plain, old and tag40000_old are gone. That leaves these four and accounts
    // for the three notifications expected below.
    EXPECT_EQ(got, (std::set<std::u16string>{recent, by_delivery, tag40000_recent, unmarked}));
    QXmsg_tMsgData d{};
    ASSERT_EQ(QXmsg_QueryMessage(f, tag40000_recent.c_str(), &d), 0);
    EXPECT_TRUE(d.clientTags & QXmsg_DeletedTag) << "kept back, it now carries the deletion mark";
    EXPECT_EQ(Calls("QXns_MsgNotify").size(), 3u) << "one delete notification per removed message";
    QXmsg_CloseFolder(&f);
}

TEST_F(FolderTest, LoginAtOpenRefusesASecondSessionAndLogsOutAtClose) {
    QXmsg_tFolderHandle* made = Folder("login");
    QXmsg_CloseFolder(&made);
    QXmsg_tFolderEnv env{};
    env.flags = 0x8 | 0x20;
    env.session[0] = 42;
    QXmsg_tFolderHandle* f = nullptr;
    ASSERT_EQ(QXmsg_OpenFolder(u"_F1\\cust\\cust1\\login", &env, &f), 0);
    QXmsg_tFolderHandle* second = nullptr;
    // The first handle is still open with the same session, so this open must fail and leave
    // "second" null.
    EXPECT_EQ(QXmsg_OpenFolder(u"_F1\\cust\\cust1\\login", &env, &second), QXmsg_eSESSION_ALREADY);
    EXPECT_EQ(second, nullptr);
    ASSERT_EQ(QXmsg_CloseFolder(&f), 0);
    auto logins = Calls("QXns_Login");
    // One login for two attempts shows that the refused open did not reach the login service.
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].Get("kind"), "1");
    EXPECT_EQ(Calls("QXns_Logout").size(), 1u);
    EXPECT_EQ(QXmsg_OpenFolder(u"_F1\\cust\\cust1\\nowhere", &env, &f), QXmsg_eINVALID_FOLDER);
    EXPECT_EQ(Calls("QXns_Logout").size(), 2u) << "a failed open logs the session out again";
    EXPECT_EQ(QXmsg_OpenFolder(u"", nullptr, &f), QXmsg_eINVALID_FOLDER);
}

TEST_F(FolderTest, TwoProcessesAddingAtOnceNeverRepeatNumbersAndAgreeWithAnAudit) {
    QXmsg_tFolderHandle* f = Folder("shared");
    // Closed before the fork, so that neither child inherits an open folder handle. Each child
    // opens its own.
    QXmsg_CloseFolder(&f);
    const int kEach = 40;
    pid_t kids[2];
    for (pid_t& kid : kids) {
        kid = fork();
        if (kid == 0) {
            QXmsg_tFolderHandle* c = nullptr;
            // A child leaves through _exit, which skips the exit handlers and buffered output it
            // copied from the parent. The codes 2, 3 and 4 tell the parent which step failed.
            if (QXmsg_OpenFolder(u"_F1\\cust\\cust1\\shared", nullptr, &c) != 0) _exit(2);
            for (int i = 0; i < kEach; ++i) {
                char16_t name[QXmsg_kNameChars] = {};
                QXmsg_tMessageHandle* m = nullptr;
                if (QXmsg_CreateMessage(c, name, 1, 0, &m) != 0) _exit(3);
                m->data.systemTags = QXmsg_FaxSysTag;
                m->data.clientTags = 0;
                if (QXmsg_CloseMessage(&m, 0) != 0) _exit(4);
            }
            QXmsg_CloseFolder(&c);
            _exit(0);
        }
    }
    for (pid_t kid : kids) {
        int status = 0;
        ASSERT_EQ(waitpid(kid, &status, 0), kid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    ASSERT_EQ(QXmsg_OpenFolder(u"_F1\\cust\\cust1\\shared", nullptr, &f), 0);
    QXmsg_tMsgFilter filter;
    QXmsg_ReadyMessageFilter(&filter);
    // Headers must be delivered with the listing, because the loop reads the message ID out of the
    // header data.
    filter.noHeaders = 0;
    std::set<std::uint16_t> numbers;
    std::set<std::uint64_t> ids;
    QXmsg_tMsgData d;
    std::uint16_t pos, size;
    int count = 0;
    // The loop stops on any non-zero status, so an error halfway through shows up as a count below
    // 80.
    while (QXmsg_GetNextMessage(f, &filter, 0, &pos, &size, &d) == 0) {
        ++count;
        numbers.insert(d.msgNumber);
        // Joins the two halves of the ID into one 64-bit key, so that IDs differing in just one
        // half still count as different.
        ids.insert((std::uint64_t{Hdr(d).msgId.high} << 32) | Hdr(d).msgId.low);
    }
    EXPECT_EQ(count, 2 * kEach);
    // Sets drop duplicates. With 80 messages listed, a set of 80 means that no number was given
    // out twice, and the same goes for the IDs.
    EXPECT_EQ(numbers.size(), static_cast<std::size_t>(2 * kEach));
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(2 * kEach));
    std::uint32_t verdict = 0, repaired = 0;
    ASSERT_EQ(QXmsg_AuditFolder(f, 1, 0, &verdict, &repaired), 0);
    EXPECT_EQ(verdict, 1u);
    QXmsg_CloseFolder(&f);
}

}  // namespace
}  // namespace qx::msgstore::testing

namespace qx::msgstore::testing {
namespace {

// Output of the service's own tool on the test's root.
std::string Qxmmfs(const std::string& args) {
    // The command runs through a shell, so callers put paths with backslashes in single quotes.
    // Error output is merged in, so a failing tool leaves its message in the returned text. If the
    // pipe can't be opened the result is empty.
    std::string cmd = std::string(QX_BINARY_DIR) + "/bin/qxmmfs " + args + " 2>&1";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    return out;
}

TEST_F(FolderTest, TheServicesToolSeesTheRootEntriesAndTheDataRecord) {
    char16_t name[QXmsg_kFolderPathChars] = {};
    QXmsg_tFolderHandle* f = nullptr;
    ASSERT_EQ(QXmsg_CreateFolder(u"1", 1, name, &f), 0);
    // Drops the four characters "_F1.", leaving the number under which the folder is entered in
    // the users root.
    std::string number = Narrow(name).substr(4);  // "_F1.<number>"
    std::u16string msg = Add(f);
    QXmsg_tMessageHandle* m = nullptr;
    ASSERT_EQ(QXmsg_OpenMessage(f, msg.c_str(), 0, &m), 0);
    // The file name has to be copied while the message is open, since closing the message ends the
    // use of its handle.
    std::string file = Narrow(m->fileName);
    QXmsg_CloseMessage(&m, 1);
    QXmsg_CloseFolder(&f);
    // The tool runs as a process of its own, so this process lets go of its volumes before the
    // tool reads them.
    mmfs::CloseAllVolumes();
    EXPECT_NE(Qxmmfs("entries '_F1\\users'").find(number), std::string::npos);
    std::string dump = Qxmmfs("dump " + file + " 2 --hex");
    // The 39 characters are an 8-digit offset, two spaces and ten bytes of two digits with nine
    // spaces between them: 8 + 2 + 29.
    EXPECT_EQ(dump.substr(0, 39), "00000000  01 00 00 00 02 00 00 00 02 00") << dump;
    EXPECT_EQ(dump.find(" 00 ", 39), std::string::npos) << "10 bytes, nothing after them: " << dump;
    ASSERT_EQ(QXmsg_DeleteFolder(name), 0);
    mmfs::CloseAllVolumes();
    EXPECT_EQ(Qxmmfs("entries '_F1\\users'").find(number), std::string::npos);
}

TEST_F(FolderTest, SubFoldersAndServerFolders) {
    char16_t parent[QXmsg_kFolderPathChars] = u"box";
    QXmsg_tFolderHandle* f = nullptr;
    ASSERT_EQ(QXmsg_CreateFolder(u"_F1", 4, parent, &f), 0) << "a volume given as its path";
    QXmsg_CloseFolder(&f);
    // The create call has replaced "box" with "_F1\cust\cust1\box", so appending "\saved" gives
    // the full path that kind 3 expects.
    std::u16string sub_name = std::u16string(parent) + u"\\saved";
    char16_t sub[QXmsg_kFolderPathChars] = {};
    std::copy(sub_name.begin(), sub_name.end(), sub);
    ASSERT_EQ(QXmsg_CreateFolder(u"1", 3, sub, &f), 0);
    EXPECT_EQ(Narrow(sub), "_F1\\cust\\cust1\\box\\saved");
    QXmsg_CloseFolder(&f);
    char16_t no_cut[QXmsg_kFolderPathChars] = u"saved";
    EXPECT_EQ(QXmsg_CreateFolder(u"1", 3, no_cut, &f), QXmsg_eINVALID_FOLDER);
    char16_t server[QXmsg_kFolderPathChars] = u"MTABox";
    // Kind 9 is none of 1, 3 and 4, so it takes the remaining branch and lands under the server
    // root.
    ASSERT_EQ(QXmsg_CreateFolder(u"1", 9, server, &f), 0);
    EXPECT_EQ(Narrow(server), "_F1\\server\\MTABox");
    QXmsg_CloseFolder(&f);
    char16_t empty[QXmsg_kFolderPathChars] = {};
    EXPECT_EQ(QXmsg_CreateFolder(u"1", 9, empty, &f), QXmsg_eINVALID_FOLDER);
    EXPECT_EQ(QXmsg_CreateFolder(u"", 4, server, &f), QXmsg_eINVALID_FOLDER);
    EXPECT_EQ(QXmsg_DeleteFolder(u"_F1\\server\\none"), QXmsg_eINVALID_FOLDER);
    // There is no backslash, so this is read as the numbered form, which needs a dot and a number
    // after the volume.
    EXPECT_EQ(QXmsg_DeleteFolder(u"_Fx"), QXmsg_eINVALID_FOLDER);
    EXPECT_EQ(QXmsg_DeleteFolder(u"_F1\\server\\MTABox"), 0);
}

}  // namespace
}  // namespace qx::msgstore::testing

namespace qx::msgstore::testing {
namespace {

// Fixture for closes that write tombstones or replicate. It replaces the hooks for header parts,
// IDs and tombstones with small fakes, so the results depend on fixed data, and it collects the
// tombstone names in stones_.
class GRPurgeTest : public CoreTest {
  protected:
    // A message with a header part (as the header-part support will write it) and "client" tags.
    std::u16string AddWithHeader(QXmsg_tFolderHandle* f, std::uint32_t client) {
        char16_t name[QXmsg_kNameChars] = {};
        QXmsg_tMessageHandle* m = nullptr;
        EXPECT_EQ(QXmsg_CreateMessage(f, name, 1, 0, &m), 0);
        PartPayload header{};
        header.desc.number = 1;
        header.desc.level = 1;
        header.desc.contentType = QXmsg_ctHeader;
        // The part goes into the handle's list and a record is created in the message's file, so
        // that both sides know of it before the close.
        EXPECT_EQ(AddListItem(m->parts, sizeof header, &header, sizeof header, nullptr), 0);
        KWosa_tRecInfo ri{};
        EXPECT_EQ(KWosa_FileRecordCreate(m->file, 5, 2, 0, &ri, 0), 0);
        m->currentRecord = 0;
        m->data.clientTags = client;
        EXPECT_EQ(QXmsg_CloseMessage(&m, 0), 0);
        return name;
    }
    void SetUp() override {
        CoreTest::SetUp();
        ForceGR(1);
        // Whatever part is asked for, the application data is the 6 bytes "#GIabc". The ID hook
        // below drops the first three, which makes "abc" the expected tombstone name.
        CoreSeams().loadHeaderPart = [](QXmsg_tMessageHandle*, const QXmsg_tPartDesc&, HeaderFields* out,
                                        bool* loaded) {
            std::memcpy(out->appData, "#GIabc", 6);
            out->appDataLength = 6;
            *loaded = true;
            return 0;
        };
        CoreSeams().grIdOf = [](const std::uint8_t* app, std::uint8_t len) {
            return len >= 3 && std::memcmp(app, "#GI", 3) == 0 ? std::u16string(app + 3, app + len)
                                                               : std::u16string();
        };
        CoreSeams().createTombstone = [this](QXmsg_tFolderHandle*, const KWosa_tFileInfo& info) {
            stones_.push_back(Narrow(info.name));
            EXPECT_EQ(QX_V(info.attributes & KWosa_kCategoryMask), 4u);
            return 0;
        };
    }
    std::vector<std::string> stones_;
};

// The two cases differ in flag 0x800 alone. Tombstones drop from one to none with it, while the
// delete notification is sent in both.
TEST_F(GRPurgeTest, TombstonesUnlessTheFolderRefusesThemAndTheNotificationCarriesTheAppData) {
    struct Case {
        const char* name;
        std::uint32_t flags;
        std::size_t stones;
    } cases[] = {{"tombstone written", 0x40 | 0x4, 1}, {"flag 0x800", 0x40 | 0x4 | 0x800, 0}};
    int i = 0;
    for (const Case& c : cases) {
        stones_.clear();
        sink_.Clear();
        // Every case gets a folder of its own, gr0 and then gr1, so nothing left by the first can
        // affect the second.
        std::string folder_name = "gr" + std::to_string(i++);
        QXmsg_tFolderHandle* f = Folder(folder_name.c_str());
        std::u16string marked = AddWithHeader(f, QXmsg_DeletedTag | QXmsg_ReadTag);
        QXmsg_CloseFolder(&f);
        // Adding the message and the first close may have been recorded too. They are dropped so
        // that one notification can be expected from the purging close.
        sink_.Clear();
        QXmsg_tFolderEnv env{};
        env.flags = c.flags;
        std::u16string path = u"_F1\\cust\\cust1\\" + U(folder_name.c_str());
        ASSERT_EQ(QXmsg_OpenFolder(path.c_str(), &env, &f), 0);
        ASSERT_EQ(QXmsg_CloseFolder(&f), 0);
        EXPECT_EQ(stones_.size(), c.stones) << c.name;
        if (!stones_.empty()) EXPECT_EQ(stones_[0], "abc") << c.name;
        auto notes = Calls("QXns_MsgNotify");
        ASSERT_EQ(notes.size(), 1u) << c.name;
        EXPECT_EQ(notes[0].Get("code"), "3");
        std::string data = notes[0].Get("msgdata");
        ASSERT_EQ(QX_V(data.size()), 1187u);
        // Looks for the application data at offset 675 of the 1187 bytes, so a shift in the layout
        // before that point fails here.
        EXPECT_EQ(QX_V(data.substr(52 + 623, 6)), "#GIabc") << c.name;
    }
}

TEST_F(GRPurgeTest, UnsentMessagesOfAKindOneFolderAreReplicatedAtClose) {
    QXmsg_tFolderHandle* f = Folder("unsent");
    // Reports every message as lacking the application tag. Of the two messages, the deposited one
    // is still passed over, which leaves one notification with code 13.
    CoreSeams().hasAppTag = [](const std::uint8_t*, std::uint8_t) { return false; };
    AddWithHeader(f, QXmsg_ReadTag);
    Add(f, QXmsg_DepositedSysTag, QXmsg_ReadTag);  // deposited: not replicated
    QXmsg_CloseFolder(&f);
    sink_.Clear();
    QXmsg_tFolderEnv env{};
    env.flags = 0x40;
    env.folderKind = 1;
    ASSERT_EQ(QXmsg_OpenFolder(u"_F1\\cust\\cust1\\unsent", &env, &f), 0);
    ASSERT_EQ(QXmsg_CloseFolder(&f), 0);
    auto notes = Calls("QXns_MsgNotify");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].Get("code"), "13");
}

}  // namespace
}  // namespace qx::msgstore::testing

namespace qx::msgstore::testing {
namespace {

TEST_F(FolderTest, AWriterKilledMidWayLeavesAFolderThatOpensAndAudits) {
    QXmsg_tFolderHandle* f = Folder("killed");
    QXmsg_CloseFolder(&f);
    pid_t kid = fork();
    if (kid == 0) {
        QXmsg_tFolderHandle* c = nullptr;
        if (QXmsg_OpenFolder(u"_F1\\cust\\cust1\\killed", nullptr, &c) != 0) _exit(2);
        // Runs until the parent kills it or a create fails. There is no pause between messages, so
        // the kill can land at any stage of a write.
        for (;;) {
            char16_t name[QXmsg_kNameChars] = {};
            QXmsg_tMessageHandle* m = nullptr;
            if (QXmsg_CreateMessage(c, name, 1, 0, &m) != 0) _exit(3);
            m->data.systemTags = QXmsg_TextSysTag;
            m->data.clientTags = 0;
            QXmsg_CloseMessage(&m, 0);
        }
    }
    // Kill it once it has written a few messages, in the middle of whatever it does.
    QXmsg_tFolderData d{};
    // Polls every 10 ms for at most 3000 rounds, about 30 seconds plus the time of the queries, so
    // a stuck writer can't hang the run.
    for (int i = 0; i < 3000 && d.entries < 25; ++i) {
        usleep(10000);
        QXmsg_QueryFolder(u"_F1\\cust\\cust1\\killed", &d);
    }
    ::kill(kid, SIGKILL);
    int status = 0;
    // Waits until the child is really gone. The checks that follow then look at a folder that
    // nobody is writing to.
    ASSERT_EQ(waitpid(kid, &status, 0), kid);
    // Tells a loop that reached 25 entries from one that ran out of rounds.
    ASSERT_GE(QX_V(d.entries), 25u);
    ASSERT_EQ(QXmsg_OpenFolder(u"_F1\\cust\\cust1\\killed", nullptr, &f), 0);
    std::vector<std::u16string> names = Names(f);
    // The writer goes on between the last query and the kill, so there may be more than 25
    // messages but not fewer.
    EXPECT_GE(names.size(), 25u);
    for (const std::u16string& n : names) {
        QXmsg_tMessageHandle* m = nullptr;
        // Opening every listed message shows that no entry was left pointing at a half-written
        // one.
        ASSERT_EQ(QXmsg_OpenMessage(f, n.c_str(), 0, &m), 0) << Narrow(n);
        QXmsg_CloseMessage(&m, 1);
    }
    std::uint32_t verdict = 0, repaired = 0;
    ASSERT_EQ(QXmsg_AuditFolder(f, 1, 0, &verdict, &repaired), 0);
    EXPECT_EQ(verdict, 1u) << "the counters changed with the entries, in one transaction";
    // A new writer is not kept out by a lock the dead one held.
    Add(f, QXmsg_TextSysTag, 0);
    QXmsg_CloseFolder(&f);
}

}  // namespace
}  // namespace qx::msgstore::testing
