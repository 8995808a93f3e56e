// Cross-check against an independent encoder: testdata/controls_crosscheck.py
// encodes the same control values with pyasn1, in DER and in the form with
// five-octet sequence lengths; our encoders must produce the same bytes in the
// matching mode, and our decoders must read both back to the same values.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "directory/protocol/controls/ldap_control.h"
#include "directory/protocol/controls/ldap_control_describe.h"
#include "directory/protocol/controls/ldap_control_list.h"
#include "directory/protocol/controls/ldap_control_raw.h"
#include "directory/protocol/controls/ldap_control_test_util.h"

namespace {

using namespace ctrl_test;

// Holds raw octets, already converted from the script's hex.
struct Encodings {
    std::string der;
    std::string ber;
};

// Runs the script once; every line is "name der-hex ber-hex".
const std::map<std::string, Encodings>& PythonEncodings() {
    // The script runs when a test first asks for the map. Any failure leaves the map empty for the
    // whole run, with no second try, and ScriptRan reports it.
    static const std::map<std::string, Encodings> encodings = [] {
        std::map<std::string, Encodings> out;
        std::string command =
            "/usr/bin/python3 " QX_SOURCE_DIR "/directory/protocol/controls/testdata/controls_crosscheck.py";
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) return out;
        std::string text;
        char buffer[4096];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
        // The exit status is known only after the output has been read to its end. A nonzero
        // status throws away even complete lines, so a script that broke off halfway cannot pass
        // for a shorter table.
        if (pclose(pipe) != 0) return std::map<std::string, Encodings>{};
        // Extraction splits at white space, so a name with a blank or an empty hex column would
        // shift every later field.
        std::istringstream lines(text);
        std::string name, der, ber;
        while (lines >> name >> der >> ber) out[name] = {FromHex(der), FromHex(ber)};
        return out;
    }();
    return encodings;
}

// "name" is the key into the script's output and must match it exactly. "create" takes the record
// so that one case can be encoded in either length mode.
struct Case {
    const char* name;
    std::function<std::unique_ptr<CQXldpControl>(SdCtrlErrorRecord*)> create;
    const char* want;  // Describe() of what the bytes decode to
};

std::unique_ptr<CQXldpSortKeyList> Keys(const char* text) {
    auto keys = std::make_unique<CQXldpSortKeyList>();
    // A fatal assertion cannot be used in a function that returns a value, so a parse failure is
    // reported here and the list is returned all the same.
    EXPECT_EQ(keys->Parse(text), kLdapCtrlSuccess);
    return keys;
}

// The list from Keys() is a temporary that dies when the lambda returns, so a created control
// cannot lean on it later. The wide offset case sits at the edges of integer encoding: 128 needs
// the two octets 00 80, since 80 alone would be -128, and -129 needs ff 7f.
const Case kCases[] = {
    {"sort_req_two_keys",
     [](auto* r) { return CQXldpCtrlSortReq::Create(r, 0, Keys("cn -sn:2.5.13.3").get()); },
     "SortReq{cn,-,0;sn,2.5.13.3,1}"},
    {"sort_req_reverse_only",
     [](auto* r) { return CQXldpCtrlSortReq::Create(r, 0, Keys("-givenName").get()); },
     "SortReq{givenName,-,1}"},
    {"sort_req_rule_only",
     [](auto* r) { return CQXldpCtrlSortReq::Create(r, 0, Keys("mail:caseIgnoreOrderingMatch").get()); },
     "SortReq{mail,caseIgnoreOrderingMatch,0}"},
    {"sort_resp_success", [](auto* r) { return CQXldpCtrlSortResp::Create(r, 0, 0, nullptr); },
     "SortResp{0,-}"},
    {"sort_resp_with_attr", [](auto* r) { return CQXldpCtrlSortResp::Create(r, 0, 16, "telephoneNumber"); },
     "SortResp{16,telephoneNumber}"},
    {"vlv_req_offset", [](auto* r) { return CQXldpCtrlVlvReq::CreateByOffset(r, 0, 1, 5, 10, 0); },
     "VlvReq{1,5,offset 10/0}"},
    {"vlv_req_offset_wide",
     [](auto* r) { return CQXldpCtrlVlvReq::CreateByOffset(r, 0, 128, -1, 0x7FFFFFFF, -129); },
     "VlvReq{128,-1,offset 2147483647/-129}"},
    {"vlv_req_value", [](auto* r) { return CQXldpCtrlVlvReq::CreateByValue(r, 0, 0, 19, "Smith"); },
     "VlvReq{0,19,value Smith}"},
    {"vlv_resp_success", [](auto* r) { return CQXldpCtrlVlvResp::Create(r, 0, 42, 1000, 0); },
     "VlvResp{42,1000,0}"},
    {"vlv_resp_offset_range", [](auto* r) { return CQXldpCtrlVlvResp::Create(r, 0, 0, 0, 61); },
     "VlvResp{0,0,61}"},
};

TEST(ControlCrossCheck, ScriptRan) {
    // The extra entry is "controls_field", which has its own test and no row in the table. The
    // exact count also catches a value added to the script but not to kCases.
    ASSERT_EQ(PythonEncodings().size(), std::size(kCases) + 1) << "the pyasn1 script failed or changed";
}

TEST(ControlCrossCheck, OurEncodingsMatchPyasn1) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto it = PythonEncodings().find(c.name);
        ASSERT_NE(it, PythonEncodings().end());
        for (unsigned char options :
             {static_cast<unsigned char>(LBER_USE_DER), static_cast<unsigned char>(0)}) {
            SCOPED_TRACE(options ? "DER" : "BER");
            SdCtrlErrorRecord record;
            // The option must be set before "create" runs, because the value is encoded there.
            record.ber_options = options;
            std::unique_ptr<CQXldpControl> created = c.create(&record);
            ASSERT_NE(created, nullptr);
            EXPECT_EQ(ToHex(ValueOf(created->GetRaw())), ToHex(options ? it->second.der : it->second.ber));
        }
    }
}

TEST(ControlCrossCheck, Pyasn1EncodingsDecode) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto it = PythonEncodings().find(c.name);
        ASSERT_NE(it, PythonEncodings().end());
        SdCtrlErrorRecord record;
        // This control is made only to learn the OID that belongs to the case; the octets decoded
        // below come from the script.
        std::unique_ptr<CQXldpControl> made = c.create(&record);
        ASSERT_NE(made, nullptr);
        const char* oid = made->GetOid();
        for (const std::string& bytes : {it->second.der, it->second.ber}) {
            LDAPControl* raw = MakeRaw(oid, false, bytes);
            // The decoded object is a temporary and is gone at the end of this statement, before
            // "raw" is freed.
            EXPECT_EQ(Describe(CQXldpControl::Decode(raw).get()), c.want);
            ctrl_free(raw);
        }
    }
}

// The controls field of a result: a critical sort response and a VLV response.
TEST(ControlCrossCheck, ControlsFieldBothWays) {
    auto it = PythonEncodings().find("controls_field");
    ASSERT_NE(it, PythonEncodings().end());
    LDAPControl* sort = MakeRaw("1.2.840.113556.1.4.474", true, FromHex("30030a0100"));
    // The sequence holds the integers 1 and 2 and the enumerated 0, which are the target position,
    // content count and result in "VlvResp{1,2,0}".
    LDAPControl* vlv = MakeRaw("2.16.840.1.113730.3.4.10", false, FromHex("30090201010201020a0100"));
    LDAPControl* array[] = {sort, vlv, nullptr};
    for (bool der : {true, false}) {
        SCOPED_TRACE(der ? "DER" : "BER");
        BerPtr ber(der ? der_alloc() : ber_alloc());
        // The values are ready-made octets with short lengths in both modes; the mode concerns the
        // sequences written around them.
        ASSERT_EQ(ctrls_put(nullptr, array, 0, ber.get()), kLdapCtrlSuccess);
        EXPECT_EQ(ToHex(Written(ber.get())), ToHex(der ? it->second.der : it->second.ber));

        BerPtr in = ReadingBer(der ? it->second.der : it->second.ber);
        LDAPControl** raw = nullptr;
        ASSERT_EQ(ctrls_get(in.get(), &raw), kLdapCtrlSuccess);
        {
            // The inner scope ends the list, and the control objects obtained from it, before
            // ctrls_free releases the array it was built on.
            CQXldpControlList list(raw);
            ASSERT_EQ(list.Count(), 2);
            EXPECT_EQ(Describe(list.Get(0)), "SortResp{0,-}");
            EXPECT_TRUE(list.Get(0)->IsCritical());
            EXPECT_EQ(Describe(list.Get(1)), "VlvResp{1,2,0}");
            EXPECT_FALSE(list.Get(1)->IsCritical());
        }
        ctrls_free(raw);
    }
    ctrl_free(sort);
    ctrl_free(vlv);
}

}  // namespace
