/*
 * Reads QX_ROOT afresh on each call and builds the other paths from it. RootPath and
 * EnsureRootSubdir go through RootDir, so they too end the process without a root; RootIsSet is
 * the one to ask first.
 */
#include "platform/base/root.h"

#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "platform/base/fatal.h"

namespace qx {

bool RootIsSet() {
    const char* root = std::getenv("QX_ROOT");
    return root && *root;
}

std::filesystem::path RootDir() {
    const char* root = std::getenv("QX_ROOT");
    if (!root || !*root) {
        std::fprintf(stderr,
                     "%s: QX_ROOT is not set: set it to the runtime root folder"
                     " (scripts/init-root DIR makes one)\n",
                     program_invocation_short_name);
        FatalExit(kNoRootExitStatus);
    }
    return std::filesystem::path(root);
}

std::filesystem::path RootPath(std::string_view relative) {
    // An absolute "relative" would replace the root here, as operator/ does.
    return RootDir() / relative;
}

bool EnsureRootSubdir(std::string_view sub) {
    std::error_code ec;
    auto dir = RootPath(sub);
    std::filesystem::create_directories(dir, ec);
    if (ec) return false;
    // Also resets a folder that existed already to 0700, whatever the umask gave it.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
    return std::filesystem::is_directory(dir);
}

}  // namespace qx
