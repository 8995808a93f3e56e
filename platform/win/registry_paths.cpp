// qx::reg: the registry on full key paths, for code that reads or writes one
// value at a time.
#include <cstring>

#include "platform/text/text.h"
#include "platform/win/internal/registry_text.h"
#include "platform/win/registry.h"

namespace qx::reg {
namespace {

struct RootName {
    std::u16string_view name;
    HKEY key;
};

// SplitPath scans these rows from the top and compares the text before the first backslash, so a
// new spelling needs only a new row. HKEY_CURRENT_CONFIG and HKEY_DYN_DATA have no short form
// here.
const RootName kRoots[] = {
    {u"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {u"HKLM", HKEY_LOCAL_MACHINE},
    {u"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {u"HKCU", HKEY_CURRENT_USER},
    {u"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    {u"HKCR", HKEY_CLASSES_ROOT},
    {u"HKEY_USERS", HKEY_USERS},
    {u"HKU", HKEY_USERS},
    {u"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
    {u"HKEY_DYN_DATA", HKEY_DYN_DATA},
};

// An open key that closes itself.
class Key {
  public:
    ~Key() {
        if (h_) RegCloseKey(h_);
    }
    HKEY* out() { return &h_; }
    HKEY get() const { return h_; }

  private:
    HKEY h_ = nullptr;
};

// Splits the path, then opens or creates the key below its root. An unknown root gives
// ERROR_INVALID_PARAMETER, which ToStatus turns into InvalidArgument, and leaves the key null so
// that its destructor closes nothing.
LSTATUS Open(std::u16string_view path, REGSAM sam, bool create, Key* key) {
    HKEY root;
    std::u16string sub;
    if (!SplitPath(path, &root, &sub)) return ERROR_INVALID_PARAMETER;
    if (create) return RegCreateKeyExW(root, sub.c_str(), 0, nullptr, 0, sam, nullptr, key->out(), nullptr);
    return RegOpenKeyExW(root, sub.c_str(), 0, sam, key->out());
}

// Reads a value; ERROR_FILE_NOT_FOUND when the key or value is missing, any
// other result is the store's failure.
LSTATUS Read(std::u16string_view key_path, std::u16string_view name,
             std::pair<DWORD, std::vector<BYTE>>* out) {
    Key key;
    if (LSTATUS rc = Open(key_path, KEY_QUERY_VALUE, false, &key); rc != ERROR_SUCCESS) return rc;
    // The view need not end in a NUL, but the API takes a C string, hence the copy.
    std::u16string n(name);
    // The value may change between the size query and the read: ask again then.
    LSTATUS rc = ERROR_MORE_DATA;
    // Only ERROR_MORE_DATA from the second query leads to another round; success or another
    // failure ends the loop. After four rounds of a value that keeps growing, the caller gets
    // ERROR_MORE_DATA.
    for (int attempt = 0; attempt < 4 && rc == ERROR_MORE_DATA; ++attempt) {
        DWORD type = 0, bytes = 0;
        rc = RegQueryValueExW(key.get(), n.c_str(), nullptr, &type, nullptr, &bytes);
        if (rc != ERROR_SUCCESS) return rc;
        std::vector<BYTE> data(bytes);
        rc = RegQueryValueExW(key.get(), n.c_str(), nullptr, &type, data.data(), &bytes);
        if (rc != ERROR_SUCCESS) continue;
        // The second query reports the bytes it copied, which can be fewer than the first one
        // announced if the value shrank, so the tail is cut: 14 announced and 6 copied leaves 6.
        data.resize(bytes);
        *out = std::make_pair(type, std::move(data));
    }
    return rc;
}

// Drops the error code: a missing value and a failing store both come out as nullopt. The Get
// functions build on this, while those returning a Result go through ReadRaw to keep the
// difference.
std::optional<std::pair<DWORD, std::vector<BYTE>>> Read(std::u16string_view key_path,
                                                        std::u16string_view name) {
    std::pair<DWORD, std::vector<BYTE>> v;
    if (Read(key_path, name, &v) != ERROR_SUCCESS) return std::nullopt;
    return v;
}

// Stored strings may lack their terminator or carry several: the text ends at
// the first NUL, as a C reader of the value would see it.
std::u16string StoredString(const std::vector<BYTE>& d) {
    std::u16string out;
    // Takes two bytes at a time, low byte first, and ignores an odd last byte: 78 00 79 gives "x".
    for (std::size_t i = 0; i + 1 < d.size(); i += 2) {
        char16_t c = static_cast<char16_t>(d[i] | (d[i + 1] << 8));
        if (c == 0) break;
        out.push_back(c);
    }
    return out;
}

Status ReadStatus(LSTATUS rc, std::u16string_view key_path, std::u16string_view name) {
    return ToStatus(rc, "read " + qx::text::ToUtf8(key_path) + "\\" + qx::text::ToUtf8(name));
}

// Common end of all the Set functions. It opens with create, so a write also makes a missing key,
// and the status text tells a failed open from a failed set.
Status Write(std::u16string_view key_path, std::u16string_view name, DWORD type,
             const std::vector<BYTE>& data) {
    Key key;
    LSTATUS rc = Open(key_path, KEY_SET_VALUE | KEY_CREATE_SUB_KEY, true, &key);
    if (rc != ERROR_SUCCESS) return ToStatus(rc, "open " + qx::text::ToUtf8(key_path));
    std::u16string n(name);
    rc = RegSetValueExW(key.get(), n.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size()));
    return ToStatus(rc, "set " + qx::text::ToUtf8(key_path) + "\\" + qx::text::ToUtf8(name));
}

}  // namespace

// Matches the root without regard to case and leaves both outputs untouched on false.
// HKLM\SOFTWARE\X gives HKEY_LOCAL_MACHINE and SOFTWARE\X; a bare HKLM has no backslash, so head
// is the whole path and the subkey is empty.
bool SplitPath(std::u16string_view path, HKEY* root, std::u16string* subkey) {
    std::size_t sep = path.find(u'\\');
    std::u16string_view head = path.substr(0, sep);
    for (const RootName& r : kRoots) {
        if (qx::text::EqualsNoCase(head, r.name)) {
            *root = r.key;
            *subkey =
                sep == std::u16string_view::npos ? std::u16string() : std::u16string(path.substr(sep + 1));
            return true;
        }
    }
    return false;
}

std::optional<std::u16string> GetString(std::u16string_view key_path, std::u16string_view name) {
    auto v = Read(key_path, name);
    if (!v || (v->first != REG_SZ && v->first != REG_EXPAND_SZ)) return std::nullopt;
    return StoredString(v->second);
}

std::optional<DWORD> GetDword(std::u16string_view key_path, std::u16string_view name) {
    auto v = Read(key_path, name);
    if (!v || v->first != REG_DWORD || v->second.size() != 4) return std::nullopt;
    const std::vector<BYTE>& d = v->second;
    // Puts the bytes together low first: 1d a2 00 00 gives 0xA21D, or 41501. The top byte is
    // widened to DWORD before its shift because a byte promotes to int, where 0x80 or more would
    // reach the sign bit.
    return static_cast<DWORD>(d[0] | d[1] << 8 | d[2] << 16 | static_cast<DWORD>(d[3]) << 24);
}

namespace {

// Splits at each NUL and stops at an empty entry: the 16-bit units a 0 b 0 0 give a and b, and
// whatever follows is ignored.
std::vector<std::u16string> MultiStrings(const std::vector<BYTE>& d) {
    std::vector<std::u16string> out;
    std::u16string cur;
    for (std::size_t i = 0; i + 1 < d.size(); i += 2) {
        char16_t c = static_cast<char16_t>(d[i] | (d[i + 1] << 8));
        if (c != 0) {
            cur.push_back(c);
        } else if (cur.empty()) {
            break;  // the list's end
        } else {
            out.push_back(std::move(cur));
            cur.clear();
        }
    }
    // Keeps a last entry that was stored without its terminator.
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
}

}  // namespace

std::optional<std::vector<std::u16string>> GetMultiString(std::u16string_view key_path,
                                                          std::u16string_view name) {
    auto v = Read(key_path, name);
    if (!v || v->first != REG_MULTI_SZ) return std::nullopt;
    return MultiStrings(v->second);
}

Result<std::vector<std::u16string>> ReadMultiString(std::u16string_view key_path, std::u16string_view name) {
    auto raw = ReadRaw(key_path, name);
    if (!raw.ok()) return raw.status();
    if (raw->first != REG_MULTI_SZ) {
        return Status::NotFound("read " + qx::text::ToUtf8(key_path) + "\\" + qx::text::ToUtf8(name) +
                                ": not a multi-string");
    }
    return MultiStrings(raw->second);
}

std::optional<std::pair<DWORD, std::vector<BYTE>>> GetRaw(std::u16string_view key_path,
                                                          std::u16string_view name) {
    return Read(key_path, name);
}

Result<std::pair<DWORD, std::vector<BYTE>>> ReadRaw(std::u16string_view key_path, std::u16string_view name) {
    std::pair<DWORD, std::vector<BYTE>> v;
    if (LSTATUS rc = Read(key_path, name, &v); rc != ERROR_SUCCESS) return ReadStatus(rc, key_path, name);
    return v;
}

Result<std::u16string> ReadString(std::u16string_view key_path, std::u16string_view name) {
    auto raw = ReadRaw(key_path, name);
    if (!raw.ok()) return raw.status();
    if (raw->first != REG_SZ && raw->first != REG_EXPAND_SZ) {
        return Status::NotFound("read " + qx::text::ToUtf8(key_path) + "\\" + qx::text::ToUtf8(name) +
                                ": not a string");
    }
    return StoredString(raw->second);
}

Result<DWORD> ReadDword(std::u16string_view key_path, std::u16string_view name) {
    auto raw = ReadRaw(key_path, name);
    if (!raw.ok()) return raw.status();
    const std::vector<BYTE>& d = raw->second;
    if (raw->first != REG_DWORD || d.size() != 4) {
        return Status::NotFound("read " + qx::text::ToUtf8(key_path) + "\\" + qx::text::ToUtf8(name) +
                                ": not a DWORD");
    }
    return static_cast<DWORD>(d[0] | d[1] << 8 | d[2] << 16 | static_cast<DWORD>(d[3]) << 24);
}

Status SetString(std::u16string_view key_path, std::u16string_view name, std::u16string_view value,
                 DWORD type) {
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return Status::InvalidArgument("SetString takes REG_SZ or REG_EXPAND_SZ");
    // StoredString stops at the first NUL, so text after it could not be read back.
    if (value.find(u'\0') != std::u16string_view::npos) return Status::InvalidArgument("string holds a NUL");
    return Write(key_path, name, type, qx::win::internal::EncodeRegString(value));
}

Status SetDword(std::u16string_view key_path, std::u16string_view name, DWORD value) {
    std::vector<BYTE> d{static_cast<BYTE>(value), static_cast<BYTE>(value >> 8),
                        static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 24)};
    return Write(key_path, name, REG_DWORD, d);
}

Status SetMultiString(std::u16string_view key_path, std::u16string_view name,
                      const std::vector<std::u16string>& values) {
    for (const auto& v : values) {
        // An empty entry is the list's end for MultiStrings: of a, empty, b only a would come
        // back. An empty list itself passes, since the loop has nothing to refuse.
        if (v.empty() || v.find(u'\0') != std::u16string::npos) {
            return Status::InvalidArgument("multi-string entries must be non-empty and hold no NUL");
        }
    }
    return Write(key_path, name, REG_MULTI_SZ, qx::win::internal::EncodeRegMultiString(values));
}

// Passes type and bytes on as given, without the checks of SetString and SetMultiString; the store
// may still refuse them, and its error becomes the status.
Status SetRaw(std::u16string_view key_path, std::u16string_view name, DWORD type,
              const std::vector<BYTE>& data) {
    return Write(key_path, name, type, data);
}

// A missing key and a missing value both count as done, so a repeated delete succeeds. The key is
// opened without create, so a delete never leaves a new empty key behind.
Status DeleteValue(std::u16string_view key_path, std::u16string_view name) {
    Key key;
    LSTATUS rc = Open(key_path, KEY_SET_VALUE, false, &key);
    if (rc == ERROR_FILE_NOT_FOUND) return Status::Ok();
    if (rc != ERROR_SUCCESS) return ToStatus(rc, "open " + qx::text::ToUtf8(key_path));
    std::u16string n(name);
    rc = RegDeleteValueW(key.get(), n.c_str());
    if (rc == ERROR_FILE_NOT_FOUND) return Status::Ok();
    return ToStatus(rc, "delete " + qx::text::ToUtf8(name));
}

Status DeleteKeyTree(std::u16string_view key_path) {
    HKEY root;
    std::u16string sub;
    if (!SplitPath(key_path, &root, &sub)) return Status::InvalidArgument("unknown registry root");
    // HKLM and HKLM with one trailing backslash both give an empty subkey. They must stop here,
    // because RegDeleteTreeW with an empty subkey clears everything below the root.
    if (sub.empty()) return Status::InvalidArgument("a root key cannot be deleted");
    LSTATUS rc = RegDeleteTreeW(root, sub.c_str());
    if (rc == ERROR_FILE_NOT_FOUND) return Status::Ok();
    return ToStatus(rc, "delete " + qx::text::ToUtf8(key_path));
}

// Turns a registry code into a Status whose text holds the context and, if there is one,
// LastErrorText. A missing key or value becomes NotFound; codes without a case here, such as
// ERROR_MORE_DATA from a read that ran out of rounds, become IoError.
Status ToStatus(LSTATUS rc, std::string_view context) {
    std::string what(context);
    std::string detail = LastErrorText();
    if (!detail.empty()) what += ": " + detail;
    switch (rc) {
        case ERROR_SUCCESS:
            return Status::Ok();
        case ERROR_FILE_NOT_FOUND:
            return Status::NotFound(what + ": not found");
        case ERROR_INVALID_PARAMETER:
        case ERROR_INVALID_HANDLE:
        case ERROR_ACCESS_DENIED:
            return Status::InvalidArgument(what + ": registry error " + std::to_string(rc));
        case ERROR_REGISTRY_CORRUPT:
            return Status::Corruption(what);
        default:
            return Status::IoError(what + ": registry error " + std::to_string(rc));
    }
}

}  // namespace qx::reg
