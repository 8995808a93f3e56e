// Private to platform/win/fs: what the file calls share: the open-file object
// on the handle table, path mapping with the Windows error of a missing part,
// and the attribute and time helpers.
//
// Thread-safety: as files.h.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>

#include "platform/win/fs/files.h"
#include "platform/win/internal/handle_table.h"

namespace qx::win::fs::internal {

class OpenFile : public qx::win::internal::HandleObject {
  public:
    OpenFile(int fd, std::string path, bool delete_on_close, bool write_through)
        : fd(fd), path(std::move(path)), delete_on_close(delete_on_close), write_through(write_through) {}
    ~OpenFile() override;
    int fd;
    std::string path;
    bool delete_on_close;
    bool write_through;
};

std::shared_ptr<OpenFile> FindFile(HANDLE h);

// Maps "name"; on failure sets the last error and returns false.
bool Map(const char16_t* name, std::string* out);
// As Map; "*look" keeps what mapping saw of "*out", for StatMapped.
bool Map(const char16_t* name, std::string* out, PathLook* look);
// Stat of a just-mapped "path" (as FileSystem::Stat): the look mapping took
// serves where it says the same (an lstat, or a followed stat of what is no
// link), else the disk is asked.
int StatMapped(const std::string& path, const PathLook& look, struct stat* st, bool follow_links);
// The Windows error for a path that could not be reached: 3 when its folder is
// missing, else "err" mapped.
DWORD MissingError(const std::string& path, int err);
// Which of the layer's extended attributes a file may hold: from one listing
// of its names, or both when the listing could not be read.
struct HeldXattrs {
    bool attributes = true;
    bool created = true;
};
HeldXattrs XattrsOf(const std::string& path);
// Attributes of an lstat'ed "path".
DWORD AttributesOf(const std::string& path, const struct stat& st, const HeldXattrs& held = {});
// Creation time in ns since 1970: the recorded one, the birth time, else mtime.
int64_t CreatedNs(const std::string& path, const struct stat& st);
// As above, with the birth time when known already (as StatWithBirth gives it).
int64_t CreatedNs(const std::string& path, const struct stat& st, int birth_rc, int64_t birth_ns,
                  const HeldXattrs& held = {});
int64_t MtimeNs(const struct stat& st);
int64_t AtimeNs(const struct stat& st);

inline BOOL Fail(DWORD err) {
    SetLastError(err);
    return FALSE;
}

}  // namespace qx::win::fs::internal
