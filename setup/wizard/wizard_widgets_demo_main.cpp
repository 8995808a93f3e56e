// wizard_widgets_demo: shows the folder browser or the component selection page
// in the terminal and writes the answer to a file, for the terminal test (which
// drives it under tmux in a runtime root of its own making).
//
// usage: wizard_widgets_demo browse|comp ANSWER_FILE
//   browse: the folder browser with its path edit on C:\WINNT\system32;
//           answer "RESULT|PATH"
//   comp:   DrawCompDialog of "Voice" (C:\lists\a1) and "Fax" (C:\lists\b1);
//           answer "RESULT|FOLDER|SELECTION"
// SECURITY: test tool; reads the root named by QX_ROOT, writes its site log
// there and ANSWER_FILE.
#include <cstdio>
#include <string>

#include "platform/text/text.h"
#include "platform/ui/ui.h"
#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"
#include "setup/framework/host_context.h"
#include "setup/framework/module_loader.h"
#include "setup/framework/setup_codes.h"
#include "setup/widgets/folder_browser.h"
#include "setup/wizard/comp_dialog.h"
#include "setup/wizard/wizard_services.h"

namespace {

int AcceptAll(const char16_t*, const char16_t*, int, TarnMessageBoxFn) {
    return 1;
}

std::string U8(const std::u16string& s) {
    return qx::text::ToUtf8(s);
}

std::string Comp() {
    qx::ui::CWnd* screen = qx::ui::ScreenWindow();
    if (!screen) return "-1";
    CTarnCodeModule module{u"demo"};
    module.logFile = CreateFileW(u"C:\\Quorvane\\site.ntp", GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 OPEN_ALWAYS, 0, nullptr);
    TarnHostContext host{};
    FillHostContext(&host, nullptr, screen->GetSafeHwnd(), nullptr, nullptr, nullptr, nullptr,
                    u"C:\\Quorvane\\", INVALID_HANDLE_VALUE, u"C:\\WINNT", u"C:\\WINNT\\system32",
                    u"C:\\TEMP", {kOperationInstall});
    SetPackageFields(&host, &module, u"PEP: Demo", u"1.0", u"C:\\pkg", nullptr, kOperationInstall);
    SetWizardServices(&host);
    char16_t groups[64] = u"C:\\lists\\a1\t\tC:\\lists\\b1";
    char16_t folder[64] = u"C:\\Quorvane";
    TarnStatus rc = host.pfnDrawCompDialog(u"Voice\tFax", groups, folder, 40, 0, nullptr, &AcceptAll, 0,
                                           u"C:\\h.hlp", 1, &host);
    if (module.logFile != INVALID_HANDLE_VALUE) CloseHandle(module.logFile);
    return std::to_string(rc) + "|" + U8(folder) + "|" + U8(groups);
}

std::string Browse() {
    qx::setup::widgets::CFolderBrowserDlg dlg(u"Please select a directory.", u"Select Directory",
                                              u"C:\\WINNT\\system32", 0, 1, u"C:\\", qx::ui::ScreenWindow());
    INT_PTR rc = dlg.DoModal();
    return std::to_string(rc) + "|" + U8(dlg.result());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: wizard_widgets_demo browse|comp ANSWER_FILE\n");
        return 2;
    }
    qx::setup::RegisterSetupStrings();
    const std::string mode = argv[1];
    std::string answer;
    if (mode == "browse") {
        answer = Browse();
    } else if (mode == "comp") {
        answer = Comp();
    } else {
        std::fprintf(stderr, "wizard_widgets_demo: unknown mode %s\n", mode.c_str());
        return 2;
    }
    FILE* out = std::fopen(argv[2], "w");
    if (!out) return 1;
    std::fprintf(out, "%s\n", answer.c_str());
    std::fclose(out);
    return 0;
}
