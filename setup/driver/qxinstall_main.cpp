// qxinstall: the product installer's side of setupcore, for a person at a
// terminal or an unattended run.
//   qxinstall peps [--mode N] [--answers FILE] FOLDER
//       InstallPEPs on the package folder (a Windows path); prints the MSI
//       uninstall commands, one per line; exit 0 when it returned 1.
//   qxinstall precheck [--mode N]
//       InstallPrecheck; prints the running tools, one per line; exit 0 when
//       none runs.
// The mode defaults to 2 (silent); above 3 the terminal form is used.
// setupcore is loaded by name ("setupcore.dll": libsetupcore.so in the library
// folder) and called through its two exports, as the product installer does.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/root.h"
#include "platform/text/text.h"
#include "platform/win/library.h"
#include "setup/driver/setupcore.h"

namespace {

int Usage(FILE* out, int status) {
    std::fprintf(out,
                 "usage: qxinstall peps [--mode N] [--answers FILE] FOLDER\n"
                 "       qxinstall precheck [--mode N]\n"
                 "Runs setupcore's InstallPEPs or InstallPrecheck in the root named by QX_ROOT.\n"
                 "Modes 0 to 3 are silent (reports go to setupcore.log); above 3 interactive.\n");
    return status;
}

void PrintList(const std::u16string& text, char separator) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(static_cast<char16_t>(separator), start);
        if (end == std::u16string::npos) end = text.size();
        if (end > start) std::printf("%s\n", qx::text::ToUtf8(text.substr(start, end - start)).c_str());
        start = end + 1;
    }
}

using InstallPEPsFn = int (*)(int, const char16_t*, char16_t*);
using InstallPrecheckFn = int (*)(int, char16_t*);

// The export "name" of setupcore, or null after a message.
FARPROC SetupcoreExport(const char* name) {
    static HMODULE module = LoadLibraryW(u"setupcore.dll");
    if (!module) {
        std::fprintf(stderr, "qxinstall: cannot load setupcore (%s in %s)\n",
                     qx::win::LibraryFileName("setupcore.dll").c_str(), qx::win::LibraryFolder().c_str());
        return nullptr;
    }
    FARPROC fn = GetProcAddress(module, name);
    if (!fn) std::fprintf(stderr, "qxinstall: setupcore has no %s\n", name);
    return fn;
}

bool ParseMode(const char* text, int* mode) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < 0 || v > 100) return false;
    *mode = static_cast<int>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")))
        return Usage(stdout, 0);
    if (argc < 2) return Usage(stderr, 2);
    std::string command = argv[1];
    int mode = 2;
    const char* answers = nullptr;
    std::vector<std::string> rest;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--mode" && i + 1 < argc) {
            if (!ParseMode(argv[++i], &mode)) {
                std::fprintf(stderr, "qxinstall: bad mode \"%s\"\n", argv[i]);
                return 2;
            }
        } else if (a == "--answers" && i + 1 < argc && command == "peps") {
            answers = argv[++i];
        } else if (!a.empty() && a[0] == '-') {
            return Usage(stderr, 2);
        } else {
            rest.push_back(a);
        }
    }
    if (!qx::RootIsSet()) {
        std::fprintf(stderr, "qxinstall: QX_ROOT is not set\n");
        return 2;
    }
    if (command == "precheck") {
        if (!rest.empty()) return Usage(stderr, 2);
        auto precheck = reinterpret_cast<InstallPrecheckFn>(SetupcoreExport("InstallPrecheck"));
        if (!precheck) return 1;
        std::vector<char16_t> tools(kRunningToolsCapacity, 0);
        int rc = precheck(mode, tools.data());
        PrintList(tools.data(), ';');
        if (rc != 0 && rc != 41982) std::fprintf(stderr, "qxinstall: the tool check failed with %d\n", rc);
        return rc == 0 ? 0 : 1;
    }
    if (command != "peps" || rest.size() != 1) return Usage(stderr, 2);
    auto install = reinterpret_cast<InstallPEPsFn>(SetupcoreExport("InstallPEPs"));
    if (!install) return 1;
    if (answers) ::setenv(kAnswersVariable, answers, 1);
    std::vector<char16_t> commands(kUninstallCommandsCapacity, 0);
    std::u16string folder = qx::text::FromUtf8(rest[0]);
    int ok = install(mode, folder.c_str(), commands.data());
    PrintList(commands.data(), ';');
    if (!ok) std::fprintf(stderr, "qxinstall: InstallPEPs failed; see setupcore.log in the root folder\n");
    return ok ? 0 : 1;
}
