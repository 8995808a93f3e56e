// The directory-synchronisation library as the directory's classes call it:
// a handle on one synchronisation profile, the key attribute names of its two
// sides, and the link table QXDirSyncEntryMap, whose row joins an external
// entry (its key, "SourceValues") to a directory entry (its key, "DestValues")
// under the profile ("SchemaProfID").
//
// A handle is made from a configuration text "database::profile=N;entry_map=..."
// and refers to a profile row of QXDirSyncSchemaProf; an unknown profile is
// refused when the handle is made. The key names are the profile's
// "SourceKey" and "TargetKey". Link and unlink write on a statement of their
// own, each change committed alone.
//
// Results: 0, or kSyncE* codes.
//
// Thread-safety: the database is set before handles are made; a handle
// belongs to one thread. The fault seam is for tests, set while no handle is in use.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class CQXSQL;

inline constexpr long kSyncEBadArgument = 1;
inline constexpr long kSyncENoDatabase = 2;
inline constexpr long kSyncEUnknownProfile = 3;
inline constexpr long kSyncEDatabase = 4;
inline constexpr long kSyncENoKey = 5;
inline constexpr std::size_t kSyncMaxValueBytes = 300;

// The database the handles work on (borrowed; none: every create_sync fails).
void qxsync_set_database(CQXSQL* db);

// Failure injection: when set, each call asks "hook" with its name
// ("create_sync", "get_source_key", "get_target_key", "qxsync_link",
// "qxsync_unlink") and fails with a non-zero answer.
using QXsyncFaultHook = long (*)(const char* call);
void qxsync_set_fault_hook(QXsyncFaultHook hook);

struct QXsyncHandle;

// One attribute of a raw array: a name and its values; the array ends with a
// record whose name is none.
struct QXsyncAttrib {
    char* name;
    char** values;
    int count;
};

class QXsyncAttr {
  public:
    void set_name(const std::string& name) { name_ = name; }
    void add_val(const std::string& value) { values_.push_back(value); }
    const std::string& name() const { return name_; }
    const std::vector<std::string>& values() const { return values_; }

  private:
    std::string name_;
    std::vector<std::string> values_;
};

class QXsyncAttrs {
  public:
    explicit QXsyncAttrs(QXsyncAttrib* raw = nullptr);
    void push_back(const QXsyncAttr& attr) { attrs_.push_back(attr); }
    // A raw copy the caller frees with clear_raw_vals.
    QXsyncAttrib* get_raw_vals() const;
    static void clear_raw_vals(QXsyncAttrib* raw);

  private:
    std::vector<QXsyncAttr> attrs_;
};

long create_sync(QXsyncHandle** handle, const char* config);
void destroy_sync(QXsyncHandle* handle);
// OUT: the names of that side's key attributes, the key first.
long get_source_key(QXsyncHandle* handle, std::vector<std::string>* names);
long get_target_key(QXsyncHandle* handle, std::vector<std::string>* names);
// Links the source entry (its key's first value) to the target entry; an
// existing link of either is replaced.
long qxsync_link(QXsyncHandle* handle, const QXsyncAttrib* source, const QXsyncAttrib* target, int flag);
// Removes the link of the source entry (none: 0).
long qxsync_unlink(QXsyncHandle* handle, const QXsyncAttrib* source, int flag);
