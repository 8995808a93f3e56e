// The message library's stand-in on real volumes: messages are files of their
// folder, parts their records, and a kept message can be copied to another volume.
#include "directory/objectclass/msglib/mmfs_msg_library.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/mmfs/testing/mmfs_fixture.h"

namespace qx::mmfs::testing {
namespace {

class MsgLibraryTest : public MmfsTest {
  protected:
    // The records' data of file "path", in order.
    std::vector<std::string> Records(const std::u16string& path) {
        std::vector<std::string> out;
        KWosa_tFileHandle f = KWosa_NilFileHandle;
        if (KWosa_FileOpen(path.c_str(), KWosa_kAccessRead, 0, &f) != 0) return out;
        for (std::uint32_t n = 1; n <= 16 && KWosa_FileRecordFind(f, 0, -1, n, 1) == 0; ++n) {
            KWosa_tRecInfo info{};
            KWosa_FileRecordGetInfo(f, 0, &info);
            std::string data(info.length, '\0');
            std::uint32_t got = 0;
            if (info.length) KWosa_FileSeekRead(f, 0, data.data(), info.length, &got);
            out.push_back(data);
        }
        KWosa_FileClose(f, 0);
        return out;
    }
    CQXMmfsMsgLibrary lib_;
};

TEST_F(MsgLibraryTest, AMessageIsAFileOfItsCustomerFolderWithItsPartsAsRecords) {
    QXmsg_tFolderHandle* folder = nullptr;
    char16_t name[QXmsg_kFolderPathChars] = u"imm";
    ASSERT_NE(lib_.OpenFolder(u"_F1\\cust\\cust1\\imm", nullptr, &folder), 0) << "not there yet";
    ASSERT_EQ(lib_.CreateFolder(u"_F1", QXmsg_fkCustomer, name, &folder), 0);
    EXPECT_EQ(std::u16string(name), u"_F1\\cust\\cust1\\imm");
    char16_t msg_name[QXmsg_kNameChars] = {};
    QXmsg_tMessageHandle* msg = nullptr;
    ASSERT_EQ(lib_.CreateMessage(folder, msg_name, 1, 1, &msg), 0);
    EXPECT_EQ(msg_name[0], u'.') << "named after its file id";
    QXmsg_tPartHandle* part = nullptr;
    QXmsg_tPartDesc desc{};
    ASSERT_EQ(lib_.CreatePart(msg, -1, QXmsg_ctHeader, 1, &desc, &part), 0);
    EXPECT_EQ(desc.number, 1);
    EXPECT_EQ(desc.encoding, 2);
    EXPECT_EQ(lib_.SetAddressList(part, 13, nullptr), QXmsg_eINVALID_LISTTYPE);
    ASSERT_EQ(lib_.ClosePart(&part), 0);
    ASSERT_EQ(lib_.CreatePart(msg, -1, QXmsg_ctAudio, 2, &desc, &part), 0);
    EXPECT_EQ(desc.number, 2);
    std::string audio(16384, 'a');
    audio[8192] = 'b';
    EXPECT_EQ(lib_.WritePart(part, 10000, audio.data(), 0), QXmsg_eINVALID_BYTES) << "audio in whole blocks";
    ASSERT_EQ(lib_.WritePart(part, 16384, audio.data(), 0), 0);
    ASSERT_EQ(lib_.ClosePart(&part), 0);
    EXPECT_EQ(lib_.CloseFolder(&folder), QXmsg_eOPEN) << "a message of it is open";
    ASSERT_EQ(lib_.SetHandleTag(msg, 0, QXmsg_ReadTag), 0);
    ASSERT_EQ(lib_.CloseMessage(&msg, 0), 0);
    EXPECT_EQ(msg, nullptr);
    ASSERT_EQ(lib_.CloseFolder(&folder), 0);
    EXPECT_EQ(lib_.OpenHandles(), 0u);

    const std::u16string path = u"_F1\\cust\\cust1\\imm\\" + std::u16string(msg_name);
    auto recs = Records(path);
    ASSERT_EQ(recs.size(), 4u) << "file record, message data, header, audio";
    EXPECT_EQ(recs[3], audio);

    // Opened again: the part list comes back, part 2 can be replaced, and the copy runs on the layer.
    ASSERT_EQ(CreateVolume(2).ok(), true);
    ASSERT_EQ(lib_.OpenFolder(u"_F1\\cust\\cust1\\imm", nullptr, &folder), 0);
    ASSERT_EQ(lib_.OpenMessage(folder, msg_name, 1, &msg), 0);
    EXPECT_EQ(lib_.DeletePart(msg, 3), QXmsg_eINVALID_PART);
    ASSERT_EQ(lib_.DeletePart(msg, 2), 0);
    ASSERT_EQ(lib_.CreatePart(msg, -1, QXmsg_ctAudio, 2, &desc, &part), 0);
    EXPECT_EQ(desc.number, 2);
    std::string other(8192, 'z');
    ASSERT_EQ(lib_.WritePart(part, 8192, other.data(), 0), 0);
    ASSERT_EQ(lib_.ClosePart(&part), 0);
    ASSERT_EQ(lib_.CloseMessage(&msg, 0), 0);
    ASSERT_EQ(lib_.CloseFolder(&folder), 0);
    MakeCab(u"_F2", u"x");
    ASSERT_EQ(KWosa_FileCopy(path.c_str(), u"_F2\\x\\copy", 2), 0);
    auto copied = Records(u"_F2\\x\\copy");
    ASSERT_EQ(copied.size(), 4u);
    EXPECT_EQ(copied[3], other);
}

TEST_F(MsgLibraryTest, CallsAreRecordedAndAnInjectedFailureAnswersItsCode) {
    QXmsg_tFolderHandle* folder = nullptr;
    char16_t name[QXmsg_kFolderPathChars] = u"imm";
    lib_.FailCall("CreateFolder", 1, QXmsg_eRESOURCE_LIMIT);
    EXPECT_EQ(lib_.CreateFolder(u"_F1", QXmsg_fkCustomer, name, &folder), QXmsg_eRESOURCE_LIMIT);
    ASSERT_EQ(lib_.CreateFolder(u"_F1", QXmsg_fkCustomer, name, &folder), 0);
    char16_t again[QXmsg_kFolderPathChars] = u"imm";
    QXmsg_tFolderHandle* second = nullptr;
    EXPECT_EQ(lib_.CreateFolder(u"_F1", QXmsg_fkCustomer, again, &second), QXmsg_eALREADY_EXISTS);
    EXPECT_EQ(std::u16string(again), u"_F1\\cust\\cust1\\imm");
    EXPECT_EQ(lib_.CreateFolder(u"_F9", QXmsg_fkCustomer, again, &second), QXmsg_eINVALID_VOLUME);
    QXmsg_tMessageHandle* msg = nullptr;
    EXPECT_EQ(lib_.OpenMessage(folder, u".999", 1, &msg), QXmsg_eINVALID_MESSAGE);
    EXPECT_EQ(lib_.OpenMessage(folder, u".999", 3, &msg), QXmsg_eINVALID_MODE);
    char16_t msg_name[QXmsg_kNameChars] = {};
    ASSERT_EQ(lib_.CreateMessage(folder, msg_name, 1, 1, &msg), 0);
    ASSERT_EQ(lib_.CloseMessage(&msg, 1), 0);
    EXPECT_EQ(lib_.OpenMessage(folder, msg_name, 1, &msg), QXmsg_eINVALID_MESSAGE) << "discarded";
    ASSERT_EQ(lib_.CloseFolder(&folder), 0);
    const std::vector<std::string> want = {"CreateFolder", "CreateFolder", "CreateFolder",  "CreateFolder",
                                           "OpenMessage",  "OpenMessage",  "CreateMessage", "CloseMessage",
                                           "OpenMessage",  "CloseFolder"};
    EXPECT_EQ(lib_.Calls(), want);
}

TEST_F(MsgLibraryTest, ClosingAFolderRemovesTheMessagesMarkedDeleted) {
    QXmsg_tFolderHandle* folder = nullptr;
    char16_t name[QXmsg_kFolderPathChars] = u"box";
    ASSERT_EQ(lib_.CreateFolder(u"_F1", QXmsg_fkUser, name, &folder), 0);
    std::vector<std::u16string> names;
    for (int i = 0; i < 3; ++i) {
        char16_t msg_name[QXmsg_kNameChars] = {};
        QXmsg_tMessageHandle* msg = nullptr;
        ASSERT_EQ(lib_.CreateMessage(folder, msg_name, 1, 1, &msg), 0);
        ASSERT_EQ(lib_.CloseMessage(&msg, 0), 0);
        names.emplace_back(msg_name);
    }
    ASSERT_EQ(lib_.SetMessageTag(folder, names[0].c_str(), 1, QXmsg_DeletedTag), 0);
    ASSERT_EQ(lib_.SetMessageTag(folder, names[2].c_str(), 1, QXmsg_DeletedTag), 0);
    ASSERT_EQ(lib_.SetMessageTag(folder, names[2].c_str(), 1, QXmsg_ReadTag), 0);
    EXPECT_EQ(Names(u"_F1\\users\\box").size(), 3u) << "marked, still there while open";
    const QXmsg_tFolderEnv env{0xCF, {1, 2, 3, 4}, {}, 0, {}, 0};
    QXmsg_tFolderHandle* other = nullptr;
    ASSERT_EQ(lib_.OpenFolder(u"_F1\\users\\box", &env, &other), 0);
    EXPECT_EQ(lib_.LastFolderEnv().flags, 0xCFu);
    EXPECT_EQ(lib_.LastFolderEnv().session[3], 4u);
    ASSERT_EQ(lib_.CloseFolder(&other), 0);
    EXPECT_EQ(Names(u"_F1\\users\\box"), std::vector<std::u16string>{names[1]});
    ASSERT_EQ(lib_.CloseFolder(&folder), 0);
    QXmsg_tMessageHandle* msg = nullptr;
    ASSERT_EQ(lib_.OpenFolder(u"_F1\\users\\box", nullptr, &folder), 0);
    EXPECT_EQ(lib_.OpenMessage(folder, names[0].c_str(), 0, &msg), QXmsg_eINVALID_MESSAGE);
    ASSERT_EQ(lib_.OpenMessage(folder, names[1].c_str(), 0, &msg), 0);
    ASSERT_EQ(lib_.CloseMessage(&msg, 0), 0);
    ASSERT_EQ(lib_.CloseFolder(&folder), 0);
}

}  // namespace
}  // namespace qx::mmfs::testing
