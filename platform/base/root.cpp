#include "platform/base/root.h"

#include <cstdlib>
#include <system_error>

namespace qx {

std::filesystem::path RootDir() {
    const char* root = std::getenv("QX_ROOT");
    return (root && *root) ? std::filesystem::path(root) : std::filesystem::current_path();
}

std::filesystem::path RootPath(std::string_view relative) {
    return RootDir() / relative;
}

bool EnsureRootSubdir(std::string_view sub) {
    std::error_code ec;
    auto dir = RootPath(sub);
    std::filesystem::create_directories(dir, ec);
    if (ec) return false;
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
    return std::filesystem::is_directory(dir);
}

}  // namespace qx
