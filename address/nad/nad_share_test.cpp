// Two processes over one set of segments: the second maps what the first
// built, answers from its mappings when the directory is gone, moves to the
// versions a rebuild made, and a writer killed inside a rebuild leaves no
// half-built segment behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "address/address_fixture.h"
#include "address/nad/deca_tree.h"
#include "address/nad/nad_load.h"
#include "address/nad/nad_segments.h"
#include "address/qxadd_cache.h"
#include "address/qxadd_handle.h"
#include "platform/osa/kwosa_shm.h"
#include "platform/text/text.h"
#include "platform/win/shared_memory.h"

namespace {

using qx::address::NadToken;
using qx::address::testing::AddressTest;

constexpr unsigned kChildAlarmSeconds = 120;

bool Exists(const std::string& segment) {
    struct stat st {};
    return ::stat(("/dev/shm" + qx::win::SharedObjectName("osa", segment)).c_str(), &st) == 0;
}

// One byte over a pipe; false when the other end closed.
bool Send(int fd, char c) {
    return ::write(fd, &c, 1) == 1;
}
bool Receive(int fd, char want) {
    char c = 0;
    return ::read(fd, &c, 1) == 1 && c == want;
}

// Runs "body" in a child with two pipes (to the parent, from the parent).
template <typename Fn>
pid_t Spawn(int* to_parent, int* from_parent, Fn body) {
    int up[2], down[2];
    if (::pipe(up) != 0 || ::pipe(down) != 0) return -1;
    pid_t kid = ::fork();
    if (kid == 0) {
        ::alarm(kChildAlarmSeconds);
        ::close(up[0]);
        ::close(down[1]);
        ::_exit(body(up[1], down[0]));
    }
    ::close(up[1]);
    ::close(down[0]);
    *to_parent = up[0];
    *from_parent = down[1];
    return kid;
}

int Wait(pid_t kid) {
    int status = 0;
    if (::waitpid(kid, &status, 0) != kid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class NadShare : public AddressTest {
  protected:
    void SetUp() override {
        AddressTest::SetUp();
        dir.Full();
        ASSERT_EQ(QXadd_OpenHandle(u"", 1, 0, 0, 0, 0, &h), 0u);
    }
    void TearDown() override {
        if (h != nullptr) QXadd_CloseHandle(&h);
        AddressTest::TearDown();
    }
    QXadd_tHandle* h = nullptr;
};

// The lookups a second process answers; 0 when all are right.
int Lookups(QXadd_tHandle* handle) {
    std::uint32_t site = 0, legacy = 0;
    if (QXadd_LocationToLegacyIDs(handle, u"20", &site, &legacy) != 0 || site != 8 || legacy != 4) return 10;
    char16_t loc[kQXadd_LocationChars];
    if (QXadd_LegacyIDsToLocation(handle, 7, 3, loc) != 0 || std::u16string(loc) != u"12") return 11;
    char16_t prefix[kQXadd_CodeChars], fqdn[kQXadd_NameChars];
    std::uint32_t id = 0;
    if (QXadd_GetSMTPInfo(handle, 20, 0, prefix, fqdn, &id) != 0 || std::u16string(prefix) != u"92" ||
        id != 2)
        return 12;
    return 0;
}

TEST_F(NadShare, ASecondProcessAnswersWithoutTheDirectoryAndMovesToTheNewVersions) {
    int up = -1, down = -1;
    pid_t kid = Spawn(&up, &down, [&](int out, int in) {
        std::unique_ptr<QXadd_tNADContext> c;
        if (QXadd_OpenContext(&c) != 0) return 1;
        QXadd_tHandle mine{};
        mine.context = c.get();
        mine.customer = 1;
        NadToken t;
        if (EnterNAD(c.get(), kQXadd_LockRead, 1, &t) != 0) return 2;  // maps what the parent built
        LeaveNAD(c.get(), kQXadd_LockRead, 1, t);
        dir.fail = true;  // the directory is gone
        if (int rc = Lookups(&mine); rc != 0) return rc;
        if (!Send(out, 'A') || !Receive(in, 'B')) return 3;
        // The parent rebuilt; the directory is back for the counts.
        dir.fail = false;
        if (EnterNAD(c.get(), kQXadd_LockRead, 1, &t) != 0) return 4;
        LeaveNAD(c.get(), kQXadd_LockRead, 1, t);
        for (std::size_t slot = 0; slot < kQXadd_Segments; ++slot) {
            const std::u16string want =
                std::u16string(QXadd_BaseName(slot)) + (slot == kQXadd_SystemInfo ? u"1" : u"2");
            if (c->segments[slot].name != want) return 20 + static_cast<int>(slot);
        }
        if (int rc = Lookups(&mine); rc != 0) return rc;
        return Send(out, 'C') ? 0 : 5;
    });
    ASSERT_GT(kid, 0);
    ASSERT_TRUE(Receive(up, 'A'));
    std::uint32_t mask = 1;
    ASSERT_EQ(QXadd_UpdateNetwkTable(h, &mask), 0u);
    // The child still maps the first versions.
    EXPECT_TRUE(Exists("QXadd_LocInfo1"));
    EXPECT_TRUE(Exists("QXadd_SMTPTree1"));
    ASSERT_TRUE(Send(down, 'B'));
    EXPECT_TRUE(Receive(up, 'C'));
    EXPECT_EQ(Wait(kid), 0);
    for (std::size_t slot = 0; slot < kQXadd_Segments; ++slot) {
        if (slot == kQXadd_SystemInfo) continue;
        const std::string base = qx::text::ToUtf8(QXadd_BaseName(slot));
        EXPECT_FALSE(Exists(base + "1")) << base;
        EXPECT_TRUE(Exists(base + "2")) << base;
    }
    ::close(up);
    ::close(down);
}

TEST_F(NadShare, AWriterKilledInsideARebuildLeavesNoHalfBuiltSegment) {
    int up = -1, down = -1;
    pid_t kid = Spawn(&up, &down, [&](int out, int) {
        std::unique_ptr<QXadd_tNADContext> c;
        if (QXadd_OpenContext(&c) != 0) return 1;
        NadToken t;
        if (EnterNAD(c.get(), kQXadd_LockRead, 1, &t) != 0) return 2;
        LeaveNAD(c.get(), kQXadd_LockRead, 1, t);
        // The rebuild stops for good inside the SMTP tree's fill.
        dir.fail_code_read = [out](const std::u16string& loc, std::uint32_t kinds, std::size_t max) {
            if (!loc.empty() && kinds == kQXadd_CodeSmtp && max > 1) {
                Send(out, 'P');
                for (;;) ::pause();
            }
            return false;
        };
        RebuildNAD(c.get(), 1, 1);
        return 3;
    });
    ASSERT_GT(kid, 0);
    ASSERT_TRUE(Receive(up, 'P'));
    EXPECT_TRUE(Exists("QXadd_SMTPTree2"));  // made, not yet filled
    ::kill(kid, SIGKILL);
    EXPECT_EQ(Wait(kid), 128 + SIGKILL);
    // Its last user died: nobody can map it any more.
    void* address = nullptr;
    KWosa_tShmHandle shm = nullptr;
    EXPECT_EQ(KWosa_MemGetSharedMem(u"QXadd_SMTPTree2", KWosa_kShmFlags, &address, &shm),
              KWosa_eSHM_NOT_FOUND);
    // This process moves to what the dead writer recorded (building again what
    // died with it) and answers whole.
    EXPECT_EQ(Lookups(h), 0);
    std::uint32_t mask = 1;
    ASSERT_EQ(QXadd_UpdateNetwkTable(h, &mask), 0u);
    EXPECT_EQ(Lookups(h), 0);
    const QXadd_tDecaTree smtp = QXadd_TreeOf(h->context->segments[kQXadd_SMTPTree]);
    std::uint32_t record = 0;
    std::uint8_t overlap = 0, consumed = 0;
    QXadd_tStatus status = 0;
    EXPECT_EQ(FindInDecaTree(smtp, u"92", kQXadd_FindWhole, &record, &overlap, &consumed, &status), 1);
    EXPECT_EQ(record, 2u);
    EXPECT_EQ(qx::text::ToUtf8(h->context->segments[kQXadd_SMTPTree].name), "QXadd_SMTPTree2");
    ::close(up);
    ::close(down);
}

// A process that died holding a segment of another size (a writer killed in
// a build, then the directory changed) does not block the next build of that name.
TEST_F(NadShare, ADeadSegmentOfAnotherSizeGivesWayToANewOne) {
    const std::u16string name = u"QXadd_TxInfo7";
    int rc = qx::testing::RunInChild([&] {
        QXadd_tSegmentDesc mine;
        bool created = false;
        if (CreateSegment("BuildFolder", name, 16 + 186, &mine, &created) != 0 || !created) return 1;
        mine.mapping.release();  // dies holding it
        return 0;
    });
    ASSERT_EQ(rc, 0);
    QXadd_tSegmentDesc fresh;
    bool created = false;
    EXPECT_EQ(CreateSegment("BuildFolder", name, 16 + 2 * 186, &fresh, &created), 0u);
    EXPECT_TRUE(created);
    EXPECT_EQ(fresh.bytes(), 16u + 2 * 186);
}

}  // namespace
