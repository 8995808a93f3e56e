// dmi_base: the inventory store, db/inventory.db, on SQLite. Every change is
// one transaction; a busy writer elsewhere is waited for.
#include <sqlite3.h>

#include <filesystem>

#include "platform/base/root.h"
#include "platform/dmi/inventory.h"
#include "platform/text/text.h"

namespace qx::dmi {
namespace {

constexpr int kLayoutVersion = 1;  // PRAGMA user_version of data/db/inventory.sql
constexpr int kBusyTimeoutMs = 10000;

sqlite3* Db(void* p) {
    return static_cast<sqlite3*>(p);
}

Status SqlError(sqlite3* db, const char* what) {
    return Status::IoError(std::string(what) + ": " + sqlite3_errmsg(db));
}

// A prepared statement that finalises itself.
class Stmt {
  public:
    Stmt(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &s_, nullptr); }
    ~Stmt() { sqlite3_finalize(s_); }
    bool ok() const { return rc_ == SQLITE_OK; }
    Stmt& Bind(int i, std::u16string_view v) {
        std::string u = qx::text::ToUtf8(v);
        sqlite3_bind_text(s_, i, u.data(), static_cast<int>(u.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& Bind(int i, std::int64_t v) {
        sqlite3_bind_int64(s_, i, v);
        return *this;
    }
    // Returns SQLITE_ROW, SQLITE_DONE or an error.
    int Step() { return sqlite3_step(s_); }
    std::u16string Text(int col) {
        const unsigned char* t = sqlite3_column_text(s_, col);
        return t ? qx::text::FromUtf8(reinterpret_cast<const char*>(t)) : std::u16string();
    }
    std::int64_t Int(int col) { return sqlite3_column_int64(s_, col); }

  private:
    sqlite3_stmt* s_ = nullptr;
    int rc_;
};

}  // namespace

Result<std::unique_ptr<Store>> Store::Open() {
    std::filesystem::path path = qx::RootPath("db/inventory.db");
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return Status::NotFound(path.string() + " does not exist");
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) !=
        SQLITE_OK) {
        Status st = Status::IoError(path.string() + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
        sqlite3_close(db);
        return st;
    }
    std::unique_ptr<Store> store(new Store(db));
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    if (Status st = store->Exec("PRAGMA foreign_keys = ON"); !st.ok()) return st;
    Stmt v(db, "PRAGMA user_version");
    if (!v.ok() || v.Step() != SQLITE_ROW) return Status::Corruption(path.string() + " is not a database");
    if (v.Int(0) != kLayoutVersion)
        return Status::Corruption(path.string() + " is not an inventory of this layout");
    return store;
}

Store::~Store() {
    sqlite3_close(Db(db_));
}

Status Store::Exec(const char* sql) {
    if (sqlite3_exec(Db(db_), sql, nullptr, nullptr, nullptr) != SQLITE_OK) return SqlError(Db(db_), sql);
    return Status::Ok();
}

Result<std::vector<StoredComponent>> Store::LoadAll() {
    sqlite3* db = Db(db_);
    std::vector<StoredComponent> out;
    Stmt c(db,
           "SELECT c.id, c.manufacturer, c.product, c.version, c.subtype, c.mif_path, "
           "coalesce(i.installed, 0), coalesce(i.install_failed, 0), coalesce(i.upgrade_from_failed, 0), "
           "coalesce(i.upgrade_to_failed, 0), coalesce(i.uninstall_failed, 0) "
           "FROM components c LEFT JOIN install_info i ON i.component = c.id ORDER BY c.id");
    if (!c.ok()) return SqlError(db, "reading the components");
    int rc;
    while ((rc = c.Step()) == SQLITE_ROW) {
        if (out.size() >= kMaxComponents)
            return Status::Corruption("the inventory holds too many components");
        StoredComponent s;
        s.id = c.Int(0);
        s.manufacturer = c.Text(1);
        s.product = c.Text(2);
        s.version = c.Text(3);
        s.subtype = static_cast<int>(c.Int(4));
        s.mif_path = c.Text(5);
        s.flags.installed_ = c.Int(6) != 0;
        s.flags.install_failed_ = c.Int(7) != 0;
        s.flags.upgrade_from_failed_ = c.Int(8) != 0;
        s.flags.upgrade_to_failed_ = c.Int(9) != 0;
        s.flags.uninstall_failed_ = c.Int(10) != 0;
        out.push_back(std::move(s));
    }
    if (rc != SQLITE_DONE) return SqlError(db, "reading the components");
    for (StoredComponent& s : out) {
        Stmt one(db,
                 "SELECT type, manufacturer, product, min_version FROM dependencies WHERE component = ?1 "
                 "ORDER BY position");
        one.Bind(1, s.id);
        while ((rc = one.Step()) == SQLITE_ROW) {
            if (s.deps.size() >= kMaxDependencies)
                return Status::Corruption("a component has too many dependencies");
            s.deps.push_back(
                {static_cast<SWDependType_t>(one.Int(0)), one.Text(1), one.Text(2), one.Text(3)});
        }
        if (rc != SQLITE_DONE) return SqlError(db, "reading the dependencies");
    }
    return out;
}

Result<std::int64_t> Store::Insert(const StoredComponent& c) {
    sqlite3* db = Db(db_);
    if (c.deps.size() > kMaxDependencies) return Status::InvalidArgument("too many dependencies");
    if (Status st = Exec("BEGIN IMMEDIATE"); !st.ok()) return st;
    auto fail = [&](const char* what) -> Status {
        Status st = SqlError(db, what);
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return st;
    };
    Stmt up(db,
            "INSERT INTO components (manufacturer, product, version, subtype, mif_path) VALUES (?1, ?2, ?3, "
            "?4, ?5) "
            "ON CONFLICT (manufacturer, product, version) DO UPDATE SET subtype = excluded.subtype, "
            "mif_path = excluded.mif_path");
    up.Bind(1, c.manufacturer)
        .Bind(2, c.product)
        .Bind(3, c.version)
        .Bind(4, std::int64_t{c.subtype})
        .Bind(5, c.mif_path);
    if (up.Step() != SQLITE_DONE) return fail("storing a component");
    Stmt id(db, "SELECT id FROM components WHERE manufacturer = ?1 AND product = ?2 AND version = ?3");
    id.Bind(1, c.manufacturer).Bind(2, c.product).Bind(3, c.version);
    if (id.Step() != SQLITE_ROW) return fail("finding a stored component");
    std::int64_t cid = id.Int(0);
    Stmt del(db, "DELETE FROM dependencies WHERE component = ?1");
    del.Bind(1, cid);
    if (del.Step() != SQLITE_DONE) return fail("replacing dependencies");
    std::int64_t pos = 0;
    for (const StoredDependency& d : c.deps) {
        Stmt ins(db,
                 "INSERT INTO dependencies (component, position, type, manufacturer, product, min_version) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        ins.Bind(1, cid)
            .Bind(2, pos++)
            .Bind(3, std::int64_t{d.type})
            .Bind(4, d.manufacturer)
            .Bind(5, d.product);
        ins.Bind(6, d.min_version);
        if (ins.Step() != SQLITE_DONE) return fail("storing a dependency");
    }
    Stmt info(db,
              "INSERT INTO install_info (component, installed, install_failed, upgrade_from_failed, "
              "upgrade_to_failed, uninstall_failed) VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (component) "
              "DO NOTHING");
    info.Bind(1, cid)
        .Bind(2, std::int64_t{c.flags.installed_ != 0})
        .Bind(3, std::int64_t{c.flags.install_failed_ != 0});
    info.Bind(4, std::int64_t{c.flags.upgrade_from_failed_ != 0})
        .Bind(5, std::int64_t{c.flags.upgrade_to_failed_ != 0});
    info.Bind(6, std::int64_t{c.flags.uninstall_failed_ != 0});
    if (info.Step() != SQLITE_DONE) return fail("storing an install state");
    if (Status st = Exec("COMMIT"); !st.ok()) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return st;
    }
    return cid;
}

Status Store::SetFlags(std::int64_t id, const CDmiSWInstallInfoGroup& f, int pending) {
    sqlite3* db = Db(db_);
    Stmt s(
        db,
        "INSERT INTO install_info (component, installed, install_failed, upgrade_from_failed, "
        "upgrade_to_failed, "
        "uninstall_failed, pending_operation, changed) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
        "strftime('%Y-%m-%dT%H:%M:%SZ', 'now')) ON CONFLICT (component) DO UPDATE SET "
        "installed = excluded.installed, install_failed = excluded.install_failed, "
        "upgrade_from_failed = excluded.upgrade_from_failed, upgrade_to_failed = excluded.upgrade_to_failed, "
        "uninstall_failed = excluded.uninstall_failed, pending_operation = excluded.pending_operation, "
        "changed = excluded.changed");
    s.Bind(1, id).Bind(2, std::int64_t{f.installed_ != 0}).Bind(3, std::int64_t{f.install_failed_ != 0});
    s.Bind(4, std::int64_t{f.upgrade_from_failed_ != 0}).Bind(5, std::int64_t{f.upgrade_to_failed_ != 0});
    s.Bind(6, std::int64_t{f.uninstall_failed_ != 0}).Bind(7, std::int64_t{pending});
    if (s.Step() != SQLITE_DONE) return SqlError(db, "storing an install state");
    return Status::Ok();
}

Status Store::RemoveSuperseded(int* removed) {
    *removed = 0;
    Result<std::vector<StoredComponent>> all = LoadAll();
    if (!all.ok()) return all.status();
    std::vector<std::int64_t> gone;
    for (const StoredComponent& c : *all) {
        const CDmiSWInstallInfoGroup& f = c.flags;
        if (f.installed_ || f.install_failed_ || f.upgrade_from_failed_ || f.upgrade_to_failed_ ||
            f.uninstall_failed_)
            continue;
        for (const StoredComponent& o : *all) {
            if (o.id != c.id && o.flags.installed_ &&
                qx::text::EqualsNoCase(o.manufacturer, c.manufacturer) &&
                qx::text::EqualsNoCase(o.product, c.product) && CompareVersions(o.version, c.version) > 0) {
                gone.push_back(c.id);
                break;
            }
        }
    }
    sqlite3* db = Db(db_);
    if (Status st = Exec("BEGIN IMMEDIATE"); !st.ok()) return st;
    for (std::int64_t id : gone) {
        Stmt d(db, "DELETE FROM components WHERE id = ?1");
        d.Bind(1, id);
        if (d.Step() != SQLITE_DONE) {
            Status st = SqlError(db, "removing a superseded component");
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            return st;
        }
    }
    if (Status st = Exec("COMMIT"); !st.ok()) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return st;
    }
    *removed = static_cast<int>(gone.size());
    return Status::Ok();
}

Status Store::RecordPeps(std::int64_t product_id,
                         const std::vector<std::pair<std::u16string, std::u16string>>& peps) {
    sqlite3* db = Db(db_);
    if (Status st = Exec("BEGIN IMMEDIATE"); !st.ok()) return st;
    auto fail = [&](const char* what) {
        Status st = SqlError(db, what);
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return st;
    };
    Stmt del(db, "DELETE FROM pep_records WHERE product = ?1");
    del.Bind(1, product_id);
    if (del.Step() != SQLITE_DONE) return fail("replacing PEP records");
    for (const auto& [pep, version] : peps) {
        Stmt ins(db, "INSERT OR REPLACE INTO pep_records (product, pep, version) VALUES (?1, ?2, ?3)");
        ins.Bind(1, product_id).Bind(2, pep).Bind(3, version);
        if (ins.Step() != SQLITE_DONE) return fail("storing a PEP record");
    }
    if (Status st = Exec("COMMIT"); !st.ok()) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return st;
    }
    return Status::Ok();
}

}  // namespace qx::dmi
