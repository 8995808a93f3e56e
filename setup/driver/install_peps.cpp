// InstallPEPs: the plan of a package folder, the uninstall of the installed
// PEPs the new catalog drops, the two passes, the PEP registry records and the
// MSI uninstall commands; and InstallPrecheck.
#include <algorithm>
#include <memory>
#include <string>

#include "platform/dmi/dmi.h"
#include "platform/text/text.h"
#include "platform/ui/ui.h"
#include "platform/win/sys/system.h"
#include "setup/commands/command_services.h"
#include "setup/discovery/package_run.h"
#include "setup/driver/install_plan.h"
#include "setup/driver/setup_session.h"
#include "setup/driver/setupcore.h"
#include "setup/framework/setup_utils.h"
#include "setup/framework/site_log.h"
#include "setup/shell/shell_services.h"
#include "setup/uninstall/running_tools.h"
#include "setup/uninstall/uninstall.h"
#include "setup/wizard_pages/wizard_services.h"

namespace {

// The services of the folders above discovery, after FillHostContext.
void SetHostServices(TarnHostContext* context) {
    SetShellServices(context);
    SetCommandServices(context);
    SetWizardServices(context);
}

using qx::setup::SetupString;

constexpr char16_t kWizardTitle[] = u"Quorvane Manager/Reporter - InstallShield Wizard";
constexpr char16_t kPepVersionKey[] = u"SOFTWARE\\Dravik\\Setup\\QVServer\\PEPVersion";
constexpr char16_t kProductCodeKey[] = u"SOFTWARE\\Dravik\\Setup\\QVServer\\PEPProductCode\\";
constexpr char16_t kServerProduct[] = u"Quorvane Server";
constexpr int kNothingToDo = 1524;
constexpr int kRebuildFailed = 1510;
constexpr DWORD kProductCodeBytes = 260;

std::u16string Filled(std::u16string text, std::u16string_view a) {
    size_t at = text.find(u"%s");
    if (at != std::u16string::npos) text.replace(at, 2, a);
    return text;
}

// The folder text of "which" (0 the temporary folder, 1 system, 2 Windows)
// with a trailing backslash, or empty.
std::u16string Folder(int which) {
    char16_t* text = nullptr;
    HANDLE heap = GetProcessHeap();
    int ok = which == 0 ? GetTempDir(&text, heap) : GetSystemOrWindowsDir(&text, heap, which);
    std::u16string out = ok && text ? text : u"";
    if (text) HeapFree(heap, 0, text);
    if (!out.empty() && out.back() != u'\\') out += u'\\';
    return out;
}

bool OnDrive(const std::u16string& folder) {
    return folder.size() >= 3 &&
           ((folder[0] >= u'A' && folder[0] <= u'Z') || (folder[0] >= u'a' && folder[0] <= u'z')) &&
           folder[1] == u':' && folder[2] == u'\\';
}

// Appends "text" to the caller's buffer when it fits, else logs and leaves it out.
void AppendBounded(char16_t* buffer, std::size_t capacity, const std::u16string& text,
                   const SetupSession& session, const char16_t* what) {
    std::size_t used = qx::text::Length(buffer);
    if (used + text.size() + 1 > capacity) {
        session.Note(std::u16string(what) + u" \"" + text +
                     u"\" does not fit the caller's buffer and is left out");
        return;
    }
    std::copy(text.begin(), text.end(), buffer + used);
    buffer[used + text.size()] = 0;
}

// The MSI command of a removed PEP, or empty (logged) when its product code is
// missing or its id or code could change the command.
std::u16string MsiCommand(const CPackageEntry& record, const SetupSession& session) {
    if (record.productName.size() <= 5) return {};
    std::u16string id = record.productName.substr(5);
    if (!IsPepId(id)) {
        session.Note(u"The PEP id \"" + id + u"\" is not a plain name; no uninstall command is made for it");
        return {};
    }
    BYTE buffer[kProductCodeBytes + 2] = {};
    std::u16string key = std::u16string(kProductCodeKey) + id;
    DWORD type = REG_SZ, size = kProductCodeBytes;
    if (session.regReader()(HKEY_LOCAL_MACHINE, key.c_str(), id.c_str(), &type, buffer, &size) != 0)
        return {};
    size = std::min(size, kProductCodeBytes);
    std::u16string code;
    for (DWORD i = 0; i + 1 < size; i += 2) {
        char16_t c = static_cast<char16_t>(buffer[i] | buffer[i + 1] << 8);
        if (c == 0) break;
        code += c;
    }
    if (!IsProductCode(code)) {
        session.Note(u"The product code of \"" + id +
                     u"\" is not of the form {8-4-4-4-12}; no uninstall command is made for it");
        return {};
    }
    return u"MsiExec.exe /x " + code + u" /norestart /qn /log " + kSetupRoot + id + u"_uninst.log REMOVE=ALL";
}

// Fills each catalog package's silent answers from the response file, after
// the answers of its own unfinished record.
void AddResponseAnswers(PackageList* run, const SetupSession& session) {
    std::u16string error;
    auto answers = ReadResponseFile(&error);
    if (!error.empty()) session.Note(error);
    for (auto& record : *run) {
        CTarnCodeModule* module = record->CatalogModule();
        auto it = answers.find(qx::text::ToLower(record->productName));
        if (!module || it == answers.end()) continue;
        if (!module->pending) module->pending = std::make_unique<LogLineList>();
        module->pending->insert(module->pending->end(), it->second.begin(), it->second.end());
    }
}

// Keeps the installed PEPs that the catalog drops, marked for uninstall.
// "catalogNames" are the product names of every catalog record, the
// Reinstall ones too: a PEP that the catalog brings again is not dropped.
void KeepDroppedPeps(PackageList* installed, const std::vector<std::u16string>& catalogNames) {
    PackageList kept;
    for (auto& record : *installed) {
        bool named = std::any_of(catalogNames.begin(), catalogNames.end(), [&](const std::u16string& name) {
            return qx::text::EqualsNoCase(name, record->productName);
        });
        if (record->patchVersion.empty() || record->productName.find(u"PEP") == std::u16string::npos ||
            !record->component || named)
            continue;
        record->packageType = 0;
        record->operation = kDmiUninstall;
        record->component->ActionsCapable(4);
        kept.push_back(std::move(record));
    }
    *installed = std::move(kept);
}

class InventoryGuard {
  public:
    ~InventoryGuard() {
        if (open) SysOpDmi_Close();
    }
    bool open = false;
};

}  // namespace

int InstallPEPs(int mode, const char16_t* packageFolder, char16_t* uninstallCommands) {
    SetupSession session(mode);
    session.Note(u"InstallPEPs started");
    HANDLE heap = GetProcessHeap();
    PackageList catalog, run, uninstall;
    InventoryGuard inventory;
    auto fail = [&](const std::u16string& text) {
        session.Report(text, kExclamationFlags);
        return 0;
    };

    bool wizard = FindWindowW(nullptr, kWizardTitle) != nullptr;
    std::unique_ptr<qx::ui::CWnd> parentWindow;
    if (mode > 3) parentWindow = std::make_unique<qx::ui::CWnd>();
    HWND parent = parentWindow ? parentWindow->GetSafeHwnd() : nullptr;
    session.Note(mode > 3 || wizard ? u"setup detected the interactive mode"
                                    : u"setup detected the silent or passive mode");

    std::u16string systemFolder = Folder(1), windowsFolder = Folder(2), tempFolder = Folder(0);
    if (systemFolder.empty() || windowsFolder.empty()) return fail(SetupString(41982));
    if (!OnDrive(tempFolder)) return fail(SetupString(41990));
    if (!packageFolder || !uninstallCommands) return fail(SetupString(41981));

    std::u16string error;
    if (!ReadPackageCatalog(&catalog, heap, packageFolder, &error)) return fail(error);
    int detail = 0;
    inventory.open = true;
    int rc = DmiOpenForInstall(heap, &catalog, &detail);
    if (rc != 0) {
        inventory.open = false;
        GetDmiErrorText(rc, &error, detail);
        return fail(error);
    }
    int dmiOpen = 1;
    std::vector<std::u16string> catalogNames;
    for (const auto& record : catalog) catalogNames.push_back(record->productName);
    DropPackagesByOperation(&catalog, kDmiReinstall, 1);
    ClearIfNoneApplicable(&catalog);
    if (catalog.empty()) {
        session.Note(SetupString(kNothingToDo));
        return 1;
    }
    std::u16string root = kSetupRoot;
    std::u16string backupRoot = root + u"patch";
    ScanPepPackages(&run, u"", kProductLogExt, backupRoot.c_str(), root.c_str(), heap, nullptr, nullptr);
    rc = DmiResolveInstalled(&run, &detail);
    if (rc != 0) {
        GetDmiErrorText(rc, &error, detail);
        return fail(error);
    }
    KeepDroppedPeps(&run, catalogNames);
    for (auto& record : catalog) run.push_back(std::move(record));
    catalog.clear();
    PackageList scratch;
    rc = DmiPlanRun(&scratch, &run, &detail);
    if (rc != 0) {
        GetDmiErrorText(rc, &error, detail);
        return fail(error);
    }
    std::u16string plan;
    if (ConfirmPackagePlan(run, &plan, uninstall, kSetupCaption, parent, mode, session) != IDYES) {
        session.Note(u"User has canceled the operation.");
        return 0;
    }
    if (!OpenPackageLogs(&run, heap, root.c_str(), &error))
        return fail(Filled(SetupString(qx::setup::kLogAccess), error) + u"\r\n");
    error.clear();
    BackUpPackageFiles(&run, &error, packageFolder, root.c_str());
    if (!error.empty()) return fail(error);
    AddResponseAnswers(&run, session);

    for (auto it = run.begin(); it != run.end();) {
        if ((*it)->operation == kDmiUninstall) {
            uninstall.push_back(std::move(*it));
            it = run.erase(it);
        } else {
            ++it;
        }
    }
    // Only what the uninstall actually removed gets an MSI command: a package
    // whose log could not be read stays installed.
    PackageList removed;
    for (const auto& r : uninstall) {
        auto copy = std::make_unique<CPackageEntry>();
        copy->productName = r->productName;
        removed.push_back(std::move(copy));
    }
    TarnStatus result = 0;
    int rebootNeeded = 0;
    std::vector<std::u16string> skipped;
    if (!uninstall.empty())
        result = UninstallPackages(&uninstall, heap, packageFolder, root.c_str(), parent, &rebootNeeded,
                                   dmiOpen, session.log(), windowsFolder.c_str(), systemFolder.c_str(),
                                   tempFolder.c_str(), 0, 1, mode, &skipped);
    TarnHostContext context{};
    if (result == 0) {
        char16_t* pendingText = nullptr;
        TarnFontRecord font{};
        std::uint32_t colour = 0;
        result = RunPackageInstall(&run, heap, packageFolder, root.c_str(), nullptr, parent, &pendingText,
                                   &font, &colour, session.log(), &context, dmiOpen, windowsFolder.c_str(),
                                   systemFolder.c_str(), tempFolder.c_str(), &SetHostServices);
        if (pendingText) HeapFree(heap, 0, pendingText);
    }
    if (result == 0) {
        if (!RegDeleteKeyRecursive(HKEY_LOCAL_MACHINE, kPepVersionKey)) {
            session.Report(SetupString(kRebuildFailed), kExclamationFlags);
        } else if (!run.empty()) {
            for (const auto& record : run) {
                if (record->productName.empty()) continue;
                if (!SysOpDmi_WritePepRecord(record->manufacturer.c_str(), kServerProduct,
                                             record->patchVersion.c_str(), kPepVersionKey, nullptr, 1)) {
                    session.Report(SetupString(kRebuildFailed), kExclamationFlags);
                    break;
                }
            }
            for (const auto& record : removed) {
                if (record->productName.empty() || !session.regReader()) continue;
                if (std::find(skipped.begin(), skipped.end(), record->productName) != skipped.end()) {
                    session.Note(u"\"" + record->productName +
                                 u"\" was not uninstalled (its log could not be read); no uninstall command "
                                 u"is made for it");
                    continue;
                }
                std::u16string command = MsiCommand(*record, session);
                if (!command.empty())
                    AppendBounded(uninstallCommands, kUninstallCommandsCapacity, command + u";", session,
                                  u"The uninstall command");
            }
        }
    }
    parentWindow.reset();
    session.Note(result != 0 ? u"InstallPEPs failed" : u"InstallPEPs completed successfully");
    if (result == 0 && context.rebootFlag != 0)
        session.Note(u"In order for the changes to come into effect, the system must be restarted.");
    return result == 0 ? 1 : 0;
}

int InstallPrecheck(int mode, char16_t* runningTools) {
    SetupSession session(mode);
    std::u16string running, error;
    qx::setup::Code rc = FindRunningTools(&running, &error);
    if (rc != 0) {
        session.Report(error, kExclamationFlags);
        return static_cast<int>(rc);
    }
    if (running.empty()) return 0;
    if (runningTools) {
        runningTools[0] = 0;
        // Whole names only: a name that does not fit is left out.
        size_t start = 0;
        while (start < running.size()) {
            size_t end = running.find(u';', start);
            AppendBounded(runningTools, kRunningToolsCapacity, running.substr(start, end + 1 - start),
                          session, u"The tool name");
            start = end + 1;
        }
    }
    session.Note(u"The following tools are running, please close them first: " + running);
    return static_cast<int>(qx::setup::kInternalError);
}
