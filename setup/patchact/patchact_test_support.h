// Test support of setup/patchact: the helper layer's fixture with a whole
// machine around the package: the payload in the package folder, the
// installed originals on the data drive and in the system directory, the
// registry tools on the search path, the platform keys, the three services in
// the recording service manager, the recording service library as "kw", and a
// host whose copies are real files and whose check points a test can carry
// from one run to the next.
#pragma once

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sm/service_manager.h"
#include "platform/ui/scripted_backend.h"
#include "platform/win/fs/files.h"
#include "platform/win/registry.h"
#include "setup/patchact/package_tarn_code.h"
#include "setup/patchact/patch_files.h"
#include "setup/pkghelper/pkghelper_test_support.h"

namespace patchtest {

using namespace pkgtest;

// What the host's check points and copies do in one run.
struct HostState {
    std::set<int> pending;      // check points the interrupted run left (QueryCheckPoint answers 0)
    std::vector<int> recorded;  // CheckPoint calls, in order
    int failCheckPoint = -1;    // this number's CheckPoint fails with 41988
    int failCopyAt = 0;         // the n-th KWCopyFile (1 = first) fails with 38501, copying nothing
    int copies = 0;
    TarnStatus componentCount = 0;
    TarnStatus shutDown = 0;
};
inline HostState* g_host = nullptr;

inline std::string Content(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return "<absent>";
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
inline void Put(const stdfs::path& p, const std::string& text) {
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

class PatchTest : public PackageTest {
  public:
    using PackageTest::Drive;
    using PackageTest::PackageDir;
    using PackageTest::rec_;
    using PackageTest::RecordingLog;
    using PackageTest::root_;

  protected:
    void SetUp() override {
        PackageTest::SetUp();
        g_host = &state_;
        qx::patchact::Platform() = {};
        qx::ui::SetBackendForTest(&ui_);
        qx::sm::SetServiceManagerForTest(&sm_);
        // The setup root holds the log library of the package's own lines.
        stdfs::copy_file(QX_RECORDING_LOG_LIBRARY, Drive() / "Quorvane" / "liblog.so");
        const stdfs::path lib = root_.path() / "lib";
        stdfs::create_directories(lib);
        stdfs::copy_file(QX_FAKE_SERVICE_LIBRARY, lib / "libkw.so");
        ::setenv("QX_LIB_DIR", lib.c_str(), 1);
        ::setenv("QX_FAKE_SERVICE_LOG", ServiceLog().c_str(), 1);
        for (const char* v :
             {"QX_FAKE_SERVICE_RESULT", "QX_FAKE_RUNNING", "QX_FAKE_RUNNING_LOOKS", "QX_FAKE_FIND_RESULT"})
            ::unsetenv(v);
        for (const char* tool : {"regsvr32.exe", "regedit.exe"}) Put(SystemDir() / tool, "tool");
        for (const char16_t* s : qx::patchact::kPatchServices) {
            qx::sm::RecordingServiceManager::Service svc;
            svc.state = SERVICE_RUNNING;
            sm_.Add(s, svc);
        }
        SetSeries(1002);
        for (const auto& f : qx::patchact::PatchFiles()) {
            Put(PackageDir() / U8(f.name), "new " + U8(f.name));
            Put(Installed(f), "old " + U8(f.name));
        }
        host_.pfnQueryCheckPoint = [](int n, TarnHost*) {
            Record({"QueryCheckPoint", {}, {n}, {}});
            return g_host->pending.count(n) ? TarnStatus{0} : TarnStatus{41982};
        };
        host_.pfnCheckPoint = [](int n, TarnHost*) {
            Record({"CheckPoint", {}, {n}, {}});
            if (n == g_host->failCheckPoint) return TarnStatus{41988};
            g_host->recorded.push_back(n);
            return TarnStatus{0};
        };
        host_.pfnKWCopyFile = [](const char16_t* a, const char16_t* b, TarnHost*) {
            Record({"KWCopyFile", {T(a), T(b)}, {}, {}});
            if (++g_host->copies == g_host->failCopyAt) return TarnStatus{38501};
            return CopyFileW(a, b, FALSE) ? TarnStatus{0} : TarnStatus{41982};
        };
        host_.pfnNoOpHostCall = [](TarnHost*) { return Record({"NoOpHostCall", {}, {}, {}}); };
        host_.pfnGetComponentCount = [](int* count, int* index, TarnHost*) {
            *count = 1;
            *index = 0;
            Record({"GetComponentCount", {}, {}, {}});
            return g_host->componentCount;
        };
        host_.pfnUnInstShutDown = [](TarnHost*) {
            Record({"UnInstShutDown", {}, {}, {}});
            return g_host->shutDown;
        };
        table_.rootFolder = u"C:\\Quorvane\\";
        patch_.SetHostContext(&host_);
    }
    void TearDown() override {
        qx::sm::SetServiceManagerForTest(nullptr);
        qx::ui::SetBackendForTest(nullptr);
        for (const char* v : {"QX_LIB_DIR", "QX_FAKE_SERVICE_LOG", "QX_FAKE_SERVICE_RESULT",
                              "QX_FAKE_RUNNING", "QX_FAKE_RUNNING_LOOKS", "QX_FAKE_FIND_RESULT"})
            ::unsetenv(v);
        qx::patchact::Platform() = {};
        g_host = nullptr;
        PackageTest::TearDown();
    }

  public:
    stdfs::path SystemDir() const { return Drive() / "WINNT" / "system32"; }
    std::string ServiceLog() const { return (root_.path() / "service_calls.txt").string(); }
    // The Linux path of a file's installed copy (the data drive is the root).
    stdfs::path Installed(const qx::patchact::PatchFile& f) const {
        if (f.folder == u"winnt\\system32\\") return SystemDir() / U8(f.name);
        std::string folder = U8(f.folder);
        std::replace(folder.begin(), folder.end(), '\\', '/');
        return root_.path() / folder / U8(f.name);
    }
    stdfs::path BackupDir() const { return root_.path() / "pepbkp" / "qx"; }
    stdfs::path Backup(const qx::patchact::PatchFile& f) const {
        return BackupDir() / ("05.00.41_1" + U8(f.name));
    }

    void SetSeries(DWORD series) {
        ASSERT_TRUE(qx::reg::SetDword(u"HKEY_LOCAL_MACHINE\\Software\\Dravik\\Base\\Configuration\\Platform",
                                      u"Series", series)
                        .ok());
    }
    void SetHighAvailMode(DWORD mode) {
        ASSERT_TRUE(qx::reg::SetDword(u"HKEY_LOCAL_MACHINE\\Software\\Dravik\\Quorvane\\ConfigWizard",
                                      u"HighAvailMode", mode)
                        .ok());
    }
    void MakeConfigWizardKey() {
        ASSERT_TRUE(qx::reg::SetString(u"HKEY_LOCAL_MACHINE\\Software\\Dravik\\Quorvane\\ConfigWizard",
                                       u"Product", u"Quorvane")
                        .ok());
    }

    // The texts logged, in order (a two-part message up to its first zero).
    std::vector<std::u16string> Lines() const {
        std::vector<std::u16string> out;
        for (const LogLine& l : Logged()) out.push_back(l.units.substr(0, l.units.find(u'\0')));
        return out;
    }
    bool LoggedLine(std::u16string_view text) const {
        const auto lines = Lines();
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }
    // The recorded log messages whose text begins with "prefix".
    std::vector<LogLine> LinesStarting(std::u16string_view prefix) const {
        std::vector<LogLine> out;
        for (const LogLine& l : Logged())
            if (l.units.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
        return out;
    }
    // The host message boxes' texts.
    std::vector<std::u16string> Boxes() const {
        std::vector<std::u16string> out;
        for (const Call& c : rec_.Of("MessageBox")) out.push_back(c.texts[0]);
        return out;
    }
    // The service library's calls of one kind ("ShutDownIndividualService", "FindProcess").
    std::vector<std::string> ServiceCalls(const std::string& kind) const {
        std::vector<std::string> out;
        std::ifstream in(ServiceLog());
        std::string line;
        while (std::getline(in, line))
            if (line.compare(0, kind.size() + 1, kind + " ") == 0) out.push_back(line);
        return out;
    }

    HostState state_;
    qx::ui::ScriptedBackend ui_;
    qx::sm::RecordingServiceManager sm_;
    CPackageTarnCode patch_;
};

}  // namespace patchtest
