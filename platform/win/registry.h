// The registry: a hierarchical store of keys and typed values, as Windows has it,
// kept in one SQLite file, registry.db under the runtime root (QX_ROOT). Several
// processes may read and write it at once: every change is one transaction, the
// file runs in WAL mode (a reader never waits for a writer) and a writer waits
// for a busy writer (up to 10 s) instead of failing. Commits are synced
// (synchronous=FULL): a call that returned has its change on disk.
//
// Key and value names are compared without regard to case (ASCII and Latin-1
// letters); they keep the spelling of their first writer. Value data is stored
// byte for byte: strings are UTF-16LE with their terminator, as callers give them.
// Subkeys enumerate in name order (case folded), values in the order they were
// first written; a value rewritten keeps its place.
//
// Thread-safety: every call may be made from any thread; one process-wide SQLite
// connection serves them under a lock. A child process after fork() opens its own.
// Ownership: an HKEY from RegOpenKeyExW/RegCreateKeyExW belongs to the caller
// until RegCloseKey; the predefined roots are never closed.
//
// Errors beyond Windows's own: ERROR_REGISTRY_CORRUPT when registry.db is not a
// registry, ERROR_REGISTRY_IO_FAILED when it cannot be opened or written; the
// calling thread's qx::reg::LastErrorText() then says why.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/status.h"
#include "platform/win/win_types.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;

// The predefined roots. Each is a key of its own in registry.db.
inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(std::uintptr_t{0x80000000});
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(std::uintptr_t{0x80000001});
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(std::uintptr_t{0x80000002});
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(std::uintptr_t{0x80000003});
// Two later roots: their rows are made on first use (their ids are not fixed).
inline HKEY const HKEY_CURRENT_CONFIG = reinterpret_cast<HKEY>(std::uintptr_t{0x80000005});
inline HKEY const HKEY_DYN_DATA = reinterpret_cast<HKEY>(std::uintptr_t{0x80000006});

// Value types: the numbers Windows gives them. DO NOT RENUMBER: stored in registry.db.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

// Access rights. Values are written through a key only when it was opened with
// KEY_SET_VALUE; subkeys are made below it only with KEY_CREATE_SUB_KEY.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// Options of RegCreateKeyExW. Volatile keys are kept like the others (there is
// no reboot of the store to drop them); backup-restore opens with full access.
inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_OPTION_VOLATILE = 1;
inline constexpr DWORD REG_OPTION_BACKUP_RESTORE = 4;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;
inline constexpr DWORD REG_FORCE_RESTORE = 8;

// Named limits (UTF-16 units), as Windows sets them, checked before any storage.
inline constexpr std::size_t kMaxRegKeyNameChars = 255;      // one path component
inline constexpr std::size_t kMaxRegValueNameChars = 16383;  // Windows's own limit
inline constexpr std::size_t kMaxRegPathChars = 4096;        // a whole subkey path
inline constexpr std::size_t kMaxRegValueBytes = 1u << 20;   // keeps the store small
inline constexpr std::size_t kMaxRegKeyDepth = 512;          // recursion bound of tree walks
inline constexpr std::size_t kMaxRegClassChars = 255;        // the class text of a key

// Opens "subkey" (a path of names separated by "\", or null/empty for "key"
// itself) below "key". Returns ERROR_SUCCESS and *result, ERROR_FILE_NOT_FOUND
// when a component is missing, ERROR_INVALID_HANDLE for a bad "key".
LSTATUS RegOpenKeyExW(HKEY key, const char16_t* subkey, DWORD options, REGSAM sam, PHKEY result);

// Opens "subkey" below "key", creating every missing component. OUT:
// *disposition (when given) REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY.
// Every key the call creates (the missing components on the way included)
// keeps "key_class" (null or empty: none; at most kMaxRegClassChars units);
// an existing key keeps its own. "security" is
// accepted and ignored.
LSTATUS RegCreateKeyExW(HKEY key, const char16_t* subkey, DWORD reserved, char16_t* key_class, DWORD options,
                        REGSAM sam, const void* security, PHKEY result, DWORD* disposition);

// Reads value "name" (null or empty: the key's default value). OUT: *type when
// given; *data_bytes always receives the stored size. When "data" is null only
// the size is given; when *data_bytes is smaller than the value, ERROR_MORE_DATA
// and nothing is copied. REQUIRES: data_bytes is non-null when data is.
LSTATUS RegQueryValueExW(HKEY key, const char16_t* name, DWORD* reserved, DWORD* type, BYTE* data,
                         DWORD* data_bytes);

// Writes value "name" of "type" with "bytes" bytes of "data" (stored as given).
// ERROR_INVALID_PARAMETER for a REG_DWORD that is not 4 bytes or a value above
// kMaxRegValueBytes; ERROR_ACCESS_DENIED without KEY_SET_VALUE.
LSTATUS RegSetValueExW(HKEY key, const char16_t* name, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD bytes);

LSTATUS RegDeleteValueW(HKEY key, const char16_t* name);

// Deletes "subkey" of "key" with its values. As on Windows it refuses a key that
// still has subkeys (ERROR_ACCESS_DENIED); RegDeleteTreeW removes a whole tree.
LSTATUS RegDeleteKeyW(HKEY key, const char16_t* subkey);
// Deletes "subkey" (null: everything below "key", which itself stays) with all
// its subkeys and values, in one transaction.
LSTATUS RegDeleteTreeW(HKEY key, const char16_t* subkey);

// Enumerates subkey "index" (0 up). "name_chars" in: capacity of "name" in
// units; out: length without the terminator. ERROR_MORE_DATA when it does not
// fit; ERROR_NO_MORE_ITEMS past the end. The subkey's class: with "class_chars"
// given, *class_chars in is the capacity of "key_class" in units and out the
// class length; a class that does not fit gives ERROR_MORE_DATA (the name is
// given); a null "key_class" asks for the length only. Time is given as zero.
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, char16_t* name, DWORD* name_chars, DWORD* reserved,
                      char16_t* key_class, DWORD* class_chars, FILETIME* last_write);

// Enumerates value "index" with the same size protocol for its name (units) and
// its data (bytes) as RegQueryValueExW.
LSTATUS RegEnumValueW(HKEY key, DWORD index, char16_t* name, DWORD* name_chars, DWORD* reserved, DWORD* type,
                      BYTE* data, DWORD* data_bytes);

// Counts of "key": subkeys, longest subkey name (units), values, longest value
// name (units), longest value data (bytes), longest subkey class (an upper
// bound in units). Any OUT may be null. The key's class follows the protocol
// of RegEnumKeyExW: a zero class buffer gives ERROR_MORE_DATA when the key has
// a class, with every other OUT filled in.
LSTATUS RegQueryInfoKeyW(HKEY key, char16_t* key_class, DWORD* class_chars, DWORD* reserved, DWORD* subkeys,
                         DWORD* max_subkey_chars, DWORD* max_class_chars, DWORD* values,
                         DWORD* max_value_name_chars, DWORD* max_value_bytes, DWORD* security_bytes,
                         FILETIME* last_write);

// Every change is committed, and synced to disk (synchronous=FULL), when its
// call returns; flush only checks the handle.
LSTATUS RegFlushKey(HKEY key);
LSTATUS RegCloseKey(HKEY key);

// Writes "key" with everything below it to "file" (registry text format with
// paths relative to "key", see docs/formats/registry_text.md), replacing the file
// atomically. ERROR_ALREADY_EXISTS when "file" exists, as on Windows.
LSTATUS RegSaveKeyW(HKEY key, const char16_t* file, const void* security);

// Replaces everything below "key" (its values and subkeys) by the content of
// "file", in one transaction: on any error the key stays as it was. "flags" may
// be REG_FORCE_RESTORE (accepted; open handles below "key" see the new tree).
LSTATUS RegRestoreKeyW(HKEY key, const char16_t* file, DWORD flags);

namespace qx::reg {

// The calling thread's text for the last ERROR_REGISTRY_* result (empty when none).
std::string LastErrorText();

// Helpers on full key paths such as u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\QXDIRSRV"
// (roots also as HKLM, HKCU, HKCR, HKU). An empty "name" is the default value.

// Splits a full path into its root and subkey. Returns false for an unknown root.
bool SplitPath(std::u16string_view path, HKEY* root, std::u16string* subkey);

// The Get* helpers return nullopt when the key or value is missing, is of
// another type, or cannot be read at all: use them only where a default
// serves every case. Where a failing store must not pass for a missing value
// (settings a service starts with), use the Read* forms below.

// Returns the REG_SZ or REG_EXPAND_SZ value without its terminator, or nullopt
// when the key or value is missing or of another type.
std::optional<std::u16string> GetString(std::u16string_view key_path, std::u16string_view name);
// Returns the REG_DWORD value, or nullopt when missing or of another type.
std::optional<DWORD> GetDword(std::u16string_view key_path, std::u16string_view name);
// Returns the strings of a REG_MULTI_SZ value, or nullopt.
std::optional<std::vector<std::u16string>> GetMultiString(std::u16string_view key_path,
                                                          std::u16string_view name);
// Returns the raw bytes and type of any value, or nullopt.
std::optional<std::pair<DWORD, std::vector<BYTE>>> GetRaw(std::u16string_view key_path,
                                                          std::u16string_view name);

// Returns the value (raw bytes and type), NotFound when the key or value is
// missing, IoError/Corruption/InvalidArgument naming the store's failure
// otherwise (a busy, unreadable or damaged registry.db).
Result<std::pair<DWORD, std::vector<BYTE>>> ReadRaw(std::u16string_view key_path, std::u16string_view name);
// As ReadRaw for a REG_SZ/REG_EXPAND_SZ (text up to its first NUL) or a
// REG_DWORD value; a value of another type is NotFound.
Result<std::u16string> ReadString(std::u16string_view key_path, std::u16string_view name);
Result<DWORD> ReadDword(std::u16string_view key_path, std::u16string_view name);
// As ReadRaw for a REG_MULTI_SZ value: its strings up to the list's end.
Result<std::vector<std::u16string>> ReadMultiString(std::u16string_view key_path, std::u16string_view name);
// True for a failed Read*: the store failed (not a missing value).
inline bool IsStoreError(const Status& s) {
    return !s.ok() && !s.IsNotFound();
}

// Writers create the key path when missing. On error: InvalidArgument for a bad
// path or value, IoError/Corruption for the store.
Status SetString(std::u16string_view key_path, std::u16string_view name, std::u16string_view value,
                 DWORD type = REG_SZ);
Status SetDword(std::u16string_view key_path, std::u16string_view name, DWORD value);
Status SetMultiString(std::u16string_view key_path, std::u16string_view name,
                      const std::vector<std::u16string>& values);
Status SetRaw(std::u16string_view key_path, std::u16string_view name, DWORD type,
              const std::vector<BYTE>& data);
// Returns Ok also when the value or key did not exist.
Status DeleteValue(std::u16string_view key_path, std::u16string_view name);
// Removes the key with everything below it; Ok also when it did not exist.
Status DeleteKeyTree(std::u16string_view key_path);

// Maps a registry result to a Status naming "context".
Status ToStatus(LSTATUS rc, std::string_view context);

}  // namespace qx::reg
