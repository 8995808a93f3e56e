// Address lists: the stored forms, duplicates and replacement, the cursor and
// searches in both directions, deletion, concatenation, raw blocks and
// allocation failures. Every test checks the list's invariants as well.
#include "address/qxadd_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "address/qxadd_address.h"
#include "platform/text/text.h"
#include "tests/support/temp_root.h"

namespace {

// Turns UTF-16 text into UTF-8, so that results can be compared with plain narrow literals and
// printed readably in failure messages.
std::string U8(std::u16string_view s) {
    return qx::text::ToUtf8(s);
}

// The entries joined by "\n"; fails the test when the header and the text disagree.
std::string Entries(const QXadd_tAddressList* l) {
    // Counts UTF-16 units, while size and free_bytes count bytes, hence the factor 2 below. The
    // checks in this function are EXPECT rather than ASSERT because an ASSERT returns without a
    // value and so cannot stand in a function that returns one.
    std::size_t units = static_cast<std::size_t>(l->end - l->buffer);
    EXPECT_EQ(l->size % kQXadd_ListStepBytes, 0u);
    // The closing NUL counts as free space: after the one entry "m1@7" (4 units, 8 bytes) a
    // 1000-byte buffer has 992 free bytes, the first two of which hold the NUL. Code that appends
    // must therefore leave room for the NUL itself.
    EXPECT_EQ(l->free_bytes, l->size - units * 2);
    EXPECT_EQ(*l->end, u'\0');
    std::u16string text(l->buffer, units);
    std::string out;
    // Entries are one more than separators, so a non-empty text starts at 1; an empty text holds
    // no entry and must not be counted as one.
    std::size_t n = text.empty() ? 0 : 1;
    for (char16_t c : text) {
        // A NUL inside the used text would end string reads early, although "end" claims that more
        // entries follow.
        EXPECT_NE(c, u'\0');
        if (c == u'\r') ++n;
    }
    // The count field is kept apart from the text, so an operation that changes one and forgets
    // the other shows up here.
    EXPECT_EQ(n, l->count) << U8(text);
    for (char16_t& c : text)
        if (c == u'\r') c = u'\n';
    return U8(text);
}

// Gives each test its own empty list and takes it away afterwards. Tests that need a second list
// create and destroy it themselves.
struct ListFixture : ::testing::Test {
    QXadd_tAddressList* list = nullptr;
    void SetUp() override { ASSERT_EQ(QXadd_CreateAddressList(&list), 0u); }
    void TearDown() override {
        // GoogleTest runs TearDown even when the ASSERT in SetUp failed, and then there is no list
        // to destroy.
        if (list != nullptr) {
            EXPECT_EQ(QXadd_DestroyAddressList(&list), 0u);
        }
        EXPECT_EQ(list, nullptr);
        // The failure counter belongs to the list code and not to the fixture. A counter left
        // armed by one test would make an allocation fail in a later one.
        QXadd_FailListAllocationAt(0);
    }
    // Adds an address that must be accepted and returns its 1-based position. Flags 0 keep the
    // base and drop the optional components, so tests that need those pass flags or use Fill.
    std::uint16_t Add(const char16_t* address, std::uint32_t flags = 0) {
        std::uint16_t pos = 0;
        EXPECT_EQ(QXadd_AddAddressToList(address, flags, list, &pos), 0u) << U8(address);
        return pos;
    }
    // Stores each address exactly as written, components included, with no duplicate check or
    // replacement. The cursor ends on the last entry added, so a test that needs another cursor
    // position must search first.
    void Fill(std::initializer_list<const char16_t*> addresses) {
        for (auto* a : addresses) Add(a, QXadd_kAddAsGiven);
    }
};

TEST(AddressList, NewListIsAnEmptyThousandBytes) {
    QXadd_tAddressList* l = nullptr;
    ASSERT_EQ(QXadd_CreateAddressList(&l), 0u);
    EXPECT_EQ(l->size, 1000u);
    EXPECT_EQ(l->free_bytes, 1000u);
    EXPECT_EQ(l->count, 0u);
    EXPECT_EQ(l->current_index, 0u);
    EXPECT_EQ(l->end, l->buffer);
    EXPECT_EQ(l->current, l->buffer);
    EXPECT_EQ(l->next, l->buffer);
    // 500 units are the whole 1000 bytes: the new buffer is zeroed throughout and not just given a
    // NUL at its start.
    for (std::size_t i = 0; i < 500; ++i) EXPECT_EQ(l->buffer[i], 0);
    EXPECT_EQ(QXadd_DestroyAddressList(&l), 0u);
    EXPECT_EQ(l, nullptr);
    // The call before cleared the pointer, so destroying twice through the same variable is
    // answered with an error and does not free the memory again.
    EXPECT_EQ(QXadd_DestroyAddressList(&l), QXadd_eINVALID_HANDLE);
    EXPECT_EQ(QXadd_DestroyAddressList(nullptr), QXadd_eINVALID_HANDLE);
    EXPECT_EQ(QXadd_CreateAddressList(nullptr), QXadd_eBAD_PARAMETER);
}

// Header offsets the message library writes: pointer, pointer, pointer, 16-bit,
// pointer, 32-bit, 32-bit, 16-bit, in this order at native widths.
TEST(AddressList, HeaderFieldsStandInTheirOrder) {
    EXPECT_EQ(offsetof(QXadd_tAddressList, buffer), 0u);
    // The order is compared instead of fixed offsets, because pointer size and padding differ
    // between 32-bit and 64-bit builds.
    EXPECT_LT(offsetof(QXadd_tAddressList, buffer), offsetof(QXadd_tAddressList, end));
    EXPECT_LT(offsetof(QXadd_tAddressList, end), offsetof(QXadd_tAddressList, current));
    EXPECT_LT(offsetof(QXadd_tAddressList, current), offsetof(QXadd_tAddressList, current_index));
    EXPECT_LT(offsetof(QXadd_tAddressList, current_index), offsetof(QXadd_tAddressList, next));
    EXPECT_LT(offsetof(QXadd_tAddressList, next), offsetof(QXadd_tAddressList, size));
    EXPECT_LT(offsetof(QXadd_tAddressList, size), offsetof(QXadd_tAddressList, free_bytes));
    EXPECT_LT(offsetof(QXadd_tAddressList, free_bytes), offsetof(QXadd_tAddressList, count));
    // sizeof does not evaluate its operand, so no list record is made here; just the field's type
    // is measured.
    EXPECT_EQ(sizeof(QXadd_tAddressList{}.current_index), 2u);
    EXPECT_EQ(sizeof(QXadd_tAddressList{}.count), 2u);
}

// Feeds one address with all its components through each flag form. Component bits pick what stays
// after the base, flag 1 picks nothing by itself, and the three high flags keep the text as given.
TEST_F(ListFixture, FlagsSelectTheStoredForm) {
    struct Case {
        std::uint32_t flags;
        const char* stored;
    } const cases[] = {
        {0, "m1@7"},
        {1, "m1@7"},
        {192, "m1@7|sA|gB"},
        {QXadd_ccGivenName, "m1@7|gB"},
        {QXadd_ccUuid | QXadd_ccSurname, "m1@7|sA|u123"},
        {0x20000000, "m1@7|sA|gB|u123|i5"},
        {0x40000000, "m1@7|sA|gB|u123|i5"},
        {0x80000000, "m1@7|sA|gB|u123|i5"},
        {QXadd_ccCustomer | QXadd_ccSurname, "m1@7|sA"},  // "|i" is never kept
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        // Each case needs an empty list: entries left from the case before would show in the
        // result, and the no-duplicate forms would refuse the same base with 55521.
        ASSERT_EQ(QXadd_ResetList(list), 0u);
        Add(u"m1@7|sA|gB|u123|i5", c.flags);
        EXPECT_EQ(Entries(list), c.stored);
    }
    // A personal list keeps its owner in its base; flags cannot drop it.
    ASSERT_EQ(QXadd_ResetList(list), 0u);
    // The list name "tFriends" is an ordinary component and goes with flags 0, while "uOWNER"
    // stays because for type d it is part of the base.
    Add(u"d@7|tFriends|uOWNER", 0);
    EXPECT_EQ(Entries(list), "d@7|uOWNER");
}

TEST_F(ListFixture, FirstEntryHasNoSeparatorAndEachFurtherOneOne) {
    EXPECT_EQ(Add(u"m1@7"), 1);
    // Building a string from the bare pointer reads up to the first NUL, so this also proves that
    // the NUL stands directly after the last entry.
    EXPECT_EQ(std::u16string(list->buffer), u"m1@7");
    EXPECT_EQ(Add(u"m2@7"), 2);
    EXPECT_EQ(std::u16string(list->buffer), u"m1@7\rm2@7");
    // Adding moves the cursor to the new entry. Nothing follows it, so the next forward step
    // starts at the end.
    EXPECT_EQ(list->current_index, 2);
    EXPECT_EQ(list->next, list->end);
}

TEST_F(ListFixture, BadAddressesAreRefusedAndLeaveTheList) {
    Add(u"m1@7");
    std::uint16_t pos = 9;
    // The as-given flag does not bypass the checks: the unknown type letter q is refused with
    // flags 0 and with 0x80000000. A carriage return is refused in the base and in a kept
    // component alike, since once stored it would split one entry into two.
    struct Case {
        const char16_t* address;
        std::uint32_t flags;
        QXadd_tStatus rc;
    } const cases[] = {
        {u"", 0, QXadd_eINVALID_ADDRESS},
        {u"q1@7", 0, QXadd_eINVALID_ADDRESS},
        {u"q1@7", 0x80000000, QXadd_eINVALID_ADDRESS},
        {u"m2\rm3", 0x80000000, QXadd_eINVALID_ADDRESS},
        {u"m2|s\rX", 192, QXadd_eINVALID_ADDRESS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U8(c.address));
        EXPECT_EQ(QXadd_AddAddressToList(c.address, c.flags, list, &pos), c.rc);
        // Checked after each refusal, so a partial write or a count raised too early is tied to
        // the case that caused it.
        EXPECT_EQ(Entries(list), "m1@7");
    }
    EXPECT_EQ(QXadd_AddAddressToList(nullptr, 0, list, &pos), QXadd_eBAD_PARAMETER);
    EXPECT_EQ(QXadd_AddAddressToList(u"m1", 0, list, nullptr), QXadd_eBAD_PARAMETER);
    EXPECT_EQ(QXadd_AddAddressToList(u"m1", 0, nullptr, &pos), QXadd_eINVALID_HANDLE);
}

// An address stored as given is held to the same 511 characters as any other,
// so that every copy-out into a 512-unit buffer fits.
TEST_F(ListFixture, AnAddressStoredAsGivenPastTheLimitIsRefused) {
    Add(u"m1@7");
    // The letter m and 510 digits make 511 characters, the longest stored form; with the NUL they
    // fill a 512-unit output buffer exactly. One more digit makes 512 characters and must be
    // refused.
    std::u16string longest = u"m" + std::u16string(kQXadd_AddressChars - 1, u'1');
    std::u16string too_long = longest + u"1";
    for (std::uint32_t flags : {0x20000000u, 0x40000000u, 0x80000000u}) {
        SCOPED_TRACE(flags);
        std::uint16_t pos = 0;
        EXPECT_EQ(QXadd_AddAddressToList(too_long.c_str(), flags, list, &pos), QXadd_eBUFFER_SIZE);
        EXPECT_EQ(Entries(list), "m1@7");
        // A refused add must leave the cursor on entry 1 as well as leave the text alone.
        EXPECT_EQ(list->current_index, 1);
    }
    Add(longest.c_str(), 0x80000000);
    QXadd_tAddressFilter f;
    QXadd_ReadyAddressFilter(&f);
    f.start_position = 2;
    char16_t out[kQXadd_AddressUnits];
    std::uint16_t pos = 0;
    ASSERT_EQ(QXadd_GetNextAddress(list, &f, out, &pos), 0u);
    EXPECT_EQ(std::u16string(out), longest);
    // A long address whose stored form is short is taken.
    std::u16string long_components = u"m9@7|s" + std::u16string(600, u'x');
    // The input has 606 characters, but flags 0 store just "m9@7". The limit applies to the stored
    // form, so checking the length of the input would refuse this address wrongly.
    EXPECT_EQ(Add(long_components.c_str(), 0), 3);
}

TEST_F(ListFixture, DuplicatesAreRefusedWithoutMovingTheCursor) {
    Fill({u"m1@7", u"eab@cd|sX", u"m3@7"});
    QXadd_tAddressFilter f;
    QXadd_ReadyAddressFilter(&f);
    f.start_position = 1;
    char16_t out[kQXadd_AddressUnits];
    std::uint16_t pos = 0;
    // Moves the cursor from the last entry, where Fill left it, to the first. A duplicate check
    // that moved the shared cursor would then be noticed.
    ASSERT_EQ(QXadd_GetNextAddress(list, &f, out, &pos), 0u);
    // Copies the header alone; its pointers still refer to the live buffer. Comparing them later
    // shows that neither the cursor nor the buffer has moved.
    QXadd_tAddressList before = *list;
    for (std::uint32_t flags : {1u, 0x40000000u}) {
        SCOPED_TRACE(flags);
        // "eAB@CD" equals the base of "eab@cd|sX": letter case and components do not count in the
        // duplicate check.
        EXPECT_EQ(QXadd_AddAddressToList(u"eAB@CD", flags, list, &pos), QXadd_eALREADY_EXIST);
        EXPECT_EQ(Entries(list), "m1@7\neab@cd|sX\nm3@7");
        EXPECT_EQ(list->current, before.current);
        EXPECT_EQ(list->next, before.next);
        EXPECT_EQ(list->current_index, before.current_index);
    }
    // Without the flag, or another base, it is added.
    EXPECT_EQ(Add(u"eAB@CD.org", 1), 4);
    EXPECT_EQ(Add(u"eAB@CD", 0), 5);
}

TEST_F(ListFixture, ReplaceMatchesTheNewBaseOverItsLength) {
    Fill({u"m1@7|sOld", u"m2@7"});
    std::uint16_t pos = 0;
    // The replace flag finds the entry by its base and the surname bit decides what is written, so
    // "|sOld" becomes "|sNew" in place. The position returned is that of the replaced entry, and
    // the cursor goes there too.
    ASSERT_EQ(QXadd_AddAddressToList(u"m1@7|sNew", QXadd_kAddReplace | QXadd_ccSurname, list, &pos), 0u);
    EXPECT_EQ(pos, 1);
    EXPECT_EQ(Entries(list), "m1@7|sNew\nm2@7");
    EXPECT_EQ(list->current, list->buffer);
    EXPECT_EQ(list->current_index, 1);

    ASSERT_EQ(QXadd_ResetList(list), 0u);
    Fill({u"m0@7", u"m1@77"});
    // "m1@7" is compared over its own four characters, which "m1@77" also begins with, so entry 2
    // is replaced although its full base is different.
    ASSERT_EQ(QXadd_AddAddressToList(u"m1@7|sNew", 0x20000000, list, &pos), 0u);
    EXPECT_EQ(pos, 2);
    EXPECT_EQ(Entries(list), "m0@7\nm1@7|sNew");

    // No match: appended. A longer replacement in a full buffer grows it.
    ASSERT_EQ(QXadd_AddAddressToList(u"m5@7", QXadd_kAddReplace, list, &pos), 0u);
    EXPECT_EQ(pos, 3);
    // 496 characters take 992 bytes. With two separators and the entries of 9 and 4 characters the
    // text comes to 511 units, or 1022 bytes, which no longer fits in 1000.
    std::u16string big = u"m0@7|s" + std::u16string(490, u'y');
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(QXadd_AddAddressToList(big.c_str(), 0x20000000, list, &pos), 0u);
        EXPECT_EQ(pos, 1);
    }
    EXPECT_EQ(Entries(list), U8(big) + "\nm1@7|sNew\nm5@7");
    // One growth step is enough for all three rounds: the second and third replace the entry with
    // text of equal length and need no further room.
    EXPECT_EQ(list->size, 2000u);
    // A much shorter replacement must pull the following entries back, so that no gap or leftover
    // text remains between them.
    ASSERT_EQ(QXadd_AddAddressToList(u"m0@7", 0x20000000, list, &pos), 0u);
    EXPECT_EQ(Entries(list), "m0@7\nm1@7|sNew\nm5@7");
}

TEST_F(ListFixture, GrowingPastTheFirstBufferKeepsEveryEntryAndPosition) {
    std::vector<std::u16string> added;
    for (int i = 1; i <= 300; ++i) {
        std::u16string a = u"m" + qx::text::FromUtf8(std::to_string(i)) + u"@7|sName";
        added.push_back(a);
        // Entry i is added i-th, so its position must be i, also across the calls in which realloc
        // moves the buffer. Cursor pointers kept from the old buffer would break here.
        EXPECT_EQ(Add(a.c_str(), QXadd_ccSurname), i);
    }
    // Called for the checks it makes; the returned text is not needed. The 300 entries use 3791
    // units, or 7582 bytes, so the buffer has grown well past its first step.
    Entries(list);
    EXPECT_GT(list->size, 1000u);
    QXadd_tAddressFilter f;
    QXadd_ReadyAddressFilter(&f);
    f.kind = QXadd_kFilterByPosition;
    // The positions jump forward and back, and the filter is not readied again between them. Each
    // result must come from start_position and not from where the last search left the cursor.
    for (std::uint16_t p : {1, 150, 299, 300, 2, 77}) {
        f.start_position = p;
        char16_t out[kQXadd_AddressUnits];
        std::uint16_t pos = 0;
        ASSERT_EQ(QXadd_GetNextAddress(list, &f, out, &pos), 0u);
        EXPECT_EQ(pos, p);
        EXPECT_EQ(std::u16string(out), added[p - 1]);
    }
}

TEST_F(ListFixture, SearchesByTypeWalkForwardAndBackward) {
    Fill({u"m1@7", u"b@7", u"x55", u"m4@7", u"e5@x"});
    QXadd_tAddressFilter f;
    QXadd_ReadyAddressFilter(&f);
    // Of the five entries the mask lets through 1, 4 and 5. The positions reported are those in
    // the whole list, not a count of the matches.
    f.type_mask = QXadd_ctMailbox | QXadd_ctSMTP;
    char16_t out[kQXadd_AddressUnits];
    std::uint16_t pos;
    std::vector<std::pair<std::string, int>> got;
    QXadd_tStatus rc;
    while ((rc = QXadd_GetNextAddress(list, &f, out, &pos)) == 0) got.emplace_back(U8(out), pos);
    EXPECT_EQ(rc, QXadd_eEND_OF_LIST);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{{"m1@7", 1}, {"m4@7", 4}, {"e5@x", 5}}));
    // The first call filled in the letters from the mask. Later calls use the letters, so a filter
    // must be readied again before its mask is changed.
    EXPECT_EQ(std::u16string(f.type_letters), u"me");

    QXadd_ReadyAddressFilter(&f);
    f.type_mask = QXadd_ctMailbox;
    // Any start above 65534 means the last entry, so a caller need not know the count. Entry 5 is
    // of another type, so the first match going backward is entry 4.
    f.start_position = 65535;  // the last entry
    got.clear();
    while ((rc = QXadd_GetPreviousAddress(list, &f, out, &pos)) == 0) got.emplace_back(U8(out), pos);
    EXPECT_EQ(rc, QXadd_eSTART_OF_LIST);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{{"m4@7", 4}, {"m1@7", 1}}));

    QXadd_ReadyAddressFilter(&f);
    ASSERT_EQ(QXadd_GetNextAddress(list, &f, out, &pos), 0u);
    // Mask 65535 yields all 14 type letters in this order; with the NUL they take 15 of the 16
    // units of type_letters.
    EXPECT_EQ(std::u16string(f.type_letters), u"abcdeilmnosuxz");
}

TEST_F(ListFixture, FilterErrors) {
    QXadd_tAddressFilter f;
    char16_t out[kQXadd_AddressUnits];
    std::uint16_t pos;
    QXadd_ReadyAddressFilter(&f);
    // The list is still empty here, so the search must answer 55508 before it looks at position or
    // filter. The entries are added afterwards.
    EXPECT_EQ(QXadd_GetNextAddress(list, &f, out, &pos), QXadd_eADDRESS_LIST_EMPTY);
    Fill({u"m1@7", u"m2@7"});
    // A mask that names no type letter is a bad filter, whereas a valid mask that matches no entry
    // runs to the end of the list. An address search that finds nothing has its own status, 55507.
    struct Case {
        const char* name;
        std::int32_t kind;
        std::uint32_t mask;
        std::uint16_t start;
        const char16_t* address;
        QXadd_tStatus rc;
    } const cases[] = {
        {"position 0", 0, 65535, 0, u"", QXadd_eINVALID_POSITION},
        {"past the count", 2, 65535, 3, u"", QXadd_eINVALID_POSITION},
        {"mask 0", 0, 0, 1, u"", QXadd_eFILTER_SPEC},
        {"mask without types", 0, 16384, 1, u"", QXadd_eFILTER_SPEC},
        {"kind 1 without address", 1, 65535, 1, u"", QXadd_eFILTER_SPEC},
        {"kind 1 not found", 1, 65535, 1, u"m3@7", QXadd_eADDRESS_NOT_FOUND},
        {"kind 7", 7, 65535, 1, u"", QXadd_eFILTER_SPEC},
        {"no such type", 0, QXadd_ctSMTP, 1, u"", QXadd_eEND_OF_LIST},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QXadd_ReadyAddressFilter(&f);
        f.kind = c.kind;
        f.type_mask = c.mask;
        f.start_position = c.start;
        // std::u16string::copy writes no NUL, so the rest of the address must be zero already.
        // QXadd_ReadyAddressFilter has to run before this line, in each round.
        std::u16string(c.address).copy(f.address, 100);
        // The 9 shows whether the call writes the position: on these errors it must become 0, and
        // the address must become empty.
        pos = 9;
        EXPECT_EQ(QXadd_GetNextAddress(list, &f, out, &pos), c.rc);
        EXPECT_EQ(pos, 0);
        EXPECT_EQ(out[0], 0);
    }
    EXPECT_EQ(QXadd_GetNextAddress(nullptr, &f, out, &pos), QXadd_eINVALID_HANDLE);
    EXPECT_EQ(QXadd_GetNextAddress(list, nullptr, out, &pos), QXadd_eBAD_PARAMETER);
    EXPECT_EQ(QXadd_GetPreviousAddress(list, &f, nullptr, &pos), QXadd_eBAD_PARAMETER);
    EXPECT_EQ(QXadd_ReadyAddressFilter(nullptr), QXadd_eBAD_PARAMETER);
    EXPECT_EQ(QXadd_EndAddressSearch(&f), 0u);
}

TEST_F(ListFixture, SearchByAddressComparesBasesWithoutCase) {
    Fill({u"m1@7|sA", u"eAB@X|sB", u"eab@xy", u"eab@x|sC"});
    QXadd_tAddressFilter f;
    QXadd_ReadyAddressFilter(&f);
    f.kind = QXadd_kFilterByAddress;
    // The component "|sZ" in the filter is ignored, so entries with "|sB" and "|sC" both match on
    // the base "eab@X".
    std::u16string(u"eab@X|sZ").copy(f.address, 20);
    char16_t out[kQXadd_AddressUnits];
    std::uint16_t pos;
    ASSERT_EQ(QXadd_GetNextAddress(list, &f, out, &pos), 0u);
    EXPECT_EQ(std::u16string(out), u"eAB@X|sB");
    EXPECT_EQ(pos, 2);
    // The same filter goes on after the entry found before, since its first call is over and the
    // shared cursor now decides where to start.
    ASSERT_EQ(QXadd_GetNextAddress(list, &f, out, &pos), 0u);
    EXPECT_EQ(std::u16string(out), u"eab@x|sC");  // whole base: eab@xy skipped
    EXPECT_EQ(pos, 4);
    EXPECT_EQ(QXadd_GetNextAddress(list, &f, out, &pos), QXadd_eADDRESS_NOT_FOUND);
    // The backward search compares the filter's length only: eab@xy matches.
    QXadd_ReadyAddressFilter(&f);
    f.kind = QXadd_kFilterByAddress;
    f.start_position = 3;
    std::u16string(u"EAB@x").copy(f.address, 20);
    // The entry at the start position is tested first. "EAB@x" has five characters, equal without
    // case to the first five of "eab@xy", so entry 3 is returned.
    ASSERT_EQ(QXadd_GetPreviousAddress(list, &f, out, &pos), 0u);
    EXPECT_EQ(std::u16string(out), u"eab@xy");
    EXPECT_EQ(pos, 3);
}

TEST_F(ListFixture, PreviousSearchFromPositionThreeAlsoAfterTheEnd) {
    Fill({u"m1@7", u"m2@7", u"m3@7", u"m4@7", u"m5@7"});
    QXadd_tAddressFilter f;
    char16_t out[kQXadd_AddressUnits];
    std::uint16_t pos;
    // The first round starts with the cursor on the last entry, the second with it past the last
    // one. Both must give the same results, because a first call goes by start_position.
    for (bool run_to_end : {false, true}) {
        SCOPED_TRACE(run_to_end);
        if (run_to_end) {
            QXadd_ReadyAddressFilter(&f);
            while (QXadd_GetNextAddress(list, &f, out, &pos) == 0) {
            }
            EXPECT_EQ(list->current, list->end);
        }
        QXadd_ReadyAddressFilter(&f);
        f.start_position = 3;
        ASSERT_EQ(QXadd_GetPreviousAddress(list, &f, out, &pos), 0u);
        EXPECT_EQ(std::u16string(out), u"m3@7");
        EXPECT_EQ(pos, 3);
        // No longer a first call: start_position 3 is ignored now and the search steps back from
        // the cursor to entry 2.
        ASSERT_EQ(QXadd_GetPreviousAddress(list, &f, out, &pos), 0u);
        EXPECT_EQ(std::u16string(out), u"m2@7");
        EXPECT_EQ(pos, 2);
    }
    // Both directions over every start position give the true position.
    for (std::uint16_t start = 1; start <= 5; ++start) {
        for (bool forward : {true, false}) {
            QXadd_ReadyAddressFilter(&f);
            f.start_position = start;
            auto rc = forward ? QXadd_GetNextAddress(list, &f, out, &pos)
                              : QXadd_GetPreviousAddress(list, &f, out, &pos);
            ASSERT_EQ(rc, 0u);
            EXPECT_EQ(pos, start);
            // Entry n is the text "m", the digit n and "@7", so its second character proves that
            // the text belongs to the reported position.
            EXPECT_EQ(out[1] - u'0', start);
        }
    }
}

TEST_F(ListFixture, CurrentAddressFollowsTheCursorWithoutMovingIt) {
    char16_t out[kQXadd_AddressUnits];
    std::uint16_t pos;
    EXPECT_EQ(QXadd_GetCurrentAddress(list, out, &pos), QXadd_eADDRESS_LIST_EMPTY);
    Fill({u"m1@7", u"m2@7", u"m3@7"});
    QXadd_tAddressFilter f;
    QXadd_ReadyAddressFilter(&f);
    // Runs until the search fails, which leaves the cursor past the last entry, where there is no
    // entry to read.
    while (QXadd_GetNextAddress(list, &f, out, &pos) == 0) {
    }
    ASSERT_EQ(QXadd_GetCurrentAddress(list, out, &pos), 0u);
    EXPECT_EQ(std::u16string(out), u"m3@7");
    EXPECT_EQ(pos, 3);
    EXPECT_EQ(list->current, list->end);
    // The following previous-search still starts from the end.
    ASSERT_EQ(QXadd_GetPreviousAddress(list, &f, out, &pos), 0u);
    EXPECT_EQ(std::u16string(out), u"m3@7");
    EXPECT_EQ(pos, 3);
    ASSERT_EQ(QXadd_GetCurrentAddress(list, out, &pos), 0u);
    EXPECT_EQ(std::u16string(out), u"m3@7");
    // Before the first entry: the first, at position 1.
    list->current = list->next = list->buffer;
    list->current_index = 0;
    ASSERT_EQ(QXadd_GetCurrentAddress(list, out, &pos), 0u);
    EXPECT_EQ(std::u16string(out), u"m1@7");
    EXPECT_EQ(pos, 1);
    EXPECT_EQ(QXadd_GetCurrentAddress(nullptr, out, &pos), QXadd_eINVALID_HANDLE);
    EXPECT_EQ(QXadd_GetCurrentAddress(list, nullptr, &pos), QXadd_eBAD_PARAMETER);
}

TEST_F(ListFixture, DeleteReturnsTheEntryBeforeTheRemovedOne) {
    struct Case {
        std::uint16_t position;
        const char* after;
        const char* returned;
        std::uint16_t returned_position;
    } const cases[] = {
        {1, "m2@7\nm3@7\nm4@7", "", 0},
        {2, "m1@7\nm3@7\nm4@7", "m1@7", 1},
        {3, "m1@7\nm2@7\nm4@7", "m2@7", 2},
        {4, "m1@7\nm2@7\nm3@7", "m3@7", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        ASSERT_EQ(QXadd_ResetList(list), 0u);
        Fill({u"m1@7", u"m2@7", u"m3@7", u"m4@7"});
        std::uint16_t pos = c.position;
        // The old content must be overwritten: when position 1 is removed nothing stands before
        // it, and the result has to be an empty string.
        char16_t out[kQXadd_AddressUnits] = u"junk";
        ASSERT_EQ(QXadd_DeleteAddressFromList(list, &pos, out), 0u);
        EXPECT_EQ(Entries(list), c.after);
        EXPECT_EQ(U8(out), c.returned);
        EXPECT_EQ(pos, c.returned_position);
        // The freed bytes are zero.
        for (char16_t* p = list->end; p < list->buffer + 30; ++p) EXPECT_EQ(*p, 0);
        // The cursor still walks correctly.
        QXadd_tAddressFilter f;
        QXadd_ReadyAddressFilter(&f);
        // Each entry found must have the next position, so a wrong cursor, count or separator
        // after the removal breaks the sequence 1, 2, 3.
        std::uint16_t n = 0;
        while (QXadd_GetNextAddress(list, &f, out, &pos) == 0) EXPECT_EQ(pos, ++n);
        EXPECT_EQ(n, 3);
    }
    ASSERT_EQ(QXadd_ResetList(list), 0u);
    Fill({u"m1@7"});
    std::uint16_t pos = 0;
    char16_t out[kQXadd_AddressUnits] = u"junk";
    EXPECT_EQ(QXadd_DeleteAddressFromList(list, &pos, out), QXadd_eINVALID_POSITION);
    pos = 2;
    EXPECT_EQ(QXadd_DeleteAddressFromList(list, &pos, out), QXadd_eINVALID_POSITION);
    pos = 1;
    ASSERT_EQ(QXadd_DeleteAddressFromList(list, &pos, out), 0u);
    EXPECT_EQ(pos, 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(Entries(list), "");
    // The position is 0 here, which would be invalid on a filled list, yet the answer is 55508:
    // the empty list is checked first.
    EXPECT_EQ(QXadd_DeleteAddressFromList(list, &pos, out), QXadd_eADDRESS_LIST_EMPTY);
    // An emptied list can be filled again, and the new entry gets position 1.
    EXPECT_EQ(Add(u"m9@7"), 1);
}

TEST_F(ListFixture, FilteredDeleteReturnsTheNearestMatch) {
    // Returned positions count after the removal. Taking entry 2 from m1, b, m3, x4 leaves m3 at
    // 2. Taking entry 3 leaves just x4 after it, which is no mailbox, so the search turns back,
    // passes b and gives m1 at 1.
    struct Case {
        const char* name;
        std::uint16_t position;
        std::uint32_t mask;
        const char* returned;
        std::uint16_t returned_position;
    } const cases[] = {
        {"next match after it", 2, QXadd_ctMailbox, "m3@7", 2},
        {"none after: the one before", 3, QXadd_ctMailbox, "m1@7", 1},
        {"none after, the last removed", 4, QXadd_ctMailbox, "m3@7", 3},
        {"the first removed", 1, QXadd_ctBroadcast, "b@7", 1},
        {"no match at all", 2, QXadd_ctSMTP, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(QXadd_ResetList(list), 0u);
        Fill({u"m1@7", u"b@7", u"m3@7", u"x4"});
        QXadd_tAddressFilter f;
        QXadd_ReadyAddressFilter(&f);
        f.type_mask = c.mask;
        std::uint16_t pos = c.position;
        char16_t out[kQXadd_AddressUnits] = u"junk";
        ASSERT_EQ(QXadd_DelAdrFromFilterList(list, &f, &pos, out), 0u);
        EXPECT_EQ(U8(out), c.returned);
        EXPECT_EQ(pos, c.returned_position);
        // The removal takes place in each case, also when no remaining entry matches the filter
        // and the result is empty.
        EXPECT_EQ(list->count, 3);
        Entries(list);
    }
    // The case of three entries: m1@7, b@7, m3@7 less position 2 gives m3@7 at 2.
    ASSERT_EQ(QXadd_ResetList(list), 0u);
    Fill({u"m1@7", u"b@7", u"m3@7"});
    QXadd_tAddressFilter f;
    QXadd_ReadyAddressFilter(&f);
    f.type_mask = QXadd_ctMailbox;
    std::uint16_t pos = 2;
    char16_t out[kQXadd_AddressUnits];
    ASSERT_EQ(QXadd_DelAdrFromFilterList(list, &f, &pos, out), 0u);
    EXPECT_EQ(std::u16string(out), u"m3@7");
    EXPECT_EQ(pos, 2);
    EXPECT_EQ(Entries(list), "m1@7\nm3@7");
}

TEST_F(ListFixture, ConcatenationAppendsEveryEntryAndPutsTheCursorOnTheLast) {
    QXadd_tAddressList* other = nullptr;
    ASSERT_EQ(QXadd_CreateAddressList(&other), 0u);
    Fill({u"m1@7", u"m2@7"});
    std::uint16_t pos;
    QXadd_AddAddressToList(u"m3@7", 0, other, &pos);
    QXadd_AddAddressToList(u"m4@7", 0, other, &pos);
    ASSERT_EQ(QXadd_ListCat(other, list), 0u);
    EXPECT_EQ(Entries(list), "m1@7\nm2@7\nm3@7\nm4@7");
    EXPECT_EQ(list->current_index, 4);
    EXPECT_EQ(list->next, list->end);
    char16_t out[kQXadd_AddressUnits];
    ASSERT_EQ(QXadd_GetCurrentAddress(list, out, &pos), 0u);
    EXPECT_EQ(std::u16string(out), u"m4@7");
    EXPECT_EQ(pos, 4);

    ASSERT_EQ(QXadd_ResetList(other), 0u);
    // An empty source must add no separator, since that would create an empty entry at the end.
    ASSERT_EQ(QXadd_ListCat(other, list), 0u);  // empty source: nothing changes
    EXPECT_EQ(Entries(list), "m1@7\nm2@7\nm3@7\nm4@7");
    ASSERT_EQ(QXadd_ListCat(list, other), 0u);  // into an empty list: no separator
    EXPECT_EQ(Entries(other), "m1@7\nm2@7\nm3@7\nm4@7");
    // A list joined to itself, past the first buffer.
    for (int i = 0; i < 6; ++i) ASSERT_EQ(QXadd_ListCat(other, other), 0u);
    // Six doublings of 4 entries give 256. Source and destination are one list here, so the text
    // being copied can move when the buffer grows, and its length and count change during the
    // append.
    EXPECT_EQ(other->count, 256);
    Entries(other);
    EXPECT_EQ(QXadd_ListCat(nullptr, list), QXadd_eINVALID_HANDLE);
    EXPECT_EQ(QXadd_ListCat(list, nullptr), QXadd_eINVALID_HANDLE);
    QXadd_DestroyAddressList(&other);
}

TEST_F(ListFixture, RawBlocksRoundTripThroughListInfo) {
    Fill({u"m1@7|sA", u"x555", u"e1@x.org"});
    std::uint32_t bytes;
    std::uint16_t count;
    char16_t* buffer;
    ASSERT_EQ(QXadd_GetListInfo(list, &bytes, &count, &buffer), 0u);
    // The caller gets the list's own buffer and not a copy, so it must not be freed by the caller.
    EXPECT_EQ(buffer, list->buffer);
    EXPECT_EQ(count, 3);
    // The used bytes leave out the NUL: 7 + 4 + 8 characters and 2 separators make 21 units, or 42
    // bytes.
    EXPECT_EQ(bytes, std::u16string(u"m1@7|sA\rx555\re1@x.org").size() * 2);
    // Taken as a separate copy because the pointer is valid just until the list changes.
    std::u16string copy(buffer, bytes / 2);

    QXadd_tAddressList* other = nullptr;
    ASSERT_EQ(QXadd_CreateAddressList(&other), 0u);
    ASSERT_EQ(QXadd_SetListInfo(other, bytes, count, copy.c_str()), 0u);
    EXPECT_EQ(Entries(other), "m1@7|sA\nx555\ne1@x.org");
    QXadd_tAddressFilter f;
    QXadd_ReadyAddressFilter(&f);
    char16_t out[kQXadd_AddressUnits];
    std::uint16_t pos;
    std::uint16_t n = 0;
    while (QXadd_GetNextAddress(other, &f, out, &pos) == 0) EXPECT_EQ(pos, ++n);
    EXPECT_EQ(n, 3);
    // A block bigger than the buffer grows it; a second block joins with a separator.
    std::u16string big;
    for (int i = 0; i < 100; ++i)
        big += (i ? u"\r" : u"") + (u"m" + qx::text::FromUtf8(std::to_string(i)) + u"@7");
    // The 100 entries and 99 separators are 589 units, or 1178 bytes, more than a whole first
    // buffer.
    ASSERT_EQ(QXadd_SetListInfo(other, static_cast<std::uint32_t>(big.size() * 2), 100, big.data()), 0u);
    // The count is the 3 entries present plus the 100 announced by the caller. Without a separator
    // at the joint the text would hold 102 entries, and the check that follows would fail.
    EXPECT_EQ(other->count, 103);
    Entries(other);
    EXPECT_EQ(QXadd_SetListInfo(other, 2, 1, nullptr), QXadd_eBAD_PARAMETER);
    EXPECT_EQ(QXadd_SetListInfo(nullptr, 2, 1, u"m"), QXadd_eINVALID_HANDLE);
    EXPECT_EQ(QXadd_GetListInfo(nullptr, &bytes, &count, &buffer), QXadd_eINVALID_HANDLE);
    EXPECT_EQ(QXadd_GetListInfo(list, nullptr, &count, &buffer), QXadd_eBAD_PARAMETER);
    EXPECT_EQ(QXadd_ListSize(list, &count), 0u);
    EXPECT_EQ(count, 3);
    // With both arguments null the missing out place is reported, so it is checked before the
    // list.
    EXPECT_EQ(QXadd_ListSize(nullptr, nullptr), QXadd_eBAD_PARAMETER);
    EXPECT_EQ(QXadd_ListSize(nullptr, &count), QXadd_eINVALID_HANDLE);
    QXadd_DestroyAddressList(&other);
}

// Every allocation of every call fails in turn: the call answers 55501 and the
// list stays as it was.
TEST_F(ListFixture, EachFailedAllocationLeavesTheListUnchanged) {
    // Must exist before the first failing call, because the log that those calls write is read
    // from under this root at the end.
    qx::testing::TempRoot root;
    QXadd_tAddressList* none = nullptr;
    QXadd_FailListAllocationAt(1);
    EXPECT_EQ(QXadd_CreateAddressList(&none), QXadd_eFAILED);
    // Creating a list takes more than one allocation. Failing the second one covers the path on
    // which the first has already succeeded.
    QXadd_FailListAllocationAt(2);
    EXPECT_EQ(QXadd_CreateAddressList(&none), QXadd_eFAILED);
    EXPECT_EQ(none, nullptr);
    QXadd_FailListAllocationAt(0);

    // 486 characters take 972 of the 1000 bytes, so each of the following appends has to grow the
    // buffer and meets the armed failure at its first allocation.
    std::u16string big = u"m1@7|s" + std::u16string(480, u'z');
    Add(big.c_str(), 0x80000000);
    std::string before = Entries(list);
    std::uint16_t pos;
    QXadd_FailListAllocationAt(1);
    EXPECT_EQ(QXadd_AddAddressToList(big.c_str(), 0x80000000, list, &pos), QXadd_eFAILED);
    EXPECT_EQ(Entries(list), before);
    QXadd_FailListAllocationAt(1);
    EXPECT_EQ(QXadd_ListCat(list, list), QXadd_eFAILED);
    EXPECT_EQ(Entries(list), before);
    QXadd_FailListAllocationAt(1);
    EXPECT_EQ(QXadd_SetListInfo(list, static_cast<std::uint32_t>(big.size() * 2), 1, big.c_str()),
              QXadd_eFAILED);
    EXPECT_EQ(Entries(list), before);
    QXadd_FailListAllocationAt(1);
    // 506 characters, or 1012 bytes, with the same base "m1@7": the replacement itself exceeds the
    // buffer, so the growth must succeed before any old text is overwritten.
    std::u16string bigger = u"m1@7|s" + std::u16string(500, u'w');
    EXPECT_EQ(QXadd_AddAddressToList(bigger.c_str(), 0x20000000, list, &pos),
              QXadd_eFAILED);  // replace grows
    EXPECT_EQ(Entries(list), before);
    QXadd_FailListAllocationAt(0);
    // The same call succeeds once the failure is disarmed, which shows that the failed one left
    // the list fully usable.
    EXPECT_EQ(QXadd_AddAddressToList(bigger.c_str(), 0x20000000, list, &pos), 0u);
    EXPECT_EQ(Entries(list), U8(bigger));
    std::ifstream in(root.path() / "log" / "events.log");
    std::stringstream log;
    log << in.rdbuf();
    EXPECT_NE(log.str().find("Address Module: QXadd_CreateAddressList - malloc returns NULL, rc=55501"),
              std::string::npos)
        << log.str();
    EXPECT_NE(log.str().find("Address Module: QXadd_ListCat - realloc returns NULL, rc=55501"),
              std::string::npos);
    EXPECT_NE(log.str().find("Address Module: QXadd_SetListInfo - realloc returns NULL, rc=55501"),
              std::string::npos);
}

}  // namespace

// A batch add gives the list and the statuses that one add per address gives,
// for every flag form (a model check: the one-by-one adds are the model).
TEST(ListBatch, BatchAddsMatchOneByOneAddsForEveryFlagForm) {
    const std::vector<const char16_t*> present = {u"m1@7|sOne", u"dA@7|u42", u"c9@8"};
    // With a no-duplicate flag the statuses run 55521, 0, 55521, 0, 55521, 55506. The third shows
    // that the batch must also compare with addresses it has just added itself, not just with
    // those present at the start.
    const std::vector<const char16_t*> batch = {
        u"M1@7|sAgain",  // the base of a present entry, in other case
        u"m2@7|sTwo",
        u"m2@7|gTwice",  // twice in the batch
        u"dA@7|u43",     // another owner's personal list: not the same base
        u"dA@7|u42|sX",  // the present one's base
        u"",             // refused for itself
        u"q3@7",         // no such type letter: refused for itself
        u"m4@7",
    };
    const std::uint32_t forms[] = {0,
                                   QXadd_kAddNoDuplicate,
                                   0xB1001u /* the transfer utilities' final lists */,
                                   QXadd_kAddAsGivenNoDuplicate,
                                   QXadd_kAddAsGiven,
                                   QXadd_kAddReplace | QXadd_kAddNoDuplicate};
    for (std::uint32_t flags : forms) {
        SCOPED_TRACE(flags);
        QXadd_tAddressList *model = nullptr, *batched = nullptr;
        ASSERT_EQ(QXadd_CreateAddressList(&model), 0u);
        ASSERT_EQ(QXadd_CreateAddressList(&batched), 0u);
        std::uint16_t pos = 0;
        for (const char16_t* a : present) {
            // Both lists start with the same entries stored as given, so any later difference
            // comes from the batch call.
            ASSERT_EQ(QXadd_AddAddressToList(a, QXadd_kAddAsGiven, model, &pos), 0u);
            ASSERT_EQ(QXadd_AddAddressToList(a, QXadd_kAddAsGiven, batched, &pos), 0u);
        }
        std::vector<QXadd_tStatus> want;
        for (const char16_t* a : batch) {
            want.push_back(QXadd_AddAddressToList(a, flags, model, &pos));
            // Follows the stopping rule of the batch: a duplicate is passed over, any other error
            // ends the run, and its status still counts. The empty address is the sixth, so "want"
            // ends with its 55506 and holds 6 statuses.
            if (want.back() != 0 && want.back() != QXadd_eALREADY_EXIST) break;
        }
        // Filled with a value that is no expected status, so a place the batch counts as taken but
        // never wrote would differ from the model.
        std::vector<QXadd_tStatus> got(batch.size(), 12345);
        std::uint32_t taken = 99;
        ASSERT_EQ(QXadd_AddAddressesToList(batched, batch.data(), static_cast<std::uint32_t>(batch.size()),
                                           flags, got.data(), &taken),
                  0u);
        // Cuts off the places after the stop. Comparing the vectors then checks the number taken
        // together with the statuses.
        got.resize(taken);
        EXPECT_EQ(got, want);
        EXPECT_EQ(Entries(batched), Entries(model));
        EXPECT_EQ(QXadd_DestroyAddressList(&model), 0u);
        EXPECT_EQ(QXadd_DestroyAddressList(&batched), 0u);
    }
    std::uint32_t taken = 7;
    QXadd_tStatus status = 0;
    const char16_t* one[] = {u"m1@7"};
    EXPECT_EQ(QXadd_AddAddressesToList(nullptr, one, 1, 0, &status, &taken), QXadd_eINVALID_HANDLE);
    // The out value 7 must be overwritten with 0 on the error, so a caller that loops over the
    // taken statuses reads none.
    EXPECT_EQ(taken, 0u);
}
