// The password cipher that the table-mapped handler calls: the back end's
// CQXBeCrypt, or a stand-in that tests install.
//
// Thread-safety: set before requests run; read afterwards.
#pragma once

#include <string>

using OcCryptFn = unsigned long (*)(std::u16string& out, std::u16string& in, std::u16string& key_id,
                                    std::u16string& version);
// Installs the two calls; none restores CQXBeCrypt's EncryptPsswd and DecryptPsswd.
void SetOcCrypt(OcCryptFn encrypt, OcCryptFn decrypt);
unsigned long OcEncryptPsswd(std::u16string& hex_out, std::u16string& text, std::u16string& key_id,
                             std::u16string& version);
unsigned long OcDecryptPsswd(std::u16string& text_out, std::u16string& hex, std::u16string& key_id,
                             std::u16string& version);

// Exception rule of the handler's operations: rethrows when the trace library
// asks for it, else raises event 36207 naming "unit" and "place".
void OcGuardException(const char* method, const char* unit, int place);
