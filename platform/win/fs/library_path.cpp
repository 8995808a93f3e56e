/*
 * Splits the path at its last separator, translates folder and file name separately and opens the
 * result with dlopen; a bare name goes to LoadLibraryW instead. A failure found here sets the last
 * error before null is returned.
 */
#include "platform/win/fs/library_path.h"

#include <dlfcn.h>

#include "platform/text/text.h"
#include "platform/win/fs/drive_map.h"

HMODULE LoadLibraryFromPathW(const char16_t* path) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::u16string_view p(path);
    size_t cut = p.find_last_of(u"\\/");
    if (cut == std::u16string_view::npos) return LoadLibraryW(path);
    const std::string file = qx::win::LibraryFileName(qx::text::ToUtf8(p.substr(cut + 1)));
    if (file.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string folder;
    // The separator stays on the folder, so "C:\x.dll" maps "C:\" and not "C:".
    if (DWORD rc = qx::win::fs::MapPath(p.substr(0, cut + 1), &folder); rc != ERROR_SUCCESS) {
        SetLastError(rc);
        return nullptr;
    }
    if (folder.empty() || folder.back() != '/') folder += '/';
    HMODULE module = dlopen((folder + file).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) SetLastError(126);
    return module;
}
