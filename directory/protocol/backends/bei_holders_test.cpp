#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "directory/protocol/backends/bei.h"
#include "directory/protocol/backends/bei_filter.h"
#include "directory/protocol/backends/bei_mod_iter.h"
#include "directory/protocol/config/config_settings.h"
#include "directory/protocol/connection/sd_connection.h"
#include "directory/protocol/records/attr_syntax.h"

namespace {

// Three modifications on the stack, linked in order.
struct ModChain {
    ModChain() {
        mods[0] = {kLdapModAdd | kModValueFormBit, const_cast<char*>("cn"), nullptr, &mods[1]};
        mods[1] = {kLdapModReplace, const_cast<char*>("mail"), nullptr, &mods[2]};
        mods[2] = {kLdapModDelete, const_cast<char*>("sn"), nullptr, nullptr};
        first = &mods[0];
    }
    std::vector<std::string> Types() const {
        std::vector<std::string> out;
        for (LDAPMod* m = first; m; m = m->mod_next) out.emplace_back(m->mod_type);
        return out;
    }
    LDAPMod mods[3];
    LDAPMod* first;
};

TEST(BeiModIter, NextOnAMissingOrEmptyListIsFalseAtOnce) {
    clBeiModIter a;
    EXPECT_FALSE(a.Next(nullptr));
    LDAPMod* empty = nullptr;
    clBeiModIter b;
    EXPECT_FALSE(b.Next(&empty));
}

TEST(BeiModIter, WalksInOrderAndStripsTheValueFormBit) {
    ModChain chain;
    clBeiModIter it;
    std::vector<std::string> seen;
    std::vector<int> ops;
    for (int guard = 0; guard < 10 && it.Next(&chain.first); ++guard) {
        seen.emplace_back(it.GetType());
        ops.push_back(it.GetOp());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"cn", "mail", "sn"}));
    EXPECT_EQ(ops, (std::vector<int>{kLdapModAdd, kLdapModReplace, kLdapModDelete}));
    EXPECT_FALSE(it.Next(&chain.first));
}

TEST(BeiModIter, FindSearchesFromTheCurrentModificationWithoutRegardToCase) {
    ModChain chain;
    clBeiModIter it(chain.first);
    ASSERT_TRUE(it.Find("MAIL"));
    EXPECT_EQ(it.GetMod(), &chain.mods[1]);
    EXPECT_TRUE(it.Find("mail"));  // stays on it
    EXPECT_FALSE(it.Find("cn"));   // behind the current one
    EXPECT_EQ(it.GetMod(), nullptr);
}

TEST(BeiModIter, UnlinkTakesTheFirstMiddleOrLastOutOfTheChain) {
    for (int target = 0; target < 3; ++target) {
        SCOPED_TRACE(target);
        ModChain chain;
        clBeiModIter head(chain.first);
        EXPECT_EQ(head.Unlink(clBeiModIter(&chain.mods[target])), 1);
        std::vector<std::string> want = {"cn", "mail", "sn"};
        want.erase(want.begin() + target);
        chain.first = head.GetMod();
        EXPECT_EQ(chain.Types(), want);
    }
}

TEST(BeiFilter, BuildsWalksAndDestroysATree) {
    // (&(cn=A)(!(sn=*)))
    clBeiFilter root;
    root.Create(kFilterAnd);
    clBeiFilter eq;
    eq.Create(kFilterEquality);
    eq.SetType("cn");
    clBeiFilter neg;
    neg.Create(kFilterNot);
    clBeiFilter present;
    present.Create(kFilterPresent);
    present.SetType("sn");
    EXPECT_EQ(neg.SetFirstChild2(present).GetNode(), present.GetNode());
    eq.SetNext(neg);
    root.SetFirstChild(eq);

    clBeiFilter walk(root);
    ASSERT_TRUE(walk.ToAndChild());
    EXPECT_EQ(walk.GetChoice(), kFilterEquality);
    EXPECT_STREQ(walk.GetAvaType(), "cn");
    EXPECT_EQ(walk.GetPresentType(), nullptr);  // not a part of this choice
    EXPECT_EQ(walk.GetSubInitial(), nullptr);
    clBeiFilter members;
    std::vector<ber_tag_t> choices;
    for (int guard = 0; guard < 10 && members.Next(walk); ++guard) choices.push_back(members.GetChoice());
    EXPECT_EQ(choices, (std::vector<ber_tag_t>{kFilterEquality, kFilterNot}));
    clBeiFilter inner(neg);
    ASSERT_TRUE(inner.ToNotChild());
    EXPECT_STREQ(inner.GetPresentType(), "sn");
    EXPECT_FALSE(inner.ToOrChild());  // a present node has no children
    EXPECT_EQ(inner.GetNode(), nullptr);

    root.Destroy();  // the whole tree: the sanitizer run checks nothing leaks
    EXPECT_EQ(root.GetNode(), nullptr);
}

TEST(BeiFilter, ClearNextCutsASibling) {
    clBeiFilter a, b;
    a.Create(kFilterPresent);
    b.Create(kFilterPresent);
    a.SetNext(b);
    clBeiFilter it;
    ASSERT_TRUE(it.Next(a));
    ASSERT_TRUE(it.Next(a));
    EXPECT_EQ(it.GetNode(), b.GetNode());
    a.ClearNext();
    clBeiFilter again;
    ASSERT_TRUE(again.Next(a));
    EXPECT_FALSE(again.Next(a));
    a.Destroy();
    b.Destroy();
}

}  // namespace

namespace {

TEST(BeiSettings, CacheSettingsAnswerTheServersBit) {
    struct Case {
        int setting;
        int want;
    } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}};  // none, local, server, all
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        config_settings_reset();
        srv_config()->use_clt_cache = c.setting;
        srv_config()->dyn_load_schema = c.setting;
        EXPECT_EQ(bei_UseClientCache(), c.want);
        EXPECT_EQ(bei_DynLoadSchema(), c.want);
    }
    config_settings_reset();
    EXPECT_EQ(bei_SchemaCheck(), 1);
    srv_config()->schema_check = 0;
    EXPECT_EQ(bei_SchemaCheck(), 0);
    config_settings_reset();
    EXPECT_EQ(bei_IsServer(), 1);
}

TEST(BeiSettings, TheRunModeAndTheDaemonsTimeReachTheBackEnd) {
    bei_SetServiceMode(0);
    EXPECT_EQ(bei_IsService(), 0);
    bei_SetServiceMode(1);  // a service never prompts at exit: leave the test binary so
    EXPECT_EQ(bei_IsService(), 1);
    sd_counters()->current_time = 1234567;
    EXPECT_EQ(bei_CurrentTime(), 1234567);
    sd_counters()->current_time = 0;
}

TEST(BeiMemory, FreeClearsThePointerAndNormalisationWorksInPlace) {
    char* block = static_cast<char*>(bei_calloc(4, 1));
    EXPECT_EQ(block[3], 0);
    block = static_cast<char*>(bei_realloc(block, 64));
    bei_free(&block);
    EXPECT_EQ(block, nullptr);
    bei_free(&block);  // none stays none
    char dn[] = "cn = a ; o=x";
    EXPECT_STREQ(bei_NormalizeDn(dn), "cn=a,o=x");
    char value[] = "Mixed Case";
    EXPECT_STREQ(bei_NormalizeValue(value, kSyntaxCaseIgnore), "MIXED CASE");
}

}  // namespace
