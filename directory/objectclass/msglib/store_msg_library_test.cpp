// The directory's default message library: the real library's exports behind
// the seam, their results passed back as they are.
#include "directory/objectclass/msglib/store_msg_library.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/mmfs/testing/mmfs_fixture.h"

namespace qx::mmfs::testing {
namespace {

// Runs the default message library through the directory's interface and checks both the result
// codes and what the calls leave behind on volume _F1. Each test installs null so that
// MsgLibrary() gives the real library, and puts the previous object back on its last line. The
// steps build on one another: a folder handle yields a message, the message yields parts, and they
// are closed in the reverse order because a folder with an open message refuses to close.
class StoreMsgLibraryTest : public MmfsTest {};

TEST_F(StoreMsgLibraryTest, TheDefaultIsTheRealLibraryAndItsCodesComeBackUnchanged) {
    // The returned pointer may be null, which stands for the real library, so passing it back at
    // the end restores either case.
    CQXMsgLibrary* previous = SetMsgLibrary(nullptr);
    CQXMsgLibrary& lib = MsgLibrary();
    // The pointer form of dynamic_cast gives null for another class instead of throwing, so a
    // wrong default shows up as a failed assertion.
    ASSERT_NE(dynamic_cast<CQXStoreMsgLibrary*>(&lib), nullptr);

    char16_t name[QXmsg_kFolderPathChars] = u"imm";
    QXmsg_tFolderHandle* folder = nullptr;
    ASSERT_EQ(lib.CreateFolder(u"_F1", QXmsg_fkCustomer, name, &folder), 0);
    EXPECT_EQ(std::u16string(name), u"_F1\\cust\\cust1\\imm");
    ASSERT_EQ(lib.CloseFolder(&folder), 0);
    EXPECT_EQ(folder, nullptr);
    // A fresh buffer is needed because the first call replaced "imm" in name with the full path.
    // The same short name leads to the same folder, hence the refusal.
    char16_t again[QXmsg_kFolderPathChars] = u"imm";
    EXPECT_EQ(lib.CreateFolder(u"_F1", QXmsg_fkCustomer, again, &folder), QXmsg_eALREADY_EXISTS);

    QXmsg_tFolderEnv env{};
    env.flags = 0x40;  // closing purges what is marked deleted
    ASSERT_EQ(lib.OpenFolder(u"_F1\\cust\\cust1\\imm", &env, &folder), 0);
    // Left empty so that the library makes the name; the search and the tagging below rely on the
    // name it writes here.
    char16_t message_name[QXmsg_kNameChars] = {};
    QXmsg_tMessageHandle* message = nullptr;
    ASSERT_EQ(lib.CreateMessage(folder, message_name, 1, 1, &message), 0);
    EXPECT_NE(message_name[0], 0) << "a name made from the file id";
    QXmsg_tPartDesc desc{};
    QXmsg_tPartHandle* part = nullptr;
    ASSERT_EQ(lib.CreatePart(message, -1, QXmsg_ctHeader, 1, &desc, &part), 0);
    struct ListCase {
        const char* name;
        std::uint32_t kind;
        std::int32_t code;
    };
    // Valid kinds are 0..12, so 13 is the first one refused. 0xFFFFFFFF becomes -1 on its way to
    // the library and must give the same code.
    const ListCase lists[] = {
        {"the originator", QXmsg_alFrom, 0},
        {"one past the last kind", 13, QXmsg_eINVALID_LISTTYPE},
        {"a kind past the signed range", 0xFFFFFFFFu, QXmsg_eINVALID_LISTTYPE},
    };
    for (const ListCase& c : lists) {
        SCOPED_TRACE(c.name);
        // The list is laid out by hand, with sizes in bytes but pointers in characters: "s@2" is 3
        // characters or 6 bytes, so end is buffer + 3 and free_bytes is 64 - 6 = 58.
        QXadd_tAddressList list{};
        const std::u16string text = u"s@2";
        list.size = 64;
        list.buffer = static_cast<char16_t*>(std::calloc(list.size, 1));
        std::memcpy(list.buffer, text.data(), text.size() * 2);
        list.end = list.buffer + text.size();
        list.current = list.next = list.buffer;
        list.free_bytes = list.size - static_cast<std::uint32_t>(text.size() * 2);
        list.count = 1;
        EXPECT_EQ(lib.SetAddressList(part, c.kind, &list), c.code);
        std::free(list.buffer);
    }
    ASSERT_EQ(lib.SetHandleTag(message, 1, 0x20), 0);
    ASSERT_EQ(lib.ClosePart(&part), 0);
    ASSERT_EQ(lib.CreatePart(message, -1, QXmsg_ctAudio, 2, &desc, &part), 0);
    std::vector<unsigned char> audio(10000, 3);
    // 10000 bytes are one block of 8192 and 1808 over, so the write is refused. The part stays
    // usable: a single whole block is accepted next.
    EXPECT_EQ(lib.WritePart(part, 10000, audio.data(), QXmsg_kWriteData), QXmsg_eINVALID_BYTES);
    EXPECT_EQ(lib.WritePart(part, QXmsg_kAudioBlockBytes, audio.data(), QXmsg_kWriteData), 0);
    ASSERT_EQ(lib.ClosePart(&part), 0);
    // The refused close must leave the folder handle valid, since the search below goes on using
    // it.
    EXPECT_EQ(lib.CloseFolder(&folder), QXmsg_eOPEN) << "a message of the folder is open";
    // Discard 0 keeps the new message, which the search and the entry count below depend on.
    ASSERT_EQ(lib.CloseMessage(&message, 0), 0);

    QXmsg_tMsgFilter filter{};
    lib.ReadyMessageFilter(&filter);
    QXmsg_tMsgData data{};
    std::uint16_t position = 0, view_size = 0;
    ASSERT_EQ(lib.GetNextMessage(folder, &filter, 0, &position, &view_size, &data), 0);
    EXPECT_EQ(std::u16string(data.name), std::u16string(message_name));
    // The folder holds one message, so a second step must not succeed; the exact code is left
    // open.
    EXPECT_NE(lib.GetNextMessage(folder, &filter, 0, &position, &view_size, &data), 0);
    lib.EndMessageSearch(&filter);
    QXmsg_tFolderData counts{};
    ASSERT_EQ(lib.QueryFolderHandle(folder, &counts), 0);
    EXPECT_EQ(counts.entries, 1u);

    // Tagging alone does not remove the message. It goes when the folder closes, because of the
    // flags the folder was opened with.
    ASSERT_EQ(lib.SetMessageTag(folder, message_name, 1, QXmsg_DeletedTag), 0);
    ASSERT_EQ(lib.CloseFolder(&folder), 0);
    // Asked by path, as the close has cleared the handle.
    ASSERT_EQ(lib.QueryFolder(u"_F1\\cust\\cust1\\imm", &counts), 0);
    EXPECT_EQ(counts.entries, 0u) << "purged at close";
    SetMsgLibrary(previous);
}

// The first mailbox message's calls: a copy into another folder, the part
// search over the library's own filter, the header read and written back, the
// system tags and a user file.
TEST_F(StoreMsgLibraryTest, CopiesPartSearchesHeadersAndUserFilesReachTheLibrary) {
    CQXMsgLibrary* previous = SetMsgLibrary(nullptr);
    CQXMsgLibrary& lib = MsgLibrary();
    // Both buffers come back holding full paths; target_path is used again later, where the copy
    // and the deletion take a path and not a handle.
    char16_t source_path[QXmsg_kFolderPathChars] = u"welcome";
    char16_t target_path[QXmsg_kFolderPathChars] = u"mailbox";
    QXmsg_tFolderHandle* source = nullptr;
    QXmsg_tFolderHandle* target = nullptr;
    ASSERT_EQ(lib.CreateFolder(u"_F1", QXmsg_fkCustomer, source_path, &source), 0);
    ASSERT_EQ(lib.CreateFolder(u"_F1", QXmsg_fkCustomer, target_path, &target), 0);
    char16_t name[QXmsg_kNameChars] = {};
    QXmsg_tMessageHandle* message = nullptr;
    ASSERT_EQ(lib.CreateMessage(source, name, 1, 1, &message), 0);
    QXmsg_tPartDesc desc{};
    QXmsg_tPartHandle* part = nullptr;
    ASSERT_EQ(lib.CreatePart(message, -1, QXmsg_ctHeader, 1, &desc, &part), 0);
    ASSERT_EQ(lib.ClosePart(&part), 0);
    ASSERT_EQ(lib.CreatePart(message, -1, QXmsg_ctAudio, 2, &desc, &part), 0);
    std::vector<unsigned char> audio(QXmsg_kAudioBlockBytes, 5);
    ASSERT_EQ(lib.WritePart(part, QXmsg_kAudioBlockBytes, audio.data(), QXmsg_kWriteData), 0);
    ASSERT_EQ(lib.ClosePart(&part), 0);
    ASSERT_EQ(lib.CloseMessage(&message, 0), 0);

    char16_t copy[QXmsg_kNameChars] = {};
    ASSERT_EQ(lib.CopyToFolder(source, name, target_path, copy), 0);
    // A file of its own on the same volume too, named after its own id.
    EXPECT_NE(std::u16string(copy), std::u16string(name)) << "one volume: still a file of its own";
    EXPECT_EQ(copy[0], u'.');
    // Opened for writing because the system tags and the header are set on this copy below.
    ASSERT_EQ(lib.OpenMessage(target, copy, QXmsg_kOpenWrite, &message), 0);
    EXPECT_EQ(lib.SetMsgSystemTags(message, 0), 0);

    CQXMsgPartFilter filter;
    // The criteria are set after this call because it resets them; contentTypes set earlier would
    // be back to 0.
    lib.ReadyPartFilter(&filter);
    filter.contentTypes = QXmsg_ctHeader;
    ASSERT_EQ(lib.GetNextPart(message, &filter, &desc), 0);
    EXPECT_NE(filter.search, nullptr);
    // Reaching the end leaves the library's filter attached, so EndPartSearch is still needed.
    EXPECT_EQ(lib.GetNextPart(message, &filter, &desc), QXmsg_eEND_OF_LIST) << "one header part";
    lib.EndPartSearch(&filter);
    EXPECT_EQ(filter.search, nullptr);
    // A search ended by a new start frees its filter too (the sanitizers watch).
    lib.ReadyPartFilter(&filter);
    filter.contentTypes = QXmsg_ctAudio;
    ASSERT_EQ(lib.GetNextPart(message, &filter, &desc), 0);
    // Kept aside to work out a part number that does not exist: if the audio part is number 2, the
    // failing open below asks for 7.
    const std::uint16_t audio_part = desc.number;
    // This search is dropped after one hit, with its filter still attached, so the new start has
    // to free it.
    lib.ReadyPartFilter(&filter);
    EXPECT_EQ(filter.search, nullptr);

    // The header part was created first and is opened as number 1.
    ASSERT_EQ(lib.OpenPart(message, 1, &part), 0);
    QXmsg_tHeader header{};
    ASSERT_EQ(lib.GetHeader(part, &header), 0);
    EXPECT_EQ(lib.SetHeader(part, &header), 0);
    ASSERT_EQ(lib.ClosePart(&part), 0);
    EXPECT_NE(lib.OpenPart(message, static_cast<std::uint16_t>(audio_part + 5), &part), 0);
    EXPECT_EQ(part, nullptr);
    ASSERT_EQ(lib.CloseMessage(&message, 0), 0);

    char16_t id[QXmsg_kUserFileIdChars] = {};
    EXPECT_EQ(lib.CreateUserFile(target, QXmsg_ufRecordings, id), 0);
    EXPECT_NE(id[0], 0);
    // Both folders can close only because the message was closed above, and the target is closed
    // before it is deleted by path.
    ASSERT_EQ(lib.CloseFolder(&source), 0);
    ASSERT_EQ(lib.CloseFolder(&target), 0);
    EXPECT_EQ(lib.DeleteFolder(target_path), 0);
    QXmsg_tFolderData counts{};
    EXPECT_NE(lib.QueryFolder(target_path, &counts), 0) << "the folder is gone";
    SetMsgLibrary(previous);
}

}  // namespace
}  // namespace qx::mmfs::testing
