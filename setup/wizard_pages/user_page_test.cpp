// The user information page: the Next state while typing, the trimmed
// entries in the record after the initial values, the limits and line breaks.
#include "setup/wizard/wizard_test_support.h"
#include "setup/wizard_pages/user_dialog.h"

namespace qx::wizard {
namespace {

using testing::WizardTest;

class UserPage : public WizardTest {
  protected:
    TarnStatus Call(const char16_t* initial_name, const char16_t* initial_company, std::u16string* name,
                    std::u16string* company, std::uint32_t name_limit = 20,
                    std::uint32_t company_limit = 20) {
        std::u16string name_buf(name_limit + 1, u'\0'), company_buf(company_limit + 1, u'\0');
        TarnStatus s = DrawUserDialog(initial_name, initial_company, name_buf.data(), company_buf.data(),
                                      name_limit, company_limit, 3, u"h.hlp", 1, &host_);
        *name = name_buf.c_str();
        *company = company_buf.c_str();
        return s;
    }
};

TEST_F(UserPage, TrimBlanks) {
    EXPECT_EQ(TrimBlanks(u"  a b \t"), u"a b");
    EXPECT_EQ(TrimBlanks(u" \t "), u"");
    EXPECT_EQ(TrimBlanks(u""), u"");
}

TEST_F(UserPage, NextIsEnabledOnlyWhileBothFieldsHoldMoreThanBlanks) {
    // Each step types a field's whole text and presses Next; a disabled Next
    // does nothing, so only the last step ends the page.
    struct Step {
        int field;
        const char16_t* text;
    } steps[] = {
        {kUserNameEdit, u"   "},             // company still empty
        {kUserCompanyEdit, u" Acme  Ltd "},  // name only blanks
        {kUserNameEdit, u" \t"},
        {kUserCompanyEdit, u"\t "},  // both blank
        {kUserNameEdit, u" Ann "},   // company blank
        {kUserCompanyEdit, u" Acme  Ltd "},
    };
    for (const Step& step : steps) {
        script_.Type(step.field, step.text);
        script_.Press(kNextButton);
    }
    std::u16string name, company;
    ASSERT_EQ(Call(nullptr, nullptr, &name, &company), 0u);
    EXPECT_EQ(U8(name), "Ann");
    EXPECT_EQ(U8(company), "Acme  Ltd");
    ASSERT_EQ(script_.shown().size(), 1u);
    const auto& page = script_.shown()[0];
    EXPECT_EQ(page.template_id, kUserTemplate);
    EXPECT_EQ(U8(page.caption), "User Information");
    EXPECT_EQ(U8(page.texts.at(1009)), "Please enter your customer information below.");
    EXPECT_EQ(U8(page.texts.at(1258)), "Customer Name:");
    EXPECT_EQ(U8(page.texts.at(1010)), "Company Name:");
    EXPECT_TRUE(page.disabled.count(kNextButton)) << "both fields empty at the start";
    EXPECT_EQ(U8(SiteLog()), "DrawUserDialog(,,20,20,3,h.hlp,Ann,Acme  Ltd)\r\n");
    EXPECT_EQ(script_.pending(), 0u);
}

TEST_F(UserPage, TheRecordKeepsTheInitialValuesFirstAndTheTrimmedEntriesLast) {
    script_.Type(kUserNameEdit, u"  Bo ");
    script_.Press(kNextButton);
    std::u16string name, company;
    ASSERT_EQ(Call(u"Ann", u"Acme", &name, &company), 0u);
    EXPECT_EQ(U8(SiteLog()), "DrawUserDialog(Ann,Acme,20,20,3,h.hlp,Bo,Acme)\r\n");
    EXPECT_FALSE(script_.shown()[0].disabled.count(kNextButton)) << "initial values enable Next";
    EXPECT_EQ(U8(script_.shown()[0].texts.at(kUserNameEdit)), "Ann");
    EXPECT_EQ(U8(name), "Bo");
}

TEST_F(UserPage, TypedTextStopsAtTheLimitAndALineBreakIsRefused) {
    script_.Type(kUserNameEdit, u"Annabelle");  // limit 4
    script_.Type(kUserCompanyEdit, u"Ac\nme");
    script_.Press(kNextButton);
    script_.AnswerBox(IDOK);
    script_.Type(kUserCompanyEdit, u"Acme");
    script_.Press(kNextButton);
    std::u16string name, company;
    ASSERT_EQ(Call(nullptr, nullptr, &name, &company, 4, 10), 0u);
    EXPECT_EQ(U8(name), "Anna");
    EXPECT_EQ(U8(company), "Acme");
    EXPECT_EQ(Boxes(), std::vector<std::u16string>{u"Invalid character has been found in the entry"});
    EXPECT_EQ(U8(SiteLog()), "DrawUserDialog(,,4,10,3,h.hlp,Anna,Acme)\r\n");
}

TEST_F(UserPage, ARecordedNameTooLongForTheCurrentLimitIsPassedOverAndThePageShown) {
    Pending({u"DrawUserDialog(,,4,20,3,h.hlp,Annabelle,Acme)"});
    script_.Press(kBackButton);
    std::u16string name, company;
    EXPECT_EQ(Call(nullptr, nullptr, &name, &company, 4, 20), 41929u);
    EXPECT_EQ(ShownIds(), std::vector<int>{kUserTemplate});
    EXPECT_EQ(U8(SiteLog()), "DrawUserDialog>BACK\r\n");
}

TEST_F(UserPage, ALogThatCannotBeWrittenGives41988AndKeepsTheBuffers) {
    BreakSiteLog();
    script_.Press(kNextButton);
    script_.AnswerBox(IDOK);
    std::u16string name, company;
    EXPECT_EQ(Call(u"Ann", u"Acme", &name, &company), 41988u);
    EXPECT_EQ(U8(name), "");
    EXPECT_EQ(Boxes().size(), 1u);
}

}  // namespace
}  // namespace qx::wizard
