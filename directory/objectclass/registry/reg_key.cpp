// The registry key object and the read and write routines of the registry-backed classes.
#include "directory/objectclass/registry/reg_key.h"

#include <cstring>

// Opens nothing yet. A base path longer than kRegKeyMaxPathChars is cut without an error. The root
// handle is only used, never closed here.
CQXRegKey::CQXRegKey(HKEY root, std::u16string_view base)
    : base_path_(base.substr(0, kRegKeyMaxPathChars)), root_(root) {}

// A flush error is lost here, so a writer that needs it must call Close itself, as the write
// routines below do.
CQXRegKey::~CQXRegKey() {
    Close();
}

// Closes what was open first, so one object can serve many reads and writes. The base key is
// opened, then the subkey beneath it; on any failure nothing stays open.
LSTATUS CQXRegKey::OpenOrCreate(REGSAM access, const char16_t* subkey, bool create) {
    Close();
    const bool has_sub = subkey != nullptr && subkey[0] != u'\0';
    // When a subkey follows, the base is only a step on the way and needs read access alone; the
    // requested access applies to the subkey.
    const REGSAM base_access = has_sub ? KEY_READ : access;
    LSTATUS rc = create ? RegCreateKeyExW(root_, base_path_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                          KEY_ALL_ACCESS, nullptr, &base_, nullptr)
                        : RegOpenKeyExW(root_, base_path_.c_str(), 0, base_access, &base_);
    if (rc != ERROR_SUCCESS) {
        base_ = nullptr;
        return rc;
    }
    base_open_ = true;
    // Queries and writes go through current_: the base key, unless a subkey is opened below.
    current_ = base_;
    if (!has_sub) return ERROR_SUCCESS;
    rc = create ? RegCreateKeyExW(base_, subkey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                  &sub_, nullptr)
                : RegOpenKeyExW(base_, subkey, 0, access, &sub_);
    if (rc != ERROR_SUCCESS) {
        sub_ = nullptr;
        // sub_open_ is still false at this point, so this closes the base key alone.
        Close();
        return rc;
    }
    sub_open_ = true;
    current_ = sub_;
    return ERROR_SUCCESS;
}

LSTATUS CQXRegKey::Open(REGSAM access, const char16_t* subkey) {
    return OpenOrCreate(access, subkey, false);
}

LSTATUS CQXRegKey::Create(const char16_t* subkey) {
    return OpenOrCreate(KEY_ALL_ACCESS, subkey, true);
}

LSTATUS CQXRegKey::Query(const char16_t* name, DWORD* type, std::vector<BYTE>& data) {
    if (current_ == nullptr) return ERROR_BADKEY;
    // Ask for the size first so that a value of any stored size is read whole.
    DWORD bytes = 0;
    LSTATUS rc = RegQueryValueExW(current_, name, nullptr, type, nullptr, &bytes);
    if (rc != ERROR_SUCCESS) return rc;
    // The text "600" with its NUL asks for 8 bytes. If the value grows between the two calls, the
    // second one fails and its code is returned.
    data.assign(bytes, 0);
    rc = RegQueryValueExW(current_, name, nullptr, type, data.empty() ? nullptr : data.data(), &bytes);
    if (rc == ERROR_SUCCESS) data.resize(bytes);
    return rc;
}

namespace {

// The texts of "data" read as UTF-16 units: NUL-ended texts, the list ended by an empty one.
std::vector<std::u16string> Texts(const std::vector<BYTE>& data) {
    std::vector<std::u16string> out;
    std::u16string current;
    // Takes two bytes at a time, low byte first; an odd last byte is ignored. The units a, NUL, b,
    // NUL, NUL give {"a", "b"}.
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (c != u'\0') {
            current += c;
            continue;
        }
        if (current.empty()) return out;
        out.push_back(current);
        current.clear();
    }
    // Keeps a last text that was stored without its NUL.
    if (!current.empty()) out.push_back(current);
    return out;
}

// The reverse of Texts: low byte first whatever the machine's byte order, so 0x0041 becomes 41 00.
std::vector<BYTE> Bytes(const std::u16string& units) {
    std::vector<BYTE> out;
    out.reserve(units.size() * 2);
    for (char16_t c : units) {
        out.push_back(static_cast<BYTE>(c & 0xFF));
        out.push_back(static_cast<BYTE>(c >> 8));
    }
    return out;
}

}  // namespace

LSTATUS CQXRegKey::QueryValue(const char16_t* name, std::u16string& out) {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    LSTATUS rc = Query(name, &type, data);
    if (rc != ERROR_SUCCESS) return rc;
    // A value of another type is refused, and "out" keeps what it held.
    if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
    std::vector<std::u16string> texts = Texts(data);
    // Empty data is a valid value and reads as an empty string.
    out = texts.empty() ? std::u16string() : texts.front();
    return ERROR_SUCCESS;
}

LSTATUS CQXRegKey::QueryMultiValue(const char16_t* name, std::vector<std::u16string>& out) {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    LSTATUS rc = Query(name, &type, data);
    if (rc != ERROR_SUCCESS) return rc;
    if (type != REG_MULTI_SZ && type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
    out = Texts(data);
    // A single-string value counts as a list of one; texts after its first NUL are dropped.
    if (type != REG_MULTI_SZ && out.size() > 1) out.resize(1);
    return ERROR_SUCCESS;
}

LSTATUS CQXRegKey::SetValue(const char16_t* name, std::u16string_view text) {
    if (current_ == nullptr) return ERROR_BADKEY;
    std::u16string units(text);
    // The NUL is part of the stored size, so "600" is written as 8 bytes.
    units += u'\0';
    std::vector<BYTE> data = Bytes(units);
    return RegSetValueExW(current_, name, 0, REG_SZ, data.data(), static_cast<DWORD>(data.size()));
}

LSTATUS CQXRegKey::SetMultiValue(const char16_t* name, const std::vector<std::u16string>& texts) {
    if (current_ == nullptr) return ERROR_BADKEY;
    std::u16string units;
    for (const std::u16string& t : texts) {
        if (t.empty()) continue;  // an empty text would end the list early
        units += t;
        units += u'\0';
    }
    // The additional NUL ends the list: {"a", "b"} becomes 5 units, 10 bytes. An empty list is
    // this NUL alone and reads back as no texts.
    units += u'\0';
    std::vector<BYTE> data = Bytes(units);
    return RegSetValueExW(current_, name, 0, REG_MULTI_SZ, data.data(), static_cast<DWORD>(data.size()));
}

// Flushes and closes the subkey before its base, and closes each even when its flush fails. The
// first error is returned. A second call finds nothing open and returns success.
LSTATUS CQXRegKey::Close() {
    LSTATUS first = ERROR_SUCCESS;
    if (sub_open_) {
        LSTATUS rc = RegFlushKey(sub_);
        if (first == ERROR_SUCCESS) first = rc;
        RegCloseKey(sub_);
    }
    if (base_open_) {
        LSTATUS rc = RegFlushKey(base_);
        if (first == ERROR_SUCCESS) first = rc;
        RegCloseKey(base_);
    }
    sub_ = base_ = current_ = nullptr;
    sub_open_ = base_open_ = false;
    return first;
}

// Splits at the last backslash: "KTRZ\T\Idle Timeout" gives "KTRZ\T" and "Idle Timeout". "AtTop"
// gives an empty subkey, which makes Open stay on the base key.
void SplitRegLocation(std::u16string_view location, std::u16string& subkey, std::u16string& name) {
    std::size_t slash = location.rfind(u'\\');
    if (slash == std::u16string_view::npos) {
        subkey.clear();
        name.assign(location);
        return;
    }
    subkey.assign(location.substr(0, slash));
    name.assign(location.substr(slash + 1));
}

int ReadRegValue(CQXRegKey& key, std::u16string_view location, std::u16string& out) {
    std::u16string subkey, name;
    SplitRegLocation(location, subkey, name);
    LSTATUS rc = key.Open(KEY_READ, subkey.c_str());
    if (rc == ERROR_SUCCESS) rc = key.QueryValue(name.c_str(), out);
    // The result of Close is ignored, because a read has nothing to flush that could be lost.
    key.Close();
    return rc == ERROR_SUCCESS ? 0 : 1;
}

int ReadRegMultiValue(CQXRegKey& key, std::u16string_view location, std::vector<std::u16string>& out) {
    std::u16string subkey, name;
    SplitRegLocation(location, subkey, name);
    LSTATUS rc = key.Open(KEY_READ, subkey.c_str());
    if (rc == ERROR_SUCCESS) rc = key.QueryMultiValue(name.c_str(), out);
    key.Close();
    return rc == ERROR_SUCCESS ? 0 : 1;
}

int WriteRegValue(CQXRegKey& key, std::u16string_view location, std::u16string_view text) {
    std::u16string subkey, name;
    SplitRegLocation(location, subkey, name);
    // Create also makes keys that do not exist yet, so a first write needs no preparation.
    LSTATUS rc = key.Create(subkey.c_str());
    if (rc == ERROR_SUCCESS) rc = key.SetValue(name.c_str(), text);
    // A failed flush counts as a failed write, so a result of 1 does not prove that the old value
    // is still there.
    LSTATUS closed = key.Close();
    return rc == ERROR_SUCCESS && closed == ERROR_SUCCESS ? 0 : 1;
}

int WriteRegMultiValue(CQXRegKey& key, std::u16string_view location,
                       const std::vector<std::u16string>& texts) {
    std::u16string subkey, name;
    SplitRegLocation(location, subkey, name);
    // The whole list replaces the stored one in a single write; there is no way to add to it.
    LSTATUS rc = key.Create(subkey.c_str());
    if (rc == ERROR_SUCCESS) rc = key.SetMultiValue(name.c_str(), texts);
    LSTATUS closed = key.Close();
    return rc == ERROR_SUCCESS && closed == ERROR_SUCCESS ? 0 : 1;
}
