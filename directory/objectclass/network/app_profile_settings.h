// The directory's setting for application profiles: the update password that
// a profile without one of its own gives back to its readers. It lives in
// etc/appprofile.conf under the runtime root ("DefaultUpdatePassword=VALUE"),
// a file that scripts/init-root copies with mode 0600 and that only the
// service's user may read. Nothing of the value is compiled in, traced or logged.
//
// File format: "Name=value" lines; blank lines and lines starting with '#' are
// ignored; unknown names are ignored.
//
// Thread-safety: every call reads the file anew and keeps nothing.
#pragma once

#include <cstddef>
#include <string>

inline constexpr std::size_t kAppProfileSettingsMaxBytes = 4096;  // the file is refused beyond this
inline constexpr std::size_t kUpdatePasswordMaxChars = 64;        // a longer setting is refused

// Reads the default update password from the file at "path". Returns true with
// "*out" set when the file is a regular file (no symlink) that neither group nor
// others may access and that holds a non-empty value of printable ASCII within
// the limit; else false with the reason in "*why", which never holds the value.
bool LoadDefaultUpdatePasswordFrom(const std::string& path, std::u16string* out, std::string* why);

// The same from etc/appprofile.conf of the runtime root.
bool LoadDefaultUpdatePassword(std::u16string* out, std::string* why);
