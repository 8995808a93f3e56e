/*
 * Drives the exported message calls against folders and files set up through CoreTest's helpers,
 * then checks return codes, handle fields and the calls recorded for the notification service. The
 * usual path is Folder, then Add or QXmsg_CreateMessage, then an open, commit or query, and
 * finally a close of the message before its folder. Several tests reach into the handle and change
 * its data, parts or environment flags directly to set up the state under test.
 */
#include <cstring>
#include <set>

#include "messaging/msgstore/core/core_fixture.h"
#include "messaging/msgstore/core/msg_file.h"
#include "messaging/msgstore/report_fault.h"
#include "platform/mmfs/mmfs_admin.h"

namespace qx::msgstore::testing {
namespace {

class MessageTest : public CoreTest {};

// Only tagged messages take a number, so the two untagged ones added first leave the counter at
// its start: the fax then gets 1000 and the text message 1001.
TEST_F(MessageTest, EmptyNamesAreDerivedAndDifferAndNumbersOnlyForFaxOrText) {
    QXmsg_tFolderHandle* f = Folder("msgs");
    std::u16string a = Add(f), b = Add(f);
    EXPECT_FALSE(a.empty());
    EXPECT_NE(a, b);
    EXPECT_EQ(a[0], u'.') << Narrow(a);
    std::u16string fax = Add(f, QXmsg_FaxSysTag), text = Add(f, QXmsg_TextSysTag);
    QXmsg_tMsgData d{};
    ASSERT_EQ(QXmsg_QueryMessage(f, a.c_str(), &d), 0);
    EXPECT_EQ(QX_V(d.msgNumber), 0);
    ASSERT_EQ(QXmsg_QueryMessage(f, fax.c_str(), &d), 0);
    EXPECT_EQ(QX_V(d.msgNumber), 1000);
    ASSERT_EQ(QXmsg_QueryMessage(f, text.c_str(), &d), 0);
    EXPECT_EQ(QX_V(d.msgNumber), 1001);
    // Twenty-one letters, one over the limit, in a buffer with room for the terminator, so the
    // length alone causes the refusal.
    char16_t too_long[32] = u"abcdefghijklmnopqrstu";
    QXmsg_tMessageHandle* m = nullptr;
    EXPECT_EQ(QXmsg_CreateMessage(f, too_long, 1, 0, &m), QXmsg_eINVALID_MESSAGE);
    EXPECT_EQ(f->openMessages, 0);
    QXmsg_CloseFolder(&f);
}

TEST_F(MessageTest, OpenByNameByIdentifierAndThroughBothPseudoFolders) {
    std::u16string path;
    QXmsg_tFolderHandle* f = Folder("open", 0, &path);
    // Present so that a lookup which simply took the first entry would give the wrong name below.
    std::u16string first = Add(f);
    std::u16string name = Add(f);
    QXmsg_tMsgData d{};
    ASSERT_EQ(QXmsg_QueryMessage(f, name.c_str(), &d), 0);
    // The underscore, sixteen digits and the terminator make 18 characters.
    char16_t id[18];
    QXmsg_MsgIdToHexStr(Hdr(d).msgId, id);
    QXmsg_tMessageHandle* m = nullptr;
    ASSERT_EQ(QXmsg_OpenMessage(f, id, 0, &m), 0);
    EXPECT_EQ(Narrow(m->data.name), Narrow(name)) << "the identifier text finds the second message";
    // Kept as a copy because the handle is closed before the file name is used.
    std::u16string file_name = m->fileName;
    EXPECT_EQ(f->openMessages, 1);
    QXmsg_CloseMessage(&m, 1);
    EXPECT_EQ(f->openMessages, 0);

    // These two constants are small numbers cast to handle pointers that select a kind of lookup.
    // No folder stands behind them, so they must not be dereferenced or closed.
    auto* by_name = reinterpret_cast<QXmsg_tFolderHandle*>(QXmsg_kByFileName);
    auto* by_path = reinterpret_cast<QXmsg_tFolderHandle*>(QXmsg_kByPath);
    ASSERT_EQ(QXmsg_OpenMessage(by_name, file_name.c_str(), 0, &m), 0);
    EXPECT_EQ(m->openedByPath, 1);
    QXmsg_CloseMessage(&m, 1);
    std::u16string full = path + u"\\" + file_name;
    ASSERT_EQ(QXmsg_OpenMessage(by_path, full.c_str(), 0, &m), 0);
    EXPECT_EQ(Narrow(m->data.name), Narrow(name));
    QXmsg_CloseMessage(&m, 1);
    // The path lookup needs the folder part: the same bare file name that opened through by_name
    // is refused here.
    EXPECT_EQ(QXmsg_OpenMessage(by_path, file_name.c_str(), 0, &m), QXmsg_eINVALID_MESSAGE);
    EXPECT_EQ(QXmsg_OpenMessage(f, u"nothing", 0, &m), QXmsg_eINVALID_MESSAGE);
    EXPECT_EQ(QXmsg_OpenMessage(f, name.c_str(), 3, &m), QXmsg_eINVALID_MODE);
    // A failed open must leave no handle behind and must not raise the folder's open count.
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(f->openMessages, 0);
    EXPECT_EQ(QXmsg_OpenMessage(nullptr, name.c_str(), 0, &m), QXmsg_eINVALID_HANDLE);
    QXmsg_CloseFolder(&f);
}

TEST_F(MessageTest, NotificationsOfNewDiscardedAndDeletedMessages) {
    QXmsg_tFolderHandle* f = Folder("notify", 0x2);
    f->env.session[0] = 0xAB;
    char16_t name[QXmsg_kNameChars] = {};
    QXmsg_tMessageHandle* m = nullptr;
    ASSERT_EQ(QXmsg_CreateMessage(f, name, 1, 0, &m), 0);
    // The message was never committed, so the discard drops it before it enters the folder and
    // there is nothing to announce.
    ASSERT_EQ(QXmsg_CloseMessage(&m, 1), 0);
    EXPECT_TRUE(Names(f).empty()) << "a discarded new message leaves the folder as it was";
    EXPECT_TRUE(Calls("QXns_MsgNotify").empty());

    std::u16string kept = Add(f);
    // Calls gives the whole record so far, so the creation stays at index 0 and the later deletion
    // is appended at index 1.
    auto calls = Calls("QXns_MsgNotify");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Get("code"), "6");
    EXPECT_EQ(calls[0].Get("session"), "000000AB000000000000000000000000");
    ASSERT_EQ(calls[0].Get("msgdata").size(), 1187u);

    ASSERT_EQ(QXmsg_DeleteMessage(f, kept.c_str()), 0);
    calls = Calls("QXns_MsgNotify");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].Get("code"), "3");
    EXPECT_EQ(calls[1].Get("flag"), "0") << "flag 0x2 set: flag 0";
    EXPECT_TRUE(Names(f).empty());
    EXPECT_EQ(QXmsg_DeleteMessage(f, kept.c_str()), QXmsg_eINVALID_MESSAGE);
    // Replaces the whole flag word on the open handle, which clears 0x2. The next deletion already
    // follows the new value, so the flags count at the time of sending, not at the folder's
    // opening.
    f->env.flags = 0x4;
    std::u16string other = Add(f);
    ASSERT_EQ(QXmsg_DeleteMessage(f, other.c_str()), 0);
    EXPECT_EQ(Calls("QXns_MsgNotify").back().Get("flag"), "1") << "flag 0x2 clear: flag 1";
    QXmsg_CloseFolder(&f);
}

TEST_F(MessageTest, AFaultReportDemotesTheHandleSoCommitGivesModeConflict) {
    QXmsg_tFolderHandle* f = Folder("fault");
    std::u16string name = Add(f);
    QXmsg_tMessageHandle* m = nullptr;
    ASSERT_EQ(QXmsg_OpenMessage(f, name.c_str(), 1, &m), 0);
    // Passing the handle ties the fault to it and takes away its write right, although it was
    // opened with mode 1.
    ReportFault("test", "step", 1, m);
    std::uint16_t pos = 9, num = 9;
    EXPECT_EQ(QXmsg_CommitMessage(m, &pos, &num), QXmsg_eMODE_CONFLICT);
    // A close without discard still succeeds, so a demoted handle is released in the ordinary way.
    EXPECT_EQ(QXmsg_CloseMessage(&m, 0), 0);
    QXmsg_tMessageHandle* r = nullptr;
    // A handle opened for reading gives the same code at commit, so that code alone does not tell
    // it from a demoted one.
    ASSERT_EQ(QXmsg_OpenMessage(f, name.c_str(), 0, &r), 0);
    EXPECT_EQ(QXmsg_CommitMessage(r, &pos, &num), QXmsg_eMODE_CONFLICT);
    QXmsg_CloseMessage(&r, 0);
    QXmsg_CloseFolder(&f);
}

TEST_F(MessageTest, QueryMessageHandleGivesTheHeaderPartLoadedByThisCall) {
    QXmsg_tFolderHandle* f = Folder("query");
    char16_t name[QXmsg_kNameChars] = {};
    QXmsg_tMessageHandle* m = nullptr;
    ASSERT_EQ(QXmsg_CreateMessage(f, name, 1, 0, &m), 0);
    // The part needs both an item in the handle's list and a record in the file; both are made by
    // hand here.
    PartPayload header{};
    header.desc.number = 1;
    header.desc.level = 1;
    header.desc.contentType = QXmsg_ctHeader;
    ASSERT_EQ(AddListItem(m->parts, sizeof header, &header, sizeof header, nullptr), 0);
    KWosa_tRecInfo ri{};
    ASSERT_EQ(KWosa_FileRecordCreate(m->file, 5, 2, 0, &ri, 0), 0);  // the header part's record
    // The record was created straight on the file, not through the handle, so the handle's own
    // position is set by hand before the close writes back.
    m->currentRecord = 0;
    ASSERT_EQ(QXmsg_CloseMessage(&m, 0), 0);
    int loads = 0;
    // Stands in for the header part loader and numbers its calls. A query that reused an earlier
    // result would show "subject 1" twice instead of moving on to "subject 2".
    CoreSeams().loadHeaderPart = [&](QXmsg_tMessageHandle*, const QXmsg_tPartDesc& d, HeaderFields* out,
                                     bool* loaded) {
        EXPECT_EQ(QX_V(d.contentType), QXmsg_ctHeader);
        std::u16string subject = u"subject " + U(std::to_string(++loads).c_str());
        // Copies no terminator, so the subject ends correctly only because the caller passes a
        // zeroed structure.
        std::memcpy(out->subject, subject.data(), subject.size() * 2);
        out->appData[0] = '#';
        out->appDataLength = 1;
        *loaded = true;
        return 0;
    };
    ASSERT_EQ(QXmsg_OpenMessage(f, name, 0, &m), 0);
    QXmsg_tMsgData d{};
    ASSERT_EQ(QXmsg_QueryMessageHandle(m, &d), 0);
    EXPECT_EQ(NarrowAt(Hdr(d).subject, 257), "subject 1");
    EXPECT_EQ(QX_V(Hdr(d).appDataLength), 1);
    ASSERT_EQ(QXmsg_QueryMessageHandle(m, &d), 0);
    EXPECT_EQ(NarrowAt(Hdr(d).subject, 257), "subject 2");
    QXmsg_CloseMessage(&m, 1);
    QXmsg_CloseFolder(&f);
}

TEST_F(MessageTest, AFailedNumberingOfAnExistingMessageIsReportedAndGivesALibraryCode) {
    std::u16string path;
    QXmsg_tFolderHandle* f = Folder("numbering", 0, &path);
    std::u16string name = Add(f);
    QXmsg_tMessageHandle* m = nullptr;
    ASSERT_EQ(QXmsg_OpenMessage(f, name.c_str(), 1, &m), 0);
    m->data.systemTags = QXmsg_FaxSysTag;            // a fax now: it is numbered at the write-back
    ASSERT_EQ(QXmsg_DeleteFolder(path.c_str()), 0);  // the cabinet goes away under the open folder
    std::uint16_t pos = 0, num = 0;
    std::int32_t rc = QXmsg_CommitMessage(m, &pos, &num);
    // AssignIds hands back the cabinet's code unchanged, so the write-back that calls it has to
    // turn that code into QXmsg_eFAILED.
    EXPECT_EQ(rc, QXmsg_eFAILED) << "never the cabinet service's own code";
    bool reported = false;
    for (const std::string& l : FaultLines())
        reported |= l.find("FlushMessage - AssignIds") != std::string::npos;
    EXPECT_TRUE(reported);
    // Closed with discard, since the cabinet that numbering needs is gone.
    QXmsg_CloseMessage(&m, 1);
    QXmsg_CloseFolder(&f);
}

TEST_F(MessageTest, CommitIntoAFilledViewGivesThePosition) {
    QXmsg_tFolderHandle* f = Folder("commitview", 0x1);
    Add(f);
    QXmsg_tMsgFilter filter;
    QXmsg_ReadyMessageFilter(&filter);
    ASSERT_EQ(QXmsg_SetView(f, &filter), 0);
    QXmsg_EndMessageSearch(&filter);
    char16_t name[QXmsg_kNameChars] = {};
    QXmsg_tMessageHandle* m = nullptr;
    ASSERT_EQ(QXmsg_CreateMessage(f, name, 1, 0, &m), 0);
    // The tag is set before the commit because numbering looks at it then; the message added
    // earlier had no such tag, so this one gets the first number, 1000.
    m->data.systemTags = QXmsg_TextSysTag;
    std::uint16_t pos = 0, num = 0;
    ASSERT_EQ(QXmsg_CommitMessage(m, &pos, &num), 0);
    // Positions count from 1: the view already held one message, so the new one lands at 2.
    EXPECT_EQ(pos, 2);
    EXPECT_EQ(num, 1000);
    ASSERT_EQ(QXmsg_CloseMessage(&m, 0), 0);
    std::uint16_t size = 0;
    ASSERT_EQ(QXmsg_ViewSize(f, &size), 0);
    // The commit has already entered the message in the view, and the close must not enter it a
    // second time.
    EXPECT_EQ(size, 2);
    QXmsg_CloseFolder(&f);
}

}  // namespace
}  // namespace qx::msgstore::testing

namespace qx::msgstore::testing {
namespace {

TEST_F(MessageTest, ChangeModeAndPhysicalCopy) {
    QXmsg_tFolderHandle* f = Folder("modes");
    std::u16string name = Add(f);
    QXmsg_tMessageHandle* m = nullptr;
    ASSERT_EQ(QXmsg_OpenMessage(f, name.c_str(), 0, &m), 0);
    EXPECT_EQ(QXmsg_ChangeMode(m, 3), QXmsg_eINVALID_MODE);
    // The change acts on the open handle, which from here on holds the message for writing; that
    // is why the second write open below is refused.
    ASSERT_EQ(QXmsg_ChangeMode(m, 1), 0);
    EXPECT_EQ(m->openMode, QXmsg_omWrite);
    QXmsg_tMessageHandle* other = nullptr;
    EXPECT_EQ(QXmsg_OpenMessage(f, name.c_str(), 1, &other), QXmsg_eACCESS_CONFLICT);
    // The data is edited directly, so dirty is set by hand to mark the change for the commit.
    m->data.clientTags |= 0x20;
    m->dirty = 1;
    std::uint16_t pos, num;
    ASSERT_EQ(QXmsg_CommitMessage(m, &pos, &num), 0);
    // Going back to read mode takes the right to commit away again, while the change already
    // committed stays.
    ASSERT_EQ(QXmsg_ChangeMode(m, 0), 0);
    EXPECT_EQ(QXmsg_CommitMessage(m, &pos, &num), QXmsg_eMODE_CONFLICT);
    KWosa_tFileHandle copy = 0;
    ASSERT_EQ(PhysicalCopy(u"1", m->file, &copy), 0);
    QXmsg_tItemList* parts = nullptr;
    std::uint16_t current = 0;
    EXPECT_EQ(LoadMD(copy, &current, &parts), 0) << "the copy carries the data record";
    FreeList(&parts);
    // The copy is a file handle of its own, separate from m, and is discarded so that it does not
    // outlive the test.
    KWosa_FileClose(copy, KWosa_kCloseDiscard);
    QXmsg_CloseMessage(&m, 0);
    QXmsg_tMsgData d{};
    ASSERT_EQ(QXmsg_QueryMessage(f, name.c_str(), &d), 0);
    // Read through the folder after the handle is closed, so the tag must come from what the
    // commit stored.
    EXPECT_TRUE(d.clientTags & 0x20);
    std::uint32_t id = 0;
    ASSERT_EQ(QXmsg_QueryFolderId(f, &id), 0);
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(QXmsg_ChangeMode(nullptr, 0), QXmsg_eINVALID_HANDLE);
    QXmsg_CloseFolder(&f);
}

}  // namespace
}  // namespace qx::msgstore::testing
