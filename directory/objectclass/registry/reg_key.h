// CQXRegKey and the value routines of the registry-backed classes: one key
// object per read or write, opened, used and closed at once, on the registry
// layer (platform/win/registry.h). A value's location is a path relative to
// the key object's base path: the part before the last "\" names the subkey,
// the rest the value name; without a "\" the value lies in the base key.
//
// Thread-safety: a key object belongs to one thread; the routines may be
// called from any thread. Ownership: a key object owns the handles it opened
// and closes them in Close or its destructor.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/win/registry.h"

// Named limits: the base path's length in characters; the room a reader
// offers first (a larger stored value is read with a buffer of its own size).
inline constexpr std::size_t kRegKeyMaxPathChars = 260;
inline constexpr DWORD kRegKeyFirstReadBytes = 260;
inline constexpr DWORD kRegKeyFirstMultiReadBytes = 1024;

// The base key of every registry-backed class, under HKEY_LOCAL_MACHINE.
inline constexpr char16_t kRegClassBasePath[] = u"SOFTWARE\\DRAVIK";

class CQXRegKey {
  public:
    // "base" longer than kRegKeyMaxPathChars is cut there.
    CQXRegKey(HKEY root, std::u16string_view base);
    ~CQXRegKey();
    CQXRegKey(const CQXRegKey&) = delete;
    CQXRegKey& operator=(const CQXRegKey&) = delete;

    // Closes what is open, opens the base key (KEY_READ when "subkey" follows,
    // else "access"), then "subkey" (none or empty: no subkey) with "access".
    // The current key is the last one opened. Returns the registry's code.
    LSTATUS Open(REGSAM access, const char16_t* subkey);
    // As Open, creating the keys as needed, with KEY_ALL_ACCESS.
    LSTATUS Create(const char16_t* subkey);
    // OUT: the REG_SZ text of "name" (up to its first NUL). The stored size
    // sizes the buffer. ERROR_BADKEY when no key is open.
    LSTATUS QueryValue(const char16_t* name, std::u16string& out);
    // OUT: the texts of a REG_MULTI_SZ (or the one text of a REG_SZ) value.
    LSTATUS QueryMultiValue(const char16_t* name, std::vector<std::u16string>& out);
    // Writes "text" as REG_SZ with its terminating NUL. ERROR_BADKEY when not open.
    LSTATUS SetValue(const char16_t* name, std::u16string_view text);
    // Writes the texts as one REG_MULTI_SZ value. ERROR_BADKEY when not open.
    LSTATUS SetMultiValue(const char16_t* name, const std::vector<std::u16string>& texts);
    // Flushes and closes the subkey and the base key. Returns the first flush error or 0.
    LSTATUS Close();

    bool IsOpen() const { return current_ != nullptr; }

  private:
    LSTATUS OpenOrCreate(REGSAM access, const char16_t* subkey, bool create);
    LSTATUS Query(const char16_t* name, DWORD* type, std::vector<BYTE>& data);

    std::u16string base_path_;
    HKEY root_;
    HKEY base_ = nullptr;
    HKEY sub_ = nullptr;
    HKEY current_ = nullptr;
    bool base_open_ = false;
    bool sub_open_ = false;
};

// Splits "location" at its last "\": OUT the subkey (empty: the base key itself) and the value name.
void SplitRegLocation(std::u16string_view location, std::u16string& subkey, std::u16string& name);

// Reads the text at "location". Returns 0, or 1 when the key or value cannot be read.
int ReadRegValue(CQXRegKey& key, std::u16string_view location, std::u16string& out);
// Reads the texts of a multi-string at "location". Returns 0 or 1.
int ReadRegMultiValue(CQXRegKey& key, std::u16string_view location, std::vector<std::u16string>& out);
// Writes "text" at "location", creating the keys as needed. Returns 0 or 1.
int WriteRegValue(CQXRegKey& key, std::u16string_view location, std::u16string_view text);
int WriteRegMultiValue(CQXRegKey& key, std::u16string_view location,
                       const std::vector<std::u16string>& texts);
