// qxvaultctl: manages the backup service's definitions through its COM
// object, as an administration client does: the object is created by ProgID,
// Init is called, then one method. Failures print the object's description
// ("code#text") on stderr, or the HRESULT when there is none.
//
//   qxvaultctl register | unregister          the class's registration
//   qxvaultctl spec list [APPID] | show NAME | delete NAME
//   qxvaultctl spec add NAME APPID [VERSION [DESCRIPTION [DEVICE]]] [--restore] [--master]
//   qxvaultctl device list | show NAME | delete NAME
//   qxvaultctl device add NAME TYPE PATH [USER] | verify NAME TYPE PATH [USER]
//   qxvaultctl device edit OLDNAME NAME TYPE PATH [USER]
//   qxvaultctl app list | show ID | add ID NAME LIBRARY | delete ID
//   qxvaultctl lasterror
//   qxvaultctl backup SPEC DEVICE [--cycle N NAME] [--overwrite] [--autoformat] [--retension]
//   qxvaultctl restore ID DEVICE [--system]
//   qxvaultctl status | cancel
//   qxvaultctl format DEVICE | erase DEVICE | retension DEVICE | ready DEVICE
//   qxvaultctl history list [APPID] [--restore] | history show ID [--restore]
//   qxvaultctl disk list DEVICE [APPID]       the backup histories on a disk device
//   qxvaultctl disk items DEVICE              the data file names on a disk device
//   qxvaultctl dir DEVICE [APPID] | dir show DEVICE ID   a tape's backups, one in full
//   qxvaultctl tape create PATH [MB] [--drive N] [--force]   a blank virtual tape file
//                                             (default 512 MB), named as drive N's
//                                             "TAPEn" value when --drive is given
// A backup, restore or retension runs on the service's worker inside this
// process: the command follows its status, one progress line per change,
// until the job ends; an interrupt (SIGINT, SIGTERM) asks the job to cancel.
// Options: --hex dumps every record handed out ("record N SIZE HEX");
// --password-stdin reads a device's share password from the first line of
// standard input (never from the command line, where other users could see it).
//
// A job that ends otherwise prints its code and the code's text on stderr
// ("CODE#TEXT", as a failed method does), with a hint where one helps (a
// backup to a tape of a foreign format: --autoformat).
//
// Exit status: 0 done (a job: only when it ended completed OK), 1 the method
// failed or the job ended otherwise, 2 bad usage.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "backup/service/bk_com_interfaces.h"
#include "backup/service/bk_error_text.h"
#include "platform/base/root.h"
#include "platform/com/com.h"
#include "platform/text/text.h"
#include "platform/win/library.h"
#include "platform/win/registry.h"
#include "platform/win/tape/tape.h"

namespace {

using qx::text::FromUtf8;
using qx::text::ToUtf8;

// Counted in bytes of the line as read. Put may cut the text further, to the length of the
// record's field.
constexpr std::size_t kMaxPasswordBytes = 1024;

// Set by main while it reads the options, before any record is printed.
bool g_hex = false;
bool g_backup = false;  // the command is a backup: a foreign tape's failure hints at --autoformat

constexpr int kForeignTape = 41825;  // "The tape format is not Quorvane tape format."

// Prints nothing for any other code or command. Fail and JobFailed both call it, since a foreign
// tape can show up when the call is made or when the job ends.
void Hint(int code) {
    if (code == kForeignTape && g_backup)
        std::fprintf(stderr,
                     "qxvaultctl: pass --autoformat to format the tape before the backup (whatever it holds "
                     "is lost)\n");
}

// Returns the exit status, so that callers can write "return Usage()": 2 for a usage error, 0 when
// the text was asked for and goes to stdout.
int Usage(FILE* out = stderr) {
    std::fprintf(out,
                 "usage: qxvaultctl [--hex] [--password-stdin] COMMAND\n"
                 "  register | unregister\n"
                 "  spec list [APPID] | spec show NAME | spec delete NAME\n"
                 "  spec add NAME APPID [VERSION [DESCRIPTION [DEVICE]]] [--restore] [--master]\n"
                 "  device list | device show NAME | device delete NAME\n"
                 "  device add NAME TYPE PATH [USER] | device verify NAME TYPE PATH [USER]\n"
                 "  device edit OLDNAME NAME TYPE PATH [USER]\n"
                 "  app list | app show ID | app add ID NAME LIBRARY | app delete ID\n"
                 "  lasterror\n"
                 "  backup SPEC DEVICE [--cycle N NAME] [--overwrite] [--autoformat] [--retension]\n"
                 "  restore ID DEVICE [--system]\n"
                 "  status | cancel\n"
                 "  format DEVICE | erase DEVICE | retension DEVICE | ready DEVICE\n"
                 "  history list [APPID] [--restore] | history show ID [--restore]\n"
                 "  disk list DEVICE [APPID] | disk items DEVICE\n"
                 "  dir DEVICE [APPID] | dir show DEVICE ID\n"
                 "  tape create PATH [MB] [--drive N] [--force]\n");
    return out == stderr ? 2 : 0;
}

// Prints the failure of "hr": the thread's description, else the HRESULT.
int Fail(HRESULT hr) {
    // Taking the description also clears it, so this must run on the calling thread before another
    // COM call can replace it.
    IErrorInfo* info = nullptr;
    std::string text;
    if (GetErrorInfo(0, &info) == S_OK && info) {
        BSTR d = nullptr;
        if (SUCCEEDED(info->GetDescription(&d)) && d) text = ToUtf8(std::u16string(d, SysStringLen(d)));
        SysFreeString(d);
        info->Release();
    }
    // No description, or an empty one: E_FAIL, for example, is then shown as 0x80004005.
    if (text.empty()) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
        text = buf;
    }
    std::fprintf(stderr, "%s\n", text.c_str());
    // atoi stops at the first character that is no digit: "41825#The tape..." gives 41825, and a
    // text such as "0x80004005" gives 0, which has no hint.
    Hint(std::atoi(text.c_str()));
    return 1;
}

template <std::size_t N>
std::string Text(const char16_t (&field)[N]) {
    // The bound matters when a field is filled to its last unit and has no terminator.
    std::size_t n = 0;
    while (n < N && field[n]) ++n;
    return ToUtf8(std::u16string_view(field, n));
}

template <std::size_t N>
void Put(char16_t (&field)[N], const std::string& text) {
    const std::u16string w = FromUtf8(text);
    // One unit is kept for the terminator, so a field of 50 takes at most 49 and longer text is
    // cut without notice. Units after the terminator stay as they were.
    const std::size_t n = w.size() < N - 1 ? w.size() : N - 1;
    std::memcpy(field, w.data(), n * sizeof(char16_t));
    field[n] = 0;
}

// Dumps the record's memory as it lies, so the text follows the struct's layout and this machine's
// byte order. "index" starts at 0 in each listing.
void Hex(long index, const void* record, std::size_t size) {
    if (!g_hex) return;
    std::printf("record %ld %zu ", index, size);
    const auto* b = static_cast<const unsigned char*>(record);
    for (std::size_t i = 0; i < size; ++i) std::printf("%02x", b[i]);
    std::printf("\n");
}

void PrintSpec(long i, const _tBackupSpecification& s) {
    // Any type flag other than 0 counts as a backup, and the column shows the word instead of the
    // number.
    std::printf("%s\t%s\t%s\t%s\t%s\t%s\t%s\n", Text(s.tcBackupSpecificationName).c_str(),
                Text(s.tcBackupApplicationID).c_str(), Text(s.tcBackupApplicationName).c_str(),
                Text(s.BackupApplicationVersion.tcFullVersion).c_str(), s.nTypeFlag ? "backup" : "restore",
                Text(s.tcBackupDeviceName).c_str(), Text(s.tcBackupSpecificationDesc).c_str());
    Hex(i, &s, sizeof s);
}

// A history: name, application, backup id, start date, result status.
void PrintHistory(long i, const _tBackupSpecification& s, bool restore) {
    // A record has separate id and date fields for backups and restores, so "restore" must match
    // the kind of history that was asked for.
    std::printf("%s\t%s\t%s\t%s\t%s\n", Text(s.tcBackupSpecificationName).c_str(),
                Text(s.tcBackupApplicationID).c_str(), Text(restore ? s.tcRestoreID : s.tcBackupID).c_str(),
                Text(restore ? s.tcRestoreStartDate : s.tcBackupStartDate).c_str(),
                Text(s.tcBackupSpecificationDesc).c_str());
    Hex(i, &s, sizeof s);
}

void PrintDevice(long i, const _tBackupDevice2& d) {
    std::printf("%s\t%u\t%s\t%s\n", Text(d.tcDeviceName).c_str(), static_cast<unsigned>(d.DeviceType),
                Text(d.tcDevicePath).c_str(), Text(d.tcUserName).c_str());
    Hex(i, &d, sizeof d);
}

void PrintApp(long i, const _tBackupApplication& a) {
    std::printf("%s\t%s\t%s\n", Text(a.tcApplicationID).c_str(), Text(a.tcApplicationName).c_str(),
                Text(a.tcPathToApplicationExecutable).c_str());
    Hex(i, &a, sizeof a);
}

// A random UUID text for this run's security record.
std::u16string RandomUuid() {
    unsigned char b[16] = {};
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        if (::read(fd, b, sizeof b) != static_cast<ssize_t>(sizeof b)) std::memset(b, 0, sizeof b);
        ::close(fd);
    }
    // The text has 32 hex digits and 4 hyphens, so 36 characters and the terminator fit in 40.
    char text[40];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return FromUtf8(text);
}

// Owns the three strings of the security record that goes with each call. Under the service's
// default rule the application id "qxvaultctl" must be on the allow-list. The context id names
// this process, as in "qxvaultctl-1234".
struct Sid {
    Sid() {
        const std::u16string context = FromUtf8("qxvaultctl-" + std::to_string(::getpid()));
        sid.m_bstrContextID = SysAllocString(context.c_str());
        sid.m_bstrUUID = SysAllocString(RandomUuid().c_str());
        sid.m_bstrAppId = SysAllocString(u"qxvaultctl");
    }
    ~Sid() {
        SysFreeString(sid.m_bstrContextID);
        SysFreeString(sid.m_bstrUUID);
        SysFreeString(sid.m_bstrAppId);
    }
    _SecurityID sid{};
};

// Keeps a string argument alive for the whole call and frees it at the end of the scope. Empty
// text gives an empty BSTR, not a null one, which is how a missing filter is passed.
struct Bstr {
    explicit Bstr(const std::string& s) : b(SysAllocString(FromUtf8(s).c_str())) {}
    ~Bstr() { SysFreeString(b); }
    BSTR b;
};

// Virtual tapes hold 512-byte blocks, the drive's usual block size.
constexpr DWORD kVirtualBlockBytes = 512;
constexpr unsigned long kDefaultTapeMb = 512;
// 1048576 MB at 2048 blocks each is 2^31 blocks, which still fits in 32 bits.
constexpr unsigned long kMaxTapeMb = 1024UL * 1024;  // the header counts blocks in 32 bits

bool ParseNumber(const std::string& text, unsigned long max, unsigned long* out) {
    // Digits only, because stoul would also take blanks and a sign, and would wrap "-1" to a huge
    // value. At most ten characters, so that a long row of digits is refused here and does not
    // make stoul throw.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *out = std::stoul(text);
    return *out <= max;
}

// "tape create PATH [MB] [--drive N] [--force]": a blank virtual tape in a new
// file (a relative PATH is under the root, as the drive's value reads it); an
// existing file is a tape with backups on it and is replaced only with --force.
int TapeCommand(const std::vector<std::string>& a) {
    // The word "tape" is already removed, so the subcommand is the first element.
    if (a.size() < 2 || a[0] != "create") return Usage();
    std::string path;
    unsigned long mb = kDefaultTapeMb, drive = 0;
    bool has_mb = false, has_drive = false, force = false;
    for (std::size_t i = 1; i < a.size(); ++i) {
        if (a[i] == "--force") {
            force = true;
        } else if (a[i] == "--drive") {
            // The increment comes first, so a[i] is then the value after --drive; when --drive is
            // the last word there is none, and that is a usage error.
            if (++i == a.size() || !ParseNumber(a[i], 255, &drive)) return Usage();
            has_drive = true;
        } else if (path.empty()) {
            path = a[i];
        } else if (!has_mb) {
            // The first plain word is the path, the second the size; a third ends in the usage
            // text. A size of 0 is refused because ParseNumber checks only the upper limit.
            if (!ParseNumber(a[i], kMaxTapeMb, &mb) || mb == 0) return Usage();
            has_mb = true;
        } else {
            return Usage();
        }
    }
    if (path.empty()) return Usage();
    // "path" itself is kept as typed, because that form goes into the drive's registry value
    // below.
    const std::filesystem::path file = path[0] == '/' ? std::filesystem::path(path) : qx::RootDir() / path;
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone also counts as existing
    // and needs --force.
    if (!force && std::filesystem::exists(std::filesystem::symlink_status(file, ec))) {
        std::fprintf(stderr, "qxvaultctl: %s exists (a tape with backups?); --force replaces it\n",
                     file.c_str());
        return 1;
    }
    // Each MB holds 1048576 / 512 = 2048 blocks, so the default of 512 MB asks for 1048576 blocks.
    const DWORD rc = qx::win::tape::CreateVirtualTape(
        file.string(), kVirtualBlockBytes, static_cast<DWORD>(mb * (1024 * 1024 / kVirtualBlockBytes)));
    if (rc != 0) {
        std::fprintf(stderr, "qxvaultctl: cannot create the virtual tape %s (%u)\n", file.c_str(),
                     static_cast<unsigned>(rc));
        return 1;
    }
    // Only after the file has been made, so a failed creation leaves the drive's value alone. When
    // setting the value fails, the new file stays and the command still returns 1.
    if (has_drive) {
        // For "--drive 0" and the path "t.bin" this sets TAPE0 to "virtual:t.bin".
        const auto st =
            qx::reg::SetString(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\Tape",
                               u"TAPE" + qx::text::FormatUInt(drive), FromUtf8("virtual:" + path));
        if (!st.ok()) {
            std::fprintf(stderr, "qxvaultctl: cannot name the tape as drive %lu: %s\n", drive,
                         st.ToString().c_str());
            return 1;
        }
    }
    std::printf("%s\t%lu MB\n", file.c_str(), mb);
    return 0;
}

// Calls the library's own entry point directly, without creating the object, because the class
// cannot be found by ProgID until it is registered.
int Registration(bool reg) {
    HMODULE lib = LoadLibraryW(u"qxvaultsrv.dll");
    if (!lib) {
        std::fprintf(stderr, "qxvaultctl: cannot load qxvaultsrv (%u)\n",
                     static_cast<unsigned>(::GetLastError()));
        return 1;
    }
    auto fn = reinterpret_cast<HRESULT (*)()>(
        GetProcAddress(lib, reg ? "DllRegisterServer" : "DllUnregisterServer"));
    // An entry point that is not found is treated like one that failed.
    const HRESULT hr = fn ? fn() : E_FAIL;
    if (FAILED(hr)) return Fail(hr);
    return 0;
}

// Takes the word or its digit. "type" is left alone when the result is false, so callers must
// check it before using the record.
bool ParseType(const std::string& s, std::uint32_t* type) {
    if (s == "tape" || s == "1")
        *type = KWbkp_cDEVICE_TAPE;
    else if (s == "disk" || s == "2")
        *type = KWbkp_cDEVICE_DISK;
    else if (s == "remotetape" || s == "3")
        *type = KWbkp_cDEVICE_REMOTETAPE;
    else
        return false;
    return true;
}

// "a" holds the words after "spec". Each form is recognised by its first word and its exact number
// of words, and whatever fits none ends in the usage text. Only "add" uses "restore" and "master".
int Specs(IQXBackupRestore3* br, const _SecurityID& sid, const std::vector<std::string>& a, bool restore,
          bool master) {
    if (a.size() >= 1 && a[0] == "list" && a.size() <= 2) {
        Bstr filter(a.size() == 2 ? a[1] : "");
        LONG n = 0;
        _tBackupSpecification* list = nullptr;
        const HRESULT hr = br->GetBackupSpecificationList(sid, filter.b, &n, &list);
        if (FAILED(hr)) return Fail(hr);
        for (LONG i = 0; i < n; ++i) PrintSpec(i, list[i]);
        // The object allocates the records it hands out from the COM task allocator, and the
        // caller has to free them. The same holds for the other lists and single records in this
        // program.
        CoTaskMemFree(list);
        return 0;
    }
    if (a.size() == 2 && a[0] == "show") {
        Bstr name(a[1]);
        _tBackupSpecification* s = nullptr;
        const HRESULT hr = br->GetBackupSpecification(sid, name.b, &s);
        if (FAILED(hr)) return Fail(hr);
        PrintSpec(0, *s);
        CoTaskMemFree(s);
        return 0;
    }
    if (a.size() == 2 && a[0] == "delete") {
        Bstr name(a[1]);
        const HRESULT hr = br->DeleteBackupSpecification(sid, name.b);
        return FAILED(hr) ? Fail(hr) : 0;
    }
    if (a.size() >= 3 && a.size() <= 6 && a[0] == "add") {
        _tBackupSpecification s{};
        Put(s.tcBackupSpecificationName, a[1]);
        Put(s.tcBackupApplicationID, a[2]);
        // The optional words go by position: a DEVICE can be given only after a VERSION and a
        // DESCRIPTION. Those left out stay empty in the zeroed record.
        if (a.size() > 3) Put(s.BackupApplicationVersion.tcFullVersion, a[3]);
        if (a.size() > 4) Put(s.tcBackupSpecificationDesc, a[4]);
        if (a.size() > 5) Put(s.tcBackupDeviceName, a[5]);
        s.nTypeFlag = restore ? 0 : 1;
        s.IsMasterTemplate = master ? 1 : 0;
        const HRESULT hr = br->AddBackupSpecification(sid, &s);
        return FAILED(hr) ? Fail(hr) : 0;
    }
    return Usage();
}

int ReadPassword(std::string* out) {
    std::string line;
    // At the end of input the line stays empty, so the password is then the empty string.
    std::getline(std::cin, line);
    if (line.size() > kMaxPasswordBytes) {
        std::fprintf(stderr, "qxvaultctl: the password is too long\n");
        return 2;
    }
    // Removes the carriage return that getline keeps when the input has Windows line ends.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    *out = line;
    return 0;
}

int Devices(IQXBackupRestore3* br, const _SecurityID& sid, const std::vector<std::string>& a,
            bool password_stdin) {
    if (a.size() == 1 && a[0] == "list") {
        LONG n = 0;
        _tBackupDevice2* list = nullptr;
        const HRESULT hr = br->GetBackupDeviceList(sid, &n, &list);
        if (FAILED(hr)) return Fail(hr);
        for (LONG i = 0; i < n; ++i) PrintDevice(i, list[i]);
        CoTaskMemFree(list);
        return 0;
    }
    if (a.size() == 2 && a[0] == "show") {
        Bstr name(a[1]);
        _tBackupDevice2* d = nullptr;
        const HRESULT hr = br->GetBackupDevice(sid, name.b, &d);
        if (FAILED(hr)) return Fail(hr);
        PrintDevice(0, *d);
        CoTaskMemFree(d);
        return 0;
    }
    if (a.size() == 2 && a[0] == "delete") {
        Bstr name(a[1]);
        const HRESULT hr = br->DeleteBackupDevice(sid, name.b);
        return FAILED(hr) ? Fail(hr) : 0;
    }
    // "edit" has OLDNAME before the fields that "add" and "verify" take, which moves them by one:
    // "edit" needs 5 or 6 words, the other two 4 or 5.
    const bool edit = !a.empty() && a[0] == "edit";
    const std::size_t first = edit ? 2 : 1;  // where NAME is
    if (!a.empty() && (a[0] == "add" || a[0] == "verify" || edit) && a.size() >= first + 3 &&
        a.size() <= first + 4) {
        _tBackupDevice2 d{};
        Put(d.tcDeviceName, a[first]);
        // Checked before the password is read, so a wrong type ends the command without waiting
        // for standard input.
        if (!ParseType(a[first + 1], &d.DeviceType)) return Usage();
        Put(d.tcDevicePath, a[first + 2]);
        if (a.size() > first + 3) Put(d.tcUserName, a[first + 3]);
        if (password_stdin) {
            std::string password;
            if (int rc = ReadPassword(&password)) return rc;
            Put(d.tcUserPassword, password);
            // The copy in this process goes as soon as the record is handed on.
            std::fill(password.begin(), password.end(), '\0');
        }
        HRESULT hr = S_OK;
        if (a[0] == "add") {
            hr = br->AddBackupDevice(sid, &d);
        } else if (edit) {
            Bstr previous(a[1]);
            hr = br->EditBackupDevice(sid, previous.b, &d);
        } else {
            // The call can succeed and still find the device not good. The answer goes to stdout,
            // and the exit status is 0 either way.
            LONG good = 0;
            hr = br->VerifyBackupDevice(sid, &d, &good);
            if (SUCCEEDED(hr)) std::printf("%s\n", good ? "good" : "not good");
        }
        // Placed before the return, so the record's password is wiped whether the call succeeded
        // or failed.
        std::memset(d.tcUserPassword, 0, sizeof d.tcUserPassword);
        return FAILED(hr) ? Fail(hr) : 0;
    }
    return Usage();
}

// Follows the pattern of Specs: "a" starts with the subcommand, and words that fit no form give
// the usage text.
int Apps(IQXBackupRestore3* br, const _SecurityID& sid, const std::vector<std::string>& a) {
    if (a.size() == 1 && a[0] == "list") {
        LONG n = 0;
        _tBackupApplication* list = nullptr;
        const HRESULT hr = br->GetBackupApplicationList(sid, &n, &list);
        if (FAILED(hr)) return Fail(hr);
        for (LONG i = 0; i < n; ++i) PrintApp(i, list[i]);
        CoTaskMemFree(list);
        return 0;
    }
    if (a.size() == 2 && a[0] == "show") {
        Bstr id(a[1]);
        _tBackupApplication* app = nullptr;
        const HRESULT hr = br->GetBackupApplication(sid, id.b, &app);
        if (FAILED(hr)) return Fail(hr);
        PrintApp(0, *app);
        CoTaskMemFree(app);
        return 0;
    }
    if (a.size() == 2 && a[0] == "delete") {
        Bstr id(a[1]);
        const HRESULT hr = br->DeleteBackupApplication(sid, id.b);
        return FAILED(hr) ? Fail(hr) : 0;
    }
    if (a.size() == 4 && a[0] == "add") {
        _tBackupApplication app{};
        Put(app.tcApplicationID, a[1]);
        Put(app.tcApplicationName, a[2]);
        // LIBRARY goes into the field for the application's executable path.
        Put(app.tcPathToApplicationExecutable, a[3]);
        const HRESULT hr = br->AddBackupApplication(sid, &app);
        return FAILED(hr) ? Fail(hr) : 0;
    }
    return Usage();
}

// ---- operations

constexpr int kPollMs = 200;
// A signal handler may do very little, so it only sets this flag. Follow reads it on each turn and
// makes the COM call itself.
volatile std::sig_atomic_t g_interrupted = 0;
void OnInterrupt(int) {
    g_interrupted = 1;
}

const char* StateName(std::uint32_t s) {
    // Indexed by the status value, so the order must match the numbers the service uses. With nine
    // names, 0 to 8 are found and anything above gives "UNKNOWN".
    static const char* const kNames[] = {
        "NOTRUNNING",        "RUNNING",           "CANCELPENDING",
        "CANCELLED",         "COMPLETED_OK",      "COMPLETED_NOTOK",
        "COMPLETED_PARTIAL", "COMPLETED_SKIPPED", "CANCELLED_DBVERSIONNOTMATCH"};
    return s < sizeof kNames / sizeof kNames[0] ? kNames[s] : "UNKNOWN";
}

void PrintStatus(const _tOperationStatus& s) {
    std::printf(
        "status %u\t%s\t%s\tsize %u/%u kB\ttime %d/%d s\titems %u/%u skipped %u in error %u errors %u\n",
        static_cast<unsigned>(s.enOperationType), Text(s.tcOperationName).c_str(),
        StateName(s.enCurrentStatus), s.ulSizeCompleted, s.ulSizeTotal, s.lTimeCompleted, s.lTimeTotal,
        s.ulItemsCompleted, s.ulItemsTotal, s.ulItemsSkipped, s.ulItemsInError, s.ulNumberOfErrors);
    Hex(0, &s, sizeof s);
    // When stdout is a pipe or a file it is buffered, and without this the progress lines would
    // arrive late, all together.
    std::fflush(stdout);
}

// The code a finished job ended with: the result in its history (found by the
// operation's name), else the engine's last error; 0 when neither has one.
int JobCode(IQXBackupRestore3* br, const _SecurityID& sid, const _tOperationStatus& s) {
    const std::string name = Text(s.tcOperationName);
    if (!name.empty()) {
        // An operation that is not a restore, a retension included, is looked up among the
        // backups.
        const bool restore = s.enOperationType == KWbkp_cRESTORE;
        Bstr id(name);
        _tBackupSpecification* h = nullptr;
        // A failed lookup is not reported: the engine's last error, read below, is used instead.
        if (SUCCEEDED(br->GetDetailedOperationHistory(sid, id.b, restore ? 0 : 1, &h)) && h) {
            const int code = restore ? h->RestoreStatus.Error : h->BackupStatus.Error;
            CoTaskMemFree(h);
            // A history without an error code does not settle the matter, so 0 falls through to
            // the last error as well.
            if (code != 0) return code;
        }
    }
    _KWbkp_tErr e{};
    if (SUCCEEDED(br->GetLastError(sid, &e))) return static_cast<int>(e.code);
    return 0;
}

// Says on stderr why the job did not end completed OK; returns 1.
int JobFailed(IQXBackupRestore3* br, const _SecurityID& sid, const _tOperationStatus& s) {
    const int code = JobCode(br, sid, s);
    // For 41825 this prints "41825#The tape format is not Quorvane tape format.", and Hint then
    // adds its advice if the command was a backup.
    if (code != 0) {
        std::fprintf(stderr, "%d#%s\n", code, GetBackupErrorText(code).ToUtf8().c_str());
        Hint(code);
    } else {
        std::fprintf(stderr, "qxvaultctl: the job ended %s\n", StateName(s.enCurrentStatus));
    }
    return 1;
}

// Polls the status until the job leaves RUNNING and CANCELPENDING; 0 only for
// COMPLETED_OK (otherwise JobFailed).
int Follow(IQXBackupRestore3* br, const _SecurityID& sid) {
    // Installed only once the job has been started; before that, an interrupt ends the program in
    // the usual way.
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    bool cancel_sent = false;
    _tOperationStatus last{};
    bool first = true;
    for (;;) {
        // The cancel is sent once, however often the signal comes. It is only a request, so the
        // loop keeps polling until the job has ended, and also when the request itself failed, as
        // Fail's result is not used here.
        if (g_interrupted && !cancel_sent) {
            cancel_sent = true;
            if (FAILED(br->CancelOperation(sid))) Fail(E_FAIL);
        }
        _tOperationStatus* s = nullptr;
        const HRESULT hr = br->GetOperationStatus(sid, &s);
        if (FAILED(hr)) return Fail(hr);
        // Copied so that the block can be freed at once, whichever way this turn of the loop ends.
        const _tOperationStatus now = *s;
        CoTaskMemFree(s);
        // "first" makes sure that a job which ends before the first poll still gets one line.
        // After that, a line appears only when some byte of the status has changed.
        if (first || std::memcmp(&now, &last, sizeof now) != 0) PrintStatus(now);
        first = false;
        last = now;
        // Every state but these two ends the loop, NOTRUNNING included, and only COMPLETED_OK
        // gives 0.
        if (now.enCurrentStatus != KWbkp_cRUNNING && now.enCurrentStatus != KWbkp_cCANCELPENDING)
            return now.enCurrentStatus == KWbkp_cCOMPLETED_OK ? 0 : JobFailed(br, sid, now);
        // An interrupt is noticed on the next turn, so the cancel can lag by about this long.
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
}

// The stored definition of device "name", with the share password from
// standard input when asked for (records never carry the stored one).
int LoadDevice(IQXBackupRestore3* br, const _SecurityID& sid, const std::string& name, bool password_stdin,
               _tBackupDevice2* out) {
    // Returns 0 with "out" filled, or else the exit status, which the callers pass on at once: 1
    // when the device cannot be read, 2 when the password is too long.
    Bstr b(name);
    _tBackupDevice2* d = nullptr;
    const HRESULT hr = br->GetBackupDevice(sid, b.b, &d);
    if (FAILED(hr)) return Fail(hr);
    *out = *d;
    CoTaskMemFree(d);
    if (password_stdin) {
        std::string password;
        if (int rc = ReadPassword(&password)) return rc;
        Put(out->tcUserPassword, password);
        std::fill(password.begin(), password.end(), '\0');
    }
    return 0;
}

// Filled by main from the command line. Options a command does not use are ignored, so "--system"
// with a backup changes nothing.
struct OperationOptions {
    bool password_stdin = false, overwrite = false, autoformat = false, retension = false, system = false;
    long cycle = 0;
    std::string cycle_name;
};

int Operations(IQXBackupRestore3* br, const _SecurityID& sid, const std::vector<std::string>& a,
               const OperationOptions& o) {
    // Unlike Specs and the others that get only the words after the command, this receives the
    // command too, so "backup SPEC DEVICE" has size 3.
    const std::string& cmd = a[0];
    if (cmd == "status" && a.size() == 1) {
        _tOperationStatus* s = nullptr;
        const HRESULT hr = br->GetOperationStatus(sid, &s);
        if (FAILED(hr)) return Fail(hr);
        PrintStatus(*s);
        CoTaskMemFree(s);
        return 0;
    }
    if (cmd == "cancel" && a.size() == 1) {
        const HRESULT hr = br->CancelOperation(sid);
        return FAILED(hr) ? Fail(hr) : 0;
    }
    _tBackupDevice2 device{};
    // Called on each path after the COM call has returned and before any result is printed or
    // followed.
    auto scrub = [&] { std::memset(device.tcUserPassword, 0, sizeof device.tcUserPassword); };
    if (cmd == "backup" && a.size() == 3) {
        // Set before the first call that can fail, so that Fail can give the hint as well.
        g_backup = true;
        if (int rc = LoadDevice(br, sid, a[2], o.password_stdin, &device)) return rc;
        // Only the name is filled in; the other fields of the record go to the service as zeros.
        _tBackupSpecification spec{};
        Put(spec.tcBackupSpecificationName, a[1]);
        HRESULT hr = S_OK;
        // The retension wish is a call of its own and has to come before the start. Each later
        // step is skipped once "hr" holds a failure.
        if (o.retension) hr = br->SetTapeRetension(sid, 1);
        IQXBackupRestoreExt* ext = nullptr;
        // The backup is started through the extension interface because the plain
        // InitiateBackupOperation takes no cycle number or name.
        if (SUCCEEDED(hr)) hr = br->QueryInterface(IID_IQXBackupRestoreExtA, reinterpret_cast<void**>(&ext));
        if (SUCCEEDED(hr)) {
            Bstr cycle_name(o.cycle_name);
            // Autoformat comes before overwrite. Both are bool here, so the compiler would not
            // notice if they were swapped. Without --cycle the number is 0 and the name null.
            hr = ext->InitiateBackupOperationEx(sid, &spec, &device, o.autoformat, o.overwrite, o.cycle,
                                                o.cycle_name.empty() ? nullptr : cycle_name.b);
            // "br" keeps the object alive, so this interface is not needed while the job is
            // followed.
            ext->Release();
        }
        scrub();
        return FAILED(hr) ? Fail(hr) : Follow(br, sid);
    }
    if (cmd == "restore" && a.size() == 3) {
        if (int rc = LoadDevice(br, sid, a[2], o.password_stdin, &device)) return rc;
        Bstr id(a[1]);
        // A restore needs only the backup's id and the device; no specification is passed.
        const HRESULT hr = br->InitiateRestoreAllOperation(sid, id.b, &device, o.system ? 1 : 0);
        scrub();
        return FAILED(hr) ? Fail(hr) : Follow(br, sid);
    }
    if ((cmd == "format" || cmd == "erase" || cmd == "retension" || cmd == "ready") && a.size() == 2) {
        if (int rc = LoadDevice(br, sid, a[1], o.password_stdin, &device)) return rc;
        HRESULT hr = S_OK;
        if (cmd == "format")
            hr = br->FormatTape(sid, &device);
        else if (cmd == "erase")
            hr = br->EraseTape(sid, &device);
        else if (cmd == "retension")
            hr = br->RetensionTape(sid, &device);
        else
            hr = br->CheckBackupDeviceReady(sid, &device);
        scrub();
        if (FAILED(hr)) return Fail(hr);
        // Only the retension goes on in the background after its call returns; the other three
        // commands are finished at this point.
        if (cmd == "retension") return Follow(br, sid);
        if (cmd == "ready") std::printf("ready\n");
        return 0;
    }
    return Usage();
}

int Histories(IQXBackupRestore3* br, const _SecurityID& sid, const std::vector<std::string>& a, bool restore,
              bool password_stdin) {
    // Most branches fill "list", "n" and "hr" and meet at the common print loop at the end. The
    // "disk items" branch returns by itself because its result is of another type.
    LONG n = 0;
    _tBackupSpecification* list = nullptr;
    HRESULT hr = S_OK;
    if (a[0] == "history" && a.size() >= 2 && a.size() <= 3 && a[1] == "list") {
        Bstr filter(a.size() == 3 ? a[2] : "");
        hr = br->GetOperationHistory(sid, filter.b, restore ? 0 : 1, &n, &list);
    } else if (a[0] == "history" && a.size() == 3 && a[1] == "show") {
        Bstr id(a[2]);
        hr = br->GetDetailedOperationHistory(sid, id.b, restore ? 0 : 1, &list);
        // A single record is treated as a list of one, so the common loop prints it.
        n = SUCCEEDED(hr) ? 1 : 0;
    } else if (a[0] == "disk" && a.size() == 3 && a[1] == "items") {
        _tBackupDevice2 device{};
        if (int rc = LoadDevice(br, sid, a[2], password_stdin, &device)) return rc;
        // Points to an array of names of 50 units each, so items[i] is one whole name and Text
        // stops at its end.
        char16_t(*items)[50] = nullptr;
        hr = br->GetBackedUpItemsFromDisk(sid, &device, &n, &items);
        std::memset(device.tcUserPassword, 0, sizeof device.tcUserPassword);
        if (FAILED(hr)) return Fail(hr);
        for (LONG i = 0; i < n; ++i) std::printf("%s\n", Text(items[i]).c_str());
        CoTaskMemFree(items);
        return 0;
    } else if (a[0] == "dir" && a.size() == 4 && a[1] == "show") {
        // This form needs four words. "dir show X" has three and goes to the next branch, which
        // takes "show" as the device and X as the application filter.
        _tBackupDevice2 device{};
        if (int rc = LoadDevice(br, sid, a[2], password_stdin, &device)) return rc;
        Bstr id(a[3]);
        hr = br->GetBackupDeviceDirectoryItem(sid, &device, id.b, &list);
        std::memset(device.tcUserPassword, 0, sizeof device.tcUserPassword);
        n = SUCCEEDED(hr) ? 1 : 0;
    } else if (a[0] == "dir" && a.size() >= 2 && a.size() <= 3) {
        // The listing runs on the worker: poll until the last answer.
        _tBackupDevice2 device{};
        if (int rc = LoadDevice(br, sid, a[1], password_stdin, &device)) return rc;
        // Takes the engine's job slot. The last poll below is what gives it back, so the loop must
        // go on until "more" is 0.
        hr = br->GetBackupDeviceDirectoryAsync(sid, &device);
        std::memset(device.tcUserPassword, 0, sizeof device.tcUserPassword);
        if (FAILED(hr)) return Fail(hr);
        Bstr filter(a.size() == 3 ? a[2] : "");
        // Each answer replaces the one before, so the older block is freed first and only the
        // final list is printed. "more" starts at 1 to make the first query happen.
        for (LONG more = 1; more;) {
            CoTaskMemFree(list);
            list = nullptr;
            // No device is passed: the query is about the listing started above.
            hr = br->QueryBackupDeviceDirectory(sid, nullptr, filter.b, &n, &list, &more);
            if (FAILED(hr)) return Fail(hr);
            // Waits only when another query follows, so the final answer is printed without delay.
            if (more) std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        }
    } else if (a[0] == "disk" && a.size() >= 3 && a.size() <= 4 && a[1] == "list") {
        _tBackupDevice2 device{};
        if (int rc = LoadDevice(br, sid, a[2], password_stdin, &device)) return rc;
        Bstr filter(a.size() == 4 ? a[3] : "");
        // The records are printed like those of "history", so --restore also picks which id and
        // date columns are shown here.
        hr = br->GetBSpecListFromRemoteDisk(sid, filter.b, &device, &n, &list);
        std::memset(device.tcUserPassword, 0, sizeof device.tcUserPassword);
    } else {
        return Usage();
    }
    if (FAILED(hr)) return Fail(hr);
    for (LONG i = 0; i < n; ++i) PrintHistory(i, list[i], restore);
    CoTaskMemFree(list);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Options may stand anywhere; the other words keep their order here. --drive and --force are
    // not known to this loop, so they stay among the words and TapeCommand reads them.
    std::vector<std::string> args;
    bool restore = false, master = false, password_stdin = false;
    OperationOptions ops;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--cycle") {
            // Both the number and the name must follow, so with "--cycle" at index i the words i +
            // 1 and i + 2 have to exist.
            if (i + 2 >= argc) return Usage();
            char* end = nullptr;
            ops.cycle = std::strtol(argv[i + 1], &end, 10);
            // "*end" refuses trailing characters, as in "12x". The upper limit of 2147483647 keeps
            // the number within 32 signed bits.
            if (!end || *end || ops.cycle < 0 || ops.cycle > 0x7fffffffL) return Usage();
            ops.cycle_name = argv[i + 2];
            // Skips the two values; the loop's own increment then passes "--cycle" itself.
            i += 2;
            continue;
        }
        if (a == "--overwrite" || a == "--autoformat" || a == "--retension" || a == "--system") {
            (a == "--overwrite"    ? ops.overwrite
             : a == "--autoformat" ? ops.autoformat
             : a == "--retension"  ? ops.retension
                                   : ops.system) = true;
            continue;
        }
        if (a == "--help" || a == "-h") {
            // The returned status is not needed, since asking for help is no error.
            Usage(stdout);
            return 0;
        }
        if (a == "--hex")
            g_hex = true;
        else if (a == "--restore")
            restore = true;
        else if (a == "--master")
            master = true;
        else if (a == "--password-stdin")
            password_stdin = true;
        else
            args.push_back(a);
    }
    if (args.empty()) return Usage();
    // Handled before COM is started, since neither registration nor a virtual tape needs the
    // service object.
    if (args[0] == "register" || args[0] == "unregister") {
        if (args.size() != 1) return Usage();
        return Registration(args[0] == "register");
    }
    if (args[0] == "tape") return TapeCommand(std::vector<std::string>(args.begin() + 1, args.end()));
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CLSID clsid{};
    // When the ProgID is unknown, "hr" already holds the failure and no object is created, so one
    // message covers both cases.
    HRESULT hr = CLSIDFromProgID(kBkProgIdIndependent, &clsid);
    IQXBackupRestore3* br = nullptr;
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IQXBackupRestore3,
                              reinterpret_cast<void**>(&br));
    if (FAILED(hr)) {
        std::fprintf(stderr, "qxvaultctl: the backup service class is not available (0x%08X)\n",
                     static_cast<unsigned>(hr));
        return 1;
    }
    // Stays in scope until main returns, because its strings are handed to every call below.
    Sid sid;
    int rc = 0;
    // Must be the first method called: before Init the object answers the others with a failure.
    hr = br->Init(sid.sid);
    // The words after the command. Operations and Histories get "args" instead, because they tell
    // several commands apart by the first word.
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (FAILED(hr)) {
        rc = Fail(hr);
    } else if (args[0] == "spec") {
        rc = Specs(br, sid.sid, rest, restore, master);
    } else if (args[0] == "device") {
        rc = Devices(br, sid.sid, rest, password_stdin);
    } else if (args[0] == "app") {
        rc = Apps(br, sid.sid, rest);
    } else if (args[0] == "backup" || args[0] == "restore" || args[0] == "status" || args[0] == "cancel" ||
               args[0] == "format" || args[0] == "erase" || args[0] == "retension" || args[0] == "ready") {
        // Only Operations takes this flag inside its options; Devices and Histories get it as a
        // parameter.
        ops.password_stdin = password_stdin;
        rc = Operations(br, sid.sid, args, ops);
    } else if (args[0] == "history" || args[0] == "disk" || args[0] == "dir") {
        rc = Histories(br, sid.sid, args, restore, password_stdin);
    } else if (args[0] == "lasterror" && rest.empty()) {
        _KWbkp_tErr e{};
        hr = br->GetLastError(sid.sid, &e);
        if (FAILED(hr))
            rc = Fail(hr);
        else
            std::printf("%u %u\n", static_cast<unsigned>(e.type), static_cast<unsigned>(e.code));
    } else {
        // An unknown command is noticed only here, after the object was created and Init called,
        // so a service that is not available is reported first.
        rc = Usage();
    }
    // The object has to be released while COM is still running, so the order of these two calls
    // matters.
    br->Release();
    CoUninitialize();
    return rc;
}
