// Client and system tags, their notifications by tag, message kind and folder
// flags, the GR tag notification, the print status and the archival time.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "messaging/msgstore/core/core_fixture.h"
#include "messaging/msgstore/core/header_part.h"
#include "messaging/msgstore/core/parts.h"
#include "messaging/msgstore/tags/tags.h"

namespace qx::msgstore::testing {
namespace {

// Every row or test works in its own folder and compares call counts before and after a step,
// because the recorded calls pile up over a whole test.
class TagsTest : public CoreTest {
  protected:
    // A committed message of "type" and "sub" in "f"; with "app" as application data of a header part.
    std::u16string Make(QXmsg_tFolderHandle* f, std::uint16_t type, std::uint16_t sub,
                        const char16_t* app = nullptr) {
        char16_t name[QXmsg_kNameChars] = {};
        QXmsg_tMessageHandle* m = nullptr;
        EXPECT_EQ(QXmsg_CreateMessage(f, name, type, sub, &m), 0);
        if (app) {
            QXmsg_tPartDesc d{};
            QXmsg_tPartHandle* p = nullptr;
            EXPECT_EQ(QXmsg_CreatePart(m, -1, QXmsg_ctHeader, 2, &d, &p), 0);
            QXmsg_tHeader h{};
            // The header is read first, so the write below changes only the application data and
            // its length and gives the other fields back as they were read.
            QXmsg_GetHeader(p, &h);
            std::size_t n = std::char_traits<char16_t>::length(app);
            std::memcpy(h.appData, app, n * 2);
            // The length is in bytes, two for each UTF-16 unit, and without a terminator:
            // "#GIabc123#CTg5" has 14 units and gives 28. It has to fit in 8 bits, so a text may
            // have at most 127 units.
            h.appDataLength = static_cast<std::uint8_t>(n * 2);
            EXPECT_EQ(QXmsg_SetHeader(p, &h), 0);
            EXPECT_EQ(QXmsg_ClosePart(&p), 0);
        }
        // The name is copied while the handle is still open, since it lives in the handle's own
        // record.
        std::u16string out(m->data.name);
        EXPECT_EQ(QXmsg_CloseMessage(&m, 0), 0);
        return out;
    }
    // Asks the folder by name instead of looking into an open handle, so the answer shows what was
    // really stored.
    std::uint32_t CabinetTags(QXmsg_tFolderHandle* f, const std::u16string& name) {
        QXmsg_tMsgData d{};
        EXPECT_EQ(QXmsg_QueryMessage(f, name.c_str(), &d), 0);
        return d.clientTags;
    }
};

TEST_F(TagsTest, OnlySingleBitTagsAreAccepted) {
    struct Case {
        std::uint32_t tag;
        std::int32_t rc;
    };
    // The accepted values have one bit set. Of the refused ones, 0x3 and 0x80000001 have two bits
    // and 0 has none.
    for (Case c : {Case{0x1, 0}, Case{0x40000000, 0}, Case{0x3, QXmsg_eINVALID_TAG},
                   Case{0, QXmsg_eINVALID_TAG}, Case{0x80000001, QXmsg_eINVALID_TAG}}) {
        SCOPED_TRACE(c.tag);
        // The word starts with an unrelated bit: tag 0x1 must give 0x11, and a refused tag must
        // leave 0x10 as it was.
        std::uint32_t word = 0x10;
        EXPECT_EQ(SetClientTag(true, c.tag, &word), c.rc);
        EXPECT_EQ(word, c.rc ? 0x10u : (0x10u | c.tag));
    }
    QXmsg_tFolderHandle* f = Folder("single", 0x4);
    std::u16string name = Make(f, 1, 0);
    std::uint32_t before = CabinetTags(f, name);
    // 0x5 joins 0x4 and 0x1, which are each accepted alone. The refusal must come before anything
    // reaches the cabinet.
    EXPECT_EQ(QXmsg_SetMessageTag(f, name.c_str(), 1, 0x5), QXmsg_eINVALID_TAG);
    EXPECT_EQ(CabinetTags(f, name), before);
    QXmsg_CloseFolder(&f);
}

TEST_F(TagsTest, NotificationCodesByTagKindAndFolderFlags) {
    struct Case {
        const char* name;
        std::uint32_t flags;
        std::uint16_t sub;  // type 1 always
        std::uint32_t tag;
        std::optional<std::pair<const char*, const char*>> sent;  // code, flag
    };
    // Sub 6 is the voice message of the row names and sub 0 the other message. The expected flag
    // is "1" in a folder with flag 4 and "0" with flag 2, except that deleting a voice message
    // gives "1" even with flag 2.
    const Case cases[] = {
        {"read, flag 4 only", 0x4, 6, 0x10, {{"1", "1"}}},
        {"read, flag 2", 0x2, 6, 0x10, {{"1", "0"}}},
        {"deleted of a voice message always flag 1", 0x2, 6, 0x4, {{"2", "1"}}},
        {"deleted of another message follows flag 2", 0x2, 0, 0x4, {{"2", "0"}}},
        {"urgent of a voice message", 0x4, 6, 0x1, {{"8", "1"}}},
        {"urgent of another message", 0x4, 0, 0x1, std::nullopt},
        {"0x40000 of another message", 0x4, 0, 0x40000, {{"12", "1"}}},
        {"0x40000 of a voice message", 0x4, 6, 0x40000, std::nullopt},
        {"private tag", 0x4, 6, 0x2, std::nullopt},
        {"no notifying flag", 0x0, 6, 0x10, std::nullopt},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QXmsg_tFolderHandle* f = Folder(("codes" + std::to_string(n++)).c_str(), c.flags);
        std::u16string name = Make(f, 1, c.sub);
        std::size_t before = Calls("QXns_MsgNotify").size();
        ASSERT_EQ(QXmsg_SetMessageTag(f, name.c_str(), 1, c.tag), 0);
        // The tag must be stored in every row, also in those where no notification is expected.
        EXPECT_NE(CabinetTags(f, name) & c.tag, 0u);
        auto calls = Calls("QXns_MsgNotify");
        if (!c.sent) {
            EXPECT_EQ(calls.size(), before);
        } else {
            ASSERT_EQ(calls.size(), before + 1);
            EXPECT_EQ(calls.back().Get("code"), c.sent->first);
            EXPECT_EQ(calls.back().Get("flag"), c.sent->second);
        }
        // The handle form sends the same (a message opened for reading).
        QXmsg_tMessageHandle* m = nullptr;
        ASSERT_EQ(QXmsg_OpenMessage(f, name.c_str(), 0, &m), 0);
        before = Calls("QXns_MsgNotify").size();
        // This call clears the tag that the name form has set, so the row also shows that clearing
        // is announced with the same code as setting.
        ASSERT_EQ(QXmsg_SetHandleTag(m, 0, c.tag), 0);
        EXPECT_EQ(CabinetTags(f, name) & c.tag, 0u);
        calls = Calls("QXns_MsgNotify");
        // Tag 0x40000 is the exception: set by name on a message of sub 0 it sends code 12, while
        // the change through the handle sends nothing.
        bool handle_sends = c.sent && c.tag != 0x40000;
        EXPECT_EQ(calls.size(), before + (handle_sends ? 1 : 0));
        if (handle_sends) EXPECT_EQ(calls.back().Get("code"), c.sent->first);
        QXmsg_CloseMessage(&m, 1);
        QXmsg_CloseFolder(&f);
    }
}

TEST_F(TagsTest, ANewMessageKeepsTagsInItsHandleUntilClosed) {
    QXmsg_tFolderHandle* f = Folder("fresh", 0x4);
    char16_t name[QXmsg_kNameChars] = {};
    QXmsg_tMessageHandle* m = nullptr;
    ASSERT_EQ(QXmsg_CreateMessage(f, name, 1, 0, &m), 0);
    ASSERT_EQ(QXmsg_SetHandleTag(m, 1, QXmsg_UrgentTag), 0);
    ASSERT_EQ(QXmsg_SetMsgSystemClientTags(m, 0x10 | 0x1 | 0x200, 0), 0);
    // The message has no cabinet entry before its first close, so neither tag call may announce
    // anything, although the folder has notifying flag 4.
    EXPECT_TRUE(Calls("QXns_MsgNotify").empty());
    std::u16string kept(name);
    ASSERT_EQ(QXmsg_CloseMessage(&m, 0), 0);
    // 0x211 is 0x200, 0x10 and 0x1 together: the close has carried the client tags from the handle
    // into the cabinet.
    EXPECT_EQ(CabinetTags(f, kept), 0x211u);
    // System tags set on the handle alone are not written by a close without changes.
    ASSERT_EQ(QXmsg_OpenMessage(f, kept.c_str(), 1, &m), 0);
    ASSERT_EQ(QXmsg_SetMsgSystemTags(m, 0x4000), 0);
    ASSERT_EQ(QXmsg_CloseMessage(&m, 0), 0);
    QXmsg_tMsgData d{};
    ASSERT_EQ(QXmsg_QueryMessage(f, kept.c_str(), &d), 0);
    EXPECT_EQ(d.systemTags & 0x4000u, 0u);
    EXPECT_EQ(QXmsg_SetMsgSystemTags(nullptr, 1), QXmsg_eFAILED);
    QXmsg_CloseFolder(&f);
}

TEST_F(TagsTest, AFailedCabinetUpdateIsReportedAndGivesFailed) {
    QXmsg_tFolderHandle* f = Folder("gone", 0x4);
    std::u16string name = Make(f, 1, 0);
    QXmsg_tMessageHandle* m = nullptr;
    ASSERT_EQ(QXmsg_OpenMessage(f, name.c_str(), 0, &m), 0);
    // Deleting by name while the handle stays open leaves the handle without a cabinet entry,
    // which makes the next update through it fail.
    ASSERT_EQ(QXmsg_DeleteMessage(f, name.c_str()), 0);
    // Both counts are taken after the deletion, so whatever the deletion itself reports or
    // announces is not counted for the tag change.
    std::size_t faults = FaultLines().size();
    std::size_t notes = Calls("QXns_MsgNotify").size();
    EXPECT_EQ(QXmsg_SetHandleTag(m, 1, QXmsg_ReadTag), QXmsg_eFAILED);
    EXPECT_GT(FaultLines().size(), faults);
    EXPECT_EQ(Calls("QXns_MsgNotify").size(), notes) << "nothing announced for a change that was not stored";
    EXPECT_EQ(QXmsg_SetPrintStatus(m, 0, 5, u"x"), QXmsg_eFAILED);
    QXmsg_CloseMessage(&m, 1);
    QXmsg_CloseFolder(&f);
}

TEST_F(TagsTest, GRTagNotificationUnderTheMessagesIdentifier) {
    struct Case {
        const char* name;
        int gr;
        std::uint32_t kind;
        std::uint32_t tag;
        const char16_t* app;
        const char* flag;  // null: none sent
        const char* grid;
    };
    // The expected identifier is the text after "#GI" up to the next "#" or the end, wherever the
    // mark stands: "#GIabc123#CTg5" gives "abc123" and "#CTg5#GIxyz" gives "xyz". Folder kind 1 is
    // sent with flag "1" and kind 0 with "0".
    const Case cases[] = {
        {"configured, kind 1", 1, 1, QXmsg_ReadTag, u"#GIabc123#CTg5", "1", "abc123"},
        {"configured, kind 0", 1, 0, QXmsg_UrgentTag, u"#CTg5#GIxyz", "0", "xyz"},
        {"deletion mark is never replicated", 1, 1, QXmsg_DeletedTag, u"#GIabc", nullptr, nullptr},
        {"folder kind 3", 1, 3, QXmsg_ReadTag, u"#GIabc", nullptr, nullptr},
        {"not configured", 0, 1, QXmsg_ReadTag, u"#GIabc", nullptr, nullptr},
        {"no application data", 1, 1, QXmsg_ReadTag, nullptr, nullptr, nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QXmsg_tFolderHandle* f = Folder(("gr" + std::to_string(n++)).c_str(), 0x4);
        f->env.folderKind = c.kind;
        std::u16string name = Make(f, 1, 0, c.app);
        // GR is switched on only after the message is made and off again at the end of the row, so
        // creating a message always runs without it.
        ForceGR(c.gr);
        QXmsg_tMessageHandle* m = nullptr;
        ASSERT_EQ(QXmsg_OpenMessage(f, name.c_str(), 1, &m), 0);
        std::size_t before = Calls("QXns_MsgTagNotify").size();
        ASSERT_EQ(QXmsg_SetHandleTag(m, 1, c.tag), 0);
        auto calls = Calls("QXns_MsgTagNotify");
        if (!c.flag) {
            EXPECT_EQ(calls.size(), before);
        } else {
            ASSERT_EQ(calls.size(), before + 1) << FaultLines().back();
            EXPECT_EQ(calls.back().Get("grid"), c.grid);
            // The notification carries the whole client tag word after the change, in decimal, and
            // not just the tag that was changed.
            EXPECT_EQ(calls.back().Get("tags"), std::to_string(m->data.clientTags));
            EXPECT_EQ(calls.back().Get("flag"), c.flag);
        }
        QXmsg_CloseMessage(&m, 1);
        ForceGR(0);
        QXmsg_CloseFolder(&f);
    }
}

TEST_F(TagsTest, PrintStatusAndArchivalTime) {
    QXmsg_tFolderHandle* f = Folder("print");
    std::u16string name = Make(f, 1, 0);
    QXmsg_tMessageHandle* m = nullptr;
    ASSERT_EQ(QXmsg_OpenMessage(f, name.c_str(), 1, &m), 0);
    ASSERT_EQ(QXmsg_SetPrintStatus(m, 0, 0x1234, u"a text of thirty characters.."), 0);
    QXmsg_tMsgData d{};
    // The query runs while the message is still open, so the print status must reach the cabinet
    // at once and not at the close.
    ASSERT_EQ(QXmsg_QueryMessage(f, name.c_str(), &d), 0);
    EXPECT_EQ(QX_V(Hdr(d).faxTime), 0x1234u);
    // Only the first 24 characters of the longer text are kept.
    EXPECT_EQ(NarrowAt(Hdr(d).faxText, 25), "a text of thirty charact");
    SetClock(5000);
    // A time of 0 stands for the current time, hence the 5000 of the test clock below. Another
    // value, such as 77, is stored as given.
    ASSERT_EQ(QXmsg_SetArchivalTime(&m, 0), 0);
    std::uint32_t t = 0;
    ASSERT_EQ(QXmsg_GetArchivalTime(&m, &t), 0);
    EXPECT_EQ(t, 5000u);
    ASSERT_EQ(QXmsg_SetArchivalTime(&m, 77), 0);
    ASSERT_EQ(QXmsg_CloseMessage(&m, 0), 0);
    ASSERT_EQ(QXmsg_OpenMessage(f, name.c_str(), 0, &m), 0);
    // The time must come back from the cabinet after a close and a new open. Reading it works in
    // open mode 0, while setting it there is refused as a mode conflict.
    ASSERT_EQ(QXmsg_GetArchivalTime(&m, &t), 0);
    EXPECT_EQ(t, 77u);
    EXPECT_EQ(QXmsg_SetArchivalTime(&m, 1), QXmsg_eMODE_CONFLICT);
    EXPECT_EQ(QXmsg_GetArchivalTime(&m, nullptr), QXmsg_eINVALID_HANDLE);
    QXmsg_CloseMessage(&m, 1);
    QXmsg_CloseFolder(&f);
}

}  // namespace
}  // namespace qx::msgstore::testing
