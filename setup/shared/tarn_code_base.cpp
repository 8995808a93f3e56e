// CTarnCodeBase: defaults, the language name and conversion version read at
// construction, and the wrappers of the host services.
#include <vector>

#include "platform/win/sys/system.h"
#include "setup/shared/tarn_code.h"

namespace {

constexpr TarnStatus kBadArgument = 41981;
constexpr TarnStatus kInternalError = 41982;
constexpr int kLocaleNameChars = 250;
// A version text is short; a larger size is not a version and is not read.
constexpr DWORD kMaxZenvVersionBytes = 64 * 1024;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// Word index (1-based, after the virtual table pointer) of a member.
#define QX_TARN_BASE_WORD(member) (offsetof(CTarnCodeBase, member) / sizeof(void*))
static_assert(QX_TARN_BASE_WORD(host) == 1 && QX_TARN_BASE_WORD(packageType) == 5);
static_assert(QX_TARN_BASE_WORD(inventoryNumber) == 6 && QX_TARN_BASE_WORD(backupWholeFolder) == 9);
static_assert(QX_TARN_BASE_WORD(uninstallPhase2) == 10 && QX_TARN_BASE_WORD(spareText3) == 14);
static_assert(QX_TARN_BASE_WORD(localeName) == 17 && QX_TARN_BASE_WORD(localeError) == 18);
static_assert(QX_TARN_BASE_WORD(localeErrorSite) == 19);
static_assert(sizeof(CTarnCodeBase) == 20 * sizeof(void*), "DO NOT CHANGE: 19 members after the table");
#pragma GCC diagnostic pop

// The wizard window takes the change on its next draw.
void Repaint(HWND window) {
    if (auto* d = dynamic_cast<qx::ui::CDialog*>(qx::ui::CWnd::FromHandle(window))) d->dirty = true;
}

CTarnText ReadZenvVersion() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\_Dravik_Conversion", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return {};
    CTarnText version;
    DWORD size = 0, type = 0;
    if (RegQueryValueExW(key, u"PreviousZenvVersion", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        size <= kMaxZenvVersionBytes) {
        std::vector<char16_t> buffer(size / 2 + 2, u'\0');
        DWORD got = size;
        if (RegQueryValueExW(key, u"ZenvVersion", nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                             &got) == ERROR_SUCCESS)
            version = CTarnText(buffer.data());
    }
    RegCloseKey(key);
    return version;
}

}  // namespace

CTarnCodeBase::CTarnCodeBase()
    : host(nullptr),
      packageType(0),
      inventoryNumber(10),
      patchType(u"TEMPORARY"),
      backupWholeFolder(0),
      uninstallPhase2(nullptr),
      uninstallPhase1(nullptr),
      localeError(0) {
    char16_t name[kLocaleNameChars + 1] = {};
    if (GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_SENGLANGUAGE, name, kLocaleNameChars) > 0) {
        localeName = CTarnText(name);
    } else {
        localeError = GetLastError();
        localeErrorSite = CTarnText(u"GetLocaleInfo()");
    }
    zenvVersion = ReadZenvVersion();
}

CTarnCodeBase::~CTarnCodeBase() = default;
TarnStatus CTarnCodeBase::InstallPhase1() {
    return 0;
}
TarnStatus CTarnCodeBase::InstallPhase2() {
    return 0;
}

TarnStatus CTarnCodeBase::IsSilent(int* silent) const {
    if (!host) return kInternalError;
    if (silent) *silent = host->parentWindow == nullptr ? 1 : 0;
    return 0;
}

TarnStatus CTarnCodeBase::SetRebootRequired(int flag, const char16_t* prompt) {
    if (flag != 0) {
        host->rebootFlag = 2;
        host->rebootPrompt = CTarnText(prompt);
    } else {
        host->rebootFlag = 1;
        host->rebootPrompt.clear();
    }
    return 0;
}

TarnStatus CTarnCodeBase::DrawListDialog(char16_t* items, std::uint32_t count, int exact, int multiple,
                                         const char16_t* title, const char16_t* label,
                                         const char16_t* description, std::uint32_t helpContext,
                                         const char16_t* helpFile, int backEnabled) {
    return host->pfnDrawListDialog(items, count, exact, multiple, title, label, description, helpContext,
                                   helpFile, backEnabled, host);
}

TarnStatus CTarnCodeBase::DrawSwitchDialog(const char16_t* title, const char16_t* prompt,
                                           const char16_t* nameLabel, const char16_t* addressLabel,
                                           const char16_t* typeLabel, const char16_t* numberLabel,
                                           const char16_t* initialName, const char16_t* initialAddress,
                                           const char16_t* initialType, std::uint32_t initialNumber,
                                           char16_t* nameOut, char16_t* addressOut, char16_t* types,
                                           std::uint32_t* numberOut, int helpContext,
                                           const char16_t* helpFile, int backEnabled) {
    return host->pfnDrawSwitchDialog(title, prompt, nameLabel, addressLabel, typeLabel, numberLabel,
                                     initialName, initialAddress, initialType, initialNumber, nameOut,
                                     addressOut, types, numberOut, helpContext, helpFile, backEnabled, host);
}

TarnStatus CTarnCodeBase::DrawTimeDialog(std::uint32_t* when, std::uint32_t* month, std::uint32_t* day,
                                         std::uint32_t* hour, std::uint32_t* minute, std::uint32_t* second,
                                         const char16_t* title, int nowAllowed, const char16_t* prompt,
                                         int helpContext, const char16_t* helpFile, int backEnabled) {
    return host->pfnDrawTimeDialog(when, month, day, hour, minute, second, title, nowAllowed, prompt,
                                   helpContext, helpFile, backEnabled, host);
}

TarnStatus CTarnCodeBase::RegDBSetKeyValue(HKEY root, const char16_t* key, const char16_t* valueName,
                                           std::uint32_t type, const std::uint8_t* data, std::uint32_t size) {
    return host->pfnRegDBSetKeyValue(root, key, valueName, type, data, size, host);
}

TarnStatus CTarnCodeBase::ShowMsg(const char16_t* text, int show) {
    TarnStatus r = host->pfnShowMsg(text, show, host);
    Repaint(host->parentWindow);
    return r;
}

TarnStatus CTarnCodeBase::SetProgress(int percent, const char16_t* text) {
    TarnStatus r = host->pfnSetProgress(percent, text, host);
    Repaint(host->parentWindow);
    return r;
}

TarnStatus CTarnCodeBase::SetTitle(const char16_t* title, TarnFontRecord* font, std::uint32_t* colour) {
    return host->pfnSetTitle(title, font, colour, host);
}

TarnStatus CTarnCodeBase::DrawCompDialog(const char16_t* components, char16_t* groups, char16_t* folder,
                                         int maxFolderLength, int baseSize, const char16_t* fixedSubfolder,
                                         TarnCompValidatorFn validator, std::uint32_t helpContext,
                                         const char16_t* helpFile, int backEnabled) {
    return host->pfnDrawCompDialog(components, groups, folder, maxFolderLength, baseSize, fixedSubfolder,
                                   validator, helpContext, helpFile, backEnabled, host);
}

TarnStatus CTarnCodeBase::KWCopyFileList(const char16_t* listFiles, const char16_t* sourceDir,
                                         const char16_t* destDir, int progressEnd, std::uint32_t flags,
                                         char16_t* mismatch, std::uint32_t* mismatchCapacity) {
    return host->pfnKWCopyFileList(listFiles, sourceDir, destDir, progressEnd, flags, mismatch,
                                   mismatchCapacity, host);
}

TarnStatus CTarnCodeBase::DrawUserDialog(const char16_t* initialName, const char16_t* initialCompany,
                                         char16_t* nameOut, char16_t* companyOut, std::uint32_t nameLimit,
                                         std::uint32_t companyLimit, int helpContext,
                                         const char16_t* helpFile, int backEnabled) {
    return host->pfnDrawUserDialog(initialName, initialCompany, nameOut, companyOut, nameLimit, companyLimit,
                                   helpContext, helpFile, backEnabled, host);
}

TarnStatus CTarnCodeBase::DrawQueryDialog(const char16_t* title, const char16_t* prompt, char16_t* choices,
                                          const char16_t* descriptions, const char16_t* initialChoice,
                                          int helpContext, const char16_t* helpFile, int backEnabled) {
    return host->pfnDrawQueryDialog(title, prompt, choices, descriptions, initialChoice, helpContext,
                                    helpFile, backEnabled, host);
}

TarnStatus CTarnCodeBase::DrawMsgDialog(const char16_t* title, const char16_t* description,
                                        const char16_t* label, const char16_t* message,
                                        std::uint32_t helpContext, const char16_t* helpFile,
                                        int backEnabled) {
    return host->pfnDrawMsgDialog(title, description, label, message, helpContext, helpFile, backEnabled,
                                  host);
}

TarnStatus CTarnCodeBase::DrawGetPathDialog(const char16_t* caption, const char16_t* text1,
                                            const char16_t* text2, const char16_t* text3, char16_t* folder,
                                            std::uint32_t maxLength, const char16_t* fixedSubfolder,
                                            TarnPathValidatorFn validator, std::uint32_t helpContext,
                                            const char16_t* helpFile, int backEnabled) {
    return host->pfnDrawGetPathDialog(caption, text1, text2, text3, folder, maxLength, fixedSubfolder,
                                      validator, helpContext, helpFile, backEnabled, host);
}

TarnStatus CTarnCodeBase::DrawTextDialog(const char16_t* title, const char16_t* prompt, const char16_t* label,
                                         const char16_t* initialText, std::uint32_t lengthLimit,
                                         char16_t* textOut, TarnTextValidatorFn validator, int helpContext,
                                         const char16_t* helpFile, int backEnabled) {
    return host->pfnDrawTextDialog(title, prompt, label, initialText, lengthLimit, textOut, validator,
                                   helpContext, helpFile, backEnabled, host);
}

TarnStatus CTarnCodeBase::Execute(const char16_t* commandLine, const char16_t* workingFolder,
                                  std::uint32_t wait, std::uint32_t show, int* exitCode,
                                  int* expectedExitCode) {
    TarnStatus r = host->pfnExecute(commandLine, workingFolder, wait, show, exitCode, expectedExitCode, host);
    Repaint(host->parentWindow);
    return r;
}

TarnStatus CTarnCodeBase::CreateDirectory(const char16_t* path) {
    return host->pfnCreateDirectory(path, host);
}

TarnStatus CTarnCodeBase::KWCopyFile(const char16_t* source, const char16_t* target) {
    return host->pfnKWCopyFile(source, target, host);
}

TarnStatus CTarnCodeBase::MessageBox(const char16_t* text, const char16_t* caption, std::uint32_t style,
                                     std::uint32_t* answer, int mode) {
    TarnStatus r = host->pfnMessageBox(text, caption, style, answer, mode, host);
    Repaint(host->parentWindow);
    return r;
}

TarnStatus CTarnCodeBase::QueryCheckPoint(int number) {
    return host->pfnQueryCheckPoint(number, host);
}

TarnStatus CTarnCodeBase::CheckPoint(int number) {
    return host->pfnCheckPoint(number, host);
}

TarnStatus CTarnCodeBase::AddPMGroup(const char16_t* group) {
    return host->pfnAddPMGroup(group, host);
}

TarnStatus CTarnCodeBase::AddPMItem(const char16_t* group, const char16_t* commandLine, const char16_t* item,
                                    const char16_t* iconFile, int iconIndex) {
    return host->pfnAddPMItem(group, commandLine, item, iconFile, static_cast<std::uint16_t>(iconIndex),
                              host);
}

TarnStatus CTarnCodeBase::UnInstShutDown() {
    return host->pfnUnInstShutDown(host);
}

TarnStatus CTarnCodeBase::Wait(int milliseconds) {
    return host->pfnWait(milliseconds, host->parentWindow);
}

TarnStatus CTarnCodeBase::NoOpHostCall() {
    return host->pfnNoOpHostCall(host);
}

TarnStatus CTarnCodeBase::ExecuteWithInputBlocked(const char16_t* commandLine, const char16_t* workingFolder,
                                                  int hook1, int hook2, int hook3, int keepOwnerOrder) {
    if (!host) return kInternalError;
    return host->pfnExecuteWithInputBlocked(commandLine, workingFolder, hook1, hook2, hook3, keepOwnerOrder,
                                            host->parentWindow, host->progressWindow, host->messageWindow);
}

TarnStatus CTarnCodeBase::QueryPatchInfo(const char16_t* manufacturer, const char16_t* product,
                                         const char16_t* version, const char16_t* patchTypeText) {
    return host->pfnQueryPatchInfo(manufacturer, product, version, patchTypeText);
}

TarnStatus CTarnCodeBase::CustomDialog(int number, char16_t* answer, int size) {
    if (!host) return kInternalError;
    return host->pfnCustomDialog(number, answer, size, host);
}

TarnStatus CTarnCodeBase::GetComponentCount(int* count, int* index) {
    return host->pfnGetComponentCount(count, index, host);
}

TarnStatus CTarnCodeBase::XCopyFile(const char16_t* sourceFolder, const char16_t* targetFolder) {
    if (!host) return kInternalError;
    return host->pfnXCopyFile(sourceFolder, targetFolder);
}

TarnStatus CTarnCodeBase::KWCreateShortcut(const char16_t* linkFile, const TarnLinkData* link,
                                           int startMenuEntry, CTarnText group, CTarnText* errorText,
                                           std::uint32_t* result) {
    CTarnText ignored;
    CTarnText& error = errorText ? *errorText : ignored;
    error.clear();
    if (result) *result = 0;
    if (!host) {
        error = u"CTarnCodeBase::KWCreateShortcut(), Tarncode base uninitialized.";
        return kInternalError;
    }
    std::u16string_view g = group.view();
    if (!g.empty() && (g.front() == u'\\' || g.back() == u'\\')) {
        error = u"CTarnCodeBase::KWCreateShortcut(), Invalid program group.";
        return kBadArgument;
    }
    if (static_cast<unsigned>(startMenuEntry) > 4) {
        error = u"CTarnCodeBase::KWCreateShortcut(), StartMenuEntry value is out of range";
        return kBadArgument;
    }
    // A missing record is as unusable as an empty path: refuse it the same way.
    if (!link || !link->pszPathname || !*link->pszPathname) {
        error = u"CTarnCodeBase::KWCreateShortcut(), The link file name (pld.pszPathname) is invalid.";
        return kBadArgument;
    }
    if (link->dwMask & ~kLinkAllOptions) {
        error = u"CTarnCodeBase::KWCreateShortcut(), Invalid options mask in link data structure (pld).";
        return kBadArgument;
    }
    return host->pfnKWCreateShortcut(linkFile, link, startMenuEntry, CTarnText(group), errorText, result,
                                     host);
}
