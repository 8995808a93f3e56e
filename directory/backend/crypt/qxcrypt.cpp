// CQXCrypt: connecting, the primitives, master keys, passwords, salted hashes,
// the in-place and e-mail-account forms, and master-key records.
#include "directory/backend/crypt/qxcrypt.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "directory/backend/crypt/crypt_cipher.h"
#include "directory/backend/crypt/crypt_sql.h"
#include "platform/sql/qxsql.h"
#include "platform/trace/qxldptrace.h"
#include "platform/win/registry.h"

using qx::crypt::ColumnBytes;
using qx::crypt::ColumnInt;
using qx::crypt::Columns;
using qx::crypt::Cond;
using qx::crypt::Wipe;

namespace {

constexpr char16_t kCryptographyKey[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\Quorvane\\Cryptography";
constexpr std::uint32_t kNteBadAlgId = 0x80090008;

// A zeroed work buffer that wipes itself on every path.
struct WorkBuffer {
    explicit WorkBuffer(std::size_t n) : bytes(n, 0) {}
    ~WorkBuffer() { Wipe(bytes.data(), bytes.size()); }
    unsigned char* data() { return bytes.data(); }
    unsigned long size() const { return static_cast<unsigned long>(bytes.size()); }
    std::vector<unsigned char> bytes;
};

// The row version as stored; a NULL column is a row from before versions.
unsigned long RowVersion(const CQXSQLResultObM& r, int i) {
    // A negative version becomes 0xFFFFFFFF, for which Cipher has no algorithm, so such a row is
    // refused. NULL takes the fallback 1 and is read with RC4.
    long long v = ColumnInt(r, i, 1);
    return v < 0 ? 0xFFFFFFFFul : static_cast<unsigned long>(v);
}

}  // namespace

CQXCrypt::CQXCrypt() : CQXCrypt(kCryptVersionedMode) {}

// Construction reports no failure itself. Its outcome stays in connected_ and key_length_status_,
// which PasswordChecks later turns into return codes.
CQXCrypt::CQXCrypt(unsigned short options) : options_(options) {
    Connect();
}

CQXCrypt::~CQXCrypt() {
    Wipe(settings_.pass_phrase.data(), settings_.pass_phrase.size());
}

// The order matters: ReadKeyLength needs the pass phrase and both markers from settings_ as well
// as the open connection. Level and default version are read here and kept, so a later change to
// the level record or the registry value does not reach an object already connected.
void CQXCrypt::Connect() {
    connected_ = false;
    connection_ = std::make_unique<CQXSQL>(nullptr);
    // Without the pass phrase nothing stored can be read: such an object is as
    // good as unconnected.
    std::string why;
    if (qx::crypt::LoadCryptSettings(&settings_, &why))
        connected_ = connection_->Init(u"tarn", u"security", true) == 0;
    unsigned long len = 0;
    key_length_status_ = ReadKeyLength(&len, connection_.get());
    key_length_ = key_length_status_ == 0 ? len : 0;
    // Version 2 needs both the versioned option and high security. Without the option the default
    // is 1 and the registry is not consulted.
    default_version_ = ((options_ & kCryptVersionedMode) && IsHighSecurityEnabled()) ? 2 : 1;
    // The trial decryption of the level record may have set an error; clearing it keeps that from
    // being taken for the result of a later call.
    SetLastError(0);
}

bool CQXCrypt::IsHighSecurityEnabled() {
    auto raw = qx::reg::ReadRaw(kCryptographyKey, u"HighSecurityEnabled");
    // A store that cannot be read says nothing of the setting: the stronger
    // form stands, as for a missing value, and the failure is traced.
    if (qx::reg::IsStoreError(raw.status()))
        tracer(0x20000, 0, "CQXCrypt: HighSecurityEnabled cannot be read (%s); high security stays on\n",
               raw.status().ToString().c_str());
    // Only a well-formed four-byte REG_DWORD of 0 switches high security off. A missing value,
    // another type or another size counts as on.
    if (!raw.ok() || raw->first != REG_DWORD || raw->second.size() != 4) return true;
    std::uint32_t v = 0;
    std::memcpy(&v, raw->second.data(), 4);
    return v != 0;
}

// The answer is false only when the settings cannot be loaded. The RC4 run on ten bytes returns no
// status, so it does not affect the result.
bool CQXCrypt::IsStrongCryptoAvailable() {
    qx::crypt::CryptSettings s;
    if (!qx::crypt::LoadCryptSettings(&s, nullptr)) return false;
    std::vector<std::uint8_t> key = qx::crypt::DeriveRc4Key(
        {reinterpret_cast<const std::uint8_t*>(s.pass_phrase.data()), s.pass_phrase.size()}, 128);
    WorkBuffer buf(kCryptWorkBytes);
    std::memcpy(buf.data(), "HelloJello", 10);
    qx::crypt::Rc4(key, {buf.data(), 10});
    Wipe(key.data(), key.size());
    Wipe(s.pass_phrase.data(), s.pass_phrase.size());
    return true;
}

// Returns 0 only when the search finds a row. A null or unconnected handle and any failed search
// give 1, the same as an empty table.
int CQXCrypt::IsMasterKeyTableEmpty(CQXSQL* connection) {
    if (!connection || !connection->IsConnected()) return 1;
    CQXSQLStmt stmt(connection, true, 0);
    CQXSQLResultObM r;
    return stmt.Search(u"QXMasterKey", Columns({u"KeyID"}), u"", r, nullptr) == 0 ? 0 : 1;
}

// The single path for both directions and for every stored form. "*length" is the input size on
// entry and the output size on success. The version picks the algorithm: 1 is RC4, 0 and 2 are
// AES, anything else fails with kCryptPlatform. Input and output must not overlap, because the
// output is cleared before the input is copied into it.
long CQXCrypt::Cipher(bool encrypt, unsigned long keyLength, const unsigned char* in, unsigned long* length,
                      unsigned char* out, unsigned long outSize, const unsigned char* keyMaterial,
                      unsigned long keyMaterialLength, unsigned long version) {
    // The test of outSize against the input length is what bounds the copy below. Empty key
    // material is refused for decryption only.
    if (!in || !length || !out || !keyMaterial || outSize < 1 || outSize < *length ||
        (!encrypt && keyMaterialLength < 1))
        return kCryptBadArgument;
    std::memset(out, 0, outSize);
    std::memmove(out, in, *length);
    if (keyLength != 40 && keyLength != 128) return kCryptBadKeyLength;
    std::span<const std::uint8_t> material(keyMaterial, keyMaterialLength);
    std::uint32_t err = 0;
    if (version == 1) {
        // The key length picks the RC4 key for both directions, so a value
        // always decrypts with the key that made it.
        std::vector<std::uint8_t> key = qx::crypt::DeriveRc4Key(material, keyLength);
        // RC4 is a stream cipher: the same operation encrypts and decrypts, and the length stays
        // as it was.
        qx::crypt::Rc4(key, {out, *length});
        Wipe(key.data(), key.size());
    } else if (version == 0 || version == 2) {
        // The AES key comes from the material alone. keyLength must still be 40 or 128 to get this
        // far, but it does not change the AES result.
        std::vector<std::uint8_t> key = qx::crypt::DeriveAesKey(material);
        // The AES helpers work on a size_t, so the length goes through a copy and is written back
        // only on success.
        std::size_t n = *length;
        err = encrypt ? qx::crypt::AesEncryptFinal(key, out, &n, outSize)
                      : qx::crypt::AesDecryptFinal(key, out, &n);
        Wipe(key.data(), key.size());
        if (err == 0) *length = static_cast<unsigned long>(n);
    } else {
        err = kNteBadAlgId;  // a stored Version the module has no algorithm for
    }
    if (err == 0) return 0;
    SetLastError(err);
    // After a failed encryption "out" may still hold the plain text copied into it, so it is
    // cleared. A failed decryption reports a length of 0 instead.
    if (encrypt)
        std::memset(out, 0, outSize);
    else
        *length = 0;
    // Callers rely on this split: kCryptBufferTooSmall says the result did not fit, which the
    // encrypting methods pass on as kCryptTooLongForModule. Every other error becomes
    // kCryptPlatform.
    return err == qx::crypt::kNteBadLen ? kCryptBufferTooSmall : kCryptPlatform;
}

long CQXCrypt::Encrypt(unsigned long keyLength, const unsigned char* data, unsigned long* length,
                       unsigned char* out, unsigned long outSize, const unsigned char* keyMaterial,
                       unsigned long keyMaterialLength, unsigned long version) {
    return Cipher(true, keyLength, data, length, out, outSize, keyMaterial, keyMaterialLength, version);
}

long CQXCrypt::Decrypt(unsigned long keyLength, const unsigned char* cipher, unsigned long* length,
                       unsigned char* out, unsigned long outSize, const unsigned char* keyMaterial,
                       unsigned long keyMaterialLength, unsigned long version) {
    return Cipher(false, keyLength, cipher, length, out, outSize, keyMaterial, keyMaterialLength, version);
}

// Fetches a master key and decrypts it with the pass phrase. A "*keyId" of 0 selects the row of
// type Latest and receives its id; any other value selects that row. "*size" is only the capacity
// and is not updated with the key's real length. Callers therefore use the whole zero-padded
// buffer as key material, and a different buffer size would derive different keys from the same
// stored record.
long CQXCrypt::GetMasterKey(unsigned char* key, long* keyId, unsigned long* size, unsigned long keyLength,
                            CQXSQL* connection) {
    if (!keyId || !key || !size || *size < 1) return kCryptBadArgument;
    if (keyLength != 40 && keyLength != 128) return kCryptBadKeyLength;
    std::memset(key, 0, *size);
    if (!connection || !connection->IsConnected()) return kCryptDatabase;
    bool versioned = options_ & kCryptVersionedMode;
    CQXSQLStmt::CAttrList cols = Columns({u"KeyID", u"KeyValue", u"Type"});
    if (versioned) cols.Pushback(u"Version");
    std::u16string cond = *keyId != 0 ? Cond("KeyID=%ld", *keyId) : std::u16string(u"Type='Latest'");
    CQXSQLStmt stmt(connection, true, 0);
    CQXSQLResultObM r;
    if (stmt.Search(u"QXMasterKey", cols, cond.c_str(), r, nullptr) != 0) return kCryptDatabase;
    long id = static_cast<long>(ColumnInt(r, 0, 0));
    auto value = ColumnBytes(r, 1);
    if (!value) return kCryptDatabase;
    // Without the versioned option the Version column is not requested, and every key record is
    // treated as version 1.
    unsigned long version = versioned ? RowVersion(r, 3) : 1;
    // The id is handed out before the decryption, so it may be set even when the call then fails.
    if (*keyId == 0) *keyId = id;
    unsigned long len = static_cast<unsigned long>(value->size());
    long rc = Decrypt(keyLength, value->data(), &len, key, *size, PassPhrase(), PassPhraseLength(), version);
    Wipe(value->data(), value->size());
    if (rc == kCryptBufferTooSmall) return rc;
    return rc == 0 ? 0 : kCryptPlatform;
}

// Finds the installation's key length by decrypting the enclevel record and comparing the text
// with the two markers. A missing row, a NULL value and an unknown text all give
// kCryptBadKeyLength, while a failing search gives kCryptDatabase; PasswordChecks reports the two
// kinds differently.
long CQXCrypt::ReadKeyLength(unsigned long* keyLength, CQXSQL* connection) {
    if (!connection || !connection->IsConnected() || !keyLength) return kCryptDatabase;
    bool versioned = options_ & kCryptVersionedMode;
    CQXSQLStmt::CAttrList cols = Columns({u"KeyName", u"Value"});
    if (versioned) cols.Pushback(u"Version");
    CQXSQLStmt stmt(connection, true, 0);
    CQXSQLResultObM r;
    long s = stmt.Search(u"QXEncType", cols, u"KeyName='enclevel'", r, nullptr);
    if (s == QXldap_SQL_eNoData) return kCryptBadKeyLength;
    if (s != 0) return kCryptDatabase;
    auto value = ColumnBytes(r, 1);
    if (!value) return kCryptBadKeyLength;
    unsigned long version = versioned ? RowVersion(r, 2) : 1;
    WorkBuffer plain(kCryptWorkBytes);
    unsigned long len = static_cast<unsigned long>(value->size());
    // The record is read with a fixed length of 40, because the real key length is not known until
    // this record has been decrypted.
    long rc = Decrypt(40, value->data(), &len, plain.data(), plain.size(), PassPhrase(), PassPhraseLength(),
                      version);
    if (rc == kCryptPlatform) return kCryptPlatform;
    if (rc != 0) return kCryptBadKeyLength;
    // The text ends at the first zero byte or at "len", whichever comes first, so a marker matches
    // whether or not it was stored with a terminator.
    std::string text(reinterpret_cast<const char*>(plain.data()),
                     strnlen(reinterpret_cast<const char*>(plain.data()), len));
    long result = kCryptBadKeyLength;
    *keyLength = 0;
    // RC4 cannot detect a wrong key. With a wrong pass phrase a version 1 record decrypts to other
    // bytes without an error, and the mismatch with both markers is what reveals it.
    if (text == settings_.marker40) {
        *keyLength = 40;
        result = 0;
    } else if (text == settings_.marker128) {
        *keyLength = 128;
        result = 0;
    }
    Wipe(text.data(), text.size());
    return result;
}

long CQXCrypt::GenerateRandom(unsigned char* out, unsigned long* length) {
    // The length has to stay below kMasterKeyMaterialBytes; the constant itself is already
    // refused. A length of 0 is accepted, even with a null "out".
    if (!length || *length >= kMasterKeyMaterialBytes || (!out && *length > 0)) return kCryptBadArgument;
    if (!qx::crypt::RandomBytes({out, *length})) {
        SetLastError(qx::crypt::kNteFail);
        return kCryptPlatform;
    }
    return 0;
}

// Writes two upper-case digits per byte and a terminating zero, so 3 bytes need room for 7
// characters. A count of 0 is refused, not turned into an empty text.
long CQXCrypt::ToHex(const unsigned char* bytes, char16_t* text, std::size_t textChars, unsigned long count) {
    if (!bytes || !text || count == 0 || textChars < 2 * static_cast<std::size_t>(count) + 1)
        return kCryptBadArgument;
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    for (unsigned long i = 0; i < count; ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    text[2 * count] = 0;
    return 0;
}

// The common gate of the password methods, run before any key is fetched. It looks only at what
// Connect stored and does not query the database. The connection comes first, because without one
// the level status says nothing about the record.
long CQXCrypt::PasswordChecks() const {
    if (!connected_) return kCryptDatabase;
    if (key_length_status_ == kCryptBadKeyLength) return kCryptBadKeyLength;
    if (key_length_status_ != 0) return kCryptBadKeyLengthStatus;
    return 0;
}

// Encrypts under the latest master key. "*keyId" is output only: its value on entry is
// overwritten. A "*version" of 0 is replaced by the default. The caller has to keep the
// ciphertext, key id and version together, since DecryptPassword needs all three. "*outLength" is
// the capacity on entry and the ciphertext size on success.
long CQXCrypt::EncryptPassword(const unsigned char* text, unsigned long textLength, unsigned char* out,
                               unsigned long* outLength, long* keyId, unsigned long* version) {
    if (!text || !out || !outLength || !keyId || !version || !IsValidVersion(*version))
        return kCryptBadArgument;
    if (*version == 0) *version = default_version_;
    if (long rc = PasswordChecks()) return rc;
    *keyId = 0;
    WorkBuffer key(kMasterKeyMaterialBytes);
    unsigned long key_size = key.size();
    if (GetMasterKey(key.data(), keyId, &key_size, key_length_, connection_.get()) != 0)
        return kCryptNoMasterKey;
    if (textLength > kCryptWorkBytes) return kCryptPlatform;  // the primitive refuses it
    WorkBuffer work(kCryptWorkBytes);
    unsigned long len = textLength;
    long rc = Encrypt(key_length_, text, &len, work.data(), work.size(), key.data(), key.size(), *version);
    // Two limits are told apart: here the ciphertext outgrew the module's own work buffer, while
    // the check of "*outLength" below concerns the caller's buffer. In that second case
    // "*outLength" is left unchanged, so the needed size is not reported.
    if (rc == kCryptBufferTooSmall) return kCryptTooLongForModule;
    if (rc != 0) return kCryptPlatform;
    if (len > *outLength) return kCryptBufferTooSmall;
    std::memcpy(out, work.data(), len);
    *outLength = len;
    return 0;
}

// Reverses EncryptPassword with the key id and version stored beside the ciphertext. Passing 0 for
// either means the latest key or the current default version, which fits only values made with
// those. The result is "*outLength" bytes with no terminator added.
long CQXCrypt::DecryptPassword(const unsigned char* cipher, unsigned long cipherLength, unsigned char* out,
                               unsigned long* outLength, long keyId, unsigned long version) {
    if (!cipher || !out || !outLength || cipherLength == 0 || !IsValidVersion(version))
        return kCryptBadArgument;
    if (version == 0) version = default_version_;
    if (long rc = PasswordChecks()) return rc;
    WorkBuffer key(kMasterKeyMaterialBytes);
    unsigned long key_size = key.size();
    if (GetMasterKey(key.data(), &keyId, &key_size, key_length_, connection_.get()) != 0)
        return kCryptNoMasterKey;
    if (cipherLength > kCryptWorkBytes) return kCryptPlatform;
    WorkBuffer work(kCryptWorkBytes);
    unsigned long len = cipherLength;
    long rc = Decrypt(key_length_, cipher, &len, work.data(), work.size(), key.data(), key.size(), version);
    if (rc == kCryptBufferTooSmall) return rc;
    if (rc != 0) return kCryptPlatform;
    if (len > *outLength) return kCryptBufferTooSmall;
    std::memcpy(out, work.data(), len);
    *outLength = len;
    return 0;
}

// Computes SHA-1 over text followed by salt and encrypts the digest with AES under a master key.
// Mode 1 makes a new hash with a random salt and the latest key. Mode 0 repeats the computation
// with the caller's salt and key id, so that the result can be compared with a stored one; a key
// id of 0 again means the latest key. PasswordChecks is not called: without a connection or a
// valid level GetMasterKey fails, which is reported as kCryptNoMasterKey.
long CQXCrypt::HashPassword(const unsigned char* text, unsigned long textLength, unsigned char* out,
                            unsigned long* outLength, unsigned char* salt, unsigned long* version,
                            long* keyId, int mode) {
    try {
        if (!text || !out || !outLength || !salt || !keyId || !version) return kCryptBadArgument;
        // Hashes exist only in the AES form, so version 1 is refused here although passwords may
        // use it. Version 0 is accepted and returned as 2.
        if (!IsValidVersion(*version) || *version == 1) return kCryptBadHashVersion;
        // The digest's input buffer holds the text and the salt: a longer text is refused, never cut.
        if (textLength > kHashMaxTextBytes) return kCryptBadArgument;
        long id = 0;
        if (mode == 1)
            id = 0;
        else if (mode == 0)
            id = (*version == 0 && *keyId == 0) ? 0 : *keyId;
        else
            return kCryptBadArgument;
        WorkBuffer key(kMasterKeyMaterialBytes);
        unsigned long key_size = key.size();
        if (GetMasterKey(key.data(), &id, &key_size, key_length_, connection_.get()) != 0)
            return kCryptNoMasterKey;
        // A new salt stays in this local buffer until everything has succeeded, so a failed call
        // does not change the caller's salt.
        WorkBuffer salt_now(kSaltBytes);
        if (mode == 1) {
            if (!qx::crypt::RandomBytes({salt_now.data(), kSaltBytes})) {
                SetLastError(qx::crypt::kNteFail);
                return kCryptPlatform;
            }
        } else {
            std::memcpy(salt_now.data(), salt, kSaltBytes);
        }
        WorkBuffer input(kHashMaxTextBytes + kSaltBytes);
        std::memcpy(input.data(), text, textLength);
        std::memcpy(input.data() + textLength, salt_now.data(), kSaltBytes);
        std::vector<std::uint8_t> digest = qx::crypt::Sha1({input.data(), textLength + kSaltBytes});
        WorkBuffer result(kReencryptMaxValueBytes);
        std::memcpy(result.data(), digest.data(), digest.size());
        Wipe(digest.data(), digest.size());
        std::vector<std::uint8_t> aes = qx::crypt::DeriveAesKey({key.data(), key.size()});
        // 20 is the size of a SHA-1 digest; after the call "n" is the size of the ciphertext.
        std::size_t n = 20;
        std::uint32_t err = qx::crypt::AesEncryptFinal(aes, result.data(), &n, result.size());
        Wipe(aes.data(), aes.size());
        if (err != 0) {
            SetLastError(err);
            return kCryptPlatform;
        }
        // The comparison is strict: a ciphertext of n bytes needs a buffer of at least n + 1.
        // Together with the clearing below, this leaves a zero byte after the result.
        if (n >= *outLength) return kCryptBufferTooSmall;
        std::memset(out, 0, *outLength);
        std::memcpy(out, result.data(), n);
        *outLength = static_cast<unsigned long>(n);
        if (mode == 1) {
            // In mode 1 the caller's salt buffer must hold kSaltBufferBytes, since all of it is
            // cleared before the kSaltBytes of salt go in. Mode 0 only reads the salt.
            std::memset(salt, 0, kSaltBufferBytes);
            std::memcpy(salt, salt_now.data(), kSaltBytes);
        }
        *version = 2;
        *keyId = id;
        return 0;
    } catch (...) {
        return kCryptException;
    }
}

// Replaces the plain text in the buffer with its ciphertext. There is no version argument, so the
// form is fixed at version 1, which DecryptInPlace expects too. RC4 keeps the length, so the
// result fits wherever the text did. The caller has to store the returned key id.
long CQXCrypt::EncryptInPlace(unsigned long* length, unsigned char* buffer, unsigned long bufferSize,
                              long* keyId) {
    if (!length || *length < 2 || !buffer || bufferSize == 0 || !keyId || *length > bufferSize)
        return kCryptBadArgument;
    if (long rc = PasswordChecks()) return rc;
    *keyId = 0;
    WorkBuffer key(kMasterKeyMaterialBytes);
    unsigned long key_size = key.size();
    if (GetMasterKey(key.data(), keyId, &key_size, key_length_, connection_.get()) != 0)
        return kCryptNoMasterKey;
    // Cipher clears its output before copying the input, so the caller's buffer cannot serve as
    // both. The separate buffer also leaves the text intact if encryption fails.
    WorkBuffer work(kCryptWorkBytes);
    unsigned long len = *length;
    // A text longer than kCryptWorkBytes passes the checks above but is refused inside Cipher, and
    // arrives at the caller as kCryptPlatform.
    long rc = Encrypt(key_length_, buffer, &len, work.data(), work.size(), key.data(), key.size(), 1);
    if (rc == kCryptBufferTooSmall) return kCryptTooLongForModule;
    if (rc != 0) return kCryptPlatform;
    if (len > bufferSize) return kCryptBufferTooSmall;
    std::memcpy(buffer, work.data(), len);
    *length = len;
    return 0;
}

// "keyId" should be the id that EncryptInPlace returned. With 0 the latest key is used, which is
// the wrong one for a value written before a rotation. RC4 would then return other bytes without
// reporting an error.
long CQXCrypt::DecryptInPlace(unsigned long* length, unsigned char* buffer, unsigned long bufferSize,
                              long keyId) {
    if (!length || *length == 0 || !buffer || bufferSize < 1 || bufferSize < *length)
        return kCryptBadArgument;
    if (long rc = PasswordChecks()) return rc;
    WorkBuffer key(kMasterKeyMaterialBytes);
    unsigned long key_size = key.size();
    if (GetMasterKey(key.data(), &keyId, &key_size, key_length_, connection_.get()) != 0)
        return kCryptNoMasterKey;
    WorkBuffer work(kCryptWorkBytes);
    unsigned long len = *length;
    long rc = Decrypt(key_length_, buffer, &len, work.data(), work.size(), key.data(), key.size(), 1);
    if (rc == kCryptBufferTooSmall) return rc;
    if (rc != 0) return kCryptPlatform;
    if (len > bufferSize) return kCryptBufferTooSmall;
    std::memcpy(buffer, work.data(), len);
    *length = len;
    return 0;
}

// Decrypts an account's stored password with the key id and version from its own row, so accounts
// written before a key rotation stay readable. A NULL KeyID reads as 0 and selects the latest key;
// a NULL PasswordVersion reads as version 1.
long CQXCrypt::DecryptEmailAccountPassword(unsigned long* length, unsigned char* out, long emailId) {
    if (!length || *length == 0 || !out) return kCryptBadArgument;
    if (long rc = PasswordChecks()) return rc;
    CQXSQLStmt stmt(connection_.get(), true, 0);
    CQXSQLResultObM r;
    std::u16string cond = Cond("EmailID=%ld", emailId);
    long s = stmt.Search(u"QXEmailAccount", Columns({u"EmailID", u"Password", u"KeyID", u"PasswordVersion"}),
                         cond.c_str(), r, nullptr);
    if (s == QXldap_SQL_eNoData) return kCryptNoEmailAccount;
    if (s != 0) return kCryptDatabase;
    auto value = ColumnBytes(r, 1);
    long key_id = static_cast<long>(ColumnInt(r, 2, 0));
    unsigned long version = RowVersion(r, 3);
    WorkBuffer key(kMasterKeyMaterialBytes);
    unsigned long key_size = key.size();
    if (GetMasterKey(key.data(), &key_id, &key_size, key_length_, connection_.get()) != 0)
        return kCryptNoMasterKey;
    // An absent, empty or oversized password is reported only after the key lookup, so a missing
    // master key takes precedence.
    if (!value || value->empty() || value->size() > kCryptWorkBytes) return kCryptPlatform;
    WorkBuffer work(kCryptWorkBytes);
    unsigned long len = static_cast<unsigned long>(value->size());
    long rc =
        Decrypt(key_length_, value->data(), &len, work.data(), work.size(), key.data(), key.size(), version);
    Wipe(value->data(), value->size());
    if (rc == kCryptBufferTooSmall) return rc;
    if (rc != 0) return kCryptPlatform;
    // "*length" is the capacity on entry. When the password does not fit, neither "out" nor
    // "*length" is changed.
    if (len > *length) return kCryptBufferTooSmall;
    std::memcpy(out, work.data(), len);
    *length = len;
    return 0;
}

// Encrypts under the latest key and the default version, whatever the row used before, so saving a
// password again also moves the account to the current key. The row is read first to tell a
// missing account from a database failure and to get its ModNumber.
long CQXCrypt::EncryptEmailAccountPassword(unsigned long length, const unsigned char* text, long emailId) {
    if (length == 0 || !text) return kCryptBadArgument;
    if (length > kCryptWorkBytes) return kCryptTooLongForModule;
    if (long rc = PasswordChecks()) return rc;
    CQXSQLStmt stmt(connection_.get(), true, 0);
    CQXSQLResultObM r;
    std::u16string cond = Cond("EmailID=%ld", emailId);
    long s = stmt.Search(u"QXEmailAccount", Columns({u"EmailID", u"KeyID", u"ModNumber", u"PasswordVersion"}),
                         cond.c_str(), r, nullptr);
    if (s == QXldap_SQL_eNoData) return kCryptNoEmailAccount;
    if (s != 0) return kCryptDatabase;
    long long mod = ColumnInt(r, 2, 0);
    long key_id = 0;
    WorkBuffer key(kMasterKeyMaterialBytes);
    unsigned long key_size = key.size();
    if (GetMasterKey(key.data(), &key_id, &key_size, key_length_, connection_.get()) != 0)
        return kCryptNoMasterKey;
    WorkBuffer work(kCryptWorkBytes);
    unsigned long len = length;
    long rc =
        Encrypt(key_length_, text, &len, work.data(), work.size(), key.data(), key.size(), default_version_);
    if (rc == kCryptBufferTooSmall) return kCryptTooLongForModule;
    if (rc != 0) return kCryptPlatform;
    CQXSQLStmt::CAttrValueList keys, values;
    keys.Pushback(u"EmailID", static_cast<long>(emailId));
    // The ModNumber read above is part of the row's key, so the update matches only while the row
    // still carries that number.
    keys.Pushback(u"ModNumber", static_cast<long>(mod));
    // Password, KeyID and PasswordVersion go into one update, because decryption takes key and
    // algorithm from the same row; ciphertext beside an old id or version would be unreadable.
    values.Pushback(u"Password", work.data(), len);
    values.Pushback(u"KeyID", static_cast<long>(key_id));
    values.Pushback(u"PasswordVersion", static_cast<long>(default_version_));
    long rows = 0;
    CQXSQLStmt upd(connection_.get(), true, 0);
    return upd.Modify(u"QXEmailAccount", keys, values, rows, nullptr) == 0 ? 0 : kCryptDatabase;
}

// Returns a master-key row as stored, still encrypted under the pass phrase. It needs the
// connection but not a valid level, so PasswordChecks is not used. A key id of 0 has no special
// meaning here and is searched for literally.
long CQXCrypt::GetMasterKeyRecord(long keyId, unsigned char* out, unsigned long* length,
                                  unsigned long* version) {
    try {
        if (!out || !length || !version) return kCryptBadArgument;
        if (!connected_) return kCryptDatabase;
        CQXSQLStmt stmt(connection_.get(), true, 0);
        CQXSQLResultObM r;
        std::u16string cond = Cond("KeyID=%ld", keyId);
        if (stmt.Search(u"QXMasterKey", Columns({u"KeyID", u"KeyValue", u"Version"}), cond.c_str(), r,
                        nullptr) != 0)
            return kCryptDatabase;
        auto value = ColumnBytes(r, 1);
        if (!value) return kCryptDatabase;
        // The needed size is returned so that the caller can retry: with a stored value of 48
        // bytes and a "*length" of 16, "*length" becomes 48 and nothing is copied.
        if (value->size() > *length) {
            *length = static_cast<unsigned long>(value->size());
            return kCryptBufferTooSmall;
        }
        std::memcpy(out, value->data(), value->size());
        *length = static_cast<unsigned long>(value->size());
        *version = static_cast<unsigned long>(ColumnInt(r, 2, 1));
        return 0;
    } catch (...) {
        return kCryptException;
    }
}

// Stores a master-key value that is already encrypted, in the form GetMasterKeyRecord returns. A
// row with the same value and version is reused and its id returned, so repeating the call adds no
// second row.
long CQXCrypt::PutMasterKey(const unsigned char* value, unsigned long length, unsigned long version,
                            long* keyId) {
    try {
        if (!value || !keyId) return kCryptBadArgument;
        if (!connected_) return kCryptDatabase;
        if (length > kCryptWorkBytes) return kCryptBadArgument;
        // ToHex also writes a terminator, hence the extra character that the resize below removes:
        // 16 bytes take 33 characters, of which 32 remain. A length of 0 is refused by ToHex and
        // ends as kCryptPlatform.
        std::u16string hex(2 * static_cast<std::size_t>(length) + 1, u'\0');
        if (ToHex(value, hex.data(), hex.size(), length) != 0) return kCryptPlatform;
        hex.resize(2 * static_cast<std::size_t>(length));
        std::u16string literal;
        if (CQXSQLStmt::FormatValue(kSqlTypeBinary, hex, false, true, literal) != 0) return kCryptPlatform;
        std::u16string cond = u"KeyValue=" + literal + Cond(" and Version=%lu", version);
        // Used before and after the insert with the same condition. It returns the search status
        // and writes the id only when a row was found.
        auto find = [&](long* id) {
            CQXSQLStmt stmt(connection_.get(), true, 0);
            CQXSQLResultObM r;
            long s = stmt.Search(u"QXMasterKey", Columns({u"KeyID", u"KeyValue"}), cond.c_str(), r, nullptr);
            if (s == 0) *id = static_cast<long>(ColumnInt(r, 0, 0));
            return s;
        };
        long s = find(keyId);
        if (s == 0) return 0;
        if (s != QXldap_SQL_eNoData) return kCryptDatabase;
        // The limit applies to new rows only, since an existing match has already returned its id.
        // With a default version of 1, a new version 2 record is refused.
        if (version > default_version_) return kCryptBadArgument;
        CQXSQLStmt::CAttrValueList row;
        row.Pushback(u"KeyValue", value, length);
        // The type is Key, not Latest, so the added row serves to read values by its id and does
        // not become the key for new encryptions.
        row.Pushback(u"Type", u"Key");
        row.Pushback(u"Version", static_cast<long>(version));
        CQXSQLStmt ins(connection_.get(), true, 0);
        if (ins.Insert(u"QXMasterKey", row, nullptr) != 0) return kCryptDatabase;
        // The insert does not give the new id back here, so the same search is run again to obtain
        // it.
        return find(keyId) == 0 ? 0 : kCryptDatabase;
    } catch (...) {
        return kCryptException;
    }
}
