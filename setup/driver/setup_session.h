// One export call's process-wide state: the mode, setupcore.log (owner-only,
// truncated), the installer support library with its two optional entry
// points, the account table for masking, and the response file's answers.
//
// Thread-safety: one export call at a time per process.
// Ownership: the session owns the log handle and the library until End.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/win/library.h"
#include "platform/win/registry.h"
#include "platform/win/win_types.h"

using QXSI_WriteToInstallLogFileFn = int (*)(const char16_t* tag, const char16_t* text);
// Reads the REG_SZ "value" of "root"\"key" into "buffer" (*size bytes in; out:
// the bytes stored, UTF-16 with its terminator); *type REG_SZ in and out.
// Returns 0 on success.
using QXSI_GetRegValueFn = int (*)(HKEY root, const char16_t* key, const char16_t* value, DWORD* type,
                                   BYTE* buffer, DWORD* size);

// The root folder of the installed system.
inline constexpr char16_t kSetupRoot[] = u"C:\\Quorvane\\";
inline constexpr char16_t kSetupCaption[] = u"Selbo System Operations";
inline constexpr unsigned kExclamationFlags = 48;
inline constexpr unsigned kInformationFlags = 64;
// A response file larger than this is not read.
inline constexpr std::size_t kMaxAnswersBytes = 1u << 20;

class SetupSession {
  public:
    // Stores "mode", creates setupcore.log anew (owner-only), binds the
    // support library and reads the account table. Failures are logged and
    // the call goes on without the log or the entry point.
    explicit SetupSession(int mode);
    ~SetupSession();  // releases the library, closes the log
    SetupSession(const SetupSession&) = delete;
    SetupSession& operator=(const SetupSession&) = delete;

    int mode() const { return mode_; }
    HANDLE log() const { return log_; }
    QXSI_GetRegValueFn regReader() const { return getRegValue_; }
    // Log-only report (mode 2).
    void Note(const std::u16string& text) const;
    // A report with the caller's mode.
    void Report(const std::u16string& text, unsigned flags) const;

  private:
    int mode_;
    HANDLE log_ = INVALID_HANDLE_VALUE;
    HMODULE support_ = nullptr;
    QXSI_GetRegValueFn getRegValue_ = nullptr;
};

// The answers of the response file named by QX_SETUP_ANSWERS, by product name
// (compared without case; the lines in file order). No file: empty. Lines
// before the first "[product]" line, and lines with a control character, are
// skipped.
std::map<std::u16string, std::vector<std::u16string>> ReadResponseFile(std::u16string* error);
// The same for the file's text. Product names are the keys in lower case.
std::map<std::u16string, std::vector<std::u16string>> ParseResponseText(std::string_view text);
