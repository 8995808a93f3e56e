// Message parts: numbering by level and sub-index, renumbering on delete,
// content types and encodings, block and byte data, load and unload, sizes
// settled at close, copies and the part search, on a volume of a temporary root.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "messaging/msgstore/core/core_fixture.h"
#include "messaging/msgstore/core/header_part.h"
#include "messaging/msgstore/core/msg_file.h"
#include "messaging/msgstore/core/parts.h"
#include "platform/text/text.h"

namespace qx::msgstore::testing {
namespace {

// Fixture holding one open folder for the length of a test. The helpers that return a value check
// with EXPECT, because gtest's ASSERT macros work only in functions returning void; a failed
// helper therefore lets the test run on.
class PartsTest : public CoreTest {
  protected:
    // A new message of "folder_"; ASSERTs success.
    QXmsg_tMessageHandle* NewMessage() {
        char16_t name[QXmsg_kNameChars] = {};
        QXmsg_tMessageHandle* m = nullptr;
        EXPECT_EQ(QXmsg_CreateMessage(folder_, name, 1, 0, &m), 0);
        return m;
    }
    // Creates a part and closes its handle at once, leaving an empty part for tests that look only
    // at numbering or descriptors. The handle must be null afterwards either way: a refused
    // creation leaves it null and ClosePart clears it.
    std::int32_t Create(QXmsg_tMessageHandle* m, std::int16_t level, std::uint32_t type, std::int16_t enc,
                        QXmsg_tPartDesc* d) {
        QXmsg_tPartHandle* p = nullptr;
        std::int32_t rc = QXmsg_CreatePart(m, level, type, enc, d, &p);
        if (rc == 0) EXPECT_EQ(QXmsg_ClosePart(&p), 0);
        EXPECT_EQ(p, nullptr);
        return rc;
    }
    // Commits and closes "m"; returns its name.
    std::u16string Keep(QXmsg_tMessageHandle* m) {
        // The name is copied out first, because the close takes the handle by address and its data
        // must not be read afterwards.
        std::u16string name(m->data.name);
        EXPECT_EQ(QXmsg_CloseMessage(&m, 0), 0);
        return name;
    }
    QXmsg_tMessageHandle* Open(const std::u16string& name, std::uint8_t mode) {
        QXmsg_tMessageHandle* m = nullptr;
        EXPECT_EQ(QXmsg_OpenMessage(folder_, name.c_str(), mode, &m), 0);
        return m;
    }
    // Byte i is (i * 31 + seed) modulo 256, so seed 7 starts 7, 38, 69. Two seeds below 256 that
    // differ give different bytes at every offset, which lets the rewrite test tell new content
    // from old.
    std::vector<unsigned char> Pattern(std::size_t n, unsigned seed) {
        std::vector<unsigned char> v(n);
        for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>((i * 31 + seed) & 0xFF);
        return v;
    }
    void SetUp() override {
        CoreTest::SetUp();
        folder_ = Folder("parts");
    }
    // The folder is closed before the base class tears down, the reverse of SetUp. The null check
    // covers a folder that was not opened.
    void TearDown() override {
        if (folder_) QXmsg_CloseFolder(&folder_);
        CoreTest::TearDown();
    }
    QXmsg_tFolderHandle* folder_ = nullptr;
};

// The rows run in order on one message, so each expectation depends on the parts left by the rows
// before it; moving or inserting a row changes the numbers that follow.
TEST_F(PartsTest, LevelsAndSubIndexesAsCreated) {
    struct Step {
        const char* name;
        std::int16_t level;
        std::int32_t rc;
        std::uint16_t number, got_level, sub, highest;
    };
    // Part numbers follow creation order whatever the level. After three parts the highest level
    // is 2, so level 4 is refused and level 3 is the furthest that can be opened. Part 5 goes back
    // to level 1, which already holds parts 1 and 2, and so gets sub-index 3 while the highest
    // level stays 3.
    const Step steps[] = {
        {"first automatic part", -1, 0, 1, 1, 1, 1},
        {"second at the same level", -1, 0, 2, 1, 2, 1},
        {"-2 opens level 2", -2, 0, 3, 2, 1, 2},
        {"level 4 above highest + 1", 4, QXmsg_eINVALID_LEVEL, 0, 0, 0, 2},
        {"level 0", 0, QXmsg_eINVALID_LEVEL, 0, 0, 0, 2},
        {"level 3 opens level 3", 3, 0, 4, 3, 1, 3},
        {"existing level 1 takes its next sub-index", 1, 0, 5, 1, 3, 3},
        {"-1 appends at the highest level", -1, 0, 6, 3, 2, 3},
    };
    QXmsg_tMessageHandle* m = NewMessage();
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        QXmsg_tPartDesc d{};
        ASSERT_EQ(Create(m, s.level, QXmsg_ctText, 0, &d), s.rc);
        // Checked ahead of the early continue, so the refused rows also show that a failed
        // creation leaves the highest level alone.
        EXPECT_EQ(QX_V(Hdr(m->data).highestLevel), s.highest);
        if (s.rc) continue;
        EXPECT_EQ(d.number, s.number);
        EXPECT_EQ(d.level, s.got_level);
        EXPECT_EQ(d.subIndex, s.sub);
    }
    QXmsg_CloseMessage(&m, 1);
}

// Part 3 is the only part of level 2. Removing it turns parts 4 and 5 into 3 and 4 and lowers
// their level from 3 to 2, while their sub-indexes stay 1 and 2.
TEST_F(PartsTest, DeletingTheOnlyPartOfALevelMovesHigherLevelsDown) {
    QXmsg_tMessageHandle* m = NewMessage();
    QXmsg_tPartDesc d{};
    ASSERT_EQ(Create(m, -1, QXmsg_ctAudio, 1, &d), 0);  // 1: level 1
    ASSERT_EQ(Create(m, -1, QXmsg_ctText, 0, &d), 0);   // 2: level 1, sub 2
    ASSERT_EQ(Create(m, -2, QXmsg_ctFax, 2, &d), 0);    // 3: level 2
    ASSERT_EQ(Create(m, -2, QXmsg_ctText, 0, &d), 0);   // 4: level 3, sub 1
    ASSERT_EQ(Create(m, 3, QXmsg_ctText, 0, &d), 0);    // 5: level 3, sub 2
    // In the low three bits of the tag word, 0x1 stands for audio, 0x2 for fax and 0x4 for text.
    EXPECT_EQ(m->data.systemTags & 0x7u, 0x7u);
    ASSERT_EQ(QXmsg_DeletePart(m, 3), 0);
    struct Want {
        std::uint16_t level, sub, type;
    };
    // The rows are the former parts 1, 2, 4 and 5, with raw type numbers: 1 is audio and 4 is
    // text.
    const Want want[] = {{1, 1, 1}, {1, 2, 4}, {2, 1, 4}, {2, 2, 4}};
    // This has to be an ASSERT: the loop below indexes the four rows of want by list position, and
    // a longer list would read past them.
    ASSERT_EQ(m->parts->count, 4u);
    int i = 0;
    for (QXmsg_tItem* it = m->parts->first; it; it = it->next, ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(DescOf(it).number, i + 1);
        EXPECT_EQ(DescOf(it).level, want[i].level);
        EXPECT_EQ(DescOf(it).subIndex, want[i].sub);
        EXPECT_EQ(DescOf(it).contentType, want[i].type);
    }
    EXPECT_EQ(QX_V(Hdr(m->data).highestLevel), 2);
    // The last fax part is gone: its presence bit with it; audio and text stay.
    EXPECT_EQ(m->data.systemTags & 0x7u, 0x5u);
    // Deleting within a level closes the gap of sub-indexes.
    ASSERT_EQ(QXmsg_DeletePart(m, 1), 0);
    // Former part 2 now heads the list, and its sub-index has dropped from 2 to 1. The deleted
    // part was the last audio part, so the audio bit must go as well.
    EXPECT_EQ(DescOf(m->parts->first).subIndex, 1);
    EXPECT_EQ(m->data.systemTags & 0x1u, 0u);
    // The remaining parts are still at records number + 2 after a commit.
    std::u16string name = Keep(m);
    m = Open(name, QXmsg_omRead);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->parts->count, 3u);
    QXmsg_CloseMessage(&m, 1);
}

// All rows share one message and ask for level 1, so a refusal can come only from the type or the
// encoding and not from the level.
TEST_F(PartsTest, ContentTypesAndEncodings) {
    struct Case {
        const char* name;
        std::uint32_t type;
        std::int16_t encoding;
        std::int32_t rc;
        std::uint16_t stored;
    };
    // For audio, fax and header parts an encoding of 1 is stored as 2, so a later search has to
    // ask for 2. The refused types use encoding 1, which those three kinds accept, so the error
    // must come from the type. Type 3 has two bits set: a part has a single type, whereas a search
    // mask may join several.
    const Case cases[] = {
        {"audio 1 stored as 2", QXmsg_ctAudio, 1, 0, 2},
        {"audio 7", QXmsg_ctAudio, 7, 0, 7},
        {"audio 8", QXmsg_ctAudio, 8, QXmsg_eINVALID_FORMAT, 0},
        {"audio 0", QXmsg_ctAudio, 0, QXmsg_eINVALID_FORMAT, 0},
        {"fax 1 stored as 2", QXmsg_ctFax, 1, 0, 2},
        {"fax 4", QXmsg_ctFax, 4, 0, 4},
        {"fax 5", QXmsg_ctFax, 5, QXmsg_eINVALID_FORMAT, 0},
        {"header 1 stored as 2", QXmsg_ctHeader, 1, 0, 2},
        {"header 2", QXmsg_ctHeader, 2, 0, 2},
        {"header 3", QXmsg_ctHeader, 3, QXmsg_eINVALID_FORMAT, 0},
        {"text keeps any", QXmsg_ctText, 99, 0, 99},
        {"kind 8 keeps any", 8, 5, 0, 5},
        {"extra keeps any", QXmsg_ctExtra, 3, 0, 3},
        {"type 3", 3, 1, QXmsg_eINVALID_MEDIA, 0},
        {"type 512", 512, 1, QXmsg_eINVALID_MEDIA, 0},
        {"type 0", 0, 1, QXmsg_eINVALID_MEDIA, 0},
    };
    QXmsg_tMessageHandle* m = NewMessage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QXmsg_tPartDesc d{};
        ASSERT_EQ(Create(m, 1, c.type, c.encoding, &d), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(d.encoding, c.stored);
            EXPECT_EQ(d.contentType, c.type);
            // SystemTagBit gives 0 for a type without a presence bit, so this fails both when the
            // bit was not set and when an accepted type has none.
            EXPECT_NE(m->data.systemTags & SystemTagBit(c.type), 0u);
        }
    }
    QXmsg_CloseMessage(&m, 1);
}

TEST_F(PartsTest, AudioBlocksWriteReadAndPersist) {
    QXmsg_tMessageHandle* m = NewMessage();
    QXmsg_tPartDesc d{};
    QXmsg_tPartHandle* p = nullptr;
    ASSERT_EQ(QXmsg_CreatePart(m, -1, QXmsg_ctAudio, 3, &d, &p), 0);
    auto data = Pattern(3 * 8192, 7);
    // 10000 is not a multiple of 8192, and mode 2 is neither data (0) nor a path (1). Both calls
    // are refused without using up any of the part, so the next write starts at its beginning.
    EXPECT_EQ(QXmsg_WritePart(p, 10000, data.data(), 0), QXmsg_eINVALID_BYTES);
    EXPECT_EQ(QXmsg_WritePart(p, 8192, data.data(), 2), QXmsg_eINVALID_MEDIA);
    ASSERT_EQ(QXmsg_WritePart(p, 16384, data.data(), 0), 0);
    // A second write through the same handle appends: two blocks and then one make the 24576 bytes
    // checked after the close.
    ASSERT_EQ(QXmsg_WritePart(p, 8192, data.data() + 16384, 0), 0);
    ASSERT_EQ(QXmsg_ClosePart(&p), 0);
    EXPECT_EQ(QX_V(DescOf(m->parts->first).size), 3u * 8192);
    std::u16string name = Keep(m);

    m = Open(name, QXmsg_omRead);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(QX_V(Hdr(m->data).totalSize), 3u * 8192);
    ASSERT_EQ(QXmsg_OpenPart(m, 1, &p), 0);
    QXmsg_tPartHandle* twice = nullptr;
    // A part can be open through one handle at a time, even for reading. Part 2 does not exist,
    // which is a different error.
    EXPECT_EQ(QXmsg_OpenPart(m, 1, &twice), QXmsg_eACCESS_CONFLICT);
    EXPECT_EQ(QXmsg_OpenPart(m, 2, &twice), QXmsg_eINVALID_PART);
    EXPECT_EQ(QXmsg_WritePart(p, 8192, data.data(), 0), QXmsg_eMODE_CONFLICT);
    std::vector<unsigned char> back(4 * 8192);
    std::uint32_t got = 0;
    EXPECT_EQ(QXmsg_ReadPart(p, 100, back.data(), &got, 0), QXmsg_eINVALID_BYTES);
    ASSERT_EQ(QXmsg_ReadPart(p, 8192, back.data(), &got, 0), 0);
    EXPECT_EQ(got, 8192u);
    // One of the three blocks has been read, so a request for four succeeds with the remaining
    // two. A short count is not an error; the end is reported by the next read, which returns no
    // bytes.
    ASSERT_EQ(QXmsg_ReadPart(p, 4 * 8192, back.data() + 8192, &got, 0), 0);
    EXPECT_EQ(got, 2u * 8192);
    EXPECT_EQ(std::memcmp(back.data(), data.data(), data.size()), 0);
    EXPECT_EQ(QXmsg_ReadPart(p, 8192, back.data(), &got, 0), QXmsg_eEND_OF_PART);
    EXPECT_EQ(got, 0u);
    ASSERT_EQ(QXmsg_ClosePart(&p), 0);
    QXmsg_CloseMessage(&m, 1);
}

// Text is kept in whole blocks, yet its size counts the bytes written, and reads must stop at that
// size rather than at the end of the last block.
TEST_F(PartsTest, TextReadsEndAtThePartSize) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> writes;
        std::uint32_t size;
        std::uint32_t first_read;  // with a count of 16384
    };
    // 10000 bytes need two blocks, or 16384 bytes of storage, but both the size and the first read
    // give 10000. Writes of 100 and 50 bytes add up to 150, although each takes a block of its
    // own.
    const Case cases[] = {
        {"one write of 10000 bytes", {10000}, 10000, 10000},
        {"100 then 50 bytes take two blocks", {100, 50}, 150, 150},
        {"one whole block", {8192}, 8192, 8192},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QXmsg_tMessageHandle* m = NewMessage();
        QXmsg_tPartDesc d{};
        QXmsg_tPartHandle* p = nullptr;
        ASSERT_EQ(QXmsg_CreatePart(m, -1, QXmsg_ctText, 0, &d, &p), 0);
        auto data = Pattern(20000, 3);
        std::size_t at = 0;
        for (std::uint32_t w : c.writes) {
            ASSERT_EQ(QXmsg_WritePart(p, w, data.data() + at, 0), 0);
            at += w;
        }
        ASSERT_EQ(QXmsg_ClosePart(&p), 0);
        EXPECT_EQ(QX_V(DescOf(m->parts->first).size), c.size);
        std::u16string name = Keep(m);
        m = Open(name, QXmsg_omRead);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(QXmsg_OpenPart(m, 1, &p), 0);
        std::vector<unsigned char> back(16384);
        std::uint32_t got = 0;
        ASSERT_EQ(QXmsg_ReadPart(p, 16384, back.data(), &got, 0), 0);
        EXPECT_EQ(got, c.first_read);
        // In the case of 100 and 50 bytes just the first 100 are compared; where the second write
        // lands in the buffer is not checked here.
        EXPECT_EQ(std::memcmp(back.data(), data.data(), c.writes[0]), 0);
        EXPECT_EQ(QXmsg_ReadPart(p, 16384, back.data(), &got, 0), QXmsg_eEND_OF_PART);
        QXmsg_ClosePart(&p);
        QXmsg_CloseMessage(&m, 1);
    }
}

// The first accepted write through a newly opened handle discards what the part held, while later
// writes through that handle append.
TEST_F(PartsTest, ARewriteReplacesTheOldContentEvenAfterARefusedWrite) {
    QXmsg_tMessageHandle* m = NewMessage();
    QXmsg_tPartDesc d{};
    QXmsg_tPartHandle* p = nullptr;
    ASSERT_EQ(QXmsg_CreatePart(m, -1, QXmsg_ctAudio, 3, &d, &p), 0);
    auto first = Pattern(2 * 8192, 1);
    ASSERT_EQ(QXmsg_WritePart(p, 2 * 8192, first.data(), 0), 0);
    ASSERT_EQ(QXmsg_ClosePart(&p), 0);
    ASSERT_EQ(QXmsg_OpenPart(m, 1, &p), 0);
    auto second = Pattern(8192, 9);
    // The refused call must not count as the first write. If it did, the next block would be added
    // to the old two and the size would be 24576 instead of 8192.
    EXPECT_EQ(QXmsg_WritePart(p, 100, second.data(), 0), QXmsg_eINVALID_BYTES);
    ASSERT_EQ(QXmsg_WritePart(p, 8192, second.data(), 0), 0);
    ASSERT_EQ(QXmsg_ClosePart(&p), 0);
    EXPECT_EQ(QX_V(DescOf(m->parts->first).size), 8192u);
    ASSERT_EQ(QXmsg_OpenPart(m, 1, &p), 0);
    std::vector<unsigned char> back(2 * 8192);
    std::uint32_t got = 0;
    // Two blocks are requested though one was written, so a count of 8192 also shows that the old
    // second block cannot be read any more.
    ASSERT_EQ(QXmsg_ReadPart(p, 2 * 8192, back.data(), &got, 0), 0);
    EXPECT_EQ(got, 8192u);
    EXPECT_EQ(std::memcmp(back.data(), second.data(), 8192), 0);
    QXmsg_ClosePart(&p);
    // Emptied: size 0, and a read then ends at once.
    ASSERT_EQ(QXmsg_ResetPart(m, 1), 0);
    EXPECT_EQ(QX_V(DescOf(m->parts->first).size), 0u);
    ASSERT_EQ(QXmsg_OpenPart(m, 1, &p), 0);
    // While a handle is open the part can be neither emptied nor deleted, and the handle stays
    // usable after both refusals, as the read below shows.
    EXPECT_EQ(QXmsg_ResetPart(m, 1), QXmsg_eACCESS_CONFLICT);
    EXPECT_EQ(QXmsg_DeletePart(m, 1), QXmsg_eACCESS_CONFLICT);
    EXPECT_EQ(QXmsg_ReadPart(p, 8192, back.data(), &got, 0), QXmsg_eEND_OF_PART);
    QXmsg_ClosePart(&p);
    QXmsg_CloseMessage(&m, 1);
}

TEST_F(PartsTest, AudioLoadedFromAndUnloadedToHostFiles) {
    std::filesystem::path dir = std::filesystem::path(root_.path()) / "host";
    std::filesystem::create_directories(dir);
    auto data = Pattern(2 * 8192, 5);
    {
        // The stream lives in an inner scope so that it is flushed and closed before WritePart
        // opens the file by name.
        std::ofstream out(dir / "in.raw", std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    std::u16string in = text::FromUtf8((dir / "in.raw").string());
    std::u16string out = text::FromUtf8((dir / "out.raw").string());
    QXmsg_tMessageHandle* m = NewMessage();
    QXmsg_tPartDesc d{};
    QXmsg_tPartHandle* p = nullptr;
    ASSERT_EQ(QXmsg_CreatePart(m, -1, QXmsg_ctAudio, 3, &d, &p), 0);
    // In mode 1 the pointer is the path, and the count is still the number of bytes to move, here
    // two blocks.
    ASSERT_EQ(QXmsg_WritePart(p, 2 * 8192, in.c_str(), 1), 0);
    ASSERT_EQ(QXmsg_ClosePart(&p), 0);
    EXPECT_EQ(QX_V(DescOf(m->parts->first).size), 2u * 8192);
    std::u16string name = Keep(m);
    m = Open(name, QXmsg_omRead);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(QXmsg_OpenPart(m, 1, &p), 0);
    std::uint32_t got = 0;
    // The cast is needed because ReadPart takes a non-const pointer for the mode that fills a
    // buffer; here it passes the path of the target file.
    ASSERT_EQ(QXmsg_ReadPart(p, 2 * 8192, const_cast<char16_t*>(out.c_str()), &got, 1), 0);
    EXPECT_EQ(got, 2u * 8192);
    // This read finds the end of the part and must leave out.raw as it was, since the file is
    // compared only afterwards.
    EXPECT_EQ(QXmsg_ReadPart(p, 8192, const_cast<char16_t*>(out.c_str()), &got, 1), QXmsg_eEND_OF_PART);
    QXmsg_ClosePart(&p);
    QXmsg_CloseMessage(&m, 1);
    std::ifstream back(dir / "out.raw", std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(back)),
                                     std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, data);
}

// Nothing here sets a media length by hand: closing the part after a write has to take it from the
// data, and the commit has to carry it into the message totals.
TEST_F(PartsTest, CloseSettlesMediaLengthsFromTheData) {
    struct Case {
        const char* name;
        std::uint32_t type;
        std::int16_t encoding;
        std::uint32_t media;
        std::uint32_t part_header;
    };
    // The values are little-endian. Fax bytes 0x03 and 0x02 at 18 and 19 give 0x0203, and audio
    // bytes 1, 2, 3, 4 at 16 to 19 give 0x04030201. The last row writes those same audio bytes,
    // but with encoding 3 the length must stay 0.
    const Case cases[] = {
        {"fax of encoding 2: pages at byte 18, header byte at 25", QXmsg_ctFax, 2, 0x0203, 0x77},
        {"audio of encoding 2: milliseconds at bytes 16..19", QXmsg_ctAudio, 2, 0x04030201, 0},
        {"audio of encoding 3 is not read", QXmsg_ctAudio, 3, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QXmsg_tMessageHandle* m = NewMessage();
        QXmsg_tPartDesc d{};
        QXmsg_tPartHandle* p = nullptr;
        ASSERT_EQ(QXmsg_CreatePart(m, -1, c.type, c.encoding, &d, &p), 0);
        std::vector<unsigned char> block(8192, 0);
        if (c.type == QXmsg_ctFax) {
            block[18] = 0x03;
            block[19] = 0x02;
            block[25] = 0x77;
        } else {
            block[16] = 1;
            block[17] = 2;
            block[18] = 3;
            block[19] = 4;
        }
        ASSERT_EQ(QXmsg_WritePart(p, 8192, block.data(), 0), 0);
        ASSERT_EQ(QXmsg_ClosePart(&p), 0);
        const QXmsg_tPartDesc& got = DescOf(m->parts->first);
        EXPECT_EQ(QX_V(got.mediaLength), c.media);
        EXPECT_EQ(QX_V(got.partHeader), c.part_header);
        std::u16string name = Keep(m);
        // The message has a single part, so its fax or audio total must equal that part's media
        // length.
        QXmsg_tMsgData md{};
        ASSERT_EQ(QXmsg_QueryMessage(folder_, name.c_str(), &md), 0);
        if (c.type == QXmsg_ctFax)
            EXPECT_EQ(QX_V(Hdr(md).faxTotal), c.media);
        else
            EXPECT_EQ(QX_V(Hdr(md).audioTotal), c.media);
    }
}

TEST_F(PartsTest, ReadModeRefusesChangesAndPathNamesTheRecord) {
    QXmsg_tMessageHandle* m = NewMessage();
    QXmsg_tPartDesc d{};
    ASSERT_EQ(Create(m, -1, QXmsg_ctText, 0, &d), 0);
    // Part 1 is record 3: the file name, "\_N" and 2.
    EXPECT_EQ(NarrowAt(d.path, 41), Narrow(std::u16string(m->fileName) + u"\\_N2"));
    std::u16string name = Keep(m);
    m = Open(name, QXmsg_omRead);
    ASSERT_NE(m, nullptr);
    QXmsg_tPartHandle* p = nullptr;
    // The same arguments succeeded on the writable message above, so only the open mode can cause
    // this refusal.
    EXPECT_EQ(QXmsg_CreatePart(m, -1, QXmsg_ctText, 0, &d, &p), QXmsg_eMODE_CONFLICT);
    EXPECT_EQ(QXmsg_DeletePart(m, 1), QXmsg_eMODE_CONFLICT);
    EXPECT_EQ(QXmsg_ResetPart(m, 1), QXmsg_eMODE_CONFLICT);
    // A null message is reported as a bad handle, not as a mode conflict.
    EXPECT_EQ(QXmsg_CreatePart(nullptr, -1, QXmsg_ctText, 0, &d, &p), QXmsg_eINVALID_HANDLE);
    ASSERT_EQ(QXmsg_OpenPart(m, 1, &p), 0);
    QXmsg_tPartDesc q{};
    ASSERT_EQ(QXmsg_QueryPartHandle(p, &q), 0);
    EXPECT_EQ(NarrowAt(q.path, 41), Narrow(std::u16string(m->fileName) + u"\\_N2"));
    // Accepted although the message is open for reading. The new value shows in the descriptor
    // that this handle reports; the test does not look at whether it reaches the file.
    ASSERT_EQ(QXmsg_SetPartHeader(&p, 0xABCD), 0);
    ASSERT_EQ(QXmsg_QueryPartHandle(p, &q), 0);
    EXPECT_EQ(QX_V(q.partHeader), 0xABCDu);
    QXmsg_ClosePart(&p);
    QXmsg_CloseMessage(&m, 1);
}

TEST_F(PartsTest, PartSearchMovesBothWays) {
    QXmsg_tMessageHandle* m = NewMessage();
    QXmsg_tPartDesc d{};
    ASSERT_EQ(Create(m, -1, QXmsg_ctHeader, 2, &d), 0);  // 1
    ASSERT_EQ(Create(m, -1, QXmsg_ctAudio, 1, &d), 0);   // 2
    ASSERT_EQ(Create(m, -1, QXmsg_ctText, 0, &d), 0);    // 3
    ASSERT_EQ(Create(m, -2, QXmsg_ctAudio, 4, &d), 0);   // 4, level 2
    // A zeroed filter has a null search field, which means no search, so both directions refuse it
    // until QXmsg_ReadyPartFilter has run.
    QXmsg_tPartFilter f{};
    EXPECT_EQ(QXmsg_GetNextPart(m, &f, &d), QXmsg_eINVALID_FILTER);
    EXPECT_EQ(QXmsg_GetPreviousPart(m, &f, &d), QXmsg_eINVALID_FILTER);
    ASSERT_EQ(QXmsg_ReadyPartFilter(&f), &f);
    // A fresh search stands before the first part, so there is nothing to go back to.
    EXPECT_EQ(QXmsg_GetPreviousPart(m, &f, &d), QXmsg_eSTART_OF_LIST);
    // The mask is set after a call has already used the filter and must still take effect,
    // skipping the header part and the text part.
    f.contentTypes = QXmsg_ctAudio;
    ASSERT_EQ(QXmsg_GetNextPart(m, &f, &d), 0);
    EXPECT_EQ(d.number, 2);
    ASSERT_EQ(QXmsg_GetNextPart(m, &f, &d), 0);
    EXPECT_EQ(d.number, 4);
    // Running off the end is repeatable and leaves the cursor behind the last match, so the next
    // step back gives part 4 again and not part 2. The start of the list behaves the same way:
    // after it is reported, the next step forward gives part 2.
    EXPECT_EQ(QXmsg_GetNextPart(m, &f, &d), QXmsg_eEND_OF_LIST);
    EXPECT_EQ(QXmsg_GetNextPart(m, &f, &d), QXmsg_eEND_OF_LIST);
    ASSERT_EQ(QXmsg_GetPreviousPart(m, &f, &d), 0);
    EXPECT_EQ(d.number, 4);
    ASSERT_EQ(QXmsg_GetPreviousPart(m, &f, &d), 0);
    EXPECT_EQ(d.number, 2);
    EXPECT_EQ(QXmsg_GetPreviousPart(m, &f, &d), QXmsg_eSTART_OF_LIST);
    ASSERT_EQ(QXmsg_GetNextPart(m, &f, &d), 0);
    EXPECT_EQ(d.number, 2);
    QXmsg_EndPartSearch(&f);
    EXPECT_EQ(f.search, nullptr);
    struct Case {
        const char* name;
        std::uint32_t mask;
        std::int16_t encoding, level;
        std::vector<std::uint16_t> numbers;
    };
    // Part 2 was created with encoding 1 and is found under its stored value 2; part 4, the other
    // audio part, has encoding 4 and is left out. The fax row expects an empty result.
    const Case cases[] = {
        {"everything", 0xFFFFFFFF, -1, -1, {1, 2, 3, 4}},
        {"level 1", 0xFFFFFFFF, -1, 1, {1, 2, 3}},
        {"audio of stored encoding 2", QXmsg_ctAudio, 2, -1, {2}},
        {"header or text", QXmsg_ctHeader | QXmsg_ctText, -1, -1, {1, 3}},
        {"fax", QXmsg_ctFax, -1, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Ending a search leaves the field null, so each row must ready the filter again; it then
        // sets all three criteria, so nothing carries over from the row before.
        QXmsg_ReadyPartFilter(&f);
        f.contentTypes = c.mask;
        f.encoding = c.encoding;
        f.level = c.level;
        std::vector<std::uint16_t> got;
        while (QXmsg_GetNextPart(m, &f, &d) == 0) got.push_back(d.number);
        EXPECT_EQ(got, c.numbers);
        QXmsg_EndPartSearch(&f);
    }
    QXmsg_CloseMessage(&m, 1);
}

TEST_F(PartsTest, CopyPartCarriesDataAndTheHeader) {
    QXmsg_tMessageHandle* src = NewMessage();
    QXmsg_tPartDesc d{};
    QXmsg_tPartHandle* p = nullptr;
    ASSERT_EQ(QXmsg_CreatePart(src, -1, QXmsg_ctHeader, 2, &d, &p), 0);
    QXmsg_tHeader h{};
    // The header is read before it is changed, so that writing the whole record back alters the
    // subject alone.
    ASSERT_EQ(QXmsg_GetHeader(p, &h), 0);
    const char16_t subject[] = u"copied";
    std::memcpy(h.subject, subject, sizeof subject);
    ASSERT_EQ(QXmsg_SetHeader(p, &h), 0);
    ASSERT_EQ(QXmsg_ClosePart(&p), 0);
    ASSERT_EQ(QXmsg_CreatePart(src, -1, QXmsg_ctAudio, 3, &d, &p), 0);
    auto data = Pattern(8192, 11);
    ASSERT_EQ(QXmsg_WritePart(p, 8192, data.data(), 0), 0);
    ASSERT_EQ(QXmsg_ClosePart(&p), 0);
    std::u16string src_name = Keep(src);
    src = Open(src_name, QXmsg_omRead);
    ASSERT_NE(src, nullptr);

    QXmsg_tMessageHandle* dst = NewMessage();
    // A missing source part and, below, a level above highest + 1 are both refused. The later
    // count of two shows that neither left a part in the destination.
    EXPECT_EQ(QXmsg_CopyPart(src, 9, 1, dst), QXmsg_eINVALID_PART);
    ASSERT_EQ(QXmsg_CopyPart(src, 1, 1, dst), 0);
    ASSERT_EQ(QXmsg_CopyPart(src, 2, 1, dst), 0);
    EXPECT_EQ(QXmsg_CopyPart(src, 2, 5, dst), QXmsg_eINVALID_LEVEL);
    // The source parts are closed again.
    EXPECT_EQ(src->openParts, 0);
    ASSERT_EQ(dst->parts->count, 2u);
    EXPECT_EQ(QX_V(DescOf(dst->parts->last).size), 8192u);
    // Copying a header part must also update the subject kept in the destination's own message
    // data, before any commit.
    EXPECT_EQ(NarrowAt(Hdr(dst->data).subject, 257), "copied");
    std::u16string dst_name = Keep(dst);
    // The source is closed before the copy is read back, so the data below comes from the
    // committed destination.
    QXmsg_CloseMessage(&src, 1);

    dst = Open(dst_name, QXmsg_omRead);
    ASSERT_NE(dst, nullptr);
    ASSERT_EQ(QXmsg_OpenPart(dst, 2, &p), 0);
    std::vector<unsigned char> back(8192);
    std::uint32_t got = 0;
    ASSERT_EQ(QXmsg_ReadPart(p, 8192, back.data(), &got, 0), 0);
    EXPECT_EQ(back, data);
    QXmsg_ClosePart(&p);
    ASSERT_EQ(QXmsg_OpenPart(dst, 1, &p), 0);
    ASSERT_EQ(QXmsg_GetHeader(p, &h), 0);
    EXPECT_EQ(NarrowAt(h.subject, 257), "copied");
    QXmsg_ClosePart(&p);
    QXmsg_CloseMessage(&dst, 1);
}

}  // namespace
}  // namespace qx::msgstore::testing
