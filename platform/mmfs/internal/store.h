// The volume store: one SQLite connection per volume and process, the schema,
// statements, write transactions and the fault seam. Every failure inside the
// service is an MmfsError carrying the KWosa_e* code that the call returns.
//
// Thread-safety: a Volume's mutex (recursive, so callbacks run inside a
// transaction may read) guards its connection; callers hold it through
// VolumeLock for the whole of one service call. Ownership: volumes live in a
// process-wide table until CloseAllVolumes; a forked child opens its own.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qx::mmfs::internal {

struct MmfsError {
    int code;
    std::string text;
};
[[noreturn]] void Fail(int code, std::string text = {});

class Volume {
  public:
    Volume(std::uint16_t number, sqlite3* db) : number_(number), db_(db) {}
    ~Volume();
    Volume(const Volume&) = delete;
    Volume& operator=(const Volume&) = delete;

    std::uint16_t number() const { return number_; }
    sqlite3* db() const { return db_; }
    std::recursive_mutex& mu() { return mu_; }

    // Prepared statements kept for reuse, by their text; one user at a time.
    struct Cached {
        sqlite3_stmt* st = nullptr;
        bool busy = false;
    };
    std::unordered_map<std::string, Cached>& cache() { return cache_; }

  private:
    std::uint16_t number_;
    sqlite3* db_;
    std::recursive_mutex mu_;
    std::unordered_map<std::string, Cached> cache_;
};

// The volume "number", opened on first use. KWosa_eNO_VOLUME when its database
// does not exist; KWosa_eCORRUPT when it is not a volume database.
std::shared_ptr<Volume> OpenVolume(std::uint16_t number);
// Makes the database of a new volume; false when it exists.
bool CreateVolumeDb(std::uint16_t number);

using VolumeLock = std::unique_lock<std::recursive_mutex>;

// A prepared statement; Step() is true while a row is there. Write statements
// pass through the fault seam.
class Stmt {
  public:
    Stmt(Volume& v, const char* sql);
    ~Stmt();
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    Stmt& Bind(int i, std::int64_t value);
    Stmt& Bind(int i, std::string_view text);
    Stmt& BindBlob(int i, const void* data, std::size_t n);
    bool Step();
    void Run() { Step(); }
    std::int64_t Int(int col) const;
    std::string Text(int col) const;
    // The blob of column "col"; "n" its length. KWosa_eCORRUPT when the column is not a blob or text.
    const void* Blob(int col, std::size_t* n) const;
    void Reset();

  private:
    sqlite3_stmt* st_ = nullptr;
    Volume::Cached* cached_ = nullptr;  // the cache slot it borrowed, or null (its own)
    bool write_ = false;
};

// BEGIN IMMEDIATE ... COMMIT; rolled back unless committed.
class WriteTx {
  public:
    explicit WriteTx(Volume& v);
    ~WriteTx();
    void Commit();

  private:
    Volume& v_;
    bool open_ = false;
};

// Meta values of a volume ("quota", "used_bytes").
std::int64_t GetMeta(Volume& v, const char* key);
void SetMeta(Volume& v, const char* key, std::int64_t value);

// Fault seam: true when this store step is the injected failure.
bool FaultHere();

}  // namespace qx::mmfs::internal
