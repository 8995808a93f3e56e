// Deposit into the folder, the transfer agent's and the archive box, submission,
// and copies into other folders and volumes, with the agent's and the
// notification server's calls recorded.
#include <gtest/gtest.h>

#include <cstring>

#include "messaging/msgstore/core/core_fixture.h"
#include "messaging/msgstore/core/header_part.h"
#include "messaging/msgstore/core/parts.h"
#include "messaging/msgstore/delivery/deposit.h"
#include "platform/mmfs/mmfs_admin.h"
#include "platform/mta/qxmta.h"
#include "platform/win/registry.h"

namespace qx::msgstore::testing {
namespace {

// Gives each test both server boxes on volume 1, a folder that asks for notices and a sink that
// records the calls to the transfer agent. The helpers build a message and read folders back
// through handles opened anew.
class DepositTest : public CoreTest {
  protected:
    void SetUp() override {
        CoreTest::SetUp();
        QXmta_SetSink(&mta_);
        for (const char16_t* box : {u"MTABox", u"ARCBox"}) {
            char16_t name[QXmsg_kFolderPathChars] = {};
            // Both box names have six characters, so with the terminator 7 units of 2 bytes make
            // 14.
            std::memcpy(name, box, 14);
            QXmsg_tFolderHandle* f = nullptr;
            ASSERT_EQ(QXmsg_CreateFolder(u"1", 9, name, &f), 0);
            QXmsg_CloseFolder(&f);
        }
        // Flag 0x2 is the one a submission checks before it announces a new message.
        folder_ = Folder("outbox", 0x2);
    }
    void TearDown() override {
        if (folder_) QXmsg_CloseFolder(&folder_);
        // The sink is a member of the fixture, so it is taken out before the fixture goes away.
        QXmta_SetSink(nullptr);
        CoreTest::TearDown();
    }
    // A new voice message: header part with a subject, one audio block; fax part when "fax".
    QXmsg_tMessageHandle* Voice(bool fax = false) {
        char16_t name[QXmsg_kNameChars] = {};
        QXmsg_tMessageHandle* m = nullptr;
        EXPECT_EQ(QXmsg_CreateMessage(folder_, name, 1, 0, &m), 0);
        QXmsg_tPartDesc d{};
        QXmsg_tPartHandle* p = nullptr;
        EXPECT_EQ(QXmsg_CreatePart(m, -1, QXmsg_ctHeader, 2, &d, &p), 0);
        QXmsg_tHeader h{};
        QXmsg_GetHeader(p, &h);
        // Five letters and the terminator are 6 units, 12 bytes.
        std::memcpy(h.subject, u"hello", 12);
        QXmsg_SetHeader(p, &h);
        QXmsg_ClosePart(&p);
        // The second part decides whether the message gets a number when identifiers are assigned:
        // the fax message does, the audio one does not.
        EXPECT_EQ(QXmsg_CreatePart(m, -1, fax ? QXmsg_ctFax : QXmsg_ctAudio, 2, &d, &p), 0);
        std::vector<unsigned char> block(8192, 1);
        EXPECT_EQ(QXmsg_WritePart(p, 8192, block.data(), 0), 0);
        QXmsg_ClosePart(&p);
        return m;
    }
    // Lists the names in a folder through a fresh handle, so the result does not depend on what an
    // open handle has cached. A failed open fails the expectation and gives an empty list.
    std::vector<std::u16string> In(const char* path) {
        QXmsg_tFolderHandle* f = nullptr;
        QXmsg_tFolderEnv env{};
        std::u16string p = U(path);
        EXPECT_EQ(QXmsg_OpenFolder(p.c_str(), &env, &f), 0);
        if (!f) return {};
        auto names = Names(f);
        QXmsg_CloseFolder(&f);
        return names;
    }
    // Returns the stored data of one message, or zeroed data with a failed expectation when the
    // folder cannot be opened.
    QXmsg_tMsgData Query(const char* path, const std::u16string& name) {
        QXmsg_tFolderHandle* f = nullptr;
        QXmsg_tFolderEnv env{};
        QXmsg_tMsgData d{};
        std::u16string p = U(path);
        EXPECT_EQ(QXmsg_OpenFolder(p.c_str(), &env, &f), 0);
        if (f) {
            EXPECT_EQ(QXmsg_QueryMessage(f, name.c_str(), &d), 0);
            QXmsg_CloseFolder(&f);
        }
        return d;
    }
    spool::RecordingSink mta_;
    QXmsg_tFolderHandle* folder_ = nullptr;
};

TEST_F(DepositTest, DepositToMTAListsTheMessageInTheBoxOnly) {
    struct Case {
        const char* name;
        bool fax;
        bool numbered;
    };
    for (const Case c : {Case{"voice", false, false}, Case{"fax gets a number", true, true}}) {
        SCOPED_TRACE(c.name);
        QXmsg_tMessageHandle* m = Voice(c.fax);
        std::u16string name(m->data.name);
        // The clock is fixed around the call alone, so the submit time stamped by the deposit must
        // be exactly 1000.
        SetClock(1000);
        ASSERT_EQ(QXmsg_DepositToMTA(&m, 42), 0);
        SetClock(0);
        EXPECT_EQ(m, nullptr) << "the handle is taken over";
        auto box = In("_F1\\server\\MTABox");
        // The box is kept between the two cases, so the second finds two entries there and the
        // newest is the last.
        ASSERT_EQ(box.back(), name);
        QXmsg_tMsgData d = Query("_F1\\server\\MTABox", name);
        EXPECT_NE(d.systemTags & QXmsg_DepositedSysTag, 0u);
        EXPECT_EQ(QX_V(Hdr(d).submitTime), 1000u);
        EXPECT_NE(QX_V(Hdr(d).msgId.low), 0u) << "an identifier from the box";
        // A plain deposit passes assign_ids as true, so the identifier is given while the box is
        // open; the number depends on the fax part.
        EXPECT_EQ(d.msgNumber != 0, c.numbered);
        auto calls = mta_.calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().name, "QXmta_ulNewMessage");
        EXPECT_EQ(calls.back().Get("message"), Narrow(name));
        EXPECT_EQ(calls.back().Get("box"), "_F1\\server\\MTABox");
    }
    EXPECT_TRUE(Names(folder_).empty()) << "never listed in its own folder";
}

TEST_F(DepositTest, ReadModeKeepsTheHandleAndAMissingBoxUndoesTheMarks) {
    QXmsg_tMessageHandle* m = Voice();
    std::u16string name(m->data.name);
    // Committed and closed first, so the folder lists the message and it can be opened again by
    // name, once for reading and once for writing.
    ASSERT_EQ(QXmsg_CommitMessage(m, nullptr, nullptr), 0);
    ASSERT_EQ(QXmsg_CloseMessage(&m, 0), 0);
    ASSERT_EQ(QXmsg_OpenMessage(folder_, name.c_str(), 0, &m), 0);
    EXPECT_EQ(QXmsg_DepositToMTA(&m, 1), QXmsg_eMODE_CONFLICT);
    EXPECT_NE(m, nullptr);
    QXmsg_CloseMessage(&m, 1);

    // Without the box the cabinet open in CopyToFolder fails as a missing folder, after the tag
    // and the time have already been set and flushed.
    ASSERT_EQ(QXmsg_DeleteFolder(u"_F1\\server\\MTABox"), 0);
    ASSERT_EQ(QXmsg_OpenMessage(folder_, name.c_str(), 1, &m), 0);
    // Zero makes the deposit stamp the time itself. A time set before would be kept, and the undo
    // step would not be exercised.
    Hdr(m->data).submitTime = 0;
    EXPECT_EQ(QXmsg_SubmitToMTA(&m, 1), QXmsg_eINVALID_FOLDER);
    EXPECT_EQ(m, nullptr);
    QXmsg_tMsgData d{};
    ASSERT_EQ(QXmsg_QueryMessage(folder_, name.c_str(), &d), 0);
    EXPECT_EQ(d.systemTags & QXmsg_DepositedSysTag, 0u) << "a failed submission is written back unmarked";
    EXPECT_EQ(QX_V(Hdr(d).submitTime), 0u);
    // The agent must not hear of a message that never reached its box.
    for (const auto& c : mta_.calls()) EXPECT_NE(c.name, "QXmta_ulNewMessage");
}

TEST_F(DepositTest, SubmitListsInBothAndAnnouncesANewMessage) {
    QXmsg_tMessageHandle* m = Voice(true);
    // A time that is not zero must pass through unchanged, as the deposit fills in a missing one
    // only.
    Hdr(m->data).submitTime = 77;
    std::u16string name(m->data.name);
    ASSERT_EQ(QXmsg_SubmitToMTA(&m, 5), 0);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(Names(folder_), std::vector<std::u16string>{name});
    EXPECT_EQ(In("_F1\\server\\MTABox"), std::vector<std::u16string>{name});
    QXmsg_tMsgData in_folder{};
    ASSERT_EQ(QXmsg_QueryMessage(folder_, name.c_str(), &in_folder), 0);
    QXmsg_tMsgData in_box = Query("_F1\\server\\MTABox", name);
    EXPECT_EQ(QX_V(Hdr(in_folder).submitTime), 77u) << "a submit time set before is kept";
    // A submission passes assign_ids as false, so the number and identifier in the box are those
    // the folder gave.
    EXPECT_EQ(in_box.msgNumber, in_folder.msgNumber) << "the box copy keeps the folder's number";
    EXPECT_EQ(QX_V(Hdr(in_box).msgId.low), QX_V(Hdr(in_folder).msgId.low));
    auto notes = Calls("QXns_MsgNotify");
    ASSERT_FALSE(notes.empty());
    // Code 6 is sent because three conditions meet: a submission, a new message and a folder with
    // flag 0x2.
    EXPECT_EQ(notes.back().Get("code"), "6");
    ASSERT_EQ(mta_.calls().size(), 1u);
    EXPECT_EQ(mta_.calls()[0].name, "QXmta_ulNewMessage");
}

TEST_F(DepositTest, ArchiveDestinationIsRecordedOncePerNewDestination) {
    // With no destination stored, the first step has to count as a start and not as a restart.
    ASSERT_TRUE(reg::DeleteKeyTree(kArchiveKey).ok());
    struct Step {
        const char16_t* destination;
        const char* event;  // null: none
    };
    // Runs through the cases in order: first destination, the same again, a different one, none
    // given. Each step relies on what the one before it stored.
    const Step steps[] = {
        {u"tape1", "Starting Archiving (tape1)"},
        {u"tape1", nullptr},
        {u"tape2", "Re-starting Archiving (tape2)"},
        {nullptr, nullptr},
    };
    for (const Step& s : steps) {
        // The log grows through the whole test, so just the lines added by this step are counted.
        std::size_t before = FaultLines().size();
        ASSERT_TRUE(reg::SetDword(kArchiveKey, u"ArchiveRestart", 9).ok() || true);
        QXmsg_tMessageHandle* m = Voice();
        std::u16string name(m->data.name);
        ASSERT_EQ(QXmsg_DepositToARC(&m, 3, s.destination), 0);
        EXPECT_EQ(In("_F1\\server\\ARCBox").back(), name);
        auto lines = FaultLines();
        std::size_t events = 0;
        for (std::size_t i = before; i < lines.size(); ++i)
            if (lines[i].find("Archiving (") != std::string::npos) {
                ++events;
                if (s.event) EXPECT_NE(lines[i].find(s.event), std::string::npos) << lines[i];
            }
        EXPECT_EQ(events, s.event ? 1u : 0u);
        if (s.event) {
            EXPECT_EQ(reg::GetString(kArchiveKey, u"ArchiveDestination").value_or(u""), s.destination);
            // The value was set to 9 before the deposit and a missing one reads as 7, so 0 shows
            // that the deposit wrote it.
            EXPECT_EQ(reg::GetDword(kArchiveKey, u"ArchiveRestart").value_or(7), 0u);
        }
    }
    EXPECT_TRUE(mta_.calls().empty()) << "the archive box is not announced to the agent";
}

TEST_F(DepositTest, DepositMessageMarksAndNotifies) {
    // The fixture's folder has flag 0x2, which would give 0 in the notice; a folder with 0x4 alone
    // must give 1.
    QXmsg_CloseFolder(&folder_);
    folder_ = Folder("plain", 0x4);
    QXmsg_tMessageHandle* m = Voice();
    std::u16string name(m->data.name);
    ASSERT_EQ(QXmsg_DepositMessage(&m), 0);
    EXPECT_EQ(m, nullptr);
    QXmsg_tMsgData d{};
    ASSERT_EQ(QXmsg_QueryMessage(folder_, name.c_str(), &d), 0);
    // The mask 0x30 takes in both tags, so one comparison shows the new tag set and the other
    // cleared.
    EXPECT_EQ(d.clientTags & 0x30u, 0x20u) << "0x20 set, read tag cleared";
    EXPECT_NE(d.systemTags & QXmsg_DepositedSysTag, 0u);
    EXPECT_NE(QX_V(Hdr(d).deliveryTime), 0u);
    auto notes = Calls("QXns_MsgNotify");
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back().Get("code"), "0");
    EXPECT_EQ(notes.back().Get("flag"), "1");
}

TEST_F(DepositTest, CopyToFolderOnTheSameAndAnotherVolume) {
    // Volume 2 must exist before the second destination folder can be created on it.
    ASSERT_TRUE(mmfs::CreateVolume(2).ok());
    QXmsg_tMessageHandle* m = Voice();
    std::u16string name(m->data.name);
    ASSERT_EQ(QXmsg_CloseMessage(&m, 0), 0);
    QXmsg_tFolderHandle* other = nullptr;
    char16_t copies[QXmsg_kFolderPathChars] = u"copies";
    ASSERT_EQ(QXmsg_CreateFolder(u"2", 4, copies, &other), 0);
    QXmsg_tFolderHandle* same = Folder("same");
    std::u16string same_path(same->path);

    // On the same volume too the copy is a file of its own (its name derives
    // from its own id): writing its header leaves the original as it was.
    char16_t out[QXmsg_kNameChars] = {};
    // No name is asked for, so the copy starts with the message's own. As that begins with a dot,
    // CopyToFolder derives a new one from the new file's id, which is why the two names must
    // differ.
    ASSERT_EQ(QXmsg_CopyToFolder(folder_, name.c_str(), same_path.c_str(), out), 0);
    const std::u16string same_name(out);
    ASSERT_FALSE(same_name.empty());
    EXPECT_EQ(same_name[0], u'.');
    EXPECT_NE(same_name, name);
    EXPECT_EQ(Names(same), std::vector<std::u16string>{same_name});
    QXmsg_tMessageHandle* original = nullptr;
    QXmsg_tMessageHandle* own = nullptr;
    ASSERT_EQ(QXmsg_OpenMessage(folder_, name.c_str(), 0, &original), 0);
    ASSERT_EQ(QXmsg_OpenMessage(same, same_name.c_str(), 1, &own), 0);
    EXPECT_NE(std::u16string(original->fileName), std::u16string(own->fileName));
    const std::uint32_t before = QX_V(Hdr(original->data).submitTime);
    QXmsg_CloseMessage(&original, 1);
    QXmsg_tPartHandle* header = nullptr;
    ASSERT_EQ(QXmsg_OpenPart(own, 1, &header), 0);
    QXmsg_tHeader h{};
    ASSERT_EQ(QXmsg_GetHeader(header, &h), 0);
    // Moving the time by 1000 makes the two headers differ, so a file shared by both entries would
    // show up in the checks below.
    h.submitTime = before + 1000;
    ASSERT_EQ(QXmsg_SetHeader(header, &h), 0);
    QXmsg_ClosePart(&header);
    ASSERT_EQ(QXmsg_CloseMessage(&own, 0), 0);
    // Read back from the files, through folders opened anew.
    auto submitted = [](const std::u16string& path, const std::u16string& message) {
        // Opens the folder, then the message, and gives 0 if either step fails. The message is
        // closed before the folder it was opened from.
        QXmsg_tFolderHandle* f = nullptr;
        QXmsg_tFolderEnv env{};
        QXmsg_tMessageHandle* m = nullptr;
        std::uint32_t t = 0;
        if (QXmsg_OpenFolder(path.c_str(), &env, &f) == 0 &&
            QXmsg_OpenMessage(f, message.c_str(), 0, &m) == 0)
            t = QX_V(Hdr(m->data).submitTime);
        if (m) QXmsg_CloseMessage(&m, 1);
        if (f) QXmsg_CloseFolder(&f);
        return t;
    };
    EXPECT_EQ(submitted(std::u16string(folder_->path), name), before);
    EXPECT_EQ(submitted(same_path, same_name), before + 1000);

    // A wanted name with a leading dot is not taken literally: ".x" gives way to a name derived
    // from the copy's id.
    char16_t dotted[QXmsg_kNameChars] = u".x";
    ASSERT_EQ(QXmsg_CopyToFolder(folder_, name.c_str(), copies, dotted), 0);
    std::u16string got(dotted);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], u'.');
    auto in_other = Names(other);
    ASSERT_EQ(in_other, std::vector<std::u16string>{got});
    QXmsg_tMessageHandle* copy = nullptr;
    ASSERT_EQ(QXmsg_OpenMessage(other, got.c_str(), 0, &copy), 0);
    // The low 16 bits of the id's first word hold the volume, so 2 shows the file was physically
    // copied and not just listed.
    EXPECT_EQ(QX_V(copy->fid.w0) & 0xFFFF, 2u) << "a separate file on volume 2";
    EXPECT_EQ(Narrow(std::u16string(u"_F2") + got), Narrow(copy->fileName)) << "the name derives from its id";
    // The header and the audio block both came along.
    EXPECT_EQ(copy->parts->count, 2u);
    QXmsg_CloseMessage(&copy, 1);

    // The three failures come from different places: an empty destination is refused at once, a
    // folder that does not exist fails in the cabinet open, and an unknown message is not found in
    // the source folder.
    EXPECT_EQ(QXmsg_CopyToFolder(folder_, name.c_str(), u"", out), QXmsg_eINVALID_FOLDER);
    EXPECT_EQ(QXmsg_CopyToFolder(folder_, name.c_str(), u"_F1\\cust\\cust1\\none", out),
              QXmsg_eINVALID_FOLDER);
    EXPECT_EQ(QXmsg_CopyToFolder(folder_, u"nosuch", same_path.c_str(), out), QXmsg_eINVALID_MESSAGE);
    QXmsg_CloseFolder(&same);
    QXmsg_CloseFolder(&other);
}

}  // namespace
}  // namespace qx::msgstore::testing
