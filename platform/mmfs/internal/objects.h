// The objects behind the service's handles (open files, open cabinets, running
// searches), the process-wide handle tables, the installed callbacks, and the
// guard that turns every failure inside a call into its KWosa_e* code.
//
// Thread-safety: the tables and the callback registry are guarded by their
// own mutexes; one object is used by one thread at a time (the caller's
// contract for a handle). Ownership: a table owns its objects; a caller holds a
// shared_ptr for the length of one call.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "platform/mmfs/internal/catalog.h"
#include "platform/mmfs/internal/store.h"
#include "platform/mmfs/kwosa_file.h"

namespace qx::mmfs::internal {

struct FileObj {
    std::shared_ptr<Volume> vol;
    std::int64_t num = 0;
    bool write = false;
    bool created_here = false;  // made by KWosa_FileCreate through this handle, never kept
    bool made_here = false;     // made by KWosa_FileCreate through this handle
    bool dirty = false;
    std::int64_t version = 0;  // of the stored file when it was read
    std::int64_t stored_bytes = 0;
    std::vector<Record> recs;
    std::size_t current = 0;  // 1-based; 0: before the first record
    int lock_fd = -1;
};

struct CabObj {
    std::shared_ptr<Volume> vol;
    std::int64_t num = 0;
    std::uint32_t category = 0;
    int lock_fd = -1;
};

struct FindObj {
    std::shared_ptr<Volume> vol;
    std::int64_t cabinet = 0;
    std::int64_t last_id = 0;
    bool done = false;
    // Entries read ahead by a walk (ids above last_id), handed out in order.
    std::vector<std::pair<std::int64_t, KWosa_tFileInfo>> ahead;
    std::size_t next = 0;
};

template <typename T>
class HandleTable {
  public:
    std::uint32_t Add(std::shared_ptr<T> obj) {
        std::lock_guard<std::mutex> g(mu_);
        do {
            if (++next_ == 0) ++next_;
        } while (map_.count(next_));
        map_[next_] = std::move(obj);
        return next_;
    }
    std::shared_ptr<T> Get(std::uint32_t h) {
        std::lock_guard<std::mutex> g(mu_);
        auto it = map_.find(h);
        return it == map_.end() ? nullptr : it->second;
    }
    std::shared_ptr<T> Take(std::uint32_t h) {
        std::lock_guard<std::mutex> g(mu_);
        auto it = map_.find(h);
        if (it == map_.end()) return nullptr;
        auto obj = std::move(it->second);
        map_.erase(it);
        return obj;
    }
    std::size_t Size() {
        std::lock_guard<std::mutex> g(mu_);
        return map_.size();
    }

  private:
    std::mutex mu_;
    std::uint32_t next_ = 0;
    std::map<std::uint32_t, std::shared_ptr<T>> map_;
};

HandleTable<FileObj>& Files();
HandleTable<CabObj>& Cabinets();
HandleTable<FindObj>& Finds();

std::shared_ptr<FileObj> FileOf(KWosa_tFileHandle h);  // KWosa_eBAD_HANDLE when unknown
std::shared_ptr<CabObj> CabOf(KWosa_tCabHandle h);

// Loads the stored file into "f" (records, version, size), current record 0.
void ReadStored(FileObj& f);
// Keeps a write handle's changes (in a transaction of its own unless "in_tx").
void KeepChanges(FileObj& f, bool in_tx);

KWosa_tSummaryFn SummaryFnOf(std::uint32_t category);
// The summary callback of "category" on the summary area of "cab" (a failing
// callback throws its code), and the service's own counts of entries and marked ones.
void RunSummary(std::uint32_t category, KWosa_tFileInfo& cab, const KWosa_tFileInfo& entry, int direction);
void CountEntry(KWosa_tFileInfo& cab, const KWosa_tFileInfo& entry, int direction);
// Inside a WriteTx: removes entry "e" from its cabinet with the cabinet's
// summary callback and counts, and drops its file when no cabinet lists it.
void RemoveListedEntry(Volume& v, const EntryRow& e);
KWosa_tFilterFn FilterFnOf(std::uint32_t category);
// Lists a new file of "recs" as "target" (a full path whose entry must not
// exist: KWosa_eDUPLICATE_NAME), with the cabinet's summary callback and
// counts, in one transaction. Returns the file's number.
std::int64_t ListNewFile(const ParsedPath& target, const std::vector<Record>& recs);
// The volume of a caller's path; KWosa_eBAD_PATH when malformed.
ParsedPath ParseOrFail(const char16_t* path);

// Runs "body" and returns 0, or the code of the failure it threw.
template <typename Fn>
int Guard(Fn&& body) {
    try {
        body();
        return 0;
    } catch (const MmfsError& e) {
        return e.code;
    } catch (const std::bad_alloc&) {
        return KWosa_eIO;
    } catch (...) {
        return KWosa_eIO;
    }
}

}  // namespace qx::mmfs::internal
