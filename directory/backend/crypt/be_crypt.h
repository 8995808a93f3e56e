// CQXBeCrypt: the back end's one CQXCrypt instance and the forms in which the
// directory keeps passwords in attribute values: the ciphertext as upper-case
// hexadecimal wide text, the master-key id and the version as decimal wide text.
// What is encrypted are the text's UTF-16 code units, low byte first, without
// a terminator: at most 162 characters (159 at version 2).
//
// Thread-safety: Create runs at the back end's start before requests are
// served and Destroy at its close after they end; between them any number of
// worker threads call EncryptPsswd and DecryptPsswd at once, which the
// instance allows (see qxcrypt.h). Traces carry result codes, never a text,
// a key or a hex value.
// Ownership: CQXBeCrypt owns the instance.
#pragma once

#include <string>

#include "directory/backend/crypt/qxcrypt.h"

inline constexpr unsigned long kBeCryptException = 54730;
inline constexpr std::size_t kBeCryptMaxHexChars = 2 * kCryptWorkBytes;

class CQXBeCrypt {
  public:
    // Makes the instance when there is none. Always returns 0; the instance
    // stays none when it could not be made.
    static long Create();
    // Deletes the instance. Returns 0.
    static long Destroy();
    // The instance, or none.
    static CQXCrypt* GetCrypt();

    // OUT "hexOut", "keyId" (the latest key's id, whatever was given) and
    // "version" (the version used) on success only. Returns 0, a code of
    // CQXCrypt, or 54730 for an exception or a missing instance.
    static unsigned long EncryptPsswd(std::u16string& hexOut, std::u16string& text, std::u16string& keyId,
                                      std::u16string& version);
    // "textOut" is emptied first and set on success. An empty "hex" gives 0 at
    // once. A character outside 0-9, A-F, a-f gives 33812.
    static unsigned long DecryptPsswd(std::u16string& textOut, std::u16string& hex, std::u16string& keyId,
                                      std::u16string& version);

  private:
    static CQXCrypt* crypt_;
};
