// Private to platform/win: the tree operations that several registry calls share
// (path walks, value writes, subtree deletion, dump and load of a subtree).
// Every function runs inside RegDbRun and throws RegDbError on failure; callers
// that change the tree hold a WriteTx.
//
// Thread-safety: callers hold the registry lock (they run inside RegDbRun).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/internal/registry_db.h"
#include "platform/win/internal/registry_text.h"
#include "platform/win/registry.h"

namespace qx::win::internal {

// Walks "path" (names separated by "\", empty components skipped) from key
// "from". Returns the key's id, or 0 when a component is missing and "create"
// is false. With "create" makes the missing keys; OUT: *created (when given)
// whether the last key was made. Throws ERROR_INVALID_PARAMETER for a name
// longer than kMaxRegKeyNameChars, a path beyond kMaxRegPathChars or kMaxRegKeyDepth
// components, or text that is not valid UTF-16.
// "made" (when given) receives the ids of the keys this call created, in path order.
std::int64_t WalkPath(RegConn& conn, std::int64_t from, std::u16string_view path, bool create, bool* created,
                      std::vector<std::int64_t>* made = nullptr);

// Writes value "name_utf8" of key "key_id"; a value of that name keeps its place.
void PutValue(RegConn& conn, std::int64_t key_id, const std::string& name_utf8, DWORD type, const BYTE* data,
              std::size_t bytes);

// Deletes everything below "key_id" and, when "self", the key itself.
void DeleteTree(RegConn& conn, std::int64_t key_id, bool self);

// Returns key "key_id" and its subtree as sections whose paths are relative to
// it (the key itself has the empty path), parents before children, subkeys in
// enumeration order.
std::vector<RegSection> DumpTree(RegConn& conn, std::int64_t key_id);

// Writes "sections" below "key_id" (paths relative to it): keys are created,
// values set; sections marked "remove" delete their key tree instead.
void LoadTree(RegConn& conn, std::int64_t key_id, const std::vector<RegSection>& sections);

// The checks WalkPath and LoadTree make of a key path and of a value, without
// the store, so a whole file can be checked before its first change.
// Returns InvalidArgument saying what is wrong.
Status CheckKeyPath(std::u16string_view path);
Status CheckValue(const RegValue& value);
Status CheckClass(std::u16string_view key_class);

// Writes entries one at a time, as LoadTree does for whole sections.
// REQUIRES: runs inside RegDbRun with a WriteTx held; "conn" outlives it.
class TreeWriter {
  public:
    explicit TreeWriter(RegConn& conn) : conn_(conn) {}
    // Starts section "path" below key "base_id" (a remove section deletes its
    // tree at once; its key must not be a root nor "base_id").
    void Section(std::int64_t base_id, std::u16string_view path, bool remove);
    // Writes or deletes a value of the current section. REQUIRES: a section
    // that is not a remove section was started.
    void Value(const RegValue& value);
    // Sets the class of the current section's key. REQUIRES: as Value.
    void Class(std::u16string_view key_class);

  private:
    RegConn& conn_;
    std::int64_t key_id_ = 0;
};

// The id of an open "key", checked for "need" rights; throws like the calls do.
std::int64_t KeyIdOf(RegConn& conn, HKEY key, REGSAM need);

}  // namespace qx::win::internal

namespace qx::win::internal {

// An import writes this many entries (or bytes of them) per transaction: the
// write lock is held for one batch (milliseconds), never for a whole file, so
// other processes' writes and their busy timeout are not starved.
inline constexpr std::size_t kRegImportBatchEntries = 4096;
inline constexpr std::size_t kRegImportBatchBytes = 8u << 20;

// Loads a registry text file whose section paths start with a root name
// (HKEY_LOCAL_MACHINE, HKLM, ...). The whole file is checked first (syntax,
// roots, names, sizes): a file with any error changes nothing. It is then
// written in batches of kRegImportBatchEntries, each its own transaction;
// should the store itself fail part-way (disk full), the batches before stay
// written and the import may simply be run again (an import only sets values
// and removes keys, so a second run ends in the same tree).
// Memory: the text plus one batch. OUT: *error says what was wrong.
LSTATUS ImportRegText(std::string_view text, std::string* error);

// Returns the text of "key_path" (a full path) and its subtree with full paths.
// OUT: *error on failure.
LSTATUS ExportRegText(std::u16string_view key_path, std::string* text, std::string* error);

}  // namespace qx::win::internal
