// The switch page: the type buttons, the checks of Next in their order, the
// record, the replay reading and the silent run.
#include "setup/wizard/list_dialog.h"
#include "setup/wizard/wizard_test_support.h"
#include "setup/wizard_pages/switch_dialog.h"

namespace qx::wizard {
namespace {

using testing::WizardTest;

// Each test runs the switch command, or its page or replay reader directly, against input queued
// in a script, then compares what came out. The input has to be queued before the command runs,
// because the page is modal and the call returns only when the page has ended. Results are read
// from the output members, the message boxes, the pages shown and the logs. Run and Inputs
// describe the same call in two forms, so that an expected log line can be built for what Run
// passed.
constexpr char16_t kBadNumber[] = u"Switch Customer Number should be an integer from 0 to 99999";
constexpr char16_t kNoName[] = u"Please enter the switch name.";
constexpr char16_t kQuote[] = u"Please do not use single quote or double quote in \"Switch Name\"";
constexpr char16_t kEmptyField[] = u"Please enter IP address fields.";

class SwitchPage : public WizardTest {
  protected:
    // Runs the command with the types "types" and initial type "initial";
    // the outputs land in the members.
    TarnStatus Run(const char16_t* types_in, const char16_t* initial, const char16_t* address0 = u"1.2.3.4",
                   std::uint32_t number0 = 5) {
        // The list is copied with its terminator on each run, because the command writes the
        // chosen type over it. The text and its terminator must fit the 64 characters of types_;
        // nothing here checks that.
        std::char_traits<char16_t>::copy(types_, types_in, std::char_traits<char16_t>::length(types_in) + 1);
        // The fixed texts, the help context 7 and the help file must stay equal to those in
        // Inputs. They all go into the log prefix, and a difference in one of them makes the
        // recorded lines miss.
        return DrawSwitchDialog(u"Switch", u"Connect", u"Name", u"Address", u"Type", u"Number", u"sw0",
                                address0, initial, number0, name_, address_, types_, &number_, 7, u"h.hlp", 1,
                                &host_);
    }
    SwitchInputs Inputs(const char16_t* types_in, const char16_t* initial,
                        const char16_t* address0 = u"1.2.3.4", std::uint32_t number0 = 5) {
        // The values follow the member order of SwitchInputs, so a member added or moved there
        // shifts them here.
        return SwitchInputs{u"Switch", u"Connect", u"Name", u"Address", u"Type", u"Number", u"sw0",
                            address0,  initial,    number0, types_in,   7,       u"h.hlp"};
    }
    // The buffers have exactly the size the command asks for: 30 characters for the name and 15
    // for the address, plus the terminator. "old" and 77 are marks that show whether a run wrote
    // its outputs.
    char16_t name_[31] = u"old";
    char16_t address_[16] = u"old";
    char16_t types_[64] = {};
    std::uint32_t number_ = 77;
};

TEST_F(SwitchPage, TypeButtonsShowOnlyAsFarAsThereAreTypes) {
    struct Case {
        const char* name;
        const char16_t* types;
        const char16_t* initial;
        int shown;
        int selected;
    } cases[] = {
        {"three types, the second initial", u"QSIG\tCAS\tISDN", u"CAS", 3, 1},
        {"an unknown initial type selects the first", u"QSIG\tCAS\tISDN", u"T1", 3, 0},
        {"five types", u"a\tb\tc\td\te", u"e", 5, 4},
        {"an empty list gives one empty type", u"", u"", 1, 0},
        {"the match is exact", u"cas\tCAS", u"CAS", 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        // Back ends the page without the checks of Next, so the texts seen are those the page
        // opened with.
        script_.Press(kBackButton);
        ASSERT_EQ(Run(c.types, c.initial), 41929u);
        ASSERT_EQ(ShownIds(), std::vector<int>{kSwitchTemplate});
        const auto& page = script_.shown()[0];
        const auto types = SplitItems(c.types);
        // The loop covers all five buttons, not just those in use, so a leftover button or a
        // second check mark fails too. With three types and "CAS" initial, 1324 to 1326 are shown,
        // 1327 and 1328 are hidden, and 1325 alone is checked.
        for (int i = 0; i < kSwitchMaxTypes; ++i) {
            const int id = kSwitchFirstType + i;
            EXPECT_EQ(page.hidden.count(id), i < c.shown ? 0u : 1u) << id;
            EXPECT_EQ(page.checked.count(id), i == c.selected ? 1u : 0u) << id;
            // A hidden button has no item in the split list to compare with. The empty list still
            // splits into one empty item, which is why its case expects one button.
            if (i < c.shown) {
                EXPECT_EQ(U8(page.texts.at(id)), U8(types[static_cast<size_t>(i)]));
            }
        }
        EXPECT_EQ(U8(page.caption), "Switch");
        EXPECT_EQ(U8(page.texts.at(kSwitchPrompt)), "Connect");
        EXPECT_EQ(U8(page.texts.at(kSwitchTypeGroup)), "Type");
        EXPECT_EQ(U8(page.texts.at(kSwitchNameEdit)), "sw0");
        // The edit keeps a tab before each dot, while the command takes and returns the address
        // without tabs.
        EXPECT_EQ(U8(page.texts.at(kSwitchAddressEdit)), "1\t.2\t.3\t.4");
        EXPECT_EQ(U8(page.texts.at(kSwitchNumberEdit)), "5");
        EXPECT_EQ(U8(types_), U8(c.types)) << "Back leaves the type list";
    }
}

TEST_F(SwitchPage, InitialAddressForms) {
    struct Case {
        const char16_t* given;
        const char16_t* shown;
        std::vector<std::u16string> boxes;
    } cases[] = {
        {u"", u"\t.\t.\t.", {}},
        {u"   ", u"\t.\t.\t.", {}},
        {u" 010.001.0.9 ", u"10\t.1\t.0\t.9", {}},
        {u"1.2.3", u"\t.\t.\t.", {u"The following ip address is not valid : 1\t.2\t.3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.given));
        Fresh();
        // The answer is queued ahead of Back because the message comes while the page is being set
        // up, before a button can be pressed.
        if (!c.boxes.empty()) script_.AnswerBox(IDOK);
        script_.Press(kBackButton);
        ASSERT_EQ(Run(u"a", u"a", c.given), 41929u);
        EXPECT_EQ(Boxes(), c.boxes);
        const auto& page = script_.shown().back();
        ASSERT_EQ(page.template_id, kSwitchTemplate);
        EXPECT_EQ(U8(page.texts.at(kSwitchAddressEdit)), U8(c.shown));
    }
}

TEST_F(SwitchPage, NextTable) {
    // Each case types into the page, presses Next, answers the message (when
    // "box" is given), then sets good fields and presses Next again unless
    // the first Next was accepted.
    struct Case {
        const char* name;
        // The number is judged without its outer spaces, so " 00042 " counts as five digits and
        // gives 42, while "100000" has six and is refused.
        std::u16string name_text, address_text, number_text;
        int press_type;  // -1: leave the initial type
        // Null means that no message is expected, which covers both an accepted Next and the one
        // address that is refused silently.
        const char16_t* box;
        const char16_t* want_name;
        const char16_t* want_address;
        // Refused cases expect 1, since no type button is pressed in them and the initial type B
        // stays selected.
        int want_index;
        std::uint32_t want_number;
    } cases[] = {
        {"a padded number is recorded as 42", u" sw1 ", u"10\t.1\t.0\t.1", u" 00042 ", 2, nullptr, u"sw1",
         u"10.1.0.1", 2, 42},
        {"a letter in the number", u"sw1", u"10\t.1\t.0\t.1", u"4a2", -1, kBadNumber, u"sw", u"9.9.9.9", 1,
         1},
        {"an empty number", u"sw1", u"10\t.1\t.0\t.1", u"  ", -1, kBadNumber, u"sw", u"9.9.9.9", 1, 1},
        {"six digits", u"sw1", u"10\t.1\t.0\t.1", u"100000", -1, kBadNumber, u"sw", u"9.9.9.9", 1, 1},
        {"a negative number", u"sw1", u"10\t.1\t.0\t.1", u"-1", -1, kBadNumber, u"sw", u"9.9.9.9", 1, 1},
        {"the number is checked before the name", u"", u"10\t.1\t.0\t.1", u"x", -1, kBadNumber, u"sw",
         u"9.9.9.9", 1, 1},
        {"an empty name", u"   ", u"10\t.1\t.0\t.1", u"1", -1, kNoName, u"sw", u"9.9.9.9", 1, 1},
        {"an apostrophe in the name", u"o'sw", u"10\t.1\t.0\t.1", u"1", -1, kQuote, u"sw", u"9.9.9.9", 1, 1},
        {"a double quote in the name", u"\"sw\"", u"10\t.1\t.0\t.1", u"1", -1, kQuote, u"sw", u"9.9.9.9", 1,
         1},
        {"an empty address field", u"sw1", u"10\t.\t.0\t.1", u"1", -1, kEmptyField, u"sw", u"9.9.9.9", 1, 1},
        {"an address without a message is refused too", u"sw1", u"10.1.0.1", u"1", -1, nullptr, u"sw",
         u"9.9.9.9", 1, 1},
        {"the largest number", u"sw1", u"223\t.255\t.255\t.255", u"99999", 0, nullptr, u"sw1",
         u"223.255.255.255", 0, 99999},
        {"a name cut at the edit's 30 characters", u"abcdefghijabcdefghijabcdefghijXYZ", u"1\t.2\t.3\t.4",
         u"7", -1, nullptr, u"abcdefghijabcdefghijabcdefghij", u"1.2.3.4", 1, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        script_.Type(kSwitchNameEdit, c.name_text);
        script_.Type(kSwitchAddressEdit, c.address_text);
        script_.Type(kSwitchNumberEdit, c.number_text);
        if (c.press_type >= 0) script_.Press(kSwitchFirstType + c.press_type);
        script_.Press(kNextButton);
        // The silent refusal has no box to recognise it by, so the name "sw", which only the
        // second attempt types, marks it. An accepted case must therefore never expect the name
        // "sw".
        const bool refused = c.box || std::u16string(c.want_name) == u"sw";
        std::vector<std::u16string> boxes;
        if (c.box) {
            script_.AnswerBox(IDOK);
            boxes.push_back(c.box);
        }
        // Without a good second attempt the page would stay open after the refusal and the run
        // could not end with 0.
        if (refused) {
            script_.Type(kSwitchNameEdit, u"sw");
            script_.Type(kSwitchAddressEdit, u"9\t.9\t.9\t.9");
            script_.Type(kSwitchNumberEdit, u"1");
            script_.Press(kNextButton);
        }
        ASSERT_EQ(Run(u"A\tB\tC", u"B"), 0u);
        EXPECT_EQ(Boxes(), boxes);
        EXPECT_EQ(U8(name_), U8(c.want_name));
        EXPECT_EQ(U8(address_), U8(c.want_address));
        // The list buffer now holds the chosen type alone: index 2 of A, B and C leaves "C".
        EXPECT_EQ(U8(types_), U8(SplitItems(u"A\tB\tC")[static_cast<size_t>(c.want_index)]));
        EXPECT_EQ(number_, c.want_number);
        // One record only: a refused Next logs nothing.
        SwitchAnswer a{c.want_name, c.want_address, c.want_index, c.want_number};
        // The whole log is compared, so a second line would fail. The expected line is built from
        // the list as passed in, because types_ has been overwritten by now.
        EXPECT_EQ(U8(SiteLog()), U8(SwitchLogLine(Inputs(u"A\tB\tC", u"B"), a) + u"\r\n"));
    }
}

TEST_F(SwitchPage, AnApostropheLogsNothingAndExitKeepsTheOutputs) {
    script_.Type(kSwitchNameEdit, u"it's");
    script_.Press(kNextButton);
    script_.AnswerBox(IDOK);
    script_.Press(kExitButton);
    // Leaving takes this second press after Exit, and only then does the run end with 41930.
    script_.Press(qx::setup::kExitSetupButton);
    EXPECT_EQ(Run(u"A\tB", u"A"), 41930u);
    EXPECT_EQ(Boxes(), std::vector<std::u16string>{kQuote});
    EXPECT_EQ(SiteLog(), u"");
    EXPECT_EQ(U8(name_), "old");
    EXPECT_EQ(U8(types_), "A\tB");
    EXPECT_EQ(number_, 77u);
}

TEST_F(SwitchPage, TheAddressFieldTakesKeysAsTheTerminalGivesThem) {
    // Each case focuses the address edit, gives its keys (answering the
    // messages it names at that point) and presses Next with a good name.
    struct Step {
        std::u16string keys;            // typed as their keys ("." the "." key, "\b" Backspace)
        unsigned vk = 0;                // or a key that types nothing
        const char16_t* box = nullptr;  // a message this step shows
    };
    struct Case {
        const char* name;
        const char16_t* initial;
        std::vector<Step> steps;
        const char16_t* want;
    };
    // These strings are declared before the cases because the steps keep plain pointers into them,
    // which must stay valid until the loop ends.
    const std::u16string too_big =
        u"224 is not a valid entry. Please specify a value between 1 and 223 for this field";
    const std::u16string too_big_2 =
        u"256 is not a valid entry. Please specify a value between 0 and 255 for this field";
    // A refused digit leaves the earlier ones standing: 224 stops at 22, and 256 at 25. In the
    // arrow case, two Lefts from the end of "1.2" put the caret after the 1, so the 5 makes 15.
    // Three Rights then pass to the second field, over its 2 and into the third field, where "3.4"
    // is typed.
    const Case cases[] = {
        {"\".\" at the end of a field moves to the next", u"", {{u"10.1.0.1"}}, u"10.1.0.1"},
        {"a fourth digit is refused silently", u"", {{u"1234.5.6.7"}}, u"123.5.6.7"},
        {"a letter is refused silently", u"", {{u"1a2.3.4.x5"}}, u"12.3.4.5"},
        {"224 in the first field is refused with its range",
         u"",
         {{u"224", 0, too_big.c_str()}, {u".1.1.1"}},
         u"22.1.1.1"},
        {"256 in another field is refused with its range",
         u"",
         {{u"1.256", 0, too_big_2.c_str()}, {u".1.1"}},
         u"1.25.1.1"},
        {"0 alone in the first field is refused",
         u"",
         {{u"0", 0, u"0 is not a valid entry. Please specify a value between 1 and 223 for this field"},
          {u"7.0.0.7"}},
         u"7.0.0.7"},
        {"Backspace goes back over the separator and takes the digit before it",
         u"",
         {{u"1.2\b\b9.8.7.6"}},
         u"9.8.7.6"},
        {"Left and Right step over the separators",
         u"",
         {{u"1.2"},
          {{}, VK_LEFT},
          {{}, VK_LEFT},
          {u"5"},
          {{}, VK_RIGHT},
          {{}, VK_RIGHT},
          {{}, VK_RIGHT},
          {u"3.4"}},
         u"15.2.3.4"},
        {"Delete never takes a separator out", u"", {{u"1"}, {{}, VK_DELETE}, {u".2.3.4"}}, u"1.2.3.4"},
        {"Delete takes a digit", u"12.3.4.5", {{{}, VK_HOME}, {{}, VK_DELETE}}, u"2.3.4.5"},
        {"the focus selects the first field, which typing replaces", u"1.2.3.4", {{u"9"}}, u"9.2.3.4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        script_.Focus(kSwitchAddressEdit);
        std::vector<std::u16string> boxes;
        for (const Step& s : c.steps) {
            if (s.vk) script_.Key(kSwitchAddressEdit, s.vk);
            script_.Keys(kSwitchAddressEdit, s.keys);
            // The answer is queued right after the keys that raise the message, and before the
            // keys of the next step.
            if (s.box) {
                script_.AnswerBox(IDOK);
                boxes.push_back(s.box);
            }
        }
        script_.Press(kNextButton);
        // Name and number are not typed; the initial "sw0" and 5 pass the checks, so the address
        // alone decides the outcome.
        ASSERT_EQ(Run(u"A", u"A", c.initial), 0u);
        EXPECT_EQ(Boxes(), boxes);
        EXPECT_EQ(U8(address_), U8(c.want));
        EXPECT_EQ(script_.beeps(), 0);
    }
}

TEST_F(SwitchPage, TheAddressEditShowsTheFieldsWithTheirTabStopAndTheCaret) {
    // This page replaces Next with a snapshot of the address edit and ends with 0, so no field is
    // checked and nothing is recorded. It runs through DoModal, as the command would create the
    // ordinary page.
    class Page : public CSwitchDlg {
      public:
        using CSwitchDlg::CSwitchDlg;
        void OnNext() override {
            for (const auto& c : controls())
                if (c.templ.id == kSwitchAddressEdit) edit = c;
            EndDialog(0);
        }
        qx::ui::ControlState edit;
    } page(&host_, Inputs(u"A", u"A", u"1.2.3.4"), 1);
    script_.Focus(kSwitchAddressEdit);
    script_.Keys(kSwitchAddressEdit, u"9.");
    script_.Press(kNextButton);
    ASSERT_EQ(page.DoModal(), 0);
    EXPECT_EQ(U8(page.edit.text), "9\t.2\t.3\t.4");
    EXPECT_EQ(page.edit.tab_cells, kIpTabStopChars);
    EXPECT_TRUE(page.edit.dialog_keys);
    // In the text "9", tab, dot, "2" the second field starts at offset 3. The typed dot moved the
    // caret there and added nothing.
    EXPECT_EQ(page.edit.sel_end, 3u) << "the caret is at the start of the second field";
}

TEST_F(SwitchPage, ReplayReadingTable) {
    struct Case {
        const char16_t* answer;
        bool accepted;
    } cases[] = {
        {u"sw,1.2.3.4,2,42", true},
        {u"sw,1.2.3.4,3,42", false},  // index equal to the type count
        {u"sw,1.2.3.4,-1,42", false},
        {u"sw,1.2.3.4,0,-5", false},  // never wrapped into a huge number
        {u"sw,1.2.3.4,0,100000", false},
        {u"sw,1.2.3.4,0,99999", true},
        {u"sw,1.2.3.4,,42", false},
        {u"sw,1.2.3.4,0,4x", false},
        {u"sw,1.2.3.4,0", false},
        {u"abcdefghijabcdefghijabcdefghij,1.2.3.4,0,1", true},
        {u"abcdefghijabcdefghijabcdefghijX,1.2.3.4,0,1", false},
        {u"sw,100.100.100.1000,0,1", false},  // 16 characters
        {u"sw,100.100.100.100,0,1", true},
        {u",,0,0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.answer));
        // The reading is done for three types, so index 2 is the last that fits. Names may have 30
        // characters and addresses 15, and empty ones fit as well.
        EXPECT_EQ(ReplaySwitchDialog(c.answer, 3).has_value(), c.accepted);
    }
    auto a = ReplaySwitchDialog(u"sw,1.2.3.4,2,42", 3);
    ASSERT_TRUE(a);
    EXPECT_EQ(U8(a->name), "sw");
    EXPECT_EQ(U8(a->address), "1.2.3.4");
    EXPECT_EQ(a->index, 2);
    EXPECT_EQ(a->number, 42u);
}

TEST_F(SwitchPage, ARecordedIndexEqualToTheTypeCountIsPassedOverAndThePageShown) {
    // The prefix comes from the same inputs as the run below, so the index is the only reason for
    // passing the line over.
    const std::u16string prefix = SwitchLogPrefix(Inputs(u"A\tB\tC", u"B"));
    Pending({prefix + u"sw,1.2.3.4,3,42)"});
    script_.Press(kBackButton);
    EXPECT_EQ(Run(u"A\tB\tC", u"B"), 41929u);
    EXPECT_EQ(ShownIds(), std::vector<int>{kSwitchTemplate});
    // The same line with a good index replays the type at that index.
    Fresh();
    Pending({prefix + u"sw,1.2.3.4,2,42)"});
    EXPECT_EQ(Run(u"A\tB\tC", u"B"), 0u);
    // The replay needs no page, and no button press is queued for one.
    EXPECT_TRUE(script_.shown().empty());
    EXPECT_EQ(U8(types_), "C");
    EXPECT_EQ(number_, 42u);
}

TEST_F(SwitchPage, ASilentMissReturns0WithTheOutputsUntouched) {
    Silent();
    // The recorded line was made with the initial number 6, while Run passes 5. The prefixes
    // differ in that one value, so an answer that would otherwise fit is not found.
    Answers({SwitchLogPrefix(Inputs(u"A\tB", u"A", u"1.2.3.4", 6)) + u"sw,1.2.3.4,0,1)"});
    EXPECT_EQ(Run(u"A\tB", u"A"), 0u);
    EXPECT_EQ(U8(name_), "old");
    EXPECT_EQ(U8(address_), "old");
    EXPECT_EQ(U8(types_), "A\tB") << "the type list stays";
    EXPECT_EQ(number_, 77u);
    // The miss shows in the setup log alone, since the return value is 0 and the site log stays
    // empty.
    EXPECT_EQ(U8(SetupLog()), "DrawSwitchDialog(...) fails\r\n");
    EXPECT_EQ(SiteLog(), u"");
}

}  // namespace
}  // namespace qx::wizard
