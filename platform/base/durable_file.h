// Durable replacement of files in writable folders: the new content goes to
// "NAME.tmp" (created afresh, never through a link, mode 0600), is synced, then
// renamed over NAME, and the folder is synced so the rename itself survives a
// power loss. A reader sees the old file or the new one, never half of either.
//
// Thread-safety: the functions may run on any thread; two writers of one NAME
// at once get AlreadyExists-like failures (the second cannot create NAME.tmp).
// The test seam (SetDurableFileOpsForTest) is process-wide and not for
// concurrent use with writers.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/base/status.h"

namespace qx {

// Flushes the folder that holds "path" (its entries: creates, renames, unlinks).
// On error: IoError naming the folder.
Status SyncFolderOf(const std::string& path);

// Replaces "path" by "data" as the header says. A leftover "path.tmp" (a
// writer killed part-way) is refused, never followed or overwritten: remove it
// after checking. On error nothing at "path" has changed and our own
// "path.tmp" is removed. "mode" applies to the new file.
Status WriteFileAtomically(const std::string& path, std::string_view data, mode_t mode = 0600);

// The system calls behind the functions above, replaceable by tests that
// inject faults. Null members stay the real calls.
struct DurableFileOps {
    int (*open)(const char* path, int flags, mode_t mode) = nullptr;
    ssize_t (*write)(int fd, const void* data, size_t bytes) = nullptr;
    int (*fsync)(int fd) = nullptr;
    int (*rename)(const char* from, const char* to) = nullptr;
};
// Installs "ops" (null: the real calls again). "ops" must outlive its use.
void SetDurableFileOpsForTest(const DurableFileOps* ops);

}  // namespace qx
