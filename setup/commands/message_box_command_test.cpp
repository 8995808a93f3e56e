#include "setup/commands/message_box_command.h"

#include <gtest/gtest.h>

#include "setup/commands/host_command_fixture.h"

namespace {

using qx::setup::commands::testing::CommandFixture;
namespace ui = qx::ui;

constexpr std::uint32_t kQuestion = MB_YESNO | 0x20;  // Yes/No with the question icon: 36
constexpr std::uint32_t kOkCancel = 0x1;
constexpr char16_t kAsk[] = u"Install the extras?";

class MessageBoxCommand : public CommandFixture {
  protected:
    void SetUp() override {
        CommandFixture::SetUp();
        parent_.SetWindowTextW(u"Quorvane Setup");
    }
    void WithParent() { host_.parentWindow = parent_.GetSafeHwnd(); }
    std::vector<ui::ScriptedBackend::Shown> Boxes() const {
        std::vector<ui::ScriptedBackend::Shown> out;
        for (const auto& s : script_.shown())
            if (s.template_id == ui::kMessageBoxTemplateId) out.push_back(s);
        return out;
    }
};

TEST(MessageBoxReplayPrefix, CarriesTextCaptionAndStyle) {
    EXPECT_EQ(MessageBoxReplayPrefix(u"Go on?", u"Setup", 36), u"MessageBox(Go on?,Setup,36,");
    EXPECT_EQ(MessageBoxReplayPrefix(u"Go on?", nullptr, 4), u"MessageBox(Go on?,,4,");
}

TEST_F(MessageBoxCommand, AskedOnceTheAnswerIsRecordedAndASecondRunGetsItWithoutABox) {
    WithParent();
    script_.AnswerBox(IDYES);
    std::uint32_t answer = 0;
    EXPECT_EQ(MessageBox(kAsk, u"Extras", kQuestion, &answer, 0, &host_), 0u);
    EXPECT_EQ(answer, static_cast<std::uint32_t>(IDYES));
    auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, u"Extras");
    EXPECT_EQ(boxes[0].texts[ui::kMessageTextId], kAsk);
    EXPECT_EQ(boxes[0].box_type, kQuestion | MB_SYSTEMMODAL);
    EXPECT_EQ(LogText(), "MessageBox(Install the extras?,Extras,36,6)\r\n");

    // The run started again: the recorded line answers, in any letter case.
    ClearLog();
    Pending({u"CheckPoint(1)", u"messagebox(INSTALL THE EXTRAS?,extras,36,6)", u"CheckPoint(2)"});
    host_.dialogList = new std::vector<std::u16string>{u"first", u"second"};
    answer = 0;
    EXPECT_EQ(MessageBox(kAsk, u"Extras", kQuestion, &answer, 0, &host_), 0u);
    EXPECT_EQ(answer, static_cast<std::uint32_t>(IDYES));
    EXPECT_EQ(Boxes().size(), 1u) << "asked again";
    EXPECT_EQ(LogText(), "CheckPoint(1)\r\nmessagebox(INSTALL THE EXTRAS?,extras,36,6)\r\n");
    EXPECT_EQ(*module_.pending, LogLineList{u"CheckPoint(2)"});
    EXPECT_EQ(*host_.dialogList, std::vector<std::u16string>{u"second"}) << "both lists stay in step";

    // Another style is another question: the box is shown again.
    Pending({u"MessageBox(Install the extras?,Extras,36,6)"});
    script_.AnswerBox(IDCANCEL);
    EXPECT_EQ(MessageBox(kAsk, u"Extras", kOkCancel, &answer, 0, &host_), 0u);
    EXPECT_EQ(answer, static_cast<std::uint32_t>(IDCANCEL));
    EXPECT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(module_.pending->size(), 1u);
}

TEST_F(MessageBoxCommand, ReplayLinesWithoutAReadableAnswerArePassedOver) {
    WithParent();
    Pending({u"MessageBox(Go on?,,4,yes)", u"MessageBox(Go on?,,4,7)x", u"MessageBox(Go on?,,4,)",
             u"MessageBox(Go on?,,4,-2)", u"MessageBox(Go on?,,4,6)"});
    std::uint32_t answer = 0;
    EXPECT_EQ(MessageBox(u"Go on?", nullptr, MB_YESNO, &answer, 0, &host_), 0u);
    EXPECT_EQ(answer, static_cast<std::uint32_t>(-2));
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(*module_.pending, LogLineList{u"MessageBox(Go on?,,4,6)"});
}

TEST_F(MessageBoxCommand, ANullCaptionShowsTheWindowTitleAndLeavesTheFieldEmpty) {
    WithParent();
    script_.AnswerBox(IDNO);
    std::uint32_t answer = 0;
    EXPECT_EQ(MessageBox(kAsk, nullptr, kQuestion, &answer, 0, &host_), 0u);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].caption, u"Quorvane Setup");
    EXPECT_EQ(LogText(), "MessageBox(Install the extras?,,36,7)\r\n");
}

TEST_F(MessageBoxCommand, ModeOneShowsEveryTimeAndRecordsNothing) {
    WithParent();
    Pending({u"MessageBox(Two\nlines,,0,1)"});
    script_.AnswerBox(IDOK);
    script_.AnswerBox(IDOK);
    std::uint32_t answer = 0;
    EXPECT_EQ(MessageBox(u"Two\nlines", nullptr, MB_OK, &answer, kMessageBoxShowAlways, &host_), 0u);
    EXPECT_EQ(MessageBox(u"Two\nlines", nullptr, MB_OK, &answer, kMessageBoxShowAlways, &host_), 0u);
    EXPECT_EQ(answer, static_cast<std::uint32_t>(IDOK));
    auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, u"PEP: Extras") << "the package name stands in for a null caption";
    EXPECT_EQ(LogText(), "");
    EXPECT_EQ(module_.pending->size(), 1u) << "no replay in mode 1";

    // A line break is refused only when the answer is to be recorded.
    EXPECT_EQ(MessageBox(u"Two\nlines", nullptr, MB_OK, &answer, 0, &host_), 41981u);
    EXPECT_EQ(MessageBox(u"Go on?", u"Cap\r", MB_OK, &answer, 0, &host_), 41981u);
    EXPECT_EQ(MessageBox(nullptr, nullptr, MB_OK, &answer, kMessageBoxShowAlways, &host_), 41981u);
    EXPECT_EQ(MessageBox(nullptr, nullptr, MB_OK, &answer, 0, &host_), 41981u);
    EXPECT_EQ(Boxes().size(), 2u);
}

TEST_F(MessageBoxCommand, ModeOneWithoutAWindowWritesTheSilentLine) {
    OpenSetupLog();
    std::uint32_t answer = 99;
    EXPECT_EQ(MessageBox(u"Two\nlines", u"Cap", MB_OK, &answer, kMessageBoxShowAlways, &host_), 0u);
    EXPECT_EQ(answer, 99u) << "the answer is left as it was";
    EXPECT_EQ(SetupLogText(), "\n |SETUPCORE.DLL|  Two\nlines\r\n");
    EXPECT_EQ(LogText(), "");
    host_.setupLog = INVALID_HANDLE_VALUE;  // the fixture's handle is closed by hand
    EXPECT_EQ(MessageBox(u"x", nullptr, MB_OK, &answer, kMessageBoxShowAlways, &host_), 0u) << "no log";
}

TEST_F(MessageBoxCommand, ASilentRunTakesItsAnswerFromTheSilentListOrFails) {
    OpenSetupLog();
    std::uint32_t answer = 0;
    EXPECT_EQ(MessageBox(kAsk, nullptr, kQuestion, &answer, 0, &host_), 41982u);
    EXPECT_EQ(SetupLogText(), "MessageBox(Install the extras?,SHOW_ONCEONLY...) fails\r\n");
    EXPECT_EQ(answer, 0u);
    EXPECT_EQ(LogText(), "");

    host_.dialogList = new std::vector<std::u16string>{u"DrawListDialog(1)",
                                                       u"MessageBox(Install the extras?,,36,7)", u"later"};
    EXPECT_EQ(MessageBox(kAsk, nullptr, kQuestion, &answer, 0, &host_), 0u);
    EXPECT_EQ(answer, static_cast<std::uint32_t>(IDNO));
    EXPECT_EQ(LogText(), "MessageBox(Install the extras?,,36,7)\r\n") << "only the hit is written";
    EXPECT_EQ(*host_.dialogList, std::vector<std::u16string>{u"later"});
    EXPECT_EQ(SetupLogText(),
              "MessageBox(Install the extras?,SHOW_ONCEONLY...) fails\r\nInstall the extras?\r\n");
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(MessageBoxCommand, AnAnswerThatCannotBeRecordedIsStoredAndReported) {
    WithParent();
    CloseHandle(module_.logFile);
    module_.logFile = CreateFileW(u"C:\\pkg\\kw.ntr", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    script_.AnswerBox(IDYES);
    script_.AnswerBox(IDOK);
    std::uint32_t answer = 0;
    EXPECT_EQ(MessageBox(kAsk, u"Extras", kQuestion, &answer, 0, &host_), 41988u);
    EXPECT_EQ(answer, static_cast<std::uint32_t>(IDYES));
    auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].texts[ui::kMessageTextId],
              u"Setup is not able to access the log file for component \"PEP: Extras\"");
    EXPECT_EQ(boxes[1].caption, u"Quorvane Setup");
    EXPECT_EQ(boxes[1].box_type, static_cast<unsigned>(MB_OK)) << "not system-modal";

    // A replayed answer whose lines cannot be carried: stored, 41988, no box.
    Pending({u"MessageBox(Install the extras?,Extras,36,6)"});
    answer = 0;
    EXPECT_EQ(MessageBox(kAsk, u"Extras", kQuestion, &answer, 0, &host_), 41988u);
    EXPECT_EQ(answer, static_cast<std::uint32_t>(IDYES));
    EXPECT_EQ(module_.pending, nullptr) << "no further resumption";
    EXPECT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(MessageBox(kAsk, nullptr, 0, &answer, 0, nullptr), 41982u);
}

}  // namespace
