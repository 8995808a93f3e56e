#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/text/text.h"
#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"
#include "platform/win/registry.h"
#include "platform/win/sys/system.h"
#include "setup/framework/host_context.h"
#include "setup/framework/module_loader.h"
#include "tests/support/temp_root.h"

namespace {

namespace stdfs = std::filesystem;
using qx::text::FromUtf8;

// A package folder of the root with a copy of a test package library and its script.
class PackageFolder {
  public:
    PackageFolder(const stdfs::path& root, const std::string& name, const char* library,
                  const std::string& script)
        : dir_(root / "drive_c" / "Quorvane" / "patch" / name) {
        stdfs::create_directories(dir_);
        file_ = stdfs::path(library).filename().string();
        stdfs::copy_file(library, dir_ / file_, stdfs::copy_options::overwrite_existing);
        std::ofstream(dir_ / "package.script") << script;
        // lib<x>.so is what "x.dll" names.
        std::string base = file_.substr(3, file_.size() - 6);
        win_path_ = FromUtf8("C:\\Quorvane\\patch\\" + name + "\\" + base + ".dll");
    }
    const char16_t* path() const { return win_path_.c_str(); }
    std::string dir() const { return dir_.string(); }
    std::string linux_path() const { return (dir_ / file_).string(); }
    std::vector<std::string> trace() const {
        std::ifstream in(dir_ / "package.trace");
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    bool loaded() const {
        void* h = dlopen(linux_path().c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (h) dlclose(h);
        return h != nullptr;
    }

  private:
    stdfs::path dir_;
    std::string file_;
    std::u16string win_path_;
};

// Frees as the host does and notes it in the package's trace.
std::string g_free_trace;
BOOL TracedFree(HMODULE module) {
    if (!g_free_trace.empty()) std::ofstream(g_free_trace, std::ios::app) << "free\n";
    return FreeLibrary(module);
}

class PackageInterface : public ::testing::Test {
  protected:
    void SetUp() override {
        stdfs::create_directories(root_.path() / "drive_c");
        SetFreeLibraryForTest(&TracedFree);
    }
    void TearDown() override {
        SetFreeLibraryForTest(nullptr);
        g_free_trace.clear();
    }
    qx::testing::TempRoot root_;
};

std::string U8(const char16_t* s) {
    return s ? qx::text::ToUtf8(s) : "(null)";
}

TEST_F(PackageInterface, LoadsByPathRunsBothPhasesAndDeletesTheObjectBeforeTheLibraryGoes) {
    PackageFolder pkg(root_.path(), "kw", QX_TEST_PACKAGE,
                      "mif kw.mif\nlog kw\npatch 05.00.41\ntype 1\ninventory 12\nbackup 1\ninstalled 4.1\n"
                      "phase1 Context\nphase1 IsSilent\nphase2 GetComponentCount\nphase2 return 7\n");
    g_free_trace = pkg.dir() + "/package.trace";
    {
        CTarnCodeModule module(u"kw\\patchact.dll");
        const char16_t *mif = nullptr, *installed = nullptr, *version = nullptr, *type = nullptr;
        int packageType = -1, whole = -1, inventory = -1;
        ASSERT_EQ(module.LoadModule(pkg.path(), &mif, &installed, &packageType, &version, &type, &whole,
                                    &inventory),
                  1);
        EXPECT_EQ(U8(mif), "kw.mif");
        EXPECT_EQ(U8(installed), "4.1");
        EXPECT_EQ(packageType, 1);
        EXPECT_EQ(inventory, 12);
        EXPECT_EQ(U8(version), "05.00.41");
        EXPECT_EQ(U8(type), "TEMPORARY");
        EXPECT_EQ(whole, 1);
        CTarnText base;
        EXPECT_EQ(module.GetLogBaseName(&base), 1);
        EXPECT_EQ(base.view(), u"kw");

        TarnHostContext host{};
        char16_t* pending = reinterpret_cast<char16_t*>(1);
        FillHostContext(&host, nullptr, nullptr, &pending, nullptr, nullptr, nullptr, u"C:\\Quorvane\\",
                        INVALID_HANDLE_VALUE, u"C:\\WINNT", u"C:\\WINNT\\system32", u"C:\\TEMP",
                        {kOperationUpgrade});
        SetPackageFields(&host, module.GetModuleRecord(), u"Voice", u"5.0", u"C:\\pkg", u"4.1",
                         kOperationUpgrade);
        module.object->SetHostContext(&host);
        EXPECT_EQ(module.object->InstallPhase1(), 0u);
        EXPECT_EQ(module.object->InstallPhase2(), 7u);
        EXPECT_TRUE(pkg.loaded());
    }
    std::vector<std::string> want = {
        "construct",
        "phase1 begin",
        "phase1 Context -> 0 root=C:\\Quorvane\\ folder=C:\\pkg version=5.0 installed=4.1 component=Voice",
        "phase1 IsSilent -> 0 silent=1",
        "phase1 end 0",
        "phase2 begin",
        "phase2 GetComponentCount -> 0 count=1 index=0",
        "phase2 end 7",
        "destroy",
        "free",
    };
    EXPECT_EQ(pkg.trace(), want);
}

TEST_F(PackageInterface, AFailedLoadReturnsZeroAndFreesTheLibrary) {
    struct Case {
        const char* name;
        const char* library;
        const char* script;
        std::vector<std::string> trace;
    } kCases[] = {
        {"no export", QX_TEST_PACKAGE_NOENTRY, "", {"free"}},
        {"entry point stores null", QX_TEST_PACKAGE, "entry null\n", {"free", "unload"}},
        {"entry point throws", QX_TEST_PACKAGE, "entry throw\n", {"free", "unload"}},
    };
    int n = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        PackageFolder pkg(root_.path(), "p" + std::to_string(n++), c.library, c.script);
        g_free_trace = pkg.dir() + "/package.trace";
        HMODULE library = reinterpret_cast<HMODULE>(1);
        CTarnCodeBase* object = reinterpret_cast<CTarnCodeBase*>(1);
        EXPECT_EQ(LoadTarnCodeModule(pkg.path(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     &library, &object, nullptr),
                  0);
        EXPECT_EQ(library, reinterpret_cast<HMODULE>(1)) << "outputs untouched";
        EXPECT_EQ(object, reinterpret_cast<CTarnCodeBase*>(1));
        EXPECT_FALSE(pkg.loaded());
        EXPECT_EQ(pkg.trace(), c.trace);
    }
    CTarnCodeModule missing(u"x");
    EXPECT_EQ(missing.LoadModule(u"C:\\Quorvane\\patch\\none\\absent.dll", nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr),
              0);
    CTarnText base;
    EXPECT_EQ(missing.GetLogBaseName(&base), 0);
}

// A package class of the test's own, for the object side.
class Plain : public CTarnCodeBase {};

TEST(PackageObject, DefaultsAndGettersWithoutAHost) {
    qx::testing::TempRoot root;  // the package object reads the registry under the root
    Plain p;
    EXPECT_EQ(p.GetInventoryNumber(), 10);
    EXPECT_EQ(p.GetPackageType(), 0);
    EXPECT_EQ(std::u16string(p.GetPatchType()), u"TEMPORARY");
    EXPECT_EQ(std::u16string(p.GetMifFileName()), u"");
    EXPECT_EQ(p.localeName.view(), u"English");
    EXPECT_EQ(p.localeError, 0u);
    EXPECT_TRUE(p.localeErrorSite.empty());
    EXPECT_EQ(p.uninstallPhase1, nullptr);
    for (auto getter :
         {&CTarnCodeBase::GetSetupRoot, &CTarnCodeBase::GetPackageFolder, &CTarnCodeBase::GetWindowsFolder,
          &CTarnCodeBase::GetSystemFolder, &CTarnCodeBase::GetTempFolder, &CTarnCodeBase::GetPackageVersion,
          &CTarnCodeBase::GetHostInstalledVersion, &CTarnCodeBase::GetComponentName})
        EXPECT_EQ((p.*getter)(), nullptr);
    int silent = 42;
    EXPECT_EQ(p.IsSilent(&silent), 41982u);
    EXPECT_EQ(silent, 42);
    EXPECT_EQ(p.ExecuteWithInputBlocked(u"x", nullptr, 1, 1, 1, 0), 41982u);
    char16_t buffer[8];
    EXPECT_EQ(p.CustomDialog(1, buffer, 8), 41982u);
    EXPECT_EQ(p.XCopyFile(u"C:\\a", u"C:\\b"), 41982u);
}

TEST(PackageObject, ConversionVersionIsReadOnlyWhenThePreviousVersionExists) {
    struct Case {
        const char* name;
        bool previous;
        bool current;
        const char16_t* want;
    } kCases[] = {
        {"both values", true, true, u"7.2"},
        {"no previous version", false, true, u""},
        {"no version", true, false, u""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        qx::testing::TempRoot root;
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\_Dravik_Conversion", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const char16_t prev[] = u"7.1.0";  // as long as the current one, or longer
        const char16_t cur[] = u"7.2";
        if (c.previous)
            RegSetValueExW(key, u"PreviousZenvVersion", 0, REG_SZ, reinterpret_cast<const BYTE*>(prev),
                           sizeof prev);
        if (c.current)
            RegSetValueExW(key, u"ZenvVersion", 0, REG_SZ, reinterpret_cast<const BYTE*>(cur), sizeof cur);
        RegCloseKey(key);
        Plain p;
        EXPECT_EQ(p.zenvVersion.view(), c.want);
    }
}

TEST(PackageObject, IsSilentAndRebootRequest) {
    qx::testing::TempRoot root;  // the package object reads the registry under the root
    Plain p;
    TarnHostContext host{};
    p.SetHostContext(&host);
    int silent = -1;
    EXPECT_EQ(p.IsSilent(&silent), 0u);
    EXPECT_EQ(silent, 1);
    host.parentWindow = reinterpret_cast<HWND>(0x10);
    EXPECT_EQ(p.IsSilent(&silent), 0u);
    EXPECT_EQ(silent, 0);
    host.parentWindow = nullptr;

    EXPECT_EQ(p.SetRebootRequired(1, u"Restart now?"), 0u);
    EXPECT_EQ(host.rebootFlag, 2);
    EXPECT_EQ(host.rebootPrompt.view(), u"Restart now?");
    EXPECT_EQ(p.SetRebootRequired(0, u"ignored prompt"), 0u);
    EXPECT_EQ(host.rebootFlag, 1);
    EXPECT_TRUE(host.rebootPrompt.empty());
    host.rebootFlag = 2;
    EXPECT_EQ(p.ClearRebootRequired(), 0u);
    EXPECT_EQ(host.rebootFlag, 1);
}

// What the host's shortcut entry received.
struct ShortcutCall {
    int calls = 0;
    std::u16string link, group;
    int entry = -9;
};
ShortcutCall g_shortcut;
TarnStatus RecordShortcut(const char16_t* linkFile, const TarnLinkData*, int entry, CTarnText group,
                          CTarnText*, std::uint32_t*, TarnHostContext*) {
    ++g_shortcut.calls;
    g_shortcut.link = linkFile;
    g_shortcut.group = group.view();
    g_shortcut.entry = entry;
    return 0;
}

TEST(PackageObject, KWCreateShortcutChecksBeforeTheHostIsCalled) {
    qx::testing::TempRoot root;  // the package object reads the registry under the root
    const std::u16string kPrefix = u"CTarnCodeBase::KWCreateShortcut(), ";
    struct Case {
        const char* name;
        bool host;
        const char16_t* group;
        int entry;
        const char16_t* path;
        std::uint32_t mask;
        TarnStatus want;
        const char16_t* error;  // null: passes to the host
    } kCases[] = {
        {"no host", false, u"Grp", 1, u"C:\\a.exe", 0, 41982, u"Tarncode base uninitialized."},
        {"leading backslash", true, u"\\Grp", 1, u"C:\\a.exe", 0, 41981, u"Invalid program group."},
        {"trailing backslash", true, u"Grp\\", 1, u"C:\\a.exe", 0, 41981, u"Invalid program group."},
        {"entry 5", true, u"Grp", 5, u"C:\\a.exe", 0, 41981, u"StartMenuEntry value is out of range"},
        {"entry -1", true, u"Grp", -1, u"C:\\a.exe", 0, 41981, u"StartMenuEntry value is out of range"},
        {"empty path", true, u"Grp", 1, u"", 0, 41981, u"The link file name (pld.pszPathname) is invalid."},
        {"mask 0x40", true, u"Grp", 1, u"C:\\a.exe", 0x40, 41981,
         u"Invalid options mask in link data structure (pld)."},
        {"mask 0x3F passes", true, u"Grp", 4, u"C:\\a.exe", 0x3F, 0, nullptr},
        {"empty group passes", true, u"", 0, u"C:\\a.exe", 0, 0, nullptr},
        {"inner backslash passes", true, u"A\\B", 2, u"C:\\a.exe", 1, 0, nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Plain p;
        TarnHostContext host{};
        host.pfnKWCreateShortcut = &RecordShortcut;
        if (c.host) p.SetHostContext(&host);
        g_shortcut = {};
        TarnLinkData link{};
        link.pszPathname = c.path;
        link.dwMask = c.mask;
        CTarnText error(u"stale");
        std::uint32_t result = 99;
        EXPECT_EQ(p.KWCreateShortcut(u"Voice.lnk", &link, c.entry, CTarnText(c.group), &error, &result),
                  c.want);
        EXPECT_EQ(result, 0u);
        if (c.error) {
            EXPECT_EQ(error.view(), kPrefix + c.error);
            EXPECT_EQ(g_shortcut.calls, 0);
        } else {
            EXPECT_TRUE(error.empty());
            EXPECT_EQ(g_shortcut.calls, 1);
            EXPECT_EQ(g_shortcut.link, u"Voice.lnk");
            EXPECT_EQ(g_shortcut.group, std::u16string(c.group));
            EXPECT_EQ(g_shortcut.entry, c.entry);
        }
    }
}

TEST(HostContext, FillSetsEveryEntryAndTheRunData) {
    qx::testing::TempRoot root;  // the package object reads the registry under the root
    TarnHostContext host{};
    TarnFontRecord font;
    std::memset(&font, 0x5A, sizeof font);
    std::uint32_t colour = 1;
    char16_t* pending = reinterpret_cast<char16_t*>(8);
    qx::ui::ClearHostStrings();
    FillHostContext(&host, nullptr, nullptr, &pending, &font, &colour, reinterpret_cast<void*>(3),
                    u"C:\\Quorvane\\", INVALID_HANDLE_VALUE, u"C:\\WINNT", u"C:\\WINNT\\system32",
                    u"C:\\TEMP",
                    {kOperationInstall, kOperationUninstall, kOperationUpgrade, kOperationReinstall});
    auto* words = reinterpret_cast<void* const*>(&host);
    for (int w = 22; w <= 53; ++w)
        if (w != 51) {
            EXPECT_NE(words[w - 1], nullptr) << "entry at word " << w;
        }
    EXPECT_EQ(pending, nullptr);
    EXPECT_EQ(host.packageCount, 3);
    EXPECT_EQ(host.packageIndex, 0);
    // A package reads its user texts from the host's table.
    char16_t text[64] = {};
    EXPECT_GT(LoadStringW(nullptr, 41982, text, 64), 0);
    EXPECT_EQ(std::u16string(text), u"Setup has encountered an internal error");
    EXPECT_EQ(host.rebootFlag, 0);
    EXPECT_TRUE(host.rebootPrompt.empty());
    EXPECT_EQ(font.lfHeight, 20);
    EXPECT_EQ(font.lfWeight, 700);
    EXPECT_EQ(font.lfWidth, 0);
    EXPECT_EQ(font.lfItalic, 0);
    EXPECT_EQ(std::u16string(font.lfFaceName), u"Arial");
    EXPECT_EQ(font.lfFaceName[31], 0);
    EXPECT_EQ(colour, 65535u);
    EXPECT_EQ(host.setupLog, INVALID_HANDLE_VALUE);
    EXPECT_EQ(std::u16string(host.tempFolder), u"C:\\TEMP");

    // Services still to come answer 41982; the ones built here answer.
    char16_t items[4] = u"a";
    EXPECT_EQ(host.pfnDrawListDialog(items, 1, 1, 0, u"t", u"l", u"d", 0, u"h", 1, &host), 41982u);
    EXPECT_EQ(host.pfnCreateDirectory(u"C:\\x", &host), 41982u);
    EXPECT_EQ(host.pfnXCopyFile(u"C:\\a", u"C:\\b"), 41982u);
    EXPECT_EQ(host.pfnSetTitle(u"t", &font, &colour, &host), 0u);
    EXPECT_EQ(host.pfnNoOpHostCall(&host), 0u);
    EXPECT_EQ(colour, 65535u) << "SetTitle changes nothing";
    // A test can put a recording function into any entry.
    host.pfnKWCreateShortcut = &RecordShortcut;
    Plain p;
    p.SetHostContext(&host);
    TarnLinkData link{u"C:\\a.exe", 0, nullptr, nullptr, nullptr, 0, nullptr, 0, 0};
    g_shortcut = {};
    EXPECT_EQ(p.KWCreateShortcut(u"a.lnk", &link, 1, CTarnText(u"G"), nullptr, nullptr), 0u);
    EXPECT_EQ(g_shortcut.calls, 1);
}

TEST(HostContext, InstalledVersionOnlyForAnUpgradeOrAReinstall) {
    struct Case {
        PackageOperation op;
        bool shown;
    } kCases[] = {{kOperationInstall, false},
                  {kOperationUpgrade, true},
                  {kOperationUninstall, false},
                  {kOperationReinstall, true}};
    for (const Case& c : kCases) {
        TarnHostContext host{};
        SetPackageFields(&host, nullptr, u"c", u"5.0", u"C:\\p", u"4.0", c.op);
        EXPECT_EQ(host.installedVersion != nullptr, c.shown) << "operation " << c.op;
    }
}

TEST(HostContext, EndPackageResetsThePerPackageState) {
    TarnHostContext host{};
    TarnFontRecord font{};
    std::uint32_t colour = 0;
    char16_t* pending = nullptr;
    FillHostContext(&host, nullptr, nullptr, &pending, &font, &colour, nullptr, u"C:\\Q\\",
                    INVALID_HANDLE_VALUE, u"C:\\W", u"C:\\W\\s", u"C:\\T", {kOperationInstall});
    pending = static_cast<char16_t*>(HeapAlloc(GetProcessHeap(), 0, 16));
    host.dialogList = new std::vector<std::u16string>{u"DrawListDialog(1)"};
    host.packageFolder = u"C:\\p";
    font.lfHeight = 5;
    colour = 3;
    EndPackage(&host);
    EXPECT_EQ(pending, nullptr);
    EXPECT_EQ(host.dialogList, nullptr);
    EXPECT_EQ(host.packageFolder, nullptr);
    EXPECT_EQ(font.lfHeight, 20);
    EXPECT_EQ(colour, 65535u);
    EXPECT_EQ(host.packageIndex, 1);
}

// Runs the packages' two passes as the driver does.
void RunPasses(TarnHostContext* host, std::vector<CTarnCodeModule*> modules) {
    for (int pass = 1; pass <= 2; ++pass) {
        host->packageIndex = 0;
        for (CTarnCodeModule* m : modules) {
            SetPackageFields(host, m, u"c", u"1", u"C:\\p", nullptr, kOperationInstall);
            if (pass == 1) m->object->SetHostContext(host);
            EXPECT_EQ(pass == 1 ? m->object->InstallPhase1() : m->object->InstallPhase2(), 0u);
            EndPackage(host);
        }
    }
}

TEST_F(PackageInterface, ComponentCountSkipsUninstallAndTheIndexRestartsEachPass) {
    const std::string script = "mif m\nphase1 GetComponentCount\nphase2 GetComponentCount\n";
    PackageFolder a(root_.path(), "a", QX_TEST_PACKAGE, script);
    PackageFolder b(root_.path(), "b", QX_TEST_PACKAGE, script);
    {
        CTarnCodeModule ma(u"a"), mb(u"b");
        ASSERT_EQ(ma.LoadModule(a.path(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
        ASSERT_EQ(mb.LoadModule(b.path(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
        TarnHostContext host{};
        FillHostContext(&host, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, u"C:\\Quorvane\\",
                        INVALID_HANDLE_VALUE, u"C:\\W", u"C:\\W\\s", u"C:\\T",
                        {kOperationInstall, kOperationUninstall, kOperationUpgrade});
        RunPasses(&host, {&ma, &mb});
        int count = 0;
        EXPECT_EQ(GetComponentCount(nullptr, &count, &host), 41981u);
        EXPECT_EQ(GetComponentCount(&count, nullptr, &host), 41981u);
    }
    auto has = [](const std::vector<std::string>& trace, const std::string& line) {
        return std::find(trace.begin(), trace.end(), line) != trace.end();
    };
    EXPECT_TRUE(has(a.trace(), "phase1 GetComponentCount -> 0 count=2 index=0"));
    EXPECT_TRUE(has(b.trace(), "phase1 GetComponentCount -> 0 count=2 index=1"));
    EXPECT_TRUE(has(a.trace(), "phase2 GetComponentCount -> 0 count=2 index=0"));
    EXPECT_TRUE(has(b.trace(), "phase2 GetComponentCount -> 0 count=2 index=1"));
}

}  // namespace
