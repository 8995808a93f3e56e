// setup_execute_demo: runs "C:\bin\longrun" through ExecuteProcess under the
// progress window, so the terminal test can press Cancel during the wait, and
// writes "status exit-code" to a file.
//
// usage: setup_execute_demo ANSWER_FILE   (QX_ROOT names the root)
// SECURITY: test tool; runs only the root's own C:\bin\longrun.
#include <cstdio>

#include "platform/ui/ui.h"
#include "setup/discovery/execute.h"
#include "setup/framework/host_context.h"
#include "setup/framework/setup_utils.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: setup_execute_demo ANSWER_FILE\n");
        return 2;
    }
    qx::setup::RegisterSetupStrings();
    long long status = -1;
    int code = -1;
    if (qx::ui::CWnd* screen = qx::ui::ScreenWindow()) {
        TarnHostContext host{};
        FillHostContext(&host, nullptr, screen->GetSafeHwnd(), nullptr, nullptr, nullptr, nullptr,
                        u"C:\\Quorvane\\", INVALID_HANDLE_VALUE, u"C:\\WINNT", u"C:\\WINNT\\system32",
                        u"C:\\TEMP", {});
        if (SetProgress(50, u"Running the program", &host) == 0)
            status = ExecuteProcess(u"C:\\bin\\longrun", u"C:\\", 1, 0, screen->GetSafeHwnd(),
                                    host.progressWindow, nullptr, &code, nullptr);
        DestroyHostWindows(&host);
    }
    if (status < 0) std::fprintf(stderr, "setup_execute_demo: %s\n", qx::ui::LastError().c_str());
    FILE* out = std::fopen(argv[1], "w");
    if (!out) return 1;
    std::fprintf(out, "%lld %d\n", status, code);
    std::fclose(out);
    return 0;
}
