// The shell link object, written as a desktop-entry file at its ".lnk" path.
#include "platform/win/shell/shell_link.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/text/text.h"
#include "platform/win/fs/drive_map.h"
#include "platform/win/shell/desktop_entry.h"
#include "platform/win/win_types.h"

namespace qx::win::shell {
namespace {

bool HasControl(std::u16string_view text) {
    for (char16_t c : text) {
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

// Text fields are escaped when written, so any text is kept.
HRESULT Keep(std::u16string_view value, std::u16string* field, bool* has) {
    *field = std::u16string(value);
    *has = true;
    return S_OK;
}

std::string Escaped(std::u16string_view text) {
    return EscapeDesktopString(qx::text::ToUtf8(text));
}

std::string Number(long long n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld", n);
    return buf;
}

// The link's display name: the file name without ".lnk" and trailing blanks.
std::u16string LinkName(std::u16string_view path) {
    std::size_t slash = path.find_last_of(u"\\/");
    std::u16string name(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
    while (!name.empty() && (name.back() == u' ' || name.back() == u'\t')) name.pop_back();
    if (name.size() >= 4 &&
        qx::text::EqualsNoCase(std::u16string_view(name).substr(name.size() - 4), u".lnk"))
        name.resize(name.size() - 4);
    return name.empty() ? u"Shortcut" : name;
}

ShellLinkApi* g_test_api = nullptr;

}  // namespace

HRESULT ShellLink::SetPath(std::u16string_view path) {
    // The target must be a usable path: a control character in it is refused.
    if (path.empty() || path.size() >= MAX_PATH || HasControl(path)) return E_INVALIDARG;
    return Keep(path, &path_, &has_target_);
}
HRESULT ShellLink::SetArguments(std::u16string_view arguments) {
    return Keep(arguments, &arguments_, &has_arguments_);
}
HRESULT ShellLink::SetDescription(std::u16string_view description) {
    return Keep(description, &description_, &has_description_);
}
HRESULT ShellLink::SetIconLocation(std::u16string_view iconFile, int index) {
    HRESULT hr = Keep(iconFile, &icon_, &has_icon_);
    if (hr == S_OK) icon_index_ = index;
    return hr;
}
HRESULT ShellLink::SetWorkingDirectory(std::u16string_view folder) {
    return Keep(folder, &folder_, &has_folder_);
}
HRESULT ShellLink::SetShowCmd(int show) {
    show_ = show;
    has_show_ = true;
    return S_OK;
}
HRESULT ShellLink::SetHotkey(std::uint16_t hotKey) {
    hot_key_ = hotKey;
    has_hot_key_ = true;
    return S_OK;
}

std::string ShellLink::Text(std::u16string_view name) const {
    std::vector<std::u16string> words{path_};
    if (has_arguments_) {
        for (auto& w : ArgumentWords(arguments_)) words.push_back(std::move(w));
    }
    std::string t = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
    t += "Name=" + Escaped(name) + "\n";
    t += "Exec=" + EscapeDesktopString(DesktopExec(words)) + "\n";
    if (has_description_ && !description_.empty()) t += "Comment=" + Escaped(description_) + "\n";
    if (has_icon_ && !icon_.empty()) t += "Icon=" + Escaped(icon_) + "\n";
    if (has_folder_ && !folder_.empty()) {
        // Path wants a Linux folder; the Windows form is kept beside it.
        std::string linux_folder;
        if (fs::MapPath(folder_, &linux_folder) == 0) t += "Path=" + EscapeDesktopString(linux_folder) + "\n";
        t += "X-Quorvane-WorkingDirectory=" + Escaped(folder_) + "\n";
    }
    t += "X-Quorvane-Target=" + Escaped(path_) + "\n";
    if (has_arguments_) t += "X-Quorvane-Arguments=" + Escaped(arguments_) + "\n";
    if (has_icon_) t += "X-Quorvane-IconIndex=" + Number(icon_index_) + "\n";
    if (has_show_) t += "X-Quorvane-ShowCommand=" + Number(show_) + "\n";
    if (has_hot_key_) t += "X-Quorvane-HotKey=" + Number(hot_key_) + "\n";
    return t;
}

HRESULT ShellLink::Save(std::u16string_view path, bool /*remember*/) {
    if (!has_target_) return E_INVALIDARG;
    std::string linux_path;
    if (DWORD e = fs::MapPath(path, &linux_path); e != 0) return HRESULT_FROM_WIN32(e);
    const std::string tmp = linux_path + ".tmp";
    const std::string text = Text(LinkName(path));
    FILE* f = std::fopen(tmp.c_str(), "wbx");
    if (!f && errno == EEXIST) {
        ::unlink(tmp.c_str());
        f = std::fopen(tmp.c_str(), "wbx");
    }
    if (!f) {
        // A missing folder is the path's fault, as Windows reports it.
        if (errno == ENOENT) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
        return HRESULT_FROM_WIN32(WinErrorFromErrno(errno));
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = (std::fflush(f) == 0) && ok;
    ok = (std::fclose(f) == 0) && ok;
    if (ok) ::chmod(tmp.c_str(), 0644);
    if (!ok || std::rename(tmp.c_str(), linux_path.c_str()) != 0) {
        const int err = errno ? errno : EIO;
        ::unlink(tmp.c_str());
        return HRESULT_FROM_WIN32(WinErrorFromErrno(err));
    }
    return S_OK;
}

HRESULT ShellLinkApi::CreateLink(std::unique_ptr<ShellLink>* out) {
    *out = std::make_unique<ShellLink>();
    return S_OK;
}

ShellLinkApi& CurrentShellLinkApi() {
    static ShellLinkApi real;
    return g_test_api ? *g_test_api : real;
}

void SetShellLinkApiForTest(ShellLinkApi* api) {
    g_test_api = api;
}

}  // namespace qx::win::shell
