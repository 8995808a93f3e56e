// One outgoing message routed as the transfer agent routes it: its To, CC and
// BCC lists one after the other into shared working lists and one job list,
// then the final lists written for the header.
#include <gtest/gtest.h>

#include "messaging/transfer/transfer_fixture.h"
#include "tests/transfer/agent_harness.h"

namespace {

using qx::transfer::testing::AgentHarness;
using qx::transfer::testing::Jobs;
using qx::transfer::testing::Keys;

TEST(TransferAgent, RoutesAMessageListByListIntoFinalListsAndJobs) {
    qx::transfer::testing::MonitoredRoot root;
    AgentHarness agent;
    struct List {
        std::uint8_t bit;
        Keys addresses;
    } lists[] = {{QXmta_kSrcTo, {u"m100@1", u"m300@5"}},
                 {QXmta_kSrcCc, {u"m100@1|sLee", u"e12345@mail.example"}},
                 {QXmta_kSrcBcc, {u"m301@6", u"m1@99", u"m302@5"}}};
    for (const List& l : lists) {
        agent.args.source_bit = l.bit;
        ASSERT_EQ(agent.Run(l.addresses), 0u);
        EXPECT_EQ(agent.source->addresses, l.addresses);
    }
    auto final_list = [&](QXmta_tList* working) {
        QXadd_tAddressList out;
        std::uint16_t count = 0;
        EXPECT_EQ(qx::transfer::TransferFromMDSList2AddList(working, &out, &count), 0u);
        EXPECT_EQ(count, out.addresses.size());
        return out.addresses;
    };
    EXPECT_EQ(final_list(agent.local), (Keys{u"m100@1|k3"}));
    EXPECT_EQ(final_list(agent.remote),
              (Keys{u"m100@1|k3", u"m300@5|k1", u"e12345@mail.example|k2", u"m301@6|k4", u"m302@5|k4"}));
    EXPECT_EQ(final_list(agent.invalid), (Keys{u"m1@99|k4"}));
    // The agent reads its jobs at their offsets: key at 0, destination at 514, method at 1028.
    EXPECT_EQ(agent.JobEntries(), (Jobs{{4, u"5"}, {7, u"mail.example"}, {8, u"six.example"}}));
    EXPECT_NE(QXmta_pvListFindFirst(agent.jobs, u"six.example"), nullptr);
    EXPECT_EQ(agent.no_remote, 0u);
    EXPECT_EQ(agent.en, 1u);
    EXPECT_EQ(agent.digits_only, 1u);
    EXPECT_EQ(agent.partner_count, 2u);
}

}  // namespace
