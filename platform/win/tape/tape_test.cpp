#include "platform/win/tape/tape.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"
#include "platform/win/registry.h"
#include "tests/support/temp_root.h"

namespace {

constexpr DWORD kBlock = 512;

class VirtualTapeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = root_.path().string() + "/tape0.vt";
        ASSERT_EQ(qx::win::tape::CreateVirtualTape(path_, kBlock, 100), 0u);
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Dravik\\KTRZ\\Tape", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  0);
        const std::u16string where = u"virtual:tape0.vt";
        ASSERT_EQ(RegSetValueExW(key, u"TAPE0", 0, REG_SZ, reinterpret_cast<const BYTE*>(where.c_str()),
                                 static_cast<DWORD>((where.size() + 1) * 2)),
                  0);
        RegCloseKey(key);
        Open();
    }
    void TearDown() override { Close(); }
    void Open() {
        tape_ = OpenTapeW(u"\\\\.\\TAPE0", GENERIC_READ | GENERIC_WRITE);
        ASSERT_NE(tape_, INVALID_HANDLE_VALUE) << GetLastError();
    }
    void Close() {
        if (tape_ != INVALID_HANDLE_VALUE) CloseHandle(tape_);
        tape_ = INVALID_HANDLE_VALUE;
    }
    DWORD WriteBlock(std::uint8_t fill) {
        std::vector<std::uint8_t> b(kBlock, fill);
        DWORD done = 0;
        return WriteTape(tape_, b.data(), kBlock, &done) ? 0 : GetLastError();
    }
    // Reads one block: its first byte, or the error as a negative number.
    int ReadBlock() {
        std::vector<std::uint8_t> b(kBlock);
        DWORD done = 0;
        if (!ReadTape(tape_, b.data(), kBlock, &done)) return -static_cast<int>(GetLastError());
        return b[0];
    }
    DWORD Where() {
        DWORD part = 0, low = 0, high = 0;
        EXPECT_EQ(GetTapePosition(tape_, TAPE_ABSOLUTE_POSITION, &part, &low, &high), 0u);
        return low;
    }
    // The medium: 1 2 FM 3 SM 4 5 SM 6 (end of data after it).
    void WriteSample() {
        ASSERT_EQ(WriteBlock(1), 0u);
        ASSERT_EQ(WriteBlock(2), 0u);
        ASSERT_EQ(WriteTapemark(tape_, TAPE_FILEMARKS, 1, FALSE), 0u);
        ASSERT_EQ(WriteBlock(3), 0u);
        ASSERT_EQ(WriteTapemark(tape_, TAPE_SETMARKS, 1, FALSE), 0u);
        ASSERT_EQ(WriteBlock(4), 0u);
        ASSERT_EQ(WriteBlock(5), 0u);
        ASSERT_EQ(WriteTapemark(tape_, TAPE_SETMARKS, 1, FALSE), 0u);
        ASSERT_EQ(WriteBlock(6), 0u);
        ASSERT_EQ(SetTapePosition(tape_, TAPE_REWIND, 0, 0, 0, FALSE), 0u);
    }

    qx::testing::TempRoot root_;
    std::string path_;
    HANDLE tape_ = INVALID_HANDLE_VALUE;
};

TEST_F(VirtualTapeTest, ReadsMeetMarksAndTheEndWhereADriveDoes) {
    WriteSample();
    const int want[] = {1, 2, -1101, 3, -1103, 4, 5, -1103, 6, -1104, -1104};
    for (int w : want) EXPECT_EQ(ReadBlock(), w);
}

TEST_F(VirtualTapeTest, SpacingStopsAtMarksBothWays) {
    WriteSample();
    struct Step {
        const char* name;
        DWORD method;
        std::int64_t count;
        DWORD want_error;
        DWORD want_block;
    } steps[] = {
        {"forward over one setmark", TAPE_SPACE_SETMARKS, 1, 0, 5},
        {"back over the setmark before", TAPE_SPACE_SETMARKS, -1, 0, 4},
        {"back past the first mark to the start", TAPE_SPACE_SETMARKS, -1, 1102, 0},
        {"forward over both setmarks", TAPE_SPACE_SETMARKS, 2, 0, 8},
        {"a third setmark is past the data", TAPE_SPACE_SETMARKS, 1, 1104, 9},
        {"to the end of data", TAPE_SPACE_END_OF_DATA, 0, 0, 9},
        {"blocks back meet the setmark", TAPE_SPACE_RELATIVE_BLOCKS, -3, 1103, 7},
        {"blocks forward from the start meet the filemark", TAPE_ABSOLUTE_BLOCK, 0, 0, 0},
        {"", TAPE_SPACE_RELATIVE_BLOCKS, 5, 1101, 3},
        {"filemarks stop at a setmark", TAPE_SPACE_FILEMARKS, 1, 1103, 5},
        {"absolute block past the end", TAPE_ABSOLUTE_BLOCK, 50, 1104, 9},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        const auto n = static_cast<std::uint64_t>(s.count);
        EXPECT_EQ(
            SetTapePosition(tape_, s.method, 0, static_cast<DWORD>(n), static_cast<DWORD>(n >> 32), FALSE),
            s.want_error);
        EXPECT_EQ(Where(), s.want_block);
    }
}

TEST_F(VirtualTapeTest, WritingEndsTheTapeThereAndThePositionOutlivesTheHandle) {
    WriteSample();
    ASSERT_EQ(SetTapePosition(tape_, TAPE_ABSOLUTE_BLOCK, 0, 2, 0, FALSE), 0u);
    ASSERT_EQ(WriteBlock(9), 0u);
    Close();
    Open();
    EXPECT_EQ(Where(), 3u);
    EXPECT_EQ(ReadBlock(), -1104);
    ASSERT_EQ(SetTapePosition(tape_, TAPE_ABSOLUTE_BLOCK, 0, 1, 0, FALSE), 0u);
    ASSERT_EQ(EraseTape(tape_, TAPE_ERASE_LONG, FALSE), 0u);
    EXPECT_EQ(ReadBlock(), -1104);
    ASSERT_EQ(SetTapePosition(tape_, TAPE_REWIND, 0, 0, 0, FALSE), 0u);
    EXPECT_EQ(ReadBlock(), 1);
    EXPECT_EQ(ReadBlock(), -1104);
}

TEST_F(VirtualTapeTest, MediumStatesGiveTheirErrors) {
    WriteSample();
    // Another opener of the drive is refused while this handle holds it.
    EXPECT_EQ(OpenTapeW(u"\\\\.\\TAPE0", GENERIC_READ), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), 32u);
    ASSERT_EQ(qx::win::tape::SetVirtualMedium(path_, true, true), 0u);
    EXPECT_EQ(WriteBlock(7), 5u);
    EXPECT_EQ(WriteTapemark(tape_, TAPE_FILEMARKS, 1, FALSE), 5u);
    EXPECT_EQ(ReadBlock(), 1);  // reading a protected medium is fine
    ASSERT_EQ(qx::win::tape::SetVirtualShortErase(path_, false), 0u);
    EXPECT_EQ(EraseTape(tape_, TAPE_ERASE_SHORT, FALSE), 1u);
    ASSERT_EQ(qx::win::tape::SetVirtualMedium(path_, false, false), 0u);
    EXPECT_EQ(ReadBlock(), -1112);
    EXPECT_EQ(GetTapeStatus(tape_), 1112u);
    EXPECT_EQ(PrepareTape(tape_, TAPE_LOAD, FALSE), 1112u);
    ASSERT_EQ(qx::win::tape::SetVirtualMedium(path_, true, false), 0u);
    EXPECT_EQ(GetTapeStatus(tape_), 1110u);  // a new cartridge: once
    EXPECT_EQ(GetTapeStatus(tape_), 0u);
    EXPECT_EQ(Where(), 0u);
    EXPECT_EQ(PrepareTape(tape_, TAPE_UNLOAD, FALSE), 0u);
    EXPECT_EQ(ReadBlock(), -1112);
    EXPECT_EQ(PrepareTape(tape_, TAPE_LOAD, FALSE), 0u);
    EXPECT_EQ(ReadBlock(), 1);
}

TEST_F(VirtualTapeTest, ParametersHaveTheWindowsLayout) {
    TAPE_GET_DRIVE_PARAMETERS drive{};
    DWORD size = sizeof drive;
    ASSERT_EQ(GetTapeParameters(tape_, GET_TAPE_DRIVE_INFORMATION, &size, &drive), 0u);
    DWORD features = 0;
    std::memcpy(&features, reinterpret_cast<const std::uint8_t*>(&drive) + 20, 4);
    EXPECT_TRUE(features & TAPE_DRIVE_ERASE_SHORT);
    EXPECT_EQ(drive.DefaultBlockSize, kBlock);
    TAPE_GET_MEDIA_PARAMETERS media{};
    size = sizeof media;
    ASSERT_EQ(GetTapeParameters(tape_, GET_TAPE_MEDIA_INFORMATION, &size, &media), 0u);
    EXPECT_EQ(media.BlockSize, kBlock);
    EXPECT_EQ(media.Capacity, 100 * kBlock);
    size = 4;
    EXPECT_EQ(GetTapeParameters(tape_, GET_TAPE_MEDIA_INFORMATION, &size, &media), 234u);
    TAPE_SET_MEDIA_PARAMETERS set{1024};
    EXPECT_EQ(SetTapeParameters(tape_, SET_TAPE_MEDIA_INFORMATION, &set), 0u);
    EXPECT_EQ(WriteBlock(1), 0u);  // a 512-byte write on a 1024 medium is still one block
}

TEST_F(VirtualTapeTest, ADamagedTapeFileIsRefused) {
    WriteSample();
    Close();
    std::vector<std::pair<const char*, std::size_t>> damage = {
        {"magic", 0}, {"block size", 15}, {"record kind", 64}};
    for (auto [name, at] : damage) {
        SCOPED_TRACE(name);
        std::fstream f(path_, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(at));
        f.put(static_cast<char>(0x7f));
        f.close();
        EXPECT_EQ(OpenTapeW(u"\\\\.\\TAPE0", GENERIC_READ), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), 13u);
        ASSERT_EQ(qx::win::tape::CreateVirtualTape(path_, kBlock, 100), 0u);
        Open();
        WriteSample();
        Close();
    }
    std::filesystem::resize_file(path_, std::filesystem::file_size(path_) - 3);  // cut inside the last block
    EXPECT_EQ(OpenTapeW(u"\\\\.\\TAPE0", GENERIC_READ), INVALID_HANDLE_VALUE);
    EXPECT_EQ(OpenTapeW(u"\\\\.\\TAPEX", GENERIC_READ), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), 2u);
}

}  // namespace
