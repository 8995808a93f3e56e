// Names that lead nowhere, through every export of libqxmsgstore.so that takes
// a folder path, a message, file or GR name: each answers 0 or a status of the
// library's own range (the fax attachment also 59901 or 59902), never the code
// of the cabinet service's failed look-up, and none crashes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "messaging/msgstore/appdata/app_tokens.h"
#include "messaging/msgstore/batch/print_batch.h"
#include "messaging/msgstore/core/counters.h"
#include "messaging/msgstore/core/folder.h"
#include "messaging/msgstore/core/message.h"
#include "messaging/msgstore/core/msg_filter.h"
#include "messaging/msgstore/core/msg_view.h"
#include "messaging/msgstore/delivery/delivery.h"
#include "messaging/msgstore/delivery/deposit.h"
#include "messaging/msgstore/qxmsg_records.h"
#include "messaging/msgstore/qxmsg_status.h"
#include "messaging/msgstore/road/road_fixture.h"
#include "messaging/msgstore/shared/gr_tags.h"
#include "messaging/msgstore/shared/user_files.h"
#include "messaging/msgstore/tags/tags.h"
#include "platform/text/text.h"

namespace qx::msgstore::road {
namespace {

// SetUp creates the folder by its bare name "badnames" on volume 1 and then opens it by this path,
// so the two have to be changed together.
constexpr char16_t kFolder[] = u"_F1\\cust\\cust1\\badnames";

// The check is a plain range, so the unassigned 55318 would pass too; 55300, the event number, and
// negative codes do not.
bool InLibraryRange(std::int32_t rc) {
    return rc == 0 || (rc >= 55301 && rc <= 55335);
}
// The fax attachment answers the batch codes, or the status of the folder or
// message it could not open.
bool InAttachFaxRange(std::uint32_t rc) {
    // This export returns an unsigned code. The cast leaves 0 and 55301 to 55335 as they are, and
    // a value above 0x7FFFFFFF turns negative and is refused.
    return rc == 59901 || rc == 59902 || InLibraryRange(static_cast<std::int32_t>(rc));
}

// Texts that name no message, file, folder or volume of the root, or name
// them wrongly: cut paths, file ids that are no numbers, ids of files that do
// not exist, message identifiers that are no hexadecimal, view positions past
// the view, climbs out of a folder, and texts longer than any field.
std::vector<std::u16string> BadNames() {
    // Some entries are good in one role and bad in another: "9" and "65535" have the form of a
    // volume number, but as message names they can be read as view positions.
    std::vector<std::u16string> names = {
        u"",
        u"zz",
        u"_",
        u"_F",
        u"_F1",
        u"_F1\\",
        u"_F1\\zz",
        u"_F1\\_F1.99999",
        u"_F1\\_Fzz",
        u"_F1\\_F1.zz",
        u"_F1.zz",
        u"_F1.",
        u"_F1.99999",
        u"_F9\\cust\\cust1\\x",
        u"_F99999999\\x",
        u"_Fx\\cust",
        u"\\",
        u"\\\\",
        u"_ZZZZZZZZZZZZZZZZ",
        u"_0123456789ABCDEF",
        u"_0123",
        u"9",
        u"65535",
        u"..",
        u"_F1\\cust\\cust1\\..\\..\\x",
        u"_F1\\cust\\cust1\\badnames\\zz",
        u"_F1\\cust\\cust1\\nosuchfolder",
    };
    // The two long texts reach most calls at full length. Only the calls that need a writable name
    // array cut them to the field first.
    names.push_back(u"_F1\\" + std::u16string(400, u'z'));
    names.push_back(std::u16string(400, u'9'));
    return names;
}

// Gives each test a folder holding one committed message, a view set on that folder, and the same
// message open for writing. Both handles are shared by all calls of a test, so what one call
// changes is what the next one finds.
class BadNameTest : public RoadFixture {
  protected:
    void SetUp() override {
        RoadFixture::SetUp();
        // The volume comes first, since the server boxes and the test folder are both created on
        // it.
        ASSERT_EQ(Tool("qxmmfs create-volume 1"), 0);
        ASSERT_EQ(Tool("qxmsgtool boxes 1"), 0);
        char16_t path[QXmsg_kFolderPathChars] = {};
        text::CopyBounded(path, QXmsg_kFolderPathChars, std::u16string(u"badnames"));
        QXmsg_tFolderHandle* made = nullptr;
        ASSERT_EQ(QXmsg_CreateFolder(u"1", 4, path, &made), 0);
        QXmsg_CloseFolder(&made);
        QXmsg_tFolderEnv env{};
        env.flags = 0x1;  // with a view: names may be view positions
        ASSERT_EQ(QXmsg_OpenFolder(kFolder, &env, &folder_), 0);
        // One message in the folder, and one open for the exports that take a message.
        char16_t name[QXmsg_kNameChars] = {};
        QXmsg_tMessageHandle* m = nullptr;
        // The name goes in empty and is used further down to open the message, so this array has
        // to be the one the call was given.
        ASSERT_EQ(QXmsg_CreateMessage(folder_, name, 1, 0, &m), 0);
        std::uint16_t pos = 0, number = 0;
        // The commit comes before the close, so that the message is in the folder when the view is
        // set and when it is opened again by name.
        ASSERT_EQ(QXmsg_CommitMessage(m, &pos, &number), 0);
        QXmsg_CloseMessage(&m, 0);
        QXmsg_tMsgFilter f;
        // The filter is declared without a value, so it is readied before SetView reads it, and
        // ended once the view is set.
        QXmsg_ReadyMessageFilter(&f);
        ASSERT_EQ(QXmsg_SetView(folder_, &f), 0);
        QXmsg_EndMessageSearch(&f);
        // Kept open for the calls that work on a message instead of a folder: attaching,
        // delivering and the fax attachment.
        ASSERT_EQ(QXmsg_OpenMessage(folder_, name, QXmsg_omWrite, &message_), 0);
    }
    void TearDown() override {
        // The message is closed before the folder, because its record points to the folder's. The
        // null tests matter because TearDown also runs when an ASSERT stopped SetUp half way.
        if (message_) QXmsg_CloseMessage(&message_, 1);
        if (folder_) QXmsg_CloseFolder(&folder_);
        RoadFixture::TearDown();
    }
    QXmsg_tFolderHandle* folder_ = nullptr;
    QXmsg_tMessageHandle* message_ = nullptr;
};

// Closes what a call that took a bad name as good handed back.
void Close(QXmsg_tMessageHandle** m) {
    // The test for null lets callers pass the handle on without looking at the status: a refused
    // name normally leaves nothing to close.
    if (*m) QXmsg_CloseMessage(m, 1);
}
void Close(QXmsg_tFolderHandle** f) {
    if (*f) QXmsg_CloseFolder(f);
}

TEST_F(BadNameTest, EveryExportThatTakesANameAnswersInTheLibrarysRange) {
    // These two are constants cast to the handle type, not records, so nothing here may read
    // through them. They are passed where a folder is expected, to say how the name is meant.
    auto* by_name = reinterpret_cast<QXmsg_tFolderHandle*>(QXmsg_kByFileName);
    auto* by_path = reinterpret_cast<QXmsg_tFolderHandle*>(QXmsg_kByPath);
    struct Export {
        const char* name;
        std::function<std::int32_t(const char16_t*)> call;
    };
    // QXmsg_OpenMessage for reading, QXmsg_OpenMessageWithFlags for writing.
    auto open_in = [](QXmsg_tFolderHandle* folder, std::uint8_t mode) {
        // Folder and mode are captured by value because the returned function outlives this call.
        // The entries written with [&] read folder_ and message_ only when they run.
        return [folder, mode](const char16_t* n) {
            QXmsg_tMessageHandle* m = nullptr;
            std::int32_t rc = mode == QXmsg_omRead ? QXmsg_OpenMessage(folder, n, mode, &m)
                                                   : QXmsg_OpenMessageWithFlags(folder, n, mode, 0, &m);
            Close(&m);
            return rc;
        };
    };
    // Each entry fixes every argument but one and feeds the bad text to that one, so a failure
    // points at a single parameter. An export with two text parameters gets an entry for each.
    const std::vector<Export> exports = {
        {"QXmsg_OpenMessage in a folder", open_in(folder_, QXmsg_omRead)},
        {"QXmsg_OpenMessage by file name", open_in(by_name, QXmsg_omRead)},
        {"QXmsg_OpenMessage by path", open_in(by_path, QXmsg_omRead)},
        {"QXmsg_OpenMessageWithFlags by path", open_in(by_path, QXmsg_omWrite)},
        {"QXmsg_OpenMessageWithFlags in a folder", open_in(folder_, QXmsg_omWrite)},
        {"QXmsg_QueryMessage",
         [&](const char16_t* n) {
             QXmsg_tMsgData d;
             return QXmsg_QueryMessage(folder_, n, &d);
         }},
        {"QXmsg_QueryMessage by path",
         [&](const char16_t* n) {
             QXmsg_tMsgData d;
             return QXmsg_QueryMessage(by_path, n, &d);
         }},
        {"QXmsg_DeleteMessage", [&](const char16_t* n) { return QXmsg_DeleteMessage(folder_, n); }},
        {"QXmsg_SetMessageTag", [&](const char16_t* n) { return QXmsg_SetMessageTag(folder_, n, 1, 0x20); }},
        {"QXmsg_CopyToFolder",
         [&](const char16_t* n) {
             char16_t out[QXmsg_kNameChars] = {};
             return QXmsg_CopyToFolder(folder_, n, kFolder, out);
         }},
        {"QXmsg_CopyToFolder destination",
         [&](const char16_t* n) {
             char16_t out[QXmsg_kNameChars] = {};
             // Here the source stays "zz" and the destination varies, the reverse of the entry
             // above.
             return QXmsg_CopyToFolder(folder_, u"zz", n, out);
         }},
        {"QXmsg_AddMessageToView",
         [&](const char16_t* n) {
             std::uint16_t pos = 0;
             QXmsg_tMsgData d;
             return QXmsg_AddMessageToView(folder_, n, &pos, &d);
         }},
        {"QXmsg_InView",
         [&](const char16_t* n) {
             std::uint16_t pos = 0;
             QXmsg_tMsgData d;
             return QXmsg_InView(folder_, n, &pos, &d);
         }},
        {"QXmsg_Attach", [&](const char16_t* n) { return QXmsg_Attach(message_, n, -1, 0, 0xFFFFFFFF, 0); }},
        {"QXmsg_DeliverToFolder",
         [&](const char16_t* n) {
             // Each name gets its own begin and end, so a refused delivery does not leave the
             // message in delivery for the next name. The results of both are dropped; only the
             // delivery's status is judged.
             QXmsg_BeginDelivery(message_);
             std::int32_t rc = QXmsg_DeliverToFolder(message_, n, 0, 0, 0, 0, 0);
             QXmsg_EndDelivery(message_);
             return rc;
         }},
        {"QXmsg_CreateMessage",
         [&](const char16_t* n) {
             char16_t name[QXmsg_kNameChars] = {};
             // The create call takes a writable name, so the constant text is copied into an array
             // of the field's size. A text of 400 characters arrives cut if the field is shorter.
             text::CopyBounded(name, QXmsg_kNameChars, std::u16string(n));
             QXmsg_tMessageHandle* m = nullptr;
             std::int32_t rc = QXmsg_CreateMessage(folder_, name, 1, 0, &m);
             Close(&m);
             return rc;
         }},
        {"QXmsg_CreateFolder volume",
         [&](const char16_t* n) {
             // The array is set anew on each call, so every volume text is tried with the same
             // name, "made".
             char16_t name[QXmsg_kFolderPathChars] = u"made";
             QXmsg_tFolderHandle* f = nullptr;
             std::int32_t rc = QXmsg_CreateFolder(n, 4, name, &f);
             Close(&f);
             return rc;
         }},
        {"QXmsg_CreateFolder name",
         [&](const char16_t* n) {
             char16_t name[QXmsg_kFolderPathChars] = {};
             text::CopyBounded(name, QXmsg_kFolderPathChars, std::u16string(n));
             QXmsg_tFolderHandle* f = nullptr;
             std::int32_t rc = QXmsg_CreateFolder(u"1", 4, name, &f);
             Close(&f);
             return rc;
         }},
        {"QXmsg_OpenFolder",
         [&](const char16_t* n) {
             QXmsg_tFolderEnv env{};
             QXmsg_tFolderHandle* f = nullptr;
             std::int32_t rc = QXmsg_OpenFolder(n, &env, &f);
             Close(&f);
             return rc;
         }},
        {"QXmsg_OpenVF",
         [&](const char16_t* n) {
             QXmsg_tFolderEnv env{};
             env.flags = 0x400;
             QXmsg_tFolderHandle* f = nullptr;
             std::int32_t rc = QXmsg_OpenVF(n, "badview", &env, &f);
             Close(&f);
             return rc;
         }},
        {"QXmsg_QueryFolder",
         [&](const char16_t* n) {
             QXmsg_tFolderData d;
             return QXmsg_QueryFolder(n, &d);
         }},
        {"QXmsg_QueryVFFolder",
         [&](const char16_t* n) {
             QXmsg_tFolderData d;
             return QXmsg_QueryVFFolder(n, &d);
         }},
        {"QXmsg_AuditVFfolder", [&](const char16_t* n) { return QXmsg_AuditVFfolder(n); }},
        {"QXmsg_LogFolderEvent",
         [&](const char16_t* n) {
             std::uint8_t event[60] = {};
             return QXmsg_LogFolderEvent(n, event);
         }},
        {"QXmsg_FindMsgByGrId folder",
         [&](const char16_t* n) {
             QXmsg_tMsgData d;
             // The identifier is 32 hexadecimal digits, so the folder path is the argument under
             // test; the next entry swaps the roles.
             return QXmsg_FindMsgByGrId(n, u"0123456789ABCDEF0123456789ABCDEF", &d);
         }},
        {"QXmsg_FindMsgByGrId id",
         [&](const char16_t* n) {
             QXmsg_tMsgData d;
             return QXmsg_FindMsgByGrId(kFolder, n, &d);
         }},
        {"QXmsg_GRUpdateMsgTags",
         [&](const char16_t* n) { return QXmsg_GRUpdateMsgTags(folder_, n, 0x20, "#CTg", nullptr); }},
        {"QXmsg_DeleteTombstone folder", [&](const char16_t* n) { return QXmsg_DeleteTombstone(n, u"zz"); }},
        {"QXmsg_DeleteTombstone name", [&](const char16_t* n) { return QXmsg_DeleteTombstone(kFolder, n); }},
        {"QXmsg_DeleteUserFile", [&](const char16_t* n) { return QXmsg_DeleteUserFile(folder_, n); }},
        // Last: a name it takes as good removes the folder the others use.
        {"QXmsg_DeleteFolder", [&](const char16_t* n) { return QXmsg_DeleteFolder(n); }},
    };
    const std::vector<std::u16string> names = BadNames();
    // All names go through one export before the next export starts. That order is what makes the
    // last entry of the table run after the others.
    for (const Export& e : exports) {
        for (const std::u16string& n : names) {
            const std::int32_t rc = e.call(n.c_str());
            // EXPECT lets the loops go on after a bad answer, so one run lists every failing pair
            // of export and name.
            EXPECT_TRUE(InLibraryRange(rc)) << e.name << " of \"" << text::ToUtf8(n) << "\": " << rc;
        }
    }
    // The fax attachment has a loop of its own because it returns an unsigned code and may also
    // answer 59901 or 59902. It works on message_, which is still open after the table has run.
    for (const std::u16string& n : names) {
        const std::uint32_t rc = QXbch_AttachFax(message_, n.c_str());
        EXPECT_TRUE(InAttachFaxRange(rc)) << "QXbch_AttachFax of \"" << text::ToUtf8(n) << "\": " << rc;
    }
}

// The case of the report: a file name that is no file id, opened by path.
TEST_F(BadNameTest, AFileNameThatIsNoFileIdOpenedByPathIsNoMessage) {
    auto* by_path = reinterpret_cast<QXmsg_tFolderHandle*>(QXmsg_kByPath);
    // All four begin with the volume prefix "_F1\" and differ in what follows: plain text, the
    // number of a file that does not exist, a malformed file id, and nothing.
    for (const char16_t* n : {u"_F1\\zz", u"_F1\\_F1.99999", u"_F1\\_Fzz", u"_F1\\"}) {
        SCOPED_TRACE(text::ToUtf8(n));
        QXmsg_tMessageHandle* m = nullptr;
        // The exact code, 55305, is asked for here; the range check of the other test would accept
        // any status of the library.
        EXPECT_EQ(QXmsg_OpenMessage(by_path, n, QXmsg_omRead, &m), QXmsg_eINVALID_MESSAGE);
        // The handle starts out null, so this shows that the refused open handed nothing back that
        // would need closing.
        EXPECT_EQ(m, nullptr);
    }
}

}  // namespace
}  // namespace qx::msgstore::road
