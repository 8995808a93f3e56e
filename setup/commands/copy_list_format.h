// The list files of KWCopyFileList and the texts the command writes: the parsed
// list (header, "Path Override", "Shared Files", entries), the list-finished
// and list-failed records with their resume key, the mismatch record, and the
// bounded append into the caller's mismatch buffer.
//
// A list file is outside input: the parser reads only the text it is given,
// refuses entry fields that a record could not carry ("," and ")" would split
// the CopyFile and list records wrongly on replay) and never throws on bad text.
//
// Thread-safety: pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "setup/commands/install_records.h"
#include "setup/framework/setup_codes.h"

namespace qx::setup {

inline constexpr Code kBufferTooSmall = 41976;  // the mismatch capacity; receives the needed size

inline constexpr char16_t kCopyListRecordName[] = u"KWCopyFileList";
inline constexpr char16_t kPathOverrideLine[] = u"Path Override";
inline constexpr char16_t kSharedFilesLine[] = u"Shared Files";
inline constexpr char16_t kOverrideWinSysDir[] = u"WinSysDir:";
inline constexpr char16_t kOverrideWinDir[] = u"WinDir:";
inline constexpr char16_t kOverrideSysOpsDir[] = u"SysOpsDir:";

enum class PathOverride { kNone, kWinSysDir, kWinDir, kSysOpsDir, kText };

struct CopyListEntry {
    std::u16string source;       // line A, relative to the source directory
    std::uint32_t checksum = 0;  // line B
    std::u16string destination;  // line C, relative to the destination directory
};

struct CopyList {
    std::uint64_t totalBytes = 0;  // line 2, for the progress bar only
    PathOverride override = PathOverride::kNone;
    std::u16string overrideText;  // the directory itself for kText
    bool shared = false;
    std::vector<CopyListEntry> entries;  // the well-formed entries before any error
    // Set when the text after the last well-formed entry is not a complete
    // entry: the command processes "entries" and then fails with 41985.
    bool tailError = false;
};

// Parses the text of a list file (byte-order mark already removed). Returns 0
// with *list filled (possibly with tailError), or 41985 when the header is bad
// (a header line without CR LF, line 2 not all digits, an override line or
// directory that holds CR, LF, "," or ")") or no entry follows it. An entry
// whose line B is not a 32-bit decimal number, or whose line A or C holds ","
// or ")", or a bare CR or LF, ends the entries with tailError.
Code ParseCopyList(std::u16string_view text, CopyList* list);

// "KWCopyFileList(list,source,destination,sysops," : the resume key, compared
// without regard to case.
std::u16string CopyListRecordPrefix(std::u16string_view listFile, std::u16string_view sourceDir,
                                    std::u16string_view destDir, std::u16string_view sysOpsDir);
// The list-finished record: prefix "0,flags,mismatch)\r\n".
std::u16string ListFinishedRecord(std::u16string_view prefix, std::uint32_t flags,
                                  std::u16string_view mismatch);
// The list-failed record: prefix "code,flags,mismatch,lineA)\r\n".
std::u16string ListFailedRecord(std::u16string_view prefix, Code code, std::uint32_t flags,
                                std::u16string_view mismatch, std::u16string_view lineA);
// TAB source TAB destination TAB checksum.
std::u16string MismatchRecord(std::u16string_view source, std::u16string_view destination,
                              std::uint32_t expected);

// What a logged line after the resume key says.
struct CopyListRecord {
    int code = 0;  // 0: the list finished
    std::uint32_t flags = 0;
    std::u16string mismatch;
    std::u16string resumeEntry;  // line A of the failed entry (code != 0)
};
// Reads "rest" (the line after the prefix). Returns false when the code or the
// flags cannot be read, or a delimiter is missing. The mismatch text runs to
// the last ")" (finished) or to the last "," before it (failed): entry lines
// never hold either, while the caller's own mismatch text may.
bool ParseCopyListRecord(std::u16string_view rest, CopyListRecord* record);

// Appends "text" to the NUL-terminated "buffer" of *capacity characters.
// Returns 0, or 41976 with *capacity = the characters needed (terminator
// included) and the buffer untouched. REQUIRES: buffer and capacity non-null.
Code AppendMismatch(char16_t* buffer, std::uint32_t* capacity, std::u16string_view text);
// The part of an earlier run's mismatch text that the buffer does not hold yet:
// the records are cumulative, so when "old" begins with what "current" holds
// only the rest is new; otherwise all of "old".
std::u16string_view MismatchToRestore(std::u16string_view current, std::u16string_view old);

}  // namespace qx::setup
