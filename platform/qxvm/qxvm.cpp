// The version manager stand-in on db/qxvm.db.
#include "platform/qxvm/qxvm.h"

#include <sqlite3.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "platform/base/root.h"
#include "platform/mmfs/kwosa_file.h"
#include "platform/text/text.h"

namespace {

constexpr int kMaxVolume = 999;
// One below kQXVMNoVersion (65535), so a real version number can never be mistaken for "no
// version".
constexpr int kMaxVersion = 65534;

// The status "call" is made to answer by run/qxvm.fail, or -1.
int InjectedStatus(const char* call) {
    // Lines without a name and a number are skipped, and the first line for the call decides. A
    // missing file gives -1.
    if (!qx::RootIsSet()) return -1;
    std::ifstream in(qx::RootPath("run/qxvm.fail"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name;
        int status = 0;
        if (words >> name >> status && name == call) return status;
    }
    return -1;
}

bool Stopped() {
    std::error_code ec;
    // Without a root the manager counts as stopped as well. The error_code overload keeps a failed
    // lookup from throwing; such a lookup counts as "file not there".
    return !qx::RootIsSet() || std::filesystem::exists(qx::RootPath("run/qxvm.stopped"), ec);
}

// Opens db/qxvm.db with its table. Null on failure.
sqlite3* OpenStore() {
    if (!qx::EnsureRootSubdir("db")) return nullptr;
    sqlite3* db = nullptr;
    const std::string path = qx::RootPath("db/qxvm.db").string();
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        // A failed open can still leave a connection to release; closing null does nothing.
        sqlite3_close(db);
        return nullptr;
    }
    // Every call takes the write lock for its transaction, so callers that overlap queue here for
    // up to ten seconds before one fails.
    sqlite3_busy_timeout(db, 10000);
    const char* schema =
        "CREATE TABLE IF NOT EXISTS QXVMApp (CustID INTEGER NOT NULL, AppID INTEGER NOT NULL,"
        " VolumeId INTEGER NOT NULL, LastVersion INTEGER NOT NULL, LockingUser TEXT NOT NULL DEFAULT '',"
        " LockingPC TEXT NOT NULL DEFAULT '', Locked INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (CustID, "
        "AppID))";
    if (sqlite3_exec(db, schema, nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

// One row of QXVMApp in memory. "last" is the highest version opened so far, and the locker texts
// are kept as UTF-8.
struct App {
    int volume = 0;
    int last = 0;
    std::string user, pc;
    bool locked = false;
};

// One call's transaction; rolled back unless committed.
class Store {
  public:
    Store() : db_(OpenStore()) {
        // IMMEDIATE takes the write lock before the first read. With a plain BEGIN, two callers
        // could both read last version 4 and both try to open 5. If the lock cannot be had, the
        // connection is closed and Ok() is false.
        if (db_ && sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) Close();
    }
    ~Store() {
        // Reached with an open connection whenever a call returns early or its commit failed, so a
        // half-done change never stays.
        if (db_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        Close();
    }
    bool Ok() const { return db_ != nullptr; }
    bool Commit() {
        // Closing after a successful COMMIT sets db_ to null, which keeps the destructor from
        // rolling back. The store cannot be used after that. When COMMIT fails, the connection
        // stays open for the destructor's rollback.
        return sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && (Close(), true);
    }

    // 1 found, 0 not found, -1 failure.
    int Find(int customer, int application, App& app) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_,
                               "SELECT VolumeId, LastVersion, LockingUser, LockingPC, Locked FROM QXVMApp"
                               " WHERE CustID = ?1 AND AppID = ?2",
                               -1, &st, nullptr) != SQLITE_OK)
            return -1;
        sqlite3_bind_int(st, 1, customer);
        sqlite3_bind_int(st, 2, application);
        int rc = sqlite3_step(st);
        int out = rc == SQLITE_ROW ? 1 : rc == SQLITE_DONE ? 0 : -1;
        if (out == 1) {
            app.volume = sqlite3_column_int(st, 0);
            app.last = sqlite3_column_int(st, 1);
            // The columns are NOT NULL, so the pointers are valid for a found row. SQLite owns
            // these texts only until the statement is finalized, hence the copies into strings.
            app.user = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
            app.pc = reinterpret_cast<const char*>(sqlite3_column_text(st, 3));
            app.locked = sqlite3_column_int(st, 4) != 0;
        }
        sqlite3_finalize(st);
        return out;
    }
    // Binds all seven values in a fixed order, so "sql" must number its parameters as customer,
    // application, volume, last version, user, computer, locked.
    bool Write(const char* sql, int customer, int application, const App& app) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) return false;
        sqlite3_bind_int(st, 1, customer);
        sqlite3_bind_int(st, 2, application);
        sqlite3_bind_int(st, 3, app.volume);
        sqlite3_bind_int(st, 4, app.last);
        sqlite3_bind_text(st, 5, app.user.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 6, app.pc.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 7, app.locked ? 1 : 0);
        bool ok = sqlite3_step(st) == SQLITE_DONE;
        sqlite3_finalize(st);
        return ok;
    }
    // The primary key is customer and application, so the same statement adds a new application or
    // replaces its whole row. "app" must therefore hold every column, which is why callers change
    // what Find loaded.
    bool Save(int customer, int application, const App& app) {
        return Write(
            "INSERT OR REPLACE INTO QXVMApp (CustID, AppID, VolumeId, LastVersion, LockingUser, LockingPC,"
            " Locked) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
            customer, application, app);
    }
    // Also succeeds when no row matches; QXVMDeleteApp looks for the application first.
    bool Remove(int customer, int application) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, "DELETE FROM QXVMApp WHERE CustID = ?1 AND AppID = ?2", -1, &st,
                               nullptr) != SQLITE_OK)
            return false;
        sqlite3_bind_int(st, 1, customer);
        sqlite3_bind_int(st, 2, application);
        bool ok = sqlite3_step(st) == SQLITE_DONE;
        sqlite3_finalize(st);
        return ok;
    }

  private:
    void Close() {
        // Safe to repeat, because db_ becomes null: the destructor calls it again after Commit.
        if (db_) sqlite3_close(db_);
        db_ = nullptr;
    }
    sqlite3* db_;
};

// "field" must be one of the record's text arrays of kQXVMTextChars units.
void Put(char16_t* field, const std::string& text) {
    qx::text::CopyBounded(field, kQXVMTextChars, qx::text::FromUtf8(text));
}

std::string Text(const char16_t* field) {
    // The caller fills these fields, so the scan stops at the array's end even when no zero is
    // found.
    std::size_t n = 0;
    while (n < kQXVMTextChars && field[n] != 0) ++n;
    return qx::text::ToUtf8(std::u16string_view(field, n));
}

// For volume 3, application 42 and version 7 this gives _F3\MISA\42\7\42.
std::string AppFile(int volume, int application, int version) {
    const std::string a = std::to_string(application);
    return "_F" + std::to_string(volume) + "\\MISA\\" + a + "\\" + std::to_string(version) + "\\" + a;
}

// Fills the record for the step from "current" to "next".
void Fill(AppVersionRecord* r, int volume, int application, int current, int next) {
    // The volume and the locker are the caller's input and must survive, so they are saved before
    // the record is zeroed. Zeroing also clears what longer, older texts would leave behind in the
    // fields.
    const int vol = r->volumeId;
    const std::string user = Text(r->lockingUser), pc = Text(r->lockingPC);
    std::memset(r, 0, sizeof *r);
    r->volumeId = vol;
    Put(r->lockingUser, user);
    Put(r->lockingPC, pc);
    r->currentVersion = current;
    r->newVersion = next;
    // A new application has no earlier version, so its current file is empty, and the current edit
    // file below falls back to the new one.
    const std::string now = current == kQXVMNoVersion ? "" : AppFile(volume, application, current);
    const std::string fresh = AppFile(volume, application, next);
    const std::string a = std::to_string(application);
    const std::string folder = a + "\\" + std::to_string(next) + "\\" + a;
    Put(r->currentAppFile, now);
    Put(r->newAppFile, fresh);
    Put(r->currentEditFile, now.empty() ? fresh : now);
    Put(r->newEditFile, fresh);
    Put(r->runFile, "D:\\apps\\run\\" + folder + ".run");
    Put(r->rllFile, "D:\\apps\\rll\\" + folder + ".rll");
}

// Makes the top cabinet _F<volume>\MISA when the volume has none yet. False
// when the volume does not exist or the cabinet cannot be made.
bool EnsureTopCabinet(int volume) {
    const std::u16string vol = qx::text::FromUtf8("_F" + std::to_string(volume));
    const std::u16string top = vol + u"\\MISA";
    KWosa_tCabHandle cab = 0;
    // Opening is the test for existence: the usual case ends here with nothing created.
    if (KWosa_FileCabinetOpen(top.c_str(), KWosa_kAccessRead, 0, KWosa_NilClientID, &cab) == 0) {
        KWosa_FileCabinetClose(cab, 0);
        return true;
    }
    // The cabinet is missing, so the volume itself is opened to serve as its parent; if that fails
    // too, the volume is not usable.
    if (KWosa_FileCabinetOpen(vol.c_str(), KWosa_kAccessRead, 0, KWosa_NilClientID, &cab) != 0) return false;
    KWosa_tFileInfo info = KWosa_NilFileInfo;
    qx::text::CopyBounded(info.name, KWosa_kNameChars, u"MISA");
    int rc = KWosa_FileCabinetCreate(cab, 0, KWosa_NilClientID, &info);
    KWosa_FileCabinetClose(cab, 0);
    // A duplicate name means that someone else made the cabinet after the check above, which
    // serves as well.
    return rc == 0 || rc == KWosa_eDUPLICATE_NAME;
}

bool ValidIds(int customer, int application) {
    return customer > 0 && application > 0;
}

// The common opening: stopped, injected, arguments.
int Opening(const char* call, int customer, int application) {
    // The order decides the answer: a stopped manager hides injected statuses, and an injected
    // failure hides bad ids.
    if (Stopped()) return kQXVMNotStarted;
    if (int injected = InjectedStatus(call); injected >= 0) return injected;
    return ValidIds(customer, application) ? kQXVMOk : kQXVMBadArgument;
}

// The application of a call that needs one: kQXVMOk with it in "app", else the status.
int FindApp(Store& store, int customer, int application, App& app) {
    // A store that failed to open is never queried; it counts as a failure, not as an unknown
    // application.
    const int found = store.Ok() ? store.Find(customer, application, app) : -1;
    return found < 0 ? kQXVMStoreFailed : found == 0 ? kQXVMNoSuchApp : kQXVMOk;
}

// Opens the next version of "app" for the record's locker.
int NextVersion(Store& store, int customer, int application, App& app, AppVersionRecord* record) {
    // Shared by lock and commit. With last version 4 it stores 5 and reports current 4, new 5. At
    // 65534 no number is left and the call is refused.
    if (app.last >= kMaxVersion) return kQXVMBadArgument;
    const int current = app.last;
    ++app.last;
    app.locked = true;
    app.user = Text(record->lockingUser);
    app.pc = Text(record->lockingPC);
    // The record is filled only after the commit, so a caller never gets paths for a version that
    // was not stored.
    if (!store.Save(customer, application, app) || !store.Commit()) return kQXVMStoreFailed;
    Fill(record, app.volume, application, current, app.last);
    return kQXVMOk;
}

// Lockers compare without regard to ASCII case: the directory's filters hand them upper-cased.
bool SameName(const std::string& a, const std::string& b) {
    return qx::text::EqualsNoCase(std::string_view(a), std::string_view(b));
}

bool HeldByOther(const App& app, const AppVersionRecord* record) {
    // Both names must match: a lock held by ANNA on PC1 lets "anna" on "pc1" through but refuses
    // "anna" on "PC2". An application that is not locked is held by nobody.
    return app.locked &&
           (!SameName(app.user, Text(record->lockingUser)) || !SameName(app.pc, Text(record->lockingPC)));
}

}  // namespace

// Opens no store, so it can report success although the database is unusable.
int QXVMIsVMStarted(int) {
    if (Stopped()) return kQXVMNotStarted;
    int injected = InjectedStatus("IsVMStarted");
    return injected >= 0 ? injected : kQXVMOk;
}

int QXVMCreateApplication(int customer, int application, int, AppVersionRecord* record) {
    if (int rc = Opening("CreateApplication", customer, application); rc != 0) return rc;
    // Checked before the store opens, so a bad record never waits for the database lock.
    if (record == nullptr || record->volumeId < 1 || record->volumeId > kMaxVolume) return kQXVMBadArgument;
    Store store;
    App app;
    int found = store.Ok() ? store.Find(customer, application, app) : -1;
    if (found < 0) return kQXVMStoreFailed;
    if (found > 0) return kQXVMExists;
    // Comes after the lookup, so a known application is refused without touching the cabinets. The
    // transaction is still open, so other callers wait meanwhile.
    if (!EnsureTopCabinet(record->volumeId)) return kQXVMBadArgument;
    app.volume = record->volumeId;
    app.last = 1;
    app.locked = true;
    app.user = Text(record->lockingUser);
    app.pc = Text(record->lockingPC);
    if (!store.Save(customer, application, app) || !store.Commit()) return kQXVMStoreFailed;
    // The first version has no predecessor: current is kQXVMNoVersion and new is 1.
    Fill(record, app.volume, application, kQXVMNoVersion, 1);
    return kQXVMOk;
}

int QXVMLock(int customer, int application, int, AppVersionRecord* record) {
    if (int rc = Opening("Lock", customer, application); rc != 0) return rc;
    if (record == nullptr) return kQXVMBadArgument;
    Store store;
    App app;
    if (int rc = FindApp(store, customer, application, app); rc != kQXVMOk) return rc;
    // Fill keeps the record's volume number but builds paths from the stored one, so the two must
    // agree.
    if (record->volumeId != app.volume) return kQXVMBadArgument;
    // The same locker may lock again while holding the lock; each time opens one more version.
    if (HeldByOther(app, record)) return kQXVMLockedByOther;
    return NextVersion(store, customer, application, app, record);
}

int QXVMUnlock(int customer, int application, int) {
    if (int rc = Opening("Unlock", customer, application); rc != 0) return rc;
    Store store;
    App app;
    if (int rc = FindApp(store, customer, application, app); rc != kQXVMOk) return rc;
    // No locker is passed in, so none is compared. The last version stays, and the next lock
    // continues from it.
    app.locked = false;
    app.user.clear();
    app.pc.clear();
    return store.Save(customer, application, app) && store.Commit() ? kQXVMOk : kQXVMStoreFailed;
}

int QXVMCommit(int customer, int application, int, AppVersionRecord* record) {
    if (int rc = Opening("Commit", customer, application); rc != 0) return rc;
    if (record == nullptr) return kQXVMBadArgument;
    Store store;
    App app;
    if (int rc = FindApp(store, customer, application, app); rc != kQXVMOk) return rc;
    // Tested before the holder, because HeldByOther is false for an unlocked application and would
    // let the commit through.
    if (!app.locked) return kQXVMNotLocked;
    if (HeldByOther(app, record)) return kQXVMLockedByOther;
    // Committing looks at no files here; it only moves on. After a lock that opened version 2, the
    // record comes back with current 2 and new 3.
    return NextVersion(store, customer, application, app, record);
}

int QXVMAbandonVersion(int customer, int application, int, const AppVersionRecord* record) {
    if (int rc = Opening("AbandonVersion", customer, application); rc != 0) return rc;
    if (record == nullptr) return kQXVMBadArgument;
    Store store;
    App app;
    if (int rc = FindApp(store, customer, application, app); rc != kQXVMOk) return rc;
    // Version 1 is the application's own: only a lock's or commit's version goes back.
    if (record->newVersion < 2 || app.last != record->newVersion) return kQXVMBadArgument;
    // After a lock took the last version from 4 to 5, this restores 4, and the next lock opens 5
    // again. Repeating the call with the same record is refused, because 4 no longer equals its
    // new version.
    app.last = record->newVersion - 1;
    return store.Save(customer, application, app) && store.Commit() ? kQXVMOk : kQXVMStoreFailed;
}

int QXVMDeleteApp(int customer, int application) {
    if (int rc = Opening("DeleteApp", customer, application); rc != 0) return rc;
    Store store;
    App app;
    if (int rc = FindApp(store, customer, application, app); rc != kQXVMOk) return rc;
    // Removes the row whether or not it is locked. The version history goes with it, so creating
    // the application again starts at version 1.
    return store.Remove(customer, application) && store.Commit() ? kQXVMOk : kQXVMStoreFailed;
}
