/*
 * Checks how entries are built through clBeiEntry and read back through clBeiAttrIter. Most cases
 * share a fixture that holds a fresh heap entry and releases it afterwards. They compare the DN,
 * the number of attributes and the values flattened to text, which shows both merging and order.
 */
#include "directory/protocol/backends/bei_entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "directory/protocol/backends/bei_attr_iter.h"

namespace {

// "type=value" for every value of the held entry, in order.
std::vector<std::string> Values(const clBeiEntry& e) {
    std::vector<std::string> out;
    clBeiAttrIter it;
    while (it.NextAttr(e)) {
        berval* v = nullptr;
        // FirstValue and NextValue return 0 for a value and 1 at the end, so an attribute without
        // values adds nothing to the list.
        for (int rc = it.FirstValue(&v); rc == 0; rc = it.NextValue(&v))
            out.push_back(std::string(it.GetType()) + "=" + std::string(v->bv_val, v->bv_len));
    }
    return out;
}

// Counts attributes directly from the list, because Values cannot tell one attribute with two
// values from two attributes of the same type.
int AttrCount(const clBeiEntry& e) {
    int n = 0;
    for (SdAttribute* a = e.GetFirstAttr(); a; a = a->next) ++n;
    return n;
}

class BeiEntry : public ::testing::Test {
  protected:
    void SetUp() override { entry.Create(nullptr); }
    void TearDown() override { entry.Release(); }
    clBeiEntry entry;
};

TEST_F(BeiEntry, TypeDnSetsTheDnOnceAndAddsNoAttribute) {
    EXPECT_EQ(entry.ptAdd("DN", "cn=a , o=x", 5, 1), &entry);
    EXPECT_STREQ(entry.GetDn(), "cn=a,o=x");  // normalised; the length is not used
    EXPECT_EQ(entry.ptAdd("dn", "cn=b", 4, 1), &entry);
    EXPECT_STREQ(entry.GetDn(), "cn=a,o=x");
    EXPECT_EQ(AttrCount(entry), 0);
}

TEST_F(BeiEntry, AnEmptyDnCountsAsMissingOnlyForPtAddDn) {
    entry.SetDn("");
    // ptAdd looks only for a null DN, so the empty one set above stays; ptAddDn also looks at the
    // first character and replaces it.
    entry.ptAdd("dn", "cn=b", 4, 1);
    EXPECT_STREQ(entry.GetDn(), "");
    entry.ptAddDn("cn=c");
    EXPECT_STREQ(entry.GetDn(), "cn=c");
    entry.ptAddDn("cn=d");
    EXPECT_STREQ(entry.GetDn(), "cn=c");
}

TEST_F(BeiEntry, NegativeLengthsChangeNothing) {
    EXPECT_EQ(entry.ptAdd("cn", "abc", -1, 1), &entry);
    EXPECT_EQ(entry.ptAppend("cn", "abc", -1, 1), &entry);
    // ptAddStr turns the null text into length -1, which takes the same early return.
    EXPECT_EQ(entry.ptAddStr("cn", nullptr, 1), &entry);
    EXPECT_EQ(AttrCount(entry), 0);
}

TEST_F(BeiEntry, AddMergesByTypeAndAppendAlwaysMakesANewAttribute) {
    entry.ptAddStr("cn", "one", 1);
    entry.ptAddStr("CN", "two", 1);
    EXPECT_EQ(AttrCount(entry), 1);
    entry.ptAppendStr("sn", "x", 1);
    entry.ptAppendStr("sn", "y", 1);
    // One merged "cn" and two separate "sn" attributes make 3.
    EXPECT_EQ(AttrCount(entry), 3);
    EXPECT_EQ(Values(entry), (std::vector<std::string>{"cn=one", "cn=two", "sn=x", "sn=y"}));
    // A value may hold any octets, NUL included.
    entry.ptAdd("photo", "a\0b", 3, 1);
    // The 9 is 6 characters of "photo=" plus 3 octets; without an explicit length the expected
    // string would stop at the NUL.
    EXPECT_EQ(Values(entry).back(), std::string("photo=a\0b", 9));
}

TEST_F(BeiEntry, CopyFlagDecidesBetweenALowerCasedCopyAndTheCallersText) {
    static const char kBorrowed[] = "MailBox";
    entry.ptAddStr(kBorrowed, "1", 0);
    entry.ptAddStr("GivenName", "g", 1);
    SdAttribute* first = entry.GetFirstAttr();
    // This compares pointers, not text: the entry must hold the caller's own array.
    EXPECT_EQ(first->type, kBorrowed);
    EXPECT_STREQ(first->next->type, "givenname");
}

TEST_F(BeiEntry, SchemaMapFormsBorrowTheAttributesName) {
    struct FakeSchemaAttr {
        const char* GetName() const { return "mailboxNumber"; }
    } attr;
    entry.ptAddById(&attr, "100");
    entry.ptAddWideById(&attr, u"101");
    entry.ptAppendById(&attr, "102");
    entry.ptAppendWideById(&attr, u"103");
    // 100 and 101 merge into one attribute, while 102 and 103 each make their own, giving 3.
    EXPECT_EQ(AttrCount(entry), 3);
    EXPECT_STREQ(entry.GetFirstAttr()->type, "mailboxNumber");  // borrowed: no lower-cased copy
    EXPECT_NE(entry.GetFirstAttr()->borrowed, 0);
    EXPECT_EQ(Values(entry), (std::vector<std::string>{"mailboxNumber=100", "mailboxNumber=101",
                                                       "mailboxNumber=102", "mailboxNumber=103"}));
}

TEST_F(BeiEntry, WideValuesArriveAsUtf8) {
    entry.ptAddWide("cn", u"M\u00fcller", 1);
    entry.ptAppendWide("sn", u"\u6f22", 1);
    // U+00FC becomes the two octets C3 BC, and U+6F22 the three octets E6 BC A2.
    EXPECT_EQ(Values(entry), (std::vector<std::string>{"cn=M\xc3\xbcller", "sn=\xe6\xbc\xa2"}));
}

TEST_F(BeiEntry, ReleaseHonoursBothKeepFlags) {
    SdEntry* held = entry.GetEntry();
    // Each flag is set alone in turn, which proves that either one is enough to stop Release.
    held->keep = 1;
    entry.Release();
    EXPECT_EQ(entry.GetEntry(), held);
    held->keep = 0;
    entry.SetKeep(1);
    entry.Release();
    EXPECT_EQ(entry.GetEntry(), held);
    entry.SetKeep(0);
    entry.Release();
    EXPECT_EQ(entry.GetEntry(), nullptr);
    entry.Release();  // nothing held: nothing happens
}

TEST(BeiAttrIter, WalksAttributesAndReportsEndsAndMissingOutputs) {
    clBeiEntry e;
    e.Create(nullptr);
    // A list holding just the terminator creates an attribute with no values, the case in which
    // FirstValue must return 1.
    berval* none[] = {nullptr};
    ASSERT_EQ(e.ptAddValues("empty", none), 0);
    e.ptAddStr("cn", "a", 1);
    clBeiAttrIter it;
    ASSERT_TRUE(it.NextAttr(e));
    EXPECT_STREQ(it.GetType(), "empty");
    berval marker{1, const_cast<char*>("m")};
    berval* out = &marker;
    EXPECT_EQ(it.FirstValue(&out), 1);
    EXPECT_EQ(out, &marker);  // untouched
    // The check for a missing output comes before the cursor is looked at, so the answer is -1 and
    // not 1.
    EXPECT_EQ(it.FirstValue(nullptr), -1);
    EXPECT_EQ(it.NextValue(nullptr), -1);
    ASSERT_TRUE(it.NextAttr(e));
    EXPECT_EQ(it.FirstValue(&out), 0);
    EXPECT_EQ(std::string(out->bv_val, out->bv_len), "a");
    EXPECT_EQ(it.NextValue(&out), 1);
    EXPECT_FALSE(it.NextAttr(e));
    EXPECT_FALSE(it.NextAttr(e));  // stays at the end
    EXPECT_EQ(it.GetType(), nullptr);
    // Needed here because this test has no fixture, and destroying the holder does not destroy its
    // entry.
    e.Release();
}

}  // namespace
