// The road of one outgoing message through the transfer utilities, played by
// the agent harness: expansion, a delivery attempt recorded per recipient,
// the notices for the failed ones read back from the agent's box, and the
// message's keys deleted at the end.
#include <gtest/gtest.h>

#include "messaging/transfer/fake_dir_client.h"
#include "messaging/transfer/transfer_fixture.h"
#include "tests/transfer/agent_harness.h"

namespace {

using qx::transfer::testing::MessageAgent;
using Names = std::vector<std::u16string>;

TEST(MessageAgent, ExpandDeliverNotifyAndForget) {
    qx::transfer::testing::MonitoredRoot root;
    qx::transfer::testing::FakeDirectory dir;
    qx::transfer::testing::FakeDirectoryScope scope(&dir);
    qx::transfer::testing::AddLocalServer(dir);
    dir.Add({{u"objectclass", {u"SYSCUSTPROF"}},
             {u"custprofid", {u"1"}},
             {u"largeaddrasbdcstenabled", {u"0"}},
             {u"largeaddrlimit", {u"5"}}});
    MessageAgent agent;
    agent.Create(u"msg1", u"m1@1", {{0, {u"m100@1|n3", u"m101@1"}}, {1, {u"m2@6"}}, {7, {u"m102@1|n2"}}});
    ASSERT_EQ(agent.Expand(u"msg1"), 0u);
    EXPECT_EQ(agent.jobs, (qx::transfer::testing::Jobs{{8, u"six.example"}}));
    ASSERT_EQ(agent.Stored(u"msg1").lists.count(4), 1u);
    EXPECT_EQ(agent.Stored(u"msg1").lists.at(4).size(), 3u);

    // The local attempt: 100 failed (28), 101 delivered, 102 (successes only) delivered.
    ASSERT_EQ(agent.Mark(u"msg1", 2, nullptr, u"100@1", 28), 0u);
    ASSERT_EQ(agent.Mark(u"msg1", 2, nullptr, u"101@1", 4), 0u);
    ASSERT_EQ(agent.Mark(u"msg1", 2, nullptr, u"102@1", 4), 0u);
    EXPECT_EQ(agent.NotifyFailures(u"msg1", 2, nullptr), 0u);
    EXPECT_EQ(agent.NotifySuccesses(u"msg1", 2, nullptr), 0u);
    ASSERT_EQ(agent.Box().size(), 2u);
    const auto& ndn = agent.Box()[0];
    EXPECT_EQ(ndn.sub_type, 10);
    ASSERT_EQ(ndn.lists.at(3).size(), 1u);
    EXPECT_EQ(ndn.lists.at(3)[0].substr(0, 7), u"m100@1|");
    EXPECT_EQ(ndn.lists.at(0), Names{u"m1@1"});
    EXPECT_EQ(ndn.client_tags & 0x8000u, 0x8000u);
    const auto& pdn = agent.Box()[1];
    EXPECT_EQ(pdn.sub_type, 6);
    // 102 asked for successes; 101 without a level asked for failures only; 100 failed.
    ASSERT_EQ(pdn.lists.at(3).size(), 1u);
    EXPECT_EQ(pdn.lists.at(3)[0].substr(0, 7), u"m102@1|");

    // Asked again: everything reported is 43, nothing new.
    EXPECT_EQ(agent.NotifyFailures(u"msg1", 2, nullptr), 0u);
    EXPECT_EQ(agent.NotifySuccesses(u"msg1", 2, nullptr), 0u);
    EXPECT_EQ(agent.Box().size(), 2u);

    // The agent is done with the message: its keys go.
    EXPECT_EQ(MyRegDeleteKey(MessageAgent::kFolder, u"msg1"), 0);
    HKEY k = nullptr;
    EXPECT_EQ(
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Dravik\\KTRZ\\QXMTAagent.out\\msg1", 0, KEY_READ, &k),
        ERROR_FILE_NOT_FOUND);
}

}  // namespace
