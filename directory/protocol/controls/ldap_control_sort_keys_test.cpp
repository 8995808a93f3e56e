#include "directory/protocol/controls/ldap_control_sort_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "directory/protocol/controls/ldap_control_codes.h"

namespace {

struct Key {
    std::string type;
    const char* rule;  // none: no rule
    int reverse;
};

std::vector<Key> Keys(LDAPSortKey** array) {
    std::vector<Key> out;
    for (LDAPSortKey** k = array; k && *k; ++k) {
        out.push_back({(*k)->sk_attrtype, (*k)->sk_matchruleoid, (*k)->sk_reverseorder});
    }
    return out;
}

void ExpectKeys(LDAPSortKey** array, const std::vector<Key>& want) {
    std::vector<Key> got = Keys(array);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("key " + std::to_string(i));
        EXPECT_EQ(got[i].type, want[i].type);
        if (want[i].rule) {
            ASSERT_NE(got[i].rule, nullptr);
            EXPECT_STREQ(got[i].rule, want[i].rule);
        } else {
            EXPECT_EQ(got[i].rule, nullptr);
        }
        EXPECT_EQ(got[i].reverse, want[i].reverse);
    }
}

TEST(SortKeysParse, KeysRulesAndReverseFlags) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<Key> want;
    } cases[] = {
        {"one key", "cn", {{"cn", nullptr, 0}}},
        {"two keys with rule and reverse", "cn -sn:2.5.13.3", {{"cn", nullptr, 0}, {"sn", "2.5.13.3", 1}}},
        {"colon without rule", "cn:", {{"cn", nullptr, 0}}},
        {"colon then blank", "cn: sn", {{"cn", nullptr, 0}, {"sn", nullptr, 0}}},
        {"many minus signs", "---cn", {{"cn", nullptr, 1}}},
        {"minus inside type is part of it", "s-n", {{"s-n", nullptr, 0}}},
        {"leading and trailing white space", " \t cn  \n", {{"cn", nullptr, 0}}},
        {"colon inside rule is part of it", "cn:a:b", {{"cn", "a:b", 0}}},
        {"tabs separate keys", "a\tb:r\t-c", {{"a", nullptr, 0}, {"b", "r", 0}, {"c", nullptr, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LDAPSortKey** keys = reinterpret_cast<LDAPSortKey**>(1);
        ASSERT_EQ(sort_keys_parse(&keys, c.text), kLdapCtrlSuccess);
        ExpectKeys(keys, c.want);
        sort_keys_free(keys);
    }
}

TEST(SortKeysParse, Failures) {
    struct Case {
        const char* name;
        const char* text;
        int want;
    } cases[] = {
        {"no text", nullptr, kLdapCtrlParamError},
        {"empty text", "", kLdapCtrlParamError},
        {"only white space", " \t\n ", kLdapCtrlParamError},
        // Two runs are counted, but the minus sign and cn make one key.
        {"minus, blank, type", "- cn", -1},
        {"lone minus", "-", -1},
        {"second key without type", "cn -", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LDAPSortKey** keys = reinterpret_cast<LDAPSortKey**>(1);
        EXPECT_EQ(sort_keys_parse(&keys, c.text), c.want);
        EXPECT_EQ(keys, nullptr);
    }
}

TEST(SortKeyList, AddGrowsAndKeepsArrayTerminated) {
    CQXldpSortKeyList list;
    EXPECT_FALSE(list.IsReadOnly());
    EXPECT_EQ(list.GetArray(), nullptr);
    for (int i = 0; i < 25; ++i) {
        std::string type = "attr" + std::to_string(i);
        ASSERT_EQ(list.Add(type.c_str(), i % 2 ? "rule" : nullptr, static_cast<char>(i % 3)),
                  kLdapCtrlSuccess);
        ASSERT_EQ(list.Count(), i + 1);
        ASSERT_EQ(list.GetArray()[i + 1], nullptr);
    }
    EXPECT_STREQ(list.Get(24)->sk_attrtype, "attr24");
    EXPECT_EQ(list.Get(24)->sk_matchruleoid, nullptr);
    EXPECT_STREQ(list.Get(23)->sk_matchruleoid, "rule");
    EXPECT_EQ(list.Get(23)->sk_reverseorder, 2);  // kept as given
    EXPECT_EQ(list.Get(25), nullptr);
    EXPECT_EQ(list.Get(-1), nullptr);
    EXPECT_EQ(list.Add(nullptr, "rule", 0), kLdapCtrlParamError);
    EXPECT_EQ(list.Count(), 25);
}

TEST(SortKeyList, ParseReplacesKeysAndFailureEmptiesList) {
    CQXldpSortKeyList list;
    ASSERT_EQ(list.Add("old", nullptr, 0), kLdapCtrlSuccess);
    ASSERT_EQ(list.Parse("cn -sn:2.5.13.3"), kLdapCtrlSuccess);
    ExpectKeys(list.GetArray(), {{"cn", nullptr, 0}, {"sn", "2.5.13.3", 1}});
    EXPECT_EQ(list.Count(), 2);
    // After a parse the list still grows with Add.
    ASSERT_EQ(list.Add("mail", nullptr, 1), kLdapCtrlSuccess);
    ExpectKeys(list.GetArray(), {{"cn", nullptr, 0}, {"sn", "2.5.13.3", 1}, {"mail", nullptr, 1}});

    EXPECT_EQ(list.Parse("- cn"), -1);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Get(0), nullptr);
}

TEST(SortKeyList, ReadOnlyOverForeignArray) {
    LDAPSortKey** keys = nullptr;
    ASSERT_EQ(sort_keys_parse(&keys, "a b c"), kLdapCtrlSuccess);
    {
        CQXldpSortKeyList list(keys);
        EXPECT_TRUE(list.IsReadOnly());
        EXPECT_EQ(list.Count(), 3);
        EXPECT_STREQ(list.Get(2)->sk_attrtype, "c");
        EXPECT_EQ(list.Add("d", nullptr, 0), kLdapCtrlNotSupported);
        EXPECT_EQ(list.Parse("d"), kLdapCtrlNotSupported);
        EXPECT_EQ(list.Count(), 3);
    }
    // The list did not free the array it borrowed.
    ExpectKeys(keys, {{"a", nullptr, 0}, {"b", nullptr, 0}, {"c", nullptr, 0}});
    sort_keys_free(keys);
}

}  // namespace
