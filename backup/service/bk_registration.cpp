// Self-registration of the backup service's class under HKEY_CLASSES_ROOT.
#include <string>

#include "backup/service/bk_backup_restore.h"
#include "platform/win/registry.h"

namespace {

constexpr const char16_t* kClsidText = u"{75BE62D3-AA49-41ec-8A9F-ED85570CBA0E}";
constexpr const char16_t* kLibIdText = u"{3D8F38C3-0D04-11D5-B11F-00C04F50FCA7}";
constexpr const char16_t* kClassKey = u"CLSID\\{75BE62D3-AA49-41ec-8A9F-ED85570CBA0E}";
constexpr const char16_t* kTypeLibKey = u"TypeLib\\{3D8F38C3-0D04-11D5-B11F-00C04F50FCA7}";

// Sets value "name" (null: the default value) of HKCR\<path>, creating the key.
LSTATUS Set(const std::u16string& path, const char16_t* name, const std::u16string& value) {
    HKEY key = nullptr;
    LSTATUS rc = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                 &key, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    rc = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
    return rc;
}

LSTATUS DeleteTree(const std::u16string& path) {
    const LSTATUS rc = RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
    return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

}  // namespace

namespace qx::backup::service {

LSTATUS RegisterBackupRestore(const std::u16string& library_path) {
    const std::u16string cls(kClassKey);
    const std::u16string progid(kBkProgId);
    const std::u16string independent(kBkProgIdIndependent);
    if (LSTATUS rc = DeleteTree(cls)) return rc;
    const std::u16string folder = library_path.substr(0, library_path.find_last_of(u"\\/") + 1);
    const struct {
        std::u16string key;
        const char16_t* name;
        std::u16string value;
    } entries[] = {
        {progid, nullptr, u"QXBackupRestore Class"},
        {progid + u"\\CLSID", nullptr, kClsidText},
        {independent, nullptr, u"QXBackupRestore2 Class"},
        {independent + u"\\CLSID", nullptr, kClsidText},
        {independent + u"\\CurVer", nullptr, progid},
        {cls, nullptr, u"QXBackupRestore2 Class"},
        {cls + u"\\ProgID", nullptr, progid},
        {cls + u"\\VersionIndependentProgID", nullptr, independent},
        {cls + u"\\InprocServer32", nullptr, library_path},
        {cls + u"\\InprocServer32", u"ThreadingModel", u"Free"},
        {cls + u"\\TypeLib", nullptr, kLibIdText},
        // The type library: version 1.0, locale 1033, kept in the library itself.
        {std::u16string(kTypeLibKey) + u"\\1.0", nullptr, u"qxvaultsrv 1.0 Type Library"},
        {std::u16string(kTypeLibKey) + u"\\1.0\\409\\win32", nullptr, library_path},
        {std::u16string(kTypeLibKey) + u"\\1.0\\FLAGS", nullptr, u"0"},
        {std::u16string(kTypeLibKey) + u"\\1.0\\HELPDIR", nullptr, folder},
    };
    for (const auto& e : entries)
        if (LSTATUS rc = Set(e.key, e.name, e.value)) return rc;
    return ERROR_SUCCESS;
}

LSTATUS UnregisterBackupRestore() {
    // The class's own key goes with its subkeys; HKCR\CLSID, the root that
    // every class shares, is never touched.
    for (const char16_t* key : {kBkProgId, kBkProgIdIndependent, kTypeLibKey, kClassKey})
        if (LSTATUS rc = DeleteTree(key)) return rc;
    return ERROR_SUCCESS;
}

}  // namespace qx::backup::service
