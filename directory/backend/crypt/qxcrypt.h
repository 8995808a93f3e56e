// CQXCrypt: the password-encryption module. Stored secrets are encrypted under
// master keys kept, themselves encrypted under the key-encryption pass phrase,
// in QXMasterKey; the system-wide key length (40 or 128 bits) comes from the
// encrypted encryption-level row of QXEncType. Every stored value carries the id
// of its master key and its version (1: MD5 and RC4, 2: SHA-1 and AES-256), so
// keys can be rotated while older values stay readable. docs/formats/crypt.md
// describes the stored forms.
//
// The module keeps no master key in memory (every call reads and decrypts the
// row it needs) and writes no trace: callers trace its result codes, never its
// buffers. Key material and plain texts are wiped from its work buffers.
//
// Thread-safety: an object may be used from several threads at once: each call
// leases its own statements from the shared SQL connection, and the last
// platform error is an atomic that any failing call overwrites.
// Ownership: the object owns its SQL connection; every buffer is the caller's.
// Lengths are byte counts unless said otherwise.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "directory/backend/crypt/crypt_settings.h"

class CQXSQL;

// Result codes of the module. DO NOT RENUMBER: callers and operators match them.
inline constexpr long kCryptEmailRotatedPending = 33800;  // accounts not under the latest key re-encrypted
inline constexpr long kCryptEmailRotatedNewKey = 33801;   // a new key made, every account re-encrypted
inline constexpr long kCryptBadKeyLengthStatus = 33810;
inline constexpr long kCryptNoMasterKey = 33811;
inline constexpr long kCryptBadArgument = 33812;
inline constexpr long kCryptDatabase = 33813;
inline constexpr long kCryptPlatform = 33814;
inline constexpr long kCryptNoEmailAccount = 33816;
inline constexpr long kCryptTooLongForModule = 33817;
inline constexpr long kCryptBufferTooSmall = 33818;
inline constexpr long kCryptBadHashVersion = 33819;
inline constexpr long kCryptKeyNotCreated = 33820;
inline constexpr long kCryptTablesNotReencrypted = 33821;
inline constexpr long kCryptEmailAccountsFailed = 33822;
inline constexpr long kCryptMailboxUsersFailed = 33823;
inline constexpr long kCryptDirSyncServersFailed = 33824;
inline constexpr long kCryptMsgServersFailed = 33825;
inline constexpr long kCryptGeneralDeliveryFailed = 33826;
inline constexpr long kCryptAppProfilesFailed = 33827;
inline constexpr long kCryptServerConnectionsFailed = 33828;
inline constexpr long kCryptAccessDNsFailed = 33829;
inline constexpr long kCryptException = 33830;
inline constexpr long kCryptBadKeyLength = 33835;
inline constexpr long kCryptNoMemory = 33836;
inline constexpr long kCryptOldestKeyNotFound = 33840;
inline constexpr long kCryptOldestKeyNotDeleted = 33841;

// Named limits and sizes of the stored forms. DO NOT CHANGE: stored data depends on them.
inline constexpr std::size_t kCryptWorkBytes = 324;         // plain and encrypted passwords
inline constexpr std::size_t kMasterKeyMaterialBytes = 25;  // a decrypted key and its zero fill
inline constexpr std::size_t kMasterKeyRandomBytes = 10;    // random bytes of a new master key
inline constexpr std::size_t kHashMaxTextBytes = 80;        // a salted hash's text
inline constexpr std::size_t kSaltBytes = 8;
inline constexpr std::size_t kSaltBufferBytes = 9;           // the salt buffer callers give
inline constexpr std::size_t kHashBytes = 32;                // a salted hash as stored
inline constexpr std::size_t kReencryptMaxValueBytes = 178;  // longer stored values are not re-encrypted
inline constexpr unsigned short kCryptVersionedMode = 2;     // options bit
inline constexpr std::size_t kOldKeysKept = 10;              // rows of type "Key" kept by RemoveOldestKey

class CQXCrypt {
  public:
    // Versioned mode, then Connect.
    CQXCrypt();
    // "options" (kCryptVersionedMode or 0), then Connect.
    explicit CQXCrypt(unsigned short options);
    virtual ~CQXCrypt();
    CQXCrypt(const CQXCrypt&) = delete;
    CQXCrypt& operator=(const CQXCrypt&) = delete;

    // Opens the data source "tarn" and reads the settings and the encryption
    // level, once: an object that did not connect answers 33813 for its life.
    void Connect();
    // False only when "HighSecurityEnabled" under the cryptography key is a
    // REG_DWORD holding 0.
    bool IsHighSecurityEnabled();
    static bool IsValidVersion(unsigned long version) { return version <= 2; }
    unsigned long GetLastError() const { return last_error_.load(std::memory_order_relaxed); }
    // The self-test: the strong RC4 form works with this installation's pass phrase.
    static bool IsStrongCryptoAvailable();
    // Returns 1 when QXMasterKey has no row or cannot be searched, else 0.
    int IsMasterKeyTableEmpty(CQXSQL* connection);

    unsigned long KeyLength() const { return key_length_; }
    long KeyLengthStatus() const { return key_length_status_; }
    unsigned long DefaultVersion() const { return default_version_; }
    bool IsConnected() const { return connected_; }

    // The primitives. "*length" is the input's byte count on entry and the
    // output's on return; "out" has "outSize" bytes and is zeroed first.
    // Returns 0; 33812 for a missing argument or an input longer than "outSize";
    // 33835 for a key length other than 40 or 128; 33818 when the result passes
    // "outSize"; 33814 for another failure (Encrypt then zeroes "out", Decrypt
    // sets *length to 0). Version 0 and 2 mean AES-256, 1 RC4.
    long Encrypt(unsigned long keyLength, const unsigned char* data, unsigned long* length,
                 unsigned char* out, unsigned long outSize, const unsigned char* keyMaterial,
                 unsigned long keyMaterialLength, unsigned long version);
    long Decrypt(unsigned long keyLength, const unsigned char* cipher, unsigned long* length,
                 unsigned char* out, unsigned long outSize, const unsigned char* keyMaterial,
                 unsigned long keyMaterialLength, unsigned long version);

    // Decrypts master key "*keyId" (0: the latest, whose id is then written
    // back) into "key" of "*size" bytes, zeroed first. Returns 0, 33812, 33835,
    // 33813 (no such row or a failed search), 33818, 33814.
    long GetMasterKey(unsigned char* key, long* keyId, unsigned long* size, unsigned long keyLength,
                      CQXSQL* connection);
    // OUT "*keyLength" 40 or 128 from the encryption-level row. Returns 0, 33835
    // (no row, undecryptable or unknown marker), 33814, 33813.
    long ReadKeyLength(unsigned long* keyLength, CQXSQL* connection);
    // Fills "*length" (below 25) bytes of "out" from the CSPRNG. Returns 0, 33812, 33814.
    long GenerateRandom(unsigned char* out, unsigned long* length);
    // Writes "count" bytes as upper-case hex and a terminator into "text" of
    // "textChars" characters. Returns 0, or 33812 for a missing argument, a
    // count of 0 or too little room.
    static long ToHex(const unsigned char* bytes, char16_t* text, std::size_t textChars, unsigned long count);

    // Encrypts "textLength" bytes under the latest master key. "*outLength" is
    // the room on entry and the result's length on return; OUT "*keyId" the key
    // used (the value given is ignored); "*version" 0 becomes the default
    // version. Returns 0, 33812, 33813, 33835, 33810, 33811, 33817, 33814, 33818.
    long EncryptPassword(const unsigned char* text, unsigned long textLength, unsigned char* out,
                         unsigned long* outLength, long* keyId, unsigned long* version);
    // Decrypts under key "keyId" (0: the latest) at "version" (0: the default).
    long DecryptPassword(const unsigned char* cipher, unsigned long cipherLength, unsigned char* out,
                         unsigned long* outLength, long keyId, unsigned long version);
    // The salted hash: AES-256 under the master-key material of SHA1(text ||
    // salt), 32 bytes. "mode" 1 draws a new salt into "salt" (9 bytes of room)
    // under the latest key; mode 0 recomputes with the caller's salt, "*version"
    // and "*keyId". Returns 0; 33812 for a missing argument, a text over 80 bytes
    // or another mode; 33819 for version 1 or an invalid one; 33811; 33814;
    // 33818 when "*outLength" is not above 32. OUT "*version" 2, "*keyId".
    long HashPassword(const unsigned char* text, unsigned long textLength, unsigned char* out,
                      unsigned long* outLength, unsigned char* salt, unsigned long* version, long* keyId,
                      int mode);
    // Version-1 forms in the caller's buffer of "bufferSize" bytes.
    long EncryptInPlace(unsigned long* length, unsigned char* buffer, unsigned long bufferSize, long* keyId);
    long DecryptInPlace(unsigned long* length, unsigned char* buffer, unsigned long bufferSize, long keyId);
    // Password, KeyID and PasswordVersion of the QXEmailAccount row "emailId".
    // The write changes the row only while its ModNumber is the one read.
    long EncryptEmailAccountPassword(unsigned long length, const unsigned char* text, long emailId);
    long DecryptEmailAccountPassword(unsigned long* length, unsigned char* out, long emailId);

    // The stored KeyValue and Version of key "keyId", as they are. "*length" is
    // the room of "out" on entry and the value's length on return. Returns 0,
    // 33812, 33813 (no row or a failed search), 33818 when the value passes the
    // room ("*length" then holds the length needed and "out" is untouched).
    long GetMasterKeyRecord(long keyId, unsigned char* out, unsigned long* length, unsigned long* version);
    // Finds or inserts (as type "Key") the row with exactly this KeyValue and
    // Version; OUT "*keyId". Returns 0, 33812 (also a version above the default
    // for a new row), 33813, 33814.
    long PutMasterKey(const unsigned char* value, unsigned long length, unsigned long version, long* keyId);

    // Rotation. "mode" 0..5 picks the steps (create, re-encrypt, remove); a
    // failure text goes to "message" of "messageChars" characters (cut to fit,
    // always terminated). Returns 0, 33820, 33821, 33841, 33830.
    long RotateMasterKey(int mode, char16_t* message, std::size_t messageChars);
    // Makes a new master key of type "Latest", demoting the previous one. OUT "*newKeyId".
    long CreateMasterKey(long* newKeyId);
    // Re-encrypts every stored secret not under "newKeyId" (0: every version-2
    // value) under the latest key. Returns 0 or 33821.
    long ReencryptAllTables(long newKeyId);
    long ReencryptMailboxUsers(long newKeyId);
    long ReencryptEmailAccounts(long newKeyId);
    long ReencryptDirSyncServers(long newKeyId);
    long ReencryptMsgServers(long newKeyId);
    long ReencryptAppProfiles(long newKeyId);
    long ReencryptGeneralDelivery(long newKeyId);
    long ReencryptServerConnections(long newKeyId);
    long ReencryptAccessDNs(long newKeyId);
    // Deletes the smallest key of type "Key" when there are at least ten and no
    // stored value refers to it. Returns 0 (also when the key stays because it
    // is referred to), 33840, 33841.
    long RemoveOldestKey();
    // The e-mail-account rotation; OUT "*count" signed as documented at its code.
    long RotateEmailAccountKeys(long* count);
    long ReencryptEmailAccount(long emailId, unsigned long keyLength, CQXSQL* connection);
    // Decimal key text of a random number, without terminator; "*length" is the
    // room on entry and the character count on return. Returns 0 or 33812.
    long GenerateKeyText(char* out, unsigned long* length);

    struct Table;  // internal: one table of stored secrets and its columns

  private:
    long ReencryptTable(const Table& table, long newKeyId);
    // Returns true when any stored value refers to key "keyId" (a failed search counts as one).
    bool IsKeyReferenced(long keyId);
    long DeleteKeyRow(long keyId);
    long PasswordChecks() const;
    long Cipher(bool encrypt, unsigned long keyLength, const unsigned char* in, unsigned long* length,
                unsigned char* out, unsigned long outSize, const unsigned char* keyMaterial,
                unsigned long keyMaterialLength, unsigned long version);
    // Reads the Type='Latest' row's KeyID; returns 0 or the failing status.
    long LatestKeyId(long* keyId);
    const unsigned char* PassPhrase() const {
        return reinterpret_cast<const unsigned char*>(settings_.pass_phrase.data());
    }
    unsigned long PassPhraseLength() const {
        return static_cast<unsigned long>(settings_.pass_phrase.size());
    }
    void SetLastError(std::uint32_t e) { last_error_.store(e, std::memory_order_relaxed); }

    long key_length_status_ = 0;
    unsigned long key_length_ = 0;
    bool connected_ = false;
    std::unique_ptr<CQXSQL> connection_;
    unsigned short options_;
    std::atomic<std::uint32_t> last_error_{0};  // relaxed: a diagnostic, ordered with nothing
    unsigned long default_version_ = 1;
    qx::crypt::CryptSettings settings_;
};
