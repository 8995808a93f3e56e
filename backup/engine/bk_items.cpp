#include "backup/engine/bk_items.h"

#include <string>
#include <string_view>
#include <vector>

#include "backup/engine/bk_back_app.h"
#include "backup/engine/bk_engine_internal.h"
#include "backup/outside/bk_system.h"
#include "platform/text/text.h"
#include "platform/win/fs/drive_map.h"
#include "platform/win/fs/files.h"

using namespace qx::backup::engine;

namespace {

constexpr std::uint32_t kF3 = kTrace | kOpLog;
constexpr std::uint32_t kF259 = kBoth;
constexpr std::uint32_t kF769 = kTrace | kCustLog | kWarn;
constexpr int kItemLevel = 131;

std::string U8(std::u16string_view s) {
    return qx::text::ToUtf8(s);
}

bool IsSlash(char16_t c) {
    return c == u'\\' || c == u'/';
}

// The C runtime's split of a path: drive "X:", folder part up to its last
// slash, name, and extension from the name's last dot.
struct SplitPathParts {
    std::u16string drive, dir, name, ext;
};
SplitPathParts Split(std::u16string_view p) {
    SplitPathParts out;
    if (p.size() >= 2 && p[1] == u':') {
        out.drive = std::u16string(p.substr(0, 2));
        p.remove_prefix(2);
    }
    std::size_t slash = std::u16string_view::npos;
    for (std::size_t i = 0; i < p.size(); ++i)
        if (IsSlash(p[i])) slash = i;
    if (slash != std::u16string_view::npos) {
        out.dir = std::u16string(p.substr(0, slash + 1));
        p.remove_prefix(slash + 1);
    }
    const std::size_t dot = p.rfind(u'.');
    if (dot == std::u16string_view::npos) {
        out.name = std::u16string(p);
    } else {
        out.name = std::u16string(p.substr(0, dot));
        out.ext = std::u16string(p.substr(dot));
    }
    return out;
}

// Where the registry calls read and write the temporary hive file.
bool RegDataLinuxPath(std::string* out) {
    return qx::win::fs::MapPath(kBkRegDataFile, out) == 0;
}

// The folder of the temporary hive file, made when missing.
void EnsureRegDataFolder() {
    std::u16string path(kBkRegDataFile);
    for (std::size_t i = 3; i < path.size(); ++i) {
        if (path[i] != u'\\') continue;
        const std::u16string part = path.substr(0, i);
        CreateDirectoryW(part.c_str(), nullptr);
    }
}

// Counts one node picked up by an item, under the engine's status lock.
void CountNode(BKBackApp* engine, BKMessage* msg, const CKWbkp_Node* node, const std::string& path,
               const char* skipped_text, const char* failed_text) {
    if (!engine) return;
    std::lock_guard lk(engine->m_csStatus);
    engine->m_Status.items_completed += 1;
    if (node->backup_result.status == KWbkp_cSKIPPED) {
        engine->m_Status.items_skipped += 1;
        if (msg) msg->Trace(kF769, kItemLevel, "", skipped_text, path.c_str());
    } else if (node->backup_result.status == KWbkp_cFAILURE) {
        engine->m_Status.items_in_error += 1;
        engine->m_Status.number_of_errors += 1;
        if (msg) msg->Trace(kF769, kItemLevel, "", failed_text, path.c_str());
    }
}

unsigned Id(const void* p) {
    return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p));
}

}  // namespace

std::unique_ptr<BKBackupItem> BKCreateEngineItem(std::uint32_t type) {
    if (type == KWbkp_cNTFSBRANCH) return std::make_unique<BKNTFSBranch>();
    if (type == KWbkp_cREGISTRY) return std::make_unique<BKRegistry>();
    return nullptr;
}

// ---------------------------------------------------------------- directory trees

int BKNTFSBranch::DoBackup(_KWbkp_tErr* err, int w1, int w2) {
    CKWbkp_Node* node = node_;
    if (!node) return ERROR_INVALID_PARAMETER;
    msg_->Trace(kF3, kItemLevel, "", "BKNTFSBranch::DoBackup() called node0x%.8x", Id(node));
    node->BeginOperation();
    msg_->Trace(kF3, kItemLevel, "", "BKNTFSBranch::DoBackup() after StartOperation() node0x%.8x", Id(node));
    fatal_ = false;
    *err = {1, 0};
    int rc = 0;
    const std::string shown = node->physical.path.ToUtf8();
    try {
        const SplitPathParts parts = Split(node->physical.path.View());
        if (parts.drive.empty() || parts.dir.empty() || !IsSlash(parts.dir[0]) ||
            parts.dir.size() > kBkMaxDirPartChars) {
            node->SetResult(KWbkp_cSKIPPED, kBkBadItemPath, err);
            node->EndOperation(0);
            msg_->Trace(kF259, kItemLevel, "", "The item %s has been skipped, PLV rc=%d.", shown.c_str(),
                        kBkBadItemPath);
            rc = kBkBadItemPath;
        } else {
            std::u16string dir = parts.dir, name = parts.name, ext = parts.ext;
            if (!node->physical.filter.IsEmpty()) {
                dir += name + ext;
                const SplitPathParts f = Split(node->physical.filter.View());
                name = f.name;
                ext = f.ext;
            }
            pattern_ = name + ext;
            if (pattern_.empty()) pattern_ = u"*.*";
            std::u16string folder = parts.drive + dir;
            if (folder.size() > 3 && IsSlash(folder.back())) folder.pop_back();
            if (folder.size() > kBkMaxFolderChars) {
                node->SetResult(KWbkp_cSKIPPED, kBkBadItemPath, err);
                node->EndOperation(0);
                msg_->Trace(kF259, kItemLevel, "", "The item %s has been skipped, PLV rc=%d.", shown.c_str(),
                            kBkBadItemPath);
                rc = kBkBadItemPath;
            } else {
                node->physical.path = BKString(std::u16string_view(folder));
                node->physical.filter = BKString(std::u16string_view(pattern_));
                const std::string folder8 = U8(folder);
                const DWORD attrs = GetFileAttributesW(folder.c_str());
                if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
                    const DWORD e = attrs == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_DIRECTORY;
                    *err = {3, e};
                    node->SetResult(KWbkp_cSKIPPED, kBkFileMissing, err);
                    node->EndOperation(0);
                    msg_->Trace(kF259, kItemLevel, "", "The item %s has been skipped, PLV rc=%d.",
                                folder8.c_str(), kBkFileMissing);
                    rc = kBkFileMissing;
                } else {
                    WIN32_FIND_DATAW entry{};
                    HANDLE self =
                        folder.size() > 3 ? FindFirstFileW(folder.c_str(), &entry) : INVALID_HANDLE_VALUE;
                    if (self != INVALID_HANDLE_VALUE) {
                        FindClose(self);
                    } else {
                        entry = WIN32_FIND_DATAW{};
                        entry.dwFileAttributes = attrs;
                    }
                    std::size_t cut = folder.find_last_of(u"\\/");
                    std::u16string leaf = cut == std::u16string::npos ? folder : folder.substr(cut + 1);
                    qx::text::CopyBounded(entry.cFileName, MAX_PATH,
                                          std::u16string_view(leaf).substr(0, MAX_PATH - 1));
                    CKWbkp_Node* top = PickupDirectory(node, folder, entry, w1, w2);
                    rc = top ? ExpandDirectory(folder, top, w2, w2) : int(ERROR_NOT_ENOUGH_MEMORY);
                    // The tree's own node carries what its entries came to.
                    node->SetResult(KWbkp_cNOSTATUS, 0, nullptr);
                    node->EndOperation(0);
                    RollUpBackupResults(node);
                    // A tree whose walk stopped on a fatal entry reports that code.
                    if (fatal_ && rc == 0) rc = int(node->backup_result.error);
                }
            }
        }
    } catch (...) {
        msg_->Trace(kF3, kItemLevel, "", "BKNTFSBranch::DoBackup() exception node0x%.8x", Id(node));
        node->SetResult(KWbkp_cSKIPPED, kBkUnexpected, nullptr);
        node->EndOperation(0);
        msg_->Trace(kF259, kItemLevel, "", "Unexpected error occurred. The item %s has been skipped.",
                    shown.c_str());
        rc = kBkUnexpected;
    }
    msg_->Trace(kF3, kItemLevel, "", "BKNTFSBranch::DoBackup() exiting 0x%.8x 0x%.8x 0x%.8x 0x%.8x 0x%.8x",
                0u, 0u, 0u, 0u, 0u);
    return rc;
}

int BKNTFSBranch::ExpandDirectory(const std::u16string& folder, CKWbkp_Node* folder_node, int w1, int w2) {
    std::u16string dir = folder.substr(0, kBkMaxFolderChars);
    if (dir.empty() || !IsSlash(dir.back())) dir += u'\\';
    const std::u16string pattern = pattern_.empty() ? std::u16string(u"*.*") : pattern_;
    auto unlisted = [&](DWORD e) {
        // The folder's own node tells that it was not walked, and why.
        const _KWbkp_tErr pair{3, e};
        folder_node->SetResult(KWbkp_cSKIPPED, kBkBadItemPath, &pair);
        msg_->Trace(kF259, kItemLevel, "", "The item %s has been skipped, PLV rc=%d.", U8(folder).c_str(),
                    kBkBadItemPath);
        return kBkBadItemPath;
    };
    WIN32_FIND_DATAW entry{};
    const std::u16string files = dir + pattern;
    // With the pattern that takes every name, the first listing already holds
    // every folder: the second pass walks those entries instead of reading
    // the folder (and every entry's details) again.
    const bool every_name = pattern == u"*.*" || pattern == u"*";
    std::vector<WIN32_FIND_DATAW> folders;
    HANDLE find = FindFirstFileW(files.c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        // No matching file: the folder is empty for this filter.
        if (e != ERROR_FILE_NOT_FOUND) return unlisted(e);
    } else {
        do {
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                if (every_name) folders.push_back(entry);
                continue;
            }
            const std::u16string full = dir + entry.cFileName;
            if (BKBackupItem::IsExcepted(full.c_str())) {
                msg_->Trace(kF3, kItemLevel, "",
                            "BKNTFSBranch::ExpandDirectory. Except '%s' file from the backup list.",
                            U8(full).c_str());
                continue;
            }
            PickupFile(folder_node, full, entry, w1, w2);
        } while (!fatal_ && FindNextFileW(find, &entry));
        FindClose(find);
    }
    if (fatal_ || !node_->physical.recurse) return 0;
    auto expand = [&](const WIN32_FIND_DATAW& folder_entry) {
        const std::u16string_view n(folder_entry.cFileName);
        if (n == u"." || n == u"..") return;
        const std::u16string sub = dir + folder_entry.cFileName;
        CKWbkp_Node* child = PickupDirectory(folder_node, sub, folder_entry, w1, w2);
        // A subfolder that cannot be listed is marked on its own node; the
        // walk of its siblings goes on.
        if (child && !fatal_) ExpandDirectory(sub, child, w2, w2);
    };
    if (every_name && find != INVALID_HANDLE_VALUE) {
        for (const WIN32_FIND_DATAW& f : folders) {
            if (fatal_) break;
            expand(f);
        }
        return 0;
    }
    const std::u16string all = dir + u"*.*";
    find = FindFirstFileW(all.c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        return e == ERROR_FILE_NOT_FOUND ? 0 : unlisted(e);
    }
    do {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) expand(entry);
    } while (!fatal_ && FindNextFileW(find, &entry));
    FindClose(find);
    return 0;
}

CKWbkp_Node* BKNTFSBranch::PickupFile(CKWbkp_Node* folder_node, const std::u16string& path,
                                      const WIN32_FIND_DATAW& entry, int w1, int w2) {
    return Pickup(false, folder_node, path, entry, w1, w2);
}

CKWbkp_Node* BKNTFSBranch::PickupDirectory(CKWbkp_Node* folder_node, const std::u16string& path,
                                           const WIN32_FIND_DATAW& entry, int w1, int w2) {
    return Pickup(true, folder_node, path, entry, w1, w2);
}

CKWbkp_Node* BKNTFSBranch::Pickup(bool folder, CKWbkp_Node* folder_node, const std::u16string& path,
                                  const WIN32_FIND_DATAW& entry, int w1, int w2) {
    auto* node = new CKWbkp_Node();
    if (folder_node->AddChild(node) != 0) {
        delete node;
        return nullptr;
    }
    msg_->Trace(kF3, kItemLevel, "",
                folder ? "BKNTFSBranch::PickupDirectory %u %u" : "BKNTFSBranch::PickupFile %u %u",
                unsigned(w1), unsigned(w2));
    node->info.description = BKString(std::u16string_view(entry.cFileName));
    node->physical.type = folder ? KWbkp_cNTFSDIR : KWbkp_cNTFSFILE;
    node->physical.path = BKString(std::u16string_view(path));
    node->info.checked = folder_node->info.checked;
    BKFile item(folder ? BKFile::kDirectoryForm : BKFile::kFileForm);
    item.SetEngine(engine_);
    item.Init(status_debug_, node, device_, msg_);
    item.SetFileInfo(path.c_str(), entry);
    node->BeginOperation();
    _KWbkp_tErr* pair = engine_ ? &engine_->m_tErr : nullptr;
    _KWbkp_tErr local;
    item.DoBackup(pair ? pair : &local, w1, w2);
    node->EndOperation(node->backup_sizes.actual);
    bytes_ += item.GetByteCount();
    // The first fatal entry stops the walk.
    if (item.IsFatal()) fatal_ = true;
    CountNode(engine_, msg_, node, U8(path), "Item %s has been skipped", "Backup Item %s failed");
    return node;
}

// ---------------------------------------------------------------- registry keys

HKEY BKRegistry::MapTopLevel(const std::u16string& name) {
    static const struct {
        const char16_t* name;
        HKEY key;
    } kTop[] = {
        {u"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},     {u"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
        {u"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},   {u"HKEY_USERS", HKEY_USERS},
        {u"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG}, {u"HKEY_DYN_DATA", HKEY_DYN_DATA},
    };
    if (name.size() > kBkMaxTopKeyChars) return nullptr;
    for (const auto& t : kTop)
        if (qx::text::EqualsNoCase(name, t.name)) return t.key;
    return nullptr;
}

int BKRegistry::ProbePlatform() {
    // The service runs on the one platform it is built for: the NT family.
    win9x = 0;
    nt = 1;
    return (win9x || nt) ? 1 : 0;
}

int BKRegistry::CheckPlatform(_KWbkp_tErr* err) {
    *err = {1, 0};
    if (!ProbePlatform()) {
        msg_->TraceId(kF259, kItemLevel, 40, "");
        return kBkNotPlatform;
    }
    return 0;
}

int BKRegistry::DoBackup(_KWbkp_tErr* err, int w1, int w2) {
    CKWbkp_Node* node = node_;
    if (!node) return ERROR_INVALID_PARAMETER;
    *err = {1, 0};
    const std::string shown = node->physical.path.ToUtf8();
    msg_->Trace(kF3, kItemLevel, "", "Backing up registry key %s", shown.c_str());
    try {
        if (int rc = CheckPlatform(err)) {
            node->SetResult(KWbkp_cSKIPPED, rc, err);
            node->EndOperation(0);
            msg_->Trace(kF259, kItemLevel, "", "The item '%s' has been skipped, PLV rc=%d.", shown.c_str(),
                        rc);
            return rc;
        }
        if (!nt) {
            node->SetResult(KWbkp_cSKIPPED, kBkNotPlatform, err);
            msg_->Trace(kF259, kItemLevel, "", "The backup item '%s' has been skipped, PLV rc=%d.",
                        shown.c_str(), kBkNotPlatform);
            return kBkNotPlatform;
        }
        if (node->physical.path.IsEmpty()) {
            node->SetResult(KWbkp_cSKIPPED, kBkBadItemPath, nullptr);
            msg_->Trace(kF259, kItemLevel, "", "The backup item '%s' has been skipped, PLV rc=%d.",
                        shown.c_str(), kBkBadItemPath);
            return kBkBadItemPath;
        }
        const std::u16string path(node->physical.path.View());
        const std::size_t cut = path.find(u'\\');
        const std::u16string top = path.substr(0, cut);
        const std::u16string key = cut == std::u16string::npos ? std::u16string() : path.substr(cut + 1);
        HKEY root = MapTopLevel(top);
        if (!root) return kBkFileMissing;  // the caller reports the node
        if (key.size() > kBkMaxKeyPathChars) {
            node->SetResult(KWbkp_cSKIPPED, kBkBadItemPath, nullptr);
            msg_->Trace(kF259, kItemLevel, "", "The backup item '%s' has been skipped, PLV rc=%d.",
                        shown.c_str(), kBkBadItemPath);
            return kBkBadItemPath;
        }
        if (!key.empty()) return SaveKey(node, root, key, err, w1, w2);

        // A whole top-level key: one node per direct subkey; its own node
        // has no data of its own on the medium.
        node->physical.type = KWbkp_cNOTYPE;
        auto combine = [node](const CKWbkp_Node* child) {
            node->backup_result.status =
                CombineStatus(node->backup_result.status, child->backup_result.status);
            if (child->backup_result.error > node->backup_result.error)
                node->backup_result.error = child->backup_result.error;
        };
        for (DWORD index = 0; index < 0x7FFFFFFF; ++index) {
            char16_t name[kBkMaxKeyPathChars + 1] = {};
            DWORD chars = kBkMaxKeyPathChars + 1;
            const LSTATUS e = RegEnumKeyExW(root, index, name, &chars, nullptr, nullptr, nullptr, nullptr);
            if (e == ERROR_NO_MORE_ITEMS) return 0;
            if (e != ERROR_SUCCESS) {
                *err = {3, DWORD(e)};
                node->SetResult(KWbkp_cSKIPPED, kBkRegistryFailed, err);
                msg_->Trace(kF259, kItemLevel, "", "The backup item '%s' has been skipped, win32 rc=%d.",
                            shown.c_str(), int(e));
                return kBkRegistryFailed;
            }
            auto* child = new CKWbkp_Node();
            if (node->AddChild(child) != 0) {
                delete child;
                return ERROR_NOT_ENOUGH_MEMORY;
            }
            child->info.description = BKString(u"Registry subkey");
            child->physical.type = KWbkp_cREGISTRY;
            child->physical.path = BKString(std::u16string_view(top + u"\\" + name));
            child->info.checked = node->info.checked;
            child->BeginOperation();
            const int rc = SaveKey(child, root, name, err, w1, w2);
            if (rc != 0) {
                combine(child);
                if (fatal_) return rc;
            }
            child->EndOperation(0);
            combine(child);
        }
        return 0;
    } catch (...) {
        node->SetResult(KWbkp_cSKIPPED, kBkUnexpected, nullptr);
        node->EndOperation(0);
        msg_->Trace(kF259, kItemLevel, "", "Unexpected error occurred. The item %s has been skipped.",
                    shown.c_str());
        return kBkUnexpected;
    }
}

int BKRegistry::SaveKey(CKWbkp_Node* node, HKEY root, const std::u16string& key_path, _KWbkp_tErr* err,
                        int w1, int w2) {
    std::string linux_temp;
    HKEY key = nullptr;
    LSTATUS e = RegOpenKeyExW(root, key_path.c_str(), 0, KEY_READ, &key);
    if (e == ERROR_SUCCESS) {
        EnsureRegDataFolder();
        DeleteFileW(kBkRegDataFile);
        e = RegDataLinuxPath(&linux_temp) ? RegSaveKeyW(key, qx::text::FromUtf8(linux_temp).c_str(), nullptr)
                                          : LSTATUS(ERROR_PATH_NOT_FOUND);
        RegCloseKey(key);
    }
    if (e != ERROR_SUCCESS) {
        *err = {3, DWORD(e)};
        node->SetResult(KWbkp_cSKIPPED, kBkRegistryFailed, err);
        msg_->Trace(kF259, kItemLevel, "", "The item %s has been skipped, win32 rc= %d.",
                    node->physical.path.ToUtf8().c_str(), int(e));
        return kBkRegistryFailed;
    }
    return BackupHiveFile(node, kBkRegDataFile, 1, err, w1, w2);
}

int BKRegistry::BackupHiveFile(CKWbkp_Node* node, const char16_t* file, int delete_file, _KWbkp_tErr* err,
                               int w1, int w2) {
    BKFile item(BKFile::kFileForm);
    item.SetEngine(engine_);
    msg_->TraceId(kF3, kItemLevel, 113, qx::text::ToUtf8(file).c_str());
    item.Init(status_debug_, node, device_, msg_);
    int rc = item.GetParameters(file, err);
    if (rc != 0) {
        node->SetResult(KWbkp_cSKIPPED, rc, err);
        msg_->Trace(kF769, kItemLevel, "", "Item %s has been skipped.PLV rc=%d.",
                    node_->physical.path.ToUtf8().c_str(), rc);
        // The save's file is never left behind, whatever happened.
        if (delete_file) DeleteFileW(file);
        return rc;
    }
    rc = item.DoBackup(err, w1, w2);
    fatal_ = item.IsFatal();
    node->EndOperation(BKKilobytes(item.GetByteCount()));
    bytes_ += item.GetByteCount();
    if (node != node_)
        CountNode(engine_, msg_, node, node->physical.path.ToUtf8(), "Item %s has been skipped.",
                  "Backup Item %s failed.");
    // BKFile has closed the file when it returns: no wait is needed.
    if (delete_file) DeleteFileW(file);
    return rc;
}

int BKRegistry::DoRestore(_KWbkp_tErr* err) {
    CKWbkp_Node* node = node_;
    if (!node) return ERROR_INVALID_PARAMETER;
    const std::string shown = node->physical.path.ToUtf8();
    msg_->Trace(kF3, kItemLevel, "", "Restoring registry key %s", shown.c_str());
    try {
        if (int rc = CheckPlatform(err)) {
            node->SetResult(KWbkp_cSKIPPED, rc, err);
            node->EndOperation(0);
            msg_->Trace(kF259, kItemLevel, "", "The item %s has been skipped, PLV rc=%d.", shown.c_str(), rc);
            return rc;
        }
        if (int rc = RestoreHiveFile(node, err)) {
            node->SetResult(KWbkp_cSKIPPED, rc, err);
            node->EndOperation(0);
            msg_->Trace(
                kF259, kItemLevel, "",
                "BKRegistry::DoRestore. Could not restore temp file, the item %s has been skipped, rc=%d.",
                shown.c_str(), rc);
            DeleteFileW(kBkRegDataFile);
            return rc;
        }
        if (node->restore_result.status != KWbkp_cSUCCESS) {
            DeleteFileW(kBkRegDataFile);
            return 0;
        }
        const std::u16string path(node->physical.path.View());
        const std::size_t cut = path.find(u'\\');
        const std::u16string top = path.substr(0, cut);
        std::u16string key = cut == std::u16string::npos ? std::u16string() : path.substr(cut + 1);
        if (engine_ && engine_->m_bUpgradeRestore) key += u"_upgraderestore";
        HKEY root = MapTopLevel(top);
        if (!root || key.size() > kBkMaxKeyPathChars) {
            node->SetResult(KWbkp_cSKIPPED, kBkFileMissing, nullptr);
            node->EndOperation(0);
            msg_->Trace(kF259, kItemLevel, "",
                        "BKRegistry::DoRestore. Unknown top-level key, the item %s has been skipped.",
                        shown.c_str());
            DeleteFileW(kBkRegDataFile);
            return kBkFileMissing;
        }
        const int rc = RestoreKey(node, root, key, err);
        if (rc == 0) {
            node->SetResult(KWbkp_cSUCCESS, 0, nullptr);
        } else {
            node->SetResult(KWbkp_cSKIPPED, rc, err);
            msg_->Trace(kF259, kItemLevel, "", "The item %s has been skipped, PLV rc=%d.", shown.c_str(), rc);
        }
        node->EndOperation(node->restore_sizes.actual);
        return rc;
    } catch (...) {
        node->SetResult(KWbkp_cSKIPPED, kBkUnexpected, nullptr);
        node->EndOperation(0);
        msg_->Trace(kF259, kItemLevel, "", "Unexpected error occurred. The item %s has been skipped.",
                    shown.c_str());
        DeleteFileW(kBkRegDataFile);
        return kBkUnexpected;
    }
}

int BKRegistry::RestoreHiveFile(CKWbkp_Node* node, _KWbkp_tErr* err) {
    BKFile item(BKFile::kFileForm);
    item.SetEngine(engine_);
    item.Init(status_debug_, node, device_, msg_);
    int rc = item.SkipData(err);
    if (rc != 0) {
        node->SetResult(KWbkp_cSKIPPED, rc, err);
        node->EndOperation(0);
        fatal_ = item.IsFatal();
        msg_->Trace(kF769, kItemLevel, "",
                    "Restore of registry key '%s' skipped - cannot find start of backup data",
                    node->physical.path.ToUtf8().c_str());
        return rc;
    }
    EnsureRegDataFolder();
    const BKString kept = node->physical.path;
    node->physical.path = BKString(kBkRegDataFile);
    rc = item.DoRestore(err);
    fatal_ = item.IsFatal();
    node->physical.path = kept;
    return rc;
}

int BKRegistry::CreateKeyPath(HKEY parent, const std::u16string& key_path, HKEY* out, _KWbkp_tErr* err) {
    const std::size_t cut = key_path.find(u'\\');
    const std::u16string first = key_path.substr(0, cut);
    HKEY key = nullptr;
    const LSTATUS e = RegCreateKeyExW(parent, first.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                      KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (e != ERROR_SUCCESS) {
        *err = {3, DWORD(e)};
        return kBkRegistryFailed;
    }
    if (cut != std::u16string::npos && cut + 1 < key_path.size()) {
        const int rc = CreateKeyPath(key, key_path.substr(cut + 1), out, err);
        RegCloseKey(key);
        return rc;
    }
    *out = key;
    return 0;
}

int BKRegistry::RestoreKey(CKWbkp_Node* node, HKEY root, const std::u16string& key_path, _KWbkp_tErr* err) {
    const std::string shown = node->physical.path.ToUtf8();
    HKEY key = nullptr;
    int rc = CreateKeyPath(root, key_path, &key, err);
    if (rc != 0) {
        msg_->Trace(kF259, kItemLevel, "", "Cannot create registry key '%s', Win32 rc=%u", shown.c_str(),
                    unsigned(err->code));
    } else {
        RegCloseKey(key);
        key = nullptr;
        LSTATUS e = RegCreateKeyExW(root, key_path.c_str(), 0, nullptr, REG_OPTION_BACKUP_RESTORE,
                                    KEY_ALL_ACCESS, nullptr, &key, nullptr);
        if (e == ERROR_SUCCESS) {
            std::string linux_temp;
            e = RegDataLinuxPath(&linux_temp)
                    ? RegRestoreKeyW(key, qx::text::FromUtf8(linux_temp).c_str(), REG_FORCE_RESTORE)
                    : LSTATUS(ERROR_PATH_NOT_FOUND);
            RegCloseKey(key);
        }
        if (e != ERROR_SUCCESS) {
            *err = {3, DWORD(e)};
            rc = kBkRegistryFailed;
            msg_->Trace(kF259, kItemLevel, "", "Cannot restore registry key '%s', Win32 rc=%u", shown.c_str(),
                        unsigned(e));
        }
    }
    DeleteFileW(kBkRegDataFile);
    return rc;
}

// ---------------------------------------------------------------- volume progress

void BKMMFSVolumeFile::Progress(std::uint32_t blocks_written, std::uint32_t device_block_size) {
    if (volume_block_size_ == 0 || device_block_size == 0 || !engine_ || !engine_->m_Osa.IsLoaded()) return;
    const std::uint64_t step = std::uint64_t{progress_interval_} * volume_block_size_ / device_block_size;
    if (step == 0 || blocks_written % step != 0) return;
    const std::uint32_t volume_blocks =
        static_cast<std::uint32_t>(std::uint64_t{progress_interval_} * blocks_written / step);
    const int rc = engine_->m_Osa.SysVSBackup(std::uint16_t(1), std::uint16_t(volume_type),
                                              std::uint16_t(volume_number), volume_blocks);
    if (rc != 0 && msg_)
        msg_->Trace(kF3, kItemLevel, "", "MMFS progress: volume %d, type %d, blocks %d, KWosa rc=%d",
                    int(volume_number), int(volume_type), int(volume_blocks), rc);
}
