#include "directory/backend/notify/service_notifiers.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/dsk/qxdsk.h"
#include "platform/ns/qxns.h"
#include "platform/rpx/qxrpx.h"

namespace qx::notify {
namespace {

constexpr char16_t kUser[] = u"000102030405060708090A0B0C0D0E0F";

class ServiceNotifiers : public ::testing::Test {
  protected:
    void SetUp() override {
        QXns_SetSink(&ns_);
        QXdsk_SetSink(&dsk_);
        QXrpx_SetSink(&rpx_);
        rdn_.Put("userid", kUser).Put("cosid", u"7").Put("vfprofid", u"3").Put("locationid", u"12");
    }
    void TearDown() override {
        QXns_SetSink(nullptr);
        QXdsk_SetSink(nullptr);
        QXrpx_SetSink(nullptr);
        CQXBeNotifyReporter::UninitBroker();
    }
    spool::RecordingSink ns_, dsk_, rpx_;
    MemoryAttributes rdn_;
};

TEST_F(ServiceNotifiers, NotificationServerCodesByCategoryAndOperation) {
    struct Case {
        const char* name;
        int category, operation;
        MemoryAttributes request;
        bool flag;
        unsigned long code;
    };
    Case cases[] = {
        {"user add", 1, kOpAdd, {}, false, 0},
        {"user delete", 1, kOpDelete, {}, true, 0x80},
        {"user modify", 1, kOpModify, {}, true, 0x40},
        {"cos modify", 2, kOpModify, {}, true, 0x100},
        {"cos add", 2, kOpAdd, {}, false, 0},
        {"cust prof other", 3, kOpModify, MemoryAttributes().Put("namesearch", u"1"), false, 0},
        {"cust prof alarm", 3, kOpModify, MemoryAttributes().Put("alarmfilter", u"1"), true, 0x200},
        {"vf profile", 20, kOpModify, {}, true, 0x400},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        CQXBeNotifyNS n;
        EXPECT_EQ(n.Set(c.operation, c.category, rdn_, c.request), 0);
        EXPECT_EQ(n.flag(), c.flag);
        if (c.flag) {
            EXPECT_EQ(n.code(), c.code);
        }
    }
}

TEST_F(ServiceNotifiers, NotificationServerCallsCarryIdsAndTexts) {
    MemoryAttributes none;
    CQXBeNotifyNS del, cos, vf, add;
    del.Set(kOpDelete, 1, rdn_, none);
    del.SetTexts(u"Ada", u"");
    cos.Set(kOpModify, 2, rdn_, none);
    vf.Set(kOpModify, 20, rdn_, none);
    vf.SetTexts(u"one", u"two");
    add.Set(kOpAdd, 1, rdn_, none);
    for (auto* n : {&del, &cos, &vf, &add}) EXPECT_EQ(n->Notify(), 0);
    auto calls = ns_.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(
        calls[0],
        (spool::Call{"QXns_UserProfileChg",
                     {{"userid", "000102030405060708090A0B0C0D0E0F"}, {"deleted", "1"}, {"text", "Ada"}}}));
    EXPECT_EQ(calls[1].Get("cosid"), "7");
    EXPECT_EQ(calls[2],
              (spool::Call{"QXns_VFProfileChg", {{"vfprofid", "3"}, {"first", "one"}, {"second", "two"}}}));
    ns_.FailNext(1, 3);
    EXPECT_EQ(cos.Notify(), kNotificationFail);
}

TEST_F(ServiceNotifiers, ImapOnlyForDeleteOrLogonStatusChange) {
    MemoryAttributes logon, title;
    logon.Put("userlogonstatus", u"1");
    title.Put("title", u"x");
    CQXBeNotifyIMAP a, b, c, d;
    a.Set(kOpModify, 1, rdn_, logon);
    b.Set(kOpModify, 1, rdn_, title);
    c.Set(kOpDelete, 1, rdn_, title);
    d.Set(kOpModify, 2, rdn_, logon);
    EXPECT_TRUE(a.flag());
    EXPECT_FALSE(b.flag());
    EXPECT_TRUE(c.flag());
    EXPECT_FALSE(d.flag());
    EXPECT_EQ(a.Notify(), 0);
    EXPECT_EQ(b.Notify(), 0);
    ASSERT_EQ(dsk_.calls().size(), 1u);
    EXPECT_EQ(dsk_.calls()[0].Get("userid"), "000102030405060708090A0B0C0D0E0F");
    dsk_.FailNext(1, 1);
    EXPECT_EQ(c.Notify(), kNotificationFail);
}

TEST_F(ServiceNotifiers, ServiceManagerCodes) {
    MemoryAttributes tz, name;
    tz.Put("timezoneindex", u"4");
    name.Put("locationname", u"x");
    CQXBeNotifySM a, b, c, d;
    a.Set(kOpModify, 7, rdn_, tz);
    b.Set(kOpModify, 7, rdn_, name);
    c.Set(kOpModify, 10, rdn_, name);
    d.Set(kOpAdd, 7, rdn_, tz);
    EXPECT_EQ(a.code(), 184u);
    EXPECT_TRUE(a.flag());
    EXPECT_FALSE(b.flag());
    EXPECT_EQ(c.code(), 173u);
    EXPECT_FALSE(d.flag());
    EXPECT_EQ(b.Notify(), 0);  // nothing to send
}

TEST_F(ServiceNotifiers, ReporterPassesActionClassIdAndChangedNames) {
    CQXBeNotifyReporter::InitBroker();
    MemoryAttributes request;
    request.Put("cosname", u"Gold").Put("cosdescr", u"d");
    CQXBeNotifyReporter cos, user, other;
    cos.Init(kOpModify, 2, rdn_, request);
    user.Init(kOpAdd, 1, rdn_, request);
    other.Init(kOpDelete, 9, rdn_, request);
    EXPECT_EQ(cos.Notify(), 0);
    EXPECT_EQ(user.Notify(), 0);
    EXPECT_EQ(other.Notify(), 0);
    auto calls = rpx_.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], (spool::Call{"OnConfigUpdate",
                                     {{"action", "2"},
                                      {"class", "CLASSOFSERVICE"},
                                      {"objectid", "7"},
                                      {"changed", "cosdescr#cosname#"}}}));
    EXPECT_EQ(calls[1].Get("objectid"), "0x000102030405060708090A0B0C0D0E0F");
    EXPECT_EQ(calls[1].Get("changed"), "");
    EXPECT_EQ(calls[2].Get("action"), "3");
    EXPECT_EQ(calls[2].Get("class"), "");
}

TEST_F(ServiceNotifiers, ReporterReconnectsOnceWhenTheBrokerWentAway) {
    CQXBeNotifyReporter::InitBroker();
    MemoryAttributes none;
    CQXBeNotifyReporter r;
    r.Init(kOpAdd, 5, rdn_, none);
    rpx_.FailNext(1, 0x800706BAu);
    EXPECT_EQ(r.Notify(), 0);
    EXPECT_EQ(rpx_.calls().size(), 2u);  // the failed call and the one after the reconnect
    rpx_.FailNext(2, 0x800706BFu);
    EXPECT_EQ(r.Notify(), 0);  // the reporter never reports a failure
    EXPECT_EQ(rpx_.calls().size(), 4u);
    rpx_.FailNext(1, 0x80004005u);  // another error: no reconnect
    EXPECT_EQ(r.Notify(), 0);
    EXPECT_EQ(rpx_.calls().size(), 5u);
}

TEST_F(ServiceNotifiers, ReporterComponentIsSharedSafelyAcrossThreadsDuringReconnects) {
    CQXBeNotifyReporter::InitBroker();
    MemoryAttributes none;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                CQXBeNotifyReporter r;
                r.Init(kOpAdd, 2, rdn_, none);
                r.Notify();
                if (i % 10 == 0) CQXBeNotifyReporter::InitBroker();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(rpx_.calls().size(), 200u);
}

}  // namespace
}  // namespace qx::notify
