// GR replication as the shared library meets it: the GR question answered by
// a stand-in address module loaded by name (QX_LIB_DIR, QX_FAKE_GR), the
// message's GR identifier made once by QXmsg_CheckGrId, tag changes sent to
// the notification server's spool under that identifier, and the look-up by it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "messaging/msgstore/appdata/app_tokens.h"
#include "messaging/msgstore/core/folder.h"
#include "messaging/msgstore/core/header_part.h"
#include "messaging/msgstore/core/message.h"
#include "messaging/msgstore/core/parts.h"
#include "messaging/msgstore/qxmsg_records.h"
#include "messaging/msgstore/qxmsg_status.h"
#include "messaging/msgstore/road/road_fixture.h"
#include "messaging/msgstore/tags/tags.h"
#include "platform/spool/spool.h"
#include "platform/text/text.h"

namespace qx::msgstore::road {
namespace {

// Adds a volume and a configured GR answer to the fixture. The helpers report through EXPECT
// because they return values, which ASSERT does not allow; OpenKind can therefore hand back null,
// and its callers check for it.
class RoadGRTest : public RoadFixture {
  protected:
    void SetUp() override {
        // Must come first: the base sets QX_FAKE_GR to "0" and would undo the "1" set below.
        RoadFixture::SetUp();
        ::setenv("QX_FAKE_GR", "1", 1);
        ASSERT_EQ(Tool("qxmmfs create-volume 1"), 0);
    }

    // Folder "name" of volume 1 opened as a folder of GR kind "kind" that notifies (flag 4).
    QXmsg_tFolderHandle* OpenKind(const std::string& name, std::uint32_t kind, std::u16string* path) {
        char16_t buf[QXmsg_kFolderPathChars] = {};
        text::CopyBounded(buf, QXmsg_kFolderPathChars, text::FromUtf8(name));
        QXmsg_tFolderHandle* made = nullptr;
        EXPECT_EQ(QXmsg_CreateFolder(u"1", 4, buf, &made), 0);
        // The folder is closed and opened again because the flags, session and kind go in through
        // the environment of QXmsg_OpenFolder; the creating call has no parameter for them.
        if (made) QXmsg_CloseFolder(&made);
        QXmsg_tFolderEnv env{};
        env.flags = 0x4;
        // Only the first of the session words is set. The notice is expected to show it as eight
        // hex digits, 00000ABC, with 24 zeros after it.
        env.session[0] = 0xABC;
        env.folderKind = kind;
        QXmsg_tFolderHandle* f = nullptr;
        EXPECT_EQ(QXmsg_OpenFolder(buf, &env, &f), 0);
        *path = buf;
        return f;
    }

    // A kept message whose header part got its GR identifier; OUT *gr_id the identifier.
    std::u16string MakeWithGrId(QXmsg_tFolderHandle* f, std::u16string* gr_id) {
        char16_t name[QXmsg_kNameChars] = {};
        QXmsg_tMessageHandle* m = nullptr;
        EXPECT_EQ(QXmsg_CreateMessage(f, name, 1, 0, &m), 0);
        if (!m) return {};
        QXmsg_tPartDesc d{};
        QXmsg_tPartHandle* p = nullptr;
        EXPECT_EQ(QXmsg_CreatePart(m, -1, QXmsg_ctHeader, 1, &d, &p), 0);
        QXmsg_tHeader h{};
        EXPECT_EQ(QXmsg_GetHeader(p, &h), 0);
        EXPECT_EQ(QXmsg_CheckGrId(m, p, &h, 1), 0);
        // appDataLength counts bytes, so half of it is the number of UTF-16 units. The three units
        // of "#GI" and an 18-unit identifier make 21 units, so the length is then at least 42.
        const std::u16string first = UnitsAt(h.appData, h.appDataLength / 2);
        // The second call gets the same handles and the header as the first call left it; a fresh
        // identifier here would break the link to notices already sent under the old one.
        EXPECT_EQ(QXmsg_CheckGrId(m, p, &h, 1), 0);
        EXPECT_EQ(UnitsAt(h.appData, h.appDataLength / 2), first) << "the identifier is written once";
        EXPECT_EQ(first.substr(0, 3), u"#GI");
        *gr_id = first.size() > 3 ? first.substr(3) : u"";
        EXPECT_EQ(QXmsg_ClosePart(&p), 0);
        EXPECT_EQ(QXmsg_CloseMessage(&m, 0), 0);
        return name;
    }
};

// Each case makes its message while GR is configured and only then switches the answer to c.gr. In
// the last case the message therefore already has its identifier, and the missing notice can only
// come from the changed answer. A new folder for each case, gr0 to gr4, keeps the messages apart.
TEST_F(RoadGRTest, TagChangesAreSentUnderTheGRIdentifierOnlyWhereTheyReplicate) {
    struct Case {
        const char* name;
        const char* gr;  // QX_FAKE_GR while the tag changes
        std::uint32_t kind;
        std::uint32_t tag;
        const char* flag;  // of the QXns_MsgTagNotify sent; null: none
    };
    const Case cases[] = {
        {"configured, folder kind 1: flag 1", "1", 1, QXmsg_ReadTag, "1"},
        {"configured, folder kind 0: flag 0", "1", 0, QXmsg_UrgentTag, "0"},
        {"the deletion mark is never replicated", "1", 1, QXmsg_DeletedTag, nullptr},
        {"folder kind 3 replicates nothing", "1", 3, QXmsg_ReadTag, nullptr},
        {"not configured", "0", 1, QXmsg_ReadTag, nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::setenv("QX_FAKE_GR", "1", 1);
        std::u16string path, gr_id;
        QXmsg_tFolderHandle* f = OpenKind("gr" + std::to_string(n++), c.kind, &path);
        ASSERT_NE(f, nullptr);
        const std::u16string name = MakeWithGrId(f, &gr_id);
        ASSERT_EQ(gr_id.size(), 18u);
        ::setenv("QX_FAKE_GR", c.gr, 1);
        // Reading with true and dropping the result empties the spool, so that whatever is read
        // after the tag change belongs to this case.
        spool::ReadSpool("ns", true);
        QXmsg_tMessageHandle* m = nullptr;
        ASSERT_EQ(QXmsg_OpenMessage(f, name.c_str(), 1, &m), 0);
        ASSERT_EQ(QXmsg_SetHandleTag(m, 1, c.tag), 0);
        // Taken while the handle is still open. The notice is expected to carry the whole client
        // tag word, not just the tag that was set.
        const std::uint32_t tags = m->data.clientTags;
        ASSERT_EQ(QXmsg_CloseMessage(&m, 1), 0);
        std::vector<spool::Call> sent;
        // The spool can hold other calls too, so only the tag notices are counted.
        for (const spool::Call& call : spool::ReadSpool("ns", true))
            if (call.name == "QXns_MsgTagNotify") sent.push_back(call);
        if (!c.flag) {
            EXPECT_TRUE(sent.empty());
        } else {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].Get("grid"), text::ToUtf8(gr_id));
            EXPECT_EQ(sent[0].Get("tags"), std::to_string(tags));
            EXPECT_EQ(sent[0].Get("flag"), c.flag);
            EXPECT_EQ(sent[0].Get("session"), "00000ABC000000000000000000000000");
        }
        ASSERT_EQ(QXmsg_CloseFolder(&f), 0);
    }
}

// Besides the two messages with identifiers the folder holds one on which QXmsg_CheckGrId was not
// called, so the look-up works among messages with and without one. It takes a path, not a handle,
// which is why the folder can be closed first.
TEST_F(RoadGRTest, TheLookUpByGRIdentifierFindsTheMessageOrAnswersNoSuchMessage) {
    std::u16string path, gr_id, other_id;
    QXmsg_tFolderHandle* f = OpenKind("lookup", 1, &path);
    ASSERT_NE(f, nullptr);
    const std::u16string name = MakeWithGrId(f, &gr_id);
    const std::u16string other = MakeWithGrId(f, &other_id);
    EXPECT_NE(gr_id, other_id) << "each message its own identifier";
    char16_t plain[QXmsg_kNameChars] = {};
    QXmsg_tMessageHandle* m = nullptr;
    ASSERT_EQ(QXmsg_CreateMessage(f, plain, 1, 0, &m), 0);
    ASSERT_EQ(QXmsg_CloseMessage(&m, 0), 0);
    ASSERT_EQ(QXmsg_CloseFolder(&f), 0);

    struct Case {
        const char* name;
        std::u16string id;
        std::int32_t code;
        std::u16string found;
    };
    // The unknown identifier has 18 units, the length the tag test requires of a real one, so the
    // refusal concerns its value and not its length.
    const Case cases[] = {
        {"the first message", gr_id, 0, name},
        {"the second message", other_id, 0, other},
        {"an identifier nobody has", u"000000000000000000", QXmsg_eINVALID_MESSAGE, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QXmsg_tMsgData d{};
        EXPECT_EQ(QXmsg_FindMsgByGrId(path.c_str(), c.id.c_str(), &d), c.code);
        if (c.code == 0) EXPECT_EQ(text::ToUtf8(UnitsAt(d.name, QXmsg_kNameChars)), text::ToUtf8(c.found));
    }
}

}  // namespace
}  // namespace qx::msgstore::road
