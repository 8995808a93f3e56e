// The conversions of the in-process directory's arguments: entries from an
// add, modification lists, filter texts.
#include "directory/local/local_convert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Mod = CQXDirLocal::LDAPMod;

// Flattens an entry into "type=value" texts in list order, one per value, so that a case can
// compare the whole entry at once. The length comes from bv_len, not from a terminator.
std::vector<std::string> Attrs(const SdEntry* e) {
    std::vector<std::string> out;
    for (const SdAttribute* a = e->first_attr; a; a = a->next)
        for (const SdValueNode* v = a->first; v; v = v->next)
            out.push_back(std::string(a->type) + "=" + std::string(v->value->bv_val, v->value->bv_len));
    return out;
}

TEST(ModsToEntry, TheFirstRdnAndTheModifications) {
    // The modifications take char pointers, so the texts are writable arrays rather than string
    // literals.
    char t_desc[] = "description", t_cn[] = "CN", v_x[] = "x", v_y[] = "y";
    char* xs[] = {v_x, nullptr};
    char* ys[] = {v_y, nullptr};
    char* none[] = {nullptr};
    Mod desc{0, t_desc, {xs}};
    Mod cn{0, t_cn, {ys}};
    Mod empty{0, t_cn, {none}};
    // Three bytes, 0x01, 0x02 and "z", matching the length of 3 given to the berval. None of them
    // is zero, so the expected text can be built from raw as a C string.
    char raw[] = "\x01\x02z";
    berval b{3, raw};
    berval* bs[] = {&b, nullptr};
    Mod binary{CQXDirLocal::kModBValues, t_desc, {nullptr}};
    // The braces above can set only the first member of the union, so the berval array is assigned
    // by name.
    binary.mod_vals.modv_bvals = bs;
    Mod* one[] = {&desc, nullptr};
    Mod* two[] = {&desc, &cn, nullptr};
    // The same two modifications in both orders: an empty one in front is refused with 83, while
    // behind another it is accepted and adds nothing.
    Mod* first_empty[] = {&empty, &desc, nullptr};
    Mod* later_empty[] = {&desc, &empty, nullptr};
    Mod* ber[] = {&binary, nullptr};
    struct Case {
        const char* name;
        const char* dn;
        Mod** mods;
        int rc;
        std::vector<std::string> attrs;
        const char* normalised_dn;
    } const cases[] = {
        {"two values of the first RDN",
         "cn=a+sn=b,o=x",
         one,
         0,
         {"cn=a", "sn=b", "description=x"},
         "cn=a+sn=b,o=x"},
        {"no comma adds no RDN values", "o=x", one, 0, {"description=x"}, "o=x"},
        {"a merge joins its type", "cn=a,o=x", two, 0, {"cn=a", "cn=y", "description=x"}, "cn=a,o=x"},
        {"a component without =", "cna,o=x", one, 34, {}, nullptr},
        {"a second component without =", "cn=a+sn,o=x", one, 34, {}, nullptr},
        {"no modifications", "cn=a,o=x", nullptr, 83, {}, nullptr},
        {"first modification without values", "cn=a,o=x", first_empty, 83, {}, nullptr},
        {"later modification without values",
         "cn=a,o=x",
         later_empty,
         0,
         {"cn=a", "description=x"},
         "cn=a,o=x"},
        {"berval values as they are", "o=x", ber, 0, {std::string("description=") + raw}, "o=x"},
        {"blanks around separators", "cn=a , o=x", one, 0, {"cn=a ", "description=x"}, "cn=a,o=x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SdEntry* e = nullptr;
        EXPECT_EQ(QXDirLocal_ModsToEntry(c.dn, c.mods, &e), c.rc);
        if (c.rc != 0) {
            // A failed conversion must leave no entry behind, so there is nothing to compare or
            // destroy.
            EXPECT_EQ(e, nullptr);
            continue;
        }
        ASSERT_NE(e, nullptr);
        // The order matters: values of the first RDN come before the modifications, and a "CN"
        // modification lands beside the existing "cn" value, ahead of a description that was
        // merged earlier.
        EXPECT_EQ(Attrs(e), c.attrs);
        // The DN is normalised apart from the attribute values: with "cn=a , o=x" the blank goes
        // from the DN but stays in the value "cn=a ".
        EXPECT_STREQ(e->dn, c.normalised_dn);
        entry_destroy(e);
    }
}

TEST(ModsToModList, OneNodePerModification) {
    char t1[] = "Description", t2[] = "cn", v1[] = "a", v2[] = "b";
    char* two[] = {v1, v2, nullptr};
    Mod replace{2, t1, {two}};
    // A deletion without values has a null array here, yet its node must carry an empty array,
    // which the loop below checks before walking it.
    Mod del{1, t2, {nullptr}};
    berval b{1, v1};
    berval* bs[] = {&b, nullptr};
    // Only the berval flag is set beside operation 0, so the node is expected to show a plain 0.
    Mod add{CQXDirLocal::kModBValues | 0, t2, {nullptr}};
    add.mod_vals.modv_bvals = bs;
    Mod* mods[] = {&replace, &del, &add, nullptr};
    LDAPMod* list = nullptr;
    ASSERT_EQ(QXDirLocal_ModsToModList(mods, &list), 0);
    std::vector<std::string> got;
    for (LDAPMod* m = list; m; m = m->mod_next) {
        // Each node becomes "operation:type:values", with a comma after every value; "Description"
        // is expected in lower case.
        std::string s = std::to_string(m->mod_op) + ":" + m->mod_type + ":";
        ASSERT_NE(m->mod_bvalues, nullptr);
        for (berval** v = m->mod_bvalues; *v; ++v) s += std::string((*v)->bv_val, (*v)->bv_len) + ",";
        got.push_back(s);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"2:description:a,b,", "1:cn:", "0:cn:a,"}));
    QXDirLocal_FreeModList(list);
    LDAPMod* none = nullptr;
    // No modifications at all is a success with an empty list.
    EXPECT_EQ(QXDirLocal_ModsToModList(nullptr, &none), 0);
    EXPECT_EQ(none, nullptr);
}

TEST(StrToFilter, TextsAndTheirTrees) {
    struct Case {
        const char* text;
        int rc;
        // Failing cases carry 0 here, which is not compared.
        unsigned choice;  // of the root, when it parses
    } const cases[] = {
        {"(&(cn=a*b*c)(!(sn=x)))", 0, 0xA0},
        {"(cn=\\2a)", 0, 0xA3},
        {"cn=*", 0, 0x87},
        {"(cn=a", -1, 0},
        {"(c n=a)", -1, 0},
        {"(cn=\\4x)", -1, 0},
        {"(cn=a))", -1, 0},
        {"(cn=a*b*c)", 0, 0xA4},
        {"(x>=5)", 0, 0xA5},
        {"(x<=5)", 0, 0xA6},
        {"(x~=a)", 0, 0xA8},
        {"(|(a=1)(b=2))", 0, 0xA1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh writable copy for each case, because the parser works on the text itself. It is
        // compared afterwards for failed parses too.
        std::string text = c.text;
        SdFilter* f = nullptr;
        EXPECT_EQ(QXDirLocal_StrToFilter(text.data(), &f), c.rc);
        EXPECT_EQ(text, c.text);  // restored
        if (c.rc == 0) {
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->choice, c.choice);
        }
        // Runs after failures as well, since a refused text can leave a partial tree.
        filter_destroy(f);
    }
    // The tree of the first case in full.
    std::string text = "(&(cn=a*b*c)(!(sn=x)))";
    SdFilter* f = nullptr;
    ASSERT_EQ(QXDirLocal_StrToFilter(text.data(), &f), 0);
    SdFilter* sub = f->first_child;
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->choice, kFilterSubstrings);
    // The pieces of "a*b*c" are expected in upper case: "A" before the first star, "B" between the
    // stars, "C" after the last.
    EXPECT_STREQ(sub->sub.initial, "A");
    ASSERT_NE(sub->sub.any, nullptr);
    EXPECT_STREQ(sub->sub.any[0], "B");
    EXPECT_EQ(sub->sub.any[1], nullptr);
    EXPECT_STREQ(sub->sub.final, "C");
    // Operands of the AND are siblings linked by next, while the operand of the NOT hangs below it
    // as first_child.
    SdFilter* n = sub->next;
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->choice, kFilterNot);
    ASSERT_NE(n->first_child, nullptr);
    EXPECT_EQ(n->first_child->choice, kFilterEquality);
    filter_destroy(f);
    // Nesting deeper than the decoder takes is refused, not recursed into.
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "(!";
    SdFilter* g = nullptr;
    EXPECT_EQ(QXDirLocal_StrToFilter(deep.data(), &g), -1);
    filter_destroy(g);
}

}  // namespace
