// CheckBackupDevice: where a backup device may write, and which names a
// definition may take.
#include <arpa/inet.h>

#include <string>
#include <vector>

#include "backup/engine/bk_back_app.h"
#include "backup/engine/bk_engine_internal.h"
#include "backup/outside/bk_system.h"
#include "backup/service/bk_backup_restore.h"
#include "backup/service/bk_com_convert.h"
#include "backup/service/bk_com_frame.h"
#include "platform/text/text.h"
#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"

namespace {

constexpr std::uint32_t kSocketsError = 41886;

const char16_t kHint[] =
    u"\rBackup operation is allowed only to network shares or removable storage devices. Please define a "
    u"network location using Universal Naming Convention (UNC) (\\\\servername\\sharename) name or a path "
    u"on removable storage device (for example: G:\\backup\\).\r";

[[noreturn]] void Reject(const char16_t* text, bool hint, int line) {
    BKString t(text);
    if (hint) t += kHint;
    BKThrowComError(kBkDeviceFailed, t, line, __FILE__);
}
#define BK_REJECT(text, hint) Reject((text), (hint), __LINE__)

// Windows refuses these in a file name (ERROR_INVALID_NAME); the file layer
// here would take them, so the probe applies the rule itself.
bool HoldsInvalidNameCharacter(std::u16string_view name) {
    for (char16_t c : name)
        if (c < 0x20 || std::u16string_view(u":*?\"<>|").find(c) != std::u16string_view::npos) return true;
    return false;
}

// Leading zeros off every dot-separated part ("010.000.001.002" -> "10.0.1.2").
std::string WithoutLeadingZeros(const std::string& dotted) {
    std::string out, part;
    auto flush = [&] {
        std::size_t i = 0;
        while (i + 1 < part.size() && part[i] == '0') ++i;
        out += part.substr(i);
        part.clear();
    };
    for (char c : dotted) {
        if (c == '.') {
            flush();
            out += '.';
        } else {
            part += c;
        }
    }
    flush();
    return out;
}

// inet_addr's reading: dotted IPv4 in decimal, octal or hex parts. False when
// it is not an address.
bool InetAddr(const std::string& text, std::uint32_t* out) {
    in_addr a{};
    if (text.empty() || inet_aton(text.c_str(), &a) == 0) return false;
    *out = a.s_addr;
    return true;
}

}  // namespace

HRESULT CQXBackupRestore::CheckBackupDevice(const _tBackupDevice2* device, int mode, std::uint32_t* code,
                                            BKString* text) {
    return BKComFrame(
        __FILE__, __LINE__,
        [&] {
            if (!device) BK_COM_FAIL(kBkBadArgument, BKString(u"No backup device is specified."));
            BKBackApp* engine = RequireEngine();
            const BKString path = BKFieldText(device->tcDevicePath);
            if (device->DeviceType == KWbkp_cDEVICE_DISK) {
                const std::u16string_view p = path.View();
                const bool lettered = p.size() >= 2 && p[1] == u':' &&
                                      ((p[0] >= u'A' && p[0] <= u'Z') || (p[0] >= u'a' && p[0] <= u'z'));
                if (lettered) {
                    const char16_t letter = qx::text::ToUpper(p[0]);
                    const char16_t root[] = {letter, u':', u'\\', 0};
                    switch (GetDriveTypeW(root)) {
                        case DRIVE_REMOVABLE:
                            break;
                        case DRIVE_FIXED: {
                            const char16_t highest = IsPlatformType3() ? u'D' : u'F';
                            if (letter <= highest)
                                BK_REJECT(u"Backup to Quorvane fixed drives is not allowed!", true);
                            break;
                        }
                        case DRIVE_CDROM:
                            BK_REJECT(u"Backup operation to CD\\DVD is not supported.", true);
                        default:
                            BK_REJECT(u"Invalid path.", true);
                    }
                } else {
                    if (p.size() < 2 || p[0] != u'\\' || p[1] != u'\\') BK_REJECT(u"Invalid path.", true);
                    if (p.back() == u'\\') BK_REJECT(u"Invalid path.", true);
                    const std::u16string_view rest = p.substr(2);
                    const std::size_t slash = rest.find(u'\\');
                    if (slash == std::u16string_view::npos) BK_REJECT(u"Invalid path.", true);
                    for (const char16_t* own : {u"\\\\localhost", u"\\\\127.0.0.1", u"\\\\."})
                        if (p.substr(0, std::u16string_view(own).size()) == own)
                            BK_REJECT(u"Invalid path.", true);
                    BKHostFacts* host = context_.host;
                    std::string host_name;
                    if (int e = host ? host->HostName(&host_name) : EINVAL) {
                        BKString t;
                        t.Format("Windows sockets error. rc = %d", e);
                        BK_COM_FAIL(kSocketsError, t);
                    }
                    const std::u16string server(rest.substr(0, slash));
                    if (qx::text::EqualsNoCase(server, qx::text::FromUtf8(host_name))) BK_REJECT(u"", true);
                    const std::string narrow = qx::text::ToUtf8(server).substr(0, 260);
                    std::uint32_t addr = 0;
                    if (InetAddr(narrow, &addr)) {
                        std::uint32_t parsed = 0;
                        InetAddr(WithoutLeadingZeros(narrow), &parsed);
                        std::vector<std::uint32_t> own;
                        if (int e = host->OwnAddresses(host_name, &own)) {
                            BKString t;
                            t.Format("Windows sockets error. rc = %d.", e);
                            BK_COM_FAIL(kSocketsError, t);
                        }
                        for (std::uint32_t a : own)
                            if (a == parsed) BK_REJECT(u"Invalid path.", true);
                    }
                }
            }
            BKString name = BKFieldText(device->tcDeviceName);
            name.TrimLeft();
            name.TrimRight();
            if (name.IsEmpty())
                BK_REJECT(
                    u"Backup device name cannot consist of spaces only. Please use another name for the "
                    u"backup "
                    u"device.",
                    false);
            if (name.View().find_first_of(u"\\/") != std::u16string_view::npos)
                BK_REJECT(
                    u"The device name contains illegal characters. Please use another name for the backup "
                    u"device.",
                    false);
            DWORD error = 0;
            if (HoldsInvalidNameCharacter(name.View())) {
                error = ERROR_INVALID_NAME;
            } else {
                const BKString probe = DevicePath(name);
                HANDLE h = CreateFileW(probe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_FLAG_DELETE_ON_CLOSE, nullptr);
                if (h == INVALID_HANDLE_VALUE)
                    error = ::GetLastError();
                else
                    CloseHandle(h);
            }
            (void)engine;
            if (error == ERROR_INVALID_NAME)
                BK_REJECT(
                    u"The device name contains illegal characters (:*?\"<>|). Please use another name for "
                    u"the "
                    u"backup device.",
                    false);
            if (error == ERROR_FILE_EXISTS) {
                if (mode == kBkCheckNew)
                    BK_REJECT(
                        u"A device with the same name already exists. Please use another name for the backup "
                        u"device.",
                        false);
            } else if (error != 0) {
                BKString t;
                t.Format("CheckBackupDevice. An unexpected Win32 error %u occured", unsigned(error));
                BK_COM_FAIL(kBkDeviceFailed, t);
            }
        },
        code, text);
}

BKString CQXBackupRestore::DevicePath(const BKString& name) const {
    return qx::backup::engine::JoinPath(m_pEngine.load()->m_strDevices, name + BKString(u".dev"));
}
