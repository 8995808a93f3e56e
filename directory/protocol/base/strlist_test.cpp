/*
 * Exercises the string-array operations with GoogleTest, with an eye on who owns the texts
 * afterwards. Comparing pointers tells a text that was moved from one that was copied, while
 * contents are compared by turning an array into a vector of strings.
 */
#include "directory/protocol/base/strlist.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// strlist_free passes each entry to free, so texts put into a list must be heap blocks, not
// literals.
char* Dup(const char* s) {
    return strdup(s);
}

// The strings are copies, so the result outlives the list. A null list gives an empty vector, just
// as an array holding only the null end does.
std::vector<std::string> Items(char** list) {
    std::vector<std::string> out;
    for (int i = 0; list && list[i]; ++i) out.emplace_back(list[i]);
    return out;
}

TEST(Strlist, AddToEmptyGivesOneTextAndTheNullEnd) {
    char** list = nullptr;
    char* text = Dup("dc=example");
    strlist_add(&list, text);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list[0], text);  // the pointer itself, no copy
    EXPECT_EQ(list[1], nullptr);
    // The first add filled both slots of the new array, so this call and the next take the growing
    // path.
    strlist_add(&list, Dup("o=two"));
    strlist_add(&list, Dup("o=three"));
    EXPECT_EQ(Items(list), (std::vector<std::string>{"dc=example", "o=two", "o=three"}));
    EXPECT_EQ(strlist_count(list), 3);
    strlist_free(list);
}

TEST(Strlist, MergeMovesPointersAndCounts) {
    char** a = nullptr;
    strlist_add(&a, Dup("a"));
    char** b = nullptr;
    strlist_add(&b, Dup("b"));
    strlist_add(&b, Dup("c"));
    // Kept from before the merge, so that a[1] can be shown to hold the same pointer and not just
    // an equal text.
    char* b0 = b[0];
    EXPECT_EQ(strlist_merge(&a, b), 3);
    EXPECT_EQ(a[1], b0);
    EXPECT_EQ(Items(a), (std::vector<std::string>{"a", "b", "c"}));
    std::free(b);  // the texts now belong to "a"
    char** none = nullptr;
    EXPECT_EQ(strlist_merge(&none, nullptr), 0);
    EXPECT_EQ(none, nullptr);
    // Merging into a null list allocates its array and fills it with the three pointers of "a".
    // Both arrays now refer to the same texts, so only the array of "none" is freed here and
    // strlist_free(a) releases the texts once.
    EXPECT_EQ(strlist_merge(&none, a), 3);
    std::free(none);
    strlist_free(a);
}

TEST(Strlist, HasComparesWithoutCase) {
    char** list = nullptr;
    strlist_add(&list, Dup("cn"));
    strlist_add(&list, Dup("objectClass"));
    struct Case {
        const char* name;
        const char* text;
        int want;
    } cases[] = {
        {"upper finds lower", "CN", 1},
        {"mixed", "OBJECTclass", 1},
        {"prefix is not equal", "c", 0},
        {"longer is not equal", "cnx", 0},
        {"empty", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(strlist_has(list, c.text), c.want);
    }
    EXPECT_EQ(strlist_has(nullptr, "cn"), 0);
    strlist_free(list);
}

TEST(Strlist, DupCopiesEveryText) {
    EXPECT_EQ(strlist_dup(nullptr), nullptr);
    char** list = nullptr;
    strlist_add(&list, Dup("x"));
    strlist_add(&list, Dup("y"));
    char** copy = strlist_dup(list);
    ASSERT_NE(copy, nullptr);
    // Equal contents alone would also hold if the pointers were shared; differing addresses show a
    // real copy.
    EXPECT_NE(copy[0], list[0]);
    EXPECT_EQ(Items(copy), Items(list));
    strlist_free(list);
    EXPECT_EQ(Items(copy), (std::vector<std::string>{"x", "y"}));  // independent of the original
    strlist_free(copy);
}

TEST(Strlist, SplitLikeStrtok) {
    struct Case {
        const char* name;
        const char* text;
        const char* seps;
        std::vector<std::string> want;
    } cases[] = {
        {"runs give no empty entries", "a,,b", ",", {"a", "b"}},
        {"leading and trailing separators", ",a,b,", ",", {"a", "b"}},
        {"any of several separators", "a b\tc,d", " \t,", {"a", "b", "c", "d"}},
        {"no separator", "abc", ",", {"abc"}},
        {"only separators", ",,,", ",", {}},
        {"empty text", "", ",", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The split writes NULs into its input, so each case gets a writable buffer of its own.
        std::string buf = c.text;
        char** pieces = strlist_split(buf.data(), c.seps);
        // Holds for the cases without pieces too: they return an allocated array whose first entry
        // is null, and it still has to be freed.
        ASSERT_NE(pieces, nullptr);
        EXPECT_EQ(Items(pieces), c.want);
        strlist_free(pieces);
    }
    char** none = strlist_split(nullptr, ",");
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none[0], nullptr);
    strlist_free(none);
}

}  // namespace
