// Reading etc/crypt.conf: bounded, no symlinks, owner-only.
#include "directory/backend/crypt/crypt_settings.h"

#include <string_view>

#include "platform/base/owner_only_settings.h"
#include "platform/base/root.h"

namespace qx::crypt {

// Parsing fills a local object that is moved into "*out" only after every check has passed, so a
// failed load leaves the caller's settings as they were. "why" may be null; the reason then goes
// to a local string.
bool LoadCryptSettingsFrom(const std::string& path, CryptSettings* out, std::string* why) {
    std::string reason;
    if (!why) why = &reason;
    CryptSettings s;
    auto take = [&s](std::string_view name, std::string_view value) {
        if (name == "PassPhrase")
            s.pass_phrase.assign(value);
        else if (name == "Marker40")
            s.marker40.assign(value);
        else if (name == "Marker128")
            s.marker128.assign(value);
    };
    auto refuse = [&](std::string text) {
        WipeString(&s.pass_phrase);
        WipeString(&s.marker40);
        WipeString(&s.marker128);
        *why = std::move(text);
        return false;
    };
    // A file that is refused hands out nothing, so there is nothing to wipe.
    if (!ReadOwnerOnlySettings(path, kMaxSettingsBytes, take, why)) return false;
    // A name absent from the file leaves its string empty, and an empty string fails the size
    // test, so missing settings need no check of their own.
    if (s.pass_phrase.size() != kPassPhraseChars || !IsPrintableAscii(s.pass_phrase))
        return refuse(path + ": PassPhrase must be 11 printable ASCII characters");
    // CQXCrypt::ReadKeyLength tells 40-bit from 128-bit by which marker it finds and compares
    // Marker40 first; with equal texts the 128-bit level could not be recognised.
    if (s.marker40.size() != kMarkerChars || s.marker128.size() != kMarkerChars ||
        s.marker40 == s.marker128 || !IsPrintableAscii(s.marker40) || !IsPrintableAscii(s.marker128))
        return refuse(path +
                      ": Marker40 and Marker128 must be two different texts of 12 printable characters");
    *out = std::move(s);
    return true;
}

bool LoadCryptSettings(CryptSettings* out, std::string* why) {
    return LoadCryptSettingsFrom(RootPath("etc/crypt.conf").string(), out, why);
}

}  // namespace qx::crypt
