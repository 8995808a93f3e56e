// setup_dialog_demo: shows one setup dialog in the terminal and writes its
// answer to a file, for the terminal tests (which drive it under tmux).
//
// usage: setup_dialog_demo yesno|exit|actions|report|wait|progress ANSWER_FILE
// SECURITY: test tool; reads nothing but its arguments, writes only ANSWER_FILE.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/text/text.h"
#include "platform/ui/ui.h"
#include "setup/framework/host_context.h"
#include "setup/framework/list_dialogs.h"
#include "setup/framework/progress_window.h"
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

// The progress window at 50% until Cancel is pressed (at most 30 s); the
// answer is the next cancel check's, or -2 when Cancel took the window down.
long long ProgressUntilCancel() {
    qx::ui::CWnd* screen = qx::ui::ScreenWindow();
    if (!screen) return -1;
    TarnHostContext host{};
    FillHostContext(&host, nullptr, screen->GetSafeHwnd(), nullptr, nullptr, nullptr, nullptr,
                    u"C:\\Quorvane\\", INVALID_HANDLE_VALUE, u"C:\\WINNT", u"C:\\WINNT\\system32",
                    u"C:\\TEMP", {});
    // On success the loop below uses host.progressWindow without a further test, so any other code
    // has to leave here.
    if (SetProgress(50, u"Copying files", &host) != 0) return -1;
    for (int i = 0; i < 3000 && !host.progressWindow->CancelRequested(); ++i) {
        // The button press is handled on this same thread, so without pumping in each round
        // CancelRequested could not change.
        qx::ui::PumpWaitingMessages(host.progressWindow);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!host.progressWindow || !host.progressWindow->IsWindowVisible()) return -2;
    int count = 0, index = 0;
    // Called only for the code it returns; count and index are never read. It needs the windows
    // still in "host", so they are destroyed afterwards.
    long long answer = GetComponentCount(&count, &index, &host);
    DestroyHostWindows(&host);
    return answer;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: setup_dialog_demo yesno|exit|actions|report|wait|progress ANSWER_FILE\n");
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
        // Resume gives 41931, Exit Setup and the close command 41930; Esc leaves the dialog open.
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
    } else if (mode == "progress") {
        answer = ProgressUntilCancel();
    } else {
        std::fprintf(stderr, "setup_dialog_demo: unknown mode %s\n", mode.c_str());
        return 2;
    }
    // A negative answer (-1 without a screen or progress window, -2 from the progress mode) does
    // not end the run: it is still written and the exit code stays 0, so a caller has to read the
    // file.
    if (answer < 0) std::fprintf(stderr, "setup_dialog_demo: %s\n", qx::ui::LastError().c_str());
    // Opened only after the dialog has ended, and "w" drops an earlier answer. The returns with 2
    // above leave an old file as it was.
    FILE* out = std::fopen(argv[2], "w");
    if (!out) return 1;
    std::fprintf(out, "%lld\n", answer);
    std::fclose(out);
    return 0;
}
