// Hive save and restore: a key's subtree to and from a file in the registry text
// format, with paths relative to the key.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/text/text.h"
#include "platform/win/internal/registry_db.h"
#include "platform/win/internal/registry_text.h"
#include "platform/win/internal/registry_tree.h"
#include "platform/win/registry.h"

using namespace qx::win::internal;

namespace {

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes "text" to "path" through path.tmp, fsync and rename, so a reader
// never sees half a file. The file is the caller's alone (0600).
LSTATUS WriteFileAtomically(const std::string& path, const std::string& text) {
    std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        SetLastErrorText("cannot write " + tmp + ": " + std::strerror(errno));
        return ERROR_CANTWRITE;
    }
    bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
    int err = errno;
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) return ERROR_SUCCESS;
    err = errno ? errno : err;
    ::unlink(tmp.c_str());
    SetLastErrorText("cannot write " + path + ": " + std::strerror(err));
    return ERROR_CANTWRITE;
}

LSTATUS ReadFileBounded(const std::string& path, std::string* out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SetLastErrorText("cannot open " + path + ": " + std::strerror(errno));
        return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_CANTOPEN;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<unsigned long long>(st.st_size) > kMaxRegTextFileBytes) {
        ::close(fd);
        SetLastErrorText(path + " is not a hive file of a size we read");
        return ERROR_REGISTRY_CORRUPT;
    }
    out->clear();
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            SetLastErrorText("cannot read " + path + ": " + std::strerror(errno));
            return ERROR_CANTREAD;
        }
        if (n == 0) break;
        if (out->size() + static_cast<std::size_t>(n) > kMaxRegTextFileBytes) {
            ::close(fd);
            SetLastErrorText(path + " grew beyond the hive size limit");
            return ERROR_REGISTRY_CORRUPT;
        }
        out->append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ERROR_SUCCESS;
}

std::string FileName(const char16_t* file) {
    return file ? qx::text::ToUtf8(std::u16string_view(file, qx::text::Length(file))) : std::string();
}

}  // namespace

LSTATUS RegSaveKeyW(HKEY key, const char16_t* file, const void* /*security*/) {
    std::string path = FileName(file);
    if (path.empty()) return ERROR_INVALID_PARAMETER;
    std::string text;
    LSTATUS rc = RegDbRun([&](RegConn& conn) -> LSTATUS {
        std::int64_t id = KeyIdOf(conn, key, KEY_READ & ~0x20000u);
        Exec(conn.db, "BEGIN");  // one consistent view of the tree
        try {
            text = FormatRegText(DumpTree(conn, id));
        } catch (...) {
            sqlite3_exec(conn.db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
        Exec(conn.db, "COMMIT");
        return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS) return rc;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) return ERROR_ALREADY_EXISTS;
    return WriteFileAtomically(path, text);
}

LSTATUS RegRestoreKeyW(HKEY key, const char16_t* file, DWORD /*flags*/) {
    std::string path = FileName(file);
    if (path.empty()) return ERROR_INVALID_PARAMETER;
    std::string text;
    LSTATUS rc = ReadFileBounded(path, &text);
    if (rc != ERROR_SUCCESS) return rc;
    auto sections = ParseRegText(text);
    if (!sections.ok()) {
        SetLastErrorText(path + ": " + sections.status().message());
        return ERROR_REGISTRY_CORRUPT;
    }
    for (const RegSection& sec : *sections) {
        if (sec.remove) {
            SetLastErrorText(path + ": a hive holds no [-key] lines");
            return ERROR_REGISTRY_CORRUPT;
        }
    }
    return RegDbRun([&](RegConn& conn) -> LSTATUS {
        std::int64_t id = KeyIdOf(conn, key, 0);
        WriteTx tx(conn.db);
        DeleteTree(conn, id, false);
        LoadTree(conn, id, *sections);
        tx.Commit();
        return ERROR_SUCCESS;
    });
}

namespace qx::win::internal {
namespace {

const char16_t* RootName(HKEY root) {
    if (root == HKEY_CLASSES_ROOT) return u"HKEY_CLASSES_ROOT";
    if (root == HKEY_CURRENT_USER) return u"HKEY_CURRENT_USER";
    if (root == HKEY_USERS) return u"HKEY_USERS";
    if (root == HKEY_CURRENT_CONFIG) return u"HKEY_CURRENT_CONFIG";
    if (root == HKEY_DYN_DATA) return u"HKEY_DYN_DATA";
    return u"HKEY_LOCAL_MACHINE";
}

}  // namespace

LSTATUS ImportRegText(std::string_view text, std::string* error) {
    auto sections = ParseRegText(text);
    if (!sections.ok()) {
        *error = sections.status().message();
        return ERROR_REGISTRY_CORRUPT;
    }
    std::vector<std::pair<HKEY, RegSection>> placed;
    for (RegSection& sec : *sections) {
        HKEY root;
        std::u16string sub;
        if (!qx::reg::SplitPath(sec.path, &root, &sub)) {
            *error = "unknown registry root in [" + qx::text::ToUtf8(sec.path) + "]";
            return ERROR_INVALID_PARAMETER;
        }
        if (sec.remove && sub.find_first_not_of(u'\\') == std::u16string::npos) {
            *error = "a root key cannot be removed: [-" + qx::text::ToUtf8(sec.path) + "]";
            return ERROR_INVALID_PARAMETER;
        }
        sec.path = sub;
        placed.emplace_back(root, std::move(sec));
    }
    LSTATUS rc = RegDbRun([&](RegConn& conn) -> LSTATUS {
        WriteTx tx(conn.db);
        for (const auto& [root, sec] : placed) LoadTree(conn, RootKeyId(conn, root), {sec});
        tx.Commit();
        return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS) *error = qx::reg::LastErrorText();
    return rc;
}

LSTATUS ExportRegText(std::u16string_view key_path, std::string* text, std::string* error) {
    HKEY root;
    std::u16string sub;
    if (!qx::reg::SplitPath(key_path, &root, &sub)) {
        *error = "unknown registry root";
        return ERROR_INVALID_PARAMETER;
    }
    LSTATUS rc = RegDbRun([&](RegConn& conn) -> LSTATUS {
        Exec(conn.db, "BEGIN");
        try {
            std::int64_t id = WalkPath(conn, RootKeyId(conn, root), sub, false, nullptr);
            if (id == 0) {
                Exec(conn.db, "ROLLBACK");
                return ERROR_FILE_NOT_FOUND;
            }
            std::vector<RegSection> sections = DumpTree(conn, id);
            std::u16string base = RootName(root);
            for (std::u16string_view part : qx::text::Split(sub, u'\\')) {
                if (!part.empty()) base += u"\\" + std::u16string(part);
            }
            for (RegSection& sec : sections) sec.path = sec.path.empty() ? base : base + u"\\" + sec.path;
            *text = FormatRegText(sections);
        } catch (...) {
            sqlite3_exec(conn.db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
        Exec(conn.db, "COMMIT");
        return ERROR_SUCCESS;
    });
    if (rc == ERROR_FILE_NOT_FOUND)
        *error = "no such key";
    else if (rc != ERROR_SUCCESS)
        *error = qx::reg::LastErrorText();
    return rc;
}

}  // namespace qx::win::internal
