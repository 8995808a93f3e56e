/*
 * Keeps backup device definitions on disk with the user name and password encrypted. SealSecret
 * and OpenSecret turn one text into prefixed hex and back with AES-256-GCM; for a non-empty text
 * both take the key from etc/backup.key through ReadKey, so CreateBackupKey has to have run
 * before. Store and Load both go through Serialize, which seals the two secrets before the fields
 * are written and opens them after the last field has been read.
 */
#include "backup/devices/bk_device_def.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/root.h"
#include "platform/text/text.h"
#include "platform/win/fs/drive_map.h"
#include "platform/win/fs/files.h"

namespace {

constexpr std::size_t kKeyBytes = 32, kNonceBytes = 12, kTagBytes = 16;
// OpenSecret skips this prefix by its length, 5, so the two have to change together.
constexpr char kSealPrefix[] = "gcm1:";

// A key file that is missing, a symbolic link, not a regular file, shorter than 32 bytes or open
// to group or others counts as no key. Mode 0600 & 077 is 0 and passes; 0640 & 077 is 040 and
// fails.
int ReadKey(std::uint8_t key[kKeyBytes]) {
    const std::string path = qx::RootPath("etc/backup.key").string();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return kBkNoKey;
    struct stat st {};
    const bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) == 0 &&
                    ::read(fd, key, kKeyBytes) == static_cast<ssize_t>(kKeyBytes);
    ::close(fd);
    return ok ? 0 : kBkNoKey;
}

std::string Hex(const std::vector<std::uint8_t>& b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (std::uint8_t c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

// Takes lower-case digits only, which is what Hex writes. Bytes are appended, so the caller passes
// an empty vector, and after a false return it may hold the pairs decoded so far.
bool Unhex(std::string_view s, std::vector<std::uint8_t>* out) {
    if (s.size() % 2) return false;
    auto v = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
    for (std::size_t i = 0; i < s.size(); i += 2) {
        const int hi = v(s[i]), lo = v(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out->push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return true;
}

}  // namespace

int qx::backup::SealSecret(const BKString& plain, BKString* out) {
    if (plain.IsEmpty()) {
        *out = BKString();
        return 0;
    }
    std::uint8_t key[kKeyBytes];
    if (ReadKey(key)) return kBkNoKey;
    const std::string text = plain.ToUtf8();
    // The box is nonce (12 bytes), tag (16), then ciphertext, which in GCM is as long as the text.
    // An 11-byte password gives 39 bytes, 78 hex digits and, with the prefix, 83 characters.
    std::vector<std::uint8_t> box(kNonceBytes + kTagBytes + text.size());
    RAND_bytes(box.data(), kNonceBytes);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, m = 0;
    // The tag can be fetched only after EVP_EncryptFinal_ex, so it is written into its gap in
    // front of the ciphertext last.
    const bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, box.data()) == 1 &&
                    EVP_EncryptUpdate(ctx, box.data() + kNonceBytes + kTagBytes, &n,
                                      reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<int>(text.size())) == 1 &&
                    EVP_EncryptFinal_ex(ctx, box.data() + kNonceBytes + kTagBytes + n, &m) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, box.data() + kNonceBytes) == 1;
    EVP_CIPHER_CTX_free(ctx);
    OPENSSL_cleanse(key, sizeof key);
    if (!ok) return kBkSealBroken;
    *out = BKString(std::u16string_view(qx::text::FromUtf8(kSealPrefix + Hex(box))));
    return 0;
}

int qx::backup::OpenSecret(const BKString& sealed, BKString* out) {
    if (sealed.IsEmpty()) {
        *out = BKString();
        return 0;
    }
    const std::string text = sealed.ToUtf8();
    std::vector<std::uint8_t> box;
    // The size check also keeps the subtraction for the plain text's length from wrapping below
    // zero.
    if (text.rfind(kSealPrefix, 0) != 0 || !Unhex(std::string_view(text).substr(5), &box) ||
        box.size() < kNonceBytes + kTagBytes)
        return kBkSealBroken;
    std::uint8_t key[kKeyBytes];
    if (ReadKey(key)) return kBkNoKey;
    // One spare byte keeps data() a usable pointer when the ciphertext is empty; n + m gives the
    // real length.
    std::vector<std::uint8_t> plain(box.size() - kNonceBytes - kTagBytes + 1);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, m = 0;
    // EVP_DecryptUpdate yields text before it is authenticated. The tag has to be set before
    // EVP_DecryptFinal_ex, which compares it, and "out" is written only once that has succeeded.
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, box.data()) == 1 &&
        EVP_DecryptUpdate(ctx, plain.data(), &n, box.data() + kNonceBytes + kTagBytes,
                          static_cast<int>(box.size() - kNonceBytes - kTagBytes)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes, box.data() + kNonceBytes) == 1 &&
        EVP_DecryptFinal_ex(ctx, plain.data() + n, &m) == 1;
    EVP_CIPHER_CTX_free(ctx);
    OPENSSL_cleanse(key, sizeof key);
    if (!ok) return kBkSealBroken;
    *out = BKString(std::u16string_view(
        qx::text::FromUtf8(std::string_view(reinterpret_cast<const char*>(plain.data()), n + m))));
    OPENSSL_cleanse(plain.data(), plain.size());
    return 0;
}

int qx::backup::CreateBackupKey() {
    if (!qx::EnsureRootSubdir("etc")) return EACCES;
    const std::string path = qx::RootPath("etc/backup.key").string();
    std::uint8_t key[kKeyBytes];
    if (RAND_bytes(key, sizeof key) != 1) return EIO;
    // O_EXCL makes an existing key an EEXIST error: replacing it would leave every field sealed
    // under it impossible to open.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return errno;
    const bool ok = ::write(fd, key, sizeof key) == static_cast<ssize_t>(sizeof key) && fsync(fd) == 0;
    ::close(fd);
    OPENSSL_cleanse(key, sizeof key);
    return ok ? 0 : EIO;
}

void CKWbkp_Device::SetType(std::uint32_t type) {
    // Setting the same type again clears nothing.
    if (type != type_) {
        disk_position = disk_backups = 0;
        disk_file = BKString();
        if (type != 3) {
            remote_host = BKString();
            remote_port = 0;
        }
    }
    type_ = type;
}

void CKWbkp_Device::SetPath(const BKString& path) {
    path_ = path;
    disk_position = disk_backups = 0;
    disk_file = BKString();
}

// One sequence of steps serves both directions, so their order is the file's layout. engine_ is
// not part of it.
int CKWbkp_Device::Serialize(BKArchive& ar) {
    if (int rc = BKSerializable::Serialize(ar)) return rc;
    BKString user, password;
    if (ar.IsStoring()) {
        // Both secrets are sealed before the first field below is written, so a missing key ends
        // the store here.
        if (int rc = qx::backup::SealSecret(user_, &user)) return rc;
        if (int rc = qx::backup::SealSecret(password_, &password)) return rc;
    }
    int rc = 0;
    // Keeps the first error; the checks before each later step then skip the rest.
    auto step = [&rc](int r) {
        if (!rc) rc = r;
    };
    step(name_.Serialize(ar));
    if (!rc) step(ar.Transfer32(&type_));
    if (!rc) step(path_.Serialize(ar));
    if (!rc) step(user.Serialize(ar));
    if (!rc) step(password.Serialize(ar));
    if (!rc) step(remote_host.Serialize(ar));
    if (!rc) step(ar.Transfer32(&remote_port));
    if (!rc) step(ar.Transfer32(&disk_position));
    if (!rc) step(ar.Transfer32(&disk_backups));
    if (!rc) step(disk_file.Serialize(ar));
    if (rc || ar.IsStoring()) return rc;
    // On a load the locals hold the sealed texts, and the members receive the opened ones.
    if ((rc = qx::backup::OpenSecret(user, &user_))) return rc;
    return qx::backup::OpenSecret(password, &password_);
}

int CKWbkp_Device::Store(const char16_t* path) {
    if (!path || !*path) return ERROR_INVALID_PARAMETER;
    // Written whole under a temporary name, then renamed over the old file: a
    // crash mid-write leaves the old definition, never half of the new one.
    const std::u16string temp = std::u16string(path) + u".tmp";
    std::string linux_temp;
    if (DWORD rc = qx::win::fs::MapPath(temp, &linux_temp)) return static_cast<int>(rc);
    const int fd = ::open(linux_temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return static_cast<int>(WinErrorFromErrno(errno));
    // The mode given to open counts only when the file is created; a temporary file left by an
    // earlier run would keep its own.
    fchmod(fd, 0600);
    ::close(fd);
    int rc = 0;
    {
        // The inner block ends the archive's life before the file is renamed or deleted.
        BKArchive ar(temp.c_str(), BKArchive::kStoring);
        rc = ar.SerializeObject(*this);
        if (rc == 0) rc = ar.Truncate();
    }
    if (rc == 0 && !MoveFileExW(temp.c_str(), path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        rc = static_cast<int>(GetLastError());
    if (rc) DeleteFileW(temp.c_str());
    return rc;
}

int CKWbkp_Device::Load(const char16_t* path) {
    BKArchive ar(path, BKArchive::kLoading);
    return ar.SerializeObject(*this);
}
