/*
 * Keeps registry trees as SQLite rows and converts them to and from RegSection lists. WalkPath
 * turns a path into a key id, DumpTree reads a subtree out as sections with relative paths, and
 * LoadTree replays such sections through TreeWriter. The writer remembers the current key between
 * calls, so Section has to come before Class and Value. The SQL here neither begins nor ends a
 * transaction, so making a multi-step change all-or-nothing is up to the surrounding code.
 */
#include "platform/win/internal/registry_tree.h"

#include <utility>

#include "platform/text/text.h"

namespace qx::win::internal {
namespace {

// The limit counts UTF-16 units, not UTF-8 bytes. Ill-formed names, such as a lone surrogate, are
// refused because the stored UTF-8 could not give them back.
std::string KeyName(std::u16string_view name) {
    if (name.size() > kMaxRegKeyNameChars) ThrowRegError(ERROR_INVALID_PARAMETER, "key name too long");
    bool bad = false;
    std::string utf8 = qx::text::ToUtf8(name, &bad);
    if (bad) ThrowRegError(ERROR_INVALID_PARAMETER, "key name is not valid UTF-16");
    return utf8;
}

}  // namespace

// Returns the id of the last component, "from" itself for an empty path, or 0 if a component is
// missing and "create" is false. "created" speaks of the last component, while "made" collects new
// ids, parents first. With A present, creating A\B\C appends the ids of B and then C.
std::int64_t WalkPath(RegConn& conn, std::int64_t from, std::u16string_view path, bool create, bool* created,
                      std::vector<std::int64_t>* made) {
    if (path.size() > kMaxRegPathChars) ThrowRegError(ERROR_INVALID_PARAMETER, "key path too long");
    if (created) *created = false;
    std::int64_t id = from;
    std::size_t depth = 0;
    Stmt find(conn, "SELECT id FROM reg_keys WHERE parent=?1 AND folded=?2");
    for (std::u16string_view part : qx::text::Split(path, u'\\')) {
        // Leading, trailing and doubled backslashes yield empty parts, which neither count as
        // depth nor name a key.
        if (part.empty()) continue;
        if (++depth > kMaxRegKeyDepth) ThrowRegError(ERROR_INVALID_PARAMETER, "key path too deep");
        std::string name = KeyName(part);
        std::string folded = FoldName(part);
        find.Reset();
        // Matching uses the folded name, so a key that is found keeps the spelling it was created
        // with.
        if (find.Bind(1, id).Bind(2, folded).Step()) {
            id = find.Int(0);
            if (created) *created = false;
            continue;
        }
        if (!create) return 0;
        Stmt add(conn, "INSERT INTO reg_keys(parent, name, folded) VALUES(?1, ?2, ?3)");
        add.Bind(1, id).Bind(2, name).Bind(3, folded).Step();
        // Has to follow the insert directly, as SQLite remembers just the latest rowid of a
        // connection. The new id is the parent for the next component.
        id = sqlite3_last_insert_rowid(conn.db);
        if (created) *created = true;
        if (made) made->push_back(id);
    }
    return id;
}

// An existing value is updated in place: it keeps its row id, and so its position in DumpTree, and
// also its original spelling. Limits are not checked here; TreeWriter::Value does that before
// calling.
void PutValue(RegConn& conn, std::int64_t key_id, const std::string& name_utf8, DWORD type, const BYTE* data,
              std::size_t bytes) {
    Stmt s(conn,
           "INSERT INTO reg_values(key_id, name, folded, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
           " ON CONFLICT(key_id, folded) DO UPDATE SET type=excluded.type, data=excluded.data");
    s.Bind(1, key_id).Bind(2, name_utf8).Bind(3, FoldName(qx::text::FromUtf8(name_utf8)));
    s.Bind(4, static_cast<std::int64_t>(type)).BindBlob(5, data, bytes).Step();
}

// Gathers the descendants first: for key 10 with child 11 and grandchild 12, t is {11, 12}. UNION
// ALL drops no duplicates, so the recursion ends only because parent links form no cycle. Without
// "self" the key stays and loses its values.
void DeleteTree(RegConn& conn, std::int64_t key_id, bool self) {
    Stmt below(conn.db,
               "WITH RECURSIVE t(id) AS (SELECT id FROM reg_keys WHERE parent=?1"
               " UNION ALL SELECT k.id FROM reg_keys k JOIN t ON k.parent=t.id)"
               " DELETE FROM reg_keys WHERE id IN t");
    below.Bind(1, key_id).Step();
    if (self) {
        Stmt me(conn.db, "DELETE FROM reg_keys WHERE id=?1");
        me.Bind(1, key_id).Step();
    } else {
        Stmt values(conn.db, "DELETE FROM reg_values WHERE key_id=?1");
        values.Bind(1, key_id).Step();
    }
}

std::vector<RegSection> DumpTree(RegConn& conn, std::int64_t key_id) {
    std::vector<RegSection> out;
    Stmt vals(conn.db, "SELECT name, type, data FROM reg_values WHERE key_id=?1 ORDER BY id");
    Stmt kids(conn.db, "SELECT id, name FROM reg_keys WHERE parent=?1 ORDER BY folded");
    Stmt cls(conn.db, "SELECT class FROM reg_classes WHERE key_id=?1");
    // Depth-first with an explicit stack, so a deep tree cannot exhaust ours.
    std::vector<std::pair<std::int64_t, std::u16string>> stack{{key_id, u""}};
    while (!stack.empty()) {
        // Moves the entry into local variables before the pop, since the pushes below may
        // reallocate the stack.
        auto [id, path] = std::move(stack.back());
        stack.pop_back();
        RegSection sec;
        sec.path = path;
        cls.Reset();
        if (cls.Bind(1, id).Step()) sec.key_class = qx::text::FromUtf8(cls.Text(0));
        vals.Reset();
        vals.Bind(1, id);
        while (vals.Step()) {
            sec.values.push_back(
                RegValue{qx::text::FromUtf8(vals.Text(0)), static_cast<DWORD>(vals.Int(1)), vals.Blob(2)});
        }
        out.push_back(std::move(sec));
        std::vector<std::pair<std::int64_t, std::u16string>> children;
        kids.Reset();
        kids.Bind(1, id);
        while (kids.Step()) {
            std::u16string name = qx::text::FromUtf8(kids.Text(1));
            // Paths are relative to the dumped key, whose own path is empty, so its children get
            // no leading backslash: "A", then "A\B".
            children.emplace_back(kids.Int(0), path.empty() ? name : path + u"\\" + name);
        }
        // Pushed in reverse so that the first child is popped first and its whole subtree comes
        // out before its next sibling.
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
    }
    return out;
}

// Applies the limits of WalkPath and KeyName without a database and without throwing. The two must
// stay in step, or a path accepted here could still throw when written.
Status CheckKeyPath(std::u16string_view path) {
    if (path.size() > kMaxRegPathChars) return Status::InvalidArgument("key path too long");
    std::size_t depth = 0;
    for (std::u16string_view part : qx::text::Split(path, u'\\')) {
        if (part.empty()) continue;
        if (++depth > kMaxRegKeyDepth) return Status::InvalidArgument("key path too deep");
        if (part.size() > kMaxRegKeyNameChars) return Status::InvalidArgument("key name too long");
        bool bad = false;
        qx::text::ToUtf8(part, &bad);
        if (bad) return Status::InvalidArgument("key name is not valid UTF-16");
    }
    return Status::Ok();
}

Status CheckValue(const RegValue& v) {
    bool bad = false;
    qx::text::ToUtf8(v.name, &bad);
    if (bad || v.name.size() > kMaxRegValueNameChars || v.data.size() > kMaxRegValueBytes) {
        return Status::InvalidArgument("bad value in registry text");
    }
    return Status::Ok();
}

void TreeWriter::Section(std::int64_t base_id, std::u16string_view path, bool remove) {
    if (remove) {
        // With no current key, a Class or Value call after a removal is refused.
        key_id_ = 0;
        std::int64_t id = WalkPath(conn_, base_id, path, false, nullptr);
        // Removing a missing key is no error. The base key and ids up to kRootUsersId are never
        // deleted.
        if (id > kRootUsersId && id != base_id) DeleteTree(conn_, id, true);
        return;
    }
    key_id_ = WalkPath(conn_, base_id, path, true, nullptr);
}

Status CheckClass(std::u16string_view key_class) {
    bool bad = false;
    qx::text::ToUtf8(key_class, &bad);
    if (bad || key_class.size() > kMaxRegClassChars) return Status::InvalidArgument("bad key class");
    return Status::Ok();
}

void TreeWriter::Class(std::u16string_view key_class) {
    if (key_id_ == 0) ThrowRegError(ERROR_INVALID_PARAMETER, "class outside a key section");
    if (Status st = CheckClass(key_class); !st.ok()) ThrowRegError(ERROR_INVALID_PARAMETER, st.message());
    // No class is stored as no row, which DumpTree reads back as an empty key_class.
    if (key_class.empty()) {
        Stmt del(conn_, "DELETE FROM reg_classes WHERE key_id=?1");
        del.Bind(1, key_id_).Step();
        return;
    }
    Stmt put(conn_, "INSERT OR REPLACE INTO reg_classes(key_id, class) VALUES(?1, ?2)");
    put.Bind(1, key_id_).Bind(2, qx::text::ToUtf8(key_class)).Step();
}

void TreeWriter::Value(const RegValue& v) {
    if (key_id_ == 0) ThrowRegError(ERROR_INVALID_PARAMETER, "value outside a key section");
    if (Status st = CheckValue(v); !st.ok()) ThrowRegError(ERROR_INVALID_PARAMETER, st.message());
    if (v.remove) {
        Stmt del(conn_, "DELETE FROM reg_values WHERE key_id=?1 AND folded=?2");
        del.Bind(1, key_id_).Bind(2, FoldName(v.name)).Step();
    } else {
        PutValue(conn_, key_id_, qx::text::ToUtf8(v.name), v.type, v.data.data(), v.data.size());
    }
}

// Merges into what is there: keys and values the sections do not mention survive, so a caller
// wanting an exact copy has to empty the key first.
void LoadTree(RegConn& conn, std::int64_t key_id, const std::vector<RegSection>& sections) {
    TreeWriter writer(conn);
    for (const RegSection& sec : sections) {
        writer.Section(key_id, sec.path, sec.remove);
        if (sec.remove) continue;
        // An empty class is skipped because passing it on would delete a class already stored.
        if (!sec.key_class.empty()) writer.Class(sec.key_class);
        for (const RegValue& v : sec.values) writer.Value(v);
    }
}

}  // namespace qx::win::internal
