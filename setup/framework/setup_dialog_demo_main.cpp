// setup_dialog_demo: shows one setup dialog in the terminal and writes its
// answer to a file, for the terminal tests (which drive it under tmux).
//
// usage: setup_dialog_demo yesno|exit|actions|report|wait ANSWER_FILE
// SECURITY: test tool; reads nothing but its arguments, writes only ANSWER_FILE.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/text/text.h"
#include "platform/ui/ui.h"
#include "setup/framework/list_dialogs.h"
#include "setup/framework/setup_utils.h"
#include "setup/framework/wait_dialog.h"

namespace {

std::u16string LongText(const char* tag, int lines) {
    std::u16string text;
    for (int i = 1; i <= lines; ++i) {
        std::string line = std::to_string(i) + ": Install of \"Component " + std::to_string(i) + "\"";
        if (i == 2) line += std::string(150, '-') + "END-OF-LONG-LINE";
        if (i == lines) line = std::string("LAST-") + tag + "-LINE";
        text += qx::text::FromUtf8(line) + u"\r\n";
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: setup_dialog_demo yesno|exit|actions|report|wait ANSWER_FILE\n");
        return 2;
    }
    qx::setup::RegisterSetupStrings();
    std::string mode = argv[1];
    long long answer = -100;
    if (mode == "yesno") {
        qx::ui::CWnd* screen = qx::ui::ScreenWindow();
        answer = MessageBoxW(screen ? screen->GetSafeHwnd() : nullptr, u"Continue with the installation?",
                             u"Setup", MB_YESNO | MB_ICONQUESTION);
    } else if (mode == "exit") {
        CCancelDlg dlg(qx::ui::ScreenWindow());
        answer = dlg.DoModal();
    } else if (mode == "actions") {
        CActionListDlg dlg(qx::ui::ScreenWindow(), u"ACTION-HEADING: Setup has decided to do the following:",
                           LongText("ACTION", 60), u"Do you want setup to continue?");
        answer = dlg.DoModal();
    } else if (mode == "report") {
        CReportListDlg dlg(qx::ui::ScreenWindow(), u"REPORT-HEADING: here is the summary:",
                           LongText("REPORT", 80));
        answer = dlg.DoModal();
    } else if (mode == "wait") {
        qx::ui::CWnd* screen = qx::ui::ScreenWindow();
        answer = Wait(300, screen ? screen->GetSafeHwnd() : nullptr);
    } else {
        std::fprintf(stderr, "setup_dialog_demo: unknown mode %s\n", mode.c_str());
        return 2;
    }
    if (answer < 0) std::fprintf(stderr, "setup_dialog_demo: %s\n", qx::ui::LastError().c_str());
    FILE* out = std::fopen(argv[2], "w");
    if (!out) return 1;
    std::fprintf(out, "%lld\n", answer);
    std::fclose(out);
    return 0;
}
