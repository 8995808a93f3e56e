// The IP address field: shown form and dotted form, strict and lenient
// checks with their messages, typed characters and the caret rules.
#include "setup/wizard_pages/ip_address_edit.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/text/text.h"
#include "setup/framework/setup_codes.h"

namespace qx::wizard {
namespace {

using Key = CIPAddressEdit::Key;

// Drives the address field without a window and compares its text, selection and messages with
// tables of expected results. The fixture collects each message in said_, so a test can tell a
// silent refusal from an announced one. Most tables reuse one edit_ for all their rows and
// therefore set the text, then the selection, before each action. Positions count characters of
// the shown form, where each separator takes two.
constexpr char16_t kRange1[] =
    u" is not a valid entry. Please specify a value between 1 and 223 for this field";
constexpr char16_t kRange0[] =
    u" is not a valid entry. Please specify a value between 0 and 255 for this field";

class IpAddressEdit : public ::testing::Test {
  protected:
    // The expected messages are spelled out in full, so the setup strings have to be registered
    // before any check builds one from its code.
    void SetUp() override { qx::setup::RegisterSetupStrings(); }
    static std::string U8(const std::u16string& s) { return qx::text::ToUtf8(s); }
    std::vector<std::u16string> said_;
    // The callback writes to said_, which is declared before edit_ and so outlives it.
    CIPAddressEdit edit_{[this](const std::u16string& t) { said_.push_back(t); }};
};

TEST_F(IpAddressEdit, SetAddressTable) {
    struct Case {
        const char16_t* given;
        const char16_t* shown;
        const char16_t* message;  // null: none
        const char16_t* read_back;
    } cases[] = {
        {u"010.001.000.1", u"10\t.1\t.0\t.1", nullptr, u"10.1.0.1"},
        {u"0.1.2.3", u"\t.1\t.2\t.3", nullptr, u""},  // the first field is empty
        {u"1.2.3", kEmptyIpText, u"The following ip address is not valid : 1\t.2\t.3", u""},
        // The switch page shows the empty form itself for an empty address.
        {u"", kEmptyIpText, u"The following ip address is not valid : ", u""},
        {u"223.255.255.255", u"223\t.255\t.255\t.255", nullptr, u"223.255.255.255"},
        {u"255.255.255.255", kEmptyIpText, u"The following ip address is not valid : 255\t.255\t.255\t.255",
         u""},
        {u"1.2.3.256", kEmptyIpText, u"The following ip address is not valid : 1\t.2\t.3\t.256", u""},
        {u"1.2.3.4.5", kEmptyIpText, u"The following ip address is not valid : 1\t.2\t.3\t.4\t.5", u""},
        {u"1.2.3.0004", u"1\t.2\t.3\t.4", nullptr, u"1.2.3.4"},
        {u"1.2.3.1234", kEmptyIpText, u"The following ip address is not valid : 1\t.2\t.3\t.1234", u""},
        {u"1.2.a.4", kEmptyIpText, u"The following ip address is not valid : 1\t.2\t.a\t.4", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.given));
        said_.clear();
        edit_.SetAddress(c.given);
        EXPECT_EQ(U8(edit_.text()), U8(c.shown));
        EXPECT_EQ(edit_.tab_stop_chars(), 3);
        std::vector<std::u16string> want;
        if (c.message) want.push_back(c.message);
        EXPECT_EQ(said_, want);
        // The strict read may add a message for an empty field; this table does not compare it.
        said_.clear();
        EXPECT_EQ(U8(edit_.GetAddress()), U8(c.read_back));
    }
}

TEST_F(IpAddressEdit, StrictAndLenientChecks) {
    struct Case {
        const char16_t* text;
        bool strict, lenient;
        std::u16string strict_message;
        std::u16string lenient_message;
    } cases[] = {
        {kEmptyIpText, false, true, u"Please enter IP address fields.", u""},
        {u"1\t.2\t.\t.4", false, true, u"Please enter IP address fields.", u""},
        {u"0\t.2\t.3\t.4", false, false, std::u16string(u"0") + kRange1, std::u16string(u"0") + kRange1},
        {u"224\t.2\t.3\t.4", false, false, std::u16string(u"224") + kRange1,
         std::u16string(u"224") + kRange1},
        {u"1\t.256\t.3\t.4", false, false, std::u16string(u"256") + kRange0,
         std::u16string(u"256") + kRange0},
        {u"1\t.0\t.0\t.0", true, true, u"", u""},
        {u"1\t.2\t.3", false, false, u"", u""},  // three fields: no message
        {u"1.2.3.4", false, false, u"", u""},    // no separators
        {u"1\t.2\t.3\t.1234", false, false, u"", u""},
        {u"1\t.x\t.3\t.4", false, false, u"", u""},
        // The first failing field decides: the empty second before the 256.
        {u"1\t.\t.256\t.4", false, false, u"Please enter IP address fields.",
         std::u16string(u"256") + kRange0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.text));
        // The old content proves that CheckIpText clears the message even when it returns true or
        // fails without a text.
        std::u16string message = u"stale";
        EXPECT_EQ(CheckIpText(c.text, IpCheckMode::kStrict, &message), c.strict);
        EXPECT_EQ(U8(message), U8(c.strict_message));
        EXPECT_EQ(CheckIpText(c.text, IpCheckMode::kLenient, &message), c.lenient);
        EXPECT_EQ(U8(message), U8(c.lenient_message));
    }
}

TEST_F(IpAddressEdit, Normalise) {
    EXPECT_EQ(U8(NormaliseIp(u"010.001.000.1")), "10.1.0.1");
    EXPECT_EQ(U8(NormaliseIp(u"000")), "");
    EXPECT_EQ(U8(NormaliseIp(u"10.0.0.0")), "10.0.0.0");
    EXPECT_EQ(U8(NormaliseIp(u"1.00.0")), "1.0.0");
}

TEST_F(IpAddressEdit, GetAddressOnTheEmptyAddressSays41957) {
    edit_.SetText(kEmptyIpText);
    EXPECT_EQ(U8(edit_.GetAddress()), "");
    // Four fields are empty but one message is expected, since the check stops at the first.
    EXPECT_EQ(said_, std::vector<std::u16string>{u"Please enter IP address fields."});
}

TEST_F(IpAddressEdit, TypedCharactersTable) {
    // Each case starts from "shown" with the caret at "caret", types "keys"
    // and ends with "after" and the caret at "caret_after".
    struct Case {
        const char* name;
        const char16_t* shown;
        size_t caret;
        const char16_t* keys;
        const char16_t* after;
        size_t caret_after;
        std::u16string message;  // empty: none
    } cases[] = {
        {"digits fill a field", u"\t.\t.\t.", 0, u"19", u"19\t.\t.\t.", 2, u""},
        {"a fourth digit is refused silently", u"192\t.\t.\t.", 3, u"1", u"192\t.\t.\t.", 3, u""},
        {"a letter is refused silently", u"1\t.\t.\t.", 1, u"a", u"1\t.\t.\t.", 1, u""},
        {"a first field of 0", u"\t.\t.\t.", 0, u"0", u"\t.\t.\t.", 0, std::u16string(u"0") + kRange1},
        {"a first field of 224", u"22\t.\t.\t.", 2, u"4", u"22\t.\t.\t.", 2,
         std::u16string(u"224") + kRange1},
        {"a second field of 256", u"1\t.25\t.\t.", 5, u"6", u"1\t.25\t.\t.", 5,
         std::u16string(u"256") + kRange0},
        {"a second field of 0 is fine", u"1\t.\t.\t.", 3, u"0", u"1\t.0\t.\t.", 4, u""},
        {"backspace deletes a digit", u"12\t.\t.\t.", 2, u"\b", u"1\t.\t.\t.", 1, u""},
        {"a typed dot is undone", u"1\t.\t.\t.", 1, u".", u"1\t.\t.\t.", 1, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        said_.clear();
        edit_.SetText(c.shown);
        // SetText puts the selection at the end, so the caret has to be placed after it.
        edit_.SetSel(c.caret, c.caret);
        for (const char16_t* k = c.keys; *k; ++k) edit_.OnChar(*k);
        EXPECT_EQ(U8(edit_.text()), U8(c.after));
        EXPECT_EQ(edit_.sel_start(), c.caret_after);
        EXPECT_EQ(edit_.sel_end(), c.caret_after);
        std::vector<std::u16string> want;
        if (!c.message.empty()) want.push_back(c.message);
        EXPECT_EQ(said_, want);
    }
}

TEST_F(IpAddressEdit, ARefusedCharacterBeforeASeparatorPutsTheCaretBeforeIt) {
    // Caret on the "." of the first separator (behind the TAB): a refused
    // character leaves the caret at the end of the first field.
    edit_.SetText(u"1\t.\t.\t.");
    edit_.SetSel(2, 2);
    // The "x" lands between the TAB and its ".", which breaks the first separator. The first field
    // then reads as "1\tx.", four characters long, and is refused without a message.
    edit_.OnChar(u'x');
    EXPECT_EQ(U8(edit_.text()), "1\t.\t.\t.");
    EXPECT_EQ(edit_.sel_start(), 1u);
}

// Two rows show that the jump over a separator is tried before a selection collapses. With 4 to 6
// selected, Left finds the "." at 3 and goes to 4 - 2 = 2, and Right finds the TAB at 6 and goes
// to 8.
TEST_F(IpAddressEdit, CaretRulesTable) {
    // "10\t.20\t.3\t.4": fields start at 0, 4, 8 and 11.
    struct Case {
        const char* name;
        size_t start, end;
        Key key;
        size_t to;
    } cases[] = {
        {"dot at the end of the first field", 2, 2, Key::kDot, 4},
        {"keypad decimal at the end of the second", 6, 6, Key::kDecimal, 8},
        {"right at the end of a field", 2, 2, Key::kRight, 4},
        {"right inside a field", 0, 0, Key::kRight, 1},
        {"dot inside a field keeps the caret", 0, 0, Key::kDot, 0},
        {"left at the start of the second field", 4, 4, Key::kLeft, 2},
        {"backspace at the start of the second field", 4, 4, Key::kBackspace, 2},
        {"left inside a field", 1, 1, Key::kLeft, 0},
        {"left at the very start", 0, 0, Key::kLeft, 0},
        {"right at the very end", 12, 12, Key::kRight, 12},
        {"left on a selection collapses to its start", 4, 6, Key::kLeft, 2},
        {"right on a selection ending at a TAB", 4, 6, Key::kRight, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restoring text and selection for each row keeps one row's caret move from reaching the
        // next.
        edit_.SetText(u"10\t.20\t.3\t.4");
        edit_.SetSel(c.start, c.end);
        edit_.OnKeyDown(c.key);
        EXPECT_EQ(edit_.sel_start(), c.to);
        EXPECT_EQ(edit_.sel_end(), c.to);
    }
}

TEST_F(IpAddressEdit, TypingAcrossTheFieldsWithTheDotKey) {
    // What a user at the keyboard does: digits, then "." (its key-down moves
    // on, its character is refused), field after field.
    edit_.SetText(kEmptyIpText);
    // SetText left the caret at the end. The first separator of the empty text is at 0, so this
    // selects 0 to 0 and typing starts in the first field.
    edit_.OnSetFocus();
    for (const char16_t* k = u"10.1.0.1"; *k; ++k) {
        // After "10" the caret is at 2, and the key-down moves it over the separator to 4. The "."
        // character that follows would make the second field ".", so it is refused and the caret
        // stays at 4 for the next digit.
        if (*k == u'.') edit_.OnKeyDown(Key::kDot);
        edit_.OnChar(*k);
    }
    EXPECT_EQ(U8(edit_.text()), "10\t.1\t.0\t.1");
    EXPECT_EQ(U8(edit_.GetAddress()), "10.1.0.1");
    EXPECT_TRUE(said_.empty());
}

TEST_F(IpAddressEdit, FocusAndClickSelectOneField) {
    edit_.SetText(u"10\t.20\t.3\t.4");
    edit_.OnSetFocus();
    EXPECT_EQ(edit_.sel_start(), 0u);
    EXPECT_EQ(edit_.sel_end(), 2u);
    struct Case {
        size_t start, end, want_start, want_end;
    } cases[] = {
        {3, 7, 4, 6},   // on the "." of a separator: from the field after it to its TAB
        {4, 4, 4, 4},   // a plain click keeps the caret
        {4, 12, 4, 6},  // a drag over several fields stops at the first TAB
        {8, 12, 8, 9},
    };
    // For 3 to 7 the start is on a ".", so it moves to 4; the next TAB is at 6 and cuts the end
    // there. For 8 to 12 the TAB at 9 does the same.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        edit_.SetSel(c.start, c.end);
        edit_.OnLButtonUp();
        EXPECT_EQ(edit_.sel_start(), c.want_start);
        EXPECT_EQ(edit_.sel_end(), c.want_end);
    }
}

}  // namespace
}  // namespace qx::wizard
