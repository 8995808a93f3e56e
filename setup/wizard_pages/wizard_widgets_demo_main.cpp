// wizard_widgets_demo: shows the folder browser, the component selection page,
// the query, text or message page in the terminal and writes the answer to a
// file, for the terminal test (which drives it under tmux in a runtime root of
// its own making).
//
// usage: wizard_widgets_demo browse|comp|query|text|msg ANSWER_FILE
//   browse: the folder browser with its path edit on C:\WINNT\system32;
//           answer "RESULT|PATH"
//   comp:   DrawCompDialog of "Voice" (C:\lists\a1) and "Fax" (C:\lists\b1);
//           answer "RESULT|FOLDER|SELECTION"
//   query:  DrawQueryDialog of "Voice" and "Fax"; answer "RESULT|CHOICE"
//   text:   DrawTextDialog whose validator refuses an empty entry with a
//           message; answer "RESULT|TEXT"
//   msg:    DrawMsgDialog of three lines; answer "RESULT"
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
#include "setup/wizard_pages/wizard_services.h"

namespace {

int AcceptAll(const char16_t*, const char16_t*, int, TarnMessageBoxFn) {
    return 1;
}

std::string U8(const std::u16string& s) {
    return qx::text::ToUtf8(s);
}

// A package's host record over the terminal screen, with its site log.
struct DemoHost {
    DemoHost() {
        module.logFile = CreateFileW(u"C:\\Quorvane\\site.ntp", GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                     OPEN_ALWAYS, 0, nullptr);
        FillHostContext(&host, nullptr, qx::ui::ScreenWindow()->GetSafeHwnd(), nullptr, nullptr, nullptr,
                        nullptr, u"C:\\Quorvane\\", INVALID_HANDLE_VALUE, u"C:\\WINNT",
                        u"C:\\WINNT\\system32", u"C:\\TEMP", {kOperationInstall});
        SetPackageFields(&host, &module, u"PEP: Demo", u"1.0", u"C:\\pkg", nullptr, kOperationInstall);
        SetWizardServices(&host);
    }
    ~DemoHost() {
        if (module.logFile != INVALID_HANDLE_VALUE) CloseHandle(module.logFile);
    }
    CTarnCodeModule module{u"demo"};
    TarnHostContext host{};
};

std::string Comp() {
    if (!qx::ui::ScreenWindow()) return "-1";
    DemoHost demo;
    char16_t groups[64] = u"C:\\lists\\a1\t\tC:\\lists\\b1";
    char16_t folder[64] = u"C:\\Quorvane";
    TarnStatus rc = demo.host.pfnDrawCompDialog(u"Voice\tFax", groups, folder, 40, 0, nullptr, &AcceptAll, 0,
                                                u"C:\\h.hlp", 1, &demo.host);
    return std::to_string(rc) + "|" + U8(folder) + "|" + U8(groups);
}

std::string Query() {
    if (!qx::ui::ScreenWindow()) return "-1";
    DemoHost demo;
    char16_t choices[32] = u"Voice\tFax";
    TarnStatus rc = demo.host.pfnDrawQueryDialog(u"Mode", u"Which service?", choices, u"Calls\tDocuments",
                                                 u"Voice", 0, u"C:\\h.hlp", 1, &demo.host);
    return std::to_string(rc) + "|" + U8(choices);
}

// Refuses an empty entry and says so through the host's message box.
int NotEmpty(const char16_t* text, const char16_t*, TarnMessageBoxFn messageBox) {
    if (text && *text) return 1;
    std::uint32_t answer = 0;
    messageBox(u"Enter a name first.", nullptr, MB_OK, &answer);
    return 0;
}

std::string Text() {
    if (!qx::ui::ScreenWindow()) return "-1";
    DemoHost demo;
    char16_t text[16] = {};
    TarnStatus rc = demo.host.pfnDrawTextDialog(u"Name", u"Name the site", u"Site name:", nullptr, 15, text,
                                                &NotEmpty, 0, u"C:\\h.hlp", 1, &demo.host);
    return std::to_string(rc) + "|" + U8(text);
}

std::string Message() {
    if (!qx::ui::ScreenWindow()) return "-1";
    DemoHost demo;
    TarnStatus rc =
        demo.host.pfnDrawMsgDialog(u"Notes", u"Read the notes", u"Findings",
                                   u"first line\tsecond line\tthird line", 0, u"C:\\h.hlp", 1, &demo.host);
    return std::to_string(rc);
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
        std::fprintf(stderr, "usage: wizard_widgets_demo browse|comp|query|text|msg ANSWER_FILE\n");
        return 2;
    }
    qx::setup::RegisterSetupStrings();
    const std::string mode = argv[1];
    std::string answer;
    if (mode == "browse") {
        answer = Browse();
    } else if (mode == "comp") {
        answer = Comp();
    } else if (mode == "query") {
        answer = Query();
    } else if (mode == "text") {
        answer = Text();
    } else if (mode == "msg") {
        answer = Message();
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
