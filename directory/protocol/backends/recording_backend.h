// A recording back end for tests: a clBackEnd that keeps a copy of every call
// (which request-block slots were set and what they held), checks the slots
// against the set each adapter must fill, and answers with what the test asks.
//
// In process: install it with SetBackEndFactory(RecordingBackEndFactory) before
// the configuration is read, then reach it with RecordingBackEnd::Of(record).
// In the real program: the build's "qxdirsrv-recording" is qxdirsrv with this
// back end installed; the test steers it with lines of the database section:
//   RecordSearchEntries <K>            a search sends K entries, then its result
//   RecordValueBytes <N>               each entry carries a "description" of N octets
//   RecordResult <op> <code> [text]    the result (and return value) of <op>
//   RecordThrow <op>                   <op> throws (the adapter answers 1)
//   RecordLog <name>                   one line per call to log/<name> under the root
//   RecordCalls off                    keep no copies of calls (load runs: the slots
//                                      are still checked, nothing else is copied)
// <op> is bind, unbind, search, compare, modify, add or delete. A call whose
// slots differ from the expected set is answered 80 "recording back end: slots
// <set> expected <set>" instead, so an end-to-end test sees it on the wire.
//
// Thread-safety: request operations may run on many workers at once; the
// record of calls and the answers are guarded by one mutex.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "directory/protocol/backends/backend_object.h"

// Calls kept in memory; older ones are dropped (a load run makes millions).
inline constexpr std::size_t kMaxRecordedCalls = 4096;

struct RecordedCall {
    std::string op;          // "bind", ..., "init", "config", "close"
    std::vector<int> slots;  // the slots that were set, ascending
    bool slots_ok = false;   // equal to the set the adapter must fill

    // Slot 0, 5, 11: texts; *_given is false when the slot held none.
    std::string dn, search_base, filter_text;
    bool dn_given = false;
    int method = 0;           // slot 1
    std::string credentials;  // slot 2
    bool credentials_given = false;
    std::string compare_type, compare_value;                                   // slots 3 and 4
    int scope = 0, deref = 0, size_limit = 0, time_limit = 0, attrs_only = 0;  // slots 6 to 9, 13
    unsigned filter_choice = 0;      // slot 10: the root node's choice
    std::vector<std::string> attrs;  // slot 12
    bool attrs_given = false;
    std::vector<std::string> mods;         // slot 14: "op:type:value count" per modification
    std::string entry_dn;                  // slot 17
    std::vector<std::string> entry_attrs;  // slot 17: "type=value" per value
    std::string config_file;               // slots 19 to 22
    int config_line = 0;
    std::vector<std::string> config_args;
    int controls = -1;    // slot 28: the number of controls, -1 for none
    std::string context;  // slot 29
    bool context_given = false;
    std::string backend_base;  // the block's back-end base
    bool backend_base_given = false;
    std::string client_address;
};

struct RecordingAnswer {
    int code = 0;  // the result sent and returned
    std::string matched_dn;
    std::string text;
    bool throws = false;  // throw the int 3333 (after any entries) instead of answering
};

class RecordingBackEnd final : public clBackEnd {
  public:
    explicit RecordingBackEnd(SdBackend* backend);
    ~RecordingBackEnd() override;

    // The recording back end of "record", or none when it has another.
    static RecordingBackEnd* Of(SdBackend* record);
    // The last recording back end created and not yet deleted, or none.
    static RecordingBackEnd* Last();

    int iBind(clLdapRequest* r) override { return Request("bind", r); }
    int iUnbind(clLdapRequest* r) override { return Request("unbind", r); }
    int iCompare(clLdapRequest* r) override { return Request("compare", r); }
    int iSearch(clLdapRequest* r) override { return Request("search", r); }
    int iModify(clLdapRequest* r) override { return Request("modify", r); }
    int iModRDN(clLdapRequest* r) override { return Request("modrdn", r); }
    int iAdd(clLdapRequest* r) override { return Request("add", r); }
    int iDelete(clLdapRequest* r) override { return Request("delete", r); }
    int iAbandon(clLdapRequest* r) override { return Request("abandon", r); }
    int Init(clLdapRequest* r) override;
    int Config(clLdapRequest* r) override;
    int Close(clLdapRequest* r) override;

    // Steering (any time; the next call uses it).
    void SetAnswer(const std::string& op, const RecordingAnswer& answer);
    void SetSearchEntries(int count, int value_bytes = 0);
    void SetInitResult(int result);
    // Whether calls are kept (Calls, the log); on at construction.
    void SetKeepCalls(bool keep);

    // Copies of the calls so far, oldest first.
    std::vector<RecordedCall> Calls() const;
    // The expected slot set of "op" ("modrdn" and "abandon": none may arrive).
    static std::vector<int> ExpectedSlots(const std::string& op);
    // Whether "slots" are those of "op" (slot 32, the flags that only the
    // in-process directory fills, may come with add, modify and delete).
    static bool SlotsMatch(const std::string& op, std::vector<int> slots);

  private:
    int Request(const char* op, clLdapRequest* r);
    RecordedCall Capture(const char* op, clLdapRequest* r) const;
    void Keep(const RecordedCall& call);
    int Answer(const RecordedCall& call, clLdapRequest* r);
    void ApplyConfigLine(const std::vector<std::string>& args);

    mutable std::mutex mu_;
    std::deque<RecordedCall> calls_;                  // guarded by mu_; the newest kMaxRecordedCalls
    std::map<std::string, RecordingAnswer> answers_;  // guarded by mu_
    int search_entries_ = 0;                          // guarded by mu_
    int value_bytes_ = 0;                             // guarded by mu_
    int init_result_ = 0;                             // guarded by mu_
    std::string log_name_;                            // guarded by mu_
    std::atomic<bool> keep_calls_{true};              // read on every call without the lock
};

// The factory that SetBackEndFactory takes.
clBackEnd* RecordingBackEndFactory(SdBackend* backend);
