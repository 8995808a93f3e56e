#include "telephony/install_settings.h"

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "platform/base/root.h"
#include "platform/text/text.h"
#include "platform/win/alertable/serial_port.h"
#include "platform/win/registry.h"
#include "telephony/dbg_trc.h"
#include "telephony/event_log.h"

namespace {

constexpr std::uint16_t kCatWarning = 5;
constexpr std::uint32_t kEvConfig = 0xC001A5B0;
constexpr char16_t kSerialPortsKey[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\Telephony\\KWTL\\SerialPorts";
constexpr char kDefaultPipeFolder[] = "run/kwtl";
// The passwd record's buffer: large enough for any sane entry, bounded all the same.
constexpr std::size_t kPasswdBufferBytes = 16384;
constexpr DWORD kMaxSerialValues = 256;

void Warn(const char* setting, const std::string& why, const char* instead) {
    EventLog(kCatWarning, kKWtl_EvWarning, kEvConfig, 0, nullptr,
             "Installation setting %s cannot be used (%s). Using %s instead.", setting, why.c_str(), instead);
}

// The text of a value given as its raw registry bytes (UTF-16LE, up to the first
// NUL); none for another type or a text past the limit.
std::optional<std::string> TextOf(DWORD type, const std::vector<BYTE>& data, std::string* why) {
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
        *why = "not a text value";
        return std::nullopt;
    }
    std::u16string text;
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        char16_t c = static_cast<char16_t>(data[i] | data[i + 1] << 8);
        if (c == 0) break;
        if (text.size() == kKWtl_MaxSettingChars) {
            *why = "longer than " + std::to_string(kKWtl_MaxSettingChars) + " characters";
            return std::nullopt;
        }
        text.push_back(c);
    }
    return qx::text::ToUtf8(text);
}

// The text of value "name" of "key": none when it is missing (quietly) or
// cannot be used (with a warning naming "setting").
std::optional<std::string> ReadText(const char16_t* key, const char16_t* name, const char* setting,
                                    const char* instead) {
    auto raw = qx::reg::ReadRaw(key, name);
    if (!raw.ok()) {
        if (!raw.status().IsNotFound()) Warn(setting, raw.status().ToString(), instead);
        return std::nullopt;
    }
    std::string why;
    auto text = TextOf(raw->first, raw->second, &why);
    if (!text) Warn(setting, why, instead);
    return text;
}

// A relative path of plain names: no root, no "..", no empty text.
bool IsInsideRelative(const std::string& path) {
    std::filesystem::path p(path);
    if (path.empty() || p.is_absolute() || p.has_root_name()) return false;
    for (const auto& part : p)
        if (part == "..") return false;
    return true;
}

}  // namespace

KWtl_MediaSettings KWtl_ReadMediaSettings() {
    KWtl_MediaSettings s;
    s.media_uid = ::getuid();
    s.media_gid = ::getgid();
    std::string folder = kDefaultPipeFolder;
    if (auto v = ReadText(kKWtl_InstallKey, u"PipeFolder", "PipeFolder", kDefaultPipeFolder);
        v && !v->empty()) {
        if (IsInsideRelative(*v)) {
            folder = *v;
        } else {
            Warn("PipeFolder", "\"" + *v + "\" is not a folder inside the root", kDefaultPipeFolder);
        }
    }
    s.pipe_dir = (qx::RootDir() / folder).lexically_normal().string();

    if (auto v = ReadText(kKWtl_InstallKey, u"MediaAccount", "MediaAccount", "the provider's own account");
        v && !v->empty()) {
        passwd pw{};
        passwd* found = nullptr;
        std::vector<char> buf(kPasswdBufferBytes);
        int rc = ::getpwnam_r(v->c_str(), &pw, buf.data(), buf.size(), &found);
        if (rc == 0 && found) {
            s.media_uid = found->pw_uid;
            s.media_gid = found->pw_gid;
        } else {
            Warn("MediaAccount", "no account \"" + *v + "\"", "the provider's own account");
        }
    }
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "Media settings: pipes in %s, media uid=%u gid=%u", s.pipe_dir.c_str(),
               static_cast<unsigned>(s.media_uid), static_cast<unsigned>(s.media_gid));
    return s;
}

std::map<std::string, std::string> KWtl_ReadSerialDevices() {
    std::map<std::string, std::string> out;
    HKEY root = nullptr;
    std::u16string subkey;
    HKEY key = nullptr;
    if (!qx::reg::SplitPath(kSerialPortsKey, &root, &subkey)) return out;
    LSTATUS rc = RegOpenKeyExW(root, subkey.c_str(), 0, KEY_READ, &key);
    if (rc != ERROR_SUCCESS) {
        if (rc != ERROR_FILE_NOT_FOUND)
            Warn("SerialPorts", "registry error " + std::to_string(rc), "the default devices");
        return out;
    }
    for (DWORD i = 0; i < kMaxSerialValues; ++i) {
        char16_t name[16] = {};
        DWORD name_chars = 16;
        DWORD type = 0;
        std::vector<BYTE> data(2 * (kKWtl_MaxSettingChars + 1));
        DWORD bytes = static_cast<DWORD>(data.size());
        rc = RegEnumValueW(key, i, name, &name_chars, nullptr, &type, data.data(), &bytes);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc == ERROR_MORE_DATA) {
            Warn("SerialPorts", "value " + std::to_string(i) + " is too long", "its default device");
            continue;
        }
        if (rc != ERROR_SUCCESS) {
            Warn("SerialPorts", "registry error " + std::to_string(rc), "the default devices");
            break;
        }
        // Value names compare without case, as the registry's do.
        std::string com = qx::text::ToUtf8(std::u16string(name, name_chars));
        for (char& c : com)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        data.resize(bytes);
        std::string why;
        auto device = TextOf(type, data, &why);
        if (qx::win::SerialDevicePath(com).empty()) {
            Warn("SerialPorts", "\"" + com + "\" is no COMn name", "nothing for it");
        } else if (!device) {
            Warn("SerialPorts", com + ": " + why, "its default device");
        } else if (device->empty() || (*device)[0] != '/') {
            Warn("SerialPorts", com + ": \"" + *device + "\" is not an absolute path", "its default device");
        } else {
            out[com] = *device;
        }
    }
    RegCloseKey(key);
    return out;
}
