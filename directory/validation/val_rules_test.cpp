#include <gtest/gtest.h>

#include "directory/validation/val_base.h"
#include "directory/validation/val_test_util.h"

namespace {

using qx::test::Entries;
using qx::test::ErrEntry;
using qx::test::OcTestClass;

struct RuleCase {
    const char* name;
    const char* attr;
    std::vector<const char16_t*> values;
    long want;
    std::vector<ErrEntry> entries;
};

void RunRuleCases(const std::vector<RuleCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CQXBeAttributeMap map;
        ASSERT_NE(map.AddAttribute(c.attr, nullptr, OcTestClass(3)), nullptr);
        CQXBeAttribute* a = map.GetAttribute(c.attr);
        for (const char16_t* v : c.values) a->AddValue(v);
        CQXldpErrorStr rec;
        CQXBeOcValBaseClass val(OcTestClass(3), qx::test::OcTestMap(), nullptr, &rec, &map, &map, nullptr,
                                false);
        EXPECT_EQ(val.CheckAttribRules(*a), c.want);
        EXPECT_EQ(Entries(rec), c.entries);
    }
}

TEST(ValidationRules, TypeRuleTable) {
    RunRuleCases({
        {"N stops at the first failing rule",
         "rnum10",
         {u"12345678901", u"12a"},
         60692,
         {{60606, 0, "rnum10", "2", ""}}},
        {"N single value has no position", "rnum10", {u"1a"}, 60692, {{60606, 0, "rnum10", "", ""}}},
        {"star alone", "rstar", {u"***"}, 60692, {{60606, 0, "rstar", "", ""}}},
        {"star with digits", "rstar", {u"*12"}, 0, {}},
        {"zeros alone", "rzero", {u"000"}, 60692, {{60606, 0, "rzero", "", ""}}},
        {"zero inside", "rzero", {u"010"}, 0, {}},
        {"dotted four parts", "rdot", {u"10.0.0.1"}, 0, {}},
        {"dotted six parts", "rdot", {u"1.2.3.4.5.6"}, 0, {}},
        {"dotted three parts", "rdot", {u"10.0.0"}, 60692, {{60606, 0, "rdot", "", ""}}},
        {"dotted part too big", "rdot", {u"10.0.0.256"}, 60692, {{60606, 0, "rdot", "", ""}}},
        {"dotted empty last part", "rdot", {u"1.2.3.4."}, 60692, {{60606, 0, "rdot", "", ""}}},
        {"mail", "rmail", {u"a@b.c"}, 0, {}},
        {"mail too short", "rmail", {u"a@b."}, 60692, {{60606, 0, "rmail", "", ""}}},
        {"alnum", "ralnum", {u"abc12"}, 0, {}},
        {"alnum refuses a dash", "ralnum", {u"ab-1"}, 60692, {{60606, 0, "ralnum", "", ""}}},
        {"hex", "rhex", {u"0aF9"}, 0, {}},
        {"S values", "rs", {u"0", u"1", u"3", u"5", u"2"}, 60692, {{60606, 0, "rs", "5", ""}}},
        {"F signs", "rfone", {u"+1-2"}, 0, {}},
        {"I one sign", "risign", {u"-12"}, 0, {}},
        {"I two signs", "risign", {u"+-12"}, 60692, {{60606, 0, "risign", "", ""}}},
        {"unknown letter", "rbadtype", {u"1"}, 60693, {{60693, 0, "rbadtype", "TYPE", ""}}},
        {"bad value among five",
         "rnum10",
         {u"1", u"2", u"x", u"4", u"5"},
         60692,
         {{60606, 0, "rnum10", "3", ""}}},
        {"empty values skip TYPE", "rnum10", {u"", u"1"}, 0, {}},
    });
}

TEST(ValidationRules, LengthRangeAndCountTables) {
    RunRuleCases({
        {"too short", "rlen", {u"a"}, 60692, {{60637, 0, "rlen", "", ""}}},
        {"too long", "rlen", {u"abcdef"}, 60692, {{60636, 0, "rlen", "", ""}}},
        {"length defaults", "rlenplus", {u"", u"anything"}, 0, {}},
        {"two pluses", "rlenbad", {u"abcd"}, 60693, {{60693, 0, "rlenbad", "LENGTH", ""}}},
        {"length letter", "rlenletter", {u"a"}, 60693, {{60693, 0, "rlenletter", "LENGTH", ""}}},
        {"signed range low", "rint", {u"-100"}, 0, {}},
        {"signed range high", "rint", {u"100"}, 0, {}},
        {"signed range too big", "rint", {u"101"}, 60692, {{60638, 0, "rint", "", ""}}},
        {"signed range too small", "rint", {u"-101"}, 60692, {{60639, 0, "rint", "", ""}}},
        {"unsigned pair upside down", "rnumrange", {u"5"}, 60693, {{60693, 0, "rnumrange", "RANGE", ""}}},
        {"short width", "rshort", {u"65535"}, 0, {}},
        {"short width over", "rshort", {u"65536"}, 60692, {{60638, 0, "rshort", "", ""}}},
        {"range letter unknown", "rrangeletter", {u"1"}, 60693, {{60693, 0, "rrangeletter", "RANGE", ""}}},
        {"count two", "rcount", {u"a", u"b"}, 0, {}},
        {"count one", "rcount", {u"a"}, 0, {}},
        {"count three", "rcount", {u"a", u"b", u"c"}, 60692, {{60634, 0, "rcount", "", ""}}},
        {"count none", "rcount", {}, 60692, {{60635, 0, "rcount", "", ""}}},
        {"count without constraint", "rcountnc", {u"a"}, 60693, {{60693, 0, "rcountnc", "COUNT", ""}}},
        {"a clear passes every rule", "rcountclr", {u""}, 0, {}},
    });
}

// A value beyond 32 bits must never wrap into range.
TEST(ValidationRulesRegression, RangeReadsValuesBeyond32BitsAsOutOfRange) {
    RunRuleCases({
        {"2^32 + 5 unsigned", "runsigned", {u"4294967301"}, 60692, {{60638, 0, "runsigned", "", ""}}},
        {"2^32 - 1 unsigned", "runsigned", {u"4294967295"}, 0, {}},
        {"2^32 + 5 against 100", "rint", {u"4294967301"}, 60692, {{60638, 0, "rint", "", ""}}},
        {"-2^32 - 5 against -100", "rint", {u"-4294967301"}, 60692, {{60639, 0, "rint", "", ""}}},
        {"signed just past", "rsigned", {u"2147483648"}, 60692, {{60638, 0, "rsigned", "", ""}}},
        {"far beyond 64 bits",
         "rsigned",
         {u"99999999999999999999999"},
         60692,
         {{60638, 0, "rsigned", "", ""}}},
    });
}

TEST(ValidationRules, CheckAttribListChecksEveryAttributeAndReturnsTheFirstCode) {
    CQXBeAttributeMap map;
    map.SetObjectClass(OcTestClass(3));
    map.AddAttribute("rbadtype", u"1");  // 60693, first in name order
    map.AddAttribute("rlen", u"a");      // 60692
    map.AddAttribute("rnum10", u"5");    // passes
    CQXldpErrorStr rec;
    CQXBeOcValBaseClass val(OcTestClass(3), qx::test::OcTestMap(), nullptr, &rec, &map, &map, nullptr, false);
    EXPECT_EQ(val.CheckAttribList(map), 60693);
    EXPECT_EQ(Entries(rec).size(), 2u);
    CQXldpErrorStr rec2;
    CQXBeOcValBaseClass del(OcTestClass(3), qx::test::OcTestMap(), nullptr, &rec2, &map, ValEmptyRequestMap(),
                            nullptr, false);
    EXPECT_EQ(del.ValidateAdd(), 0);  // the empty request map of deletes
    EXPECT_EQ(del.ValidateDelete(), 60693);
}

TEST(ValidationChecks, HelpersAppendTheirEntries) {
    CQXBeAttributeMap map;
    map.SetObjectClass(OcTestClass(3));
    map.AddAttribute("rnum10", u"12*");
    map.GetAttribute("rnum10")->AddValue(u"");
    const CQXBeAttribute& a = *map.GetAttribute("rnum10");
    CQXldpErrorStr rec;
    CQXBeOcValBaseClass val(OcTestClass(3), qx::test::OcTestMap(), nullptr, &rec, &map, &map, nullptr, false);
    EXPECT_TRUE(val.CheckNotEmpty(a));
    EXPECT_TRUE(val.CheckDigitsOrChars(a, nullptr));
    EXPECT_FALSE(val.CheckDigitsOrChars(a, u"*"));
    EXPECT_TRUE(val.CheckLengthBetween(a, 1, 3));
    EXPECT_FALSE(val.CheckLengthBetween(a, 0, 3));
    EXPECT_FALSE(CQXBeOcValBaseClass::HasInvalidChar(u"", nullptr));
    EXPECT_TRUE(CQXBeOcValBaseClass::HasInvalidChar(u"1a", u"b"));
    std::vector<ErrEntry> want = {
        {60605, 0, "rnum10", "", ""}, {60606, 0, "rnum10", "", ""}, {60606, 0, "rnum10", "", ""}};
    EXPECT_EQ(Entries(rec), want);
}

}  // namespace
