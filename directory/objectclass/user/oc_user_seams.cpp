// The user class's seams: the link seam and the built-in initial password setting.
#include <atomic>
#include <string_view>

#include "directory/objectclass/user/oc_user.h"
#include "platform/base/owner_only_settings.h"
#include "platform/base/root.h"
#include "platform/text/text.h"

namespace {

// The one name this loader knows. Matching is exact, so lines with other names or another letter
// case are passed over without an error.
constexpr std::string_view kInitialPasswordName = "InitialPassword";
constexpr std::size_t kUserSettingsMaxBytes = 4096;
constexpr std::size_t kInitialPasswordDigits = 6;

std::atomic<CQXUserDirSyncSeam*> g_dirsync{nullptr};

}  // namespace

// Hands back the seam installed before, so a caller can restore it. Null leaves none installed.
// Just the pointer is stored, so the seam must outlive its installation.
CQXUserDirSyncSeam* SetUserDirSyncSeam(CQXUserDirSyncSeam* seam) {
    return g_dirsync.exchange(seam);
}

CQXUserDirSyncSeam* UserDirSyncSeam() {
    return g_dirsync.load();
}

bool LoadUserInitialPasswordFrom(const std::string& path, std::u16string* out, std::string* why) {
    std::string reason;
    if (!why) why = &reason;
    std::error_code ec;
    // Does not follow links: a dangling symlink counts as present and goes on to the reader
    // instead of yielding the default.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
        out->assign(kUserInitialPasswordDefault);
        return true;
    }
    std::string value;
    bool found = false;
    auto take = [&](std::string_view name, std::string_view text) {
        if (name != kInitialPasswordName) return;
        // A repeated setting replaces the earlier one, whose text is wiped before its buffer is
        // reused.
        qx::WipeString(&value);
        value.assign(text);
        found = true;
    };
    if (!qx::ReadOwnerOnlySettings(path, kUserSettingsMaxBytes, take, why)) return false;
    if (!found) {
        out->assign(kUserInitialPasswordDefault);
        return true;
    }
    // An empty value fails on length; "12ab56" has six characters but fails at 'a'.
    bool digits = value.size() == kInitialPasswordDigits;
    for (char c : value) digits = digits && c >= '0' && c <= '9';
    if (!digits) {
        qx::WipeString(&value);
        *why = path + ": InitialPassword is not six decimal digits";
        return false;
    }
    out->assign(value.begin(), value.end());
    qx::WipeString(&value);
    return true;
}

bool LoadUserInitialPassword(std::u16string* out, std::string* why) {
    return LoadUserInitialPasswordFrom(qx::RootPath("etc/users.conf").string(), out, why);
}
