// Shortcuts: the link path, its folders, the link and its record.
#include "setup/shell/shortcut.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

#include "platform/text/text.h"
#include "platform/win/fs/files.h"
#include "platform/win/registry.h"
#include "platform/win/shell/shell_link.h"
#include "platform/win/sys/system.h"
#include "setup/shell/shell_internal.h"

using qx::setup::Code;
using qx::setup::kBadArgument;
using qx::setup::kInternalError;
using qx::setup::kOk;

namespace {

constexpr char16_t kShellFoldersKey[] =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr DWORD kVersionRecordSize = 276;
constexpr DWORD kPlatformWin95 = 1;

void SetText(std::u16string* out, std::u16string_view text) {
    if (out) *out = std::u16string(text);
}

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f';
}

}  // namespace

Code GetLinkPath(int startMenuEntry, std::u16string* folder, std::u16string* errorText,
                 std::uint32_t* errorValue) {
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = kVersionRecordSize;
    if (!GetVersionExW(&version)) {
        SetText(errorText, u"GetLinkPath(), GetVersionEx() failed.");
        return kInternalError;
    }
    static const char16_t* const kPersonal[] = {u"Desktop", u"Programs", u"Start Menu", u"Startup"};
    static const char16_t* const kCommon[] = {u"Common Desktop", u"Common Programs", u"Common Start Menu",
                                              u"Common Startup"};
    if (startMenuEntry < 1 || startMenuEntry > 4) {
        SetText(errorText, u"GetLinkPath(), Unknown predefined link location specified.");
        return kBadArgument;
    }
    const bool win95 = version.dwPlatformId == kPlatformWin95;
    const char16_t* name = (win95 ? kPersonal : kCommon)[startMenuEntry - 1];
    HKEY key = nullptr;
    if (RegOpenKeyExW(win95 ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, kShellFoldersKey, 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return kInternalError;
    DWORD type = 0, bytes = 0;
    LSTATUS rc = RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes);
    std::vector<BYTE> data;
    if (rc == ERROR_SUCCESS) {
        data.resize(bytes + sizeof(char16_t));
        rc = RegQueryValueExW(key, name, nullptr, &type, data.data(), &bytes);
    }
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) {
        if (errorValue) *errorValue = static_cast<std::uint32_t>(rc);
        SetText(errorText, u"GetLinkPath(), ReqQueryValueEx(" + std::u16string(name) + u") failed.");
        return kInternalError;
    }
    std::u16string value(reinterpret_cast<const char16_t*>(data.data()), bytes / sizeof(char16_t));
    while (!value.empty() && value.back() == u'\0') value.pop_back();
    *folder = value;
    return kOk;
}

Code CreateLinkPath(const std::u16string& linkPath, std::u16string* errorText) {
    std::u16string copy = linkPath;
    while (!copy.empty() && IsBlank(copy.back())) copy.pop_back();
    if (copy.size() < 4 ||
        !qx::text::EqualsNoCase(std::u16string_view(copy).substr(copy.size() - 4), u".lnk")) {
        SetText(errorText, u"CreateLinkPath(), Link file name does not end in .lnk");
        return kBadArgument;
    }
    const std::size_t last = copy.rfind(u'\\');
    if (last == std::u16string::npos) {
        SetText(errorText, u"CreateLinkPath(), Invalid path.");
        return kBadArgument;
    }
    // Each folder of the path in turn; an existing one (or a drive root)
    // fails to be made, which is fine.
    std::u16string rest = copy.substr(0, last + 1), built;
    while (!rest.empty()) {
        const std::size_t slash = rest.find(u'\\');
        if (slash == 0) {
            rest.erase(0, 1);
            continue;
        }
        built += rest.substr(0, slash + 1);
        rest.erase(0, slash + 1);
        (void)CreateDirectoryW(built.c_str(), nullptr);
    }
    return kOk;
}

Code CreateShortcut(const char16_t* linkFile, const TarnLinkData* link, int startMenuEntry,
                    const char16_t* group, std::u16string* linkPath, std::u16string* errorText,
                    std::uint32_t* errorValue) {
    if (!linkFile || !link || !linkPath) return kBadArgument;
    linkPath->clear();
    const std::u16string groupText = group ? group : u"";
    auto& api = qx::win::shell::CurrentShellLinkApi();
    HRESULT hr = api.Initialize();
    if (hr < 0) {
        SetText(errorText, u"CreateShortcut(), CoInitialize() failed");
        if (errorValue) *errorValue = static_cast<std::uint32_t>(hr);
        return kInternalError;
    }
    struct Uninit {
        qx::win::shell::ShellLinkApi& api;
        ~Uninit() { api.Uninitialize(); }
    } uninit{api};

    std::u16string path;
    if (startMenuEntry != kLinkInGroupFolder) {
        std::u16string folder;
        Code rc = GetLinkPath(startMenuEntry, &folder, errorText, errorValue);
        if (rc != kOk) return rc;
        path = folder;
        if (!groupText.empty()) path += u"\\" + groupText;
    } else {
        path = groupText;
    }
    path += u"\\" + std::u16string(linkFile);
    // The record's one field: a "," or ")" in it would point the undo elsewhere.
    if (qx::setup::shell::BadRecordText(path.c_str())) {
        SetText(errorText, u"CreateLinkPath(), Link path holds a line break, \",\" or \")\".");
        return kBadArgument;
    }

    std::unique_ptr<qx::win::shell::ShellLink> shell_link;
    hr = api.CreateLink(&shell_link);
    if (hr < 0 || !shell_link) {
        SetText(errorText, u"CreateShortcut(), CoCreateInstance() failed");
        if (errorValue) *errorValue = static_cast<std::uint32_t>(hr < 0 ? hr : E_FAIL);
        return kInternalError;
    }
    hr = shell_link->SetPath(link->pszPathname ? link->pszPathname : u"");
    if (hr < 0) {
        SetText(errorText, u"CreateShortcut(), SetPath() failed");
        if (errorValue) *errorValue = static_cast<std::uint32_t>(hr);
        return kInternalError;
    }
    const std::uint32_t mask = link->dwMask;
    auto text = [](const char16_t* s) { return std::u16string_view(s ? s : u""); };
    if (mask & kLinkArguments) (void)shell_link->SetArguments(text(link->pszArguments));
    if (mask & kLinkDescription) (void)shell_link->SetDescription(text(link->pszDescription));
    if (mask & kLinkIcon)
        (void)shell_link->SetIconLocation(text(link->pszIconPath), static_cast<int>(link->nIconIndex));
    if (mask & kLinkWorkingDirectory) (void)shell_link->SetWorkingDirectory(text(link->pszWorkingDirectory));
    if (mask & kLinkShowCommand) (void)shell_link->SetShowCmd(static_cast<int>(link->nShowCommand));
    if (mask & kLinkHotKey) (void)shell_link->SetHotkey(link->wHotKey);
    hr = api.QueryPersist(*shell_link);
    if (hr < 0) {
        SetText(errorText, u"CreateShortcut(), QueryInterface() failed");
        if (errorValue) *errorValue = static_cast<std::uint32_t>(hr);
        return kInternalError;
    }
    Code rc = CreateLinkPath(path, errorText);
    if (rc != kOk) return rc;
    hr = shell_link->Save(path, true);
    if (hr < 0) {
        SetText(errorText, u"CreateShortcut(), Save() failed");
        if (errorValue) *errorValue = static_cast<std::uint32_t>(hr);
        return kInternalError;
    }
    *linkPath = path;
    return kOk;
}

TarnStatus KWCreateShortcut(const char16_t* linkFile, const TarnLinkData* link, int startMenuEntry,
                            CTarnText group, CTarnText* errorText, std::uint32_t* errorValue,
                            TarnHostContext* host) {
    if (!host) return kInternalError;
    try {
        std::u16string path, text;
        Code rc = CreateShortcut(linkFile, link, startMenuEntry, group.c_str(), &path, &text, errorValue);
        if (rc != kOk) {
            if (errorText) *errorText = CTarnText(std::u16string_view(text));
            return rc;
        }
        return qx::setup::shell::WriteRecord(host, u"KWCreateShortcut(" + path + u")");
    } catch (const std::exception&) {
        return kInternalError;
    }
}
