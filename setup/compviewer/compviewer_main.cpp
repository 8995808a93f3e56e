// compviewer: the operator's view of the component inventory, in the terminal.
//   compviewer            shows the viewer (needs a terminal and QX_ROOT)
//   compviewer --help     prints this usage
// The test build also takes "--without-string ID" (repeatable): the string
// table without that text, as a damaged resource table would be.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "platform/base/root.h"
#include "platform/ui/ui.h"
#include "setup/compviewer/viewer_app.h"
#include "setup/compviewer/viewer_strings.h"

namespace {

int Usage(FILE* out, int status) {
    std::fprintf(out,
                 "usage: compviewer\n"
                 "Shows the component inventory of the root named by QX_ROOT: the installed suites,\n"
                 "packages and PEPs with their dependencies and states; removes selected PEPs.\n"
                 "Runs in a terminal; one instance at a time.\n");
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::uint32_t, std::u16string> table = ViewerStringTable();
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) return Usage(stdout, 0);
#ifdef QX_COMPVIEWER_TEST_BUILD
        if (!std::strcmp(argv[i], "--without-string") && i + 1 < argc) {
            table.erase(static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10)));
            continue;
        }
#endif
        return Usage(stderr, 2);
    }
    if (!qx::RootIsSet()) {
        std::fprintf(stderr, "compviewer: QX_ROOT is not set\n");
        return 2;
    }
    if (!qx::ui::ScreenWindow()) {
        std::fprintf(stderr, "compviewer: %s\n", qx::ui::LastError().c_str());
        return 2;
    }
    ApplyViewerPolicy(table);
    CViewerApp app;
    app.InitInstance();
    return app.exitStatus();
}
