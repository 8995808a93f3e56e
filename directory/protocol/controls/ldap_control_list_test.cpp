/*
 * Tests the control list on its own and together with the code that reads, writes, selects and
 * sends controls. Request cases build the bytes of a controls field by hand, parse them with
 * ctrls_get and wrap the array in a read-only list; response cases fill a writable list through
 * Add. Contents are mostly compared through the text that Describe gives. A raw array must outlive
 * the list over it, which sets the order of declarations and the inner blocks.
 */
#include "directory/protocol/controls/ldap_control_list.h"

#include <gtest/gtest.h>

#include <string>

#include "directory/protocol/controls/ldap_control_backend.h"
#include "directory/protocol/controls/ldap_control_describe.h"
#include "directory/protocol/controls/ldap_control_raw.h"
#include "directory/protocol/controls/ldap_control_sender_fake.h"
#include "directory/protocol/controls/ldap_control_test_util.h"

namespace {

using namespace ctrl_test;

// A request's raw array, as ctrls_get leaves it, freed at the end of the test.
class RequestControls {
  public:
    // An empty field leaves raw_ null with a success result, and a list made from that is an empty
    // writable one.
    explicit RequestControls(const std::string& field) {
        BerPtr ber = ReadingBer(field);
        EXPECT_EQ(ctrls_get(ber.get(), &raw_), kLdapCtrlSuccess);
    }
    ~RequestControls() { ctrls_free(raw_); }
    LDAPControl** raw() const { return raw_; }

  private:
    LDAPControl** raw_ = nullptr;
};

// Encodes one Control in the member order that ReadControl expects: OID, criticality, value. A
// false criticality and an empty value are left out, so Control("1.9", false) holds nothing but
// the OID.
std::string Control(const char* oid, bool critical, const std::string& value = "") {
    std::string body = Str(oid);
    // DER writes TRUE as 0xFF, which lets the same helper give the expected bytes for what
    // ctrls_put writes.
    if (critical) body += Tlv(0x01, "\xff");
    if (!value.empty()) body += Str(value);
    return Seq(body);
}

// One key without matching rule or reverse flag, described as "SortReq{cn,-,0}".
const std::string kSortValue = Seq(Seq(Str("cn")));
// 0 entries before, 9 after, then the by-offset choice under tag 0xA0 with offset 1 and count 0.
const std::string kVlvValue = Seq(Int(0) + Int(9) + Tlv(0xA0, Int(1) + Int(0)));
const std::string kContextValue = Seq(Int(1) + Str(0x81, "ctx"));
const std::string kAppLockValue = Seq(Int(1) + Int(2) + Int(3));

TEST(ControlList, FromRequestArrayDecodesInOrderAndIsReadOnly) {
    // Declared before the list and so destroyed after it, as the borrowed array requires. The
    // second control has an OID that no class handles, and the fourth repeats the sort type.
    RequestControls request(Tlv(0xA0, Control("1.2.840.113556.1.4.473", true, kSortValue) +
                                          Control("1.9.9", false) +
                                          Control("2.16.840.1.113730.3.4.9", false, kVlvValue) +
                                          Control("1.2.840.113556.1.4.473", false, Seq(Seq(Str("sn"))))));
    CQXldpControlList list(request.raw());
    EXPECT_TRUE(list.IsReadOnly());
    ASSERT_EQ(list.Count(), 4);
    EXPECT_EQ(list.GetRaw(), request.raw());
    EXPECT_EQ(Describe(list.Get(0)), "SortReq{cn,-,0}");
    // An unknown control keeps its place as a generic object, so object indexes still agree with
    // the raw array.
    EXPECT_EQ(Describe(list.Get(1)), "Generic{1.9.9}");
    EXPECT_EQ(Describe(list.Get(2)), "VlvReq{0,9,offset 1/0}");
    // The valid indexes are 0 to 3, so 4 is the first one past the end.
    EXPECT_EQ(list.Get(4), nullptr);
    EXPECT_EQ(list.Get(-1), nullptr);

    CQXldpCtrlSortReq* sort = nullptr;
    ASSERT_TRUE(list.FindSortReq(&sort));
    EXPECT_EQ(sort, list.Get(0));  // the first of its type
    CQXldpCtrlVlvReq* vlv = nullptr;
    EXPECT_TRUE(list.FindVlvReq(&vlv));
    // A marker address that is compared but never dereferenced; null could not show whether a
    // failed search had written to the pointer.
    CQXldpCtrlContext* context = reinterpret_cast<CQXldpCtrlContext*>(1);
    EXPECT_FALSE(list.FindContext(&context));
    EXPECT_EQ(context, reinterpret_cast<CQXldpCtrlContext*>(1));  // untouched when not found
    CQXldpControl* generic = nullptr;
    EXPECT_TRUE(list.Find(&generic, kCtrlGeneric));
    EXPECT_EQ(generic, list.Get(1));

    auto extra = CQXldpCtrlPwdExpired::Create(nullptr, 0);
    // The refused control is destroyed with Add's parameter, and the count must not move.
    EXPECT_EQ(list.Add(std::move(extra)), kLdapCtrlNotSupported);
    EXPECT_EQ(list.Count(), 4);
}

TEST(ControlList, WritableListGrowsAndKeepsRawArrayTerminated) {
    CQXldpControlList list;
    EXPECT_FALSE(list.IsReadOnly());
    EXPECT_EQ(list.GetRaw(), nullptr);
    EXPECT_EQ(list.Add(nullptr), kLdapCtrlParamError);
    // An object without a raw control must be refused: its null pointer would end the raw array
    // early and hide the controls after it.
    EXPECT_EQ(list.Add(std::make_unique<CQXldpControl>(nullptr, false)), kLdapCtrlParamError);
    // 23 entries force three growths, at counts 0, 10 and 20, to capacities of 10, 20 and 30.
    for (int i = 0; i < 23; ++i) {
        ASSERT_EQ(list.Add(CQXldpCtrlVlvResp::Create(nullptr, 0, i, 100, 0)), kLdapCtrlSuccess);
        ASSERT_EQ(list.Count(), i + 1);
        ASSERT_EQ(list.GetRaw()[i], list.Get(i)->GetRaw());
        // At i = 9 this reads slot 10, the extra one that growth reserves beyond the capacity.
        ASSERT_EQ(list.GetRaw()[i + 1], nullptr);
    }
    EXPECT_EQ(Describe(list.Get(22)), "VlvResp{22,100,0}");
    CQXldpCtrlVlvResp* first = nullptr;
    ASSERT_TRUE(list.FindVlvResp(&first));
    // Position 0 belongs to the control added first, so Find returned the earliest of 23 matches.
    EXPECT_EQ(first->GetTargetPosition(), 0);
}

// Adds one control of each type that has its own Find method, so a method passing the wrong type
// id would fail or return the wrong index.
TEST(ControlList, EveryFindFormFindsItsType) {
    CQXldpSortKeyList keys;
    ASSERT_EQ(keys.Parse("cn"), kLdapCtrlSuccess);
    SdCtrlErrorRecord record;
    CQXldpControlList list;
    ASSERT_EQ(list.Add(CQXldpCtrlPwdExpiring::Create(nullptr, 0, 5)), 0);
    ASSERT_EQ(list.Add(CQXldpCtrlPwdExpired::Create(nullptr, 0)), 0);
    ASSERT_EQ(list.Add(CQXldpCtrlSortReq::Create(&record, 0, &keys)), 0);
    ASSERT_EQ(list.Add(CQXldpCtrlSortResp::Create(nullptr, 0, 0, nullptr)), 0);
    ASSERT_EQ(list.Add(CQXldpCtrlVlvReq::CreateByOffset(nullptr, 0, 0, 0, 1, 0)), 0);
    ASSERT_EQ(list.Add(CQXldpCtrlVlvResp::Create(nullptr, 0, 1, 1, 0)), 0);
    ASSERT_EQ(list.Add(CQXldpCtrlContext::Create(nullptr, 0, 0, nullptr, 0, nullptr, nullptr)), 0);
    ASSERT_EQ(list.Add(CQXldpCtrlContextResp::Create(nullptr, 0, "c", nullptr, nullptr)), 0);
    ASSERT_EQ(list.Add(CQXldpCtrlAppLock::Create(nullptr, 0, 0, 1, 1)), 0);
    ASSERT_EQ(list.Count(), 9);

    CQXldpCtrlPwdExpiring* a = nullptr;
    CQXldpCtrlPwdExpired* b = nullptr;
    CQXldpCtrlSortReq* c = nullptr;
    CQXldpCtrlSortResp* d = nullptr;
    CQXldpCtrlVlvReq* e = nullptr;
    CQXldpCtrlVlvResp* f = nullptr;
    CQXldpCtrlContext* g = nullptr;
    CQXldpCtrlContextResp* h = nullptr;
    CQXldpCtrlAppLock* i = nullptr;
    // The pointer comparison ties each result to its place in the order of the Add calls above.
    EXPECT_TRUE(list.FindPwdExpiring(&a) && a == list.Get(0));
    EXPECT_TRUE(list.FindPwdExpired(&b) && b == list.Get(1));
    EXPECT_TRUE(list.FindSortReq(&c) && c == list.Get(2));
    EXPECT_TRUE(list.FindSortResp(&d) && d == list.Get(3));
    EXPECT_TRUE(list.FindVlvReq(&e) && e == list.Get(4));
    EXPECT_TRUE(list.FindVlvResp(&f) && f == list.Get(5));
    EXPECT_TRUE(list.FindContext(&g) && g == list.Get(6));
    EXPECT_TRUE(list.FindContextResp(&h) && h == list.Get(7));
    EXPECT_TRUE(list.FindAppLock(&i) && i == list.Get(8));
}

// A writable list's raw array goes back on the wire as the result's controls.
TEST(ControlList, ResponseListEncodesAsControlsField) {
    CQXldpControlList list;
    ASSERT_EQ(list.Add(CQXldpCtrlSortResp::Create(nullptr, 1, 0, nullptr)), 0);
    ASSERT_EQ(list.Add(CQXldpCtrlPwdExpired::Create(nullptr, 0)), 0);
    BerPtr ber(der_alloc());
    // Leaves the outer sequence open after the integer; the close argument of 1 makes ctrls_put
    // finish it.
    ber_printf(ber.get(), "{i", 2);
    ASSERT_EQ(ctrls_put(nullptr, list.GetRaw(), 1, ber.get()), kLdapCtrlSuccess);
    // The value bytes are taken from the control itself, so this checks the framing: tag 0xA0,
    // member order, criticality written only when true, and no value element for the second
    // control.
    std::string want =
        Seq(Int(2) + Tlv(0xA0, Control("1.2.840.113556.1.4.474", true, ValueOf(list.Get(0)->GetRaw())) +
                                   Control("2.16.840.1.113730.3.4.4", false)));
    EXPECT_EQ(ToHex(Written(ber.get())), ToHex(want));

    // Read back as a request would be: the same controls.
    BerPtr in = ReadingBer(Written(ber.get()));
    ber_int_t id = 0;
    // Reads just the integer, because no operation stands between it and the controls here.
    ASSERT_NE(ber_scanf(in.get(), "{i", &id), LBER_ERROR);
    LDAPControl** raw = nullptr;
    ASSERT_EQ(ctrls_get(in.get(), &raw), kLdapCtrlSuccess);
    {
        CQXldpControlList back(raw);
        ASSERT_EQ(back.Count(), 2);
        EXPECT_EQ(Describe(back.Get(0)), "SortResp{0,-}");
        EXPECT_TRUE(back.Get(0)->IsCritical());
        EXPECT_EQ(Describe(back.Get(1)), "PwdExpired{}");
    }
    ctrls_free(raw);
}

// Runs CheckSearchControls over complete control fields: it either fills the selection or refuses
// a critical control that a search does not handle.
TEST(CheckSearchControls, SelectsAndRefusesCriticalOthers) {
    const std::string sort = Control("1.2.840.113556.1.4.473", true, kSortValue);
    // Same type as "sort" but with key sn, so the description shows which of the two was selected.
    const std::string sort2 = Control("1.2.840.113556.1.4.473", false, Seq(Seq(Str("sn"))));
    const std::string vlv = Control("2.16.840.1.113730.3.4.9", true, kVlvValue);
    const std::string context = Control("2.16.840.1.113730.3.4.11", true, kContextValue);
    // Critical yet accepted in the second case, although the selection compared below has no entry
    // for it.
    const std::string app_lock = Control("2.16.840.1.505522.2.1", true, kAppLockValue);
    struct Case {
        const char* name;
        std::string field;
        int want_rc;
        // The three expected texts are null in the refused cases, where the loop continues before
        // it reads them.
        const char* want_sort;  // Describe() of the selected controls, "none" when absent
        const char* want_vlv;
        const char* want_context;
    } cases[] = {
        {"no controls", "", 0, "none", "none", "none"},
        {"all three and an application lock", Tlv(0xA0, app_lock + sort + vlv + context), 0,
         "SortReq{cn,-,0}", "VlvReq{0,9,offset 1/0}", "Context{1,ctx,0,-,-}"},
        {"the last of a kind wins", Tlv(0xA0, sort + sort2), 0, "SortReq{sn,-,0}", "none", "none"},
        {"non-critical unknown passes", Tlv(0xA0, Control("1.9", false) + sort), 0, "SortReq{cn,-,0}", "none",
         "none"},
        {"critical unknown refused", Tlv(0xA0, sort + Control("1.9", true)),
         kLdapUnavailableCriticalExtension, nullptr, nullptr, nullptr},
        {"critical response type refused",
         Tlv(0xA0, Control("1.2.840.113556.1.4.474", true, Seq(Int(0, 0x0A)))),
         kLdapUnavailableCriticalExtension, nullptr, nullptr, nullptr},
        // A sort request whose value does not decode is generic, so critical refuses.
        {"critical undecodable sort", Tlv(0xA0, Control("1.2.840.113556.1.4.473", true, Seq(Seq("")))),
         kLdapUnavailableCriticalExtension, nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RequestControls request(c.field);
        CQXldpControlList list(request.raw());
        SdSearchControls selected;
        // When a type occurs twice the selection takes the last one, {sn,-,0} for sort + sort2,
        // whereas FindSortReq on the same list would return the first.
        ASSERT_EQ(CheckSearchControls(list, &selected), c.want_rc);
        if (c.want_rc != 0) continue;
        EXPECT_EQ(Describe(selected.sort), c.want_sort);
        EXPECT_EQ(Describe(selected.vlv), c.want_vlv);
        EXPECT_EQ(Describe(selected.context), c.want_context);
    }
}

// Sends three results from one list, first empty and then with one control, and checks what the
// fake sender recorded.
TEST(SendResultWithControls, EmptyListSendsNoArray) {
    FakeResultSender sender;
    CQXldpControlList response;
    // GetRaw is null while the list is empty, so the sender must be told of no controls at all.
    SendResultWithControls(sender, 0, "", "ok", response);
    ASSERT_EQ(response.Add(CQXldpCtrlContextResp::Create(nullptr, 1, "ctx-1", "5.0", "u1")), 0);
    SendResultWithControls(sender, 0, "cn=x", nullptr, response);
    // Uses the same list again: sending must not consume it, so one control is still expected
    // here.
    SendSearchResultWithControls(sender, 4, nullptr, "limit", 7, response);

    ASSERT_EQ(sender.sent.size(), 3u);
    EXPECT_FALSE(sender.sent[0].controls_given);
    EXPECT_EQ(sender.sent[0].text, "ok");
    EXPECT_TRUE(sender.sent[1].controls_given);
    EXPECT_EQ(sender.sent[1].matched_dn, "cn=x");
    ASSERT_EQ(sender.sent[1].controls.size(), 1u);
    const SentControl& sent = sender.sent[1].controls[0];
    EXPECT_EQ(sent.oid, "2.16.840.1.113730.3.4.12");
    EXPECT_TRUE(sent.critical);
    // Rebuilds a raw control from the recorded parts so that Decode can check the sent value. It
    // is freed only after the decoded object is gone, since that object does not own it.
    LDAPControl* copy = MakeRaw(sent.oid.c_str(), sent.critical, sent.value, sent.has_value);
    EXPECT_EQ(Describe(CQXldpControl::Decode(copy).get()), "ContextResp{ctx-1,5.0,u1}");
    ctrl_free(copy);
    EXPECT_TRUE(sender.sent[2].search);
    EXPECT_EQ(sender.sent[2].code, 4);
    EXPECT_EQ(sender.sent[2].entries, 7);
    EXPECT_EQ(sender.sent[2].controls.size(), 1u);
}

}  // namespace
