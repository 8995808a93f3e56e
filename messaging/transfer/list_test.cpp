// The generic list and its key hashes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "messaging/transfer/mta_crc.h"
#include "messaging/transfer/mta_list_internal.h"
#include "messaging/transfer/qxmta_list.h"

namespace {

// Two text keys with a number between them: name at byte 0, number at 32, address at 36, 76 bytes
// in all. The second key therefore starts well inside the record.
struct Recipient {
    char16_t name[16];
    std::uint32_t number;
    char16_t address[20];
};

// The copies leave out the terminator; the zeroed record supplies it. That holds for names of up
// to 15 units and addresses of up to 19.
Recipient Make(const char16_t* name, const char16_t* address, std::uint32_t number) {
    Recipient r{};
    std::char_traits<char16_t>::copy(r.name, name, std::char_traits<char16_t>::length(name));
    std::char_traits<char16_t>::copy(r.address, address, std::char_traits<char16_t>::length(address));
    r.number = number;
    return r;
}

// Every case on a list of its own allocations and on a pooled one.
class ListTest : public ::testing::TestWithParam<bool> {
  protected:
    // The name is the first key and the address the second, which fixes the order of the two
    // hashes in the node header.
    void SetUp() override {
        ASSERT_EQ(Create(&list_, sizeof(Recipient), offsetof(Recipient, name), offsetof(Recipient, address)),
                  0u);
    }
    // The test parameter picks the allocator. Cases that need a list of another record size must
    // come through here too, or the pooled variant would not cover them.
    QXmta_tStatus Create(QXmta_tList** list, std::uint32_t size, std::uint32_t key1, std::uint32_t key2) {
        return GetParam() ? qx::transfer::CreatePooledList(list, size, key1, key2)
                          : QXmta_ulListCreate(list, size, key1, key2);
    }
    // Destroying resets the handle to null, so a case may destroy or replace the list itself
    // before this runs.
    void TearDown() override { QXmta_vListDestroy(&list_); }

    // The record built here is a local; the pointer returned is to the list's own copy, which the
    // tests may change or delete.
    Recipient* Add(const char16_t* name, const char16_t* address, std::uint32_t number) {
        Recipient r = Make(name, address, number);
        return static_cast<Recipient*>(QXmta_pvListAddNode(list_, &r));
    }
    std::vector<std::uint32_t> Numbers() {
        std::vector<std::uint32_t> out;
        for (void* p = QXmta_pvListGetFirst(list_); p != nullptr; p = QXmta_pvListGetNext(p))
            out.push_back(static_cast<Recipient*>(p)->number);
        return out;
    }

    QXmta_tList* list_ = nullptr;
};

// A key offset must lie below the record size: for 10 bytes, offset 10 is already outside. The
// made-up handle value is only compared, never followed, and shows that a refused create writes
// nothing.
TEST(ListCreate, RefusesBadArgumentsAndLeavesTheHandle) {
    struct Case {
        std::uint32_t size, key1, key2;
    } cases[] = {{0, 0, 0}, {10, 10, 0}, {10, 0, 10}, {10, 11, 2}};
    for (const Case& c : cases) {
        QXmta_tList* sentinel = reinterpret_cast<QXmta_tList*>(0x1234);
        QXmta_tList* list = sentinel;
        EXPECT_EQ(QXmta_ulListCreate(&list, c.size, c.key1, c.key2), 54151u);
        EXPECT_EQ(list, sentinel);
    }
    EXPECT_EQ(QXmta_ulListCreate(nullptr, 10, 0, 0), 54151u);
}

TEST_P(ListTest, CopiesInInsertionOrderWithTheHeaderBeforeEachRecord) {
    Recipient original = Make(u"anna", u"100", 1);
    auto* copy = static_cast<Recipient*>(QXmta_pvListAddNode(list_, &original));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, &original);
    // Changing the source after the add proves that the list holds a copy.
    original.number = 99;
    EXPECT_EQ(copy->number, 1u);
    Add(u"bert", u"200", 2);
    Add(u"carl", u"300", 3);
    EXPECT_EQ(Numbers(), (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(QXmta_ulListHowMany(list_), 3u);
    // The node header: the two key hashes, then the next record's address.
    const unsigned char* header = reinterpret_cast<const unsigned char*>(copy) - (8 + sizeof(void*));
    // The header is read as raw bytes: 4 + 4 for the hashes, then a pointer, so 16 bytes before
    // the record where pointers have 8. Copying with memcpy avoids reading it through a foreign
    // type.
    std::uint32_t hashes[2];
    void* next = nullptr;
    std::memcpy(hashes, header, 8);
    std::memcpy(&next, header + 8, sizeof next);
    EXPECT_EQ(hashes[0], qx::transfer::KeyHash(u"anna", 4));
    EXPECT_EQ(hashes[1], qx::transfer::KeyHash(u"100", 3));
    EXPECT_EQ(next, QXmta_pvListGetNext(copy));
}

// "anna" is the name of records 1 and 3 and the address of record 2, so one search must look at
// both keys and still keep the order of adding.
TEST_P(ListTest, FindsByEitherKeyAndEveryMatchOnceInOrder) {
    Add(u"anna", u"100", 1);
    Add(u"bert", u"anna", 2);
    Add(u"anna", u"300", 3);
    Add(u"dora", u"400", 4);
    std::vector<std::uint32_t> found;
    for (void* p = QXmta_pvListFindFirst(list_, u"anna"); p != nullptr;
         p = QXmta_pvListFindNext(list_, p, u"anna"))
        found.push_back(static_cast<Recipient*>(p)->number);
    EXPECT_EQ(found, (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(static_cast<Recipient*>(QXmta_pvListFindFirst(list_, u"400"))->number, 4u);
    // A text one unit shorter and one a unit longer than the key show that a match needs the whole
    // key.
    EXPECT_EQ(QXmta_pvListFindFirst(list_, u"ann"), nullptr);
    EXPECT_EQ(QXmta_pvListFindFirst(list_, u"annaa"), nullptr);
    EXPECT_EQ(QXmta_pvListFindFirst(list_, nullptr), nullptr);
    EXPECT_EQ(QXmta_pvListFindFirst(nullptr, u"anna"), nullptr);
    EXPECT_EQ(QXmta_pvListFindNext(list_, nullptr, u"anna"), nullptr);
}

// A match needs the stored hash and the present text to agree. "enna" fails on the hash, "anna"
// passes the hash but fails on the text, and the untouched second key still finds the record.
TEST_P(ListTest, KeyChangedAfterAddingIsFoundByItsOldHashOnly) {
    Recipient* r = Add(u"anna", u"100", 1);
    r->name[0] = u'e';  // "enna": the stored hash is still that of "anna"
    EXPECT_EQ(QXmta_pvListFindFirst(list_, u"enna"), nullptr);
    EXPECT_EQ(QXmta_pvListFindFirst(list_, u"anna"), nullptr);
    EXPECT_EQ(QXmta_pvListFindFirst(list_, u"100"), r);
}

// The four units fill the 8-byte record and leave no room for a NUL, so hashing and comparing must
// stop at the record's size. Both keys may share offset 0.
TEST_P(ListTest, KeyWithoutTerminatorEndsAtTheRecord) {
    struct Tight {
        char16_t key[4];
    };
    QXmta_tList* tight = nullptr;
    ASSERT_EQ(Create(&tight, sizeof(Tight), 0, 0), 0u);
    Tight t{{u'a', u'b', u'c', u'd'}};
    ASSERT_NE(QXmta_pvListAddNode(tight, &t), nullptr);
    EXPECT_NE(QXmta_pvListFindFirst(tight, u"abcd"), nullptr);
    QXmta_vListDestroy(&tight);
}

// The table covers each place a node can have: alone, at the head, in the middle and at the tail.
// The call returns the record after the removed one, so removing 2 from {1, 2, 3} gives 3, and
// removing 3 gives null.
TEST_P(ListTest, DeleteReturnsWhatFollowsAndKeepsTheListWhole) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> numbers;
        std::uint32_t remove;
        int returned;  // number of the returned record, 0 for null
        std::vector<std::uint32_t> left;
    } cases[] = {
        {"only", {1}, 1, 0, {}},
        {"first", {1, 2, 3}, 1, 2, {2, 3}},
        {"middle", {1, 2, 3}, 2, 3, {1, 3}},
        {"last", {1, 2, 3}, 3, 0, {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the list made by SetUp or by the case before, so each case starts empty.
        QXmta_vListDestroy(&list_);
        ASSERT_EQ(Create(&list_, sizeof(Recipient), 0, offsetof(Recipient, address)), 0u);
        Recipient* target = nullptr;
        for (std::uint32_t n : c.numbers) {
            // One digit serves as the key, 2 becoming "2"; this works for numbers up to 9.
            std::u16string key(1, static_cast<char16_t>(u'0' + n));
            Recipient* r = Add(key.c_str(), key.c_str(), n);
            if (n == c.remove) target = r;
        }
        auto* next = static_cast<Recipient*>(QXmta_pvListDelNode(list_, target));
        EXPECT_EQ(next == nullptr ? 0 : static_cast<int>(next->number), c.returned);
        EXPECT_EQ(Numbers(), c.left);
        EXPECT_EQ(QXmta_ulListHowMany(list_), c.left.size());
        if (c.left.empty()) {
            EXPECT_EQ(list_->first, nullptr);
        }
        // The list still grows at its end after the delete.
        Add(u"9", u"9", 9);
        // Most telling after "last" and "only": if the list still took the removed node for its
        // tail, the new record would hang there and a walk from the head would miss it.
        EXPECT_EQ(Numbers().back(), 9u);
    }
}

TEST_P(ListTest, DeletingWhatIsNotInTheListChangesNothing) {
    Add(u"anna", u"100", 1);
    Recipient outside = Make(u"x", u"y", 5);
    // The argument itself comes back for a record the list does not hold. Null would mean that a
    // record was removed and none follows.
    EXPECT_EQ(QXmta_pvListDelNode(list_, &outside), &outside);
    EXPECT_EQ(QXmta_pvListDelNode(nullptr, &outside), &outside);
    EXPECT_EQ(QXmta_pvListDelNode(list_, nullptr), nullptr);
    EXPECT_EQ(Numbers(), (std::vector<std::uint32_t>{1}));
}

// The delete already returns the next record, so the loop must not step again after it: that would
// skip a record. Asking for the successor of the deleted one instead would read a node the list
// has given up.
TEST_P(ListTest, DeleteWhileIteratingVisitsEveryRecord) {
    for (std::uint32_t n = 1; n <= 6; ++n) Add(n % 2 ? u"odd" : u"even", u"-", n);
    for (void* p = QXmta_pvListGetFirst(list_); p != nullptr;) {
        if (static_cast<Recipient*>(p)->number % 2 == 0)
            p = QXmta_pvListDelNode(list_, p);
        else
            p = QXmta_pvListGetNext(p);
    }
    EXPECT_EQ(Numbers(), (std::vector<std::uint32_t>{1, 3, 5}));
}

// Records of the working lists' size past several blocks of a pooled list:
// each found and read back whole, deletes in between, more adds after them.
TEST_P(ListTest, ManyRecordsKeepTheirOrderAndContentsAcrossBlocks) {
    // 1024 bytes of key, 4 of number and 1022 of filler, rounded up to 2052; 3000 of them come to
    // about 6 MB.
    struct Big {
        char16_t key[512];
        std::uint32_t number;
        unsigned char rest[1022];
    };
    // Each byte of the filler is the low byte of n, so a record overwritten by a neighbour shows
    // up. Records 256 apart share the filler but differ in key and number.
    auto make = [](std::uint32_t n) {
        Big b{};
        const std::string digits = "k" + std::to_string(n);
        std::copy(digits.begin(), digits.end(), b.key);
        b.number = n;
        std::memset(b.rest, static_cast<int>(n & 0xFF), sizeof b.rest);
        return b;
    };
    QXmta_tList* big = nullptr;
    ASSERT_EQ(Create(&big, sizeof(Big), 0, 0), 0u);
    constexpr std::uint32_t kCount = 3000;
    for (std::uint32_t n = 0; n < kCount; ++n) {
        Big b = make(n);
        ASSERT_NE(QXmta_pvListAddNode(big, &b), nullptr) << n;
    }
    for (void* p = QXmta_pvListGetFirst(big); p != nullptr;)
        p = static_cast<Big*>(p)->number % 3 == 0 ? QXmta_pvListDelNode(big, p) : QXmta_pvListGetNext(p);
    for (std::uint32_t n = kCount; n < kCount + 100; ++n) {
        Big b = make(n);
        ASSERT_NE(QXmta_pvListAddNode(big, &b), nullptr) << n;
    }
    // The walk rebuilds the record due at each step. Below 3000 it passes over multiples of three,
    // which were deleted; from 3000 on it passes over none, because those were added after the
    // deletes.
    std::uint32_t expected = 0, seen = 0;
    for (void* p = QXmta_pvListGetFirst(big); p != nullptr; p = QXmta_pvListGetNext(p), ++seen) {
        while (expected < kCount && expected % 3 == 0) ++expected;
        const Big want = make(expected++);
        ASSERT_EQ(std::memcmp(p, &want, sizeof want), 0) << want.number;
    }
    // The deleted numbers 0, 3, ... 2997 are 1000, so 3000 - 1000 + 100 = 2100 remain.
    EXPECT_EQ(seen, kCount - kCount / 3 + 100);
    EXPECT_EQ(QXmta_ulListHowMany(big), seen);
    // None of these was deleted; the last one comes from the adds after the deletes.
    for (std::uint32_t n : {1u, 1501u, 2999u, 3050u}) {
        const std::string digits = "k" + std::to_string(n);
        const std::u16string key(digits.begin(), digits.end());
        auto* found = static_cast<Big*>(QXmta_pvListFindFirst(big, key.c_str()));
        ASSERT_NE(found, nullptr) << n;
        EXPECT_EQ(found->number, n);
    }
    EXPECT_EQ(QXmta_pvListFindFirst(big, u"k3"), nullptr);  // deleted
    QXmta_vListDestroy(&big);
    EXPECT_EQ(big, nullptr);
}

INSTANTIATE_TEST_SUITE_P(OwnAndPooled, ListTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Pooled" : "Own"; });

TEST(ListDestroy, ClearsTheHandleAndIsHarmlessTwice) {
    QXmta_tList* list = nullptr;
    ASSERT_EQ(QXmta_ulListCreate(&list, 8, 0, 0), 0u);
    std::uint32_t record[2] = {0x41, 0};
    // The same record a hundred times: equal keys are accepted, and the destroy has a longer chain
    // to release.
    for (int i = 0; i < 100; ++i) QXmta_pvListAddNode(list, record);
    QXmta_vListDestroy(&list);
    EXPECT_EQ(list, nullptr);
    QXmta_vListDestroy(&list);
    QXmta_vListDestroy(nullptr);
    EXPECT_EQ(QXmta_pvListAddNode(nullptr, record), nullptr);
    EXPECT_EQ(QXmta_pvListGetFirst(nullptr), nullptr);
    EXPECT_EQ(QXmta_pvListGetNext(nullptr), nullptr);
    EXPECT_EQ(QXmta_ulListHowMany(nullptr), 0u);
}

// The hashes agree with python3's zlib.crc32 over the UTF-16LE bytes.
TEST(KeyHash, AgreesWithZlib) {
    // The keys include an empty one, letters outside ASCII and a character that needs a surrogate
    // pair.
    const std::u16string keys[] = {
        u"", u"anna", u"1234567", u"\u00e9t\u00e9", u"\U0001F600 smile", u"GR:Mailbox 4711"};
    std::string script = "import zlib\nfor k in [";
    for (const auto& k : keys) {
        script += "bytes([";
        // Each unit is written as two decimal numbers, low byte first: U+00E9 becomes 233,0. The
        // script thus holds no quotes or non-ASCII text that the shell could alter.
        for (char16_t c : k) script += std::to_string(c & 0xFF) + "," + std::to_string(c >> 8) + ",";
        script += "]),";
    }
    script += "]:\n    print(zlib.crc32(k))\n";
    std::string command = "/usr/bin/python3 -c '" + script + "'";
    FILE* p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    for (const auto& k : keys) {
        unsigned long expected = 0;
        // Python prints one sum per line in the order of the keys, so reading in the same loop
        // order pairs them.
        ASSERT_EQ(std::fscanf(p, "%lu", &expected), 1);
        EXPECT_EQ(qx::transfer::KeyHash(k.data(), k.size()), expected);
    }
    EXPECT_EQ(::pclose(p), 0);
}

}  // namespace
