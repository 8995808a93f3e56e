// The host services CreateDirectory (entry 16) and KWCopyFile (entry 17), the
// replacement of a file in use (renamed aside, deleted at the next boot), and
// the replacing write that every copy of this folder goes through: the
// destination is opened first (so a file in use is found), the data goes into
// a temporary file beside it, is synced and renamed over the target, so the old
// file stays whole until the new one is complete.
//
// Thread-safety: the setup thread only.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "platform/win/win_types.h"
#include "setup/framework/setup_codes.h"
#include "setup/shared/tarn_code.h"

inline constexpr char16_t kKWCopyFileRecord[] = u"KWCopyFile";
inline constexpr char16_t kDeleteOnRebootSuffix[] = u".delete_on_reboot";

// Host entry 16. Returns 0; 41981 for a null path, a line break, "," or ")",
// or fewer than three characters; the cancel check's answer other than 41931;
// else CreateDirectoryPath's result (one trailing "\" dropped).
TarnStatus CreateDirectory(const char16_t* path, TarnHostContext* host);

// Host entry 17: copies "source" over "destination", recording it (plain case)
// and writing "KWCopyFile(source,destination)". An exact earlier line of the
// interrupted run is replayed instead (nothing copied). Returns 0; 41981 for
// bad paths (as CreateDirectory); 38501 disk full; 41986 / 41936 missing source
// or its folder; 41982 other failures; a file in use goes to
// ReplaceFileAtReboot, whose result is returned.
TarnStatus KWCopyFile(const char16_t* source, const char16_t* destination, TarnHostContext* host);

// "destination.VERSION.dd_mm_yy_HH_MM_SS.delete_on_reboot" with the package's
// version text and "local" time.
std::u16string DeleteOnRebootName(std::u16string_view destination, std::u16string_view version,
                                  const std::tm& local);

// Renames the held "destination" aside (DeleteOnRebootName, written through),
// copies "source" into its place, lists the old one for deletion at the next
// boot and sets the reboot flag to 2. Returns 0; the rename's system error
// code; 38501, 38502, 41986, 41936 or 41982 when the copy fails (the old file
// is renamed back); RecordInstalledFile's code; 41988.
TarnStatus ReplaceFileAtReboot(const char16_t* source, const char16_t* destination, TarnHostContext* host);

// A destination being replaced. Open checks the destination (opened for
// writing, not shared, when it exists: a holder gives 32) and creates the
// temporary file; Write appends; Commit syncs, renames over the destination and
// syncs the folder; a writer dropped without Commit removes its temporary file
// and leaves the destination as it was.
class ReplacingWrite {
  public:
    ReplacingWrite() = default;
    ~ReplacingWrite();
    ReplacingWrite(const ReplacingWrite&) = delete;
    ReplacingWrite& operator=(const ReplacingWrite&) = delete;

    // Returns 0 or the system error code (32 held, 5 denied, 3 no folder, ...).
    // *existed (when given) tells whether the destination was there.
    DWORD Open(const char16_t* destination, bool* existed);
    // Returns 0 or the system error code (112 disk full); a short write is 112.
    DWORD Write(const void* data, DWORD n);
    // Gives the new file these times (null: left as they are). Returns 0 or
    // the system error code.
    DWORD SetTimes(const FILETIME* created, const FILETIME* accessed, const FILETIME* written);
    // Gives the new file the permission bits of the file at "source" (a
    // program stays a program). Returns 0 or the system error code.
    DWORD KeepModeOf(const char16_t* source);
    // Returns 0 or the system error code; the destination is replaced only on 0.
    DWORD Commit();
    void Abandon();

  private:
    std::u16string destination_, temporary_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
};

// Copies "source" over "destination" through a ReplacingWrite, keeping the
// source's times and permission bits. Returns 0 or the system error code (2 / 3 for a missing
// source or folder, 32 held, 112 disk full).
DWORD CopyFileReplacing(const char16_t* source, const char16_t* destination);
