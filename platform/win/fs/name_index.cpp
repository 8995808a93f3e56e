/*
 * Answers case-blind lookups from cached folder listings. FindNoCase gets a folder's index from
 * IndexOf, which lists the folder again unless its device, inode and modification time still
 * match, and confirms a hit with a stat before returning it. The Note functions edit a cached
 * index after the layer's own changes and take over the folder's new time, so the next lookup need
 * not list it again. One mutex, g_mu, guards the indexes; it is not recursive, so NoteMoved calls
 * the other two without holding it.
 */
#include "platform/win/fs/name_index.h"

#include <mutex>
#include <unordered_map>

#include "platform/text/text.h"
#include "platform/win/fs/file_system.h"

namespace qx::win::fs::internal {
namespace {

struct Index {
    dev_t dev = 0;
    ino_t ino = 0;
    int64_t mtime_ns = -1;
    std::unordered_map<std::string, std::string> names;  // folded -> as stored
};

std::mutex g_mu;
std::unordered_map<std::string, Index> g_folders;

std::string Fold(const std::string& name) {
    return text::ToUtf8(text::ToUpper(text::FromUtf8(name)));
}

bool StatFolder(const std::string& folder, struct stat* st) {
    return CurrentFileSystem().Stat(folder, st, true) == 0 && S_ISDIR(st->st_mode);
}

int64_t Mtime(const struct stat& st) {
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

bool Current(const Index& ix, const struct stat& st) {
    return ix.dev == st.st_dev && ix.ino == st.st_ino && ix.mtime_ns == Mtime(st);
}

// Returns the folder's index, rebuilt when it is not current. REQUIRES: g_mu held.
Index* IndexOf(const std::string& folder) {
    struct stat st {};
    if (!StatFolder(folder, &st)) {
        g_folders.erase(folder);
        return nullptr;
    }
    auto it = g_folders.find(folder);
    if (it != g_folders.end() && Current(it->second, st)) return &it->second;
    std::vector<DirEntry> entries;
    if (CurrentFileSystem().ListDir(folder, &entries) != 0) return nullptr;
    // A folder that is already indexed is rebuilt in its own slot; only a new one at the limit
    // drops the rest. The clearing has to come before the reference below is taken, which it would
    // invalidate.
    if (g_folders.size() >= kMaxIndexedFolders && it == g_folders.end()) g_folders.clear();
    Index& ix = g_folders[folder];
    ix = {};
    ix.dev = st.st_dev;
    ix.ino = st.st_ino;
    ix.mtime_ns = Mtime(st);  // taken before the listing: a change during it forces a new one
    for (DirEntry& e : entries) ix.names.emplace(Fold(e.name), std::move(e.name));
    return &ix;
}

void Split(const std::string& path, std::string* folder, std::string* name) {
    size_t cut = path.rfind('/');
    *folder = cut == std::string::npos ? "." : path.substr(0, cut);
    *name = cut == std::string::npos ? path : path.substr(cut + 1);
}

void Add(Index& ix, const std::string& name) {
    ix.names.emplace(Fold(name), name);
}

void Remove(Index& ix, const std::string& name) {
    auto it = ix.names.find(Fold(name));
    // Files "a.txt" and "A.txt" share one key, and the index holds only one of them; removing the
    // other must leave that entry alone.
    if (it != ix.names.end() && it->second == name) ix.names.erase(it);
}

// Applies our own changes of names in one folder to its index, when current,
// keeping it current.
template <typename Fn>
void Note(const std::string& folder, Fn change) {
    std::lock_guard lk(g_mu);
    auto it = g_folders.find(folder);
    if (it == g_folders.end()) return;
    struct stat st {};
    // The modification time is not compared, because the change being noted has itself moved it.
    // Another device or inode means that a different folder now bears this path.
    if (!StatFolder(folder, &st) || st.st_dev != it->second.dev || st.st_ino != it->second.ino) {
        g_folders.erase(it);
        return;
    }
    change(it->second);
    it->second.mtime_ns = Mtime(st);
}

}  // namespace

std::optional<std::string> FindNoCase(const std::string& folder, const std::string& name, bool* is_folder) {
    std::lock_guard lk(g_mu);
    if (is_folder) *is_folder = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        Index* ix = IndexOf(folder);
        if (!ix) return std::nullopt;
        if (is_folder) *is_folder = true;
        auto hit = ix->names.find(Fold(name));
        if (hit == ix->names.end()) return std::nullopt;
        struct stat st {};
        if (CurrentFileSystem().Stat(folder + "/" + hit->second, &st, false) == 0) return hit->second;
        g_folders.erase(folder);  // a stale spelling: list again once
    }
    return std::nullopt;
}

void NoteAdded(const std::string& path) {
    std::string folder, name;
    Split(path, &folder, &name);
    Note(folder, [&](Index& ix) { Add(ix, name); });
}

void NoteRemoved(const std::string& path) {
    std::string folder, name;
    Split(path, &folder, &name);
    Note(folder, [&](Index& ix) { Remove(ix, name); });
}

void NoteMoved(const std::string& from, const std::string& to) {
    std::string from_folder, from_name, to_folder, to_name;
    Split(from, &from_folder, &from_name);
    Split(to, &to_folder, &to_name);
    if (from_folder != to_folder) {
        NoteRemoved(from);
        NoteAdded(to);
        return;
    }
    Note(from_folder, [&](Index& ix) {
        // Removal comes first: "a.txt" and "A.txt" fold to one key, so in a rename between them
        // adding first would change nothing, and the removal would then leave neither name.
        Remove(ix, from_name);
        Add(ix, to_name);
    });
}

}  // namespace qx::win::fs::internal
