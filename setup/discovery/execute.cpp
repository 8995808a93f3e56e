// Outside programs for packages and their record in the package's log.
#include "setup/discovery/execute.h"

#include <fstream>
#include <memory>

#include "platform/base/root.h"
#include "platform/text/text.h"
#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"
#include "platform/win/process/process.h"
#include "setup/framework/host_policy.h"
#include "setup/framework/module_loader.h"
#include "setup/framework/setup_utils.h"

namespace {

using qx::setup::kBadArgument;
using qx::setup::kContinue;
using qx::setup::kInternalError;
using qx::setup::kLogAccess;

constexpr DWORD kWaitSliceMs = 1000;
constexpr std::size_t kDbLogBlock = 4096;

bool HasBreak(const char16_t* s) {
    return s && HasLineBreak(s);
}

// The checks both entry points make first.
bool ArgumentsBad(const char16_t* line, const char16_t* folder, unsigned wait, const int* exitCode,
                  const int* expected) {
    return !line || HasBreak(line) || HasBreak(folder) || (wait == 0 && (exitCode || expected));
}

bool Log(HANDLE log, const std::u16string& text) {
    return WriteSiteLog(text.c_str(), log) == 1;
}

std::u16string Num(long long v) {
    return qx::text::FromUtf8(std::to_string(v));
}

// Appends the program's database update log (UTF-8 text) to "log". A block
// that does not convert ends the copy as failed; a sequence cut by the block
// end is carried into the next block.
bool CopyDbLog(const std::u16string& path, HANDLE log) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    std::string carry;
    bool ok = true;
    for (;;) {
        char block[kDbLogBlock];
        DWORD got = 0;
        if (!ReadFile(f, block, sizeof block, &got, nullptr)) {
            ok = false;
            break;
        }
        std::string bytes = carry + std::string(block, got);
        carry.clear();
        if (got == sizeof block) {
            // Keep an unfinished UTF-8 sequence for the next block.
            size_t back = 0;
            while (back < 3 && back < bytes.size() &&
                   (static_cast<unsigned char>(bytes[bytes.size() - 1 - back]) & 0xC0) == 0x80)
                ++back;
            if (back < bytes.size() &&
                (static_cast<unsigned char>(bytes[bytes.size() - 1 - back]) & 0xC0) == 0xC0) {
                carry = bytes.substr(bytes.size() - 1 - back);
                bytes.resize(bytes.size() - 1 - back);
            }
        }
        if (!bytes.empty()) {
            bool replaced = false;
            std::u16string text = qx::text::FromUtf8(bytes, &replaced);
            if (replaced || !Log(log, text)) {
                ok = false;
                break;
            }
        }
        if (got < sizeof block) {
            ok = carry.empty();
            break;
        }
    }
    CloseHandle(f);
    return ok;
}

}  // namespace

TarnStatus ExecuteProcess(const char16_t* commandLine, const char16_t* folder, unsigned wait, unsigned show,
                          HWND parent, CProgressDlg* progress, CShowMsgDlg* message, int* exitCode,
                          const int* expected, std::unique_ptr<qx::win::process::Process>* started) {
    if (ArgumentsBad(commandLine, folder, wait, exitCode, expected)) return kBadArgument;
    try {
        // A host without the check (compviewer) runs its programs to their end.
        bool cancellable = qx::setup::CurrentHostPolicy().processCancelCheck;
        TarnStatus check = cancellable ? CheckCancelResume(progress, parent) : kContinue;
        if (check != kContinue) return check;
        std::optional<std::u16string> dir;
        if (folder && *folder) {
            std::u16string f = folder;
            if (f.size() > 3 && f.back() == u'\\') f.pop_back();
            dir = f;
        }
        qx::win::process::StartRequest request(commandLine, dir, show != 0);
        request.own_group = true;  // a cancel ends what the program started too
        std::unique_ptr<qx::win::process::Process> child;
        DWORD rc = qx::win::process::StartProcess(request, &child);
        if (rc == ERROR_FILE_NOT_FOUND) return 41986;
        if (rc == ERROR_PATH_NOT_FOUND) return qx::setup::kNoDirectory;
        if (rc != ERROR_SUCCESS) return kInternalError;
        if (wait != 1) {
            if (started) *started = std::move(child);
            return 0;
        }
        bool windows = parent || progress || message;
        for (;;) {
            DWORD w = child->Wait(windows ? kWaitSliceMs : INFINITE);
            if (w == WAIT_OBJECT_0) break;
            if (w != WAIT_TIMEOUT) return kInternalError;
            PumpMessages(parent);
            if (progress) PumpMessages(progress->GetSafeHwnd());
            if (message) PumpMessages(message->GetSafeHwnd());
            check = cancellable ? CheckCancelResume(progress, parent) : kContinue;
            if (check != kContinue) {
                child->Terminate(0);
                child->Wait(INFINITE);
                return check;
            }
        }
        // The code is read after every wait: a silent run must not pass a
        // failing program.
        DWORD code = 0;
        if (!child->GetExitCode(&code)) return 41937;
        if (exitCode) *exitCode = static_cast<int>(code);
        if (expected && static_cast<int>(code) != *expected) return 41950;
        return 0;
    } catch (...) {
        return kInternalError;
    }
}

TarnStatus Execute(const char16_t* commandLine, const char16_t* folder, unsigned wait, unsigned show,
                   int* exitCode, const int* expected, TarnHostContext* host) {
    if (ArgumentsBad(commandLine, folder, wait, exitCode, expected) || !host) return kBadArgument;
    try {
        TarnStatus check = CheckCancelResume(host->progressWindow, host->parentWindow);
        if (check != kContinue) return check;
        CTarnCodeModule* module = host->module;
        std::u16string masked = MaskPasswords(commandLine, ReadAccountPasswords());
        std::u16string dir = folder ? folder : u"";
        // The record holds the masked line, so the key is built from it too:
        // a resumed call with a password is found and not run twice.
        std::u16string key = u"Execute(" + masked + u"," + dir + u"," + Num(wait) + u"," + Num(show) + u",";
        if (module && module->pending) {
            int position = -1, marker = 0;
            std::u16string rest;
            for (std::size_t n = 0;
                 n <= module->pending->size() &&
                 FindLoggedLine(&position, module->pending.get(), nullptr, key.c_str(), &rest, &marker);
                 ++n) {
                const char16_t* cursor = rest.c_str();
                int value = 0;
                if (!ReadIntField(&cursor, u')', &value)) continue;
                if (exitCode) {
                    if (expected && value != *expected) continue;
                } else if (value != 0 || (expected && *expected != 0)) {
                    continue;
                }
                if (exitCode) *exitCode = value;
                return CopyLoggedLines(&module->pending, position, module->GetLogFile(), 1);
            }
        }
        TarnStatus status = ExecuteProcess(commandLine, folder, wait, show, host->parentWindow,
                                           host->progressWindow, host->messageWindow, exitCode, expected);
        if (status != 0) return status;
        long long recorded = expected ? *expected : exitCode ? *exitCode : 0;
        HANDLE log = module ? module->GetLogFile() : INVALID_HANDLE_VALUE;
        std::u16string record = key + Num(recorded) + u")\r\n";
        if (!Log(log, record) || !Log(log, u"Looking for DB update log...\r\n")) return kLogAccess;
        std::u16string dbLog =
            std::u16string(host->packageFolder ? host->packageFolder : u"") + u"UpdateDB.log";
        if (!CopyDbLog(dbLog, log)) return Log(log, u"There is no DB update log...\r\n") ? 0 : kLogAccess;
        if (!Log(log, u"\r\n\r\nEnd of DB update log\r\n")) return kLogAccess;
        if (!DeleteFileW(dbLog.c_str()) &&
            !Log(log, u"Can not delete DB update log. Error code " + Num(GetLastError()) + u"\r\n"))
            return kLogAccess;
        return 0;
    } catch (...) {
        return kInternalError;
    }
}
