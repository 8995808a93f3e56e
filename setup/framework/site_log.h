// The site history log of a package: file names, the 100-byte header rewritten
// in place, the record's opening and end, the time stamp, reading a record's
// identity back, and splitting a record into the lines that the carrying and
// the replay take. Format: docs/formats/site_history_log.md. DO NOT CHANGE the
// texts and sizes below: logs on disk and the uninstall read them.
//
// Thread-safety: the setup thread only.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/win_types.h"

class CTarnCodeModule;

inline constexpr char16_t kProductLogExt[] = u".ntr";
inline constexpr char16_t kPatchLogExt[] = u".ntp";
inline constexpr char16_t kBackupLogExt[] = u".ntb";
inline constexpr char16_t kUninstallLogExt[] = u".ntu";
inline constexpr char16_t kOperationBegin[] = u"Operation Begin";
inline constexpr char16_t kOperationEnd[] = u"Operation End";
inline constexpr char16_t kPatchTypeLabel[] = u"Patch Type:";
inline constexpr char16_t kLastOperationTimeLabel[] = u"Last Operation Time:";
inline constexpr int kNotAvailableString = 1525;    // "N/A"
inline constexpr std::size_t kLogHeaderChars = 48;  // before CR LF, the mark counted
inline constexpr int kRecordHeaderLines = 5;        // version .. DLL name, after the marker

// "base" + "version" + ".ntp" for a patch, else "base" + ".ntr".
std::u16string SiteLogName(std::u16string_view base, std::u16string_view version, bool is_patch);

// "MMM dd, yy" cut to 10 and padded to 12, then "HH:mm:ss", in US English.
std::u16string FormatLogTime(const std::tm& local);
std::u16string FormatLogTime();  // now, local time

// What the opening of a record shows. An empty text is written as "N/A"; the
// patch type is "N/A" when patchVersion is empty.
struct OperationHeader {
    std::u16string version, manufacturer, product;
    std::u16string patchVersion, patchType;
    std::u16string dllPath;  // only its file name is written
};

// Rewrites the header with the file's size, then appends the record's opening
// and the lines carried in "carried" (may be null): one "CreateDirectory(...)"
// per folder, the registry lines as they are (that list is then dropped), one
// "CopyFile(...)" per file. Returns 1, or 0 on a failed or short write.
int WriteOperationBegin(HANDLE log, const OperationHeader& header, CTarnCodeModule* carried);
// Appends "Operation End". Returns 1 or 0.
int WriteOperationEnd(HANDLE log);

struct OperationRecord {
    std::u16string version, manufacturer, product, patchType, timeStamp, dllName;
};
// Reads the identity from the text after the last "Operation Begin". Returns 0
// for fewer than five lines.
int ParseOperationRecord(const char16_t* text, OperationRecord* record);

// The record's lines: split at CR and LF, trimmed, empty ones skipped; text
// after the last line break (a line cut short by a crash) is not a line.
std::vector<std::u16string> RecordLines(std::u16string_view text);
