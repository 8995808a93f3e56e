// CDERIVED_TarnCodeBase: the layer every patch package's script object
// inherits between CTarnCodeBase and its own class. It adds ReportError and
// LogEvent (the virtual slots after the destructor) and the reporting
// wrappers: each calls one host service and, on a non-zero status, reports it
// once (a string-table user text and an English detail, level 0, information
// icon, box mode 1) and returns the status unchanged. The file copies and the
// corrupted-files list are members too (file_copy.cpp).
//
// Thread-safety: the host's setup thread, inside its call of a phase.
// Ownership: the host owns the object and the host record; the layer adds no
// data members and keeps nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win/registry.h"
#include "platform/win/win_types.h"
#include "setup/pkghelper/automation.h"
#include "setup/shared/tarn_code.h"

inline constexpr char16_t kCorruptedFilesKey[] = u"Software\\Dravik\\Setup\\CorruptedFiles";
inline constexpr char16_t kCorruptedFilesValue[] = u"CorruptedFiles";

// One registry value for KWRegDBSetKeyValue.
struct RegistryEntry {
    HKEY root;
    const char16_t* key;
    const char16_t* valueName;
    QX_TARN_WORD std::uint32_t type;  // 1 text, 2 expandable text, 4 32-bit number
    union {
        const char16_t* text;  // types 1 and 2
        std::uint32_t number;  // type 4
    } data;
};

class CDERIVED_TarnCodeBase : public CTarnCodeBase {
  public:
    CDERIVED_TarnCodeBase() = default;
    ~CDERIVED_TarnCodeBase() override = default;

    // Shows "text", CR LF, "Details:  " + "detail" through the host's MessageBox
    // (no caption, "boxStyle", "boxMode"; masked in silent mode, where the host
    // writes it to its log) and logs the two-part message. When it cannot be
    // allocated on "heap", "text" alone is shown and logged. Without a host
    // only the log step runs (and finds no folder).
    virtual void ReportError(const char16_t* text, const char16_t* detail, std::uint16_t level, HANDLE heap,
                             std::uint32_t boxStyle, int boxMode);
    // Writes one message to the setup log of the package folder with kind 0
    // (no installed version), 4 (installed = package version) or 3.
    virtual void LogEvent(const char16_t* text, std::uint32_t length, std::uint16_t level);

    // The reporting wrappers: the host service's status, after one report.
    TarnStatus KWCheckPoint(int n, HANDLE heap);
    TarnStatus KWShowMsg(const char16_t* message, int show, HANDLE heap);
    TarnStatus KWSetProgress(int percent, const char16_t* text, HANDLE heap);
    TarnStatus KWCreateDirectory(const char16_t* path, HANDLE heap);
    TarnStatus KWSetTitle(const char16_t* title, TarnFontRecord* font, std::uint32_t* colour, HANDLE heap);
    TarnStatus KWAddPMGroup(const char16_t* group, HANDLE heap);
    TarnStatus KWAddPMItem(const char16_t* group, const char16_t* commandLine, const char16_t* item,
                           const char16_t* iconFile, std::uint16_t iconIndex, HANDLE heap);
    TarnStatus KWWait(int milliseconds, HANDLE heap);

    // Sets one value through the host. 41982 (reported, no host call) for a
    // type other than 1, 2 and 4.
    TarnStatus KWRegDBSetKeyValue(const RegistryEntry* entry, HANDLE heap);
    // 41942 (no key) and 41936 (no folder) are returned without a report.
    TarnStatus KWDeleteRegistryTree(HKEY root, const char16_t* key, HANDLE heap);
    TarnStatus KWDeleteDirectoryTree(const char16_t* path, HANDLE heap);
    // Deletes a file, read-only or not. 0 also when there is nothing to delete;
    // else 41982 (reported).
    TarnStatus KWDeleteFile(const char16_t* path, HANDLE heap);
    // OUT: *build, the third number of a "%02d.%02d.%02d" version. 0, or 41982
    // (reported) for any other form.
    TarnStatus GetBuildNumber(const char16_t* versionText, int* build, HANDLE heap);
    // Runs "program" blocked with the linked step table and a log file
    // setupRoot + "logName".txt. 41982 (reported, "boxMode") when the log file
    // cannot be made or the counts do not add up to "entryTotal" (nothing is
    // started); else the run's status (reported with box mode 1).
    TarnStatus KWAutomateInstall(const char16_t* program, const char16_t* arguments, AutomationStep* steps,
                                 std::uint32_t stepCount, int flag, const char16_t* logName,
                                 std::uint8_t* entries, std::uint32_t entryTotal, int boxMode, HANDLE heap,
                                 const char16_t* title);
    TarnStatus KWCreateShortcut(const char16_t* name, const TarnLinkData* linkData, int startMenuEntry,
                                CTarnText programGroup, HANDLE heap);

    // ---- file copies and the corrupted-files list ----
    // Copies "source" over "target" with its attributes made normal. Returns 0;
    // with "mustExist" 0 also for a missing source or source folder; else
    // 41986 (no source), 41936 (no source folder, reported with the 41986
    // text), 38501 (full disk), 38502 (target in use) or 41982, each reported.
    TarnStatus KWCopyOneFile(const char16_t* source, const char16_t* target, int mustExist, HANDLE heap);
    // KWCopyOneFile(sourceRoot + subPath + name, targetFolder + name, 1).
    // Returns 1 on success, 0 on failure.
    int KWCopyFileFromDir(const char16_t* subPath, const char16_t* name, const char16_t* sourceRoot,
                          const char16_t* targetFolder, HANDLE heap);
    // OUT: *out, the user text of a copy status.
    void FormatCopyError(TarnStatus code, std::u16string* out, const char16_t* source,
                         const char16_t* target);
    TarnStatus KWCopyFile(const char16_t* source, const char16_t* target, HANDLE heap);
    TarnStatus KWXcopyFile(const char16_t* source, const char16_t* target, HANDLE heap);
    // The host's list copy with its size query; the checksum report's records
    // are logged (level 1) and appended to the corrupted-files list. 41930 and
    // the size query's other answers pass without a report; 41980 when the
    // report buffer cannot be had; a failed copy is reported with 41985.
    TarnStatus KWCopyFileList(const char16_t* listFiles, const char16_t* sourceDir, const char16_t* destDir,
                              int progressEnd, std::uint32_t flags, HANDLE heap);
    // Reads the list in whole groups of three. Returns 0 (ERROR_SUCCESS, which
    // no failure is) or the registry error of the read.
    LSTATUS ReadCorruptedFiles(HANDLE heap, std::vector<std::u16string>* sources,
                               std::vector<std::u16string>* targets, std::vector<std::u16string>* checksums);
    // Appends "count" characters of zero-separated texts (ending with an extra
    // zero) to the list. Registry failures are silent.
    void AppendCorruptedFiles(const char16_t* texts, std::uint32_t count, HANDLE heap);

  protected:
    // ReportError with level 0, the information icon and box mode 1.
    void Report(const std::u16string& text, const std::u16string& detail, HANDLE heap, int boxMode = 1);
};
