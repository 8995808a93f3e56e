// The delivery site tables: the state rules as tables of steps, and the site
// list made from the directory.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "messaging/transfer/fake_dir_client.h"
#include "messaging/transfer/qxmta_sites.h"
#include "messaging/transfer/transfer_fixture.h"

namespace {

using qx::transfer::testing::FakeDirectory;
using qx::transfer::testing::FakeDirectoryScope;
using qx::transfer::testing::MonitoredRoot;

class SiteList {
  public:
    SiteList() { QXmta_MDSInitNetList(&list); }
    ~SiteList() {
        while (list.first != nullptr) QXmta_MDSNetDeleteSite(&list, list.first->server_id);
    }
    _QXmta_MDSNetStruct* Find(std::uint32_t id) {
        _QXmta_MDSNetStruct* r = nullptr;
        return QXmta_MDSNetFindByServerID(&list, id, &r) == 0 ? r : nullptr;
    }
    std::vector<std::uint32_t> Ids() {
        std::vector<std::uint32_t> ids;
        for (auto* r = list.first; r != nullptr; r = r->next) ids.push_back(r->server_id);
        return ids;
    }
    _QXmta_MDSNetSites list;
};

// One step of a case: an operation and the status it must answer, then the
// record's status and reason.
struct Step {
    std::string op;
    std::uint32_t a = 0, b = 0;
    std::uint32_t rc = 0;
    std::uint32_t status = 0, reason = 0;
};

std::uint32_t RunStep(SiteList& s, const Step& step, std::uint32_t* changed) {
    auto* l = &s.list;
    const std::uint32_t id = 7;
    if (step.op == "count") return QXmta_MDSIncrementNetMsgCount(l, id, step.a);
    if (step.op == "uncount") return QXmta_MDSDecrementNetMsgCount(l, id, step.a);
    if (step.op == "open") return QXmta_MDSIncrementNetSessionsOut(l, id);
    if (step.op == "close") return QXmta_MDSDecrementNetSessionsOut(l, id);
    if (step.op == "enable") return QXmta_MDSNetEnableDisableSite(l, id, step.a);
    if (step.op == "change") return QXmta_MDSNetChangeStatus(l, id, step.a, changed);
    if (step.op == "test") {
        _QXmta_MDSNetStruct* r = s.Find(id);
        return QXmta_MDSNetInitDiagTst(l, &r);
    }
    if (step.op == "result") return QXmta_MDSNetSetDiagTstResult(l, id, step.a, step.b);
    ADD_FAILURE() << "unknown step " << step.op;
    return 0;
}

struct SiteCase {
    const char* name;
    std::int32_t msg_transfer, server_status;  // of the include
    std::uint32_t start_status, start_reason;
    std::vector<Step> steps;
};

TEST(SiteStates, RulesAsATableOfCases) {
    const SiteCase cases[] = {
        {"transfer 0 disables even when the server is down", 0, 0, 16, 3, {}},
        {"server status 0 is unavailable", 1, 0, 8, 2, {}},
        {"both set is idle", 1, 1, 1, 0, {}},
        {"two messages, one uncounted, still waiting",
         1,
         1,
         1,
         0,
         {{"count", 1, 0, 0, 2, 0},
          {"count", 1, 0, 0, 2, 0},
          {"uncount", 1, 0, 0, 2, 0},
          {"uncount", 1, 0, 0, 1, 0}}},
        {"uncounting an empty counter changes nothing",
         1,
         1,
         1,
         0,
         {{"uncount", 0, 0, 54181, 1, 0}, {"count", 2, 0, 0, 2, 0}, {"uncount", 0, 0, 54181, 2, 0}}},
        {"unknown message type", 1, 1, 1, 0, {{"count", 3, 0, 54181, 1, 0}, {"uncount", 3, 0, 54181, 1, 0}}},
        {"last message with an open session keeps waiting",
         1,
         1,
         1,
         0,
         {{"count", 0, 0, 0, 2, 0},
          {"open", 0, 0, 0, 4, 0},
          {"uncount", 0, 0, 0, 4, 0},
          {"close", 0, 0, 0, 2, 0}}},
        {"session while idle stays idle", 1, 1, 1, 0, {{"open", 0, 0, 0, 1, 0}, {"close", 0, 0, 0, 1, 0}}},
        {"close below zero is harmless", 1, 1, 1, 0, {{"close", 0, 0, 0, 1, 0}}},
        {"disable and enable",
         1,
         1,
         1,
         0,
         {{"enable", 0, 0, 0, 16, 3},
          {"enable", 1, 0, 0, 1, 1},
          {"count", 1, 0, 0, 2, 1},
          {"enable", 0, 0, 0, 16, 3},
          {"enable", 1, 0, 0, 2, 1}}},
        {"enable leaves a sending site alone",
         1,
         1,
         1,
         0,
         {{"count", 1, 0, 0, 2, 0}, {"open", 0, 0, 0, 4, 0}, {"enable", 1, 0, 0, 4, 0}}},
        {"under test ignores disable, enable and change to 8, keeps its reason",
         1,
         1,
         1,
         0,
         {{"test", 0, 0, 0, 32, 4},
          {"enable", 0, 0, 0, 32, 4},
          {"enable", 1, 0, 0, 32, 4},
          {"change", 8, 0, 0, 32, 4},
          {"open", 0, 0, 0, 32, 4}}},
        {"test passed with nothing counted",
         1,
         1,
         1,
         0,
         {{"test", 0, 0, 0, 32, 4}, {"result", 4, 1, 0, 1, 5}}},
        {"test passed with a session open",
         1,
         1,
         1,
         0,
         {{"open", 0, 0, 0, 1, 0}, {"test", 0, 0, 0, 32, 4}, {"result", 4, 1, 0, 4, 5}}},
        {"test passed with messages waiting",
         1,
         1,
         1,
         0,
         {{"count", 2, 0, 0, 2, 0}, {"test", 0, 0, 0, 32, 4}, {"result", 4, 1, 0, 2, 5}}},
        {"test failed", 1, 1, 1, 0, {{"test", 0, 0, 0, 32, 4}, {"result", 9, 1, 0, 8, 6}}},
        {"test result while not enabled",
         1,
         1,
         1,
         0,
         {{"open", 0, 0, 0, 1, 0}, {"test", 0, 0, 0, 32, 4}, {"result", 4, 0, 0, 16, 5}}},
        {"change to 4 only from 8",
         1,
         1,
         1,
         0,
         {{"change", 4, 0, 0, 1, 0},
          {"change", 8, 0, 0, 8, 2},
          {"change", 4, 0, 0, 4, 0},
          {"change", 1, 0, 0, 1, 0}}},
        {"change to 8 refused while disabled",
         0,
         1,
         16,
         3,
         {{"change", 8, 0, 0, 16, 3}, {"change", 1, 0, 0, 1, 0}}},
        {"other status values change nothing",
         1,
         1,
         1,
         0,
         {{"change", 2, 0, 0, 1, 0}, {"change", 16, 0, 0, 1, 0}}},
    };
    for (const SiteCase& c : cases) {
        SCOPED_TRACE(c.name);
        SiteList s;
        ASSERT_EQ(QXmta_MDSNetIncludeSiteRecord(&s.list, 7, 4, 70, c.msg_transfer, c.server_status), 0u);
        _QXmta_MDSNetStruct* r = s.Find(7);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->status, c.start_status);
        EXPECT_EQ(r->reason, c.start_reason);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i) + " " + step.op);
            _QXmta_MDSNetStruct before = *r;
            std::uint32_t changed = 99;
            EXPECT_EQ(RunStep(s, step, &changed), step.rc);
            EXPECT_EQ(r->status, step.status);
            EXPECT_EQ(r->reason, step.reason);
            if (step.op == "change") {
                EXPECT_EQ(changed, before.status != r->status || step.a == 1 ? 1u : 0u);
            }
            if (step.rc != 0) {
                EXPECT_EQ(r->type0_count, before.type0_count);
                EXPECT_EQ(r->type1_count, before.type1_count);
                EXPECT_EQ(r->type2_count, before.type2_count);
            }
        }
    }
}

TEST(SiteList, IdsAndLinksOfTheList) {
    SiteList s;
    _QXmta_MDSNetStruct* r = nullptr;
    EXPECT_EQ(QXmta_MDSNetFindByServerID(&s.list, 1, &r), 54182u);
    for (std::uint32_t id : {500u, 3u, 9u})
        ASSERT_EQ(QXmta_MDSNetIncludeSiteRecord(&s.list, id, 2, id * 10, 1, 1), 0u);
    EXPECT_EQ(s.Ids(), (std::vector<std::uint32_t>{500, 3, 9}));
    EXPECT_EQ(QXmta_MDSNetFindByServerID(&s.list, 500, &r), 0u);
    EXPECT_EQ(r->protocol, 2u);
    EXPECT_EQ(QXmta_MDSNetFindByServerID(&s.list, 501, &r), 54151u);
    EXPECT_EQ(QXmta_MDSNetFindByServerID(&s.list, 0, &r), 54151u);
    EXPECT_EQ(QXmta_MDSNetFindByServerID(nullptr, 3, &r), 54151u);
    EXPECT_EQ(QXmta_MDSNetFindByENSiteID(&s.list, 90, &r), 0u);
    EXPECT_EQ(r->server_id, 9u);
    EXPECT_EQ(QXmta_MDSNetFindByENSiteID(&s.list, 91, &r), 54183u);
    EXPECT_EQ(QXmta_MDSNetFindByENSiteID(&s.list, 501, &r), 54151u);
    EXPECT_EQ(QXmta_MDSNetDeleteSite(&s.list, 501), 54182u);
    EXPECT_EQ(QXmta_MDSNetDeleteSite(&s.list, 0), 54182u);
    EXPECT_EQ(QXmta_MDSNetDeleteSite(&s.list, 4), 54182u);
    EXPECT_EQ(QXmta_MDSIncrementNetMsgCount(&s.list, 4, 1), 54182u);
    // Deleting the last fixes the last pointer: the next site goes behind 3.
    EXPECT_EQ(QXmta_MDSNetDeleteSite(&s.list, 9), 0u);
    EXPECT_EQ(s.list.last->server_id, 3u);
    ASSERT_EQ(QXmta_MDSNetIncludeSiteRecord(&s.list, 11, 1, 0, 1, 1), 0u);
    EXPECT_EQ(s.Ids(), (std::vector<std::uint32_t>{500, 3, 11}));
    EXPECT_EQ(QXmta_MDSNetDeleteSite(&s.list, 500), 0u);
    EXPECT_EQ(QXmta_MDSNetDeleteSite(&s.list, 3), 0u);
    EXPECT_EQ(QXmta_MDSNetDeleteSite(&s.list, 11), 0u);
    EXPECT_EQ(s.list.first, nullptr);
    EXPECT_EQ(s.list.last, nullptr);
    // Protocols: 1, 2 and 4 are kept; others leave the field.
    ASSERT_EQ(QXmta_MDSNetIncludeSiteRecord(&s.list, 12, 3, 0, 1, 1), 0u);
    EXPECT_EQ(s.Find(12)->protocol, 0u);
    EXPECT_EQ(QXmta_MDSNetChangeProtocol(&s.list, 12, 4), 0u);
    EXPECT_EQ(QXmta_MDSNetChangeProtocol(&s.list, 12, 5), 0u);
    EXPECT_EQ(s.Find(12)->protocol, 4u);
    EXPECT_EQ(QXmta_MDSNetChangeSiteId(&s.list, 12, 120), 0u);
    EXPECT_EQ(s.Find(12)->site_id, 120u);
    EXPECT_EQ(QXmta_MDSNetInitSiteRecord(nullptr, 1, 1, 1), 54151u);
}

TEST(SiteList, ConcurrentCountersStayExact) {
    SiteList s;
    ASSERT_EQ(QXmta_MDSNetIncludeSiteRecord(&s.list, 5, 1, 0, 1, 1), 0u);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                QXmta_MDSIncrementNetMsgCount(&s.list, 5, 1);
                QXmta_MDSIncrementNetSessionsOut(&s.list, 5);
                QXmta_MDSDecrementNetSessionsOut(&s.list, 5);
                QXmta_MDSDecrementNetMsgCount(&s.list, 5, 1);
            }
        });
    for (auto& t : threads) t.join();
    _QXmta_MDSNetStruct* r = s.Find(5);
    EXPECT_EQ(r->type1_count, 0u);
    EXPECT_EQ(r->sessions_out, 0u);
    EXPECT_EQ(r->status, 1u);
}

TEST(OpenAndLocalTables, IndexesAndStates) {
    EXPECT_EQ(QXmta_MDSGetOpenIndex(5), 0u);
    EXPECT_EQ(QXmta_MDSGetOpenIndex(10), 1u);
    EXPECT_EQ(QXmta_MDSGetOpenIndex(4), 54178u);
    const std::pair<std::uint32_t, std::uint32_t> local[] = {{9, 0},  {1, 1},      {2, 2},     {3, 3},
                                                             {12, 3}, {14, 3},     {15, 3},    {16, 3},
                                                             {99, 4}, {13, 54178}, {0, 54178}, {4, 54178}};
    for (auto [kind, index] : local) EXPECT_EQ(QXmta_MDSGetLocalIndex(kind), index) << kind;

    _QXmta_MDSOpenSites open;
    ASSERT_EQ(QXmta_MDSInitOpenArray(&open, 1), 0u);
    auto& e = open.entries[1];
    EXPECT_EQ(QXmta_MDSIncrementOpenMsgCount(&open, 10, 2), 0u);
    EXPECT_EQ(e.status, 2u);
    EXPECT_EQ(QXmta_MDSIncrementOpenSessionsOut(&open, 10), 0u);
    EXPECT_EQ(e.status, 4u);
    EXPECT_EQ(QXmta_MDSDecrementOpenMsgCount(&open, 10, 2), 0u);
    EXPECT_EQ(e.status, 4u);
    EXPECT_EQ(QXmta_MDSDecrementOpenSessionsOut(&open, 10), 0u);
    EXPECT_EQ(e.status, 2u);
    // The open table returns to idle when its messages are gone, sessions or not.
    EXPECT_EQ(QXmta_MDSIncrementOpenMsgCount(&open, 10, 0), 0u);
    EXPECT_EQ(QXmta_MDSIncrementOpenSessionsOut(&open, 10), 0u);
    EXPECT_EQ(QXmta_MDSDecrementOpenSessionsOut(&open, 10), 0u);
    EXPECT_EQ(e.status, 2u);
    EXPECT_EQ(QXmta_MDSDecrementOpenMsgCount(&open, 10, 0), 0u);
    EXPECT_EQ(e.status, 1u);
    EXPECT_EQ(QXmta_MDSDecrementOpenMsgCount(&open, 10, 0), 54181u);
    EXPECT_EQ(QXmta_MDSIncrementOpenMsgCount(&open, 10, 7), 54181u);
    EXPECT_EQ(QXmta_MDSIncrementOpenMsgCount(&open, 6, 1), 54180u);
    EXPECT_EQ(QXmta_MDSIncrementOpenSessionsOut(&open, 6), 54180u);
    EXPECT_EQ(open.entries[0].status, 1u);
    // A reset without a new lock starts the counts again.
    EXPECT_EQ(QXmta_MDSIncrementOpenMsgCount(&open, 5, 1), 0u);
    ASSERT_EQ(QXmta_MDSInitOpenArray(&open, 0), 0u);
    EXPECT_EQ(open.entries[0].type1_count, 0u);
    EXPECT_EQ(open.entries[0].status, 1u);

    _QXmta_MDSLocalSite loc;
    ASSERT_EQ(QXmta_MDSInitLocalArray(&loc, 1), 0u);
    auto& l = loc.entries[3];
    EXPECT_EQ(QXmta_MDSDecrementLocalMsgCount(&loc, 14), 0u) << "uncounting at 0 is no error";
    EXPECT_EQ(l.status, 1u);
    EXPECT_EQ(QXmta_MDSIncrementLocalMsgCount(&loc, 14), 0u);
    EXPECT_EQ(l.status, 2u);
    EXPECT_EQ(QXmta_MDSIncrementLocalActiveMsgCount(&loc, 12), 0u);
    EXPECT_EQ(l.status, 4u);
    EXPECT_EQ(QXmta_MDSDecrementLocalActiveMsgCount(&loc, 12), 0u);
    EXPECT_EQ(l.status, 2u);
    EXPECT_EQ(QXmta_MDSDecrementLocalMsgCount(&loc, 3), 0u);
    EXPECT_EQ(l.status, 1u);
    EXPECT_EQ(l.msg_count, 0u);
    EXPECT_EQ(QXmta_MDSIncrementLocalMsgCount(&loc, 13), 54180u);
    EXPECT_EQ(QXmta_MDSIncrementLocalMsgCount(nullptr, 3), 54151u);
}

void AddServer(FakeDirectory& dir, int id, int site, int transfer, int status) {
    dir.Add({{u"objectclass", {u"NETWSRV"}},
             {u"customerid", {u"1"}},
             {u"netwsrvid", {qx::text::FormatInt(id)}},
             {u"legacysiteid", {qx::text::FormatInt(site)}},
             {u"msgtransfer", {qx::text::FormatInt(transfer)}},
             {u"netwsrvstatus", {qx::text::FormatInt(status)}}});
}

void AddConnection(FakeDirectory& dir, int from, int to, int protocol) {
    dir.Add({{u"objectclass", {u"NETWSRVCONNECTION"}},
             {u"sourcesrvid", {qx::text::FormatInt(from)}},
             {u"destsrvid", {qx::text::FormatInt(to)}},
             {u"netwprotocol", {qx::text::FormatInt(protocol)}}});
}

TEST(SiteList, MadeFromTheDirectoryWithoutTheLocalServer) {
    MonitoredRoot root;
    FakeDirectory dir;
    AddServer(dir, 1, 10, 1, 1);
    AddServer(dir, 2, 20, 1, 1);
    AddServer(dir, 3, 30, 0, 1);
    AddServer(dir, 4, 40, 1, 0);
    AddServer(dir, 5, 50, 1, 1);  // no connection from 2: reported and left out
    AddConnection(dir, 2, 1, 4);
    AddConnection(dir, 2, 3, 1);
    AddConnection(dir, 2, 4, 2);
    AddConnection(dir, 1, 5, 2);
    FakeDirectoryScope scope(&dir);
    SiteList s;
    ASSERT_EQ(QXmta_MDSNetMakeList(&s.list), 0u);
    EXPECT_EQ(s.Ids(), (std::vector<std::uint32_t>{1, 3, 4}));
    struct Want {
        std::uint32_t id, site, protocol, status, reason;
    } wants[] = {{1, 10, 4, 1, 0}, {3, 30, 1, 16, 3}, {4, 40, 2, 8, 2}};
    for (const Want& w : wants) {
        _QXmta_MDSNetStruct* r = s.Find(w.id);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->site_id, w.site);
        EXPECT_EQ(r->protocol, w.protocol);
        EXPECT_EQ(r->status, w.status);
        EXPECT_EQ(r->reason, w.reason);
    }
    bool reported = false;
    for (const auto& line : root.Events())
        if (line.find("QXmta_MDSNetMakeList, rc=5912, GetServerConnectionList(5,0)") != std::string::npos)
            reported = true;
    EXPECT_TRUE(reported);
}

TEST(SiteList, DirectoryFailureIsReportedAndReturned) {
    MonitoredRoot root;
    FakeDirectory dir;
    dir.connect_status = 81;
    FakeDirectoryScope scope(&dir);
    SiteList s;
    EXPECT_EQ(QXmta_MDSNetMakeList(&s.list), 5901u);
    EXPECT_EQ(s.list.first, nullptr);
    auto events = root.Events();
    ASSERT_FALSE(events.empty());
    EXPECT_NE(events.back().find("QXmta_MDSNetMakeList, rc=5901, NetworkCount(0,0)"), std::string::npos)
        << events.back();
}

}  // namespace
