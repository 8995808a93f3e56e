// The cipher seam and the handler's exception rule.
#include "directory/objectclass/generic/oc_crypt_seam.h"

#include "directory/backend/crypt/be_crypt.h"
#include "platform/trace/qxldptrace.h"

namespace {

// Routes password encryption and decryption through two replaceable function pointers, which start
// at CQXBeCrypt so that the wrappers work without any set-up. OcGuardException gives handlers one
// common way to end a catch block.
OcCryptFn g_encrypt = &CQXBeCrypt::EncryptPsswd;
OcCryptFn g_decrypt = &CQXBeCrypt::DecryptPsswd;

}  // namespace

void SetOcCrypt(OcCryptFn encrypt, OcCryptFn decrypt) {
    g_encrypt = encrypt ? encrypt : &CQXBeCrypt::EncryptPsswd;
    g_decrypt = decrypt ? decrypt : &CQXBeCrypt::DecryptPsswd;
}

unsigned long OcEncryptPsswd(std::u16string& hex_out, std::u16string& text, std::u16string& key_id,
                             std::u16string& version) {
    return g_encrypt(hex_out, text, key_id, version);
}

unsigned long OcDecryptPsswd(std::u16string& text_out, std::u16string& hex, std::u16string& key_id,
                             std::u16string& version) {
    return g_decrypt(text_out, hex, key_id, version);
}

void OcGuardException(const char* method, const char* unit, int place) {
    tracer(0x10000, 0, "%s\n", method);
    // A bare throw passes on the exception being handled, so this function must be called from
    // inside a catch block; elsewhere it would end the process.
    if (QXldpTrace_ShouldRethrowException()) throw;
    tracerEventCode(0x10000, 19101, 36207, 0, "Server exception not rethrown. [%s:line %d]", unit, place);
}
