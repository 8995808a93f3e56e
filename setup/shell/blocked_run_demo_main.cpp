// blocked_run_demo: runs C:\bin\waiter of the root with the keyboard blocked,
// in the terminal, then asks a Yes/No question and writes
// "<run result> <answer>" to ANSWER_FILE, for the terminal test (under tmux).
//
// usage: blocked_run_demo ANSWER_FILE   (QX_ROOT names the root)
// SECURITY: test tool; runs only the root's C:\bin\waiter, writes only ANSWER_FILE.
#include <cstdio>

#include "platform/ui/ui.h"
#include "setup/framework/setup_codes.h"
#include "setup/shell/input_block.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: blocked_run_demo ANSWER_FILE\n");
        return 2;
    }
    qx::setup::RegisterSetupStrings();
    qx::ui::CWnd* screen = qx::ui::ScreenWindow();
    if (!screen) {
        std::fprintf(stderr, "blocked_run_demo: %s\n", qx::ui::LastError().c_str());
        return 1;
    }
    HWND parent = screen->GetSafeHwnd();
    const TarnStatus result =
        ExecuteWithInputBlocked(u"C:\\bin\\waiter", nullptr, 1, 1, 1, 0, parent, nullptr, nullptr);
    const int answer = MessageBoxW(parent, u"AFTER-THE-BLOCKED-RUN: go on?", u"Setup", MB_YESNO);
    FILE* out = std::fopen(argv[1], "w");
    if (!out) return 1;
    std::fprintf(out, "%u %d\n", result, answer);
    std::fclose(out);
    return 0;
}
