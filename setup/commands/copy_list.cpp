// KWCopyFileList: argument and size checks, the resume lookup per list file,
// the walk over a list file's entries and the copy of one entry.
#include "setup/commands/copy_list.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/text/text.h"
#include "platform/win/error_text.h"
#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"
#include "platform/win/sys/system.h"
#include "setup/commands/copy_list_format.h"
#include "setup/commands/copy_progress.h"
#include "setup/commands/file_checksum.h"
#include "setup/commands/file_version.h"
#include "setup/commands/install_records.h"
#include "setup/commands/single_copy.h"
#include "setup/framework/module_loader.h"
#include "setup/framework/progress_window.h"
#include "setup/framework/setup_utils.h"

namespace ui = qx::ui;
using qx::setup::Code;
using qx::setup::CopyList;
using qx::setup::CopyListEntry;

namespace {

// A cancel is checked for and messages are pumped once per block, so this size also decides how
// often that happens.
constexpr DWORD kCopyBlockBytes = 1024;
// Win32 error values as GetLastError reports them. 39 and 112 both mean a full disk and are
// treated alike below.
constexpr DWORD kErrorFileNotFound = 2;
constexpr DWORD kErrorPathNotFound = 3;
constexpr DWORD kErrorSharingViolation = 32;
constexpr DWORD kErrorHandleDiskFull = 39;
constexpr DWORD kErrorDiskFull = 112;
// Gauge numbers for SetGauge. The file gauge runs from 0 to 8 within one file; the disk gauge
// shows the free space in tenths.
constexpr int kFileGauge = 0;
constexpr int kDiskGauge = 1;

// Replaces the first "%s" and leaves a text without one unchanged. The argument goes in as plain
// text, so a "%" in a path has no effect.
std::u16string FillText(std::u16string text, std::u16string_view argument) {
    std::size_t at = text.find(u"%s");
    if (at != std::u16string::npos) text.replace(at, 2, argument);
    return text;
}

// What one call works with.
struct CopyRun {
    TarnHostContext* host = nullptr;
    std::u16string sourceDir, destDir;
    std::uint32_t flags = 0;
    // Both pointers belong to the caller. A null "mismatch" turns the checksum step off; otherwise
    // "capacity" is not null, as KWCopyFileList has checked, and counts UTF-16 units including the
    // terminator.
    char16_t* mismatch = nullptr;
    std::uint32_t* capacity = nullptr;
    // Null when there is no parent window or the dialog could not be created; the helpers below
    // test for that.
    std::unique_ptr<CCopyProgressDlg> gauges;
    std::u16string status;  // "Now copying files."

    CTarnCodeModule* module() const { return host->module; }
    HANDLE log() const { return host->module ? host->module->logFile : INVALID_HANDLE_VALUE; }
    void SetGauge(int value, int which) {
        if (gauges) gauges->SetGauge(value, which);
    }
    // Handles waiting messages of the parent and the gauges, which would otherwise stand still
    // during a long copy.
    void Pump() {
        PumpMessages(host->parentWindow);
        if (gauges) ui::PumpWaitingMessages(gauges.get());
    }
    void Status(int position) {
        if (host->progressWindow) host->progressWindow->SetStatus(position, status.c_str());
    }
    void Detail(const char16_t* text) {
        if (host->progressWindow) host->progressWindow->SetDetail(text);
    }
    std::u16string ParentTitle() const {
        ui::CWnd* parent = ui::CWnd::FromHandle(host->parentWindow);
        return parent ? parent->GetWindowTextW() : std::u16string();
    }
    int Ask(const std::u16string& text, const std::u16string& caption, ui::UINT style) {
        return MessageBoxW(host->parentWindow, text.c_str(), caption.c_str(), style);
    }
};

void CloseFile(HANDLE* file) {
    // The handle is marked invalid after closing, so a second call does nothing.
    if (*file != INVALID_HANDLE_VALUE) CloseHandle(*file);
    *file = INVALID_HANDLE_VALUE;
}

// The shared entry's version rule: 0 copy, 1 skip, else the error.
Code VersionRule(const std::u16string& source, const std::u16string& destination, std::uint32_t flags) {
    std::u16string destVersion, sourceVersion;
    // With neither flag set, an unreadable destination version counts as empty and the file is
    // copied over. If both flags are set the error wins, because it is tested first; the pairs
    // below work the same way.
    if (!ReadFileVersion(destination.c_str(), &destVersion)) {
        if (flags & kUnreadableVersionIsError) return qx::setup::kNoDestination;
        if (flags & kUnreadableVersionSkips) return 1;
        destVersion.clear();
    }
    if (!ReadFileVersion(source.c_str(), &sourceVersion)) sourceVersion.clear();
    // With either version unknown there is nothing to compare, so the source is copied.
    if (destVersion.empty() || sourceVersion.empty()) return 0;
    // The destination comes first: an installed 2.0 against a source of 1.0 gives a positive order
    // and falls under the "higher" flags.
    int order = CompareFileVersions(destVersion, sourceVersion);
    if (order > 0) {
        if (flags & kHigherVersionIsError) return qx::setup::kNoDestination;
        if (flags & kHigherVersionSkips) return 1;
    } else if (order < 0) {
        if (flags & kLowerVersionIsError) return qx::setup::kNoDestination;
        if (flags & kLowerVersionSkips) return 1;
    } else if (flags & kEqualVersionSkips) {
        return 1;
    }
    return 0;
}

Code WriteFailure(DWORD error) {
    return error == kErrorDiskFull || error == kErrorHandleDiskFull ? qx::setup::kDiskFull
                                                                    : qx::setup::kNoDestination;
}

// Copies "source" over "destination" block by block. *written tells whether
// the copy began (the checksum is checked only then).
Code CopyTheFile(CopyRun& run, const std::u16string& source, const std::u16string& destination, bool shared,
                 bool* written) {
    *written = false;
    // Sharing for read and write lets the source be opened while another process has it open for
    // writing.
    HANDLE in = CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        return error == kErrorFileNotFound   ? qx::setup::kSourceMissing
               : error == kErrorPathNotFound ? qx::setup::kNoDirectory
                                             : qx::setup::kSourceUnreadable;
    }
    DWORD high = 0;
    // GetFileSize returns INVALID_FILE_SIZE on failure, but also as the true low half of a size
    // such as 0x1FFFFFFFF. Clearing the last error first makes the two cases distinguishable.
    SetLastError(0);
    DWORD low = GetFileSize(in, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != 0) {
        CloseFile(&in);
        return qx::setup::kSourceUnreadable;
    }
    const std::uint64_t size = (static_cast<std::uint64_t>(high) << 32) | low;

    // Runs before the version rule, so a folder that cannot be provided fails the entry even where
    // the rule would have skipped the copy.
    Code code = EnsureDestinationDirectory(destination.c_str(), run.host);
    if (code != qx::setup::kOk) {
        CloseFile(&in);
        return code;
    }
    if (shared) {
        // A skip is a success: the file already there is recorded as an existing shared file.
        // *written stays false, so the caller does not compare its checksum with the list's.
        Code rule = VersionRule(source, destination, run.flags);
        if (rule != 0) {
            CloseFile(&in);
            if (rule != 1) return rule;
            return RecordInstalledFile(source.c_str(), destination.c_str(), run.host, kExistingSharedFile);
        }
    }
    DWORD attributes = GetFileAttributesW(destination.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM)) != 0) {
        // Clears the two bits that could block the replacement and keeps the others. Read-only
        // plus hidden leaves hidden; read-only alone leaves 0, for which FILE_ATTRIBUTE_NORMAL is
        // set instead.
        DWORD kept = attributes & ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM);
        SetFileAttributesW(destination.c_str(), kept ? kept : FILE_ATTRIBUTE_NORMAL);
    }

    ReplacingWrite out;
    bool existed = false;
    // Only a Retry answer starts another round; any other outcome leaves the loop or the function.
    for (;;) {
        DWORD error = out.Open(destination.c_str(), &existed);
        if (error == 0) break;
        // A shared file that is in use counts as already installed unless the flag makes it an
        // error. This is decided before any question, so the user is not asked about it.
        if (shared && !(run.flags & kHeldFileIsError) && error == kErrorSharingViolation) {
            run.SetGauge(8, kFileGauge);
            run.Pump();
            CloseFile(&in);
            return RecordInstalledFile(source.c_str(), destination.c_str(), run.host, kExistingSharedFile);
        }
        // Without a parent window nobody can answer, so the copy fails at once and the code is the
        // same for each cause.
        if (!run.host->parentWindow) {
            CloseFile(&in);
            return qx::setup::kNoDestination;
        }
        if (error == kErrorHandleDiskFull || error == kErrorDiskFull) {
            std::u16string full = qx::win::SystemErrorText(kErrorHandleDiskFull);
            run.Ask(full.empty() ? u"The disk is full." : full, u"", MB_ICONEXCLAMATION | MB_SYSTEMMODAL);
            std::u16string text = qx::setup::SetupString(kDriveFullString);
            // The placeholder is five characters long and takes the drive: "C:\pkg\a.dll" gives
            // "C:".
            std::size_t at = text.find(u"%2.2s");
            if (at != std::u16string::npos) text.replace(at, 5, destination.substr(0, 2));
            if (run.Ask(text, run.ParentTitle(), MB_RETRYCANCEL | MB_ICONEXCLAMATION | MB_SYSTEMMODAL) ==
                IDRETRY)
                continue;
            CloseFile(&in);
            return qx::setup::kNoDestination;
        }
        if (error == kErrorSharingViolation) {
            std::u16string text = FillText(qx::setup::SetupString(kFileInUseString), destination);
            if (run.Ask(text, run.ParentTitle(), MB_RETRYCANCEL | MB_ICONEXCLAMATION | MB_SYSTEMMODAL) ==
                IDRETRY)
                continue;
            CloseFile(&in);
            return qx::setup::kFileInUse;
        }
        CloseFile(&in);
        return qx::setup::kNoDestination;
    }

    *written = true;
    unsigned char block[kCopyBlockBytes];
    // Whole blocks are copied in the loop and the rest after it: 2500 bytes make 2 blocks and a
    // rest of 452.
    const std::uint64_t blocks = size / kCopyBlockBytes;
    auto copy = [&](DWORD n) -> Code {
        DWORD got = 0;
        // A short read is an error, because "n" comes from the size measured above; a source that
        // shrinks during the copy ends here.
        if (!ReadFile(in, block, n, &got, nullptr) || got != n) return qx::setup::kSourceUnreadable;
        DWORD error = out.Write(block, n);
        return error == 0 ? qx::setup::kOk : WriteFailure(error);
    };
    for (std::uint64_t b = 0; b < blocks; ++b) {
        code = copy(kCopyBlockBytes);
        if (code == qx::setup::kOk) {
            // kContinue is the normal answer and is turned into kOk; any other answer ends the
            // copy. The rest after the loop is not checked, so a file below 1024 bytes copies
            // without a cancel check.
            code = CheckCancelResume(run.host->progressWindow, run.host->parentWindow);
            if (code == qx::setup::kContinue) code = qx::setup::kOk;
        }
        if (code != qx::setup::kOk) {
            CloseFile(&in);
            return code;  // the writer drops its temporary file; the old destination stays
        }
        // This is eighths of the bytes done before the current block: a 4096-byte file shows 0, 2,
        // 4 and 6, and 8 follows after the commit. "size" cannot be 0 here, since the loop needs
        // at least one whole block.
        run.SetGauge(static_cast<int>(b * 8192 / size), kFileGauge);
        run.Pump();
    }
    // An empty source skips both the loop and this step and still reaches Commit.
    if (size % kCopyBlockBytes != 0) {
        code = copy(static_cast<DWORD>(size % kCopyBlockBytes));
        if (code != qx::setup::kOk) {
            CloseFile(&in);
            return code;
        }
    }
    // The times must be read while the source is still open. They are set before the commit, so
    // the destination appears with its source's dates.
    FILETIME created{}, accessed{}, modified{};
    if (!GetFileTime(in, &created, &accessed, &modified)) {
        CloseFile(&in);
        return qx::setup::kSourceUnreadable;
    }
    CloseFile(&in);
    if (out.SetTimes(&created, &accessed, &modified) != 0) return qx::setup::kNoDestination;
    // Up to here the old destination is untouched; this call puts the new file in its place.
    DWORD error = out.Commit();
    if (error != 0) return WriteFailure(error);
    run.SetGauge(8, kFileGauge);
    run.Pump();
    // "existed" was noted when the file was opened. After the commit the destination is there in
    // both cases, so the difference between a new and an existing shared file could no longer be
    // found out.
    int how = !shared ? kPlainFile : existed ? kExistingSharedFile : kNewSharedFile;
    // Recorded only after the commit, so the record does not name a file that failed to arrive. A
    // failure to record becomes the result of the copy although the file is in place.
    return RecordInstalledFile(source.c_str(), destination.c_str(), run.host, how);
}

// Tells the user (or the setupcore log) why an entry failed.
void ReportCopyFailure(CopyRun& run, Code code, const std::u16string& source,
                       const std::u16string& destination) {
    std::u16string text;
    switch (code) {
        case qx::setup::kDiskFull:
        case qx::setup::kFileInUse:
        case qx::setup::kNoDestination:
            // The result code doubles as the number of its message string.
            text = FillText(qx::setup::SetupString(code), destination);
            break;
        case qx::setup::kSourceUnreadable:
            text = FillText(qx::setup::SetupString(code), source);
            break;
        // A missing folder and a missing file share one message, which names the source path.
        case qx::setup::kNoDirectory:
        case qx::setup::kSourceMissing:
            text = FillText(qx::setup::SetupString(qx::setup::kSourceMissing), source);
            break;
        case qx::setup::kLogAccess: {
            std::u16string name = run.host->componentName ? run.host->componentName : u"";
            name += u" ";
            name += run.host->packageVersion ? run.host->packageVersion : u"";
            text = FillText(qx::setup::SetupString(code), name);
            break;
        }
        default:
            text = qx::setup::SetupString(qx::setup::kInternalError);
    }
    // With no parent window the text goes to the setup log instead; with neither, it is dropped
    // and the returned code alone tells of the failure.
    if (run.host->parentWindow) {
        run.Ask(text, run.ParentTitle(), MB_SYSTEMMODAL);
    } else if (run.host->setupLog && run.host->setupLog != INVALID_HANDLE_VALUE) {
        WriteSiteLog((text + u"\r\n").c_str(), run.host->setupLog);
    }
}

// Copies one entry, reports a failure, verifies the result and refreshes the gauges. A wrong
// checksum does not fail the entry: it is appended to the caller's mismatch text and copying goes
// on, unless that text cannot take the record.
Code CopyEntry(CopyRun& run, const std::u16string& destDir, const CopyListEntry& entry, bool shared) {
    if (run.sourceDir.empty() || destDir.empty() || entry.source.empty() || entry.destination.empty())
        return qx::setup::kListFileError;
    std::u16string source, destination;
    JoinPath(run.sourceDir.c_str(), run.sourceDir.size(), entry.source.c_str(), &source);
    JoinPath(destDir.c_str(), destDir.size(), entry.destination.c_str(), &destination);
    bool written = false;
    Code code = CopyTheFile(run, source, destination, shared, &written);
    if (code != qx::setup::kOk) {
        // kStop is passed up without a message, unlike the other failure codes.
        if (code != qx::setup::kStop) ReportCopyFailure(run, code, source, destination);
        return code;
    }
    // A skipped shared file is left out, because the version kept on disk need not match the
    // checksum in the list.
    if (run.mismatch && written) {
        std::uint32_t sum = 0;
        // The sum is taken from the destination, so it covers the write as well as the read. A
        // file that cannot be read back counts as a mismatch.
        if (ComputeFileChecksum(destination.c_str(), &sum) != 0 || sum != entry.checksum) {
            code = qx::setup::AppendMismatch(run.mismatch, run.capacity,
                                             qx::setup::MismatchRecord(source, destination, entry.checksum));
            if (code != qx::setup::kOk) return code;
        }
    }
    DWORD perCluster = 0, perSector = 0, freeClusters = 0, clusters = 0;
    // The first three characters are the drive's root: "C:\pkg\a.dll" gives "C:\".
    std::u16string root = destination.substr(0, 3);
    if (GetDiskFreeSpaceW(root.c_str(), &perCluster, &perSector, &freeClusters, &clusters) && clusters > 0) {
        // Widened to 64 bits before multiplying, so a large cluster count cannot overflow. With
        // 250000 of 1000000 clusters free the gauge shows 2.
        run.SetGauge(static_cast<int>(static_cast<std::uint64_t>(freeClusters) * 10 / clusters), kDiskGauge);
        run.SetGauge(0, kFileGauge);
    }
    return qx::setup::kOk;
}

// "sub\a.dll" gives "a.dll"; a path without a backslash is returned whole.
std::u16string LastComponent(const std::u16string& path) {
    std::size_t slash = path.rfind(u'\\');
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// Reads and parses one list file.
Code ReadCopyList(const std::u16string& path, CopyList* list) {
    HANDLE heap = GetProcessHeap();
    char16_t* text = nullptr;
    HANDLE file = INVALID_HANDLE_VALUE;
    // The log reader also serves for list files. It allocates the text on the heap passed in, so
    // the text has to be released with HeapFree on the same heap.
    if (!OpenAndReadLog(&text, path.c_str(), &file, 1, heap)) return qx::setup::kListFileError;
    CloseFile(&file);
    // A read that succeeds but yields no text is treated as a bad list file.
    if (!text) return qx::setup::kListFileError;
    Code code = qx::setup::ParseCopyList(text, list);
    HeapFree(heap, 0, text);
    return code;
}

// Copies the entries of one list in order while the status moves from "from" to "to". With
// "resumeAt" set, the entries before that source name are passed over. When an entry fails, a
// record is written from which LookUpResume can later continue.
Code CopyListFile(CopyRun& run, const std::u16string& listFile, const std::optional<std::u16string>& resumeAt,
                  int from, int to) {
    CopyList list;
    Code code = ReadCopyList(listFile, &list);
    if (code != qx::setup::kOk) return code;
    // An override in the list replaces the caller's folder for this list only. A host folder that
    // is null becomes empty text, which CopyEntry rejects with kListFileError.
    std::u16string destDir = run.destDir;
    switch (list.override) {
        case qx::setup::PathOverride::kWinSysDir:
            destDir = run.host->systemFolder ? run.host->systemFolder : u"";
            break;
        case qx::setup::PathOverride::kWinDir:
            destDir = run.host->windowsFolder ? run.host->windowsFolder : u"";
            break;
        case qx::setup::PathOverride::kSysOpsDir:
            destDir = run.host->setupRoot ? run.host->setupRoot : u"";
            break;
        case qx::setup::PathOverride::kText:
            destDir = list.overrideText;
            break;
        case qx::setup::PathOverride::kNone:
            break;
    }
    // Built from the caller's folder, not from the override. LookUpResume and CopyListFiles build
    // the same prefix from the same values; if one of them changed alone, records of an
    // interrupted run would no longer be found.
    const std::u16string prefix = qx::setup::CopyListRecordPrefix(
        listFile, run.sourceDir, run.destDir, run.host->setupRoot ? run.host->setupRoot : u"");
    bool skipping = resumeAt.has_value();
    std::uint64_t bytes = 0;
    for (const CopyListEntry& entry : list.entries) {
        if (skipping) {
            // The matching entry itself is copied again, since it is the one that failed. Entries
            // passed over do not add to "bytes", so the status starts again at "from".
            if (entry.source != *resumeAt) continue;
            skipping = false;
        }
        run.Detail(LastComponent(entry.destination).c_str());
        code = CopyEntry(run, destDir, entry, list.shared);
        if (code != qx::setup::kOk) {
            // Carries what a later run needs: the flags to recognise the call, the mismatch text
            // so far to restore, and the source name to resume at.
            std::u16string record = qx::setup::ListFailedRecord(
                prefix, code, run.flags, run.mismatch ? run.mismatch : u"", entry.source);
            (void)WriteSiteLog(record.c_str(), run.log());
            return code;
        }
        run.Detail(u"");
        std::u16string source;
        JoinPath(run.sourceDir.c_str(), run.sourceDir.size(), entry.source.c_str(), &source);
        // Opened again just to measure it. The source's size is counted, so shared files that were
        // skipped move the status too.
        HANDLE in = CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (in == INVALID_HANDLE_VALUE) return qx::setup::kSourceUnreadable;
        DWORD high = 0;
        SetLastError(0);
        DWORD low = GetFileSize(in, &high);
        bool measured = !(low == INVALID_FILE_SIZE && GetLastError() != 0);
        CloseFile(&in);
        if (!measured) return qx::setup::kSourceUnreadable;
        bytes += (static_cast<std::uint64_t>(high) << 32) | low;
        int position = from;
        if (list.totalBytes > 0) {
            // Held to the list's total, so sources larger than the list says cannot push the
            // status past "to".
            std::uint64_t done = bytes < list.totalBytes ? bytes : list.totalBytes;
            // (to - from) is at most 100: the product stays far inside 64 bits
            // for any size a disk holds; the division first keeps it so beyond.
            std::uint64_t span = static_cast<std::uint64_t>(to - from);
            // From 50 to 100 with 300 of 1200 bytes done, the step is 50 * 300 / 1200 = 12 and the
            // position 62.
            std::uint64_t step = done > (UINT64_MAX / 128) ? done / (list.totalBytes / span + 1)
                                                           : span * done / list.totalBytes;
            position = from + static_cast<int>(step > span ? span : step);
        }
        if (position < from) position = from;
        if (position > to) position = to;
        run.Status(position);
    }
    // Reported only now, so the entries that could be parsed have been copied by then.
    if (list.tailError) return qx::setup::kListFileError;
    // Reaches the end of the range even when the list gives no total or its sizes do not add up.
    run.Status(to);
    return qx::setup::kOk;
}

// The part of the earlier run's text to add, checked against the capacity
// before anything of the replay list is consumed (41976 leaves it whole).
Code CheckRestore(CopyRun& run, const std::u16string& old, std::u16string* add) {
    add->clear();
    if (!run.mismatch) return qx::setup::kOk;
    // The bound keeps the count inside the caller's buffer if the text there has no terminator.
    std::size_t used = qx::text::LengthBounded(run.mismatch, *run.capacity);
    *add = std::u16string(qx::setup::MismatchToRestore(std::u16string_view(run.mismatch, used), old));
    std::uint64_t needed = static_cast<std::uint64_t>(used) + add->size() + 1;
    // The 1 is for the terminator. With 40 units used and 70 to add, 111 are needed; a capacity of
    // 100 is then overwritten with 111, so the caller knows what to allocate.
    if (needed > *run.capacity) {
        *run.capacity = static_cast<std::uint32_t>(needed > UINT32_MAX ? UINT32_MAX : needed);
        return qx::setup::kBufferTooSmall;
    }
    return qx::setup::kOk;
}

// The resume lookup of one list file: *finished when the interrupted run
// completed it, *resumeAt with the entry to start from when it failed there.
Code LookUpResume(CopyRun& run, const std::u16string& listFile, bool* finished,
                  std::optional<std::u16string>* resumeAt) {
    *finished = false;
    resumeAt->reset();
    CTarnCodeModule* module = run.module();
    // "pending" holds the log lines of the interrupted run that are still to be replayed; without
    // them each list starts from its first entry.
    if (!module || !module->pending) return qx::setup::kOk;
    const std::u16string prefix = qx::setup::CopyListRecordPrefix(
        listFile, run.sourceDir, run.destDir, run.host->setupRoot ? run.host->setupRoot : u"");
    int position = -1, marker = 0;
    std::u16string rest;
    // Limits the search to one round more than there are lines, so it ends whatever the finder
    // returns. The number is taken before any line is consumed.
    const std::size_t lines = module->pending->size();
    for (std::size_t n = 0; n <= lines && FindLoggedLine(&position, module->pending.get(), nullptr,
                                                         prefix.c_str(), &rest, &marker);
         ++n) {
        qx::setup::CopyListRecord record;
        // A record with the same paths but other flags belongs to a different call, so the search
        // goes on.
        if (!qx::setup::ParseCopyListRecord(rest, &record) || record.flags != run.flags) continue;
        std::u16string add;
        Code code = CheckRestore(run, record.mismatch, &add);
        if (code != qx::setup::kOk) return code;
        if (record.code == 0) {
            // The finished record is carried into the new log together with the lines before it,
            // so a further interruption still finds this list complete.
            code = CopyLoggedLines(&module->pending, position, module->logFile, 1);
            if (code != qx::setup::kOk) return code;
            *finished = true;
        } else {
            // Lines before the failed record are carried over, but not the record itself: this run
            // will write its own result for the list. At position 0 nothing stands before it.
            if (position > 0) {
                code = CopyLoggedLines(&module->pending, position - 1, module->logFile, 1);
                if (code != qx::setup::kOk) return code;
            }
            // The carried lines are gone by now, so the failed record is the first one left. The
            // pointer is tested again because the call above was given its address and may have
            // cleared it.
            if (module->pending && !module->pending->empty())
                module->pending->erase(module->pending->begin());
            *resumeAt = record.resumeEntry;
        }
        // CheckRestore has already shown that the text fits, so the result is ignored.
        if (run.mismatch) (void)qx::setup::AppendMismatch(run.mismatch, run.capacity, add);
        return qx::setup::kOk;
    }
    return qx::setup::kOk;
}

// Works through the list files in order: look for an earlier result, copy what is left, then log
// the list as finished. The first failure ends the run; lists logged before it are skipped when
// the call is resumed.
Code CopyListFiles(CopyRun& run, const std::vector<std::u16string>& listFiles, int progressEnd) {
    if (!GetProcessHeap()) return qx::setup::kNoMemory;
    run.status = qx::setup::SetupString(kCopyingFilesString);
    int start = progressEnd;
    if (run.host->progressWindow) {
        // The run shares out what lies between the window's present percentage and "progressEnd".
        // Without a window the range is 0.
        start = run.host->progressWindow->GetPercent();
        run.Status(start);
    }
    int range = progressEnd - start;
    // A window already past "progressEnd" would give a negative range; with 0 the status stays
    // where it is instead of moving back.
    if (range < 0) range = 0;
    if (run.host->parentWindow) {
        run.gauges = std::make_unique<CCopyProgressDlg>(ui::CWnd::FromHandle(run.host->parentWindow));
        // The gauges are optional: if the dialog cannot be created, the copy runs without them.
        if (!run.gauges->Create()) run.gauges.reset();
    }
    const int count = static_cast<int>(listFiles.size());
    for (int i = 1; i <= count; ++i) {
        const std::u16string& listFile = listFiles[static_cast<std::size_t>(i - 1)];
        bool finished = false;
        std::optional<std::u16string> resumeAt;
        Code code = LookUpResume(run, listFile, &finished, &resumeAt);
        if (code != qx::setup::kOk) return code;
        if (finished) continue;
        // From 20 to 80 with three lists the parts are 20-40, 40-60 and 60-80. Multiplying before
        // dividing makes each part begin where the previous one ends and the last one end exactly
        // at the top.
        int from = start + (i - 1) * range / count;
        int to = start + i * range / count;
        code = CopyListFile(run, listFile, resumeAt, from, to);
        if (code != qx::setup::kOk) return code;
        std::u16string record = qx::setup::ListFinishedRecord(
            qx::setup::CopyListRecordPrefix(listFile, run.sourceDir, run.destDir,
                                            run.host->setupRoot ? run.host->setupRoot : u""),
            run.flags, run.mismatch ? run.mismatch : u"");
        // Unlike the failed record, this one must reach the log: without it a resumed run would
        // copy the whole list again.
        if (!WriteSiteLog(record.c_str(), run.log())) return qx::setup::kLogAccess;
    }
    return qx::setup::kOk;
}

// The list files of the first argument; false for an empty item.
bool SplitListFiles(std::u16string_view text, std::vector<std::u16string>* out) {
    // Items are separated by tabs and one tab at the end is allowed: "a.lst", tab, "b.lst", tab
    // gives two files, while two tabs in a row are refused. On false, "out" may already hold the
    // items before the empty one.
    if (text.empty()) return false;
    if (text.back() == u'\t') text.remove_suffix(1);
    for (std::u16string_view item : qx::text::Split(text, u'\t')) {
        if (item.empty()) return false;
        out->emplace_back(item);
    }
    return !out->empty();
}

// The sum of the list files' sizes; 41985 for one that cannot be measured,
// 41982 for one that adds nothing.
Code SumListSizes(const std::vector<std::u16string>& listFiles, std::uint64_t* sum) {
    *sum = 0;
    for (const std::u16string& path : listFiles) {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return qx::setup::kListFileError;
        DWORD high = 0;
        SetLastError(0);
        DWORD low = GetFileSize(file, &high);
        bool measured = !(low == INVALID_FILE_SIZE && GetLastError() != 0);
        CloseFile(&file);
        if (!measured) return qx::setup::kListFileError;
        std::uint64_t size = (static_cast<std::uint64_t>(high) << 32) | low;
        // Refuses an empty list file and also a sum that wraps around, since a wrapped sum is not
        // larger than before.
        if (size == 0 || *sum + size <= *sum) return qx::setup::kInternalError;
        *sum += size;
    }
    return qx::setup::kOk;
}

}  // namespace

// Checks the arguments, brings up the progress window if there is a parent, sizes the mismatch
// buffer and then runs the copy. Nothing is copied until those checks have passed. The result is
// kOk or the first failure, and the gauges are closed in both cases.
TarnStatus KWCopyFileList(const char16_t* listFiles, const char16_t* sourceDir, const char16_t* destDir,
                          int progressEnd, std::uint32_t flags, char16_t* mismatch,
                          std::uint32_t* mismatchCapacity, TarnHostContext* host) {
    // A capacity without a buffer is accepted only when it holds 0. That call asks for the size:
    // it copies nothing and, if the lists can be measured, returns kBufferTooSmall with the
    // capacity needed.
    if (!listFiles || !sourceDir || !destDir || (mismatch && !mismatchCapacity) ||
        (mismatchCapacity && !mismatch && *mismatchCapacity != 0))
        return qx::setup::kBadArgument;
    // The log is searched line by line, so a line break inside a path would split its record.
    if (HasLineBreak(listFiles) || HasLineBreak(sourceDir) || HasLineBreak(destDir))
        return qx::setup::kBadArgument;
    // Both folders go into the CopyFile records and the mismatch text that the
    // list records carry; a "," or ")" there would split them wrongly.
    if (HasRecordSeparator(sourceDir) || HasRecordSeparator(destDir)) return qx::setup::kBadArgument;
    if (!host) return qx::setup::kInternalError;
    try {
        // With a parent window the progress window is required, so failing to get one ends the
        // call before any list is read.
        if (host->parentWindow && !host->progressWindow) {
            Code code = SetProgress(0, u"", host);
            if (code != qx::setup::kOk || !host->progressWindow) return qx::setup::kInternalError;
        }
        std::vector<std::u16string> files;
        if (!SplitListFiles(listFiles, &files)) return qx::setup::kBadArgument;
        if (mismatchCapacity) {
            std::uint64_t sum = 0;
            Code code = SumListSizes(files, &sum);
            if (code != qx::setup::kOk) return code;
            // The lists' total size in bytes serves as the measure for the buffer. Lists of 3000
            // and 1000 bytes ask for 4001, so a capacity of 4000 is refused and set to 4001.
            if (sum >= *mismatchCapacity) {
                *mismatchCapacity = static_cast<std::uint32_t>(sum + 1 > UINT32_MAX ? UINT32_MAX : sum + 1);
                return qx::setup::kBufferTooSmall;
            }
        }
        CopyRun run;
        run.host = host;
        run.sourceDir = sourceDir;
        run.destDir = destDir;
        run.flags = flags;
        run.mismatch = mismatch;
        run.capacity = mismatchCapacity;
        Code code = CopyListFiles(run, files, progressEnd);
        if (run.gauges) {
            run.gauges->DestroyWindow();
            run.gauges.reset();
            if (auto* parent = dynamic_cast<ui::CDialog*>(ui::CWnd::FromHandle(host->parentWindow)))
                parent->dirty = true;
        }
        return code;
    } catch (const std::exception&) {
        // Exceptions such as a failed allocation are turned into a code here, because callers
        // reach this function through a pointer in the host record and expect a status.
        return qx::setup::kInternalError;
    }
}
