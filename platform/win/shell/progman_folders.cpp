// The folder form of the program-group service: groups are folders under the
// programs folder, items desktop-entry files in them.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/text/text.h"
#include "platform/win/fs/drive_map.h"
#include "platform/win/registry.h"
#include "platform/win/shell/progman.h"

namespace qx::win::shell {
namespace {

namespace stdfs = std::filesystem;

constexpr char16_t kShellFolders[] =
    u"HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr char kItemSuffix[] = ".desktop";

// A group or item name that stays one path component inside the folder.
bool IsSafeName(std::u16string_view name) {
    if (name.empty() || name == u"." || name == u"..") return false;
    for (char16_t c : name) {
        if (c < 0x20 || c == 0x7F || c == u'\\' || c == u'/') return false;
    }
    return true;
}

// The entry of "dir" named "name" without regard to case (the exact name when
// nothing matches), or nullopt for an unsafe name.
std::optional<stdfs::path> FindEntry(const stdfs::path& dir, std::u16string_view name,
                                     std::string_view suffix) {
    if (!IsSafeName(name)) return std::nullopt;
    const std::string want = text::ToUtf8(name) + std::string(suffix);
    std::error_code ec;
    for (const auto& e : stdfs::directory_iterator(dir, ec)) {
        if (text::EqualsNoCase(e.path().filename().string(), want)) return e.path();
    }
    return dir / want;
}

bool IsDirectory(const stdfs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes "text" to "path" through a temporary file and a rename.
bool WriteWhole(const stdfs::path& path, const std::string& text) {
    const stdfs::path tmp = path.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << text;
        out.flush();
        if (!out) {
            std::error_code ec;
            stdfs::remove(tmp, ec);
            return false;
        }
    }
    ::chmod(tmp.c_str(), 0644);
    std::error_code ec;
    stdfs::rename(tmp, path, ec);
    if (ec) stdfs::remove(tmp, ec);
    return !ec;
}

class FolderConversation : public ProgmanConversation {
  public:
    // "active" is the service's active group, which outlives a conversation
    // as the shell's own does.
    FolderConversation(stdfs::path programs, stdfs::path* active)
        : programs_(std::move(programs)), active_(*active) {}

    bool Execute(std::u16string_view command) override {
        std::u16string name;
        std::vector<std::u16string> f;
        if (!ParseProgmanCommand(command, &name, &f)) return false;
        if (text::EqualsNoCase(name, u"CreateGroup") && f.size() == 1) return CreateGroup(f[0]);
        if (text::EqualsNoCase(name, u"ShowGroup") && f.size() == 2) {
            auto g = FindEntry(programs_, f[0], "");
            return g && IsDirectory(*g);
        }
        if (text::EqualsNoCase(name, u"DeleteItem") && f.size() == 1) return DeleteItem(f[0]);
        if (text::EqualsNoCase(name, u"AddItem") && (f.size() == 2 || f.size() == 4)) {
            unsigned index = 0;
            if (f.size() == 4) {
                auto n = text::ParseUInt(f[3]);
                if (!n || *n > 0xFFFF) return false;
                index = static_cast<unsigned>(*n);
            }
            return AddItem(f[0], f[1], f.size() == 4 ? f[2] : u"", index);
        }
        if (text::EqualsNoCase(name, u"DeleteGroup") && f.size() == 1) return DeleteGroup(f[0]);
        return false;
    }

    std::optional<std::string> Request(std::u16string_view item) override {
        if (!text::EqualsNoCase(item, u"Groups")) return std::nullopt;
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : stdfs::directory_iterator(programs_, ec)) {
            if (IsDirectory(e.path())) names.push_back(e.path().filename().string());
        }
        if (ec) return std::nullopt;
        std::sort(names.begin(), names.end());
        std::string out;
        for (const auto& n : names) out += n + "\r\n";
        return out;
    }

  private:
    bool CreateGroup(std::u16string_view group) {
        auto g = FindEntry(programs_, group, "");
        if (!g) return false;
        if (!IsDirectory(*g) && ::mkdir(g->c_str(), 0755) != 0) return false;
        active_ = *g;
        return true;
    }

    bool DeleteItem(std::u16string_view item) {
        if (active_.empty() || !IsDirectory(active_)) return false;
        auto p = FindEntry(active_, item, kItemSuffix);
        return p && ::unlink(p->c_str()) == 0;
    }

    bool AddItem(std::u16string_view commandLine, std::u16string_view item, std::u16string_view icon,
                 unsigned index) {
        if (active_.empty() || !IsDirectory(active_) || commandLine.empty()) return false;
        auto p = FindEntry(active_, item, kItemSuffix);
        return p && WriteWhole(*p, DesktopEntryForItem(commandLine, item, icon, index));
    }

    // The group's items go with it; anything else in the folder (an operator's
    // own file) keeps the folder, and the command fails.
    bool DeleteGroup(std::u16string_view group) {
        auto g = FindEntry(programs_, group, "");
        if (!g || !IsDirectory(*g)) return false;
        std::error_code ec;
        for (const auto& e : stdfs::directory_iterator(*g, ec)) {
            if (e.path().extension() == kItemSuffix && e.is_regular_file()) ::unlink(e.path().c_str());
        }
        if (::rmdir(g->c_str()) != 0) return false;
        if (active_ == *g) active_.clear();
        return true;
    }

    stdfs::path programs_;
    stdfs::path& active_;
};

class FolderService : public ProgmanService {
  public:
    std::unique_ptr<ProgmanConversation> Connect(std::u16string_view service,
                                                 std::u16string_view topic) override {
        if (!text::EqualsNoCase(service, u"PROGMAN") || !text::EqualsNoCase(topic, u"PROGMAN"))
            return nullptr;
        auto folder = reg::ReadString(kShellFolders, u"Common Programs");
        if (!folder.ok()) return nullptr;  // not set, or a store that cannot be read: no conversation
        std::string programs;
        if (fs::MapPath(*folder, &programs) != 0 || !IsDirectory(programs)) return nullptr;
        if (programs != programs_) {  // another root: its groups are not ours
            programs_ = programs;
            active_.clear();
        }
        return std::make_unique<FolderConversation>(programs, &active_);
    }

  private:
    std::string programs_;
    stdfs::path active_;
};

ProgmanService* g_test_service = nullptr;

}  // namespace

ProgmanService& FolderProgman() {
    static FolderService service;
    return service;
}

ProgmanService& CurrentProgman() {
    return g_test_service ? *g_test_service : FolderProgman();
}

void SetProgmanForTest(ProgmanService* service) {
    g_test_service = service;
}

}  // namespace qx::win::shell
