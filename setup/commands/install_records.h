// What a package run writes down about the files it installs and the folders
// it makes, so that the uninstall can take them away: the "CopyFile" and
// "CreateDirectory" records in the package's site history log, the shared-file
// counts under SharedDLLs, and the index that answers "already recorded?" and
// "how many files of this name?" by folded path and folded name instead of a
// walk over the recorded list.
//
// Thread-safety: the setup thread only (one package run at a time).
// Ownership: the index belongs to the package's module record (its
// installIndex member); the lists stay the module's.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "setup/framework/module_loader.h"
#include "setup/framework/setup_codes.h"
#include "setup/shared/tarn_code.h"

namespace qx::setup {
inline constexpr Code kNoDestination = 41934;  // a path without a usable folder; a folder or count that fails
inline constexpr Code kListFileError = 41985;  // a list file that cannot be read or parsed
inline constexpr Code kSourceMissing = 41986;  // the source file does not exist
inline constexpr Code kDiskFull = 38501;       // the disk became full while copying
inline constexpr Code kFileInUse = 38502;      // the file is in use and could not be replaced
inline constexpr Code kSourceUnreadable = 41933;
}  // namespace qx::setup

// The registry key of the shared-file counts, under HKEY_LOCAL_MACHINE.
inline constexpr char16_t kSharedDllsKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
inline constexpr char16_t kSharedDllsKeyClass[] = u"Dravik";
inline constexpr char16_t kCopyFileRecord[] = u"CopyFile";
inline constexpr char16_t kCreateDirectoryRecord[] = u"CreateDirectory";

// How a file is recorded. DO NOT RENUMBER: callers pass the numbers.
enum InstallCase : int {
    kPlainFile = 0,           // not shared
    kExistingSharedFile = 1,  // shared and there before (replaced or skipped): count + 1, from 2
    kNewSharedFile = 2,       // shared and new: count + 1, from 1
};

// Returns true when "text" holds a character that a record's fields cannot
// carry unquoted ("," or ")"): the undo could not split such a record.
bool HasRecordSeparator(std::u16string_view text);

// The file name of a path for the ordinal: after the last "\" at index 3 or
// later, after the first three characters when the last "\" is at index 2,
// else the whole path.
std::u16string_view RecordFileName(std::u16string_view path);

// Lookups over a module's recorded files and created folders. Carried file
// entries ("path,n" from an earlier run) count by their path part, so a
// resumed run neither records such a file twice nor raises its count again.
// The index follows the lists: entries appended behind its back are taken in
// at the next lookup; a list that shrank or was replaced is indexed anew.
struct InstallRecordIndex {
    // True when "path" (compared without case) is among the recorded files.
    bool HasFile(const CTarnCodeModule& module, std::u16string_view path);
    // Recorded files whose file name equals "name" without case.
    int CountName(const CTarnCodeModule& module, std::u16string_view name);
    // True when "directory" is a created folder or lies below one.
    bool InCreatedFolder(const CTarnCodeModule& module, std::u16string_view directory);
    // Keeps the index in step after the caller appended "path" to copiedFiles
    // or put "directory" at the head of createdFolders.
    void NoteFile(const CTarnCodeModule& module, std::u16string_view path);
    void NoteFolder(const CTarnCodeModule& module, std::u16string_view directory);

  private:
    void SyncFiles(const CTarnCodeModule& module);
    void SyncFolders(const CTarnCodeModule& module);
    const LogLineList* files_list_ = nullptr;
    std::size_t files_indexed_ = 0;
    std::unordered_set<std::u16string> files_;             // folded paths
    std::unordered_map<std::u16string, int> name_counts_;  // folded names
    const LogLineList* folders_list_ = nullptr;
    std::size_t folders_indexed_ = 0;
    std::unordered_set<std::u16string> folders_;  // folded, without trailing "\"
};

// The module's index, made on first use. REQUIRES: "module" not null.
InstallRecordIndex& RecordIndexOf(CTarnCodeModule* module);

// Writes "CopyFile(path,n)" for "destination" (n: 1 + the recorded files of the
// same name) and raises its shared count for the shared cases; nothing when it
// is recorded already or, for a plain file, lies in a folder this package made.
// "source" is not read. Returns 0; 41934 when the path has no folder part or
// the count cannot be raised; 41988 when the record cannot be written.
// REQUIRES: host with a module record.
TarnStatus RecordInstalledFile(const char16_t* source, const char16_t* destination, TarnHostContext* host,
                               int installCase);

// Raises the SharedDLLs count of "path" (absent or 0: 2 for an existing file,
// 1 for a new one). Returns 1, or 0 when the key cannot be opened or the value
// is not a 4-byte DWORD or binary.
int IncrementSharedDllCount(const char16_t* path, int installCase);

// Makes the folder "directory" ("X:\..." only; no trailing "\") with its
// missing parents; writes "CreateDirectory(outermost new folder)" before making
// it unless it lies in a folder made already. Returns 0; 41934 for a network
// path or a folder that cannot be tested or made; 41988 when the record cannot
// be written.
TarnStatus CreateDirectoryPath(const char16_t* directory, TarnHostContext* host);

// CreateDirectoryPath on the folder part of "destination". 41934 when it has none.
TarnStatus EnsureDestinationDirectory(const char16_t* destination, TarnHostContext* host);
