// Native addresses: reading and writing parts and components, types, UUIDs and
// the SMTP form, as tables of cases.
#include "address/qxadd_address.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/text/text.h"

namespace {

// The trace messages and the Python comparison work on narrow strings, so UTF-16 text is converted
// first.
std::string U8(const std::u16string& s) {
    return qx::text::ToUtf8(s);
}

// Runs one table of addresses through QXadd_GetComponent, mixing present, absent and refused
// components, then checks the null arguments on their own.
TEST(AddressComponents, ReadEachPartOfTheAddress) {
    struct Case {
        const char16_t* address;
        std::uint32_t component;
        QXadd_tStatus rc;
        // On refused rows the expected value is the empty text, because the function clears its
        // output before it looks at the address.
        const char16_t* value;
    } const cases[] = {
        {u"m1234@7|sSmith|gAnn", QXadd_ccMailbox, 0, u"1234"},
        {u"m1234@7|sSmith|gAnn", QXadd_ccHost, 0, u"7"},
        {u"m1234@7|sSmith|gAnn", QXadd_ccSurname, 0, u"Smith"},
        {u"m1234@7|sSmith|gAnn", QXadd_ccGivenName, 0, u"Ann"},
        {u"m1234@7|sSmith|gAnn", QXadd_ccTitle, 0, u""},
        {u"x555|tFax", QXadd_ccHost, 0, u""},
        {u"x555|tFax", QXadd_ccMailbox, 0, u"555"},
        {u"x555|tFax", QXadd_ccTitle, 0, u"Fax"},
        {u"b@7", QXadd_ccMailbox, 0, u""},
        {u"m1|sA|sB", QXadd_ccSurname, 0, u"A"},  // first occurrence
        {u"x5|tA@B", QXadd_ccHost, 0, u"B"},      // the first "@" of the whole text
        {u"m1@7|i12", QXadd_ccCustomer, 0, u"12"},
        {u"", QXadd_ccMailbox, QXadd_eINVALID_ADDRESS, u""},
        {u"q1@7", QXadd_ccMailbox, QXadd_eINVALID_ADDRESS, u""},
        {u"q1@7", QXadd_ccHost, 0, u"7"},
        {u"m1@7", 3, QXadd_eINVALID_COMPONENT, u""},
        {u"m1@7", 0x200000, QXadd_eINVALID_COMPONENT, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U8(c.address) + " / " + std::to_string(c.component));
        // The preset text must be gone after the call, which shows that absent components and
        // errors overwrite the buffer too.
        char16_t value[kQXadd_AddressUnits] = u"junk";
        EXPECT_EQ(QXadd_GetComponent(c.address, c.component, value), c.rc);
        // Building a string makes this a comparison of contents; two raw pointers would be
        // compared by address.
        EXPECT_EQ(std::u16string(value), c.value);
    }
    char16_t value[kQXadd_AddressUnits];
    EXPECT_EQ(QXadd_GetComponent(nullptr, QXadd_ccHost, value), QXadd_eBAD_PARAMETER);
    EXPECT_EQ(QXadd_GetComponent(u"m1", QXadd_ccHost, nullptr), QXadd_eBAD_PARAMETER);
}

// Gives each row a new buffer, applies one write and compares both the status and the whole
// resulting text, so damage to neighbouring parts would show.
TEST(AddressComponents, WriteReplaceAndRemoveInPlace) {
    struct Case {
        const char16_t* address;
        std::uint32_t component;
        const char16_t* value;
        QXadd_tStatus rc;
        // On refused rows this repeats the input address, since a failed write must change
        // nothing.
        const char16_t* result;
    } const cases[] = {
        {u"m1234@7|sSmith", QXadd_ccHost, u"9", 0, u"m1234@9|sSmith"},
        {u"m1234@7|sSmith", QXadd_ccHost, u"", 0, u"m1234|sSmith"},
        {u"x555", QXadd_ccHost, u"9", 0, u"x555@9"},
        {u"x555|tFax", QXadd_ccHost, u"9", 0, u"x555@9|tFax"},
        {u"x555", QXadd_ccHost, u"", 0, u"x555"},
        {u"m1234@7", QXadd_ccMailbox, u"55", 0, u"m55@7"},
        {u"m1234@7", QXadd_ccMailbox, u"", 0, u"m@7"},
        {u"m1234|sA", QXadd_ccMailbox, u"9", 0, u"m9|sA"},
        {u"m1234", QXadd_ccMailbox, u"9", 0, u"m9"},
        {u"m1234@7", QXadd_ccMailbox, u"5@5", QXadd_eINVALID_COMPONENT, u"m1234@7"},
        {u"q1234@7", QXadd_ccMailbox, u"5", QXadd_eINVALID_ADDRESS, u"q1234@7"},
        {u"m1@7", QXadd_ccGivenName, u"Ann|Lee", 0, u"m1@7|gAnnLee"},
        {u"m1@7|gAnn|sLee", QXadd_ccGivenName, u"Bo", 0, u"m1@7|gBo|sLee"},
        {u"m1@7|gAnn|sLee", QXadd_ccGivenName, u"", 0, u"m1@7|sLee"},
        {u"m1@7|gAnn|sLee", QXadd_ccSurname, u"", 0, u"m1@7|gAnn"},
        {u"m1@7", QXadd_ccTitle, u"", 0, u"m1@7"},
        {u"m1@7", 7, u"x", QXadd_eINVALID_COMPONENT, u"m1@7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U8(c.address) + " / " + std::to_string(c.component) + " / " + U8(c.value));
        // Sized to the full 512 units because the function may grow the address up to its limit,
        // whatever the length of the starting text.
        char16_t address[kQXadd_AddressUnits];
        std::u16string(c.address).copy(address, kQXadd_AddressUnits);
        // The string's copy function writes no terminator, so it is added by hand.
        address[std::u16string(c.address).size()] = 0;
        EXPECT_EQ(QXadd_SetComponent(address, c.component, c.value), c.rc);
        EXPECT_EQ(std::u16string(address), c.result);
    }
    char16_t empty[kQXadd_AddressUnits] = u"";
    EXPECT_EQ(QXadd_SetComponent(empty, QXadd_ccHost, u"1"), QXadd_eINVALID_ADDRESS);
    EXPECT_EQ(QXadd_SetComponent(nullptr, QXadd_ccHost, u"1"), QXadd_eBAD_PARAMETER);
    // The address is empty as well, so this also fixes the order of the checks: a null argument is
    // reported before an empty address.
    EXPECT_EQ(QXadd_SetComponent(empty, QXadd_ccHost, nullptr), QXadd_eBAD_PARAMETER);
}

TEST(AddressComponents, AResultPastTheLimitLeavesTheAddressAsItWas) {
    char16_t address[kQXadd_AddressUnits];
    // 6 is the length of "m1@7|s" and 3 that of "|gA", so 502 fill characters leave exactly enough
    // room for the next write.
    std::u16string text = u"m1@7|s" + std::u16string(kQXadd_AddressChars - 6 - 3, u'x');  // 508 characters
    text.copy(address, text.size());
    address[text.size()] = 0;
    EXPECT_EQ(QXadd_SetComponent(address, QXadd_ccGivenName, u"A"), 0u);  // 511: fits
    EXPECT_EQ(std::u16string(address).size(), kQXadd_AddressChars);
    EXPECT_EQ(QXadd_SetComponent(address, QXadd_ccTitle, u"B"), QXadd_eBUFFER_SIZE);       // 514
    // Replacing "A" by "AB" adds a single character to a full address, which tests the limit on
    // the replace path as well as on the append path above.
    EXPECT_EQ(QXadd_SetComponent(address, QXadd_ccGivenName, u"AB"), QXadd_eBUFFER_SIZE);  // 512
    EXPECT_EQ(std::u16string(address), text + u"|gA");
    // Removing the component must restore the starting text exactly, marker included.
    EXPECT_EQ(QXadd_SetComponent(address, QXadd_ccGivenName, u""), 0u);
    EXPECT_EQ(std::u16string(address), text);
}

TEST(AddressTypes, LettersAndBitsMapOneToOne) {
    // Ordered by bit, so index i belongs to 1 << i; "b" at index 3 is bit 8.
    const char16_t letters[] = u"aenbcdmixlsuoz";
    for (int i = 0; i < 14; ++i) {
        std::uint32_t bit = 1u << i;
        char16_t address[kQXadd_AddressUnits] = {letters[i], u'1', u'\0'};
        // 99 is no single bit, so a call that failed to write the output could not pass by chance.
        std::uint32_t type = 99;
        EXPECT_EQ(QXadd_GetType(address, &type), 0u);
        EXPECT_EQ(type, bit);
        char16_t other[kQXadd_AddressUnits] = u"m1@7";
        EXPECT_EQ(QXadd_SetType(other, bit), 0u);
        EXPECT_EQ(other[0], letters[i]);
        // Only the first character may change; the rest of "m1@7" has to stay.
        EXPECT_EQ(std::u16string(other + 1), u"1@7");
    }
    std::uint32_t type = 99;
    EXPECT_EQ(QXadd_GetType(u"", &type), QXadd_eINVALID_ADDRESS);
    // An empty address returns before the output is written, while the unknown letter below stores
    // 0.
    EXPECT_EQ(type, 99u);
    EXPECT_EQ(QXadd_GetType(u"q1", &type), QXadd_eINVALID_ADDRESS);
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(QXadd_GetType(nullptr, &type), QXadd_eBAD_PARAMETER);

    char16_t address[kQXadd_AddressUnits] = u"m1@7";
    // 3 combines two bits and 16384 lies just above the highest type, 8192; neither has a letter.
    EXPECT_EQ(QXadd_SetType(address, 3), QXadd_eINVALID_ADDRESS);
    EXPECT_EQ(QXadd_SetType(address, 16384), QXadd_eINVALID_ADDRESS);
    EXPECT_EQ(std::u16string(address), u"m1@7");
    char16_t empty[kQXadd_AddressUnits] = {};
    EXPECT_EQ(QXadd_SetType(empty, 64), 0u);
    EXPECT_EQ(std::u16string(empty), u"m");
    char16_t bad[kQXadd_AddressUnits] = u"q1";
    EXPECT_EQ(QXadd_SetType(bad, 64), QXadd_eINVALID_ADDRESS);
}

TEST(AddressTypes, AddressTypesMapToEntryTypes) {
    struct Case {
        std::uint32_t types;
        QXadd_tStatus rc;
        std::uint32_t entry_types;
    } const cases[] = {
        {64 | 128, 0, 120},        {2, QXadd_eTYPE_NOT_MATCH, 0}, {16, 0, 256}, {8, 0, 512}, {8192, 0, 16384},
        {64 | 8 | 1, 0, 56 | 512}, {0, QXadd_eTYPE_NOT_MATCH, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.types);
        // A nonzero start shows that the output is set to 0 even when no type matches.
        std::uint32_t out = 7;
        EXPECT_EQ(QXadd_AdrTypeToUsrType(c.types, &out), c.rc);
        EXPECT_EQ(out, c.entry_types);
    }
    EXPECT_EQ(QXadd_AdrTypeToUsrType(64, nullptr), QXadd_eBAD_PARAMETER);
}

// Follows one id through write, read and removal on the same address, so later steps depend on the
// state left by earlier ones.
TEST(AddressUuid, TextRoundTripsAndTheNilIdRemovesTheComponent) {
    UUID id;
    // Asserted rather than expected, since the steps below mean nothing without a valid id.
    ASSERT_EQ(UuidFromStringW(u"33221100-5544-7766-8899-aabbccddeeff", &id), RPC_S_OK);
    char16_t address[kQXadd_AddressUnits] = u"m1@7|sA";
    EXPECT_EQ(QXadd_SetUuidToAdr(address, &id), 0u);
    // A component not yet present goes to the end, behind the existing "|sA".
    EXPECT_EQ(std::u16string(address), u"m1@7|sA|u33221100-5544-7766-8899-aabbccddeeff");
    UUID back;
    EXPECT_EQ(QXadd_GetUuidFromAdr(address, &back), 0u);
    EXPECT_EQ(std::memcmp(&back, &id, sizeof id), 0);
    UUID nil{};
    EXPECT_EQ(QXadd_SetUuidToAdr(address, &nil), 0u);
    EXPECT_EQ(std::u16string(address), u"m1@7|sA");
    EXPECT_EQ(QXadd_GetUuidFromAdr(address, &back), 0u);
    // "back" still held the earlier id, so this shows that an absent component resets the output.
    EXPECT_EQ(std::memcmp(&back, &nil, sizeof nil), 0);
    // A text that is no UUID gives the nil id without an error.
    EXPECT_EQ(QXadd_GetUuidFromAdr(u"m1@7|unot-a-uuid", &back), 0u);
    EXPECT_EQ(std::memcmp(&back, &nil, sizeof nil), 0);
    EXPECT_EQ(QXadd_GetUuidFromAdr(u"", &back), QXadd_eINVALID_ADDRESS);
    EXPECT_EQ(QXadd_SetUuidToAdr(nullptr, &id), QXadd_eBAD_PARAMETER);
}

// The text of "|u" names the same id that Python reads from the same 16 stored bytes.
TEST(AddressUuid, ComponentTextAgreesWithPythonForTheStoredBytes) {
    // Opening the file only tests whether the interpreter exists; without it the test is skipped
    // instead of failing.
    if (FILE* probe = std::fopen("/usr/bin/python3", "r"))
        std::fclose(probe);
    else
        GTEST_SKIP() << "no /usr/bin/python3";
    UUID id;
    ASSERT_EQ(UuidCreate(&id), RPC_S_OK);
    std::array<std::uint8_t, 16> bytes;
    UuidToBytes(id, bytes);
    std::string hex;
    for (auto b : bytes) {
        // Two hex digits and the terminator. The zero padding matters: byte 5 must give "05", or
        // the 16 bytes would not make 32 digits.
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    // bytes_le takes the first three UUID fields as little-endian, so stored bytes 00 11 22 33
    // print as 33221100. The inserted text holds hex digits only, which keeps the shell quoting
    // intact.
    std::string cmd =
        "/usr/bin/python3 -c 'import uuid; print(uuid.UUID(bytes_le=bytes.fromhex(\"" + hex + "\")))'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    // A UUID line needs 36 characters, a newline and a terminator, so 64 bytes hold it.
    char line[64] = {};
    ASSERT_NE(std::fgets(line, sizeof line, p), nullptr);
    pclose(p);
    std::string want(line);
    while (!want.empty() && want.back() == '\n') want.pop_back();
    char16_t address[kQXadd_AddressUnits] = u"m1@7";
    ASSERT_EQ(QXadd_SetUuidToAdr(address, &id), 0u);
    char16_t value[kQXadd_AddressUnits];
    ASSERT_EQ(QXadd_GetComponent(address, QXadd_ccUuid, value), 0u);
    EXPECT_EQ(U8(value), want);
}

// Covers the normal form, the empty domain, the missing "@" and both sides of the length limit.
TEST(AddressSmtp, MakesTheEFormOfALocalPartAndDomain) {
    struct Case {
        // Owning strings, because the long rows are built by concatenation and have no literal to
        // point to.
        std::u16string text;
        QXadd_tStatus rc;
        std::u16string address;
    } const cases[] = {
        {u"ann.lee@example.org", 0, u"eann.lee@example.org"},
        {u"ann@", QXadd_eFAKE_ADDRESS, u"eann"},
        {u"ann", QXadd_eINVALID_ADDRESS, u"junk"},
        {u"a@" + std::u16string(508, u'x'), 0, u"ea@" + std::u16string(508, u'x')},  // 510: "e" + it fits
        {u"a@" + std::u16string(509, u'x'), QXadd_eBUFFER_SIZE, u"junk"},            // 511
    };
    for (const auto& c : cases) {
        // Keeps the trace short for the rows of about 510 characters.
        SCOPED_TRACE(U8(c.text).substr(0, 30));
        // The preset text survives where the call refuses before writing, but the empty domain row
        // replaces it despite its nonzero status.
        char16_t address[kQXadd_AddressUnits] = u"junk";
        EXPECT_EQ(QXadd_MakeSMTPAddress(c.text.c_str(), address), c.rc);
        EXPECT_EQ(std::u16string(address), c.address);
    }
    char16_t address[kQXadd_AddressUnits];
    // With the "e" this makes 510 characters, one below the limit.
    std::u16string fits = u"a@" + std::u16string(507, u'x');  // 509 characters
    EXPECT_EQ(QXadd_MakeSMTPAddress(fits.c_str(), address), 0u);
    EXPECT_EQ(std::u16string(address), u"e" + fits);
    EXPECT_EQ(QXadd_MakeSMTPAddress(nullptr, address), QXadd_eBAD_PARAMETER);
}

}  // namespace
