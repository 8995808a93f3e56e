// Decoding and encoding of every control type from hand-made value bytes.
#include <gtest/gtest.h>

#include <string>

#include "directory/protocol/controls/ldap_control.h"
#include "directory/protocol/controls/ldap_control_describe.h"
#include "directory/protocol/controls/ldap_control_raw.h"
#include "directory/protocol/controls/ldap_control_test_util.h"

namespace {

using namespace ctrl_test;

constexpr const char* kPwdExpiring = "2.16.840.1.113730.3.4.5";
constexpr const char* kPwdExpired = "2.16.840.1.113730.3.4.4";
constexpr const char* kSortReq = "1.2.840.113556.1.4.473";
constexpr const char* kSortResp = "1.2.840.113556.1.4.474";
constexpr const char* kVlvReq = "2.16.840.1.113730.3.4.9";
constexpr const char* kVlvResp = "2.16.840.1.113730.3.4.10";
constexpr const char* kContext = "2.16.840.1.113730.3.4.11";
constexpr const char* kContextResp = "2.16.840.1.113730.3.4.12";
constexpr const char* kAppLock = "2.16.840.1.505522.2.1";

// The same bytes with every SEQUENCE's length in the five-octet form that our
// encoder writes outside DER mode: the decoders must take both.
std::string LongSeq(const std::string& contents) {
    std::string out = "\x30\x84";
    std::size_t n = contents.size();
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xFF));
    return out + contents;
}

std::string SortKey(const std::string& type, const std::string& rest = "") {
    return Seq(Str(type) + rest);
}
const std::string kReverse = Tlv(0x81, "\xff");

struct DecodeCase {
    const char* name;
    const char* oid;
    std::string value;
    bool has_value;
    std::string want;  // Describe() of the decoded object
};

void RunDecodeCases(const DecodeCase* cases, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const DecodeCase& c = cases[i];
        SCOPED_TRACE(c.name);
        LDAPControl* raw = MakeRaw(c.oid, true, c.value, c.has_value);
        {
            std::unique_ptr<CQXldpControl> object = CQXldpControl::Decode(raw);
            ASSERT_NE(object, nullptr);
            EXPECT_EQ(Describe(object.get()), c.want);
            EXPECT_EQ(object->GetRaw(), raw);
            EXPECT_FALSE(object->OwnsRaw());
            EXPECT_TRUE(object->IsCritical());  // kept whether or not the value decodes
            EXPECT_STREQ(object->GetOid(), c.oid);
        }
        ctrl_free(raw);  // the decoded object did not free it
    }
}

TEST(ControlDecode, EveryTypeFromHandMadeBytes) {
    const DecodeCase cases[] = {
        {"password expiring", kPwdExpiring, Seq(Int(60)), true, "PwdExpiring{60}"},
        {"password expiring, long lengths", kPwdExpiring, LongSeq(Int(60)), true, "PwdExpiring{60}"},
        {"password expired", kPwdExpired, "", false, "PwdExpired{}"},
        {"application lock", kAppLock, Seq(Int(1) + Int(5) + Int(7)), true, "AppLock{1,5,7}"},
        {"context, every element", kContext,
         Seq(Int(1) + Str(0x81, "ctx-9") + Int(7, 0x83) + Str(0x84, "2.1") + Str(0x82, "10.0.0.5")), true,
         "Context{1,ctx-9,7,2.1,10.0.0.5}"},
        {"context, operation only", kContext, LongSeq(Int(0)), true, "Context{0,-,0,-,-}"},
        // [3] after [2] comes too late: it is ignored.
        {"context, elements out of order", kContext,
         Seq(Int(1) + Str(0x81, "ctx") + Str(0x82, "127.0.0.1") + Int(3, 0x83)), true,
         "Context{1,ctx,0,-,127.0.0.1}"},
        {"context response, every element", kContextResp,
         Seq(Str("ctx") + Str(0x85, "5.1") + Str(0x86, "user7")), true, "ContextResp{ctx,5.1,user7}"},
        {"context response, id only", kContextResp, LongSeq(Str("ctx")), true, "ContextResp{ctx,-,-}"},
        {"sort request", kSortReq, Seq(SortKey("cn") + SortKey("sn", Str(0x80, "2.5.13.3") + kReverse)), true,
         "SortReq{cn,-,0;sn,2.5.13.3,1}"},
        {"sort request, reverse false", kSortReq, Seq(SortKey("cn", Tlv(0x81, std::string(1, '\0')))), true,
         "SortReq{cn,-,0}"},
        {"sort request, long lengths", kSortReq, LongSeq(LongSeq(Str("cn") + kReverse)), true,
         "SortReq{cn,-,1}"},
        {"sort request, key with unknown element", kSortReq, Seq(SortKey("cn", Str("extra")) + SortKey("sn")),
         true, "SortReq{cn,-,0;sn,-,0}"},
        {"sort request, empty sequence", kSortReq, Seq(""), true, "SortReq{}"},
        {"sort request, garbage", kSortReq, "garbage", true, "SortReq{}"},
        {"sort request, no value", kSortReq, "", false, "SortReq{}"},
        {"sort response", kSortResp, Seq(Tlv(0x0A, "\x35")), true, "SortResp{53,-}"},
        {"sort response with type", kSortResp, Seq(Tlv(0x0A, "\x10") + Str(0x80, "cn")), true,
         "SortResp{16,cn}"},
        {"vlv request by offset", kVlvReq, Seq(Int(1) + Int(5) + Tlv(0xA0, Int(10) + Int(0))), true,
         "VlvReq{1,5,offset 10/0}"},
        {"vlv request by value", kVlvReq, Seq(Int(0) + Int(19) + Str(0x81, "Smith")), true,
         "VlvReq{0,19,value Smith}"},
        {"vlv request with context id after target", kVlvReq,
         Seq(Int(0) + Int(1) + Str(0x81, "a") + Str("ctxid")), true, "VlvReq{0,1,value a}"},
        {"vlv response", kVlvResp, Seq(Int(42) + Tlv(0x02, "\x03\xe8") + Tlv(0x0A, "\x00")), true,
         "VlvResp{42,1000,0}"},
        // An optional element whose length runs past the value cannot be peeked,
        // so it is taken as absent; nothing is read past the value.
        {"context, id runs past the value", kContext, Seq(Int(1)) + FromHex("81 7f 41"), true,
         "Context{1,-,0,-,-}"},
        {"context, huge announced id", kContext, Seq(Int(1)) + FromHex("81 84 ff ff ff ff 41"), true,
         "Context{1,-,0,-,-}"},
        // A key sequence that cannot be read at all ends the keys.
        {"sort request, key past the sequence", kSortReq, FromHex("30 05 30 7f 04 02 63"), true, "SortReq{}"},
        {"unknown oid", "1.3.6.1.4.1.4203.1.10.1", Seq(""), true, "Generic{1.3.6.1.4.1.4203.1.10.1}"},
    };
    RunDecodeCases(cases, std::size(cases));
}

// A known OID whose value does not decode becomes a generic control.
TEST(ControlDecode, MalformedValuesBecomeGeneric) {
    std::string many_keys;
    for (int i = 0; i <= kMaxSortKeys; ++i) many_keys += SortKey("k");
    const DecodeCase cases[] = {
        {"password expired with a value", kPwdExpired, Seq(""), true, "Generic{2.16.840.1.113730.3.4.4}"},
        {"password expired with an empty value", kPwdExpired, "", true, "Generic{2.16.840.1.113730.3.4.4}"},
        {"password expiring without value", kPwdExpiring, "", false, "Generic{2.16.840.1.113730.3.4.5}"},
        {"password expiring, not a sequence", kPwdExpiring, Int(60), true,
         "Generic{2.16.840.1.113730.3.4.5}"},
        {"password expiring, integer of five octets", kPwdExpiring, Seq(Tlv(0x02, "\x01\x02\x03\x04\x05")),
         true, "Generic{2.16.840.1.113730.3.4.5}"},
        {"application lock, two numbers", kAppLock, Seq(Int(1) + Int(5)), true,
         "Generic{2.16.840.1.505522.2.1}"},
        {"application lock, truncated", kAppLock, FromHex("30 09 02 01 01 02"), true,
         "Generic{2.16.840.1.505522.2.1}"},
        {"context, no operation", kContext, Seq(""), true, "Generic{2.16.840.1.113730.3.4.11}"},
        {"context, operation past the value", kContext, FromHex("30 03 02 05 01"), true,
         "Generic{2.16.840.1.113730.3.4.11}"},
        {"context response without id", kContextResp, Seq(""), true, "Generic{2.16.840.1.113730.3.4.12}"},
        // Announced lengths are checked against the value before anything is
        // allocated for them.
        {"context response, huge announced id", kContextResp, Seq(FromHex("04 84 ff ff ff fe 41")), true,
         "Generic{2.16.840.1.113730.3.4.12}"},
        {"sort request, huge announced type", kSortReq, Seq(Seq(FromHex("04 84 ff ff ff ff 63"))), true,
         "Generic{1.2.840.113556.1.4.473}"},
        {"vlv request, huge announced assertion", kVlvReq,
         Seq(Int(0) + Int(0) + FromHex("81 84 7f ff ff ff")), true, "Generic{2.16.840.1.113730.3.4.9}"},
        {"sort request, key without type", kSortReq, Seq(Seq("") + SortKey("cn")), true,
         "Generic{1.2.840.113556.1.4.473}"},
        {"sort request, key type past the key", kSortReq, Seq(FromHex("30 02 04 05 63 6e") + SortKey("sn")),
         true, "Generic{1.2.840.113556.1.4.473}"},
        {"sort request, broken reverse flag", kSortReq, Seq(SortKey("cn", Tlv(0x81, "\x01\x02\x03\x04\x05"))),
         true, "Generic{1.2.840.113556.1.4.473}"},
        {"sort request, too many keys", kSortReq, Seq(many_keys), true, "Generic{1.2.840.113556.1.4.473}"},
        {"sort response, empty", kSortResp, Seq(""), true, "Generic{1.2.840.113556.1.4.474}"},
        {"vlv request, no target", kVlvReq, Seq(Int(1) + Int(5)), true, "Generic{2.16.840.1.113730.3.4.9}"},
        {"vlv request, unknown choice [2]", kVlvReq, Seq(Int(1) + Int(5) + Str(0x82, "x")), true,
         "Generic{2.16.840.1.113730.3.4.9}"},
        {"vlv request, offset as primitive [0]", kVlvReq, Seq(Int(1) + Int(5) + Str(0x80, "x")), true,
         "Generic{2.16.840.1.113730.3.4.9}"},
        {"vlv request, offset without count", kVlvReq, Seq(Int(1) + Int(5) + Tlv(0xA0, Int(10))), true,
         "Generic{2.16.840.1.113730.3.4.9}"},
        {"vlv response, no result", kVlvResp, Seq(Int(1) + Int(2)), true,
         "Generic{2.16.840.1.113730.3.4.10}"},
        {"vlv response, empty bytes", kVlvResp, "", true, "Generic{2.16.840.1.113730.3.4.10}"},
    };
    RunDecodeCases(cases, std::size(cases));
}

TEST(ControlDecode, NoneAndGenericWithoutOid) {
    EXPECT_EQ(CQXldpControl::Decode(nullptr), nullptr);
    LDAPControl raw{};
    std::unique_ptr<CQXldpControl> object = CQXldpControl::Decode(&raw);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->GetTypeId(), kCtrlGeneric);
    EXPECT_EQ(object->GetOid(), nullptr);
    EXPECT_FALSE(object->IsCritical());
}

struct EncodeCase {
    const char* name;
    std::function<std::unique_ptr<CQXldpControl>(SdCtrlErrorRecord*)> create;
    const char* oid;
    std::string der_value;     // value in DER mode; "" for no value
    std::string want;          // Describe() of the created object and of its decoding
    std::string decoded = {};  // Describe() of its decoding when that differs
};

TEST(ControlCreate, EveryTypeEncodesAndDecodesBack) {
    const EncodeCase cases[] = {
        {"password expiring", [](auto* r) { return CQXldpCtrlPwdExpiring::Create(r, 0, 3600); }, kPwdExpiring,
         Seq(Tlv(0x02, "\x0e\x10")), "PwdExpiring{3600}"},
        {"password expired", [](auto* r) { return CQXldpCtrlPwdExpired::Create(r, 0); }, kPwdExpired, "",
         "PwdExpired{}"},
        {"application lock", [](auto* r) { return CQXldpCtrlAppLock::Create(r, 0, 2, 1, 1); }, kAppLock,
         Seq(Int(2) + Int(1) + Int(1)), "AppLock{2,1,1}"},
        {"context, every element",
         [](auto* r) { return CQXldpCtrlContext::Create(r, 0, 1, "ctx", 7, "2.1", "10.0.0.5"); }, kContext,
         Seq(Int(1) + Str(0x81, "ctx") + Int(7, 0x83) + Str(0x84, "2.1") + Str(0x82, "10.0.0.5")),
         "Context{1,ctx,7,2.1,10.0.0.5}"},
        {"context, empty texts and no application id",
         [](auto* r) { return CQXldpCtrlContext::Create(r, 0, 0, "", 0, nullptr, ""); }, kContext,
         Seq(Int(0)), "Context{0,,0,-,}", "Context{0,-,0,-,-}"},
        {"context response", [](auto* r) { return CQXldpCtrlContextResp::Create(r, 1, "ctx", "5.1", "u7"); },
         kContextResp, Seq(Str("ctx") + Str(0x85, "5.1") + Str(0x86, "u7")), "ContextResp{ctx,5.1,u7}"},
        {"context response, id only",
         [](auto* r) { return CQXldpCtrlContextResp::Create(r, 1, "ctx", nullptr, ""); }, kContextResp,
         Seq(Str("ctx")), "ContextResp{ctx,-,}", "ContextResp{ctx,-,-}"},
        {"sort response without type", [](auto* r) { return CQXldpCtrlSortResp::Create(r, 0, 0, nullptr); },
         kSortResp, Seq(Tlv(0x0A, std::string(1, '\0'))), "SortResp{0,-}"},
        {"sort response with type", [](auto* r) { return CQXldpCtrlSortResp::Create(r, 0, 16, "cn"); },
         kSortResp, Seq(Tlv(0x0A, "\x10") + Str(0x80, "cn")), "SortResp{16,cn}"},
        {"vlv by offset", [](auto* r) { return CQXldpCtrlVlvReq::CreateByOffset(r, 0, 1, 5, 10, 0); },
         kVlvReq, Seq(Int(1) + Int(5) + Tlv(0xA0, Int(10) + Int(0))), "VlvReq{1,5,offset 10/0}"},
        {"vlv by value", [](auto* r) { return CQXldpCtrlVlvReq::CreateByValue(r, 0, 0, 19, "Smith"); },
         kVlvReq, Seq(Int(0) + Int(19) + Str(0x81, "Smith")), "VlvReq{0,19,value Smith}"},
        {"vlv response", [](auto* r) { return CQXldpCtrlVlvResp::Create(r, 0, 42, 1000, 0); }, kVlvResp,
         Seq(Int(42) + Tlv(0x02, "\x03\xe8") + Tlv(0x0A, std::string(1, '\0'))), "VlvResp{42,1000,0}"},
        {"sort request",
         [](auto* r) {
             CQXldpSortKeyList keys;
             keys.Parse("cn -sn:2.5.13.3");
             return CQXldpCtrlSortReq::Create(r, 0, &keys);  // the copy outlives "keys"
         },
         kSortReq, Seq(SortKey("cn") + SortKey("sn", Str(0x80, "2.5.13.3") + kReverse)),
         "SortReq{cn,-,0;sn,2.5.13.3,1}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SdCtrlErrorRecord record;
        record.ber_options = LBER_USE_DER;
        record.result = -1;
        std::unique_ptr<CQXldpControl> created = c.create(&record);
        ASSERT_NE(created, nullptr);
        EXPECT_EQ(record.result, kLdapCtrlSuccess);
        EXPECT_TRUE(created->OwnsRaw());
        EXPECT_STREQ(created->GetOid(), c.oid);
        EXPECT_EQ(ToHex(ValueOf(created->GetRaw())), ToHex(c.der_value));
        EXPECT_EQ(created->GetRaw()->ldctl_value.bv_val == nullptr, c.der_value.empty());
        EXPECT_EQ(Describe(created.get()), c.want);
        std::unique_ptr<CQXldpControl> decoded = CQXldpControl::Decode(created->GetRaw());
        EXPECT_EQ(Describe(decoded.get()), c.decoded.empty() ? c.want : c.decoded) << "decoded back";
    }
}

TEST(ControlCreate, WithoutRecordSequencesTakeFiveOctetLengths) {
    auto created = CQXldpCtrlVlvResp::Create(nullptr, 1, 1, 2, 0);
    ASSERT_NE(created, nullptr);
    EXPECT_TRUE(created->IsCritical());
    EXPECT_EQ(ToHex(ValueOf(created->GetRaw())),
              "30840000000902010102010"
              "20a0100");
    auto offset = CQXldpCtrlVlvReq::CreateByOffset(nullptr, 0, 0, 0, 1, 2);
    ASSERT_NE(offset, nullptr);
    EXPECT_EQ(ToHex(ValueOf(offset->GetRaw())),
              "308400000012020100020100a0840000000602010102010"
              "2");
}

TEST(ControlCreate, RefusedArguments) {
    SdCtrlErrorRecord record;
    EXPECT_EQ(CQXldpCtrlVlvReq::CreateByValue(&record, 0, 0, 0, nullptr), nullptr);
    EXPECT_EQ(CQXldpCtrlContextResp::Create(&record, 0, nullptr, "v", "u"), nullptr);
    EXPECT_EQ(CQXldpCtrlSortReq::Create(&record, 0, nullptr), nullptr);

    // The sort request needs a record; the other types do not.
    CQXldpSortKeyList keys;
    ASSERT_EQ(keys.Parse("cn"), kLdapCtrlSuccess);
    EXPECT_EQ(CQXldpCtrlSortReq::Create(nullptr, 0, &keys), nullptr);
    EXPECT_NE(CQXldpCtrlSortResp::Create(nullptr, 0, 0, nullptr), nullptr);
    // A list that never held a key has no array to encode.
    CQXldpSortKeyList empty;
    record.result = 0;
    EXPECT_EQ(CQXldpCtrlSortReq::Create(&record, 0, &empty), nullptr);
    EXPECT_EQ(record.result, kLdapCtrlParamError);

    // A caller's own array with a key that has no type.
    LDAPSortKey untyped{nullptr, nullptr, 0};
    LDAPSortKey* array[] = {&untyped, nullptr};
    CQXldpSortKeyList foreign(array);
    record.result = 0;
    EXPECT_EQ(CQXldpCtrlSortReq::Create(&record, 0, &foreign), nullptr);
    EXPECT_EQ(record.result, kLdapCtrlParamError);
}

TEST(SortCtrlCreate, ResultCodesAndRecord) {
    LDAPSortKey** keys = nullptr;
    ASSERT_EQ(sort_keys_parse(&keys, "-cn:r"), kLdapCtrlSuccess);
    LDAPControl* raw = nullptr;
    EXPECT_EQ(sort_ctrl_create(nullptr, keys, 0, &raw), kLdapCtrlParamError);

    SdCtrlErrorRecord record;
    record.ber_options = LBER_USE_DER;
    record.matched_dn = "old";
    EXPECT_EQ(sort_ctrl_create(&record, nullptr, 0, &raw), kLdapCtrlParamError);
    EXPECT_EQ(record.result, kLdapCtrlParamError);
    EXPECT_TRUE(record.matched_dn.empty());
    EXPECT_EQ(sort_ctrl_create(&record, keys, 0, nullptr), kLdapCtrlParamError);

    ASSERT_EQ(sort_ctrl_create(&record, keys, 1, &raw), kLdapCtrlSuccess);
    EXPECT_EQ(record.result, kLdapCtrlSuccess);
    EXPECT_STREQ(raw->ldctl_oid, kSortReq);
    EXPECT_EQ(raw->ldctl_iscritical, 1);
    EXPECT_EQ(ToHex(ValueOf(raw)), ToHex(Seq(SortKey("cn", Str(0x80, "r") + kReverse))));
    ctrl_free(raw);
    sort_keys_free(keys);
}

TEST(CtrlCreateObject, DecodesAndOwns) {
    SdCtrlErrorRecord record;
    BerPtr ber(der_alloc());
    ber_printf(ber.get(), "{iie}", 3, 4, 0);
    std::unique_ptr<CQXldpControl> object = ctrl_create_object(&record, kVlvResp, 1, ber.get());
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(record.result, kLdapCtrlSuccess);
    EXPECT_EQ(Describe(object.get()), "VlvResp{3,4,0}");
    EXPECT_TRUE(object->OwnsRaw());

    std::unique_ptr<CQXldpControl> generic = ctrl_create_object(&record, "1.2.3", 0, nullptr);
    ASSERT_NE(generic, nullptr);
    EXPECT_EQ(Describe(generic.get()), "Generic{1.2.3}");
    EXPECT_TRUE(generic->OwnsRaw());

    EXPECT_EQ(ctrl_create_object(&record, nullptr, 0, ber.get()), nullptr);
    EXPECT_EQ(record.result, kLdapCtrlParamError);
}

}  // namespace
