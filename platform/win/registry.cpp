// The registry calls: handles, path walks, values and enumeration on registry.db.
#include "platform/win/registry.h"

#include <cstring>
#include <mutex>
#include <unordered_set>

#include "platform/text/text.h"
#include "platform/win/internal/registry_db.h"
#include "platform/win/internal/registry_tree.h"

using qx::win::internal::FoldName;
using qx::win::internal::RegConn;
using qx::win::internal::RegDbRun;
using qx::win::internal::Stmt;
using qx::win::internal::ThrowRegError;
using qx::win::internal::WriteTx;

// Implements the registry calls over SQLite tables of keys, values and key classes. A call runs
// its work as a callback of RegDbRun on the shared connection: Resolve turns the handle into a row
// id, Require checks rights where the call needs them, then SQL or a tree helper does the work.
// Open handles live in a process-wide set under their own mutex, while the predefined roots are
// plain numbers that never enter it. Calls that change several rows open a WriteTx and must reach
// Commit before they report success. Enumeration keeps listings per handle, or one shared listing
// for the roots, and drops them when the database changes.
struct HKEY__ {
    std::uint32_t magic;
    std::int64_t id;
    // Kept as the caller passed it; Rights expands it each time Require checks it.
    REGSAM sam;
    // Copied from the connection when the handle is made. Row ids mean something only within one
    // database, so Resolve refuses a handle whose generation differs from the connection's.
    std::uint64_t generation;
    qx::win::internal::EnumCache enum_cache;  // under the registry lock
};

namespace {

// Checked in addition to membership in g_handles; RegCloseKey zeroes it before freeing the handle.
constexpr std::uint32_t kHandleMagic = 0x52454b59;  // "REKY"

// Open handles of this process; a handle not in the set is refused, never read.
std::mutex g_handles_mu;
std::unordered_set<HKEY__*> g_handles;

// What Resolve yields for one call. "cache" points into the handle itself or, for a root, at the
// connection's root_enum, so a KeyRef must not be kept beyond the call or outlive the handle.
struct KeyRef {
    std::int64_t id;
    REGSAM sam;
    qx::win::internal::EnumCache* cache = nullptr;
};

// Maps the four fixed roots to row ids by their offset: HKEY_LOCAL_MACHINE, 0x80000002, gives
// kRootClassesId + 2. The rows must therefore keep consecutive ids in the order of the handle
// values. "*id" is left untouched when the result is false.
bool PredefinedId(HKEY key, std::int64_t* id) {
    auto v = reinterpret_cast<std::uintptr_t>(key);
    if (v < 0x80000000u || v > 0x80000003u) return false;
    *id = static_cast<std::int64_t>(v - 0x80000000u) + qx::win::internal::kRootClassesId;
    return true;
}

// A request for the maximum allowed rights becomes full access, whatever other bits came with it;
// otherwise the mask is used as given.
REGSAM Rights(REGSAM sam) {
    constexpr REGSAM kMaximumAllowed = 0x02000000;
    return (sam & kMaximumAllowed) ? KEY_ALL_ACCESS : sam;
}

// Resolves "key" to its row; throws ERROR_INVALID_HANDLE or ERROR_KEY_DELETED.
KeyRef Resolve(RegConn& conn, HKEY key) {
    std::int64_t id;
    REGSAM sam;
    // Roots are sorted out first because their handles are numbers, not pointers, and must never
    // be dereferenced. They carry full access and share one enumeration cache.
    if (PredefinedId(key, &id)) return {id, KEY_ALL_ACCESS, &conn.root_enum};
    if (std::int64_t later = qx::win::internal::RootKeyId(conn, key))
        return {later, KEY_ALL_ACCESS, &conn.root_enum};
    {
        std::lock_guard lk(g_handles_mu);
        // The set is asked before the magic is read: the lookup compares only the pointer value,
        // so a closed or made-up handle is rejected without touching its memory.
        if (!key || !g_handles.count(key) || key->magic != kHandleMagic) {
            ThrowRegError(ERROR_INVALID_HANDLE, "not an open registry key");
        }
        if (key->generation != conn.generation) {
            ThrowRegError(ERROR_INVALID_HANDLE, "registry key of another registry.db");
        }
        id = key->id;
        sam = key->sam;
    }
    // A handle holds only a row id, and the row may have been deleted through another handle or by
    // another process since it was opened. The check is repeated on each call for this reason.
    Stmt s(conn, "SELECT 1 FROM reg_keys WHERE id=?1");
    if (!s.Bind(1, id).Step()) ThrowRegError(ERROR_KEY_DELETED, "registry key was deleted");
    return {id, sam, &key->enum_cache};
}

// All of "bits" must be present, not just one of them. A key opened with KEY_READ (0x20019) passes
// KEY_QUERY_VALUE (0x1) but fails KEY_SET_VALUE (0x2), since 0x20019 & 0x2 is 0.
void Require(const KeyRef& k, REGSAM bits) {
    if ((Rights(k.sam) & bits) != bits)
        ThrowRegError(ERROR_ACCESS_DENIED, "registry key opened without the right");
}

// The caller owns the result until RegCloseKey. Inserting it into g_handles is what makes Resolve
// accept it.
HKEY NewHandle(const RegConn& conn, std::int64_t id, REGSAM sam) {
    auto* h = new HKEY__{kHandleMagic, id, sam, conn.generation, {}};
    std::lock_guard lk(g_handles_mu);
    g_handles.insert(h);
    return h;
}

std::u16string_view View(const char16_t* s) {
    return s ? std::u16string_view(s, qx::text::Length(s)) : std::u16string_view();
}

// Checks a value name (null: the default value) and returns it in UTF-8.
std::string ValueName(const char16_t* name) {
    std::u16string_view v = View(name);
    // The limit counts UTF-16 units, so it is tested before the conversion, after which the length
    // would be in bytes.
    if (v.size() > kMaxRegValueNameChars) ThrowRegError(ERROR_INVALID_PARAMETER, "value name too long");
    bool bad = false;
    std::string utf8 = qx::text::ToUtf8(v, &bad);
    if (bad) ThrowRegError(ERROR_INVALID_PARAMETER, "value name is not valid UTF-16");
    return utf8;
}

// Copies "text" with its terminator into "out" of "*chars" units; ERROR_MORE_DATA
// (and *chars unchanged) when it does not fit.
LSTATUS CopyName(const std::string& utf8, char16_t* out, DWORD* chars) {
    std::u16string name = qx::text::FromUtf8(utf8);
    if (!chars) return ERROR_INVALID_PARAMETER;
    // The capacity counts the terminator but the length given back does not: "Run" needs *chars of
    // at least 4 and sets it to 3.
    if (!out || name.size() + 1 > *chars) return ERROR_MORE_DATA;
    std::memcpy(out, name.data(), name.size() * sizeof(char16_t));
    out[name.size()] = 0;
    *chars = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// The class text a key was created with (empty when none).
std::u16string ClassOf(RegConn& conn, std::int64_t id) {
    Stmt s(conn, "SELECT class FROM reg_classes WHERE key_id=?1");
    if (!s.Bind(1, id).Step()) return {};
    return qx::text::FromUtf8(s.Text(0));
}

// The class protocol of RegEnumKeyExW and RegQueryInfoKeyW: *chars in is the
// capacity of "out" in units, out the class length without the terminator.
// A class that does not fit (a zero buffer included) gives ERROR_MORE_DATA;
// without a buffer only the length is given.
LSTATUS CopyClass(const std::u16string& text, char16_t* out, DWORD* chars) {
    // The capacity is saved first because the next line overwrites it with the length, which the
    // caller gets even on ERROR_MORE_DATA. With a class of 3 units, a capacity of 3 fails and
    // reports 3, while a capacity of 4 copies the text and its terminator.
    const DWORD have = *chars;
    *chars = static_cast<DWORD>(text.size());
    if (!out) return ERROR_SUCCESS;
    if (text.size() + 1 > have) {
        if (text.empty()) return ERROR_SUCCESS;  // nothing to copy, not even a terminator
        return ERROR_MORE_DATA;
    }
    std::memcpy(out, text.data(), text.size() * sizeof(char16_t));
    out[text.size()] = 0;
    return ERROR_SUCCESS;
}

// The size protocol of value data shared by RegQueryValueExW and RegEnumValueW.
LSTATUS CopyData(const std::vector<BYTE>& data, BYTE* out, DWORD* bytes) {
    if (out && !bytes) return ERROR_INVALID_PARAMETER;
    if (!bytes) return ERROR_SUCCESS;
    // The caller's capacity must be read before the stored size replaces it. For 10 stored bytes
    // and a buffer of 4, *bytes becomes 10, nothing is copied and the result is ERROR_MORE_DATA,
    // so the caller can retry with the right size.
    DWORD have = *bytes;
    *bytes = static_cast<DWORD>(data.size());
    if (!out) return ERROR_SUCCESS;
    if (data.size() > have) return ERROR_MORE_DATA;
    if (!data.empty()) std::memcpy(out, data.data(), data.size());
    return ERROR_SUCCESS;
}

}  // namespace

LSTATUS RegOpenKeyExW(HKEY key, const char16_t* subkey, DWORD /*options*/, REGSAM sam, PHKEY result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    return RegDbRun([&](RegConn& conn) -> LSTATUS {
        KeyRef base = Resolve(conn, key);
        // WalkPath gives 0 when the path is not found; with creation off it takes no "created"
        // output.
        std::int64_t id = qx::win::internal::WalkPath(conn, base.id, View(subkey), false, nullptr);
        if (id == 0) return ERROR_FILE_NOT_FOUND;
        *result = NewHandle(conn, id, sam);
        return ERROR_SUCCESS;
    });
}

LSTATUS RegCreateKeyExW(HKEY key, const char16_t* subkey, DWORD /*reserved*/, char16_t* key_class,
                        DWORD options, REGSAM sam, const void* /*security*/, PHKEY result,
                        DWORD* disposition) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (options & REG_OPTION_BACKUP_RESTORE) sam = KEY_ALL_ACCESS;
    return RegDbRun([&](RegConn& conn) -> LSTATUS {
        KeyRef base = Resolve(conn, key);
        // The transaction starts before the walk so that the new keys and their class rows are
        // committed together.
        WriteTx tx(conn.db);
        bool created = false;
        std::vector<std::int64_t> made;
        std::int64_t id = qx::win::internal::WalkPath(conn, base.id, View(subkey), true, &created, &made);
        // Whether the right is needed is known only after the walk, since opening an existing key
        // does not require it. The check stands before Commit, so a refused call never commits the
        // keys it made.
        if (created) Require(base, KEY_CREATE_SUB_KEY);
        // Every key the call makes on the way gets the class, as on Windows.
        if (!made.empty() && key_class && key_class[0] != 0) {
            std::u16string_view text = View(key_class);
            if (text.size() > kMaxRegClassChars) ThrowRegError(ERROR_INVALID_PARAMETER, "key class too long");
            Stmt cls(conn, "INSERT OR REPLACE INTO reg_classes(key_id, class) VALUES(?1, ?2)");
            for (std::int64_t made_id : made) {
                cls.Reset();
                cls.Bind(1, made_id).Bind(2, qx::text::ToUtf8(text)).Step();
            }
        }
        tx.Commit();
        if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        *result = NewHandle(conn, id, sam);
        return ERROR_SUCCESS;
    });
}

LSTATUS RegQueryValueExW(HKEY key, const char16_t* name, DWORD* /*reserved*/, DWORD* type, BYTE* data,
                         DWORD* data_bytes) {
    return RegDbRun([&](RegConn& conn) -> LSTATUS {
        KeyRef k = Resolve(conn, key);
        Require(k, KEY_QUERY_VALUE);
        Stmt s(conn.db, "SELECT type, data FROM reg_values WHERE key_id=?1 AND folded=?2");
        // The name is folded before the lookup because rows are matched on their folded column; a
        // null name becomes the empty string, the default value.
        if (!s.Bind(1, k.id).Bind(2, FoldName(qx::text::FromUtf8(ValueName(name)))).Step()) {
            return ERROR_FILE_NOT_FOUND;
        }
        // The type is set before the data is copied, so a caller that gets ERROR_MORE_DATA or asks
        // only for the size still learns it.
        if (type) *type = static_cast<DWORD>(s.Int(0));
        return CopyData(s.Blob(1), data, data_bytes);
    });
}

LSTATUS RegSetValueExW(HKEY key, const char16_t* name, DWORD /*reserved*/, DWORD type, const BYTE* data,
                       DWORD bytes) {
    // Empty data may come with a null pointer, but a null pointer with a nonzero size is refused.
    // These checks need no database and run before it is used.
    if (bytes > kMaxRegValueBytes || (bytes && !data)) return ERROR_INVALID_PARAMETER;
    if ((type == REG_DWORD && bytes != 4) || (type == REG_QWORD && bytes != 8))
        return ERROR_INVALID_PARAMETER;
    return RegDbRun([&](RegConn& conn) -> LSTATUS {
        KeyRef k = Resolve(conn, key);
        Require(k, KEY_SET_VALUE);
        std::string utf8 = ValueName(name);
        WriteTx tx(conn.db);
        qx::win::internal::PutValue(conn, k.id, utf8, type, data, bytes);
        tx.Commit();
        return ERROR_SUCCESS;
    });
}

LSTATUS RegDeleteValueW(HKEY key, const char16_t* name) {
    return RegDbRun([&](RegConn& conn) -> LSTATUS {
        KeyRef k = Resolve(conn, key);
        Require(k, KEY_SET_VALUE);
        Stmt s(conn.db, "DELETE FROM reg_values WHERE key_id=?1 AND folded=?2");
        s.Bind(1, k.id).Bind(2, FoldName(qx::text::FromUtf8(ValueName(name)))).Step();
        // sqlite3_changes counts the rows of the latest completed change on this connection, so it
        // must be read before any other statement changes rows. Zero means no value had that name.
        return sqlite3_changes(conn.db) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
}

LSTATUS RegDeleteKeyW(HKEY key, const char16_t* subkey) {
    if (View(subkey).empty()) return ERROR_INVALID_PARAMETER;  // a key is deleted from its parent
    return RegDbRun([&](RegConn& conn) -> LSTATUS {
        KeyRef base = Resolve(conn, key);
        WriteTx tx(conn.db);
        std::int64_t id = qx::win::internal::WalkPath(conn, base.id, View(subkey), false, nullptr);
        if (id == 0) return ERROR_FILE_NOT_FOUND;
        // Ids up to kRootUsersId belong to the fixed roots, which PredefinedId expects to find, so
        // they are refused whatever path led to them.
        if (id <= qx::win::internal::kRootUsersId) return ERROR_ACCESS_DENIED;
        // One child is enough to refuse, hence LIMIT 1. The test runs inside the write
        // transaction, so another process cannot add a subkey between it and the delete.
        Stmt kids(conn.db, "SELECT 1 FROM reg_keys WHERE parent=?1 LIMIT 1");
        if (kids.Bind(1, id).Step()) return ERROR_ACCESS_DENIED;
        Stmt del(conn.db, "DELETE FROM reg_keys WHERE id=?1");
        del.Bind(1, id).Step();
        tx.Commit();
        return ERROR_SUCCESS;
    });
}

LSTATUS RegDeleteTreeW(HKEY key, const char16_t* subkey) {
    return RegDbRun([&](RegConn& conn) -> LSTATUS {
        KeyRef base = Resolve(conn, key);
        WriteTx tx(conn.db);
        std::int64_t id = base.id;
        // With a subkey the named key goes too, so the roots are guarded. Without one, the last
        // argument of DeleteTree is false and "key" itself stays, which is why a root may be
        // emptied this way.
        if (!View(subkey).empty()) {
            id = qx::win::internal::WalkPath(conn, base.id, View(subkey), false, nullptr);
            if (id == 0) return ERROR_FILE_NOT_FOUND;
            if (id <= qx::win::internal::kRootUsersId) return ERROR_ACCESS_DENIED;
            qx::win::internal::DeleteTree(conn, id, true);
        } else {
            qx::win::internal::DeleteTree(conn, id, false);
        }
        tx.Commit();
        return ERROR_SUCCESS;
    });
}

namespace {

// Makes "cache" hold the listings of key "id" as the store has them now.
void Refresh(RegConn& conn, std::int64_t id, qx::win::internal::EnumCache& cache) {
    // Two counters are needed: data_version moves when another connection commits but not for this
    // connection's own changes, which sqlite3_total_changes64 counts. A change anywhere in the
    // database drops the listing, even one to an unrelated key.
    Stmt v(conn, "PRAGMA data_version");
    std::int64_t version = v.Step() ? v.Int(0) : -1;
    std::int64_t changes = sqlite3_total_changes64(conn.db);
    // The key id matters because the roots share one cache: enumerating one root and then another
    // must not serve the first one's names.
    if (cache.key == id && cache.changes == changes && cache.data_version == version) return;
    cache = qx::win::internal::EnumCache{};
    cache.key = id;
    cache.changes = changes;
    cache.data_version = version;
}

// Subkey "index" of key "k" in name order. Index 0 is read directly (loops that
// delete index 0 each time never pay for a listing); a later index reads the
// whole listing once and serves the following indexes from it while the
// registry is unchanged.
bool EnumSubkeyName(RegConn& conn, const KeyRef& k, DWORD index, std::string* out) {
    if (index == 0) {
        // The order must match that of the full listing below, or index 0 and index 1 could give
        // the same name or skip one.
        Stmt s(conn.db, "SELECT name FROM reg_keys WHERE parent=?1 ORDER BY folded LIMIT 1");
        if (!s.Bind(1, k.id).Step()) return false;
        *out = s.Text(0);
        return true;
    }
    Refresh(conn, k.id, *k.cache);
    // The flag, not an empty list, tells whether the listing was read, so a key without subkeys is
    // not queried again. For 1000 unchanged subkeys, index 0 reads one row, index 1 reads the
    // listing and indexes 2 to 999 come from memory.
    if (!k.cache->has_names) {
        Stmt s(conn.db, "SELECT name FROM reg_keys WHERE parent=?1 ORDER BY folded");
        s.Bind(1, k.id);
        while (s.Step()) k.cache->names.push_back(s.Text(0));
        k.cache->has_names = true;
    }
    if (index >= k.cache->names.size()) return false;
    *out = k.cache->names[index];
    return true;
}

// The row id of value "index" of key "k", in the order values were first written.
bool EnumValueId(RegConn& conn, const KeyRef& k, DWORD index, std::int64_t* out) {
    Refresh(conn, k.id, *k.cache);
    if (!k.cache->has_values) {
        Stmt s(conn.db, "SELECT id FROM reg_values WHERE key_id=?1 ORDER BY id");
        s.Bind(1, k.id);
        while (s.Step()) k.cache->value_ids.push_back(s.Int(0));
        k.cache->has_values = true;
    }
    if (index >= k.cache->value_ids.size()) return false;
    *out = k.cache->value_ids[index];
    return true;
}

}  // namespace

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, char16_t* name, DWORD* name_chars, DWORD* /*reserved*/,
                      char16_t* key_class, DWORD* class_chars, FILETIME* last_write) {
    return RegDbRun([&](RegConn& conn) -> LSTATUS {
        KeyRef k = Resolve(conn, key);
        Require(k, KEY_ENUMERATE_SUB_KEYS);
        std::string found;
        if (!EnumSubkeyName(conn, k, index, &found)) return ERROR_NO_MORE_ITEMS;
        // The name is settled first: if it does not fit, the class and time outputs stay
        // untouched. If only the class does not fit, the name has been copied and *name_chars
        // already holds its length, so a retry must set the capacity again.
        LSTATUS rc = CopyName(found, name, name_chars);
        if (rc != ERROR_SUCCESS) return rc;
        if (last_write) *last_write = FILETIME{0, 0};
        if (!class_chars) return ERROR_SUCCESS;
        std::int64_t child =
            qx::win::internal::WalkPath(conn, k.id, qx::text::FromUtf8(found), false, nullptr);
        return CopyClass(ClassOf(conn, child), key_class, class_chars);
    });
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, char16_t* name, DWORD* name_chars, DWORD* /*reserved*/,
                      DWORD* type, BYTE* data, DWORD* data_bytes) {
    return RegDbRun([&](RegConn& conn) -> LSTATUS {
        KeyRef k = Resolve(conn, key);
        Require(k, KEY_QUERY_VALUE);
        std::int64_t value_id = 0;
        if (!EnumValueId(conn, k, index, &value_id)) return ERROR_NO_MORE_ITEMS;
        Stmt s(conn.db, "SELECT name, type, data FROM reg_values WHERE id=?1");
        if (!s.Bind(1, value_id).Step()) return ERROR_NO_MORE_ITEMS;
        // A name that does not fit ends the call before type and data size are given. When only
        // the data fails to fit, *name_chars has already shrunk to the name's length: a capacity
        // of 16 becomes 3 for "Run", and must be reset before retrying.
        LSTATUS rc = CopyName(s.Text(0), name, name_chars);
        if (rc != ERROR_SUCCESS) return rc;
        if (type) *type = static_cast<DWORD>(s.Int(1));
        return CopyData(s.Blob(2), data, data_bytes);
    });
}

LSTATUS RegQueryInfoKeyW(HKEY key, char16_t* key_class, DWORD* class_chars, DWORD* /*reserved*/,
                         DWORD* subkeys, DWORD* max_subkey_chars, DWORD* max_class_chars, DWORD* values,
                         DWORD* max_value_name_chars, DWORD* max_value_bytes, DWORD* security_bytes,
                         FILETIME* last_write) {
    return RegDbRun([&](RegConn& conn) -> LSTATUS {
        KeyRef k = Resolve(conn, key);
        DWORD nkeys = 0, nvalues = 0, max_key = 0, max_name = 0, max_data = 0;
        Stmt ks(conn.db, "SELECT name FROM reg_keys WHERE parent=?1");
        ks.Bind(1, k.id);
        while (ks.Step()) {
            ++nkeys;
            // Names are converted before measuring because callers size buffers in UTF-16 units,
            // while SQL length() on text counts characters; one outside the basic plane is 1
            // character but 2 units.
            max_key = std::max<DWORD>(max_key, static_cast<DWORD>(qx::text::FromUtf8(ks.Text(0)).size()));
        }
        Stmt vs(conn.db, "SELECT name, length(data) FROM reg_values WHERE key_id=?1");
        vs.Bind(1, k.id);
        while (vs.Step()) {
            ++nvalues;
            max_name = std::max<DWORD>(max_name, static_cast<DWORD>(qx::text::FromUtf8(vs.Text(0)).size()));
            // For a blob, SQL length() gives bytes, so the data need not be loaded to find the
            // longest.
            max_data = std::max<DWORD>(max_data, static_cast<DWORD>(vs.Int(1)));
        }
        DWORD max_class = 0;
        Stmt cs(conn.db,
                "SELECT max(length(c.class)) FROM reg_classes c JOIN reg_keys k ON k.id=c.key_id"
                " WHERE k.parent=?1");
        cs.Bind(1, k.id);
        // An aggregate without GROUP BY gives one row even when no subkey has a class; max is then
        // NULL, which SQLite converts to the integer 0.
        if (cs.Step()) max_class = static_cast<DWORD>(cs.Int(0));  // UTF-8 bytes bound the units
        if (subkeys) *subkeys = nkeys;
        if (max_subkey_chars) *max_subkey_chars = max_key;
        if (max_class_chars) *max_class_chars = max_class;
        if (values) *values = nvalues;
        if (max_value_name_chars) *max_value_name_chars = max_name;
        if (max_value_bytes) *max_value_bytes = max_data;
        if (security_bytes) *security_bytes = 0;
        if (last_write) *last_write = FILETIME{0, 0};
        // The class comes last so that ERROR_MORE_DATA from it leaves the counts already
        // delivered.
        return class_chars ? CopyClass(ClassOf(conn, k.id), key_class, class_chars) : ERROR_SUCCESS;
    });
}

LSTATUS RegFlushKey(HKEY key) {
    return RegDbRun([&](RegConn& conn) -> LSTATUS {
        // The result is not needed: Resolve throws when the handle is invalid or its key was
        // deleted.
        Resolve(conn, key);
        return ERROR_SUCCESS;
    });
}

LSTATUS RegCloseKey(HKEY key) {
    std::int64_t id;
    // Closing a root succeeds and frees nothing, so callers may close any key they were given
    // without telling roots apart.
    if (PredefinedId(key, &id) || key == HKEY_CURRENT_CONFIG || key == HKEY_DYN_DATA) return ERROR_SUCCESS;
    std::lock_guard lk(g_handles_mu);
    // Erasing by pointer value decides ownership: of two closes of the same handle, the second
    // finds nothing and gets ERROR_INVALID_HANDLE instead of freeing twice. The generation is not
    // compared, so a handle from an earlier database can still be closed.
    if (!key || !g_handles.erase(key)) return ERROR_INVALID_HANDLE;
    key->magic = 0;
    delete key;
    return ERROR_SUCCESS;
}

namespace qx::win::internal {

// Returns 0 for a handle that is no root, which Resolve takes as the sign to look in g_handles.
std::int64_t RootKeyId(RegConn& conn, HKEY root) {
    std::int64_t id = 0;
    if (PredefinedId(root, &id)) return id;
    const char* name = root == HKEY_CURRENT_CONFIG ? "HKEY_CURRENT_CONFIG"
                       : root == HKEY_DYN_DATA     ? "HKEY_DYN_DATA"
                                                   : nullptr;
    if (!name) return 0;
    // The first pass looks the row up and adds it if missing; the second reads its id. INSERT OR
    // IGNORE lets another process win the race to add the row: the insert then does nothing and
    // the second lookup finds the other's row.
    for (int pass = 0; pass < 2; ++pass) {
        Stmt s(conn, "SELECT id FROM reg_keys WHERE parent=0 AND folded=?1");
        if (s.Bind(1, std::string_view(name)).Step()) return s.Int(0);
        if (pass == 0) {
            Stmt add(conn, "INSERT OR IGNORE INTO reg_keys(parent, name, folded) VALUES(0, ?1, ?1)");
            add.Bind(1, std::string_view(name)).Step();
        }
    }
    ThrowRegError(ERROR_REGISTRY_IO_FAILED, std::string("cannot make the root ") + name);
}

// Gives code outside this unit the same handle and rights checks as the calls above, since Resolve
// and Require are local to it. Like them it throws on failure, so the id returned belongs to a key
// that existed when checked.
std::int64_t KeyIdOf(RegConn& conn, HKEY key, REGSAM need) {
    KeyRef k = Resolve(conn, key);
    Require(k, need);
    return k.id;
}

}  // namespace qx::win::internal
