// Installation settings of the telephony provider, read from the registry key
// kKWtl_InstallKey when a subsystem that uses them starts (so a change takes
// effect at the next start):
// - "MediaAccount" (text): the user name of the account the media process
//   runs under. Only that uid may open a line pipe; the pipe files get its
//   primary group. Missing or empty: the provider's own account.
// - "PipeFolder" (text): the folder of the line pipes, relative to the runtime
//   root, without ".." components. Missing or empty: "run/kwtl".
// - subkey "SerialPorts": one text value per serial port, named "COMn" (n from
//   1 to 256), holding the absolute path of its device. A port without a value
//   falls back to QX_COMn of the environment, then to /dev/ttyS<n-1>.
// A value that cannot be used (another type, an account that does not exist, a
// folder outside the root, a device path that is not absolute) and a registry
// that cannot be read are reported as a warning event and the default is used:
// the provider never starts with a setting it did not understand, and never
// stops for one.
//
// Thread-safety: the readers keep no state; any thread. Ownership: results are
// the caller's.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

// The provider's installation key.
inline constexpr char16_t kKWtl_InstallKey[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\Telephony\\KWTL";
// Named limits: the characters of one setting's text.
inline constexpr std::size_t kKWtl_MaxSettingChars = 1024;

struct KWtl_MediaSettings {
    std::string pipe_dir;  // absolute
    uid_t media_uid = 0;
    gid_t media_gid = 0;
};

// The media account and the pipe folder (defaults as above).
KWtl_MediaSettings KWtl_ReadMediaSettings();

// The serial devices named by the installation, "COMn" to device path; only
// valid entries.
std::map<std::string, std::string> KWtl_ReadSerialDevices();
