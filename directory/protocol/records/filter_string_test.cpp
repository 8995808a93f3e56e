// Filters from their string form: the tree each text gives, and the texts that
// are refused.
#include "directory/protocol/records/filter_string.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "directory/protocol/ber/ber.h"

namespace {

// A compact form of a tree: &(..)(..), |, !, =, >=, <=, ~=, =* and sub(i,[a,b],f).
std::string Show(const SdFilter* f) {
    // A parse that gave no tree shows up as a text mismatch instead of a null dereference.
    if (f == nullptr) return "null";
    std::string out;
    switch (f->choice) {
        case kFilterAnd:
        case kFilterOr:
        case kFilterNot:
            out = f->choice == kFilterAnd ? "&" : f->choice == kFilterOr ? "|" : "!";
            for (const SdFilter* c = f->first_child; c != nullptr; c = c->next) out += "(" + Show(c) + ")";
            return out;
        case kFilterPresent:
            return std::string(f->present_type) + "=*";
        case kFilterEquality:
        case kFilterGreaterOrEqual:
        case kFilterLessOrEqual:
        // The brackets make an empty value and a trailing blank visible, as in [L0200 ]. Building
        // the string from bv_len keeps NUL octets in the comparison too.
        case kFilterApproximate: {
            const char* op = f->choice == kFilterEquality         ? "="
                             : f->choice == kFilterGreaterOrEqual ? ">="
                             : f->choice == kFilterLessOrEqual    ? "<="
                                                                  : "~=";
            return std::string(f->ava.type) + op + "[" +
                   std::string(f->ava.value.bv_val, f->ava.value.bv_len) + "]";
        }
        case kFilterSubstrings: {
            // A null initial or final prints as nothing, and a null any list as []. So *x* shows
            // as sub(,[X],).
            out = std::string(f->sub.type) + " sub(" + (f->sub.initial ? f->sub.initial : "") + ",[";
            for (char** a = f->sub.any; a != nullptr && *a != nullptr; ++a)
                out += std::string(a == f->sub.any ? "" : ",") + *a;
            return out + "]," + (f->sub.final ? f->sub.final : "") + ")";
        }
        default:
            return "?";
    }
}

// The rows pair texts that look alike but parse differently. (cn=\2a) is an equality with a star,
// while cn=* is a presence test; (cn=**x) cuts into two empty pieces and x, and only the final
// piece remains.
TEST(FilterFromString, TextsGiveTheirTrees) {
    struct Case {
        const char* text;
        const char* tree;
    } const cases[] = {
        {"(&(cn=a*b*c)(!(sn=x)))", "&(cn sub(A,[B],C))(!(sn=[X]))"},
        {"(cn=\\2a)", "cn=[*]"},
        {"(cn=\\*x)", "cn=[*X]"},
        {"cn=*", "cn=*"},
        {"(CN=Ann Lee)", "cn=[ANN LEE]"},
        {"(&(objectclass=NETWLOCATION)(locationid>=L0200 ))",
         "&(objectclass=[NETWLOCATION])(locationid>=[L0200 ])"},
        {" (& (a=1) (b=2) ) ", "&(a=[1])(b=[2])"},
        {"(|(a<=5)(a~=x))", "|(a<=[5])(a~=[X])"},
        {"(cn=*x*)", "cn sub(,[X],)"},
        {"(cn=**x)", "cn sub(,[],X)"},
        {"(cn=a\\28b\\29)", "cn=[A(B)]"},
        {"(cn=a(b))", "cn=[A(B)]"},
        {"(cn=\\5c)", "cn=[\\]"},
        {"(cn=)", "cn=[]"},
        {"(&)", "&"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SdFilter* f = nullptr;
        // EXPECT rather than ASSERT, so a failing row still reaches filter_destroy and the later
        // rows still run.
        EXPECT_EQ(filter_from_string(c.text, &f), 0);
        EXPECT_EQ(Show(f), c.tree);
        filter_destroy(f);
    }
}

TEST(FilterFromString, MalformedTextsAreRefused) {
    const char* const cases[] = {
        "(cn=x",          // no closing parenthesis
        "(c n=x)",        // a blank inside the type
        "(cn=x))",        // a ")" that closes nothing
        "(&(cn=x)",       // unbalanced list
        "(&(cn=x)junk)",  // a list member without parentheses
        "(cn=\\4g)",      // a hex digit then a non-hex one
        "(cn=x\\)",       // an escape at the end
        "(=x)",           // no type
        "(cnx)",          // no operator
        "(!(a=1)(b=2))",  // not over two
        "(a=1)(b=2)",     // trailing text
        "cn=x)",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        SdFilter* f = nullptr;
        EXPECT_EQ(filter_from_string(text, &f), -1);
        // Some of these texts leave a partial tree: (a=1)(b=2) fails only after its first item has
        // been built. Others, such as (cnx), leave null.
        filter_destroy(f);
    }
    std::string deep;
    // The text is balanced and each ! has one member, so depth is the only ground for refusal. The
    // innermost ! stands one level past the limit.
    for (int i = 0; i < kMaxStringFilterDepth + 1; ++i) deep += "(!";
    deep += "(a=1)";
    for (int i = 0; i < kMaxStringFilterDepth + 1; ++i) deep += ")";
    SdFilter* f = nullptr;
    EXPECT_EQ(filter_from_string(deep.c_str(), &f), -1);
    filter_destroy(f);
}

// Sends each tree through filter_to_ber and get_filter and compares the two trees by their Show
// text, so that the parser and the decoder must agree on case, blanks and piece roles.
TEST(FilterFromString, TheDecoderReadsTheEncodedTreeBack) {
    const char* const texts[] = {
        "(&(cn=a*b*c)(!(sn=x)))",
        "(cn=\\2a)",
        "cn=*",
        "(|(a<=5)(a~=x)(b>=k ))",
        "(cn=*x*)",
        "(&)",
        "(&(objectclass=NETWLOCATION)(locationid>=L0200 ))",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        SdFilter* f = nullptr;
        ASSERT_EQ(filter_from_string(text, &f), 0);
        BerElement* ber = ber_alloc_t(0);
        ASSERT_EQ(filter_to_ber(ber, f), 0);
        // The bytes written so far run from ber_buf to ber_ptr. bv only points into that buffer,
        // so ber has to stay alive while bv is read.
        berval bv{static_cast<ber_len_t>(ber->ber_ptr - ber->ber_buf), ber->ber_buf};
        BerElement* in = ber_init_v3(&bv);
        SdFilter* back = nullptr;
        char* fstr = nullptr;
        EXPECT_EQ(get_filter(3, in, &back, &fstr), 0);
        EXPECT_EQ(Show(back), Show(f));
        std::free(fstr);
        filter_destroy(back);
        filter_destroy(f);
        ber_free(in, 1);
        ber_free(ber, 1);
    }
    // This node lives on the stack and owns nothing, so it is not passed to filter_destroy. Its
    // choice matches no case of the encoder's switch, which must refuse it without reading the
    // other fields.
    SdFilter unknown{};
    unknown.choice = 0x99;
    BerElement* ber = ber_alloc_t(0);
    EXPECT_EQ(filter_to_ber(ber, &unknown), -1);
    EXPECT_EQ(filter_to_ber(ber, nullptr), -1);
    ber_free(ber, 1);
}

}  // namespace
