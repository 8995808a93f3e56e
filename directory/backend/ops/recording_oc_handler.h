// A recording stand-in for the object-class framework: its handlers write down
// every call they receive (operation code, class, limits, RDN pairs, entries,
// filter) and answer with a result a test chose, so a test can see what an
// operation hands the framework, and may run the change collector as the
// framework's handlers do.
//
// Thread-safety: the record and the answers are guarded by one mutex; handlers
// may run on several workers at once.
// Ownership: the record keeps copies only.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "directory/backend/oc_factory.h"

namespace qx::notify {
class NotifierPool;
class MtaDirectory;
}  // namespace qx::notify

struct RecordedOcCall {
    std::string op;  // "search", "add", "modify", "delete"
    std::string class_name;
    int init_code = 0;  // what OperationInit received
    int size_limit = 0, time_limit = 0;
    bool filter_given = false;
    std::string filter;  // the filter the handler got, as text ("(&(cn=A))")
    RdnPairList rdn;
    int internal = 0;
    // Entries as "type=value" per value; "given" tells none from empty.
    bool add_given = false, del_given = false, replace_given = false;
    std::vector<std::string> add, del, replace, entry;
    std::string entry_dn;
};

class RecordingOcHandlers {
  public:
    // Installs the recording factory; the destructor restores the one before.
    RecordingOcHandlers();
    ~RecordingOcHandlers();
    RecordingOcHandlers(const RecordingOcHandlers&) = delete;
    RecordingOcHandlers& operator=(const RecordingOcHandlers&) = delete;

    // Answers "result" to calls of "op"; the handler also adds an error entry
    // with "code" (when non-zero) and sends "entries" entries in a search.
    void SetAnswer(const std::string& op, int result, long code = 0, int entries = 0);
    // Runs "before" with the handler's SQL connection at each call of "op",
    // before the answer (empty: none), as a handler's own statements would run.
    void RunBeforeAnswer(const std::string& op, std::function<void(CQXSQL*)> before);
    // The class for which the factory has no handler.
    void RefuseClass(const std::string& name);
    std::vector<RecordedOcCall> Calls() const;
    // Successful adds, modifies and deletes also run a change collector in the
    // framework's calling order (construct, Set with the request's values and
    // the RDN as naming map, journal values from the request, Notify on
    // "pool"); null turns that off. "directory" serves the transfer-agent
    // notifier (none: its look-ups fail). Both must outlive their use.
    void NotifyThrough(qx::notify::NotifierPool* pool, qx::notify::MtaDirectory* directory = nullptr);

    // The filter tree "f" as text (types lower-cased, values as they are).
    static std::string FilterText(const struct SdFilter* f);
};
