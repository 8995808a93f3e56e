// The state of one export call: setupcore.log, the installer support library,
// masking and the response file.
#include "setup/driver/setup_session.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/text/text.h"
#include "platform/win/fs/files.h"
#include "platform/win/library.h"
#include "platform/win/named_event.h"
#include "setup/discovery/execute.h"
#include "setup/discovery/package_run.h"
#include "setup/driver/setupcore.h"
#include "setup/framework/setup_codes.h"
#include "setup/framework/setup_utils.h"

namespace {

// Reads the password list from the shared report state at each call, so the filter follows
// whatever the session last stored there.
std::u16string MaskedLine(std::u16string_view text) {
    return MaskPasswords(std::u16string(text), SetupReports().passwords);
}

// "format" must hold exactly one conversion for an unsigned value. Text beyond 159 bytes is cut
// off, not overrun.
std::u16string WithNumber(const char* format, unsigned n) {
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, format, n);
    return qx::text::FromUtf8(buffer);
}

}  // namespace

// The report state, the line filter and the string table are in place before the first Note below,
// because the constructor reports its own failures. The mirror stays null until the end, so those
// early notes run with no mirror set.
SetupSession::SetupSession(int mode) : mode_(mode) {
    SetupReportState& state = SetupReports();
    state.mode = mode;
    state.mirror = nullptr;
    state.passwords = ReadAccountPasswords();
    SetSetupLineFilter(&MaskedLine);
    // The packages' reports take their texts from the host's table: an
    // uninstall hook runs before any host context (which registers it too).
    qx::setup::RegisterSetupStrings();
    // A log left by an earlier run keeps its mode on truncation: it is removed
    // first so that the new one is created owner-only.
    std::u16string path = std::u16string(kSetupRoot) + u"setupcore.log";
    (void)DeleteFileW(path.c_str());
    log_ = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &qx::win::fs::kOwnerOnly, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // On failure the handle stays INVALID_HANDLE_VALUE. Notes still pass it on, and the destructor
    // tests for it before closing.
    if (log_ == INVALID_HANDLE_VALUE)
        Note(WithNumber("Unable to Create silent log file. Win32 error %u.",
                        static_cast<unsigned>(GetLastError())));
    support_ = LoadLibraryW(u"iandchelper.dll");
    // Keeps the load error for both messages below. If loading fails with 126, both lines say "ret
    // = 126"; if it succeeds, each failed lookup puts its own error here first.
    DWORD error = support_ ? 0 : GetLastError();
    auto mirror = support_ ? reinterpret_cast<QXSI_WriteToInstallLogFileFn>(
                                 GetProcAddress(support_, "QXSI_WriteToInstallLogFile"))
                           : nullptr;
    if (!mirror) {
        if (support_) error = GetLastError();
        Note(WithNumber("Failed to call QXSI_WriteToInstallLogFile, ret = %u", static_cast<unsigned>(error)));
    }
    getRegValue_ = support_
                       ? reinterpret_cast<QXSI_GetRegValueFn>(GetProcAddress(support_, "QXSI_GetRegValue"))
                       : nullptr;
    if (!getRegValue_) {
        if (support_) error = GetLastError();
        Note(WithNumber("Failed to call QXSI_GetRegValue, ret = %u", static_cast<unsigned>(error)));
    }
    state.mirror = mirror;
}

// The mirror points into the support library, so it is dropped before the library is freed. The
// filter reads the passwords, so it is detached before they are cleared. Mode 2 leaves the shared
// state silent between sessions.
SetupSession::~SetupSession() {
    SetupReportState& state = SetupReports();
    state.mirror = nullptr;
    if (support_) FreeLibrary(support_);
    if (log_ != INVALID_HANDLE_VALUE) CloseHandle(log_);
    SetSetupLineFilter(nullptr);
    state.passwords.clear();
    state.mode = 2;
}

// Passes mode 2 whatever the session's own mode is, so an interactive run can still log without
// asking for a box.
void SetupSession::Note(const std::u16string& text) const {
    LogSetupMessage(2, log_, text.c_str(), kExclamationFlags);
}

void SetupSession::Report(const std::u16string& text, unsigned flags) const {
    LogSetupMessage(mode_, log_, text.c_str(), flags);
}

// An unset or empty variable is no error and gives an empty map. A file that cannot be opened or
// is too large also gives an empty map, but fills *error when the caller passed one.
std::map<std::u16string, std::vector<std::u16string>> ReadResponseFile(std::u16string* error) {
    std::map<std::u16string, std::vector<std::u16string>> out;
    const char* name = std::getenv(kAnswersVariable);
    if (!name || !*name) return out;
    std::ifstream in(name, std::ios::binary);
    if (!in) {
        if (error)
            *error = u"Setup is not able to read the response file \"" + qx::text::FromUtf8(name) + u"\"";
        return out;
    }
    // Asks for one byte more than the limit to tell a full file from an oversized one: 1048576
    // bytes are accepted, while 1048577 fill the buffer and are refused without reading further.
    std::string bytes(kMaxAnswersBytes + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > kMaxAnswersBytes) {
        if (error) *error = u"The response file is larger than 1 MiB and is not read";
        return out;
    }
    return ParseResponseText(bytes);
}

// "current" points at the line list of the open section. Map nodes do not move on insertion, so it
// stays valid while further sections are added. For example, "[PEP One]\r\n1\r\ny" gives the key
// "pep one" with the lines "1" and "y".
std::map<std::u16string, std::vector<std::u16string>> ParseResponseText(std::string_view bytes) {
    std::map<std::u16string, std::vector<std::u16string>> out;
    std::vector<std::u16string>* current = nullptr;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        std::string_view line =
            bytes.substr(start, end == std::string_view::npos ? bytes.size() - start : end - start);
        // Moves on before any "continue" below, so a skipped line cannot stall the loop. A last
        // line without a line feed is still read.
        start = end == std::string_view::npos ? bytes.size() : end + 1;
        // Must come before the control check, which would otherwise reject each line that ends in
        // CR LF.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        bool control = false;
        // The unsigned type keeps UTF-8 bytes from 0x80 up out of the "below 0x20" test. A tab
        // counts as a control character and drops the whole line.
        for (unsigned char c : line) control = control || c < 0x20 || c == 0x7F;
        if (line.empty() || control) continue;
        if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
            // A repeated heading, in whatever ASCII case, reopens the same list and later lines
            // are appended. A heading without lines still leaves an entry with an empty list.
            current = &out[qx::text::ToLower(qx::text::FromUtf8(line.substr(1, line.size() - 2)))];
            continue;
        }
        if (current) current->push_back(qx::text::FromUtf8(line));
    }
    return out;
}
