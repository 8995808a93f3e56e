/*
 * Exercises the digit trees at two levels: in process memory, where insertion, lookup, completion
 * and sizing are checked against tables and a map model, and in shared segments built from a
 * loaded location folder. The local cases build a LocalTree and go through Add and Find, which
 * turn the out parameters into values to compare. The segment cases open a handle first, build the
 * location-id tree into its context, and then map, read or damage that same segment from a child
 * process. Tests that expect a report read it back from the event log of a temporary root.
 */
#include "address/nad/deca_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "address/address_fixture.h"
#include "address/nad/nad_segments.h"
#include "address/net_readers.h"
#include "address/qxadd_handle.h"
#include "platform/text/text.h"
#include "platform/win/shared_memory.h"

namespace {

using qx::address::NadToken;
using qx::address::NetCode;
using qx::address::testing::AddressTest;
using qx::text::ToUtf8;

// A tree in process memory, for the cases that need no second process.
struct LocalTree {
    // The byte count is rounded up to whole 32-bit words. The zero fill matters, because
    // QXadd_InitDecaTree writes the header and the free chain but relies on the rows being zero
    // already.
    explicit LocalTree(std::uint32_t rows) : words((QXadd_TreeBytes(rows) + 3) / 4, 0) {
        QXadd_InitDecaTree(view(), 1, rows);
    }
    // The view borrows the vector's storage, so it must not outlive the LocalTree or a resize of
    // words.
    QXadd_tDecaTree view() { return {reinterpret_cast<unsigned char*>(words.data()), words.size() * 4}; }
    const QXadd_tFolderHeader& header() const {
        return *reinterpret_cast<const QXadd_tFolderHeader*>(words.data());
    }
    const QXadd_tDecaNode& row(std::uint32_t r) const {
        // Row numbers start at 1, so row r is element r - 1 after the folder header; r = 0 would
        // point into the header.
        return reinterpret_cast<const QXadd_tDecaNode*>(reinterpret_cast<const unsigned char*>(words.data()) +
                                                        sizeof(QXadd_tFolderHeader))[r - 1];
    }
    // Held as words rather than bytes so that the header and rows are aligned for their 32-bit
    // fields. It also lets a test compare the whole tree before and after a call.
    std::vector<std::uint32_t> words;
};

// The two results are kept apart because neither implies the other: an entry added beside a prefix
// relation has ok 1 and a status other than 0.
struct Added {
    std::uint16_t ok;
    QXadd_tStatus status;
};
Added Add(const QXadd_tDecaTree& t, const char16_t* digits, bool allow, std::uint32_t rec,
          std::uint8_t ov = 0) {
    Added a{0, 0};
    a.ok = AddToDecaTree(t, digits, allow, rec, ov, &a.status);
    return a;
}

// A lookup can fill record even when ok is 0, so tests compare each of these separately.
struct Found {
    std::uint16_t ok;
    std::uint32_t record;
    std::uint8_t overlap;
    std::uint8_t consumed;
    QXadd_tStatus status;
};
Found Find(const QXadd_tDecaTree& t, const char16_t* digits, std::uint32_t mode) {
    Found f{0, 0, 0, 0, 0};
    f.ok = FindInDecaTree(t, digits, mode, &f.record, &f.overlap, &f.consumed, &f.status);
    return f;
}

// Returns an empty string when no log was written, so a search for a report then fails in the
// caller's expectation.
std::string Events(const qx::testing::TempRoot& root) {
    std::ifstream in(root.path() / "log" / "events.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(DecaTree, ANewTreeChainsEveryRowButTheRootAsFree) {
    LocalTree t(5);
    EXPECT_EQ(t.header().Version, 1);
    EXPECT_EQ(t.header().FirstFreeRow, 2u);
    EXPECT_EQ(t.header().FreeRowCount, 4u);
    EXPECT_EQ(t.header().TotalRows, 5u);
    // The root also holds a link, to row 2, but the chain starts at FirstFreeRow and the count of
    // 4 leaves the root out. The last row's 0 ends the chain.
    for (std::uint32_t r = 1; r <= 5; ++r) EXPECT_EQ(t.row(r).NextFreeRow, r < 5 ? r + 1 : 0u) << r;
}

TEST(DecaTree, InsertionsThatArePrefixesOfOneAnotherFollowThePrefixSetting) {
    struct Case {
        const char* name;
        const char16_t* first;
        const char16_t* second;
        bool allow;
        std::uint16_t ok;
        QXadd_tStatus status;
    } cases[] = {
        {"shorter after longer, refused", u"123", u"12", false, 0, QXadd_eUNDERLAP},
        {"shorter after longer, allowed", u"123", u"12", true, 1, QXadd_eUNDERLAP},
        {"longer after shorter, refused", u"12", u"123", false, 0, QXadd_eOVERLAP},
        {"longer after shorter, allowed", u"12", u"123", true, 1, QXadd_eOVERLAP},
        {"twice, refused", u"123", u"123", false, 0, QXadd_eALREADY_EXIST},
        {"twice, allowed", u"123", u"123", true, 0, QXadd_eALREADY_EXIST},
        {"unrelated", u"123", u"45", false, 1, QXadd_eOK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each case, so the search of the log below can't find a report left by an
        // earlier case.
        qx::testing::TempRoot root;  // the refusals' reports
        LocalTree t(10);
        ASSERT_EQ(Add(t.view(), c.first, c.allow, 1).ok, 1);
        // Taken after the first insertion: the comparison covers header, free chain and slots, so
        // a refusal that had taken a row or changed a count would show.
        const std::vector<std::uint32_t> before = t.words;
        Added a = Add(t.view(), c.second, c.allow, 2);
        EXPECT_EQ(a.ok, c.ok);
        EXPECT_EQ(a.status, c.status);
        if (c.ok == 0) {
            EXPECT_EQ(t.words, before) << "a refusal changes nothing";
            EXPECT_NE(Events(root).find("AddToDecaTree - Adding " + ToUtf8(c.second)), std::string::npos);
        } else {
            // With "12" added after "123", the slot of the 2 holds a record and also a link to the
            // row of the 3. A whole lookup of "12" must stop on that record.
            EXPECT_EQ(Find(t.view(), c.second, kQXadd_FindWhole).record, 2u);
        }
    }
}

TEST(DecaTree, LookupsInEveryMode) {
    LocalTree t(10);
    ASSERT_EQ(Add(t.view(), u"12", true, 12, 3).status, 0u);
    // The status is 55523 although the entry is added, because "12" is already a prefix of it. The
    // path is root slot 1, row 2 slot 2 (record 12), row 3 slot 3, row 4 slot 4 (record 1234).
    ASSERT_EQ(Add(t.view(), u"1234", true, 1234, 4).status, QXadd_eOVERLAP);
    struct Case {
        const char16_t* digits;
        std::uint32_t mode;
        std::uint16_t ok;
        std::uint32_t record;
        QXadd_tStatus status;
    } cases[] = {
        {u"1234", 0, 1, 1234, 0},
        {u"1234", 2, 1, 1234, 0},
        {u"123", 0, 0, 0, QXadd_eUNDERLAP},
        {u"123", 2, 0, 0, QXadd_eUNDERLAP},
        {u"1299", 0, 0, 0, QXadd_eNOT_FOUND},
        {u"1299", 2, 0, 0, QXadd_eNOT_FOUND},
        {u"12345", 0, 0, 1234, QXadd_eOVERLAP},  // found, but not the whole string
        {u"12345", 2, 1, 1234, QXadd_eOVERLAP},
        {u"12345", 7, 1, 1234, QXadd_eOVERLAP},  // any mode but 0 and 1 is mode 2
        {u"1234", 1, 1, 12, QXadd_eOVERLAP},
        {u"123", 1, 1, 12, QXadd_eOVERLAP},
        {u"1299", 1, 1, 12, QXadd_eOVERLAP},
        {u"12345", 1, 1, 12, QXadd_eOVERLAP},
        {u"12", 0, 1, 12, 0},
        {u"12", 1, 1, 12, 0},
        {u"12", 2, 1, 12, 0},
        {u"9", 0, 0, 0, QXadd_eNOT_FOUND},
        {u"1", 0, 0, 0, QXadd_eUNDERLAP},
        {u"", 0, 0, 0, QXadd_eNOT_FOUND},
        {u"12*", 0, 0, 0, QXadd_eNOT_FOUND},  // the walk ends after the skipped "*"
    };
    // Traced for "1299": the walk passes the entry at "12" and finds nothing under the first 9.
    // Mode 1 has already stopped on record 12, while modes 0 and 2 return no entry and don't fall
    // back to the shorter one.
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8(c.digits) + " mode " + std::to_string(c.mode));
        Found f = Find(t.view(), c.digits, c.mode);
        EXPECT_EQ(f.ok, c.ok);
        EXPECT_EQ(f.record, c.record);
        EXPECT_EQ(f.status, c.status);
        // The overlap goes with the record, even where ok is 0: "12345" in mode 0 still yields
        // record 1234 and overlap 4.
        EXPECT_EQ(f.overlap, c.record == 12 ? 3 : c.record == 1234 ? 4 : 0);
    }
}

TEST(DecaTree, SkippedCharactersAreCountedAndNonDigitsSelectSlotZero) {
    LocalTree t(10);
    ASSERT_EQ(Add(t.view(), u"123", false, 7).ok, 1);
    // Five characters are read for three digits, so consumed is an offset into the caller's string
    // and not a depth in the tree.
    Found f = Find(t.view(), u"1*2#3", kQXadd_FindWhole);
    EXPECT_EQ(f.ok, 1);
    EXPECT_EQ(f.record, 7u);
    EXPECT_EQ(f.consumed, 5);
    EXPECT_EQ(f.status, 0u);
    EXPECT_EQ(Find(t.view(), u"1,,2,3", kQXadd_FindWhole).consumed, 6);
    // The "A" is stored in slot 0 of the row under 4, the slot that "0" selects, so "4A" and "40"
    // name the same entry.
    ASSERT_EQ(Add(t.view(), u"4A", false, 9).ok, 1);
    EXPECT_EQ(Find(t.view(), u"40", kQXadd_FindWhole).record, 9u);
}

TEST(DecaTree, MissingArgumentsAndAnUnmappedTree) {
    LocalTree t(3);
    QXadd_tStatus status = 0;
    EXPECT_EQ(AddToDecaTree(QXadd_tDecaTree{}, u"1", false, 1, 0, &status), 0);
    EXPECT_EQ(status, QXadd_eNOT_LOADED);
    EXPECT_EQ(AddToDecaTree(t.view(), nullptr, false, 1, 0, &status), 0);
    EXPECT_EQ(status, QXadd_eBAD_PARAMETER);
    // With no place for the status the call must stop before it touches the tree; the lookup below
    // confirms that "1" was not inserted.
    EXPECT_EQ(AddToDecaTree(t.view(), u"1", false, 1, 0, nullptr), 0);
    EXPECT_EQ(Find(t.view(), u"1", 0).status, QXadd_eNOT_FOUND) << "nothing was added";
    EXPECT_EQ(Find(QXadd_tDecaTree{}, u"1", 0).status, QXadd_eNOT_LOADED);
    // Nonzero starting values show that the refused lookup clears the record itself.
    std::uint32_t rec = 5;
    std::uint8_t ov = 5, used = 5;
    EXPECT_EQ(FindInDecaTree(t.view(), nullptr, 0, &rec, &ov, &used, &status), 0);
    EXPECT_EQ(status, QXadd_eBAD_PARAMETER);
    EXPECT_EQ(rec, 0u);
    EXPECT_EQ(FindInDecaTree(t.view(), u"1", 0, nullptr, &ov, &used, &status), 0);
    EXPECT_EQ(status, QXadd_eBAD_PARAMETER);
}

TEST(DecaTree, AFullTreeRefusesAndKeepsTheRowsAlreadyTaken) {
    LocalTree t(2);
    // Three digits need the root and two more rows, but only row 2 is free. The 1 takes row 2, the
    // 2 then needs row 3, and the insertion stops there.
    Added a = Add(t.view(), u"123", false, 1);
    EXPECT_EQ(a.ok, 0);
    EXPECT_EQ(a.status, QXadd_eNO_MEMORY);
    EXPECT_EQ(t.header().FreeRowCount, 0u);
    // Unlike a refusal for a prefix or a duplicate, this one is not rolled back. Row 2 is empty
    // but reachable, so "19" can later use its slot 9 without a free row.
    EXPECT_EQ(t.row(1).Digit[1].NextRow, 2u) << "the row taken for the first digit stays linked";
    EXPECT_EQ(t.row(2).Digit[2].IndexToRec, 0u);
    EXPECT_EQ(Add(t.view(), u"4", false, 4).ok, 1) << "an entry in the root needs no row";
    EXPECT_EQ(Add(t.view(), u"19", false, 19).ok, 1) << "nor one in a row already taken";
    EXPECT_EQ(Find(t.view(), u"19", 0).record, 19u);
}

TEST(DecaTree, SizingRule) {
    struct Case {
        std::uint64_t entries, digits;
        QXadd_tStatus rc;
        std::uint32_t rows;
    } cases[] = {
        {0, 0, 0, 0},
        {1, 5, 0, 6},        // 1 + (6 - 1) x 1
        {5, 15, 0, 16},      // 1 + (4 - 1) x 5
        {10, 10, 0, 11},     // ten one-digit entries: 1 + (2 - 1) x 10
        {11, 22, 0, 22},     // d = 2: 11 rows + (3 - 2) x 11
        {100, 200, 0, 111},  // average length 2 fits in the two full levels
        {1000, 0, 0, 111},   // d = 3
        {10000000000ull, 1, 0, 1111111111u},
        {10000000001ull, 1, QXadd_eBAD_PARAMETER, 0},       // more than ten digits
        {1000, 1000000000000ull, QXadd_eBAD_PARAMETER, 0},  // beyond 32 bits
    };
    // In these cases d is the smallest number with 10^d at least the entry count: 10 entries give
    // 1, 11 give 2, 1000 give 3. The d full levels take 1, 11 or 111 rows, and the part of the
    // average length beyond them adds a row per entry and level.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.entries) + " entries of " + std::to_string(c.digits) + " digits");
        // Starts at 99 so that a refused size has to write 0 and can't leave the old value.
        std::uint32_t rows = 99;
        EXPECT_EQ(ComputeTreeRows(c.entries, c.digits, &rows), c.rc);
        EXPECT_EQ(rows, c.rows);
    }
}

// Random insertions and lookups against a model of the same rules.
TEST(DecaTree, RandomInsertionsAndLookupsAgreeWithAMapModel) {
    qx::testing::TempRoot root;  // the refusals' reports
    for (bool allow : {false, true}) {
        SCOPED_TRACE(allow ? "prefix entries allowed" : "prefix entries refused");
        // Fixed seeds make the sequence the same on each run, so a failure can be repeated.
        std::mt19937 rng(allow ? 7 : 11);
        auto random_digits = [&] {
            std::u16string s(1 + rng() % 5, u'0');
            for (auto& c : s) c = static_cast<char16_t>(u'0' + rng() % 4);  // few digits: many prefixes
            return s;
        };
        std::map<std::u16string, std::uint32_t> model;
        // Strings that begin with p sort directly after p, so looking at the one next key is
        // enough. With keys "12", "121" and "13", the key after "12" is "121", which continues it;
        // the key after "121" is "13", which doesn't.
        auto continues = [&](const std::u16string& p) {
            auto it = model.upper_bound(p);
            return it != model.end() && it->first.compare(0, p.size(), p) == 0;
        };
        // An entry of at most five digits takes at most four rows besides the root, so 600 entries
        // can't run out of rows and 55598 never mixes with the statuses under test.
        LocalTree t(1 + 600 * 5);
        for (std::uint32_t n = 1; n <= 600; ++n) {
            const std::u16string s = random_digits();
            // Stops before the full length, so only shorter entries count; an equal one is the
            // duplicate case.
            bool prefix_exists = false;
            for (std::size_t k = 1; k < s.size(); ++k) prefix_exists |= model.count(s.substr(0, k)) != 0;
            // The order decides when both relations hold, which needs allow: with "12" and "1234"
            // present, adding "123" must report 55522 and not 55523. Without allow both can't
            // hold, as the shorter entry would then be a prefix of the longer one. A duplicate
            // comes first in both settings.
            QXadd_tStatus want = model.count(s)            ? QXadd_eALREADY_EXIST
                                 : !allow && prefix_exists ? QXadd_eOVERLAP
                                 : !allow && continues(s)  ? QXadd_eUNDERLAP
                                 : continues(s)            ? QXadd_eUNDERLAP
                                 : prefix_exists           ? QXadd_eOVERLAP
                                                           : QXadd_eOK;
            const bool added = model.count(s) == 0 && (allow || (!prefix_exists && !continues(s)));
            Added a = Add(t.view(), s.c_str(), allow, n);
            ASSERT_EQ(a.ok, added ? 1 : 0) << ToUtf8(s);
            ASSERT_EQ(a.status, want) << ToUtf8(s);
            if (added) model[s] = n;
        }
        for (int q = 0; q < 3000; ++q) {
            const std::u16string s = random_digits();
            const std::uint32_t mode = static_cast<std::uint32_t>(q % 3);
            // The result when the path breaks off without an entry; the branches below replace it.
            Found want{0, 0, 0, 0, QXadd_eNOT_FOUND};
            std::size_t read = 0;  // characters the walk reads before it ends
            for (std::size_t k = 1; k <= s.size(); ++k) {
                read = k;
                const std::u16string p = s.substr(0, k);
                const bool last = k == s.size();
                auto hit = model.find(p);
                const std::uint32_t rec = hit == model.end() ? 0 : hit->second;
                // No longer entry goes on from p, so the walk ends here whatever digits remain.
                // The digit that failed counts as read: with only "12" stored, "135" ends at "13"
                // with two characters consumed.
                if (!continues(p)) {
                    if (rec != 0)
                        want = {static_cast<std::uint16_t>(last || mode != 0), rec, 0, 0,
                                last ? QXadd_eOK : QXadd_eOVERLAP};
                    break;
                }
                // The digits ran out where longer entries go on. The result is the same in the
                // three modes: the record here if there is one, else 55522.
                if (last) {
                    want = rec != 0 ? Found{1, rec, 0, 0, QXadd_eOK} : Found{0, 0, 0, 0, QXadd_eUNDERLAP};
                    break;
                }
                // Only mode 1 stops on an entry with digits left; the other modes walk on and
                // forget it.
                if (mode == 1 && rec != 0) {
                    want = {1, rec, 0, 0, QXadd_eOVERLAP};
                    break;
                }
            }
            Found f = Find(t.view(), s.c_str(), mode);
            ASSERT_EQ(f.ok, want.ok) << ToUtf8(s) << " mode " << mode;
            ASSERT_EQ(f.record, want.record) << ToUtf8(s) << " mode " << mode;
            ASSERT_EQ(f.status, want.status) << ToUtf8(s) << " mode " << mode;
            // Compared with read, because the model leaves the consumed field of want at 0.
            ASSERT_EQ(f.consumed, read) << ToUtf8(s) << " mode " << mode;
        }
        // Each entry must still be found whole at the end, so no later insertion or refusal
        // overwrote a slot or link of an earlier one.
        for (const auto& [digits, rec] : model) ASSERT_EQ(Find(t.view(), digits.c_str(), 0).record, rec);
    }
}

TEST(DecaTree, CompletionEndsOnTheEntryOfTheLowestDigits) {
    LocalTree t(20);
    ASSERT_EQ(Add(t.view(), u"12", true, 12).ok, 1);
    ASSERT_EQ(Add(t.view(), u"1234", true, 1234).ok, 1);
    ASSERT_EQ(Add(t.view(), u"1235", true, 1235).ok, 1);
    ASSERT_EQ(Add(t.view(), u"5678", true, 5678).ok, 1);
    struct Case {
        const char16_t* digits;
        std::uint32_t mode;
        QXadd_tStatus rc;
        std::uint32_t record;
        const char16_t* walked;
    } cases[] = {
        {u"12", 0, QXadd_eALREADY_EXIST, 12, u"12"},
        {u"123", 0, QXadd_eUNDERLAP, 1234, u"1234"},  // 4 is the lowest digit that ends an entry
        {u"56", 0, QXadd_eUNDERLAP, 5678, u"5678"},   // followed through two rows
        {u"12345", 0, QXadd_eNOT_FOUND, 0, u"1234"},
        {u"12345", 2, QXadd_eOVERLAP, 1234, u"1234"},
        {u"1234", 1, QXadd_eOVERLAP, 12, u"12"},
        {u"19", 0, QXadd_eNOT_FOUND, 0, u"19"},
    };
    // Mode 0 differs here from FindInDecaTree: "12345" gives 55520 and record 0, where the plain
    // lookup gives 55523 with record 1234. An exact hit is reported as 55521, so a caller must not
    // take 0 for success. The walked text keeps a digit that led nowhere, as in "19".
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8(c.digits) + " mode " + std::to_string(c.mode));
        char16_t walked[kQXadd_CompleteChars];
        std::uint8_t ov = 9;
        std::uint32_t rec = 9;
        EXPECT_EQ(CompleteInDecaTree(t.view(), c.mode, c.digits, walked, &ov, &rec), c.rc);
        EXPECT_EQ(rec, c.record);
        EXPECT_EQ(std::u16string(walked), c.walked);
    }
    char16_t walked[kQXadd_CompleteChars];
    std::uint8_t ov = 0;
    std::uint32_t rec = 0;
    EXPECT_EQ(CompleteInDecaTree(QXadd_tDecaTree{}, 0, u"1", walked, &ov, &rec), QXadd_eNOT_LOADED);
    EXPECT_EQ(CompleteInDecaTree(t.view(), 0, nullptr, walked, &ov, &rec), QXadd_eBAD_PARAMETER);
}

TEST(DigitStrings, CleanDigitStringAndLegacyIds) {
    struct Case {
        const char16_t* source;
        const char16_t* drop;
        const char16_t* allowed;
        QXadd_tStatus rc;
        const char16_t* out;
    } cases[] = {
        {u"1*2,3#4", u"*,#", u"0123456789", 0, u"1234"},
        {u"+4930", u"+", u"0123456789", 0, u"4930"},
        {u"12a3", u"*,#", u"0123456789", QXadd_eINVALID_DN, u""},
        {u"1*2", nullptr, u"0123456789", QXadd_eINVALID_DN, u""},
        {u"1*2", nullptr, nullptr, 0, u"1*2"},
        {u"", u"*", u"0123456789", 0, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8(c.source));
        // The old content must be gone after a refusal too, so a caller never sees half a number.
        std::u16string out = u"old";
        EXPECT_EQ(CleanDigitString(c.source, c.drop, c.allowed, &out), c.rc);
        EXPECT_EQ(out, c.out);
    }
    // The site gives "007" and the location "03".
    EXPECT_EQ(MakeLegacyId(7, 3), u"00703");
    EXPECT_EQ(MakeLegacyId(0, 0), u"00000");
    EXPECT_EQ(MakeLegacyId(1234, 567), u"1234567");  // longer numbers are not cut
}

// Overlap 0 leaves no digits to compare, so such a code accepts any number. In a list of codes the
// order then decides the result, as the FindMatchPfx test shows with code 64.
TEST(DigitStrings, ACodeFitsWhenTheNumberBeginsWithItsOverlapDigits) {
    struct Case {
        const char16_t* code;
        std::uint32_t overlap;
        const char16_t* number;
        bool fits;
    } cases[] = {
        {u"7123", 0, u"999", true},   // overlap 0 fits every number
        {u"7123", 2, u"2345", true},  // the last two digits "23"
        {u"7123", 2, u"1234", false},
        {u"7123", 9, u"71234", true},  // more overlap than digits: the whole code
        {u"7123", 9, u"7124", false},
        {u"7123", 4, u"712", false},  // the number is shorter than the rest
        {u"", 3, u"1", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QXadd_CodeFits(c.code, c.overlap, c.number), c.fits)
            << ToUtf8(c.code) << "/" << c.overlap << " " << ToUtf8(c.number);
}

// Load must run before BuildLocTree, which reads the location folder through ctx and stores the
// tree's descriptor in the same context.
class TreeSegments : public AddressTest {
  protected:
    // Opens a handle (loading the folders) and keeps its context.
    void Load() {
        ASSERT_EQ(QXadd_OpenHandle(u"", 1, 0, 0, 0, 0, &handle), 0u);
        ctx = handle->context;
    }
    void TearDown() override {
        // The handle is closed before the base fixture is torn down; the check covers a test whose
        // handle was never opened.
        if (handle != nullptr) QXadd_CloseHandle(&handle);
        AddressTest::TearDown();
    }
    // Builds the location-id tree of the mapped location folder into the context.
    void BuildLocTree() {
        const std::uint32_t n = QXadd_LocationCount(ctx);
        std::uint32_t rows = 0;
        // Sized for ids of two digits: three locations give 1 + (3 - 1) x 3 = 7 rows. Longer ids
        // in the fixture would need a larger digit count here.
        ASSERT_EQ(ComputeTreeRows(n, 2 * n, &rows), 0u);
        auto fill = [&](const QXadd_tDecaTree& t) -> QXadd_tStatus {
            for (std::uint32_t r = 1; r <= n; ++r) {
                QXadd_tStatus st = 0;
                const std::u16string id = qx::text::FormatUInt(QXadd_LocationRecord(ctx, r)->KTRZLocation);
                // The stored record is the location's row number in its folder, counted from 1,
                // since 0 in a slot means no entry. The return value is tested and not st, because
                // an entry added beside a prefix has a nonzero status; a refusal's status ends the
                // build.
                if (AddToDecaTree(t, id.c_str(), true, r, 0, &st) == 0) return st;
            }
            return 0;
        };
        // A current name equal to the base name, with no number, yields number 1, so the segment
        // becomes QXadd_LocTree1. A name that already has a number is kept.
        ASSERT_EQ(
            CreateDecaTree(u"QXadd_LocTree", u"QXadd_LocTree", rows, fill, &ctx->segments[kQXadd_LocTree]),
            0u);
    }
    QXadd_tHandle* handle = nullptr;
    QXadd_tNADContext* ctx = nullptr;
};

TEST_F(TreeSegments, FindLocationRecWalksTheLocationTree) {
    Load();
    BuildLocTree();
    EXPECT_EQ(ctx->segments[kQXadd_LocTree].name, u"QXadd_LocTree1");
    struct Case {
        const char16_t* id;
        QXadd_tStatus rc;
        std::uint32_t location;
    } cases[] = {
        {u"12", 0, 12},
        {u"30", 0, 30},
        {u"20", 0, 20},
        {u"2", QXadd_eUNDEFINED_LOCATION, 0},
        {u"31", QXadd_eUNDEFINED_LOCATION, 0},
        {u"3a", QXadd_eUNDEFINED_LOCATION, 0},
        {u"", QXadd_eUNDEFINED_LOCATION, 0},
        {u"1*2", QXadd_eUNDEFINED_LOCATION, 0},
    };
    // "3a" and "1*2" must be refused before the walk: the tree would read "a" as slot 0 and find
    // 30, and would skip "*" and find 12. "2" reaches a row but no entry, being only the start of
    // 20.
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8(c.id));
        // A made-up pointer that is never followed; it shows that a failed search writes null.
        const QXadd_tLocationRec* rec = reinterpret_cast<const QXadd_tLocationRec*>(1);
        EXPECT_EQ(FindLocationRec(handle, c.id, &rec), c.rc);
        if (c.rc == 0) {
            ASSERT_NE(rec, nullptr);
            EXPECT_EQ(rec->KTRZLocation, c.location);
        } else {
            EXPECT_EQ(rec, nullptr);
        }
    }
}

TEST_F(TreeSegments, ATreeUnderAnExistingNameMapsThatSegmentAndAnotherProcessSeesIt) {
    Load();
    BuildLocTree();
    // A second build under the same name fills nothing: it maps the segment.
    QXadd_tSegmentDesc again;
    bool filled = false;
    // The segment exists already, so its size is checked against three rows and the call fails
    // without running the fill.
    ASSERT_EQ(CreateDecaTree(
                  u"QXadd_LocTree1", u"QXadd_LocTree", 3,
                  [&](const QXadd_tDecaTree&) {
                      filled = true;
                      return QXadd_tStatus{0};
                  },
                  &again),
              QXadd_eFAILED)
        << "three rows is another size than the one it was made with";
    // The row count comes from the existing header, so the sizes agree. The fill may be null
    // because an existing segment is mapped as it stands.
    ASSERT_EQ(CreateDecaTree(u"QXadd_LocTree1", u"QXadd_LocTree",
                             FolderHeader(ctx->segments[kQXadd_LocTree])->TotalRows, nullptr, &again),
              0u);
    EXPECT_FALSE(filled);
    EXPECT_NE(again.address(), nullptr);
    // The second mapping holds the entries of the first build: "30" is the third location record.
    EXPECT_EQ(Find(QXadd_TreeOf(again), u"30", 0).record, 3u);

    const std::size_t bytes = ctx->segments[kQXadd_LocTree].bytes();
    struct stat st {};
    const std::string shm = "/dev/shm" + qx::win::SharedObjectName("osa", "QXadd_LocTree1");
    ASSERT_EQ(::stat(shm.c_str(), &st), 0) << shm;
    // Only the owning user may read or write the segment.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The child maps the segment through its own descriptor; its exit codes 1 to 3 tell which step
    // failed.
    int rc = qx::testing::RunInChild([&] {
        QXadd_tSegmentDesc mine;
        if (GetDecaTree(u"QXadd_LocTree1", bytes, &mine) != 0) return 1;
        if (Find(QXadd_TreeOf(mine), u"20", 0).record != 2) return 2;
        QXadd_tSegmentDesc none;
        return GetDecaTree(u"QXadd_LocTree2", bytes, &none) == QXadd_eNOT_LOADED ? 0 : 3;
    });
    EXPECT_EQ(rc, 0);
    QXadd_tSegmentDesc empty;
    // With 0 rows neither a segment nor a fill is needed, but the name is stored, so a later build
    // can go on from its number.
    ASSERT_EQ(CreateDecaTree(u"QXadd_TxTree7", u"QXadd_TxTree", 0, nullptr, &empty), 0u);
    EXPECT_EQ(empty.name, u"QXadd_TxTree7");
    EXPECT_EQ(empty.address(), nullptr) << "a tree without entries is not made";
    // What follows the base name must be a number; "X" is refused before a segment is made.
    EXPECT_EQ(CreateDecaTree(u"QXadd_TxTreeX", u"QXadd_TxTree", 1, nullptr, &empty), QXadd_eBAD_PARAMETER);
}

TEST_F(TreeSegments, ARowNumberOverwrittenByAnotherProcessFailsTheLookupWithAReport) {
    Load();
    BuildLocTree();
    const QXadd_tDecaTree tree = QXadd_TreeOf(ctx->segments[kQXadd_LocTree]);
    // Shows that the tree is intact before the child changes it, so the later failures come from
    // the overwritten links.
    ASSERT_EQ(Find(tree, u"12", 0).record, 1u);
    const std::size_t bytes = tree.bytes;
    int rc = qx::testing::RunInChild([&] {
        QXadd_tSegmentDesc mine;
        if (GetDecaTree(u"QXadd_LocTree1", bytes, &mine) != 0) return 1;
        auto* rows = reinterpret_cast<QXadd_tDecaNode*>(mine.address() + sizeof(QXadd_tFolderHeader));
        // All ten root slots now lead to row 65535. A lookup of two digits has to follow one of
        // them, while the mapping is far too small to hold that row.
        for (auto& slot : rows[0].Digit) slot.NextRow = 0xFFFF;
        return 0;
    });
    ASSERT_EQ(rc, 0);
    for (const char16_t* id : {u"12", u"20", u"30"}) {
        Found f = Find(tree, id, 0);
        EXPECT_EQ(f.ok, 0);
        EXPECT_EQ(f.status, QXadd_eFAILED) << ToUtf8(id);
    }
    const QXadd_tLocationRec* rec = nullptr;
    // FindLocationRec turns the damaged tree into 55515, so its caller can't tell this from an
    // unknown location except by the report.
    EXPECT_EQ(FindLocationRec(handle, u"12", &rec), QXadd_eUNDEFINED_LOCATION);
    char16_t walked[kQXadd_CompleteChars];
    std::uint8_t ov = 0;
    std::uint32_t record = 0;
    EXPECT_EQ(CompleteInDecaTree(tree, 0, u"1", walked, &ov, &record), QXadd_eFAILED);
    EXPECT_NE(Events().find("FindInDecaTree - Row number outside the tree: 65535"), std::string::npos);

    // A header whose counts outgrow the mapping is bounded by the mapping.
    auto* h = reinterpret_cast<QXadd_tFolderHeader*>(tree.base);
    // Row 65535 now lies below TotalRows, so only the check against the mapped size can still
    // refuse it.
    h->TotalRows = 0xFFFFFFFF;
    h->FirstFreeRow = 0xFFFFFFF0;
    // A count above 0 lets the insertion get as far as FirstFreeRow; with none free it could end
    // with 55598 instead.
    h->FreeRowCount = 5;
    // Slot 7 gets no link, so "777" must take a row from the free chain and meets the bad
    // FirstFreeRow, not the bad link that the child wrote.
    reinterpret_cast<QXadd_tDecaNode*>(tree.base + sizeof(QXadd_tFolderHeader))[0].Digit[7].NextRow = 0;
    for (const char16_t* id : {u"12", u"99"}) EXPECT_EQ(Find(tree, id, 0).status, QXadd_eFAILED);
    Added a = Add(tree, u"777", false, 4);
    EXPECT_EQ(a.ok, 0);
    EXPECT_EQ(a.status, QXadd_eFAILED);
}

TEST_F(TreeSegments, FindMatchPfxTriesTheNamedCodeThenTheDirectory) {
    // Set before Load, which reads the folders. The SMTP case below makes no directory read, so
    // its prefix 4 has to be in the folders by then.
    dir.codes = {NetCode{u"12", u"5", kQXadd_CodeCdp, 1}, NetCode{u"12", u"7123", kQXadd_CodeEsn, 2},
                 NetCode{u"12", u"64", kQXadd_CodeEsn, 0}, NetCode{u"12", u"4", kQXadd_CodeSmtp, 1}};
    dir.locations[0].dialplan = kQXadd_DialPlanEsn | kQXadd_DialPlanCdp;
    Load();
    NadToken t;
    ASSERT_EQ(EnterNAD(ctx, kQXadd_LockRead, 1, &t), 0u);
    // A copy, so the codes set below change neither the shared folder nor what other lookups see,
    // and the record can be used after the lock is left.
    QXadd_tLocationRec loc = *QXadd_LocationRecord(ctx, 1);
    LeaveNAD(ctx, kQXadd_LockRead, 1, t);
    ASSERT_EQ(loc.KTRZLocation, 12u);
    qx::text::CopyBounded(loc.DialPfx, kQXadd_CodeChars, u"7123");
    loc.DialPfxOverlap = 2;
    loc.DialPfxType = kQXadd_CodeEsn;
    qx::text::CopyBounded(loc.AdrCode, kQXadd_CodeChars, u"5");
    loc.AdrCodeOverlap = 1;
    loc.AdrCodeType = kQXadd_CodeCdp;
    struct Case {
        const char* name;
        std::uint32_t type, which;
        const char16_t* number;
        QXadd_tStatus rc;
        const char16_t* code;
        int reads;  // directory reads
    } cases[] = {
        {"the dialing prefix fits", kQXadd_CodeEsn, kQXadd_MatchDialPfx, u"2345", 0, u"7123", 0},
        {"the addressing code fits", kQXadd_CodeCdp, kQXadd_MatchAdrCode, u"51", 0, u"5", 0},
        {"the SMTP record's prefix fits", kQXadd_CodeSmtp, kQXadd_MatchSmtp, u"4000", 0, u"4", 0},
        {"no fit: the directory's second ESN code", kQXadd_CodeEsn, kQXadd_MatchDialPfx, u"1234", 0, u"", 1},
        {"another type: straight to the directory", kQXadd_CodeCdp, kQXadd_MatchDialPfx, u"5", 0, u"5", 1},
        {"nothing fits", kQXadd_CodeCdp, kQXadd_MatchAdrCode, u"6", QXadd_eNOT_FOUND, u"", 1},
    };
    // For "1234" the dialing prefix 7123 with overlap 2 needs a number beginning with "23". The
    // directory then offers 7123 again, which fails again, and 64 with overlap 0, which fits. In
    // the case after it the dialing prefix is an ESN code but CDP is asked for, so it is passed
    // over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QXadd_net_tCode code;
        // The pattern has no terminator, so the code must be written on success and emptied when
        // nothing fits for the text compared below to be right.
        std::memset(&code, 0x55, sizeof(code));
        // The difference in reads shows whether the named code was enough or the directory was
        // asked.
        const int before = dir.reads;
        EXPECT_EQ(FindMatchPfx(handle, &loc, c.type, c.which, c.number, &code), c.rc);
        EXPECT_EQ(dir.reads - before, c.reads);
        const std::u16string got(code.code, qx::text::LengthBounded(code.code, std::size(code.code)));
        // The overlap-0 code 64 fits every number: the directory's first fitting code wins.
        EXPECT_EQ(got, c.reads == 1 && c.rc == 0 && c.type == kQXadd_CodeEsn ? u"64" : c.code);
        if (c.rc == 0) {
            EXPECT_EQ(code.kind, c.type);
            EXPECT_EQ(std::u16string(code.locationid), u"12");
        }
    }
    dir.fail = true;
    QXadd_net_tCode code;
    // The number "6" doesn't fit the addressing code 5, so the search has to reach the failing
    // directory.
    EXPECT_EQ(FindMatchPfx(handle, &loc, kQXadd_CodeCdp, kQXadd_MatchAdrCode, u"6", &code), QXadd_eFAILED);
    EXPECT_NE(Events().find("FindMatchPfx - QXadd_netGetCodeList returns error"), std::string::npos);
    // The directory still fails here, so 55503 shows that the missing number is noticed before any
    // read.
    EXPECT_EQ(FindMatchPfx(handle, &loc, kQXadd_CodeCdp, kQXadd_MatchAdrCode, nullptr, &code),
              QXadd_eBAD_PARAMETER);
}

}  // namespace
