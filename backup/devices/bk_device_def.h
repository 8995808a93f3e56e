// CKWbkp_Device: a backup device definition, kept in a ".dev" file. The share's
// user name and password are secrets: they are stored sealed with AES-256-GCM
// under the installation's key (etc/backup.key of the root, 32 bytes, mode
// 0600, made by scripts/init-root), never shown, traced or handed back in clear.
// Device files are written with mode 0600 and cut to their new length.
// Layout: docs/formats/backup_devices.md.
//
// Thread-safety: one thread at a time per definition.
#pragma once

#include <cstdint>

#include "backup/kit/bk_string.h"

class BKBackApp;

// Errors of the sealed fields (Windows numbers, as every serialisation gives).
inline constexpr int kBkNoKey = 2;        // no key file: nothing is stored or read in clear
inline constexpr int kBkSealBroken = 13;  // a sealed field that does not open (damage, another key)

class CKWbkp_Device : public BKSerializable {
  public:
    const BKString& Name() const { return name_; }
    void SetName(const BKString& name) { name_ = name; }
    std::uint32_t Type() const { return type_; }
    // A type change clears the disk counters and file name, and (for any type
    // but the remote tape) the remote tape fields.
    void SetType(std::uint32_t type);
    BKString GetPath() const { return path_; }
    // Clears the disk counters and file name.
    void SetPath(const BKString& path);
    void SetUserName(const BKString& user) { user_ = user; }
    void SetPassword(const BKString& password) { password_ = password; }
    // For the share connection only.
    const BKString& UserName() const { return user_; }
    const BKString& Password() const { return password_; }
    void SetEngine(BKBackApp* engine) { engine_ = engine; }
    BKBackApp* Engine() const { return engine_; }

    BKString remote_host;
    std::uint32_t remote_port = 0;
    std::uint32_t disk_position = 0;
    std::uint32_t disk_backups = 0;
    BKString disk_file;

    // A load replaces every field. Returns 0 or the first code (2 without the
    // key, 13 for a sealed field that does not open).
    int Serialize(BKArchive& ar) override;

    // Writes the definition to "path" (a Windows path) with mode 0600, cut to
    // its length. Returns 0 or the code.
    int Store(const char16_t* path);
    int Load(const char16_t* path);

  private:
    BKString name_;
    std::uint32_t type_ = 0;
    BKString path_;
    BKString user_;
    BKString password_;
    BKBackApp* engine_ = nullptr;
};

namespace qx::backup {
// Seals "plain" into "out" ("" stays ""). Returns 0, 2 without the key.
int SealSecret(const BKString& plain, BKString* out);
// Opens a sealed text. Returns 0, 2 without the key, 13 when it does not open.
int OpenSecret(const BKString& sealed, BKString* out);
// Writes a new random key to etc/backup.key (mode 0600). Returns 0 or errno.
int CreateBackupKey();
}  // namespace qx::backup
