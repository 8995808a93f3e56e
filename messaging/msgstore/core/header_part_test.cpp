// The header part: its stored record byte for byte, the 13 address lists, the
// caller's list buffer grown or kept, read-mode rules, and damaged records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "messaging/msgstore/core/core_fixture.h"
#include "messaging/msgstore/core/header_part.h"
#include "messaging/msgstore/core/msg_file.h"
#include "messaging/msgstore/core/parts.h"

namespace qx::msgstore::testing {
namespace {

// A list of "addresses" in a malloc buffer of "capacity" bytes.
QXadd_tAddressList MakeList(const std::vector<std::u16string>& addresses, std::uint32_t capacity) {
    QXadd_tAddressList l{};
    // The buffer comes from malloc because QXmsg_GetAddressList may free it and put a larger one
    // in its place. The capacity must hold the addresses with their zeros; it is not checked here.
    l.buffer = static_cast<char16_t*>(std::malloc(capacity));
    std::memset(l.buffer, 0, capacity);
    l.size = capacity;
    std::size_t at = 0;
    for (const auto& a : addresses) {
        // The extra unit copies the address's closing zero, which is what separates one address
        // from the next.
        std::memcpy(l.buffer + at, a.c_str(), (a.size() + 1) * 2);
        at += a.size() + 1;
    }
    l.end = l.buffer + at;
    l.current = l.next = l.buffer;
    // The bytes in use are size minus free_bytes, the same sum SetList does. {"me", "you"} takes 3
    // + 4 = 7 units, so 14 bytes, and a capacity of 100 leaves 86 free.
    l.free_bytes = capacity - static_cast<std::uint32_t>(at * 2);
    l.count = static_cast<std::uint16_t>(addresses.size());
    return l;
}

// Trusts count and the zeros and ignores the list's end pointer, so tests that care about end
// compare it separately.
std::vector<std::u16string> Addresses(const QXadd_tAddressList& l) {
    std::vector<std::u16string> out;
    const char16_t* p = l.buffer;
    for (int i = 0; i < l.count; ++i) {
        out.emplace_back(p);
        p += out.back().size() + 1;
    }
    return out;
}

// Copies the bytes because a field's words need not be aligned: after 11 bytes of application data
// field, the next head starts at an odd offset.
std::uint32_t U32(const std::vector<unsigned char>& b, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// Gives each test an open folder, and helpers that take a header part through creation, commit and
// reading back its raw record.
class HeaderPartTest : public CoreTest {
  protected:
    void SetUp() override {
        CoreTest::SetUp();
        folder_ = Folder("headers");
    }
    void TearDown() override {
        // The folder is closed before the base class tears down what it was opened on; the null
        // test covers a folder that was not opened.
        if (folder_) QXmsg_CloseFolder(&folder_);
        CoreTest::TearDown();
    }
    QXmsg_tMessageHandle* NewMessage() {
        char16_t name[QXmsg_kNameChars] = {};
        QXmsg_tMessageHandle* m = nullptr;
        EXPECT_EQ(QXmsg_CreateMessage(folder_, name, 1, 0, &m), 0);
        return m;
    }
    QXmsg_tMessageHandle* Open(const std::u16string& name, std::uint8_t mode) {
        QXmsg_tMessageHandle* m = nullptr;
        EXPECT_EQ(QXmsg_OpenMessage(folder_, name.c_str(), mode, &m), 0);
        return m;
    }
    // The stored bytes of part 1 of message "name".
    std::vector<unsigned char> Record(const std::u16string& name) {
        QXmsg_tMessageHandle* m = Open(name, QXmsg_omRead);
        std::vector<unsigned char> out;
        // An empty result makes the callers' size checks fail, where a null message would crash.
        if (!m) return out;
        EXPECT_EQ(KWosa_FileRecordFind(m->file, 0, -1, 3, 1), 0);
        KWosa_tRecInfo ri{};
        EXPECT_EQ(KWosa_FileRecordGetInfo(m->file, 0, &ri), 0);
        EXPECT_EQ(ri.type, 5);
        out.resize(ri.length);
        std::uint32_t got = 0;
        if (ri.length) EXPECT_EQ(KWosa_FileSeekRead(m->file, 0, out.data(), ri.length, &got), 0);
        QXmsg_CloseMessage(&m, 1);
        return out;
    }
    // A message with one header part set up by "fill"; committed; returns its name.
    template <typename Fill>
    std::u16string WithHeader(Fill fill) {
        QXmsg_tMessageHandle* m = NewMessage();
        QXmsg_tPartDesc d{};
        QXmsg_tPartHandle* p = nullptr;
        EXPECT_EQ(QXmsg_CreatePart(m, -1, QXmsg_ctHeader, 1, &d, &p), 0);
        // Runs while part and message are both open, so the callback can use the set functions;
        // the bytes are in the store once the message is closed below.
        fill(p);
        EXPECT_EQ(QXmsg_ClosePart(&p), 0);
        // The name lives in the message handle, so it has to be copied before the close.
        std::u16string name(m->data.name);
        EXPECT_EQ(QXmsg_CloseMessage(&m, 0), 0);
        return name;
    }
    QXmsg_tFolderHandle* folder_ = nullptr;
};

TEST_F(HeaderPartTest, StoredFieldsByteForByte) {
    // Only field 9: the header's first 150 bytes behind an 8-byte head.
    std::u16string plain = WithHeader([](QXmsg_tPartHandle*) {});
    auto b = Record(plain);
    // 8 bytes of head and 150 of data. Empty subject, text, application data and lists leave no
    // field at all.
    ASSERT_EQ(b.size(), 158u);
    EXPECT_EQ(U32(b, 0), 9u);
    EXPECT_EQ(U32(b, 4), 150u);
    EXPECT_EQ(b[8], 1);  // format version

    // Subject "Hi" (field 10, 6 bytes), 8-bit text (12), application data (11), lists in kind order.
    std::u16string full = WithHeader([](QXmsg_tPartHandle* p) {
        QXmsg_tHeader h{};
        ASSERT_EQ(QXmsg_GetHeader(p, &h), 0);
        std::memcpy(h.subject, u"Hi", 6);
        std::memcpy(h.narrowText, "abc", 4);
        // Three characters with no zero: the length set next to them is what limits this field.
        std::memcpy(h.appData, "#X1", 3);
        h.appDataLength = 3;
        ASSERT_EQ(QXmsg_SetHeader(p, &h), 0);
        // Kind 12 is set before kind 2 on purpose. The expected order below has the From list
        // first, which shows that the record follows the kinds and not the calls.
        auto twelve = MakeList({u"z"}, 100);
        auto from = MakeList({u"me", u"you"}, 100);
        ASSERT_EQ(QXmsg_SetAddressList(p, 12, &twelve), 0);
        ASSERT_EQ(QXmsg_SetAddressList(p, QXmsg_alFrom, &from), 0);
        // Freed while the part is still open and unwritten, so the test also depends on the slots
        // holding their own copies.
        std::free(twelve.buffer);
        std::free(from.buffer);
    });
    b = Record(full);
    struct Field {
        std::uint32_t type, length;
    };
    // Type 4 is the From list and type 17 is kind 12. The 8 in their lengths is the count and size
    // words; "z" with its zero adds 4 bytes.
    const Field want[] = {{9, 150}, {10, 6}, {12, 4}, {11, 3}, {4, 8 + 14}, {17, 8 + 4}};
    std::size_t at = 0;
    for (const Field& f : want) {
        SCOPED_TRACE(f.type);
        // Stops before a head is read beyond the end of a record that came out too short.
        ASSERT_LE(at + 8, b.size());
        EXPECT_EQ(U32(b, at), f.type);
        ASSERT_EQ(U32(b, at + 4), f.length);
        at += 8 + f.length;
    }
    // The fields must fill the record exactly, with no bytes left behind the last one.
    EXPECT_EQ(at, b.size());
    EXPECT_EQ(std::memcmp(b.data() + 158 + 8, u"Hi", 6), 0);
    // The From list: count 2, size 14, then the addresses.
    std::size_t from_at = 158 + 14 + 12 + 11;
    // The start adds up as 158 + (8 + 6) + (8 + 4) + (8 + 3) = 195. From there the count word is 8
    // bytes in, the size word 12, and the addresses 16.
    EXPECT_EQ(U32(b, from_at + 8), 2u);
    EXPECT_EQ(U32(b, from_at + 12), 14u);
    // The literal has six units and the compiler's closing zero, so comparing 14 bytes covers both
    // terminators.
    EXPECT_EQ(std::memcmp(b.data() + from_at + 16, u"me\0you", 14), 0);
}

// Runs through the kind numbers 0 to 12, as the enum has no name for 12 and the functions accept
// it. Different text in each list shows up a mix-up between slots.
TEST_F(HeaderPartTest, AllThirteenListsRoundTripThroughTheStore) {
    std::u16string name = WithHeader([](QXmsg_tPartHandle* p) {
        for (int k = 0; k < 13; ++k) {
            auto l = MakeList({u"kind" + std::u16string(1, u'A' + k), u"second"}, 200);
            ASSERT_EQ(QXmsg_SetAddressList(p, k, &l), 0);
            std::free(l.buffer);
        }
    });
    // Reopened so that the lists come from the stored record and not from the part that set them.
    QXmsg_tMessageHandle* m = Open(name, QXmsg_omRead);
    ASSERT_NE(m, nullptr);
    QXmsg_tPartHandle* p = nullptr;
    ASSERT_EQ(QXmsg_OpenPart(m, 1, &p), 0);
    // One list serves all thirteen calls. Each result takes 6 + 7 = 13 units, or 26 bytes, so the
    // 40-byte buffer is kept, and each call has to clear away the result before it.
    QXadd_tAddressList l = MakeList({}, 40);
    for (int k = 0; k < 13; ++k) {
        SCOPED_TRACE(k);
        ASSERT_EQ(QXmsg_GetAddressList(p, k, &l), 0);
        EXPECT_EQ(Addresses(l),
                  (std::vector<std::u16string>{u"kind" + std::u16string(1, u'A' + k), u"second"}));
    }
    std::free(l.buffer);
    QXmsg_ClosePart(&p);
    QXmsg_CloseMessage(&m, 1);
}

TEST_F(HeaderPartTest, TheCallersBufferIsGrownOnlyWhenTooSmall) {
    // 750 characters of addresses: 1500 bytes.
    std::vector<std::u16string> addresses(5, std::u16string(149, u'a'));
    // One caller's buffer before and after the call: its capacity, the capacity expected and
    // whether the same memory must come back.
    struct Case {
        const char* name;
        std::uint32_t capacity;
        std::uint32_t after;
        bool same_buffer;
    };
    // The list has 1500 bytes. Growth gives (1500 / 1000 + 1) * 1000 = 2000, and equal size counts
    // as too small because the closing zero needs room. At 1502 the zero takes exactly the last
    // two bytes.
    const Case cases[] = {
        {"1000 grows to 2000", 1000, 2000, false},
        {"1500 (not larger than the list) grows to 2000", 1500, 2000, false},
        {"1502 is kept", 1502, 1502, true},
    };
    QXmsg_tMessageHandle* m = NewMessage();
    QXmsg_tPartDesc d{};
    QXmsg_tPartHandle* p = nullptr;
    ASSERT_EQ(QXmsg_CreatePart(m, -1, QXmsg_ctHeader, 2, &d, &p), 0);
    auto source = MakeList(addresses, 1600);
    // Confirms the size the cases are built on: five addresses of 149 characters and a zero, 750
    // units.
    ASSERT_EQ(source.size - source.free_bytes, 1500u);
    ASSERT_EQ(QXmsg_SetAddressList(p, QXmsg_alTO, &source), 0);
    std::free(source.buffer);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts with another address in the buffer, so a result that was appended rather than
        // replaced would fail.
        auto l = MakeList({u"old"}, c.capacity);
        char16_t* before = l.buffer;
        ASSERT_EQ(QXmsg_GetAddressList(p, QXmsg_alTO, &l), 0);
        EXPECT_EQ(l.size, c.after);
        // A new buffer is allocated before the old one is freed, so the two addresses cannot
        // happen to be equal.
        EXPECT_EQ(l.buffer == before, c.same_buffer);
        // 500 bytes after growth and 2 when kept: the closing zero counts as free space.
        EXPECT_EQ(l.free_bytes, c.after - 1500);
        EXPECT_EQ(l.count, 5);
        EXPECT_EQ(l.end, l.buffer + 750);
        EXPECT_EQ(l.current, l.buffer);
        EXPECT_EQ(Addresses(l), addresses);
        std::free(l.buffer);
    }
    // Bad kinds, and a list of count 0 empties the slot.
    auto l = MakeList({u"x"}, 100);
    // The values just outside the valid range of 0 to 12. The list is not changed by these calls.
    for (int bad : {13, -1}) EXPECT_EQ(QXmsg_GetAddressList(p, bad, &l), QXmsg_eINVALID_LISTTYPE);
    EXPECT_EQ(QXmsg_SetAddressList(p, 13, &l), QXmsg_eINVALID_LISTTYPE);
    auto empty = MakeList({}, 100);
    // The slot still holds the five long addresses, so this checks that count 0 removes them, not
    // just that it stores nothing.
    ASSERT_EQ(QXmsg_SetAddressList(p, QXmsg_alTO, &empty), 0);
    EXPECT_EQ(QXmsg_GetAddressList(p, QXmsg_alTO, &l), QXmsg_eLIST_EMPTY);
    // Along with the status, the caller's list must have lost its "x" and have its full size free
    // again.
    EXPECT_EQ(l.count, 0);
    EXPECT_EQ(l.free_bytes, l.size);
    EXPECT_EQ(l.end, l.buffer);
    // A null list is the other way to empty a slot and must succeed as well.
    ASSERT_EQ(QXmsg_SetAddressList(p, QXmsg_alCC, nullptr), 0);
    EXPECT_EQ(QXmsg_GetAddressList(p, QXmsg_alCC, &l), QXmsg_eLIST_EMPTY);
    std::free(l.buffer);
    std::free(empty.buffer);
    // A part of another content type is no header part.
    QXmsg_tPartHandle* audio = nullptr;
    ASSERT_EQ(QXmsg_CreatePart(m, -1, QXmsg_ctAudio, 2, &d, &audio), 0);
    QXmsg_tHeader h{};
    EXPECT_EQ(QXmsg_GetHeader(audio, &h), QXmsg_eINVALID_HANDLE);
    // The kind is valid and a null list is allowed, so the content type is the one reason left for
    // a refusal.
    EXPECT_EQ(QXmsg_SetAddressList(audio, 0, nullptr), QXmsg_eINVALID_HANDLE);
    QXmsg_ClosePart(&audio);
    QXmsg_ClosePart(&p);
    QXmsg_CloseMessage(&m, 1);
}

TEST_F(HeaderPartTest, AListOfAnOddByteSizeIsRefusedAndItsSlotLeftEmpty) {
    std::u16string name = WithHeader([](QXmsg_tPartHandle* p) {
        auto good = MakeList({u"a1", u"b2"}, 100);
        auto odd = MakeList({u"a1", u"b2"}, 100);
        // The two addresses take 6 units, 12 bytes; one free byte less makes the size in use odd.
        odd.free_bytes -= 1;  // 13 bytes in use
        // Both functions must refuse it, as the NoWrite form leaves out just the mode check.
        for (auto set : {QXmsg_SetAddressList, QXmsg_SetAddressListNoWrite}) {
            // Fills the slot first. The empty result below then shows that a refused list also
            // discards the one that was there.
            ASSERT_EQ(set(p, QXmsg_alCC, &good), 0);
            EXPECT_EQ(set(p, QXmsg_alCC, &odd), QXmsg_eINVALID_ADDRESSLIST);
            auto l = MakeList({}, 100);
            EXPECT_EQ(QXmsg_GetAddressList(p, QXmsg_alCC, &l), QXmsg_eLIST_EMPTY);
            std::free(l.buffer);
        }
        std::free(good.buffer);
        std::free(odd.buffer);
    });
    // Nothing of the refused list reached the store: the record is field 9 alone.
    EXPECT_EQ(Record(name).size(), 158u);
}

TEST_F(HeaderPartTest, ReadModeKeepsChangesInMemoryOnly) {
    std::u16string name = WithHeader([](QXmsg_tPartHandle* p) {
        QXmsg_tHeader h{};
        QXmsg_GetHeader(p, &h);
        // Five characters and the zero, 12 bytes.
        std::memcpy(h.subject, u"first", 12);
        ASSERT_EQ(QXmsg_SetHeader(p, &h), 0);
    });
    // Taken before the changes, to compare with the stored record at the end.
    auto before = Record(name);
    QXmsg_tMessageHandle* m = Open(name, QXmsg_omRead);
    ASSERT_NE(m, nullptr);
    QXmsg_tPartHandle* p = nullptr;
    ASSERT_EQ(QXmsg_OpenPart(m, 1, &p), 0);
    QXmsg_tHeader h{};
    ASSERT_EQ(QXmsg_GetHeader(p, &h), 0);
    EXPECT_EQ(NarrowAt(h.subject, 257), "first");
    std::memcpy(h.subject, u"other", 12);
    // The header passed in is valid, so the open mode is what causes the refusal.
    EXPECT_EQ(QXmsg_SetHeader(p, &h), QXmsg_eMODE_CONFLICT);
    auto l = MakeList({u"a"}, 10);
    EXPECT_EQ(QXmsg_SetAddressList(p, 0, &l), QXmsg_eMODE_CONFLICT);
    ASSERT_EQ(QXmsg_SetHeaderNoWrite(p, &h), 0);
    ASSERT_EQ(QXmsg_SetAddressListNoWrite(p, 0, &l), 0);
    std::free(l.buffer);
    // A level 1 header is copied into the message data in read mode too; the changes are visible
    // there although the file keeps the old ones.
    EXPECT_EQ(NarrowAt(Hdr(m->data).subject, 257), "other");
    ASSERT_EQ(QXmsg_ClosePart(&p), 0);
    QXmsg_CloseMessage(&m, 1);
    // Compares the complete record, so neither the subject nor the added list may have reached the
    // store when part and message were closed.
    EXPECT_EQ(Record(name), before);
}

TEST_F(HeaderPartTest, LevelOneHeaderFollowsTheMessageAndQueryGivesItFresh) {
    QXmsg_tMessageHandle* m = NewMessage();
    // Read before the part exists, so it can be compared with the value the new part starts from.
    const std::uint32_t created = QX_V(Hdr(m->data).creationTime);
    QXmsg_tPartDesc d{};
    QXmsg_tPartHandle* p = nullptr;
    ASSERT_EQ(QXmsg_CreatePart(m, -1, QXmsg_ctHeader, 2, &d, &p), 0);
    QXmsg_tHeader h{};
    ASSERT_EQ(QXmsg_GetHeader(p, &h), 0);
    // A new level-1 header part starts from the message's header.
    EXPECT_EQ(QX_V(h.creationTime), created);
    EXPECT_EQ(QX_V(h.highestLevel), 1);
    std::memcpy(h.subject, u"voice", 12);
    std::memcpy(h.appData, "#GI1234", 7);
    h.appDataLength = 7;
    ASSERT_EQ(QXmsg_SetHeader(p, &h), 0);
    // Checked before anything is closed: the copy into the message happens in QXmsg_SetHeader
    // itself, not at commit.
    EXPECT_EQ(NarrowAt(Hdr(m->data).subject, 257), "voice");
    ASSERT_EQ(QXmsg_ClosePart(&p), 0);
    std::u16string name(m->data.name);
    ASSERT_EQ(QXmsg_CloseMessage(&m, 0), 0);

    // A new handle, so the values queried below have to come from what was stored.
    m = Open(name, QXmsg_omWrite);
    ASSERT_NE(m, nullptr);
    QXmsg_tMsgData md{};
    ASSERT_EQ(QXmsg_QueryMessageHandle(m, &md), 0);
    EXPECT_EQ(NarrowAt(Hdr(md).subject, 257), "voice");
    EXPECT_EQ(QX_V(Hdr(md).appDataLength), 7);
    EXPECT_EQ(std::memcmp(Hdr(md).appData, "#GI1234", 7), 0);
    // A header part at level 2 is not the message's own.
    ASSERT_EQ(QXmsg_CreatePart(m, -2, QXmsg_ctHeader, 2, &d, &p), 0);
    ASSERT_EQ(QXmsg_GetHeader(p, &h), 0);
    // Unlike the level 1 part, this one does not start with the message's subject.
    EXPECT_EQ(NarrowAt(h.subject, 257), "");
    std::memcpy(h.subject, u"fwd", 8);
    ASSERT_EQ(QXmsg_SetHeader(p, &h), 0);
    // The subject set at level 2 must not replace the message's own.
    EXPECT_EQ(NarrowAt(Hdr(m->data).subject, 257), "voice");
    QXmsg_ClosePart(&p);
    QXmsg_CloseMessage(&m, 1);
}

// Feeds raw bytes to LoadHeaderPart through a file of its own, without message or part, so records
// can be tested that WriteHeaderPart would not produce.
class LoadHeaderPartTest : public CoreTest {
  protected:
    std::int32_t Load(const std::vector<unsigned char>& record, QXmsg_tHeader* h, QXmsg_tListSlot* slots) {
        KWosa_tFileHandle f = 0;
        KWosa_tRecInfo ri{};
        EXPECT_EQ(KWosa_FileCreate(u"_F1", 0, &f), 0);
        EXPECT_EQ(KWosa_FileRecordCreate(f, 5, 2, 0, &ri, 0), 0);
        // An empty vector may have a null data pointer, so the write is left out and the record
        // stays at length 0.
        if (!record.empty())
            EXPECT_EQ(KWosa_FileSeekWrite(f, 0, record.data(), static_cast<std::uint32_t>(record.size()), 0),
                      0);
        std::int32_t rc = LoadHeaderPart(f, false, reinterpret_cast<std::uint8_t*>(h), slots);
        // Header and slots hold copies by now, so the file is no longer needed when the result is
        // checked.
        KWosa_FileClose(f, KWosa_kCloseDiscard);
        return rc;
    }
};

// Appends the word in the machine's byte order, the same order in which LoadHeaderPart copies it
// out.
void Put(std::vector<unsigned char>& b, std::uint32_t v) {
    unsigned char w[4];
    std::memcpy(w, &v, 4);
    b.insert(b.end(), w, w + 4);
}
// Writes a field whose length matches its data. The cases that need a wrong length or a cut-off
// head build it by hand.
void Field(std::vector<unsigned char>& b, std::uint32_t type, const void* data, std::uint32_t length) {
    Put(b, type);
    Put(b, length);
    auto* p = static_cast<const unsigned char*>(data);
    b.insert(b.end(), p, p + length);
}

TEST_F(LoadHeaderPartTest, DamagedRecords) {
    unsigned char fixed[150] = {1};
    // A record with the result expected from loading it. to_count is the count in slot 0, which
    // stored type 1 fills, and unknown_reports the number of faults reported for unknown types.
    struct Case {
        const char* name;
        std::vector<unsigned char> record;
        std::int32_t rc;
        const char* subject;  // when the load succeeds
        int to_count;
        int unknown_reports;
    };
    std::vector<Case> cases;
    {
        std::vector<unsigned char> b;
        Field(b, 9, fixed, 150);
        // Type 20 is neither a header field nor in the list table. The subject after it is found
        // if the loader moves on by exactly 8 + 8 bytes.
        Field(b, 20, "junkjunk", 8);
        Field(b, 10, u"ok", 6);
        cases.push_back({"an unknown field is reported and skipped by its length", b, 0, "ok", 0, 1});
    }
    {
        std::vector<unsigned char> b;
        Field(b, 9, fixed, 150);
        Put(b, 10);
        // Announces 1000 bytes where 4 follow, so the load must end before reading the data.
        Put(b, 1000);
        Put(b, 0);
        cases.push_back({"a length past the record", b, QXmsg_eFAILED, nullptr, 0, 0});
    }
    {
        std::vector<unsigned char> b;
        Field(b, 9, fixed, 150);
        // One address in zero bytes contradicts itself, so the load refuses it.
        std::uint32_t words[2] = {1, 0};
        Field(b, 1, words, 8);
        cases.push_back({"a list of size 0", b, QXmsg_eFAILED, nullptr, 0, 0});
    }
    {
        std::vector<unsigned char> b;
        Field(b, 9, fixed, 150);
        // The field's length of 8 is used up by the two words, so no byte is left for the 4000
        // claimed.
        std::uint32_t words[2] = {1, 4000};
        Field(b, 1, words, 8);
        cases.push_back({"a list larger than its field", b, QXmsg_eFAILED, nullptr, 0, 0});
    }
    {
        // Read back, its end would stand between two UTF-16 units.
        std::vector<unsigned char> b;
        Field(b, 9, fixed, 150);
        // Count 1 and size 5 with 6 bytes behind the words: the size fits the field, so being odd
        // is the one rule it breaks.
        unsigned char list[8 + 6] = {1, 0, 0, 0, 5, 0, 0, 0, 'x', 0, 'y', 0, 0, 0};
        Field(b, 1, list, sizeof list);
        cases.push_back({"a list of an odd byte size", b, QXmsg_eFAILED, nullptr, 0, 0});
    }
    {
        std::vector<unsigned char> b;
        Field(b, 9, fixed, 150);
        Put(b, 1);
        // The length is correct for the 4 bytes present but below the 8 that count and size need.
        Put(b, 4);
        Put(b, 7);
        cases.push_back({"a list field without its size word", b, QXmsg_eFAILED, nullptr, 0, 0});
    }
    {
        std::vector<unsigned char> b;
        Field(b, 9, fixed, 150);
        // 700 bytes against the subject's 514. The list behind it is found if the loader skips the
        // full 700 and not just the part it kept.
        std::vector<unsigned char> long_subject(700, 'a');
        Field(b, 10, long_subject.data(), 700);
        // Count 2 and size 4, so slot 0 must report a count of 2.
        unsigned char list[8 + 4] = {2, 0, 0, 0, 4, 0, 0, 0, 'x', 0, 'y', 0};
        Field(b, 1, list, sizeof list);
        cases.push_back({"an over-long subject fills its room, the rest is skipped", b, 0, "", 2, 0});
    }
    {
        std::vector<unsigned char> b;
        Field(b, 9, fixed, 150);
        // Five of a head's eight bytes, so the type is complete and the length is not.
        unsigned char head[5] = {1, 0, 0, 0, 9};
        b.insert(b.end(), head, head + 5);
        cases.push_back({"a truncated field head", b, QXmsg_eFAILED, nullptr, 0, 0});
    }
    {
        std::vector<unsigned char> b;
        Field(b, 9, fixed, 150);
        // Size 0 is accepted here because the size is checked just when the count is not 0. The
        // subject that follows shows the load went on.
        std::uint32_t words[2] = {0, 0};
        Field(b, 1, words, 8);
        Field(b, 10, u"z", 4);
        cases.push_back({"a list of count 0 leaves its slot empty", b, 0, "z", 0, 0});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Remembers where the fault lines end, so that reports from earlier cases are not counted
        // again.
        std::size_t faults = FaultLines().size();
        QXmsg_tHeader h{};
        QXmsg_tListSlot slots[13] = {};
        ASSERT_EQ(Load(c.record, &h, slots), c.rc);
        std::size_t unknown = 0;
        auto lines = FaultLines();
        for (std::size_t i = faults; i < lines.size(); ++i)
            if (lines[i].find("Unknown field type") != std::string::npos) ++unknown;
        EXPECT_EQ(unknown, static_cast<std::size_t>(c.unknown_reports));
        if (c.rc == 0) {
            // An empty expected subject means the text is not compared, as for the over-long one.
            // The terminator in the last unit is checked in either case.
            if (c.subject[0]) EXPECT_EQ(NarrowAt(h.subject, 257), c.subject);
            EXPECT_EQ(QX_V(h.subject[256]), 0);
            EXPECT_EQ(slots[0].count, static_cast<std::uint32_t>(c.to_count));
        }
        // Runs after failed loads too, since a slot filled before the error still owns its bytes.
        for (auto& s : slots) std::free(s.bytes);
    }
}

}  // namespace
}  // namespace qx::msgstore::testing

namespace qx::msgstore::testing {
namespace {

// The header part's record as the service's tool dumps it, checked by an
// outside reader (python3 struct): field heads in order and their lengths.
std::string CheckWithPython(const std::u16string& file, const char* script) {
    // Error output is merged into the result, so a failing tool shows its message in the
    // comparison. The script stands in single quotes and therefore must not contain one.
    std::string cmd = std::string(QX_BINARY_DIR) + "/bin/qxmmfs dump '" + Narrow(file) +
                      "' 3 | /usr/bin/python3 -c '" + script + "' 2>&1";
    std::string out;
    // If the command cannot be started the result stays empty and the caller's comparison fails.
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    return out;
}

// Reads the words explicitly as little-endian and steps by 8 + length, using none of the C++ code.
// It prints the record's size, then type:length for each field; a cut-off head raises an error
// that ends up in the output.
constexpr char kFieldWalk[] =
    "import struct,sys\n"
    "b=sys.stdin.buffer.read()\n"
    "o=0\n"
    "out=[]\n"
    "while o<len(b):\n"
    "    t,l=struct.unpack_from(\"<II\",b,o)\n"
    "    out.append(\"%d:%d\"%(t,l))\n"
    "    o+=8+l\n"
    "print(len(b),\" \".join(out))\n";

TEST_F(HeaderPartTest, AnOutsideReaderSeesTheStoredFields) {
    std::u16string plain_file, full_file;
    // The file name is taken inside the callback because WithHeader returns the message's name and
    // closes the handle.
    WithHeader([&](QXmsg_tPartHandle* p) { plain_file = p->message->fileName; });
    EXPECT_EQ(CheckWithPython(plain_file, kFieldWalk), "158 9:150\n");
    WithHeader([&](QXmsg_tPartHandle* p) {
        full_file = p->message->fileName;
        QXmsg_tHeader h{};
        QXmsg_GetHeader(p, &h);
        std::memcpy(h.subject, u"Hi", 6);
        QXmsg_SetHeader(p, &h);
        auto l = MakeList({u"z"}, 100);
        QXmsg_SetAddressList(p, 12, &l);
        std::free(l.buffer);
    });
    // 158 for the fixed field, 8 + 6 for the subject and 8 + 12 for the list make 192. The 12 is
    // the two words plus "z" and its zero.
    EXPECT_EQ(CheckWithPython(full_file, kFieldWalk), "192 9:150 10:6 17:12\n");
}

}  // namespace
}  // namespace qx::msgstore::testing
