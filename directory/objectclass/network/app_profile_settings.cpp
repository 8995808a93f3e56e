// Reading etc/appprofile.conf: bounded, no symlinks, owner-only.
#include "directory/objectclass/network/app_profile_settings.h"

#include <string_view>

#include "platform/base/owner_only_settings.h"
#include "platform/base/root.h"

namespace {

constexpr std::string_view kName = "DefaultUpdatePassword";

}  // namespace

bool LoadDefaultUpdatePasswordFrom(const std::string& path, std::u16string* out, std::string* why) {
    std::string reason;
    if (!why) why = &reason;
    std::string value;
    bool found = false;
    auto take = [&](std::string_view name, std::string_view text) {
        if (name != kName) return;
        qx::WipeString(&value);
        value.assign(text);
        found = true;
    };
    if (!qx::ReadOwnerOnlySettings(path, kAppProfileSettingsMaxBytes, take, why)) return false;
    if (!found || value.empty()) {
        *why = path + " sets no DefaultUpdatePassword";
        return false;
    }
    if (value.size() > kUpdatePasswordMaxChars || !qx::IsPrintableAscii(value)) {
        qx::WipeString(&value);
        *why = path + ": DefaultUpdatePassword is too long or not printable ASCII";
        return false;
    }
    out->assign(value.begin(), value.end());
    qx::WipeString(&value);
    return true;
}

bool LoadDefaultUpdatePassword(std::u16string* out, std::string* why) {
    return LoadDefaultUpdatePasswordFrom(qx::RootPath("etc/appprofile.conf").string(), out, why);
}
