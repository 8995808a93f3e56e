/*
 * Prepares the message store for each test and wraps its calls in short helpers. SetUp has to
 * succeed first, since folders are created on the volume it makes and notifications are recorded
 * only once sink_ is installed. The handle from Folder feeds Add and Names, while Calls and
 * FaultLines look at what was notified and logged.
 */
#include "messaging/msgstore/core/core_fixture.h"

#include <cstring>
#include <fstream>

#include "messaging/msgstore/msg_callbacks.h"
#include "platform/mmfs/mmfs_admin.h"
#include "platform/ns/qxns.h"
#include "platform/text/text.h"
#include "platform/win/registry.h"

namespace qx::msgstore::testing {

std::u16string U(const char* s) {
    return text::FromUtf8(s);
}

std::string Narrow(const std::u16string& s) {
    return text::ToUtf8(s);
}

std::string NarrowAt(const void* p, std::size_t chars) {
    std::u16string out;
    for (std::size_t i = 0; i < chars; ++i) {
        char16_t c;
        std::memcpy(&c, static_cast<const char*>(p) + 2 * i, 2);
        if (!c) break;
        out += c;
    }
    return text::ToUtf8(out);
}

void CoreTest::SetUp() {
    ASSERT_TRUE(mmfs::CreateVolume(1).ok());
    ASSERT_TRUE(RunLoadStep());
    QXns_SetSink(&sink_);
    ResetSeams();
    ForceGR(0);
    SetClock(0);
    ASSERT_TRUE(
        reg::SetDword(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\QXMsgStore", u"MailboxSetupWaitMs", 0)
            .ok());
}

void CoreTest::TearDown() {
    // Detached here because sink_ is a member: a pointer left installed would dangle once the test
    // object is gone.
    QXns_SetSink(nullptr);
    ResetSeams();
    ForceGR(-1);
    SetClock(0);
    mmfs::CloseAllVolumes();
}

// An existing folder is accepted, so a second handle can be opened on it. The handle from creation
// is closed and a new one opened, because only the open call takes the flags. The caller owns the
// result, and the name with its terminator must fit buf.
QXmsg_tFolderHandle* CoreTest::Folder(const char* name, std::uint32_t flags, std::u16string* path) {
    char16_t buf[QXmsg_kFolderPathChars] = {};
    std::u16string n = U(name);
    std::copy(n.begin(), n.end(), buf);
    QXmsg_tFolderHandle* made = nullptr;
    std::int32_t rc = QXmsg_CreateFolder(u"1", 4, buf, &made);
    EXPECT_TRUE(rc == 0 || rc == QXmsg_eALREADY_EXISTS) << rc;
    if (made) QXmsg_CloseFolder(&made);
    QXmsg_tFolderEnv env{};
    env.flags = flags;
    QXmsg_tFolderHandle* f = nullptr;
    EXPECT_EQ(QXmsg_OpenFolder(buf, &env, &f), 0);
    if (path) *path = buf;
    return f;
}

std::u16string CoreTest::Add(QXmsg_tFolderHandle* folder, std::uint32_t system_tags,
                             std::uint32_t client_tags, std::uint32_t delivery_time, std::uint32_t fax_time) {
    char16_t name[QXmsg_kNameChars] = {};
    QXmsg_tMessageHandle* m = nullptr;
    EXPECT_EQ(QXmsg_CreateMessage(folder, name, 1, 0, &m), 0);
    if (!m) return {};
    // Set between create and close, because closing commits the message.
    m->data.systemTags = system_tags;
    m->data.clientTags = client_tags;
    Hdr(m->data).deliveryTime = delivery_time;
    Hdr(m->data).faxTime = fax_time;
    EXPECT_EQ(QXmsg_CloseMessage(&m, 0), 0);
    return name;
}

// The walk ends at the first nonzero return, so a failing search shows up as a shorter list.
std::vector<std::u16string> CoreTest::Names(QXmsg_tFolderHandle* folder) {
    std::vector<std::u16string> out;
    QXmsg_tMsgFilter f;
    QXmsg_ReadyMessageFilter(&f);
    QXmsg_tMsgData d;
    std::uint16_t pos, size;
    while (QXmsg_GetNextMessage(folder, &f, 0, &pos, &size, &d) == 0) out.emplace_back(d.name);
    QXmsg_EndMessageSearch(&f);
    return out;
}

std::vector<spool::Call> CoreTest::Calls(const std::string& name) const {
    std::vector<spool::Call> out;
    for (const spool::Call& c : sink_.calls())
        if (c.name == name) out.push_back(c);
    return out;
}

std::vector<std::string> CoreTest::FaultLines() const {
    // If the log does not exist, getline fails at once and the list is empty.
    std::ifstream in(root_.path() / "log" / "events.log");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        if (line.find("event=55300") != std::string::npos) out.push_back(line);
    return out;
}

}  // namespace qx::msgstore::testing
