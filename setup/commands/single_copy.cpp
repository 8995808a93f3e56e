// CreateDirectory, KWCopyFile, the replacement of a file in use and the
// replacing write.
#include "setup/commands/single_copy.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <exception>
#include <vector>

#include "platform/text/text.h"
#include "platform/win/fs/file_system.h"
#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"
#include "setup/commands/install_records.h"
#include "setup/framework/progress_window.h"
#include "setup/framework/setup_utils.h"

using qx::setup::Code;

namespace {

// Win32 error numbers as GetLastError reports them. ReplacingWrite hands them on raw; KWCopyFile
// and ReplaceFileAtReboot turn copy errors into setup codes, and a number neither of them names,
// such as 5, ends as kInternalError.
constexpr DWORD kErrorFileNotFound = 2;
constexpr DWORD kErrorPathNotFound = 3;
constexpr DWORD kErrorAccessDenied = 5;
constexpr DWORD kErrorSharingViolation = 32;
constexpr DWORD kErrorDiskFull = 112;
constexpr DWORD kErrorQuotaFull = 39;  // a full quota: a full disk to this user
constexpr DWORD kErrorUserMappedFile = 1224;
constexpr DWORD kCopyBlock = 64 * 1024;
constexpr char16_t kTemporarySuffix[] = u".qxpart";

bool Valid(HANDLE h) {
    return h != nullptr && h != INVALID_HANDLE_VALUE;
}

// The checks every path argument of these commands passes.
bool PathArgumentBad(const char16_t* path) {
    if (!path || HasLineBreak(path)) return true;
    std::u16string_view text = path;
    // Three characters is the length of a drive root such as "C:\", so "C:" alone is refused. A
    // separator inside a path would make the fields of a "KWCopyFile(source,destination)" line
    // ambiguous on replay.
    return text.size() < 3 || HasRecordSeparator(text);
}

// Consumes the replay line that is exactly "key" (a line that only begins
// with it is passed over). Returns true with *status when one was there.
bool ReplayExactLine(TarnHostContext* host, const std::u16string& key, TarnStatus* status) {
    CTarnCodeModule* module = host->module;
    if (!module || !module->pending) return false;
    int position = -1, marker = 0;
    std::u16string rest;
    // "position" is kept between rounds so the search can move on from the last hit. The count
    // caps the loop at one search more than there are pending lines, so it ends even if the
    // position stops advancing.
    for (std::size_t n = 0;
         n <= module->pending->size() &&
         FindLoggedLine(&position, module->pending.get(), nullptr, key.c_str(), &rest, &marker);
         ++n) {
        // "rest" is what follows the key on the line found: for "KWCopyFile(a,b)tail" it is
        // "tail", so that line stands for something else and the search goes on.
        if (!rest.empty()) continue;
        *status = CopyLoggedLines(&module->pending, position, module->logFile, 1);
        // True means the line was found, not that copying it worked; the caller must return
        // *status, which may hold a failure.
        return true;
    }
    return false;
}

// Builds both the key looked up on replay and the line logged after a copy. The two uses must stay
// identical, or a finished copy would not be recognised in a later run.
std::u16string KWCopyFileLine(const char16_t* source, const char16_t* destination) {
    return std::u16string(kKWCopyFileRecord) + u"(" + source + u"," + destination + u")";
}

// The steps after a copy that worked: normal attributes, the CopyFile record
// and the KWCopyFile line.
TarnStatus FinishCopy(const char16_t* source, const char16_t* destination, TarnHostContext* host) {
    (void)SetFileAttributesW(destination, FILE_ATTRIBUTE_NORMAL);
    // The CopyFile record comes first, and a failure here leaves the KWCopyFile line unwritten, so
    // that line is logged only for a copy whose record succeeded. The copied file itself stays in
    // place either way.
    TarnStatus status = RecordInstalledFile(source, destination, host, kPlainFile);
    if (status != qx::setup::kOk) return status;
    std::u16string line = KWCopyFileLine(source, destination) + u"\r\n";
    HANDLE log = host->module ? host->module->logFile : INVALID_HANDLE_VALUE;
    return WriteSiteLog(line.c_str(), log) ? qx::setup::kOk : qx::setup::kLogAccess;
}

std::tm LocalNow() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

}  // namespace

ReplacingWrite::~ReplacingWrite() {
    // After a Commit this does nothing, since Commit leaves the handle invalid and the temporary
    // name empty.
    Abandon();
}

DWORD ReplacingWrite::Open(const char16_t* destination, bool* existed) {
    Abandon();
    if (!destination) return ERROR_INVALID_PARAMETER;
    DWORD attributes = GetFileAttributesW(destination);
    bool there = attributes != INVALID_FILE_ATTRIBUTES;
    // Only "file not found" means a new destination. Other failures, such as 3 for a missing
    // folder, go back to the caller before anything is created.
    if (!there && GetLastError() != kErrorFileNotFound) return GetLastError();
    if (there && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return kErrorAccessDenied;
    if (there) {
        // Opened for writing, not shared, as a plain copy would: a holder
        // refuses it (32), a read-only file too (5). It is closed again at
        // once, so the rename over it is not refused by this handle.
        HANDLE probe = CreateFileW(destination, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (!Valid(probe)) return GetLastError();
        CloseHandle(probe);
    }
    if (existed) *existed = there;
    destination_ = destination;
    // The temporary file sits in the destination's own folder ("C:\dst\a.txt.qxpart"), so Commit's
    // rename stays within one folder and needs no second copy of the data.
    temporary_ = destination_ + kTemporarySuffix;
    (void)DeleteFileW(temporary_.c_str());  // left by a run that died
    // CREATE_NEW fails if the leftover could not be deleted, rather than writing into a file that
    // is already there.
    file_ = CreateFileW(temporary_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
    if (!Valid(file_)) {
        DWORD error = GetLastError();
        file_ = INVALID_HANDLE_VALUE;
        // With the name cleared, a later Abandon will not delete a file this object did not
        // create.
        temporary_.clear();
        return error;
    }
    return ERROR_SUCCESS;
}

DWORD ReplacingWrite::Write(const void* data, DWORD n) {
    if (!Valid(file_)) return ERROR_INVALID_HANDLE;
    DWORD done = 0;
    if (!WriteFile(file_, data, n, &done, nullptr)) return GetLastError();
    return done == n ? ERROR_SUCCESS : kErrorDiskFull;
}

DWORD ReplacingWrite::SetTimes(const FILETIME* created, const FILETIME* accessed, const FILETIME* written) {
    if (!Valid(file_)) return ERROR_INVALID_HANDLE;
    return SetFileTime(file_, created, accessed, written) ? ERROR_SUCCESS : GetLastError();
}

DWORD ReplacingWrite::KeepModeOf(const char16_t* source) {
    if (!Valid(file_) || !source) return ERROR_INVALID_HANDLE;
    std::string from, to;
    if (DWORD e = qx::win::fs::MapPath(source, &from); e != ERROR_SUCCESS) return e;
    if (DWORD e = qx::win::fs::MapPath(temporary_, &to); e != ERROR_SUCCESS) return e;
    qx::win::fs::FileSystem& fs = qx::win::fs::CurrentFileSystem();
    struct stat st {};
    int rc = fs.Stat(from, &st, true);
    // The mask keeps the nine permission bits and drops the file type and the set-id and sticky
    // bits: 0100755 becomes 0755. The file layer returns a negative errno, hence the sign change
    // below.
    if (rc == 0) rc = fs.Chmod(to, st.st_mode & 0777);
    return rc == 0 ? ERROR_SUCCESS : WinErrorFromErrno(-rc);
}

DWORD ReplacingWrite::Commit() {
    if (!Valid(file_)) return ERROR_INVALID_HANDLE;
    // The data is flushed before the rename, so the destination name never moves to content still
    // waiting to be written. The error is saved before CloseHandle can overwrite it.
    DWORD error = FlushFileBuffers(file_) ? ERROR_SUCCESS : GetLastError();
    // The handle shares nothing, so it must be closed before the rename or it would block its own
    // file.
    CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
    if (error == ERROR_SUCCESS && !MoveFileExW(temporary_.c_str(), destination_.c_str(),
                                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        error = GetLastError();
    if (error != ERROR_SUCCESS) (void)DeleteFileW(temporary_.c_str());
    temporary_.clear();
    return error;
}

void ReplacingWrite::Abandon() {
    // Closed before the delete for the same reason as in Commit. Calling this twice, or before any
    // Open, is harmless because both members are reset.
    if (Valid(file_)) CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
    if (!temporary_.empty()) (void)DeleteFileW(temporary_.c_str());
    temporary_.clear();
}

DWORD CopyFileReplacing(const char16_t* source, const char16_t* destination) {
    // The source is opened first, so a missing source is reported before the destination is
    // touched.
    HANDLE in = CreateFileW(source, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            0, nullptr);
    if (!Valid(in)) return GetLastError();
    ReplacingWrite out;
    DWORD error = out.Open(destination, nullptr);
    std::vector<unsigned char> block(kCopyBlock);
    // If Open failed, the loop and the steps after it are skipped, and control still reaches the
    // CloseHandle for the source.
    while (error == ERROR_SUCCESS) {
        DWORD got = 0;
        if (!ReadFile(in, block.data(), kCopyBlock, &got, nullptr)) {
            error = GetLastError();
            break;
        }
        // A successful read of zero bytes is the end of the file; an empty source therefore gives
        // an empty destination.
        if (got == 0) break;
        error = out.Write(block.data(), got);
    }
    FILETIME created{}, accessed{}, written{};
    // Times are set after the last block, since further writes would move the last-write time. If
    // the source's times cannot be read, the copy goes on without them.
    if (error == ERROR_SUCCESS && GetFileTime(in, &created, &accessed, &written)) {
        error = out.SetTimes(&created, &accessed, &written);
    }
    if (error == ERROR_SUCCESS) error = out.KeepModeOf(source);
    CloseHandle(in);
    // Returning without Commit lets the destructor of "out" remove the temporary file.
    if (error != ERROR_SUCCESS) return error;
    return out.Commit();
}

std::u16string DeleteOnRebootName(std::u16string_view destination, std::u16string_view version,
                                  const std::tm& local) {
    char stamp[64];
    // tm_mon counts from 0 and tm_year from 1900: month 2 prints as 03, and year 102 gives 102 +
    // 1900 - 2000 = 2, printed as 02.
    std::snprintf(stamp, sizeof stamp, "%02u_%02u_%02u_%02u_%02u_%02u", static_cast<unsigned>(local.tm_mday),
                  static_cast<unsigned>(local.tm_mon + 1),
                  static_cast<unsigned>((local.tm_year + 1900 - 2000) % 100),
                  static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
                  static_cast<unsigned>(local.tm_sec));
    return std::u16string(destination) + u"." + std::u16string(version) + u"." + qx::text::FromUtf8(stamp) +
           kDeleteOnRebootSuffix;
}

TarnStatus ReplaceFileAtReboot(const char16_t* source, const char16_t* destination, TarnHostContext* host) {
    if (!source || !destination || !host) return qx::setup::kInternalError;
    std::u16string aside =
        DeleteOnRebootName(destination, host->packageVersion ? host->packageVersion : u"", LocalNow());
    // Without MOVEFILE_REPLACE_EXISTING, a file already bearing the aside name is not overwritten.
    // A holder that does not share deleting makes this fail with 32, and nothing has changed yet.
    if (!MoveFileExW(destination, aside.c_str(), MOVEFILE_WRITE_THROUGH)) return GetLastError();
    DWORD error = CopyFileReplacing(source, destination);
    if (error == ERROR_SUCCESS) {
        (void)MoveFileExW(aside.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
        // Set before FinishCopy, so the reboot is still asked for when writing the records fails.
        host->rebootFlag = 2;
        return FinishCopy(source, destination, host);
    }
    // A sharing violation here becomes kFileInUse instead of starting another replacement. The
    // failed copy never took the destination name, so the old file can be renamed back to it.
    Code code = error == kErrorDiskFull || error == kErrorQuotaFull ? qx::setup::kDiskFull
                : error == kErrorSharingViolation                   ? qx::setup::kFileInUse
                : error == kErrorFileNotFound                       ? qx::setup::kSourceMissing
                : error == kErrorPathNotFound                       ? qx::setup::kNoDirectory
                                                                    : qx::setup::kInternalError;
    (void)MoveFileExW(aside.c_str(), destination, MOVEFILE_WRITE_THROUGH);
    return code;
}

TarnStatus CreateDirectory(const char16_t* path, TarnHostContext* host) {
    if (PathArgumentBad(path) || !host) return qx::setup::kBadArgument;
    try {
        TarnStatus check = CheckCancelResume(host->progressWindow, host->parentWindow);
        if (check != qx::setup::kContinue) return check;
        std::u16string folder = path;
        // The length test keeps the root "C:\" intact, while "C:\A\" becomes "C:\A".
        if (folder.size() > 3 && folder.back() == u'\\') folder.pop_back();
        return CreateDirectoryPath(folder.c_str(), host);
    } catch (const std::exception&) {
        return qx::setup::kInternalError;
    }
}

TarnStatus KWCopyFile(const char16_t* source, const char16_t* destination, TarnHostContext* host) {
    if (PathArgumentBad(source) || PathArgumentBad(destination) || !host) return qx::setup::kBadArgument;
    try {
        TarnStatus check = CheckCancelResume(host->progressWindow, host->parentWindow);
        if (check != qx::setup::kContinue) return check;
        TarnStatus replayed = 0;
        // Replay is tried before the folder is made, so a replayed copy touches neither folder nor
        // file.
        if (ReplayExactLine(host, KWCopyFileLine(source, destination), &replayed)) return replayed;
        // ReplacingWrite does not create folders, so this must precede the copy; it also puts a
        // new folder's record ahead of the file's in the log.
        TarnStatus status = EnsureDestinationDirectory(destination, host);
        if (status != qx::setup::kOk) return status;
        DWORD error = CopyFileReplacing(source, destination);
        switch (error) {
            case ERROR_SUCCESS:
                return FinishCopy(source, destination, host);
            case kErrorDiskFull:
            case kErrorQuotaFull:
                return qx::setup::kDiskFull;
            // Both codes mean the destination is in use, by an open handle or a mapped view, so it
            // is moved aside instead of overwritten.
            case kErrorSharingViolation:
            case kErrorUserMappedFile:
                return ReplaceFileAtReboot(source, destination, host);
            case kErrorFileNotFound:
                return qx::setup::kSourceMissing;
            case kErrorPathNotFound:
                return qx::setup::kNoDirectory;
            default:
                return qx::setup::kInternalError;
        }
    } catch (const std::exception&) {
        return qx::setup::kInternalError;
    }
}
