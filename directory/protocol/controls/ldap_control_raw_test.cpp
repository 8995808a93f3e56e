/*
 * Checks reading, writing, building and OID matching of raw controls against bytes composed by
 * hand. The reading tests wrap such bytes in a reader, call ctrls_get, and compare copies of the
 * controls before freeing the array with ctrls_free. The writing and building tests go the other
 * way and compare the produced bytes as hex text. Elements are held in BerPtr, except one that is
 * handed over to ctrl_create to be freed there.
 */
#include "directory/protocol/controls/ldap_control_raw.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "directory/protocol/controls/ldap_control.h"
#include "directory/protocol/controls/ldap_control_test_util.h"

namespace {

using namespace ctrl_test;

// Copied contents of one raw control. has_value is kept apart from value because a control without
// a value and one with a zero-length value both give an empty string.
struct RawView {
    std::string oid;
    bool critical;
    bool has_value;
    std::string value;
};

// Copies a NULL-terminated array in order; no array gives an empty vector. The OID must be set,
// since it is turned into a std::string unchecked. The array stays the caller's to free.
std::vector<RawView> View(LDAPControl** array) {
    std::vector<RawView> out;
    for (LDAPControl** c = array; c && *c; ++c) {
        out.push_back(
            {(*c)->ldctl_oid, (*c)->ldctl_iscritical != 0, (*c)->ldctl_value.bv_val != nullptr, ValueOf(*c)});
    }
    return out;
}

// "rest" goes after the OID inside the same SEQUENCE, so a case can append criticality, value or
// stray elements. Control("1") is 30 03 04 01 31.
std::string Control(const std::string& oid, const std::string& rest = "") {
    return Seq(Str(oid) + rest);
}
// BOOLEAN true as DER wants it: one content octet with all bits set.
const std::string kTrue = Tlv(0x01, "\xff");

// Each case differs in which optional elements follow the OID. "oid only" is a0 09 30 07 04 05 and
// the five characters of "1.2.3", and must come back as not critical and without a value.
TEST(CtrlsGet, ReadsTheControlsField) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<RawView> want;
    } cases[] = {
        {"oid only", Tlv(0xA0, Control("1.2.3")), {{"1.2.3", false, false, ""}}},
        {"critical with value", Tlv(0xA0, Control("1.2.3", kTrue + Str("v"))), {{"1.2.3", true, true, "v"}}},
        {"value without criticality", Tlv(0xA0, Control("1.2", Str("abc"))), {{"1.2", false, true, "abc"}}},
        {"criticality false",
         Tlv(0xA0, Control("1.2", Tlv(0x01, std::string(1, '\0')))),
         {{"1.2", false, false, ""}}},
        {"two controls",
         Tlv(0xA0, Control("1.1", kTrue) + Control("2.2", Str("x"))),
         {{"1.1", true, false, ""}, {"2.2", false, true, "x"}}},
        // Elements a control does not define are skipped; the next control is
        // still read from its own start.
        {"unknown element inside a control",
         Tlv(0xA0, Control("1.1", Str("x") + Str("junk")) + Control("2.2")),
         {{"1.1", false, true, "x"}, {"2.2", false, false, ""}}},
        {"value before criticality is taken as value only",
         Tlv(0xA0, Control("1.1", Str("x") + kTrue)),
         {{"1.1", false, true, "x"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BerPtr ber = ReadingBer(c.bytes);
        // Success alone does not tell whether an array was made, so the size check that follows
        // must hold before the entries are indexed.
        LDAPControl** controls = nullptr;
        ASSERT_EQ(ctrls_get(ber.get(), &controls), kLdapCtrlSuccess);
        std::vector<RawView> got = View(controls);
        ASSERT_EQ(got.size(), c.want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].oid, c.want[i].oid);
            EXPECT_EQ(got[i].critical, c.want[i].critical);
            EXPECT_EQ(got[i].has_value, c.want[i].has_value);
            EXPECT_EQ(got[i].value, c.want[i].value);
        }
        ctrls_free(controls);
    }
}

// A missing or empty field is success without an array, not an error, because controls are
// optional in a request.
TEST(CtrlsGet, NothingToRead) {
    struct Case {
        const char* name;
        std::string bytes;
        bool consumed;  // the field was read
    } cases[] = {
        {"no bytes left", "", false},
        {"next element is not the controls field", Seq(Int(1)), false},
        {"empty controls field", Tlv(0xA0, ""), true},
        // The indefinite form reads as length 0: an empty field.
        {"indefinite length field", FromHex("a0 80 30 03 04 01 31 00 00"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BerPtr ber = ReadingBer(c.bytes);
        // Remembers the read position. When the field is absent, ctrls_get may only look ahead,
        // and the caller must still find the same element there.
        char* start = ber->ber_ptr;
        // Starts from a non-null dummy, so the null check passes only if ctrls_get itself clears
        // the output. The dummy is never dereferenced.
        LDAPControl** controls = reinterpret_cast<LDAPControl**>(1);
        EXPECT_EQ(ctrls_get(ber.get(), &controls), kLdapCtrlSuccess);
        EXPECT_EQ(controls, nullptr);
        if (!c.consumed) {
            EXPECT_EQ(ber->ber_ptr, start);
        }
    }
}

// Each length is checked against its own enclosing element. In a0 10 30 03 04 01 31 the field
// claims 16 bytes and 5 follow. In the case 30 02 04 05, the OID claims 5 octets that do exist in
// the field but lie outside the 2-byte control, so a check against the whole message would not
// notice.
TEST(CtrlsGet, MalformedFieldIsDecodingError) {
    std::string many;
    // The loop runs to the limit inclusive, which makes 257 controls for a limit of 256: the
    // smallest count that must be refused.
    for (int i = 0; i <= kMaxRequestControls; ++i) many += Control("1.1");
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"field longer than the message", FromHex("a0 10 30 03 04 01 31")},
        {"control longer than the field", Tlv(0xA0, FromHex("30 09 04 01 31"))},
        {"control without oid", Tlv(0xA0, Seq(""))},
        {"empty control before another", Tlv(0xA0, Seq("") + Control("1.1"))},
        {"oid runs past its control", Tlv(0xA0, FromHex("30 02 04 05") + FromHex("31 32 33 34 35"))},
        {"criticality of five octets", Tlv(0xA0, Control("1.1", Tlv(0x01, "\x01\x02\x03\x04\x05")))},
        {"truncated value", Tlv(0xA0, FromHex("30 07 04 01 31 04 09 41 42"))},
        {"unfinished high tag", FromHex("1f")},
        {"unfinished high tag inside", Tlv(0xA0, FromHex("1f 81"))},
        {"more controls than allowed", Tlv(0xA0, many)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BerPtr ber = ReadingBer(c.bytes);
        // A non-null dummy again: on error the output has to be cleared too, or a caller would
        // free a stray pointer.
        LDAPControl** controls = reinterpret_cast<LDAPControl**>(1);
        EXPECT_EQ(ctrls_get(ber.get(), &controls), kLdapCtrlDecodingError);
        EXPECT_EQ(controls, nullptr);
    }
}

// The accepted side of the limit: exactly 256 controls. Their OIDs are "0" to "255", so the last
// one being "255" shows that order and entries survive the repeated growth of the array.
TEST(CtrlsGet, ManyControlsWithinTheLimit) {
    std::string members;
    for (int i = 0; i < kMaxRequestControls; ++i) members += Control(std::to_string(i));
    BerPtr ber = ReadingBer(Tlv(0xA0, members));
    LDAPControl** controls = nullptr;
    ASSERT_EQ(ctrls_get(ber.get(), &controls), kLdapCtrlSuccess);
    std::vector<RawView> got = View(controls);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kMaxRequestControls));
    EXPECT_EQ(got.back().oid, std::to_string(kMaxRequestControls - 1));
    ctrls_free(controls);
}

// Writes an LDAPMessage head "{i" with id 5, then ctrls_put, in DER mode.
std::string PutAfterMessageHead(LDAPControl** controls, int close, int* rc) {
    BerPtr ber(der_alloc());
    // The sequence is left open on purpose; closing it is what the "close" argument of ctrls_put
    // is about.
    EXPECT_NE(ber_printf(ber.get(), "{i", 5), -1);
    *rc = ctrls_put(nullptr, controls, close, ber.get());
    // Without "close" the message is still open after ctrls_put, so the helper ends it. Both modes
    // therefore give the same bytes for the same controls.
    if (!close) ber_printf(ber.get(), "}");
    return Written(ber.get());
}

TEST(CtrlsPut, WritesTheControlsField) {
    // The last argument of MakeRaw decides whether there is a value at all. "1.1" has none and
    // gets no value element, while "3.3" has one of length 0 and is written with an empty OCTET
    // STRING.
    LDAPControl* plain = MakeRaw("1.1", false, "", false);
    LDAPControl* critical = MakeRaw("2.2", true, "xy");
    LDAPControl* empty_value = MakeRaw("3.3", false, "");
    LDAPControl* none_array[] = {nullptr};
    LDAPControl* array[] = {plain, critical, empty_value, nullptr};
    const std::string head = Int(5);
    const std::string field =
        Tlv(0xA0, Control("1.1") + Control("2.2", kTrue + Str("xy")) + Control("3.3", Str("")));
    struct Case {
        const char* name;
        LDAPControl** controls;
        int close;
        std::string want;
    } cases[] = {
        {"no array closes the message", nullptr, 1, Seq(head)},
        {"empty array closes the message", none_array, 1, Seq(head)},
        {"no array without close", nullptr, 0, Seq(head)},
        {"controls and close", array, 1, Seq(head + field)},
        {"controls without close", array, 0, Seq(head + field)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Neither success nor the encoding error, so a result that was never stored shows up.
        int rc = -2;
        // Runs before the check of rc, which this call fills in. Hex text keeps a mismatch
        // readable.
        EXPECT_EQ(ToHex(PutAfterMessageHead(c.controls, c.close, &rc)), ToHex(c.want));
        EXPECT_EQ(rc, kLdapCtrlSuccess);
    }
    ctrl_free(plain);
    ctrl_free(critical);
    ctrl_free(empty_value);
}

TEST(CtrlsPut, EncodingFailureIs83AndStoredInRecord) {
    // Nothing is open, so closing the message cannot work.
    BerPtr ber(der_alloc());
    SdCtrlErrorRecord record;
    // Stale text from an earlier error; storing the new result has to clear it.
    record.error_text = "old";
    EXPECT_EQ(ctrls_put(&record, nullptr, 1, ber.get()), kLdapCtrlEncodingError);
    EXPECT_EQ(record.result, kLdapCtrlEncodingError);
    EXPECT_TRUE(record.error_text.empty());

    // With a control to write, the failure can come as late as the closing step. The result must
    // be the same 83, and a null element with no record must give it as well.
    LDAPControl* one = MakeRaw("1.1", false, "", false);
    LDAPControl* array[] = {one, nullptr};
    EXPECT_EQ(ctrls_put(&record, array, 1, ber.get()), kLdapCtrlEncodingError);
    EXPECT_EQ(ctrls_put(nullptr, array, 0, nullptr), kLdapCtrlEncodingError);
    ctrl_free(one);
}

TEST(CtrlCreate, FlattensTheElement) {
    BerPtr ber(der_alloc());
    // A SEQUENCE holding the INTEGER 7: 02 01 07 inside 30 03, which is the value expected below.
    ASSERT_NE(ber_printf(ber.get(), "{i}", 7), -1);
    LDAPControl* raw = nullptr;
    ASSERT_EQ(ctrl_create("1.2.3", ber.get(), 0, 1, &raw), kLdapCtrlSuccess);
    EXPECT_STREQ(raw->ldctl_oid, "1.2.3");
    EXPECT_EQ(raw->ldctl_iscritical, 1);
    EXPECT_EQ(ToHex(ValueOf(raw)), "3003020107");
    ctrl_free(raw);

    // The element is freed when asked, whatever follows.
    BerElement* owned = der_alloc();
    ber_printf(owned, "{i}", 7);
    // The missing OID makes the call fail, yet "owned" is gone afterwards and must not be used or
    // freed here.
    EXPECT_EQ(ctrl_create(nullptr, owned, 1, 0, &raw), kLdapCtrlParamError);
    // raw still held the address of the control freed above, so this also shows that a refused
    // call clears its output.
    EXPECT_EQ(raw, nullptr);

    // No element, or an element with nothing in it: no value at all.
    ASSERT_EQ(ctrl_create("1.2", nullptr, 0, 0, &raw), kLdapCtrlSuccess);
    EXPECT_EQ(raw->ldctl_value.bv_val, nullptr);
    EXPECT_EQ(raw->ldctl_value.bv_len, 0u);
    ctrl_free(raw);
    // An allocated element that nothing was written to. It flattens to no bytes and must look the
    // same as passing no element.
    BerPtr empty(ber_alloc());
    ASSERT_EQ(ctrl_create("1.2", empty.get(), 0, 0, &raw), kLdapCtrlSuccess);
    EXPECT_EQ(raw->ldctl_value.bv_val, nullptr);
    ctrl_free(raw);
}

// Checks both directions of the OID table, then how ctrl_matches treats the value of a control.
TEST(CtrlOids, TableLookupsAndMatching) {
    struct Case {
        const char* oid;
        int id;
    } cases[] = {
        {"2.16.840.1.113730.3.4.5", kCtrlPwdExpiring}, {"2.16.840.1.113730.3.4.4", kCtrlPwdExpired},
        {"1.2.840.113556.1.4.473", kCtrlSortReq},      {"1.2.840.113556.1.4.474", kCtrlSortResp},
        {"2.16.840.1.113730.3.4.9", kCtrlVlvReq},      {"2.16.840.1.113730.3.4.10", kCtrlVlvResp},
        {"2.16.840.1.113730.3.4.11", kCtrlContext},    {"2.16.840.1.113730.3.4.12", kCtrlContextResp},
        {"2.16.840.1.505522.2.1", kCtrlAppLock},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.oid);
        EXPECT_EQ(ctrl_id_by_oid(c.oid), c.id);
        EXPECT_STREQ(ctrl_oid_by_id(c.id), c.oid);
    }
    EXPECT_EQ(ctrl_id_by_oid("1.2.840.113556.1.4.47"), kCtrlGeneric);    // a prefix is not a match
    EXPECT_EQ(ctrl_id_by_oid("1.2.840.113556.1.4.4730"), kCtrlGeneric);  // nor a longer text
    EXPECT_EQ(ctrl_id_by_oid(nullptr), kCtrlGeneric);
    // Ids without a table entry, negative ones included, give no OID instead of reading outside
    // the table.
    EXPECT_EQ(ctrl_oid_by_id(0), nullptr);
    EXPECT_EQ(ctrl_oid_by_id(10), nullptr);
    EXPECT_EQ(ctrl_oid_by_id(-1), nullptr);

    // Three controls with the same OID that differ only in their value, so the match results below
    // depend on the value alone.
    LDAPControl* with_value = MakeRaw("1.2.840.113556.1.4.473", false, "x");
    LDAPControl* no_value = MakeRaw("1.2.840.113556.1.4.473", false, "", false);
    LDAPControl* empty_bytes = MakeRaw("1.2.840.113556.1.4.473", false, "");  // bytes, no length
    EXPECT_TRUE(ctrl_matches(kCtrlSortReq, with_value));
    EXPECT_TRUE(ctrl_matches(kCtrlSortReq, no_value));
    // A value pointer with length 0 is refused, although a control with no value at all is
    // accepted.
    EXPECT_FALSE(ctrl_matches(kCtrlSortReq, empty_bytes));
    EXPECT_FALSE(ctrl_matches(kCtrlSortResp, with_value));
    EXPECT_FALSE(ctrl_matches(kCtrlSortReq, nullptr));
    ctrl_free(with_value);
    ctrl_free(no_value);
    ctrl_free(empty_bytes);
}

TEST(CtrlCreateById, OidOfTheTypeAndElementLeftToCaller) {
    BerPtr ber(der_alloc());
    // Two INTEGERs and an ENUMERATED of three bytes each: 9 content bytes, hence 30 09.
    ber_printf(ber.get(), "{iie}", 1, 2, 0);
    LDAPControl* raw = ctrl_create_by_id(kCtrlVlvResp, 0, ber.get());
    ASSERT_NE(raw, nullptr);
    EXPECT_STREQ(raw->ldctl_oid, "2.16.840.1.113730.3.4.10");
    EXPECT_EQ(ToHex(ValueOf(raw)), "30090201010201020a0100");
    ctrl_free(raw);
    // Id 0 and ids outside the table have no OID to build with, so no control comes back.
    EXPECT_EQ(ctrl_create_by_id(kCtrlGeneric, 0, ber.get()), nullptr);
    EXPECT_EQ(ctrl_create_by_id(42, 0, ber.get()), nullptr);
    // The element was passed to three calls, one of which succeeded, and its bytes are unchanged:
    // flattening copies them.
    EXPECT_EQ(ToHex(Written(ber.get())), "30090201010201020a0100");  // still the caller's
}

}  // namespace
