// Private to platform/win/fs: the case-blind name index of folders. A path
// component that does not exist as written is looked up, case folded, in an
// index of its folder's names, built once and kept while the folder's inode and
// modification time stay the same; the layer's own creations and removals update
// the index in place, so filling a folder with new files costs one listing, not
// one per file. (Another process's change within one tick of the file system's
// clock can go unseen until the folder changes again; the index then holds at
// most a stale spelling, which a lookup checks before it is used.)
//
// Thread-safety: every call may be made from any thread (one lock).
#pragma once

#include <optional>
#include <string>

namespace qx::win::fs::internal {

// Named limit: folders indexed at once; past it the index starts afresh.
inline constexpr std::size_t kMaxIndexedFolders = 256;

// The name in "folder" that equals "name" without regard to case, or nullopt.
// "*is_folder", when given, tells whether "folder" is one (so that an answer of
// nullopt means "no such name in it").
std::optional<std::string> FindNoCase(const std::string& folder, const std::string& name,
                                      bool* is_folder = nullptr);

// Tells the index that "path" (folder/name) was created or removed by this layer.
void NoteAdded(const std::string& path);
void NoteRemoved(const std::string& path);
// NoteRemoved("from") and NoteAdded("to"), with one look at a folder they share.
void NoteMoved(const std::string& from, const std::string& to);

}  // namespace qx::win::fs::internal
