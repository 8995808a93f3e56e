// Shared-memory view folders between this process and a peer process
// (testdata/vf_peer) that loads the message store on its own.
#include "messaging/msgstore/shared/view_folder.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "messaging/msgstore/appdata/app_tokens.h"
#include "messaging/msgstore/core/core_fixture.h"
#include "messaging/msgstore/core/header_part.h"
#include "messaging/msgstore/core/parts.h"
#include "messaging/msgstore/shared/gr_tags.h"
#include "messaging/msgstore/tags/tags.h"
#include "platform/shmdr/qxshmdr.h"

namespace qx::msgstore::testing {
namespace {

// A peer process driven over its standard input and output.
class Peer {
  public:
    Peer() {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
            std::string program = std::string(QX_BINARY_DIR) + "/bin/vf_peer";
            ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        to_ = ::fdopen(in[1], "w");
        from_ = ::fdopen(out[0], "r");
    }
    ~Peer() {
        if (to_) std::fclose(to_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (from_) std::fclose(from_);
    }
    // Sends "cmd" and returns the first answer that is no queue record.
    std::string Ask(const std::string& cmd) {
        std::fprintf(to_, "%s\n", cmd.c_str());
        std::fflush(to_);
        for (;;) {
            std::string line = Line();
            if (line.rfind("rec ", 0) != 0) return line;
            records_.push_back(line);
        }
    }
    // The next queue record the peer printed (waits for it; "" when the peer ended).
    std::string Record() {
        if (!records_.empty()) {
            std::string r = records_.front();
            records_.erase(records_.begin());
            return r;
        }
        return Line();
    }
    void Kill() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    std::string Line() {
        char buf[512];
        if (!from_ || !std::fgets(buf, sizeof buf, from_)) return {};
        std::string s(buf);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    pid_t pid_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
    std::vector<std::string> records_;
};

class VFTest : public CoreTest {
  protected:
    void TearDown() override {
        if (vf_) QXmsg_CloseFolder(&vf_);
        qx::shmdr::testing::DetachAll();
        CoreTest::TearDown();
    }
    // The customer folder "box" with "count" messages; returns its path.
    std::u16string Box(int count, std::vector<std::u16string>* names = nullptr) {
        std::u16string path;
        QXmsg_tFolderHandle* f = Folder("box", 0, &path);
        for (int i = 0; i < count; ++i) {
            std::u16string n = Add(f);
            if (names) names->push_back(n);
        }
        QXmsg_CloseFolder(&f);
        return path;
    }
    std::int32_t OpenVF(const std::u16string& path, std::uint32_t flags = 0x401) {
        QXmsg_tFolderEnv env{};
        env.flags = flags;
        env.session[0] = 11;
        env.session[1] = 22;
        env.session[2] = 33;
        env.session[3] = 44;
        return QXmsg_OpenVF(path.c_str(), "inbox", &env, &vf_);
    }
    static std::string OpenCmd(const std::u16string& path, const char* flags = "401") {
        return "open " + Narrow(path) + " inbox " + flags + " 1 2 3 4";
    }
    QXmsg_tFolderHandle* vf_ = nullptr;
};

TEST_F(VFTest, AnOpenNeedsBothFlagsAPathAndAViewName) {
    std::u16string path = Box(2);
    struct Case {
        const char* what;
        const char16_t* path;
        const char* view;
        std::uint32_t flags;
        std::int32_t want;
    };
    const Case kCases[] = {
        {"no 0x1", path.c_str(), "inbox", 0x400, QXmsg_eFAILED},
        {"empty path", u"", "inbox", 0x401, QXmsg_eINVALID_FOLDER},
        {"view name too long", path.c_str(), "eightchr", 0x401, QXmsg_eFAILED},
        {"no such folder", u"_F1\\cust\\cust1\\none", "inbox", 0x401, QXmsg_eINVALID_FOLDER},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        QXmsg_tFolderEnv env{};
        env.flags = c.flags;
        QXmsg_tFolderHandle* f = reinterpret_cast<QXmsg_tFolderHandle*>(1);
        EXPECT_EQ(QXmsg_OpenVF(c.path, c.view, &env, &f), c.want);
        EXPECT_EQ(f, nullptr);
    }
    // Nothing of those opens stays attached: the view has no user yet.
    std::uint32_t view = QXvf_ViewAttach("inbox");
    ASSERT_NE(view, 0u);
    std::uint32_t users = 0;
    ASSERT_EQ(QXvf_ViewUsers(view, &users), 0);
    EXPECT_EQ(users, 1u);
    QXvf_ViewDetach(view);
    ASSERT_EQ(OpenVF(path), 0);
    EXPECT_EQ(std::string(vf_->vfName), "inbox");
    EXPECT_EQ(QXvf_ListSize(vf_->vfView), 2u);
}

TEST_F(VFTest, WalksLookUpsAndTheirEdges) {
    std::vector<std::u16string> names;
    std::u16string path = Box(5, &names);
    ASSERT_EQ(OpenVF(path), 0);
    QXmsg_tMsgFilter f;
    QXmsg_ReadyMessageFilter(&f);
    f.useView = 1;
    f.noHeaders = 0;
    QXmsg_tMsgData d{};
    std::uint16_t pos = 9, size = 0;
    ASSERT_EQ(QXmsg_GetNextMessage(vf_, &f, 0, &pos, &size, &d), 0);
    EXPECT_EQ(Narrow(d.name), Narrow(names[0]));
    EXPECT_EQ(pos, 0) << "the position is always 0";
    EXPECT_EQ(size, 5);
    EXPECT_EQ(QXmsg_GetPreviousMessage(vf_, &f, &pos, &size, &d), QXmsg_eSTART_OF_LIST)
        << "right after the first entry";
    std::vector<std::string> forward;
    while (QXmsg_GetNextMessage(vf_, &f, 0, &pos, &size, &d) == 0) forward.push_back(Narrow(d.name));
    EXPECT_EQ(forward.size(), 5u);
    EXPECT_EQ(QXmsg_GetNextMessage(vf_, &f, 0, &pos, &size, &d), QXmsg_eEND_OF_LIST);
    ASSERT_EQ(QXmsg_GetLastMessage(vf_, &f, &pos, &size, &d), 0);
    EXPECT_EQ(Narrow(d.name), Narrow(names[4]));
    ASSERT_EQ(QXmsg_GetPreviousMessage(vf_, &f, &pos, &size, &d), 0);
    EXPECT_EQ(Narrow(d.name), Narrow(names[3]));
    QXmsg_EndMessageSearch(&f);

    struct Case {
        const char* what;
        std::u16string name;
        std::int32_t want;
    };
    const Case kCases[] = {
        {"a position inside the list", u"3", QXmsg_eFAILED},
        {"a position beyond it finds nothing", u"9", QXmsg_eINVALID_MESSAGE},
        {"a name", names[2], 0},
        {"an empty name", u"", QXmsg_eINVALID_MESSAGE},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        QXmsg_tMessageHandle* m = nullptr;
        EXPECT_EQ(QXmsg_OpenMessage(vf_, c.name.c_str(), QXmsg_omRead, &m), c.want);
        if (m) {
            EXPECT_EQ(Narrow(m->data.name), Narrow(c.name));
            EXPECT_NE(m->viewEntry, nullptr) << "found in the shared list";
            QXmsg_CloseMessage(&m, 1);
        }
    }
}

TEST_F(VFTest, PositionAndIdentifierLookUpsReadTheSharedList) {
    std::vector<std::u16string> names;
    std::u16string path = Box(4, &names);
    ASSERT_EQ(OpenVF(path), 0);
    QXmsg_tMsgData third{};
    ASSERT_EQ(QXmsg_QueryMessage(vf_, names[2].c_str(), &third), 0);
    struct Case {
        const char* what;
        bool by_id;
        std::uint32_t key;
        std::int32_t want;
        std::string name;
    };
    const Case kCases[] = {
        {"position 2", false, 2, 0, Narrow(names[1])},
        {"position 9", false, 9, QXmsg_eEND_OF_LIST, ""},
        {"the third's identifier", true, QX_V(Hdr(third).msgId.low), 0, Narrow(names[2])},
        {"an unknown identifier", true, 999999, QXmsg_eEND_OF_LIST, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        QXmsg_tMsgFilter f;
        QXmsg_ReadyMessageFilter(&f);
        f.useView = 1;
        f.noHeaders = 0;
        QXmsg_tMsgData d{};
        std::uint16_t pos = 7;
        std::int32_t rc = c.by_id ? QXmsg_GetMessageByID(vf_, &f, c.key, &pos, &d)
                                  : QXmsg_GetMessageNumber(vf_, &f, static_cast<std::uint16_t>(c.key), &d);
        EXPECT_EQ(rc, c.want);
        if (rc == 0) EXPECT_EQ(Narrow(d.name), c.name);
        QXmsg_EndMessageSearch(&f);
    }
    EXPECT_EQ(QXvf_ListSize(vf_->vfView), 4u) << "the list is the caller's again";
}

TEST_F(VFTest, ASecondProcessErasesAndRefillsTheSharedList) {
    std::u16string path = Box(3);
    ASSERT_EQ(OpenVF(path), 0);
    EXPECT_EQ(QXvf_ListSize(vf_->vfView), 3u);
    QXmsg_tFolderHandle* plain = Folder("box");
    Add(plain);
    Add(plain);
    QXmsg_CloseFolder(&plain);
    EXPECT_EQ(QXvf_ListSize(vf_->vfView), 3u) << "a plain folder's adds do not reach the list";
    Peer peer;
    EXPECT_EQ(peer.Ask(OpenCmd(path)), "rc 0");
    EXPECT_EQ(peer.Ask("size"), "size 5");
    EXPECT_EQ(QXvf_ListSize(vf_->vfView), 5u) << "one list for both processes";
    std::uint32_t users = 0;
    ASSERT_EQ(QXvf_ViewUsers(vf_->vfView, &users), 0);
    EXPECT_EQ(users, 2u);
    EXPECT_EQ(peer.Ask("close"), "rc 0");
    ASSERT_EQ(QXvf_ViewUsers(vf_->vfView, &users), 0);
    EXPECT_EQ(users, 1u);
}

TEST_F(VFTest, OnlyTheLastUserPurgesTheMarkedMessages) {
    std::u16string path = Box(0);
    QXmsg_tFolderHandle* plain = Folder("box");
    std::u16string marked = Add(plain, 0, 0x4);
    std::u16string in_use = Add(plain, 0, QXmsg_InUseTag);
    Add(plain);
    QXmsg_CloseFolder(&plain);
    Peer peer;
    ASSERT_EQ(peer.Ask(OpenCmd(path, "441")), "rc 0");
    ASSERT_EQ(OpenVF(path, 0x441), 0);
    ASSERT_EQ(QXmsg_CloseFolder(&vf_), 0);
    plain = Folder("box");
    EXPECT_EQ(Names(plain).size(), 3u) << "two users: nothing purged";
    EXPECT_EQ(peer.Ask("close"), "rc 0");
    std::vector<std::u16string> left = Names(plain);
    EXPECT_EQ(left.size(), 2u) << "the last user purges";
    QXmsg_tMsgData d{};
    EXPECT_EQ(QXmsg_QueryMessage(plain, marked.c_str(), &d), QXmsg_eINVALID_MESSAGE);
    ASSERT_EQ(QXmsg_QueryMessage(plain, in_use.c_str(), &d), 0);
    EXPECT_EQ(QX_V(d.clientTags) & QXmsg_InUseTag, 0u) << "and clears the in-use marks";
    QXmsg_CloseFolder(&plain);
}

TEST_F(VFTest, ATagChangeReachesTheOtherProcessesCallbackWithTheEightWords) {
    std::vector<std::u16string> names;
    std::u16string path = Box(2, &names);
    Peer peer;
    ASSERT_EQ(peer.Ask("register"), "rc 0");
    ASSERT_EQ(peer.Ask("register"), "rc 0");
    EXPECT_EQ(peer.Ask("threads"), "threads 2") << "one thread per registration";
    ASSERT_EQ(OpenVF(path), 0);
    QXmsg_tMsgData d{};
    ASSERT_EQ(QXmsg_QueryMessage(vf_, names[1].c_str(), &d), 0);
    const QXmsg_tMsgId id = Hdr(d).msgId;
    constexpr int kChanges = 40;
    QXmsg_tMessageHandle* m = nullptr;
    ASSERT_EQ(QXmsg_OpenMessage(vf_, names[1].c_str(), QXmsg_omRead, &m), 0);
    std::uint32_t tags = QX_V(m->data.clientTags);
    for (int i = 0; i < kChanges; ++i) {
        ASSERT_EQ(QXmsg_SetHandleTag(m, (i % 2) == 0, QXmsg_UrgentTag), 0);
    }
    ASSERT_EQ(QXmsg_SetHandleTag(m, 1, QXmsg_ReadTag), 0) << "tag 0x10 is not queued";
    QXmsg_CloseMessage(&m, 1);
    std::ostringstream first;
    first << "rec 11 22 33 44 " << id.low << ' ' << id.high << ' ' << (tags & ~1u) << ' ' << (tags | 1u);
    std::vector<std::string> got;
    for (int i = 0; i < kChanges; ++i) got.push_back(peer.Record());
    // Two threads print in either order; each record is there once.
    int sets = 0, clears = 0;
    for (const std::string& r : got) {
        if (r == first.str()) ++sets;
        std::ostringstream clear;
        clear << "rec 11 22 33 44 " << id.low << ' ' << id.high << ' ' << (tags | 1u) << ' ' << (tags & ~1u);
        if (r == clear.str()) ++clears;
    }
    EXPECT_EQ(sets, kChanges / 2) << (got.empty() ? "" : got[0]);
    EXPECT_EQ(clears, kChanges / 2);
    EXPECT_EQ(peer.Ask("threads"), "threads 2") << "and no record came twice";
}

TEST_F(VFTest, AProcessKilledHoldingTheViewLockDoesNotHangTheOther) {
    std::u16string path = Box(3);
    Peer peer;
    ASSERT_EQ(peer.Ask(OpenCmd(path)), "rc 0");
    ASSERT_EQ(peer.Ask("lock"), "rc 0");
    peer.Kill();
    ASSERT_EQ(OpenVF(path), 0) << "the open refills under the lock";
    QXmsg_tMsgFilter f;
    QXmsg_ReadyMessageFilter(&f);
    f.useView = 1;
    f.noHeaders = 0;
    QXmsg_tMsgData d{};
    std::uint16_t pos = 0, size = 0;
    int n = 0;
    while (QXmsg_GetNextMessage(vf_, &f, 0, &pos, &size, &d) == 0) ++n;
    EXPECT_EQ(n, 3);
    QXmsg_EndMessageSearch(&f);
}

TEST_F(VFTest, AThreadWhoseQueueCannotBeAttachedEndsAtOnce) {
    std::uint32_t other = QXvf_QueueAttach(kVFQueueName, 5);  // another capacity: the thread's attach fails
    ASSERT_NE(other, 0u);
    ASSERT_EQ(QXmsg_RegisterCBEnv(nullptr), 0);
    for (int i = 0; i < 100000 && NotifyThreadsRunning() != 0; ++i) ::usleep(100);
    EXPECT_EQ(NotifyThreadsRunning(), 0);
    EXPECT_EQ(QXmsg_RequestNotifyRights(), 0);
    QXvf_QueueDetach(other);
}

TEST_F(VFTest, ADeleteInAViewFolderWritesNoTombstone) {
    ForceGR(1);
    std::u16string path = Box(0);
    QXmsg_tFolderHandle* plain = Folder("box");
    char16_t name[QXmsg_kNameChars] = {};
    QXmsg_tMessageHandle* m = nullptr;
    ASSERT_EQ(QXmsg_CreateMessage(plain, name, 1, 0, &m), 0);
    QXmsg_tPartDesc desc{};
    QXmsg_tPartHandle* p = nullptr;
    ASSERT_EQ(QXmsg_CreatePart(m, -1, QXmsg_ctHeader, 2, &desc, &p), 0);
    QXmsg_tHeader h{};
    ASSERT_EQ(QXmsg_GetHeader(p, &h), 0);
    ASSERT_EQ(QXmsg_CheckGrId(m, p, &h, 1), 0);
    ASSERT_EQ(QXmsg_ClosePart(&p), 0);
    ASSERT_EQ(QXmsg_CloseMessage(&m, 0), 0);
    QXmsg_CloseFolder(&plain);
    ASSERT_EQ(OpenVF(path, 0x405), 0);
    ASSERT_EQ(QXmsg_DeleteMessage(vf_, name), 0);
    KWosa_tFileFilter filter = KWosa_NilFileFilter;
    filter.category = 4;
    KWosa_tFindHandle find = 0;
    KWosa_tFileInfo info{};
    EXPECT_EQ(KWosa_FileCabinetFilter(vf_->cabinet, &filter, 233, &find, &info), KWosa_eFILE_NOT_FOUND);
    if (find) KWosa_FileFindClose(find);
    EXPECT_EQ(Calls("QXns_MsgNotify").size(), 1u) << "the delete is still announced";
}

}  // namespace
}  // namespace qx::msgstore::testing
