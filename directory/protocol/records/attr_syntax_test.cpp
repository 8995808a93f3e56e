/*
 * Takes the syntax table through its whole life in one test: defaults, two additions, a refused
 * duplicate, case-blind look-ups and release. The table is global, so the test also leaves it
 * empty.
 */
#include "directory/protocol/records/attr_syntax.h"

#include <gtest/gtest.h>

namespace {

TEST(AttrSyntax, EveryTypeIsCaseIgnoreUnlessTheTableSaysOtherwise) {
    EXPECT_EQ(attr_type_syntax("cn"), kSyntaxCaseIgnore);
    EXPECT_EQ(attr_type_syntax(nullptr), kSyntaxCaseIgnore);

    ASSERT_EQ(attr_syntax_add("telephoneNumber", kSyntaxCaseIgnore | kSyntaxTelephone), 0);
    ASSERT_EQ(attr_syntax_add("member", kSyntaxCaseIgnore | kSyntaxDn), 0);
    EXPECT_EQ(attr_syntax_add("TELEPHONENUMBER", kSyntaxCaseIgnore), -1);  // already there

    EXPECT_EQ(attr_type_syntax("telephonenumber"), kSyntaxCaseIgnore | kSyntaxTelephone);
    EXPECT_EQ(attr_type_syntax("MEMBER"), kSyntaxCaseIgnore | kSyntaxDn);
    EXPECT_EQ(attr_type_syntax("cn"), kSyntaxCaseIgnore);

    // Two, not three: the refused duplicate was not stored.
    EXPECT_EQ(attr_syntax_release(), 2);
    EXPECT_EQ(attr_type_syntax("member"), kSyntaxCaseIgnore);
    EXPECT_EQ(attr_syntax_release(), 0);
}

}  // namespace
