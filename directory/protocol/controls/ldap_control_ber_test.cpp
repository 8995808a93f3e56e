/*
 * Checks the BER wrapper in both directions: the exact octets it writes, the order in which a
 * nested sequence is read, and which failures latch the error flag. Refused calls in the wrong
 * direction and failed peeks must leave the flag clear. A real encoding error or the end of a
 * sequence must set it and block what follows.
 */
#include "directory/protocol/controls/ldap_control_ber.h"

#include <gtest/gtest.h>

#include <string>

#include "directory/protocol/controls/ldap_control_test_util.h"

namespace {

using namespace ctrl_test;

TEST(ControlBer, WriterStopsAtFirstErrorAndRefusesReads) {
    SdCtrlErrorRecord record;
    record.ber_options = LBER_USE_DER;
    CQXldpBer writer(&record);
    EXPECT_FALSE(writer.HasError());
    EXPECT_NE(writer.Printf("{i}", 5), -1);
    // 30 03 is a sequence of three octets, and 02 01 05 is the integer 5 in one octet.
    EXPECT_EQ(ToHex(Written(writer.GetBer())), "3003020105");
    ber_int_t value = 0;
    EXPECT_EQ(writer.Scanf("i", &value), LBER_ERROR);  // a writer does not read
    ber_len_t len = 0;
    EXPECT_EQ(writer.PeekTag(&len), LBER_ERROR);
    EXPECT_EQ(writer.Remaining(), 0u);
    EXPECT_FALSE(writer.HasError());

    EXPECT_EQ(writer.Printf("}"), -1);  // nothing open
    EXPECT_TRUE(writer.HasError());
    EXPECT_EQ(writer.Printf("i", 6), -1);  // refused after the error
    EXPECT_EQ(ToHex(Written(writer.GetBer())), "3003020105");
}

TEST(ControlBer, WriterTakesRecordOptions) {
    // A bare nullptr would fit both constructors, so the cast picks the writing one.
    CQXldpBer ber_mode(static_cast<SdCtrlErrorRecord*>(nullptr));
    ber_mode.Printf("{}");
    // Without the DER option the length takes five octets: 84 announces four length octets, here
    // all zero.
    EXPECT_EQ(ToHex(Written(ber_mode.GetBer())), "308400000000");
    SdCtrlErrorRecord record;
    record.ber_options = LBER_USE_DER;
    CQXldpBer der_mode(&record);
    der_mode.Printf("{}");
    EXPECT_EQ(ToHex(Written(der_mode.GetBer())), "3000");
}

TEST(ControlBer, ReaderStopsAtFirstError) {
    const std::string bytes = Seq(Int(1) + Seq(Int(2) + Int(3)));
    berval value{static_cast<ber_len_t>(bytes.size()), const_cast<char*>(bytes.data())};
    CQXldpBer reader(&value);
    EXPECT_EQ(reader.Remaining(), bytes.size());
    EXPECT_EQ(reader.Printf("i", 1), -1);  // a reader does not write
    ber_int_t a = 0, b = 0, c = 0;
    // This enters the outer sequence and takes the 1, which leaves the inner sequence next for
    // FirstElement.
    ASSERT_NE(reader.Scanf("{i", &a), LBER_ERROR);
    EXPECT_EQ(a, 1);
    ber_len_t len = 0;
    char* end = nullptr;
    ASSERT_EQ(reader.FirstElement(&len, &end), LBER_INTEGER);
    ASSERT_NE(reader.Scanf("i", &b), LBER_ERROR);
    ASSERT_EQ(reader.NextElement(&len, end), LBER_INTEGER);
    ASSERT_NE(reader.Scanf("i", &c), LBER_ERROR);
    EXPECT_EQ(b + c, 5);
    EXPECT_FALSE(reader.HasError());
    EXPECT_EQ(reader.NextElement(&len, end), LBER_ERROR);  // the end of the sequence
    EXPECT_TRUE(reader.HasError());
    EXPECT_EQ(reader.Scanf("i", &a), LBER_ERROR);
    EXPECT_EQ(reader.PeekTag(&len), LBER_ERROR);
}

TEST(ControlBer, PeekNeverSetsTheError) {
    // The low five bits of 1f are all ones, which promises more tag octets, and none follow.
    const std::string bytes = FromHex("1f");  // an unfinished high tag
    berval value{1, const_cast<char*>(bytes.data())};
    CQXldpBer reader(&value);
    ber_len_t len = 0;
    EXPECT_EQ(reader.PeekTag(&len), LBER_ERROR);
    EXPECT_FALSE(reader.HasError());
}

TEST(ControlBer, ReaderWithoutValueThrows89) {
    try {
        CQXldpBer reader(static_cast<const berval*>(nullptr));
        FAIL() << "no exception";
    } catch (int code) {
        EXPECT_EQ(code, kLdapCtrlParamError);
    }
}

}  // namespace
