/*
 * Checks the wire kit against octets spelled out in hex, so that the encoders are judged by fixed
 * bytes and not by the kit's own parser. The parser test then feeds complete, cut and malformed
 * input to ParsePdu and hands the op contents of complete PDUs to ResultCode. The last test closes
 * the loop by parsing an encoded search. A PduView points into the parsed buffer, so each PDU is
 * kept in a string that outlives the reads.
 */
#include "bench/ldap_wire.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/hex.h"

namespace qxbench {
namespace {

// The literals put blanks even inside an octet: "610 70a" stands for 61 07 0a. They rely on the
// helper skipping blanks and pairing the digits across them.
std::string Bytes(std::string_view hex) {
    return qx::testing::HexToBytes(hex);
}

// The sign bit decides the size: 127 fits in 7f, but 128 needs a leading 00, since 80 alone would
// read as -128. Likewise -128 fits in one octet and -129 takes two, ff 7f.
TEST(LdapWire, EncodesIntegersAndLengthsMinimally) {
    struct Case {
        int32_t value;
        const char* want;
    } const kInts[] = {{0, "020100"},
                       {127, "02017f"},
                       {128, "02020080"},
                       {256, "02020100"},
                       {-1, "0201ff"},
                       {-128, "020180"},
                       {-129, "0202ff7f"},
                       {0x7fffffff, "02047fffffff"},
                       {INT32_MIN, "020480000000"}};
    for (const auto& c : kInts) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(Integer(c.value), Bytes(c.want));
    }
    // Lengths up to 127 are a single octet; above that the first octet is hex 80 plus the number
    // of length octets. So 70000, hex 011170, becomes 83 01 11 70.
    struct LenCase {
        std::size_t len;
        const char* want;
    } const kLens[] = {{0, "00"},     {127, "7f"},     {128, "8180"},
                       {255, "81ff"}, {256, "820100"}, {70000, "83011170"}};
    for (const auto& c : kLens) {
        SCOPED_TRACE(c.len);
        std::string out;
        PutLength(out, c.len);
        EXPECT_EQ(out, Bytes(c.want));
    }
}

TEST(LdapWire, EncodesTheRequestsAndAnswersOfABenchRun) {
    // A successful bind result with a one-octet id, as the server writes it.
    EXPECT_EQ(Message(5, ResultOp(kTagBindResponse, 0, "")), Bytes("300c020105610 70a010004000400"));
    EXPECT_EQ(Message(1, AnonymousBindOp()), Bytes("300c020101600702010204008000"));
    EXPECT_EQ(Message(3, UnbindOp()), Bytes("30050201034200"));
    EXPECT_EQ(Message(2, SearchOp("cn=monitor", 0)),
              Bytes("302f020102632a 040a636e3d6d6f6e69746f72 0a0100 0a0100 020100 020100 010100"
                    "870b6f626a656374436c617373 3000"));
    // An attribute without values still gets its SET, the empty 31 00.
    EXPECT_EQ(EntryOp("cn=a", {{"cn", {"a", "b"}}, {"sn", {}}}),
              Bytes("641e 0404636e3d61 3016 300c 0402636e 3106 040161 040162 3006 0402736e 3100"));
}

TEST(LdapWire, EncodesThe30FramingOneLevelDeeperWithFiveOctetLengths) {
    constexpr Framing k30 = Framing::k30;
    // Bind: the body is a SEQUENCE; the credentials sit in a constructed [0].
    EXPECT_EQ(Message(1, AnonymousBindOp(k30), k30),
              Bytes("3084 0000001c 020101 6084 00000013 3084 0000000d 020102 0400 a084 00000002 0400"));
    // A successful bind result as the server writes it in that framing: "{it{{ess}}}".
    EXPECT_EQ(Message(5, ResultOp(kTagBindResponse, 0, "", k30), k30),
              Bytes("3084 00000016 020105 6184 0000000d 3084 00000007 0a0100 0400 0400"));
    // Search: one SEQUENCE inside the op, the present filter as a constructed [7].
    EXPECT_EQ(Message(2, SearchOp("o=x", 2, k30), k30),
              Bytes("3084 0000003c 020102 6384 00000033 3084 0000002d 0403 6f3d78 0a0102 0a0100 020100 020100"
                    "010100 a784 0000000d 040b 6f626a656374436c617373 3084 00000000"));
    // Unbind is not empty in this framing: it holds an empty SEQUENCE, so its tag gains the
    // constructed bit and 42 becomes 62.
    EXPECT_EQ(Message(3, UnbindOp(k30), k30), Bytes("3084 0000000f 020103 6284 00000006 3084 00000000"));
    EXPECT_EQ(EntryOp("cn=a", {{"cn", {"a"}}}, k30),
              Bytes("6484 00000025 3084 0000001f 0404 636e3d61 3084 00000013 3084 0000000d 0402 636e"
                    "3184 00000003 040161"));
    // The reference server and the driver read both framings alike.
    PduView v;
    const std::string search = Message(2, SearchOp("o=x", 2, k30), k30);
    ASSERT_EQ(ParsePdu(search, &v), Frame::kComplete);
    std::string_view base;
    int scope = -1;
    ASSERT_TRUE(SearchBaseAndScope(v.op_content, &base, &scope));
    EXPECT_EQ(base, "o=x");
    EXPECT_EQ(scope, 2);
    const std::string bind30 = Message(1, AnonymousBindOp(k30), k30);
    const std::string bind2 = Message(1, AnonymousBindOp());
    ASSERT_EQ(ParsePdu(bind30, &v), Frame::kComplete);
    EXPECT_TRUE(IsBind30(v.op_content));
    ASSERT_EQ(ParsePdu(bind2, &v), Frame::kComplete);
    EXPECT_FALSE(IsBind30(v.op_content));
}

TEST(LdapWire, FindsEveryFramingOfAPdu) {
    const std::string minimal = Bytes("300c020105610 70a010004000400");
    // The 3.0 framing: five-octet lengths on every sequence and one more level inside the op.
    const std::string framing30 = Bytes("3084000000160201056184000000 0d308400000007 0a013504000400");
    // The id, tag and code count for kComplete rows alone. The 3.0 row carries 0a 01 35, result
    // 53, so a zero from elsewhere cannot pass for it.
    struct Case {
        const char* name;
        std::string in;
        Frame want;
        int32_t id;
        uint8_t tag;
        int code;
    } const kCases[] = {
        {"minimal", minimal, Frame::kComplete, 5, 0x61, 0},
        {"3.0 framing", framing30, Frame::kComplete, 5, 0x61, 53},
        {"trailing bytes are the next PDU's", minimal + Bytes("30"), Frame::kComplete, 5, 0x61, 0},
        {"negative id", Bytes("300c0201ff610 70a010004000400"), Frame::kComplete, -1, 0x61, 0},
        {"four-octet id", Bytes("300f02040000010061070a010004000400"), Frame::kComplete, 256, 0x61, 0},
        {"empty", "", Frame::kNeedMore, 0, 0, 0},
        {"not a SEQUENCE", Bytes("310c020105610 70a010004000400"), Frame::kBad, 0, 0, 0},
        {"indefinite length", Bytes("3080020105"), Frame::kBad, 0, 0, 0},
        {"length of five octets", Bytes("30850000000001"), Frame::kBad, 0, 0, 0},
        {"length past the limit", Bytes("3084ffffffff"), Frame::kBad, 0, 0, 0},
        {"id is no INTEGER", Bytes("300c040105610 70a010004000400"), Frame::kBad, 0, 0, 0},
        {"id of five octets", Bytes("300702050000000001"), Frame::kBad, 0, 0, 0},
        {"no protocol op", Bytes("3003020105"), Frame::kBad, 0, 0, 0},
        {"op longer than the PDU", Bytes("3007020105610a0a0100"), Frame::kBad, 0, 0, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        PduView v;
        ASSERT_EQ(ParsePdu(c.in, &v), c.want);
        if (c.want != Frame::kComplete) continue;
        EXPECT_EQ(v.message_id, c.id);
        EXPECT_EQ(v.op_tag, c.tag);
        EXPECT_EQ(ResultCode(v.op_content), c.code);
        // The row with a spare octet is recognised by the first word of its name, so renaming that
        // row breaks this check.
        EXPECT_EQ(v.size, c.in.size() - (std::string_view(c.name).starts_with("trailing") ? 1 : 0));
    }
    // Every proper prefix of a PDU asks for more, whichever length form it uses.
    for (const std::string& pdu : {minimal, framing30}) {
        for (std::size_t n = 0; n < pdu.size(); ++n) {
            SCOPED_TRACE(n);
            PduView v;
            // A cut PDU must not be called bad for what is still to come. The first five octets of
            // the minimal PDU end right after the id, as 30 03 02 01 05 does, but there the length
            // itself rules out an op.
            EXPECT_EQ(ParsePdu(std::string_view(pdu).substr(0, n), &v), Frame::kNeedMore);
        }
    }
}

TEST(LdapWire, ReadsBackWhatItEncodes) {
    const std::string base(300, 'x');  // long enough for two-octet lengths
    const std::string pdu = Message(77, SearchOp(base, 2));
    PduView v;
    ASSERT_EQ(ParsePdu(pdu, &v), Frame::kComplete);
    EXPECT_EQ(v.size, pdu.size());
    EXPECT_EQ(v.message_id, 77);
    EXPECT_EQ(v.id_tlv, Bytes("02014d"));
    EXPECT_EQ(v.op_tag, kTagSearchRequest);
    std::string_view got_base;
    int scope = -1;
    ASSERT_TRUE(SearchBaseAndScope(v.op_content, &got_base, &scope));
    EXPECT_EQ(got_base, base);
    EXPECT_EQ(scope, 2);
    // An ENUMERATED in front means that the base DN is absent; below, an OCTET STRING in front
    // means that there is no result code.
    EXPECT_FALSE(SearchBaseAndScope(Bytes("0a0100"), &got_base, &scope));
    EXPECT_EQ(ResultCode(Bytes("0400")), -1);
}

}  // namespace
}  // namespace qxbench
