/*
 * Drives the translator through its public function with a table of accepted and refused texts,
 * then with null arguments. The PlayOut helper supplies the array, collects the prompts as UTF-8
 * and frees them, so each table row needs only plain strings. Both the result code and the exact
 * prompt list are compared.
 */
#include "platform/vtran/qxvtran.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/text/text.h"

namespace {

// Runs the translator and returns its texts, freeing them as the caller must.
int PlayOut(int subtype, const char* text, std::vector<std::string>* got) {
    // All entries must start null: the translator does not write past its last text, so the first
    // null marks the end.
    char16_t* out[kQXvtranMaxTexts] = {};
    std::u16string wide = qx::text::FromUtf8(text);
    int rc = QXvtran_PlayOut(1, 0, subtype, wide.c_str(), out);
    // After a refused call the array is still all null, so the loop stops at once and "got" stays
    // empty.
    for (char16_t* p : out) {
        if (p == nullptr) break;
        got->push_back(qx::text::ToUtf8(p));
        std::free(p);
    }
    return rc;
}

TEST(QXvtranTest, SpeaksDigitsNumbersAndDates) {
    using V = std::vector<std::string>;
    // Rows that expect an error carry an empty list, which also checks that no prompt was stored
    // before the refusal.
    struct Case {
        const char* name;
        int subtype;
        const char* text;
        int want;
        V want_texts;
    } const kCases[] = {
        {"digits", kQXvtranDigits, "407", kQXvtranOk, {"digit_4", "digit_0", "digit_7"}},
        {"zero", kQXvtranNumber, "0", kQXvtranOk, {"number_0"}},
        {"leading zeros", kQXvtranNumber, "0013", kQXvtranOk, {"number_13"}},
        {"1234",
         kQXvtranNumber,
         "1234",
         kQXvtranOk,
         {"number_1", "thousand", "number_2", "hundred", "number_30", "number_4"}},
        {"million and round tens",
         kQXvtranNumber,
         "2000040",
         kQXvtranOk,
         {"number_2", "million", "number_40"}},
        {"largest",
         kQXvtranNumber,
         "999999999",
         kQXvtranOk,
         {"number_9", "hundred", "number_90", "number_9", "million", "number_9", "hundred", "number_90",
          "number_9", "thousand", "number_9", "hundred", "number_90", "number_9"}},
        {"date",
         kQXvtranDate,
         "20260314",
         kQXvtranOk,
         {"month_03", "day_14", "number_2", "thousand", "number_20", "number_6"}},
        {"too big", kQXvtranNumber, "1000000000", kQXvtranBadText, {}},
        {"sign refused", kQXvtranNumber, "-4", kQXvtranBadText, {}},
        {"empty", kQXvtranDigits, "", kQXvtranBadText, {}},
        {"letter in digits", kQXvtranDigits, "12a", kQXvtranBadText, {}},
        {"month 13", kQXvtranDate, "20261301", kQXvtranBadText, {}},
        {"day 0", kQXvtranDate, "20260100", kQXvtranBadText, {}},
        {"short date", kQXvtranDate, "2026031", kQXvtranBadText, {}},
        {"unknown subtype", 3, "1", kQXvtranBadSubtype, {}},
    };
    // The trace puts the row's name into a failure message, since all rows share the same two
    // checks.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        V got;
        EXPECT_EQ(PlayOut(c.subtype, c.text, &got), c.want);
        EXPECT_EQ(got, c.want_texts);
    }
}

TEST(QXvtranTest, NullArgumentsAreRefused) {
    char16_t* out[kQXvtranMaxTexts] = {};
    EXPECT_EQ(QXvtran_PlayOut(1, 0, kQXvtranDigits, nullptr, out), kQXvtranBadText);
    // A valid text with a null array: the call must return before it stores anything.
    EXPECT_EQ(QXvtran_PlayOut(1, 0, kQXvtranDigits, u"1", nullptr), kQXvtranBadText);
    // The refused call with a null text must leave the array as it was.
    EXPECT_EQ(out[0], nullptr);
}

}  // namespace
