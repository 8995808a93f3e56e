// copy_progress_demo: shows the copy progress window in the terminal with the
// given gauge values, set one step at a time, then writes "shown" to a file
// and keeps the window up for the terminal test (which drives it under tmux)
// until it is killed or 30 s pass.
//
// usage: copy_progress_demo FILE_VALUE,... DISK_VALUE ANSWER_FILE
// SECURITY: test tool; reads nothing but its arguments, writes only ANSWER_FILE.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "platform/ui/ui.h"
#include "setup/commands/copy_progress.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: copy_progress_demo FILE_VALUE,... DISK_VALUE ANSWER_FILE\n");
        return 2;
    }
    qx::ui::CWnd* screen = qx::ui::ScreenWindow();
    if (!screen) return 1;
    CCopyProgressDlg dialog(screen);
    if (!dialog.Create()) return 1;
    std::stringstream steps(argv[1]);
    for (std::string step; std::getline(steps, step, ',');) {
        dialog.SetGauge(std::atoi(step.c_str()), 0);
        qx::ui::PumpWaitingMessages(&dialog);
    }
    dialog.SetGauge(std::atoi(argv[2]), 1);
    qx::ui::PumpWaitingMessages(&dialog);
    if (FILE* out = std::fopen(argv[3], "w")) {
        std::fprintf(out, "shown %d\n", dialog.fileGauge.repaints());
        std::fclose(out);
    }
    for (int i = 0; i < 300; ++i) {
        qx::ui::PumpWaitingMessages(&dialog);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    dialog.DestroyWindow();
    return 0;
}
