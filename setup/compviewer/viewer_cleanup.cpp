// The superseded-package clean-up.
#include "setup/compviewer/viewer_cleanup.h"

#include "platform/text/text.h"
#include "platform/win/fs/files.h"
#include "platform/win/registry.h"
#include "setup/framework/setup_utils.h"

namespace {

constexpr char16_t kVersionKey[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr char16_t kServicePackValue[] = u"CSDVersion";
// The limit is in bytes and makes room for 260 UTF-16 units of two bytes each.
constexpr DWORD kMaxServicePackBytes = 520;
constexpr size_t kServicePackPrefix = 13;    // "Service Pack "
// The largest nine-digit number, 999,999,999, is below the int limit of 2,147,483,647; a tenth
// digit could pass it.
constexpr size_t kMaxServicePackDigits = 9;  // a number that fits an int

constexpr char16_t kSetupKey[] = u"SOFTWARE\\Dravik\\Setup";

// The three strings build a package's registry key; the id alone also names its backup folder and
// its patch log.
struct Superseded {
    const char16_t* manufacturer;
    const char16_t* product;
    const char16_t* id;
};
constexpr Superseded kSuperseded[] = {
    {u"Dravik", u"PEP: KW731846G052S", u"KW731846G052S"},
    {u"Dravik", u"PEP: KW731846G083S", u"KW731846G083S"},
    {u"Dravik", u"PEP: QX469205G071S", u"QX469205G071S"},
};
constexpr const char16_t* kRootFiles[] = {u"mstapi.dll", u"mstapi.ntr"};
constexpr const char16_t* kRebootDeletes[] = {
    u"d:\\winnt\\system32\\kwKW580274G094SVTGConfig.cpl",
    u"d:\\winnt\\system32\\kwKW580274G094SDSEControlApplet.cpl",
};

}  // namespace

// Skips the first 13 characters by count, without comparing them, and reads the digits that
// follow. "Service Pack 12a" leaves "12a", of which two digits count, so the result is 12.
int ServicePackNumber(const std::u16string& text) {
    if (text.size() <= kServicePackPrefix) return -1;
    std::u16string_view rest = std::u16string_view(text).substr(kServicePackPrefix);
    size_t digits = 0;
    while (digits < rest.size() && qx::text::IsDigit(rest[digits])) ++digits;
    if (digits == 0 || digits > kMaxServicePackDigits) return -1;
    auto n = qx::text::ParseInt(rest.substr(0, digits));
    return n ? static_cast<int>(*n) : -1;
}

bool ServicePackAtLeast(int minimum) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kVersionKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    BYTE data[kMaxServicePackBytes + 2] = {};
    DWORD type = 0, size = kMaxServicePackBytes;
    LSTATUS rc = RegQueryValueExW(key, kServicePackValue, nullptr, &type, data, &size);
    RegCloseKey(key);
    // A missing value, one longer than the buffer and one of another type all end here, so the
    // clean-up does not run.
    if (rc != ERROR_SUCCESS || type != REG_SZ) return false;
    std::u16string text(reinterpret_cast<const char16_t*>(data), size / sizeof(char16_t));
    while (!text.empty() && text.back() == u'\0') text.pop_back();
    int number = ServicePackNumber(text);
    // The first test keeps a text without a number, -1, from passing when "minimum" is itself
    // negative.
    return number >= 0 && number >= minimum;
}

// "installRoot" must end with a backslash, since names are appended to it directly. Each deletion
// stands alone: one that fails or finds nothing does not stop the rest.
void RemoveSupersededPackages(const std::u16string& installRoot) {
    for (const Superseded& s : kSuperseded) {
        std::u16string key = std::u16string(kSetupKey) + u"\\Patch Info\\$" + s.manufacturer + u"$" +
                             s.product + u"$" + s.id + u"$";
        (void)DeleteRegistryTree(HKEY_LOCAL_MACHINE, key.c_str());
        std::u16string folder = installRoot + u"patch\\kw" + s.id;
        (void)DeleteDirectoryTree(folder.c_str());
        std::u16string log = installRoot + u"kw" + s.id + u".ntp";
        (void)DeleteFileW(log.c_str());
    }
    for (const char16_t* name : kRootFiles) (void)DeleteFileW((installRoot + name).c_str());
    // A null target together with the delay flag asks the system to delete the file at the next
    // restart. These paths are absolute and do not follow "installRoot".
    for (const char16_t* path : kRebootDeletes) (void)MoveFileExW(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}
