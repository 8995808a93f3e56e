#include "platform/win/fs/drive_map.h"

#include <cerrno>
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

const DriveConfig& Drives() {
    static std::mutex mu;
    static std::map<std::string, std::unique_ptr<DriveConfig>> cache;
    std::string root = RootDir().string();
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
    auto cfg = std::make_unique<DriveConfig>(parsed.ok() ? std::move(parsed.value()) : DriveConfig{});
    return *cache.emplace(root, std::move(cfg)).first->second;
}

const Drive* FindDrive(char16_t letter) {
    if (letter >= u'a' && letter <= u'z') letter = static_cast<char16_t>(letter - u'a' + u'A');
    for (const Drive& d : Drives().drives)
        if (d.letter == letter) return &d;
    return nullptr;
}

std::string DriveFolder(const Drive& drive) {
    return drive.folder == "." ? RootDir().string() : RootPath(drive.folder).string();
}

DWORD MapPath(std::u16string_view path, std::string* out) {
    PathLook ignored;
    return MapPath(path, out, &ignored);
}

DWORD MapPath(std::u16string_view path, std::string* out, PathLook* look) {
    look->rc = 1;
    if (path.size() > kMaxWinPathChars) return ERROR_FILENAME_EXCED_RANGE;
    bool replaced = false;
    std::string p = text::ToUtf8(path, &replaced);
    if (replaced) return ERROR_INVALID_NAME;
    if (p.size() >= 2 && IsSeparator(p[0]) && IsSeparator(p[1])) return ERROR_BAD_NETPATH;
    if (p.size() < 2 || p[1] != ':' || !std::isalpha(static_cast<unsigned char>(p[0])))
        return ERROR_INVALID_NAME;
    if (p.size() > 2 && !IsSeparator(p[2])) return ERROR_INVALID_NAME;  // "C:x" is relative to a drive's cwd
    const Drive* d = FindDrive(static_cast<char16_t>(p[0]));
    if (!d) return ERROR_INVALID_DRIVE;
    // Components, with "." dropped and ".." held at the drive's folder.
    std::vector<std::string> parts;
    std::string cur;
    for (size_t i = 2; i <= p.size(); ++i) {
        if (i == p.size() || IsSeparator(p[i])) {
            if (cur == "..") {
                if (!parts.empty()) parts.pop_back();
            } else if (!cur.empty() && cur != ".") {
                if (cur.find('\0') != std::string::npos) return ERROR_INVALID_NAME;
                parts.push_back(cur);
            }
            cur.clear();
        } else {
            cur += p[i];
        }
    }
    FileSystem& fs = CurrentFileSystem();
    std::string real = DriveFolder(*d);
    // Where the path exists as spelt, each of its folders does too: one lstat of
    // the whole, or of its folder and a case-blind look for the last name,
    // stands for the walk below. The walk is for the rest.
    std::string whole = real;
    for (const std::string& part : parts) whole += "/" + part;
    if (parts.empty()) {
        *out = std::move(whole);
        return ERROR_SUCCESS;
    }
    int rc = fs.Stat(whole, &look->st, false);
    if (rc == 0) {
        look->rc = 0;
        *out = std::move(whole);
        return ERROR_SUCCESS;
    }
    // A folder that is one (its index says so) was reached as spelt.
    std::string folder = whole.substr(0, whole.size() - parts.back().size() - 1);
    bool is_folder = false;
    auto found = internal::FindNoCase(folder, parts.back(), &is_folder);
    if (is_folder || parts.size() == 1) {
        if (!found && rc == -ENOENT) look->rc = rc;
        *out = folder + "/" + (found ? *found : parts.back());
        return ERROR_SUCCESS;
    }
    bool resolving = true;
    for (const std::string& part : parts) {
        std::string next = real + "/" + part;
        struct stat st {};
        if (resolving && fs.Stat(next, &st, false) != 0) {
            auto found = internal::FindNoCase(real, part);
            if (found) next = real + "/" + *found;
            resolving = found.has_value();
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
