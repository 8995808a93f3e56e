// A package library built on the helper layer, for the tests that run it inside
// setupcore. It runs "package.script" beside the library and appends what
// happens to "package.trace" there. Script lines (UTF-8; "#" starts a comment;
// texts with spaces in double quotes):
//   mif|log|patch TEXT, type|backup N          identity
//   phase1|phase2 CALL ARG...                  a helper call, in order
//   uninstall1 CALL ARG...                     the uninstall hook's calls
// Calls: ReportError TEXT DETAIL, LogEvent TEXT, KWCreateDirectory PATH,
// KWCopyOneFile SRC DST MUSTEXIST, KWCopyFile SRC DST, KWXcopyFile SRC DST,
// KWCopyFileList LISTS SRC DST, KWRegDBSetKeyValue KEY NAME TYPE VALUE,
// KWDeleteRegistryTree KEY, KWDeleteDirectoryTree PATH, KWDeleteFile PATH,
// CheckDiskSpace MB ROOT, GetBuildNumber TEXT, KWWait MS, KWCheckPoint N;
// in the hook: RemoveDirectoryReported PATH, RemoveRegistryTreeReported KEY,
// WaitReported MS, DeleteFileReported PATH. Each traces "WHERE CALL -> STATUS".
// Phases return 0: a failed call is the helper layer's to report.
// SECURITY: test fixture; reads and writes only beside its own file.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/text/text.h"
#include "platform/win/sys/system.h"
#include "setup/pkghelper/derived_tarn_code.h"
#include "setup/pkghelper/setup_functions.h"
#include "setup/pkghelper/setup_log.h"

namespace {

using Line = std::vector<std::string>;

std::string Folder() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&KWTarnCodeEntryPoint), &info) || !info.dli_fname) return ".";
    std::string path = info.dli_fname;
    size_t cut = path.rfind('/');
    return cut == std::string::npos ? "." : path.substr(0, cut);
}

void Trace(const std::string& line) {
    std::string path = Folder() + "/package.trace";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::string text = line + "\n";
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
}

Line Tokens(const std::string& line) {
    Line out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        if (i >= line.size() || line[i] == '#') break;
        size_t end;
        if (line[i] == '"') {
            end = line.find('"', i + 1);
            if (end == std::string::npos) end = line.size();
            out.push_back(line.substr(i + 1, end - i - 1));
            i = end + 1;
        } else {
            end = line.find(' ', i);
            if (end == std::string::npos) end = line.size();
            out.push_back(line.substr(i, end - i));
            i = end;
        }
    }
    return out;
}

std::vector<Line>& Script() {
    static auto* lines = [] {
        auto* all = new std::vector<Line>;
        std::ifstream in(Folder() + "/package.script");
        std::string line;
        for (int bound = 0; bound < 10000 && std::getline(in, line); ++bound) {
            auto t = Tokens(line);
            if (!t.empty()) all->push_back(std::move(t));
        }
        return all;
    }();
    return *lines;
}

std::u16string W(const Line& t, size_t i) {
    return i < t.size() ? qx::text::FromUtf8(t[i]) : u"";
}
int N(const Line& t, size_t i) {
    return i < t.size() ? std::stoi(t[i]) : 0;
}

void Disk(const char16_t* text, const char16_t*, std::uint32_t style, std::uint32_t* answer) {
    Trace("box " + std::to_string(style) + " " + qx::text::ToUtf8(text));
    if (answer) *answer = 7;  // No
}

TarnStatus Hook(UninstallServiceTable* table) {
    HANDLE heap = GetProcessHeap();
    for (const Line& t : Script()) {
        if (t.size() < 2 || t[0] != "uninstall1") continue;
        const std::string& c = t[1];
        TarnStatus r = 0;
        if (c == "RemoveDirectoryReported") {
            RemoveDirectoryReported(W(t, 2).c_str(), heap, table);
        } else if (c == "RemoveRegistryTreeReported") {
            RemoveRegistryTreeReported(HKEY_LOCAL_MACHINE, W(t, 2).c_str(), heap, table);
        } else if (c == "WaitReported") {
            r = WaitReported(N(t, 2), heap, table);
        } else if (c == "DeleteFileReported") {
            r = DeleteFileReported(W(t, 2).c_str(), heap, table);
        } else {
            r = 0xFFFFFFFF;
        }
        Trace("uninstall1 " + c + " -> " + std::to_string(r));
    }
    return 0;
}

class HelperPackage : public CDERIVED_TarnCodeBase {
  public:
    HelperPackage() {
        for (const Line& t : Script()) {
            if (t.size() < 2) continue;
            CTarnText text(qx::text::FromUtf8(t[1]));
            if (t[0] == "mif") mifFileName = text;
            if (t[0] == "log") logBaseName = text;
            if (t[0] == "patch") patchVersion = text;
            if (t[0] == "type") packageType = std::stoi(t[1]);
            if (t[0] == "backup") backupWholeFolder = std::stoi(t[1]);
            if (t[0] == "uninstall1") uninstallPhase1 = &Hook;
        }
    }
    TarnStatus InstallPhase1() override { return Run("phase1"); }
    TarnStatus InstallPhase2() override { return Run("phase2"); }

  private:
    TarnStatus Run(const std::string& phase) {
        for (const Line& t : Script())
            if (t.size() >= 2 && t[0] == phase) Trace(phase + " " + t[1] + " -> " + std::to_string(Call(t)));
        return 0;
    }

    TarnStatus Call(const Line& t) {
        HANDLE heap = GetProcessHeap();
        const std::string& c = t[1];
        const std::u16string a = W(t, 2), b = W(t, 3), d = W(t, 4), e = W(t, 5);
        if (c == "ReportError") {
            ReportError(a.c_str(), b.c_str(), 0, heap, 64, 1);
            return 0;
        }
        if (c == "LogEvent") {
            LogEvent(a.c_str(), static_cast<std::uint32_t>(a.size()), 5);
            return 0;
        }
        if (c == "KWCreateDirectory") return KWCreateDirectory(a.c_str(), heap);
        if (c == "KWCopyOneFile") return KWCopyOneFile(a.c_str(), b.c_str(), N(t, 4), heap);
        if (c == "KWCopyFile") return KWCopyFile(a.c_str(), b.c_str(), heap);
        if (c == "KWXcopyFile") return KWXcopyFile(a.c_str(), b.c_str(), heap);
        if (c == "KWCopyFileList") return KWCopyFileList(a.c_str(), b.c_str(), d.c_str(), 100, 0, heap);
        if (c == "KWRegDBSetKeyValue") {
            RegistryEntry entry{
                HKEY_LOCAL_MACHINE, a.c_str(), b.c_str(), static_cast<std::uint32_t>(N(t, 4)), {}};
            if (entry.type == REG_DWORD)
                entry.data.number = static_cast<std::uint32_t>(N(t, 5));
            else
                entry.data.text = e.c_str();
            return KWRegDBSetKeyValue(&entry, heap);
        }
        if (c == "KWDeleteRegistryTree") return KWDeleteRegistryTree(HKEY_LOCAL_MACHINE, a.c_str(), heap);
        if (c == "KWDeleteDirectoryTree") return KWDeleteDirectoryTree(a.c_str(), heap);
        if (c == "KWDeleteFile") return KWDeleteFile(a.c_str(), heap);
        if (c == "CheckDiskSpace") return CheckDiskSpace(static_cast<DWORD>(N(t, 2)), b.c_str(), &Disk);
        if (c == "GetBuildNumber") {
            int build = -1;
            TarnStatus r = GetBuildNumber(a.c_str(), &build, heap);
            Trace("build " + std::to_string(build));
            return r;
        }
        if (c == "KWWait") return KWWait(N(t, 2), heap);
        if (c == "KWCheckPoint") return KWCheckPoint(N(t, 2), heap);
        return 0xFFFFFFFF;
    }
};

}  // namespace

extern "C" QX_EXPORT CTarnCodeBase* KWTarnCodeEntryPoint(CTarnCodeBase** object) {
    *object = new HelperPackage();
    return *object;
}
