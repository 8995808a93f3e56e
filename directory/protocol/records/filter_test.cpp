/*
 * Feeds hand-built BER to get_filter and get_filter_list and checks the return code, the printable
 * text and the tree. Most tests encode a filter, decode it through DecodeInto into a Decoded,
 * which frees the tree at scope end, and then compare. One table covers the accepted forms and the
 * refusals under two protocol versions; the later tests look at tree links, trace output, nesting
 * limits and damaged input. The last ones cover member lists without a parent node and the freeing
 * of very deep trees.
 */
#include "directory/protocol/records/filter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "directory/protocol/records/records_test_util.h"
#include "platform/trace/qxldptrace.h"

namespace {

using qxfe::testing::Encode;
using qxfe::testing::ReadElement;

// A "t" in a variadic format reads a whole ber_tag_t, so a plain int literal must be converted
// before it is passed.
constexpr ber_tag_t T(unsigned v) {
    return static_cast<ber_tag_t>(v);
}

constexpr int kV2 = 2;
constexpr int kV30 = kProtocolVersion30;

// Owns the decoded tree. rc starts at -1, a value no test here expects from get_filter, so a
// result that was not filled in cannot pass for a success.
struct Decoded {
    int rc = -1;
    std::string text;
    SdFilter* tree = nullptr;
    bool text_set = false;

    Decoded() = default;
    // A copy would hold the same tree pointer and free it a second time.
    Decoded(const Decoded&) = delete;
    Decoded& operator=(const Decoded&) = delete;
    ~Decoded() { filter_destroy(tree); }
};

// Decodes "bytes" as get_filter does for a search request; the tree is freed
// with the result.
void DecodeInto(const std::string& bytes, int version, Decoded* out) {
    // "out" must be fresh: the tree pointer is overwritten, not freed first.
    ReadElement in(bytes);
    char* text = nullptr;
    out->rc = get_filter(version, in.get(), &out->tree, &text);
    // Kept apart from the text itself, because an empty string alone would not tell a null result
    // from an empty one.
    out->text_set = text != nullptr;
    if (text != nullptr) out->text = text;
    std::free(text);
}

struct FilterCase {
    const char* name;
    int version;
    std::string bytes;
    int want_rc;
    const char* want_text;  // checked when want_rc is 0
};

std::vector<FilterCase> FilterCases() {
    // In the tags 0x80 marks the context class, 0x20 a constructed element and the low five bits
    // the number, so 0xA3 is constructed number 3. The raw strings spell out what the encoder
    // would not write: A0 10 announces 16 octets where 4 follow, and A0 03 leaves 3 octets for a
    // member that needs 4. In the rows ending in 1F FF the lengths are right, but the tag number
    // goes on past the last octet.
    return {
        {"present lower-cases the type", kV2, Encode("ts", T(0x87), "Mail"), 0, "(mail=*)"},
        {"equality upper-cases the value", kV2, Encode("t{ss}", T(0xA3), "CN", "abc"), 0, "(cn=ABC)"},
        {"greater or equal", kV2, Encode("t{ss}", T(0xA5), "uid", "100"), 0, "(uid>=100)"},
        {"less or equal", kV2, Encode("t{ss}", T(0xA6), "uid", "9z"), 0, "(uid<=9Z)"},
        {"approximate", kV2, Encode("t{ss}", T(0xA8), "sn", "smyth"), 0, "(sn~=SMYTH)"},
        {"value with ) and * stands unescaped", kV2, Encode("t{ss}", T(0xA3), "cn", "a)*b"), 0, "(cn=A)*B)"},
        {"empty and", kV2, Encode("t[]", T(0xA0)), 0, "(&)"},
        {"empty or", kV2, Encode("t[]", T(0xA1)), 0, "(|)"},
        {"and of two", kV2, Encode("t[t{ss}ts]", T(0xA0), T(0xA3), "cn", "a", T(0x87), "sn"), 0,
         "(&(cn=A)(sn=*))"},
        {"or inside and", kV2,
         Encode("t[t[t{ss}t{ss}]ts]", T(0xA0), T(0xA1), T(0xA3), "o", "x", T(0xA3), "o", "y", T(0x87),
                "mail"),
         0, "(&(|(o=X)(o=Y))(mail=*))"},
        {"not", kV2, Encode("t{ts}", T(0xA2), T(0x87), "cn"), 0, "(!(cn=*))"},
        {"substrings initial and any", kV2, Encode("t{s{tsts}}", T(0xA4), "CN", T(0x80), "ab", T(0x81), "c"),
         0, "(cn=AB*C*)"},
        {"substrings final only", kV2, Encode("t{s{ts}}", T(0xA4), "cn", T(0x82), "z"), 0, "(cn=*Z)"},
        {"substrings all three", kV2,
         Encode("t{s{tstststs}}", T(0xA4), "cn", T(0x80), "a", T(0x81), "b", T(0x81), "c", T(0x82), "d"), 0,
         "(cn=A*B*C*D)"},
        {"substrings without elements", kV2, Encode("t{s{}}", T(0xA4), "cn"), 0, "(cn=*)"},
        {"two initials", kV2, Encode("t{s{tsts}}", T(0xA4), "cn", T(0x80), "a", T(0x80), "b"), 2, nullptr},
        {"two finals", kV2, Encode("t{s{tsts}}", T(0xA4), "cn", T(0x82), "a", T(0x82), "b"), 2, nullptr},
        {"empty any", kV2, Encode("t{s{tsts}}", T(0xA4), "cn", T(0x80), "a", T(0x81), ""), 21, nullptr},
        {"unknown substring tag", kV2, Encode("t{s{ts}}", T(0xA4), "cn", T(0x83), "a"), 2, nullptr},
        {"extensible match is not known", kV2, Encode("t{ss}", T(0xA9), "cn", "x"), 2, nullptr},
        {"a universal tag is not a filter", kV2, Encode("s", "cn"), 2, nullptr},
        {"nothing at all", kV2, std::string(), 2, nullptr},
        {"equality without value", kV2, Encode("t{s}", T(0xA3), "cn"), 2, nullptr},
        {"bad member ends the and", kV2, Encode("t[tst{ss}]", T(0xA0), T(0x87), "cn", T(0xA9), "a", "b"), 2,
         nullptr},
        {"and set length past the end", kV2,
         std::string("\xA0\x10\x87\x02"
                     "cn",
                     6),
         2, nullptr},
        {"member running past its and", kV2,
         std::string("\xA0\x03\x87\x02"
                     "cn\x87\x02sn",
                     10),
         2, nullptr},
        {"unreadable octets after the first member", kV2,
         std::string("\xA0\x06\x87\x02"
                     "cn\x1F\xFF",
                     8),
         2, nullptr},
        {"unreadable octets after a substring", kV2,
         std::string("\xA4\x0C\x04\x02"
                     "cn\x30\x06\x80\x01"
                     "a\x1F\xFF\xFF",
                     14),
         2, nullptr},
        // 3.0 framing: one extra constructed level in every filter.
        {"3.0 present as constructed tag", kV30, Encode("t{s}", T(0xA7), "Mail"), 0, "(mail=*)"},
        {"3.0 present as primitive tag around the type", kV30,
         std::string("\x87\x06\x04\x04"
                     "Mail",
                     8),
         0, "(mail=*)"},
        {"3.0 equality", kV30, Encode("t{{ss}}", T(0xA3), "CN", "abc"), 0, "(cn=ABC)"},
        {"3.0 and", kV30, Encode("t{[t{s}]}", T(0xA0), T(0xA7), "sn"), 0, "(&(sn=*))"},
        {"3.0 substrings", kV30, Encode("t{{s{t{s}t{s}}}}", T(0xA4), "CN", T(0xA0), "ab", T(0xA1), "c"), 0,
         "(cn=AB*C*)"},
        {"3.0 not", kV30, Encode("t{t{s}}", T(0xA2), T(0xA7), "cn"), 0, "(!(cn=*))"},
        {"3.0 substring without its wrapper", kV30, Encode("t{{s{ts}}}", T(0xA4), "cn", T(0x80), "a"), 2,
         nullptr},
        {"constructed present outside 3.0", kV2, Encode("t{s}", T(0xA7), "cn"), 2, nullptr},
    };
}

TEST(GetFilter, FormsAndErrorCodes) {
    for (const auto& c : FilterCases()) {
        SCOPED_TRACE(c.name);
        // An encoding that failed gives no bytes, and the decoder answers 2 to empty input.
        // Without this check, each row that expects 2 could pass without testing its own form.
        ASSERT_FALSE(c.bytes.empty() && std::string(c.name) != "nothing at all") << "encoding failed";
        Decoded d;
        DecodeInto(c.bytes, c.version, &d);
        EXPECT_EQ(d.rc, c.want_rc);
        // The text must be set on failures as well, so callers can free it in the same way.
        EXPECT_TRUE(d.text_set);
        // Rows that expect an error have a null want_text, which must not be compared with a
        // std::string.
        if (c.want_rc == 0) {
            EXPECT_EQ(d.text, c.want_text);
        }
    }
}

TEST(GetFilter, UnknownChoiceIsTracedWithItsTag) {
    ::testing::internal::CaptureStderr();
    {
        Decoded d;
        DecodeInto(Encode("t{ss}", T(0xA9), "cn", "x"), kV2, &d);
        EXPECT_EQ(d.rc, 2);
    }
    const std::string trace = ::testing::internal::GetCapturedStderr();
    // The tag is printed in decimal: 0xA9 is 10 * 16 + 9 = 169.
    EXPECT_NE(trace.find("unknown filter type 169"), std::string::npos);
}

TEST(GetFilter, SubstringValuesAreTracedInHexBeforeAndAfterNormalising) {
    // The level is shared by the whole process, so it is put back before the checks and later
    // tests do not inherit it.
    const int saved_level = QXldpTrace_GetDebugLevel();
    QXldpTrace_SetDebugLevel(2);  // request details (level 64)
    ::testing::internal::CaptureStderr();
    {
        Decoded d;
        DecodeInto(Encode("t{s{ts}}", T(0xA4), "CN", T(0x80), "ab"), kV2, &d);
        EXPECT_EQ(d.rc, 0);
    }
    const std::string trace = ::testing::internal::GetCapturedStderr();
    QXldpTrace_SetDebugLevel(saved_level);
    // 6162 is "ab" in ASCII and 4142 is "AB", which shows the value on both sides of the
    // upper-casing. The type is already in lower case in both lines.
    EXPECT_NE(trace.find("in get_substring_filter |cn|=|6162| syntax=1"), std::string::npos) << trace;
    EXPECT_NE(trace.find("in get_substring_filter after value_normalize |cn|=|4142| syntax=1"),
              std::string::npos);
    EXPECT_NE(trace.find("  INITIAL\n"), std::string::npos);
}

TEST(GetFilter, SubstringsTree) {
    Decoded d;
    DecodeInto(Encode("t{s{tsts}}", T(0xA4), "CN", T(0x80), "ab", T(0x81), "c"), kV2, &d);
    ASSERT_EQ(d.rc, 0);
    ASSERT_NE(d.tree, nullptr);
    EXPECT_EQ(d.tree->choice, kFilterSubstrings);
    EXPECT_STREQ(d.tree->sub.type, "cn");
    EXPECT_STREQ(d.tree->sub.initial, "AB");
    // ASSERT, because the next lines index the array. A null entry ends the list, so the single
    // middle piece fills slot 0 and slot 1 is null.
    ASSERT_NE(d.tree->sub.any, nullptr);
    EXPECT_STREQ(d.tree->sub.any[0], "C");
    EXPECT_EQ(d.tree->sub.any[1], nullptr);
    EXPECT_EQ(d.tree->sub.final, nullptr);
}

TEST(GetFilter, AndTreeLinksMembersInOrder) {
    Decoded d;
    // Three different choices make a swapped or lost member show up at once.
    DecodeInto(Encode("t[t{ss}tst{ss}]", T(0xA0), T(0xA3), "cn", "a", T(0x87), "Mail", T(0xA5), "n", "1"),
               kV2, &d);
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(d.tree->choice, kFilterAnd);
    const SdFilter* m = d.tree->first_child;
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->choice, kFilterEquality);
    EXPECT_STREQ(m->ava.type, "cn");
    // Built from bv_len, so a wrong length fails here even when the characters before the
    // terminator match.
    EXPECT_EQ(std::string(m->ava.value.bv_val, m->ava.value.bv_len), "A");
    m = m->next;
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->choice, kFilterPresent);
    EXPECT_STREQ(m->present_type, "mail");
    m = m->next;
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->choice, kFilterGreaterOrEqual);
    EXPECT_EQ(m->next, nullptr);
}

TEST(GetFilter, EmptyAndHasNoChildren) {
    Decoded d;
    DecodeInto(Encode("t[]", T(0xA0)), kV2, &d);
    ASSERT_EQ(d.rc, 0);
    // An empty set is a valid filter, so readers of the tree must expect an "and" with a null
    // first_child.
    EXPECT_EQ(d.tree->first_child, nullptr);
}

TEST(GetFilter, ThreeZeroPresentBecomesThePresentChoice) {
    Decoded d;
    // The wire tag is 0xA7, which is 0x87 with the constructed bit 0x20 added. The tree has to
    // carry the plain choice, so that its readers need not know the protocol version.
    DecodeInto(Encode("t{s}", T(0xA7), "Mail"), kV30, &d);
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(d.tree->choice, kFilterPresent);
    EXPECT_STREQ(d.tree->present_type, "mail");
}

TEST(GetFilter, PartialTreeOnFailureIsHandedBack) {
    Decoded d;
    // The first member is sound. The second has the substrings tag, but a plain string stands
    // where the list of pieces belongs, so decoding stops with one good and one unfinished node.
    DecodeInto(Encode("t[tst{ss}]", T(0xA1), T(0x87), "cn", T(0xA4), "x", "y"), kV2, &d);
    EXPECT_EQ(d.rc, 2);
    ASSERT_NE(d.tree, nullptr);
    ASSERT_NE(d.tree->first_child, nullptr);
    EXPECT_STREQ(d.tree->first_child->present_type, "cn");
    ASSERT_NE(d.tree->first_child->next, nullptr);  // the failed member stays linked for freeing
}

// Builds "levels" nested filters: "levels - 1" nots (or ands) around a present.
std::string Nested(int levels, ber_tag_t wrapper) {
    BerElement* ber = ber_alloc_t(0);
    // A "not" holds one filter and is written as a sequence; an "and" holds a set. The closing
    // format has to match the opening one.
    const char* open = wrapper == kFilterNot ? "t{" : "t[";
    const char* close = wrapper == kFilterNot ? "}" : "]";
    // Starts at 1 because the present filter in the middle is itself a level: 3 levels give two
    // wrappers.
    for (int i = 1; i < levels; ++i) ber_printf(ber, open, wrapper);
    ber_printf(ber, "ts", T(0x87), "cn");
    for (int i = 1; i < levels; ++i) ber_printf(ber, close);
    // The bytes are copied out before ber_free releases the buffer.
    std::string out(ber->ber_buf, ber->ber_ptr - ber->ber_buf);
    ber_free(ber, 1);
    return out;
}

TEST(GetFilter, NestingIsBounded) {
    struct Case {
        const char* name;
        int levels;
        ber_tag_t wrapper;
        int want_rc;
    };
    // Each wrapper is tried exactly at the limit and one past it, so a limit that is off by one
    // fails in either direction. The last row shows that the depth of the input does not set the
    // depth of the recursion.
    const Case cases[] = {
        {"not at the limit", kMaxFilterDepth, kFilterNot, 0},
        {"not one past the limit", kMaxFilterDepth + 1, kFilterNot, 2},
        {"and at the limit", kMaxFilterDepth, kFilterAnd, 0},
        {"and one past the limit", kMaxFilterDepth + 1, kFilterAnd, 2},
        {"ten thousand nots", 10000, kFilterNot, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d;
        DecodeInto(Nested(c.levels, c.wrapper), kV2, &d);
        EXPECT_EQ(d.rc, c.want_rc);
        if (c.want_rc == 0) {
            std::string want;
            const char* prefix = c.wrapper == kFilterNot ? "(!" : "(&";
            // For 3 levels of "not" this gives (!(!(cn=*))): two prefixes, the present filter and
            // two closing parentheses.
            for (int i = 1; i < c.levels; ++i) want += prefix;
            want += "(cn=*)";
            want += std::string(c.levels - 1, ')');
            EXPECT_EQ(d.text, want);
        }
    }
}

TEST(GetFilter, EveryTruncationFailsCleanly) {
    const std::string filter = Encode("t[t{s{tsts}}t{ts}t{ss}]", T(0xA0), T(0xA4), "cn", T(0x80), "ab",
                                      T(0x81), "c", T(0xA2), T(0x87), "sn", T(0xA8), "o", "x");
    ASSERT_FALSE(filter.empty());
    {
        // The whole filter must decode first; otherwise the failures below could come from a bad
        // encoding and not from the cut.
        Decoded d;
        DecodeInto(filter, kV2, &d);
        ASSERT_EQ(d.rc, 0);
        EXPECT_EQ(d.text, "(&(cn=AB*C*)(!(sn=*))(o~=X))");
    }
    // n stops short of the full size. The outer length covers all the content, so each shorter
    // prefix lacks octets that were announced, and the empty one lacks even a tag.
    for (std::size_t n = 0; n < filter.size(); ++n) {
        SCOPED_TRACE(n);
        Decoded d;
        DecodeInto(filter.substr(0, n), kV2, &d);
        EXPECT_NE(d.rc, 0);
    }
}

TEST(GetFilter, FlippedOctetsNeverCrash) {
    const std::string filter = Encode("t[t{s{tsts}}t{ts}t{ss}]", T(0xA1), T(0xA4), "cn", T(0x80), "ab",
                                      T(0x82), "c", T(0xA2), T(0x87), "sn", T(0xA3), "o", "x");
    // 0x01 shifts a tag number or a length by one, 0x20 flips the constructed bit, 0x80 the class
    // or the long length form, and 0xFF inverts the whole octet.
    const unsigned char deltas[] = {0x01, 0x20, 0x80, 0xFF};
    // The bytes follow the version 2 framing. Reading them as 3.0 as well sends the damaged input
    // through the decoder's other path.
    for (int version : {kV2, kV30}) {
        for (std::size_t i = 0; i < filter.size(); ++i) {
            for (unsigned char delta : deltas) {
                std::string bytes = filter;
                bytes[i] = static_cast<char>(static_cast<unsigned char>(bytes[i]) ^ delta);
                Decoded d;
                DecodeInto(bytes, version, &d);
                // Success is allowed, since a flip inside a value may only change a letter. What
                // counts is that decoding returns one of the known codes and leaves a tree that
                // can be freed.
                EXPECT_TRUE(d.rc == 0 || d.rc == 2 || d.rc == 21) << "offset " << i << " rc " << d.rc;
            }
        }
    }
}

TEST(GetFilterList, DecodesMembersWithoutTheEnclosingNode) {
    ReadElement in(Encode("t[tsts]", T(0xA1), T(0x87), "a", T(0x87), "b"));
    SdFilter* first = nullptr;
    char* text = nullptr;
    EXPECT_EQ(get_filter_list(kV2, in.get(), &first, &text), 0);
    // The members stand side by side, with no "|" and no outer parentheses, because the list call
    // reports only what is inside the set.
    EXPECT_STREQ(text, "(a=*)(b=*)");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->next, nullptr);
    EXPECT_STREQ(first->next->present_type, "b");
    std::free(text);
    while (first != nullptr) {
        // There is no parent node to free the chain through, so each member is destroyed by
        // itself. next has to be read before its node is gone.
        SdFilter* next = first->next;
        filter_destroy(first);
        first = next;
    }
}

TEST(FilterDestroy, FreesDeepHandBuiltTrees) {
    // Trees built elsewhere (the in-process library builds them from text) may be
    // deeper than the decoder allows; freeing must not recurse on the stack.
    SdFilter* root = nullptr;
    // Builds from the inside out: each new node takes the former root as its child, which needs no
    // recursion here either. The innermost "not" has a null child.
    for (int i = 0; i < 200000; ++i) {
        auto* node = static_cast<SdFilter*>(std::calloc(1, sizeof(SdFilter)));
        node->choice = kFilterNot;
        node->first_child = root;
        root = node;
    }
    filter_destroy(root);
    // Null must be accepted, because callers destroy whatever a failed parse left behind, which
    // may be nothing.
    filter_destroy(nullptr);
}

}  // namespace
