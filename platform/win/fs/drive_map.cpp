#include "platform/win/fs/drive_map.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/base/root.h"
#include "platform/text/text.h"
#include "platform/win/fs/file_system.h"
#include "platform/win/fs/name_index.h"

extern const char kDefaultDriveMap[];

namespace qx::win::fs {
namespace {

constexpr std::size_t kMaxDriveConfigBytes = 64 * 1024;  // a hand-written settings file

std::optional<UINT> TypeOf(std::string_view word) {
    static const std::pair<std::string_view, UINT> kTypes[] = {{"removable", DRIVE_REMOVABLE},
                                                               {"fixed", DRIVE_FIXED},
                                                               {"remote", DRIVE_REMOTE},
                                                               {"cdrom", DRIVE_CDROM},
                                                               {"ramdisk", DRIVE_RAMDISK}};
    for (const auto& [name, type] : kTypes)
        if (name == word) return type;
    return std::nullopt;
}

bool SafeRelative(const std::string& folder) {
    if (folder.empty() || folder[0] == '/') return false;
    std::stringstream ss(folder);
    std::string part;
    while (std::getline(ss, part, '/'))
        if (part == "..") return false;
    return true;
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

}  // namespace

Result<DriveConfig> ParseDriveConfig(std::string_view text) {
    DriveConfig cfg;
    std::stringstream in{std::string(text)};
    std::string line;
    int no = 0;
    auto bad = [&](const char* why) {
        return Status::InvalidArgument("drive map line " + std::to_string(no) + ": " + why);
    };
    while (std::getline(in, line)) {
        ++no;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::stringstream ls(line);
        std::string kw;
        if (!(ls >> kw) || kw[0] == '#') continue;
        if (kw == "drive") {
            std::string letter, folder, type;
            if (!(ls >> letter >> folder >> type)) return bad("needs letter, folder and type");
            if (letter.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter[0])))
                return bad("bad letter");
            if (!SafeRelative(folder)) return bad("folder must lie under the root");
            auto t = TypeOf(type);
            if (!t) return bad("unknown drive type");
            Drive d;
            d.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter[0])));
            for (const Drive& o : cfg.drives)
                if (o.letter == d.letter) return bad("drive given twice");
            d.folder = folder;
            d.type = *t;
            std::getline(ls >> std::ws, d.label);
            cfg.drives.push_back(std::move(d));
        } else if (kw == "windows" || kw == "system" || kw == "temp") {
            std::string path;
            std::getline(ls >> std::ws, path);
            if (path.size() < 3 || path[1] != ':' || path[2] != '\\') return bad("needs a path X:\\...");
            bool replaced = false;
            std::u16string w = text::FromUtf8(path, &replaced);
            if (replaced) return bad("invalid UTF-8");
            (kw == "windows" ? cfg.windows_dir : kw == "system" ? cfg.system_dir : cfg.temp_dir) = w;
        } else {
            return bad("unknown keyword");
        }
    }
    if (cfg.windows_dir.empty() || cfg.system_dir.empty() || cfg.temp_dir.empty())
        return Status::InvalidArgument("drive map: windows, system and temp directories are required");
    return cfg;
}

namespace {

// A root's drive map with the Linux folder of each of its drives, made once per
// root and kept for the life of the process.
struct RootDrives {
    DriveConfig config;
    std::vector<std::string> folders;  // of config.drives, in order
};

// The Linux folder of "drive" under the current root.
std::string FolderUnderRoot(const Drive& drive) {
    return drive.folder == "." ? RootDir().string() : RootPath(drive.folder).string();
}

const RootDrives& Load(const std::string& root) {
    static std::mutex mu;
    static std::map<std::string, std::unique_ptr<RootDrives>> cache;
    std::lock_guard lk(mu);
    auto it = cache.find(root);
    if (it != cache.end()) return *it->second;
    std::string text = kDefaultDriveMap;
    std::ifstream f(RootPath("etc/drives.conf"), std::ios::binary);
    if (f) {
        std::string own(kMaxDriveConfigBytes + 1, '\0');
        f.read(own.data(), static_cast<std::streamsize>(own.size()));
        own.resize(static_cast<size_t>(f.gcount()));
        if (own.size() <= kMaxDriveConfigBytes) text = own;
    }
    auto parsed = ParseDriveConfig(text);
    if (!parsed.ok()) parsed = ParseDriveConfig(kDefaultDriveMap);  // a broken own copy falls back
    auto state = std::make_unique<RootDrives>();
    if (parsed.ok()) state->config = std::move(parsed.value());
    for (const Drive& d : state->config.drives) state->folders.push_back(FolderUnderRoot(d));
    return *cache.emplace(root, std::move(state)).first->second;
}

// The current root's drives. Every file call maps a path, so the common case
// (the same root as this thread's last call) takes no lock and builds nothing.
const RootDrives& Current() {
    const char* env = std::getenv("QX_ROOT");
    if (!env || !*env) (void)RootDir();  // reports the missing root and exits
    thread_local std::string last_root;
    thread_local const RootDrives* last = nullptr;
    if (!last || last_root != env) {
        last = &Load(RootDir().string());
        last_root = env;
    }
    return *last;
}

}  // namespace

const DriveConfig& Drives() {
    return Current().config;
}

const Drive* FindDrive(char16_t letter) {
    if (letter >= u'a' && letter <= u'z') letter = static_cast<char16_t>(letter - u'a' + u'A');
    for (const Drive& d : Drives().drives)
        if (d.letter == letter) return &d;
    return nullptr;
}

std::string DriveFolder(const Drive& drive) {
    const RootDrives& cur = Current();
    const std::vector<Drive>& drives = cur.config.drives;
    if (!drives.empty() && &drive >= drives.data() && &drive < drives.data() + drives.size())
        return cur.folders[static_cast<size_t>(&drive - drives.data())];
    return FolderUnderRoot(drive);
}

DWORD MapPath(std::u16string_view path, std::string* out) {
    PathLook ignored;
    return MapPath(path, out, &ignored);
}

namespace {

// The path as spelt: the drive's folder and the components, with "." dropped
// and ".." held at the drive's folder. "*base" receives the drive folder's
// length in "*out". No look at the disk.
DWORD Spell(std::u16string_view path, std::string* out, size_t* base) {
    if (path.size() > kMaxWinPathChars) return ERROR_FILENAME_EXCED_RANGE;
    bool replaced = false;
    const std::string p = text::ToUtf8(path, &replaced);
    if (replaced) return ERROR_INVALID_NAME;
    if (p.size() >= 2 && IsSeparator(p[0]) && IsSeparator(p[1])) return ERROR_BAD_NETPATH;
    if (p.size() < 2 || p[1] != ':' || !std::isalpha(static_cast<unsigned char>(p[0])))
        return ERROR_INVALID_NAME;
    if (p.size() > 2 && !IsSeparator(p[2])) return ERROR_INVALID_NAME;  // "C:x" is relative to a drive's cwd
    const Drive* d = FindDrive(static_cast<char16_t>(p[0]));
    if (!d) return ERROR_INVALID_DRIVE;
    std::string whole = DriveFolder(*d);
    *base = whole.size();
    whole.reserve(whole.size() + p.size());
    for (size_t at = 2; at < p.size();) {
        size_t end = at;
        while (end < p.size() && !IsSeparator(p[end])) ++end;
        const std::string_view part(p.data() + at, end - at);
        at = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (whole.size() > *base) whole.resize(whole.rfind('/'));
            continue;
        }
        if (part.find('\0') != std::string_view::npos) return ERROR_INVALID_NAME;
        whole += '/';
        whole += part;
    }
    *out = std::move(whole);
    return ERROR_SUCCESS;
}

}  // namespace

DWORD MapPathAsSpelt(std::u16string_view path, std::string* out) {
    size_t base = 0;
    return Spell(path, out, &base);
}

DWORD MapPath(std::u16string_view path, std::string* out, PathLook* look) {
    look->rc = 1;
    std::string whole;
    size_t base = 0;
    if (DWORD rc = Spell(path, &whole, &base)) return rc;
    if (whole.size() == base) {
        *out = std::move(whole);
        return ERROR_SUCCESS;
    }
    FileSystem& fs = CurrentFileSystem();
    // Where the path exists as spelt, each of its folders does too: one lstat of
    // the whole, or of its folder and a case-blind look for the last name,
    // stands for the walk below. The walk is for the rest.
    int rc = fs.Stat(whole, &look->st, false);
    if (rc == 0) {
        look->rc = 0;
        *out = std::move(whole);
        return ERROR_SUCCESS;
    }
    // A folder that is one (its index says so) was reached as spelt.
    const size_t cut = whole.rfind('/');
    const std::string folder = whole.substr(0, cut);
    const std::string last = whole.substr(cut + 1);
    bool is_folder = false;
    auto found = internal::FindNoCase(folder, last, &is_folder);
    if (is_folder || cut == base) {
        if (!found && rc == -ENOENT) look->rc = rc;
        *out = folder + "/" + (found ? *found : last);
        return ERROR_SUCCESS;
    }
    std::string real = whole.substr(0, base);
    bool resolving = true;
    for (size_t at = base + 1; at <= whole.size();) {
        size_t end = whole.find('/', at);
        if (end == std::string::npos) end = whole.size();
        const std::string part = whole.substr(at, end - at);
        at = end + 1;
        std::string next = real + "/" + part;
        struct stat st {};
        if (resolving && fs.Stat(next, &st, false) != 0) {
            auto hit = internal::FindNoCase(real, part);
            if (hit) next = real + "/" + *hit;
            resolving = hit.has_value();
        }
        real = std::move(next);
    }
    *out = std::move(real);
    return ERROR_SUCCESS;
}

std::optional<std::u16string> ToWindowsPath(const std::string& linux_path) {
    const Drive* best = nullptr;
    size_t best_len = 0;
    for (const Drive& d : Drives().drives) {
        std::string f = DriveFolder(d);
        bool inside =
            linux_path == f || (linux_path.size() > f.size() && linux_path.compare(0, f.size(), f) == 0 &&
                                linux_path[f.size()] == '/');
        if (inside && (!best || f.size() > best_len)) best = &d, best_len = f.size();
    }
    if (!best) return std::nullopt;
    std::string rest = linux_path.substr(best_len);
    for (char& c : rest)
        if (c == '/') c = '\\';
    if (rest.empty()) rest = "\\";
    return text::FromUtf8(std::string(1, best->letter) + ":" + rest);
}

}  // namespace qx::win::fs
