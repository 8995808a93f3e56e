/*
 * Maps Windows-style privileges to Linux capabilities, reads registry values with bounds and
 * fallbacks, and combines backup results up a node tree. The registry readers work on local
 * buffers and write the caller's output only after a successful read, except that RegQueryStringOr
 * stores its fallback first. The functions here share no state of their own; what they change
 * lives in the process, the registry handles or the caller's objects.
 */
#include "backup/outside/bk_system.h"

#include <sys/capability.h>

#include <cstdio>
#include <cstring>

#include "platform/text/text.h"
#include "platform/win/error_text.h"

namespace {
constexpr std::size_t kRegStringChars = 260;
constexpr DWORD kErrorPrivilegeNotHeld = 1314;

// The capabilities that stand for a Windows privilege.
bool CapabilitiesFor(std::u16string_view name, std::vector<cap_value_t>* caps) {
    if (qx::text::EqualsNoCase(name, u"SeBackupPrivilege")) {
        *caps = {CAP_DAC_READ_SEARCH};
    } else if (qx::text::EqualsNoCase(name, u"SeRestorePrivilege")) {
        *caps = {CAP_DAC_OVERRIDE, CAP_FOWNER, CAP_CHOWN};
    } else {
        return false;
    }
    return true;
}
}  // namespace

int EnablePrivilege(const char16_t* name, _KWbkp_tErr* err) {
    std::vector<cap_value_t> caps;
    if (!name || !CapabilitiesFor(name, &caps)) {
        if (err) *err = {3, ERROR_INVALID_PARAMETER};
        return kBkPrivilegeFailed;
    }
    cap_t state = cap_get_proc();
    if (!state) {
        if (err) *err = {3, kErrorPrivilegeNotHeld};
        return kBkPrivilegeFailed;
    }
    bool permitted = true;
    for (cap_value_t c : caps) {
        cap_flag_value_t v = CAP_CLEAR;
        // Every capability of the set has to be permitted. For "SeRestorePrivilege" one missing
        // out of three means that none is raised.
        if (cap_get_flag(state, c, CAP_PERMITTED, &v) != 0 || v != CAP_SET) permitted = false;
    }
    int rc = 0;
    // cap_set_flag edits only the copy in "state"; nothing takes effect until cap_set_proc, which
    // is why the permitted check comes first.
    if (!permitted ||
        cap_set_flag(state, CAP_EFFECTIVE, static_cast<int>(caps.size()), caps.data(), CAP_SET) != 0 ||
        cap_set_proc(state) != 0) {
        if (err) *err = {3, kErrorPrivilegeNotHeld};
        rc = kBkPrivilegeFailed;
    }
    cap_free(state);
    return rc;
}

void DisableAllPrivileges() {
    cap_t state = cap_get_proc();
    if (!state) return;
    // Only the effective set is cleared. The permitted set remains, so EnablePrivilege can raise a
    // capability again later.
    cap_clear_flag(state, CAP_EFFECTIVE);
    cap_set_proc(state);
    cap_free(state);
}

LSTATUS RegQueryString(HKEY key, const char16_t* name, char16_t* buffer) {
    char16_t value[kRegStringChars + 1] = {};
    // One unit is held back for the terminator, since registry text may be stored without one: 522
    // bytes minus 2 leaves 520, or 260 characters.
    DWORD bytes = sizeof(value) - sizeof(char16_t);
    DWORD type = 0;
    const LSTATUS rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes);
    if (rc != ERROR_SUCCESS) return rc;
    value[std::min<std::size_t>(bytes / sizeof(char16_t), kRegStringChars)] = 0;
    std::memcpy(buffer, value, sizeof(value));
    return ERROR_SUCCESS;
}

LSTATUS RegQueryDword(HKEY key, const char16_t* name, DWORD* out) {
    DWORD value = 0, bytes = sizeof value, type = 0;
    const LSTATUS rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes);
    if (rc != ERROR_SUCCESS) return rc;
    // A shorter value is read without an error but would fill only part of the number. The size
    // decides here; the type is not looked at.
    if (bytes != sizeof value) return ERROR_INVALID_DATA;
    *out = value;
    return ERROR_SUCCESS;
}

bool RegQueryStringOr(HKEY root, const char16_t* subkey, const char16_t* name, BKString* out,
                      const char16_t* fallback) {
    *out = fallback;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, subkey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD type = 0, bytes = 0;
    bool got = false;
    // The first query passes no buffer and gets only the type and size, so the string can be
    // allocated to fit.
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
        std::u16string value(bytes / sizeof(char16_t) + 1, u'\0');
        DWORD size = bytes;
        if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) ==
            ERROR_SUCCESS) {
            // The stored size usually includes the terminator. "D:\backup" takes 20 bytes, or 10
            // units, and is cut to 9 characters.
            value.resize(qx::text::LengthBounded(value.c_str(), size / sizeof(char16_t)));
            *out = BKString(std::u16string_view(value));
            got = true;
        }
    }
    RegCloseKey(key);
    return got;
}

LSTATUS BKRegKey::Open(HKEY root, const char16_t* subkey, REGSAM access) {
    // The old key must be closed first, or its handle would be lost when key_ is overwritten.
    Close();
    return RegOpenKeyExW(root, subkey, 0, access, &key_);
}

void BKRegKey::Close() {
    if (key_) RegCloseKey(key_);
    key_ = nullptr;
}

bool IsPlatformType3() {
    BKRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Dravik\\Base\\Configuration\\Platform", KEY_READ) != 0)
        return true;
    DWORD type = 0;
    if (key.QueryDword(u"Type", &type) != 0) return true;
    return type == 3;
}

std::string HexDump(const std::uint8_t* block) {
    std::string out;
    char hex[4];
    for (int i = 0; i < 30; ++i) {
        std::snprintf(hex, sizeof hex, "%02X ", block[i]);
        out += hex;
    }
    return out;
}

BKString Win32ErrorText(DWORD code) {
    return BKString(std::u16string_view(qx::win::SystemErrorText(code)));
}

std::uint32_t CombineStatus(std::uint32_t a, std::uint32_t b) {
    // Zero means no status yet and must be handled before the comparison; otherwise 1 with 0 would
    // count as a mix and give partial success.
    if (b == 0) return a;
    if (a == 0) return b;
    if (a == b) return a;
    if (a == KWbkp_cFAILURE || b == KWbkp_cFAILURE) return KWbkp_cFAILURE;
    return KWbkp_cPARTSUCCESS;
}

void ReplaceChar(char16_t* text, char16_t from, char16_t to, int limit) {
    if (!text || limit < 0) return;
    for (int i = 0; i <= limit && text[i]; ++i)
        if (text[i] == from) text[i] = to;
}

// The node's own status is the starting value. Running this again on an unchanged tree gives the
// same result, because failure and partial success absorb what they already include and the error
// is a maximum.
void RollUpBackupResults(CKWbkp_Node* node) {
    if (!node) return;
    for (std::uint32_t i = 0; i < node->Children().GetCount(); ++i) {
        CKWbkp_Node* child = node->Children().GetAt(i);
        RollUpBackupResults(child);
        node->backup_result.status = CombineStatus(node->backup_result.status, child->backup_result.status);
        node->backup_result.error = std::max(node->backup_result.error, child->backup_result.error);
    }
}
