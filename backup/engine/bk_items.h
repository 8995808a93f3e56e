// The backup items that need the engine: BKNTFSBranch (a directory tree, kept
// as one node per folder and file below the item's node) and BKRegistry (a
// registry key, saved as hive text into a temporary file that is written to
// the medium as a file item). The engine names their factory to the item
// factory (BKBackupItem::SetExtraFactory) when it is built.
//
// Thread-safety: an item belongs to the job's thread; the engine's status
// record is touched only under m_csStatus.
// Ownership: node, device, message object and engine are borrowed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "backup/devices/bk_item.h"
#include "platform/win/registry.h"

inline constexpr int kBkBadItemPath = 41823;
inline constexpr int kBkNotPlatform = 41836;

// Named limits of the paths these items take.
inline constexpr std::size_t kBkMaxFolderChars = 259;
inline constexpr std::size_t kBkMaxDirPartChars = 255;
inline constexpr std::size_t kBkMaxTopKeyChars = 199;
inline constexpr std::size_t kBkMaxKeyPathChars = 259;
// Every key is saved to and restored from this one file in turn.
inline constexpr const char16_t* kBkRegDataFile = u"D:\\Dravik\\Sysops\\Backup\\RegData";

// The factory of the engine's items: 1 a tree, 16 a registry key, else null.
std::unique_ptr<BKBackupItem> BKCreateEngineItem(std::uint32_t type);

class BKNTFSBranch : public BKBackupItem {
  public:
    // Turns the tree into child nodes and writes each. 0, 41823 (bad path, or
    // the top folder cannot be listed), 41809 (no such folder), 41814, or
    // the first fatal code of a file.
    int DoBackup(_KWbkp_tErr* err, int w1, int w2) override;
    // The tree is restored through its child nodes.
    int SkipData(_KWbkp_tErr*) override { return 0; }

    // Picks up the files (and with the recurse flag the subfolders) of one
    // folder. 0, or 41823 when the folder cannot be listed (the folder node
    // is then marked skipped with the error).
    int ExpandDirectory(const std::u16string& folder, CKWbkp_Node* folder_node, int w1, int w2);
    CKWbkp_Node* PickupFile(CKWbkp_Node* folder_node, const std::u16string& path,
                            const WIN32_FIND_DATAW& entry, int w1, int w2);
    CKWbkp_Node* PickupDirectory(CKWbkp_Node* folder_node, const std::u16string& path,
                                 const WIN32_FIND_DATAW& entry, int w1, int w2);

  private:
    CKWbkp_Node* Pickup(bool folder, CKWbkp_Node* folder_node, const std::u16string& path,
                        const WIN32_FIND_DATAW& entry, int w1, int w2);
    std::u16string pattern_;
};

class BKRegistry : public BKBackupItem {
  public:
    int DoBackup(_KWbkp_tErr* err, int w1, int w2) override;
    int DoRestore(_KWbkp_tErr* err) override;

    int SaveKey(CKWbkp_Node* node, HKEY root, const std::u16string& key_path, _KWbkp_tErr* err, int w1,
                int w2);
    int BackupHiveFile(CKWbkp_Node* node, const char16_t* file, int delete_file, _KWbkp_tErr* err, int w1,
                       int w2);
    int RestoreHiveFile(CKWbkp_Node* node, _KWbkp_tErr* err);
    int RestoreKey(CKWbkp_Node* node, HKEY root, const std::u16string& key_path, _KWbkp_tErr* err);
    // Creates every missing key of "key_path" below "parent"; *out is the
    // caller's to close. 0 or 41837 with the pair {3, error}.
    static int CreateKeyPath(HKEY parent, const std::u16string& key_path, HKEY* out, _KWbkp_tErr* err);
    int CheckPlatform(_KWbkp_tErr* err);
    // 1 when either platform flag is set. This system counts as NT.
    int ProbePlatform();
    // The predefined root of a top-level name (any case), or null.
    static HKEY MapTopLevel(const std::u16string& name);

    std::uint32_t win9x = 0;
    std::uint32_t nt = 0;
};
