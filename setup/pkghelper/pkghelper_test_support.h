// Test support of setup/pkghelper: a root with a package folder holding a log
// library, the account table, the host string table, and a recording host
// record whose entries log each call and answer what the test sets.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/text/text.h"
#include "platform/win/named_event.h"
#include "platform/win/sys/system.h"
#include "setup/framework/setup_codes.h"
#include "setup/pkghelper/automation.h"
#include "setup/pkghelper/derived_tarn_code.h"
#include "setup/pkghelper/setup_functions.h"
#include "setup/pkghelper/setup_log.h"
#include "tests/support/temp_root.h"

namespace pkgtest {

namespace stdfs = std::filesystem;

inline std::string U8(std::u16string_view s) {
    return qx::text::ToUtf8(s);
}
inline std::u16string W(std::string_view s) {
    return qx::text::FromUtf8(s);
}

// One host call as the recording host saw it.
struct Call {
    std::string entry;
    std::vector<std::u16string> texts;
    std::vector<long long> numbers;
    std::vector<std::uint8_t> bytes;
};

struct Recorder {
    std::vector<Call> calls;
    std::map<std::string, TarnStatus> results;  // entry -> its answer (default 0)
    // KWCopyFileList: the size the query asks for and the report then written.
    std::uint32_t listSize = 0;
    std::u16string listReport;
    // ExecuteWithInputBlocked: the step table the token stood for, when lent.
    AutomationStep* lentSteps = nullptr;
    std::uint32_t boxAnswer = 0;

    TarnStatus Answer(const std::string& entry) {
        auto it = results.find(entry);
        return it == results.end() ? 0 : it->second;
    }
    std::vector<Call> Of(const std::string& entry) const {
        std::vector<Call> out;
        for (const Call& c : calls)
            if (c.entry == entry) out.push_back(c);
        return out;
    }
};

inline Recorder* g_rec = nullptr;

inline std::u16string T(const char16_t* s) {
    return s ? std::u16string(s) : u"(null)";
}

inline TarnStatus Record(Call c) {
    std::string entry = c.entry;
    g_rec->calls.push_back(std::move(c));
    return g_rec->Answer(entry);
}

inline void FillRecordingHost(TarnHostContext* h) {
    h->pfnRegDBSetKeyValue = [](HKEY, const char16_t* key, const char16_t* name, std::uint32_t type,
                                const std::uint8_t* data, std::uint32_t size, TarnHost*) {
        return Record({"RegDBSetKeyValue",
                       {T(key), T(name)},
                       {type, size},
                       std::vector<std::uint8_t>(data, data + size)});
    };
    h->pfnShowMsg = [](const char16_t* t, int show, TarnHost*) {
        return Record({"ShowMsg", {T(t)}, {show}, {}});
    };
    h->pfnSetProgress = [](int p, const char16_t* t, TarnHost*) {
        return Record({"SetProgress", {T(t)}, {p}, {}});
    };
    h->pfnSetTitle = [](const char16_t* t, TarnFontRecord*, std::uint32_t*, TarnHost*) {
        return Record({"SetTitle", {T(t)}, {}, {}});
    };
    h->pfnKWCopyFileList = [](const char16_t* lists, const char16_t* src, const char16_t* dst, int end,
                              std::uint32_t flags, char16_t* report, std::uint32_t* size, TarnHost*) {
        TarnStatus r = Record(
            {"KWCopyFileList", {T(lists), T(src), T(dst)}, {end, flags, *size, report != nullptr}, {}});
        if (!report) {
            if (r == 0) {
                *size = g_rec->listSize;
                return TarnStatus{41976};
            }
            return r;
        }
        const std::u16string& out = g_rec->listReport;
        for (std::size_t i = 0; i < out.size() && i < *size; ++i) report[i] = out[i];
        if (out.size() < *size) report[out.size()] = u'\0';
        return g_rec->Answer("KWCopyFileList.fill");
    };
    h->pfnCreateDirectory = [](const char16_t* p, TarnHost*) {
        return Record({"CreateDirectory", {T(p)}, {}, {}});
    };
    h->pfnKWCopyFile = [](const char16_t* a, const char16_t* b, TarnHost*) {
        return Record({"KWCopyFile", {T(a), T(b)}, {}, {}});
    };
    h->pfnMessageBox = [](const char16_t* text, const char16_t* caption, std::uint32_t style,
                          std::uint32_t* answer, int mode, TarnHost*) {
        if (answer) *answer = g_rec->boxAnswer;
        return Record({"MessageBox", {T(text), T(caption)}, {style, mode}, {}});
    };
    h->pfnCheckPoint = [](int n, TarnHost*) { return Record({"CheckPoint", {}, {n}, {}}); };
    h->pfnAddPMGroup = [](const char16_t* g, TarnHost*) { return Record({"AddPMGroup", {T(g)}, {}, {}}); };
    h->pfnAddPMItem = [](const char16_t* g, const char16_t* c, const char16_t* i, const char16_t* f,
                         std::uint16_t n, TarnHost*) {
        return Record({"AddPMItem", {T(g), T(c), T(i), T(f)}, {n}, {}});
    };
    h->pfnWait = [](int ms, HWND) { return Record({"Wait", {}, {ms}, {}}); };
    h->pfnExecuteWithInputBlocked = [](const char16_t* p, const char16_t* a, int h1, int h2, int h3, int keep,
                                       HWND, CProgressDlg*, CShowMsgDlg*) {
        g_rec->lentSteps = AutomationStepsOfToken(h1);
        return Record({"ExecuteWithInputBlocked", {T(p), T(a)}, {h1, h2, h3, keep}, {}});
    };
    h->pfnXCopyFile = [](const char16_t* a, const char16_t* b) {
        return Record({"XCopyFile", {T(a), T(b)}, {}, {}});
    };
    h->pfnKWCreateShortcut = [](const char16_t* l, const TarnLinkData*, int start, CTarnText g,
                                CTarnText* err, std::uint32_t* value, TarnHost*) {
        *err = CTarnText(u"no shell");
        *value = 5;
        return Record({"KWCreateShortcut", {T(l), std::u16string(g.view())}, {start}, {}});
    };
}

// The uninstall table of a recording host.
inline void FillRecordingTable(UninstallServiceTable* t) {
    t->pfnWait = [](int ms) { return Record({"Wait", {}, {ms}, {}}); };
    t->pfnDeleteRegistryTree = [](HKEY, const char16_t* k) {
        return Record({"DeleteRegistryTree", {T(k)}, {}, {}});
    };
    t->pfnDeleteDirectoryTree = [](const char16_t* p) {
        return Record({"DeleteDirectoryTree", {T(p)}, {}, {}});
    };
    t->pfnMessageBox = [](const char16_t* text, const char16_t* caption, std::uint32_t style,
                          std::uint32_t* answer) {
        if (answer) *answer = g_rec->boxAnswer;
        Record({"MessageBox", {T(text), T(caption)}, {style}, {}});
    };
    t->pfnExecuteWithInputBlocked = [](const char16_t* p, const char16_t* a, int h1, int h2, int h3,
                                       int keep) {
        g_rec->lentSteps = AutomationStepsOfToken(h1);
        return Record({"ExecuteWithInputBlocked", {T(p), T(a)}, {h1, h2, h3, keep}, {}});
    };
}

// One message as the recording log library received it.
struct LogLine {
    unsigned reference = 0, code = 0, level = 0, length = 0;
    std::string version, location;
    std::u16string units;
};

// The package object of the tests: the helper layer with nothing added.
class TestPackage : public CDERIVED_TarnCodeBase {};

// A root with the package folder C:\Quorvane\patch\pkg\ (its log library the
// recording one unless told), C:\Quorvane\ as the setup root, the account
// table with "S3cret" and "pw99", and a silent recording host.
class PackageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_rec = &rec_;
        stdfs::create_directories(PackageDir());
        stdfs::create_directories(Drive() / "Quorvane" / "log");
        stdfs::copy_file(QX_RECORDING_LOG_LIBRARY, PackageDir() / "liblog.so");
        ::setenv("QX_RECORDING_LOG", RecordingLog().c_str(), 1);
        ::unsetenv("QX_RECORDING_LOG_REF");
        WriteAccounts("# login\tuser\tpassword\nsetup\tqxdba\tS3cret\nvoice\tqxvoice\tpw99\n");
        qx::setup::RegisterSetupStrings();
        ResetDiskBudgetForTest();
        FillRecordingHost(&host_);
        host_.setupRoot = u"C:\\Quorvane\\";
        host_.packageFolder = u"C:\\Quorvane\\patch\\pkg\\";
        host_.packageVersion = u"05.00.41";
        host_.componentName = u"Voice Mail";
        pkg_.SetHostContext(&host_);
        table_.packageFolder = u"C:\\Quorvane\\patch\\pkg\\";
        table_.rootFolder = u"C:\\Quorvane\\log\\";
        table_.packageVersion = u"05.00.41";
        FillRecordingTable(&table_);
    }
    void TearDown() override {
        ::unsetenv("QX_RECORDING_LOG");
        ResetPackagePasswordsForTest();
        ResetDiskBudgetForTest();
        g_rec = nullptr;
    }

    stdfs::path Drive() const { return root_.path() / "drive_c"; }
    stdfs::path PackageDir() const { return Drive() / "Quorvane" / "patch" / "pkg"; }
    std::string RecordingLog() const { return (root_.path() / "recorded_log.txt").string(); }

    void WriteAccounts(const std::string& text) {
        stdfs::create_directories(root_.path() / "etc" / "setup");
        std::ofstream(root_.path() / "etc/setup/accounts") << text;
        stdfs::permissions(root_.path() / "etc/setup/accounts",
                           stdfs::perms::owner_read | stdfs::perms::owner_write);
        ResetPackagePasswordsForTest();
    }

    std::vector<LogLine> Logged() const {
        std::vector<LogLine> out;
        std::ifstream in(RecordingLog());
        std::string line;
        while (std::getline(in, line)) {
            LogLine l;
            std::istringstream head(line);
            head >> l.reference >> l.code >> l.level >> l.length;
            std::string rest;
            std::getline(head, rest);
            if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
            std::size_t a = rest.find('|'), b = rest.find('|', a + 1);
            l.version = rest.substr(0, a);
            l.location = rest.substr(a + 1, b - a - 1);
            const std::string hex = rest.substr(b + 1);
            for (std::size_t i = 0; i + 4 <= hex.size(); i += 4)
                l.units += static_cast<char16_t>(std::stoul(hex.substr(i, 4), nullptr, 16));
            out.push_back(l);
        }
        return out;
    }

    qx::testing::TempRoot root_;
    Recorder rec_;
    TarnHostContext host_{};
    UninstallServiceTable table_{};
    TestPackage pkg_;
    HANDLE heap_ = GetProcessHeap();
};

// The two-part message the reporters log.
inline std::u16string TwoPart(std::u16string_view text, std::u16string_view detail) {
    std::u16string m(text);
    m += u'\0';
    m += u"Details:  ";
    m += detail;
    m += u'\0';
    return m;
}

}  // namespace pkgtest
