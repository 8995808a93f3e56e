// Small system helpers of the backup engine: privileges, registry reads, the
// platform type, the hex dump of medium blocks, Windows error texts, sizes and
// the combination of results.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "backup/kit/bk_string.h"
#include "backup/spec/bk_spec.h"
#include "platform/win/registry.h"

// Engine code for a privilege that could not be enabled.
inline constexpr int kBkPrivilegeFailed = 41840;

// Raises "name" ("SeBackupPrivilege": read any file; "SeRestorePrivilege":
// write and own any file) as Linux capabilities of the process when it is
// permitted to. Returns 0, or 41840 with *err {3, 1314} when the capability is
// not in the permitted set (the process then works with its own rights), or
// {3, 87} for an unknown name.
int EnablePrivilege(const char16_t* name, _KWbkp_tErr* err);
// Drops every effective capability.
void DisableAllPrivileges();

// Reads a value of at most 260 characters into "buffer" (261 units). Returns
// the registry error; the buffer is untouched on error.
LSTATUS RegQueryString(HKEY key, const char16_t* name, char16_t* buffer);
// Reads a 4-byte value. Returns the registry error; *out is set only on success.
LSTATUS RegQueryDword(HKEY key, const char16_t* name, DWORD* out);
// *out starts as "fallback"; a REG_SZ or REG_EXPAND_SZ value (not expanded)
// replaces it. Returns true when the registry gave the value.
bool RegQueryStringOr(HKEY root, const char16_t* subkey, const char16_t* name, BKString* out,
                      const char16_t* fallback);

// One open key, closed when replaced or destroyed.
class BKRegKey {
  public:
    BKRegKey() = default;
    BKRegKey(const BKRegKey&) = delete;
    BKRegKey& operator=(const BKRegKey&) = delete;
    ~BKRegKey() { Close(); }
    LSTATUS Open(HKEY root, const char16_t* subkey, REGSAM access);
    LSTATUS QueryDword(const char16_t* name, DWORD* out) const { return RegQueryDword(key_, name, out); }
    void Close();

  private:
    HKEY key_ = nullptr;
};

// True when the platform's "Type" is 3, or cannot be read.
bool IsPlatformType3();
// The first 30 bytes of "block" as "%02X " each (90 characters).
std::string HexDump(const std::uint8_t* block);
// The system's text of "code" without its line end; empty when there is none.
BKString Win32ErrorText(DWORD code);

inline std::uint32_t BytesToKB(std::uint32_t low, std::uint32_t high) {
    return static_cast<std::uint32_t>(((std::uint64_t{high} << 32 | low) + 1023) / 1024);
}
inline std::uint64_t KBToBytes(std::uint32_t kb) {
    return std::uint64_t{kb} * 1024;
}
// a when b is 0, b when a is 0, a when equal, failure when either failed, else
// partial success.
std::uint32_t CombineStatus(std::uint32_t a, std::uint32_t b);
// Replaces "from" by "to" among the first "limit" + 1 characters.
void ReplaceChar(char16_t* text, char16_t from, char16_t to, int limit);
// Each child's subtree first, then the node's backup status combined with the
// child's and its error the larger of the two.
void RollUpBackupResults(CKWbkp_Node* node);
