// Out-of-memory walk: every allocation of the controls fails in turn, and each
// operation must answer with its documented result, keep its structures
// consistent and leak nothing (the sanitizer run checks the leaks).
#include "directory/protocol/controls/ldap_control_alloc.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "directory/protocol/controls/ldap_control_describe.h"
#include "directory/protocol/controls/ldap_control_list.h"
#include "directory/protocol/controls/ldap_control_raw.h"
#include "directory/protocol/controls/ldap_control_test_util.h"

namespace {

using namespace ctrl_test;

inline constexpr int kMaxWalk = 400;  // more allocations than any scenario makes

// Runs "scenario" with allocation n failing, for n = 0, 1, ... until a run
// completes without meeting a failure. "scenario" returns true when it
// completed in full.
void WalkAllocationFailures(const std::function<bool()>& scenario) {
    for (int n = 0; n < kMaxWalk; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        CtrlFailAllocationsAfterForTest(n);
        bool complete = scenario();
        CtrlFailAllocationsAfterForTest(-1);
        if (complete) return;
    }
    FAIL() << "the scenario never completed";
}

struct InjectionOff {
    ~InjectionOff() { CtrlFailAllocationsAfterForTest(-1); }
};

TEST(ControlAllocFailure, CtrlsGet) {
    InjectionOff off;
    std::string members;
    for (int i = 0; i < 7; ++i) members += Seq(Str("1." + std::to_string(i)) + Tlv(0x01, "\xff") + Str("v"));
    const std::string field = Tlv(0xA0, members);
    WalkAllocationFailures([&] {
        BerPtr ber = ReadingBer(field);
        LDAPControl** controls = reinterpret_cast<LDAPControl**>(1);
        int rc = ctrls_get(ber.get(), &controls);
        if (rc == kLdapCtrlNoMemory) {
            EXPECT_EQ(controls, nullptr);
            return false;
        }
        EXPECT_EQ(rc, kLdapCtrlSuccess);
        int count = 0;
        while (controls && controls[count]) ++count;
        EXPECT_EQ(count, 7);
        ctrls_free(controls);
        return true;
    });
}

TEST(ControlAllocFailure, SortKeys) {
    InjectionOff off;
    WalkAllocationFailures([] {
        LDAPSortKey** keys = reinterpret_cast<LDAPSortKey**>(1);
        int rc = sort_keys_parse(&keys, "a -b:r c");
        if (rc == kLdapCtrlNoMemory) {
            EXPECT_EQ(keys, nullptr);
            return false;
        }
        EXPECT_EQ(rc, kLdapCtrlSuccess);
        sort_keys_free(keys);
        return true;
    });
    WalkAllocationFailures([] {
        CQXldpSortKeyList list;
        int added = 0;
        for (int i = 0; i < 12; ++i) {
            int rc = list.Add("type", i % 2 ? "rule" : nullptr, 1);
            EXPECT_TRUE(rc == kLdapCtrlSuccess || rc == kLdapCtrlNoMemory) << rc;
            if (rc == kLdapCtrlSuccess) ++added;
            EXPECT_EQ(list.Count(), added);
            if (list.GetArray()) {
                EXPECT_EQ(list.GetArray()[list.Count()], nullptr);
            }
        }
        return added == 12;
    });
}

TEST(ControlAllocFailure, CreatingEveryType) {
    InjectionOff off;
    struct Case {
        const char* name;
        std::function<std::unique_ptr<CQXldpControl>(SdCtrlErrorRecord*)> create;
        const char* want;
    } cases[] = {
        {"password expiring", [](auto* r) { return CQXldpCtrlPwdExpiring::Create(r, 0, 9); },
         "PwdExpiring{9}"},
        {"password expired", [](auto* r) { return CQXldpCtrlPwdExpired::Create(r, 0); }, "PwdExpired{}"},
        {"application lock", [](auto* r) { return CQXldpCtrlAppLock::Create(r, 0, 1, 2, 3); },
         "AppLock{1,2,3}"},
        {"context", [](auto* r) { return CQXldpCtrlContext::Create(r, 0, 1, "id", 2, "v", "a"); },
         "Context{1,id,2,v,a}"},
        {"context response", [](auto* r) { return CQXldpCtrlContextResp::Create(r, 0, "id", "v", "u"); },
         "ContextResp{id,v,u}"},
        {"sort response", [](auto* r) { return CQXldpCtrlSortResp::Create(r, 0, 16, "cn"); },
         "SortResp{16,cn}"},
        {"vlv by value", [](auto* r) { return CQXldpCtrlVlvReq::CreateByValue(r, 0, 1, 2, "x"); },
         "VlvReq{1,2,value x}"},
        {"vlv response", [](auto* r) { return CQXldpCtrlVlvResp::Create(r, 0, 1, 2, 3); }, "VlvResp{1,2,3}"},
        {"sort request",
         [](auto* r) {
             CQXldpSortKeyList keys;
             CtrlFailAllocationsAfterForTest(-1);  // the caller's keys are not under test
             keys.Parse("cn -sn:r");
             return CQXldpCtrlSortReq::Create(r, 0, &keys);
         },
         "SortReq{cn,-,0;sn,r,1}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WalkAllocationFailures([&] {
            SdCtrlErrorRecord record;
            std::unique_ptr<CQXldpControl> created = c.create(&record);
            if (!created) {
                EXPECT_EQ(record.result, kLdapCtrlNoMemory);
                return false;
            }
            EXPECT_EQ(record.result, kLdapCtrlSuccess);
            EXPECT_EQ(Describe(created.get()), c.want);
            return true;
        });
    }
}

TEST(ControlAllocFailure, ListsAndDecoding) {
    InjectionOff off;
    const std::string field =
        Tlv(0xA0, Seq(Str("1.2.840.113556.1.4.473") + Str(Seq(Seq(Str("cn")) + Seq(Str("sn"))))) +
                      Seq(Str("2.16.840.1.113730.3.4.11") + Str(Seq(Int(1) + Str(0x81, "ctx")))));
    BerPtr ber = ReadingBer(field);
    LDAPControl** raw = nullptr;
    ASSERT_EQ(ctrls_get(ber.get(), &raw), kLdapCtrlSuccess);
    WalkAllocationFailures([&] {
        CQXldpControlList list(raw);
        EXPECT_EQ(list.Count(), 2);
        if (!list.Get(0)) return false;  // no object array
        // A sort request whose key list cannot grow does not decode.
        EXPECT_TRUE(Describe(list.Get(0)) == "SortReq{cn,-,0;sn,-,0}" ||
                    Describe(list.Get(0)) == "Generic{1.2.840.113556.1.4.473}");
        EXPECT_EQ(Describe(list.Get(1)), "Context{1,ctx,0,-,-}");
        return Describe(list.Get(0)) != "Generic{1.2.840.113556.1.4.473}";
    });
    ctrls_free(raw);

    WalkAllocationFailures([] {
        CQXldpControlList list;
        int added = 0;
        for (int i = 0; i < 12; ++i) {
            int rc = list.Add(CQXldpCtrlVlvResp::Create(nullptr, 0, i, 0, 0));
            EXPECT_TRUE(rc == kLdapCtrlSuccess || rc == kLdapCtrlNoMemory || rc == kLdapCtrlParamError) << rc;
            if (rc == kLdapCtrlSuccess) ++added;
            EXPECT_EQ(list.Count(), added);
            if (list.GetRaw()) {
                EXPECT_EQ(list.GetRaw()[list.Count()], nullptr);
            }
        }
        return added == 12;
    });
}

}  // namespace
