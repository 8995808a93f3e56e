// Hive save and restore: a key's subtree to and from a file in the registry text
// format, with paths relative to the key.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/base/durable_file.h"
#include "platform/text/text.h"
#include "platform/win/internal/registry_db.h"
#include "platform/win/internal/registry_text.h"
#include "platform/win/internal/registry_tree.h"
#include "platform/win/registry.h"

using namespace qx::win::internal;

namespace {

// Writes "text" to "path" through path.tmp, fsync, rename and a sync of the
// folder, so a reader never sees half a file and a power loss keeps one of
// them. The file is the caller's alone (0600).
LSTATUS WriteFileAtomically(const std::string& path, const std::string& text) {
    qx::Status st = qx::WriteFileAtomically(path, text, 0600);
    if (st.ok()) return ERROR_SUCCESS;
    SetLastErrorText("cannot write " + path + ": " + st.message());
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

namespace {

// Checks a hive file whole before anything changes: no [-key] lines, and
// every key path and value within the limits the store takes.
struct HiveCheck : RegTextVisitor {
    qx::Status OnSection(std::u16string path, bool remove) override {
        if (remove) return qx::Status::InvalidArgument("a hive holds no [-key] lines");
        return CheckKeyPath(path);
    }
    qx::Status OnValue(RegValue value) override { return CheckValue(value); }
    qx::Status OnClass(std::u16string key_class) override { return CheckClass(key_class); }
};

// Writes the entries of a checked hive below one key as they are read.
struct HiveLoad : RegTextVisitor {
    HiveLoad(RegConn& conn, std::int64_t base) : writer(conn), base_id(base) {}
    qx::Status OnSection(std::u16string path, bool remove) override {
        writer.Section(base_id, path, remove);
        return qx::Status::Ok();
    }
    qx::Status OnValue(RegValue value) override {
        writer.Value(value);
        return qx::Status::Ok();
    }
    qx::Status OnClass(std::u16string key_class) override {
        writer.Class(key_class);
        return qx::Status::Ok();
    }
    TreeWriter writer;
    std::int64_t base_id;
};

}  // namespace

LSTATUS RegRestoreKeyW(HKEY key, const char16_t* file, DWORD /*flags*/) {
    std::string path = FileName(file);
    if (path.empty()) return ERROR_INVALID_PARAMETER;
    std::string text;
    LSTATUS rc = ReadFileBounded(path, &text);
    if (rc != ERROR_SUCCESS) return rc;
    // The file is read twice rather than held as parsed entries (many times
    // its size): once to check it whole, once to load it.
    HiveCheck check;
    if (qx::Status st = ScanRegText(text, check); !st.ok()) {
        SetLastErrorText(path + ": " + st.message());
        return ERROR_REGISTRY_CORRUPT;
    }
    return RegDbRun([&](RegConn& conn) -> LSTATUS {
        std::int64_t id = KeyIdOf(conn, key, 0);
        WriteTx tx(conn.db);
        DeleteTree(conn, id, false);
        HiveLoad load(conn, id);
        if (qx::Status st = ScanRegText(text, load); !st.ok()) {
            ThrowRegError(ERROR_REGISTRY_CORRUPT, path + ": " + st.message());
        }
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

namespace {

// An import file's entry placed under its root.
struct PlacedEntry {
    bool section = false;
    HKEY root = nullptr;
    std::u16string path;  // below the root, for a section
    bool remove = false;
    bool is_class = false;  // a class line: value.name holds the class
    RegValue value;
};

std::size_t EntryBytes(const PlacedEntry& e) {
    return sizeof e + e.path.size() * 2 + e.value.name.size() * 2 + e.value.data.size();
}

// Places section paths under their roots and checks every entry: a file
// that this accepts is loaded without an error of its own.
struct ImportCheck : RegTextVisitor {
    qx::Status OnSection(std::u16string path, bool remove) override {
        HKEY root;
        std::u16string sub;
        if (!qx::reg::SplitPath(path, &root, &sub)) {
            return qx::Status::InvalidArgument("unknown registry root in [" + qx::text::ToUtf8(path) + "]");
        }
        if (remove && sub.find_first_not_of(u'\\') == std::u16string::npos) {
            return qx::Status::InvalidArgument("a root key cannot be removed: [-" + qx::text::ToUtf8(path) +
                                               "]");
        }
        entry.section = true;
        entry.root = root;
        entry.path = std::move(sub);
        entry.remove = remove;
        return CheckKeyPath(entry.path);
    }
    qx::Status OnValue(RegValue value) override { return CheckValue(value); }
    qx::Status OnClass(std::u16string key_class) override { return CheckClass(key_class); }
    PlacedEntry entry;  // the last section seen
};

// Collects checked entries and writes them a batch at a time, each batch its
// own short transaction, so other processes' writes wait at most one batch.
struct ImportLoad : ImportCheck {
    qx::Status OnSection(std::u16string path, bool remove) override {
        if (qx::Status st = ImportCheck::OnSection(std::move(path), remove); !st.ok()) return st;
        current = entry;
        return Add(std::move(entry));
    }
    qx::Status OnValue(RegValue value) override {
        PlacedEntry e;
        e.value = std::move(value);
        return Add(std::move(e));
    }
    qx::Status OnClass(std::u16string key_class) override {
        if (qx::Status st = ImportCheck::OnClass(key_class); !st.ok()) return st;
        PlacedEntry e;
        e.is_class = true;
        e.value.name = std::move(key_class);
        return Add(std::move(e));
    }
    qx::Status Add(PlacedEntry e) {
        batch_bytes += EntryBytes(e);
        batch.push_back(std::move(e));
        if (batch.size() < kRegImportBatchEntries && batch_bytes < kRegImportBatchBytes)
            return qx::Status::Ok();
        return Flush();
    }
    qx::Status Flush() {
        if (batch.empty()) return qx::Status::Ok();
        LSTATUS rc = RegDbRun([&](RegConn& conn) -> LSTATUS {
            WriteTx tx(conn.db);
            TreeWriter writer(conn);
            // A batch that begins inside a section opens that section's key
            // again (another process may have changed the tree in between).
            if (!batch.front().section && !open.remove)
                writer.Section(RootKeyId(conn, open.root), open.path, false);
            for (const PlacedEntry& e : batch) {
                if (e.section) {
                    writer.Section(RootKeyId(conn, e.root), e.path, e.remove);
                } else if (e.is_class) {
                    writer.Class(e.value.name);
                } else {
                    writer.Value(e.value);
                }
            }
            tx.Commit();
            return ERROR_SUCCESS;
        });
        if (rc != ERROR_SUCCESS) {
            failed = rc;
            return qx::Status::IoError(qx::reg::LastErrorText());
        }
        open = current;
        batch.clear();
        batch_bytes = 0;
        // Other processes' writers take the lock in this pause (their busy
        // wait asks every kRegBusyPollMs), so none waits more than a batch.
        std::this_thread::sleep_for(std::chrono::milliseconds(kRegImportPauseMs));
        return qx::Status::Ok();
    }
    std::vector<PlacedEntry> batch;
    std::size_t batch_bytes = 0;
    PlacedEntry current;  // the section of the last entry added
    PlacedEntry open;     // the section of the last entry written
    LSTATUS failed = ERROR_SUCCESS;
};

}  // namespace

LSTATUS ImportRegText(std::string_view text, std::string* error) {
    ImportCheck check;
    if (qx::Status st = ScanRegText(text, check); !st.ok()) {
        *error = st.message();
        return st.code() == qx::Status::Code::kInvalidArgument ? ERROR_INVALID_PARAMETER
                                                               : ERROR_REGISTRY_CORRUPT;
    }
    ImportLoad load;
    qx::Status st = ScanRegText(text, load);
    if (st.ok()) st = load.Flush();
    if (st.ok()) return ERROR_SUCCESS;
    *error = st.message();
    return load.failed != ERROR_SUCCESS ? load.failed : ERROR_REGISTRY_CORRUPT;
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
