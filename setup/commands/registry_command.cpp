// RegDBSetKeyValue: the records before each change, the replay of an
// interrupted run, then the change.
#include "setup/commands/registry_command.h"

#include <cstdio>
#include <exception>

#include "platform/win/sys/system.h"
#include "setup/commands/install_records.h"
#include "setup/framework/module_loader.h"
#include "setup/framework/progress_window.h"
#include "setup/framework/setup_utils.h"

using qx::setup::Code;
using qx::setup::kBadArgument;
using qx::setup::kContinue;
using qx::setup::kInternalError;
using qx::setup::kLogAccess;
using qx::setup::kNoMemory;
using qx::setup::kOk;

namespace {

constexpr Code kAncestorNotOpened = 41925;
constexpr Code kValueNotRead = 41926;
constexpr Code kValueNotSet = 41927;

// A record field must come back from the undo's split as it was written.
bool BadField(const char16_t* text) {
    return !text || HasLineBreak(text) || HasRecordSeparator(text);
}

std::u16string Decimal(std::uint32_t n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u", n);
    return std::u16string(buf, buf + std::char_traits<char>::length(buf));
}

std::u16string RootText(HKEY root) {
    return Decimal(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(root)));
}

// "name(root,field,...)" without the line end.
std::u16string Record(const char16_t* name, HKEY root, std::initializer_list<std::u16string_view> fields) {
    std::u16string r = name;
    r += u"(";
    r += RootText(root);
    for (auto f : fields) {
        r += u",";
        r += f;
    }
    return r + u")";
}

std::u16string ValueRecord(const char16_t* name, HKEY root, const char16_t* key, const char16_t* valueName,
                           std::uint32_t type, std::uint32_t size, const std::uint8_t* data) {
    return Record(name, root, {key, valueName, Decimal(type), Decimal(size), RegistryDataText(data, size)});
}

HANDLE SiteLog(TarnHostContext* host) {
    return host->module ? host->module->GetLogFile() : INVALID_HANDLE_VALUE;
}

Code Write(TarnHostContext* host, const std::u16string& record) {
    const std::u16string line = record + u"\r\n";
    return WriteSiteLog(line.c_str(), SiteLog(host)) ? kOk : kLogAccess;
}

// The replay line that is exactly "record" (case-blind) and the lines before
// it go into the log. Returns 0 or 41988 when there is one, 41931 when not.
Code Replay(TarnHostContext* host, const std::u16string& record) {
    if (!host->module || !host->module->pending) return kContinue;
    int position = -1, marker = 0;
    std::u16string rest;
    while (FindLoggedLine(&position, host->module->pending.get(), nullptr, record.c_str(), &rest, &marker)) {
        if (rest.empty()) return CopyLoggedLines(&host->module->pending, position, SiteLog(host), 1);
    }
    return kContinue;
}

// Closes the key on every way out of the steps that hold it.
struct KeyCloser {
    HKEY key = nullptr;
    ~KeyCloser() {
        if (key) RegCloseKey(key);
    }
};

Code SetValue(HKEY root, const char16_t* key, const char16_t* valueName, std::uint32_t type,
              const std::uint8_t* data, std::uint32_t size, TarnHostContext* host) {
    HANDLE heap = GetProcessHeap();
    if (!heap) return kInternalError;
    const std::u16string path(key);
    // Missing ancestors, shallowest first; none is made here.
    for (std::size_t at = path.find(u'\\'); at != std::u16string::npos; at = path.find(u'\\', at + 1)) {
        const std::u16string part = path.substr(0, at);
        HKEY probe = nullptr;
        LSTATUS rc = RegOpenKeyExW(root, part.c_str(), 0, KEY_QUERY_VALUE, &probe);
        if (rc == ERROR_FILE_NOT_FOUND) {
            if (Write(host, Record(u"RegDBCreateKey", root, {part})) != kOk) return kLogAccess;
        } else if (rc != ERROR_SUCCESS) {
            return kAncestorNotOpened;
        } else {
            RegCloseKey(probe);
        }
    }
    KeyCloser open;
    DWORD disposition = 0;
    char16_t keyClass[] = u"Dravik";
    if (RegCreateKeyExW(root, key, 0, keyClass, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &open.key,
                        &disposition) != ERROR_SUCCESS)
        return kInternalError;
    if (disposition == REG_CREATED_NEW_KEY && Write(host, Record(u"RegDBCreateKey", root, {key})) != kOk)
        return kLogAccess;

    DWORD oldSize = 0;
    LSTATUS rc = RegQueryValueExW(open.key, valueName, nullptr, nullptr, nullptr, &oldSize);
    if (rc == ERROR_FILE_NOT_FOUND) {
        if (Write(host, Record(u"RegDBCreateValue", root, {key, valueName})) != kOk) return kLogAccess;
    } else if (rc != ERROR_SUCCESS) {
        return kValueNotRead;
    } else {
        auto* old = static_cast<std::uint8_t*>(HeapAlloc(heap, 0, oldSize + 1));
        if (!old) return kNoMemory;
        DWORD oldType = 0, got = oldSize;
        rc = RegQueryValueExW(open.key, valueName, nullptr, &oldType, old, &got);
        Code written = kOk;
        if (rc == ERROR_SUCCESS)
            written =
                Write(host, ValueRecord(u"RegDBReSetKeyValue", root, key, valueName, oldType, got, old));
        HeapFree(heap, 0, old);
        if (rc != ERROR_SUCCESS) return kValueNotRead;
        if (written != kOk) return kLogAccess;
    }
    if (RegSetValueExW(open.key, valueName, 0, type, data, size) != ERROR_SUCCESS) return kValueNotSet;
    return Write(host, ValueRecord(u"RegDBSetKeyValue", root, key, valueName, type, size, data));
}

}  // namespace

std::u16string RegistryDataText(const std::uint8_t* data, std::uint32_t size) {
    std::u16string text;
    if (!data) return text;
    text.reserve(std::size_t{size} * 2);
    for (std::uint32_t i = 0; i < size; ++i) AppendHexByte(data[i], &text);
    return text;
}

TarnStatus RegDBSetKeyValue(HKEY root, const char16_t* key, const char16_t* valueName, std::uint32_t type,
                            const std::uint8_t* data, std::uint32_t size, TarnHostContext* host) {
    if (BadField(key) || BadField(valueName) || (!data && size != 0)) return kBadArgument;
    if (!host) return kInternalError;
    try {
        Code answer = CheckCancelResume(host->progressWindow, host->parentWindow);
        if (answer != kContinue) return answer;
        Code replayed =
            Replay(host, ValueRecord(u"RegDBSetKeyValue", root, key, valueName, type, size, data));
        if (replayed != kContinue) return replayed;
        answer = CheckCancelResume(host->progressWindow, host->parentWindow);
        if (answer != kContinue) return answer;
        return SetValue(root, key, valueName, type, data, size, host);
    } catch (const std::exception&) {
        return kInternalError;
    }
}
