// The object-class framework as the back end sees it: the handler interface
// that does the per-class work of search, add, modify and delete, and the
// factory that makes a handler for a class of the schema map.
//
// The framework installs its factory (SetOcFactory) before the first request;
// until one is installed CQXBeOcFactory has no handler for any class, and the
// operations answer 32. Tests install a recording handler
// (directory/backend/ops/recording_oc_handler.h).
//
// Thread-safety: handlers are made per operation and used by one thread. The
// factory is installed before requests run and may be called from any worker.
// Ownership: the caller owns the handler it gets and deletes it through the
// virtual destructor.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "directory/backend/schemamap/schema_map.h"

class CQXSQL;
class CQXbeCtxt;
class CQXldpControlList;
class CQXldpCtrlSortReq;
class CQXldpCtrlVlvReq;
class CQXldpErrorStr;
class clBeiEntry;
class clBeiFilter;
class clLdapRequest;
namespace qx::notify {
class NotifierPool;
class MtaDirectory;
}  // namespace qx::notify

using RdnPairList = std::vector<std::pair<std::string, std::string>>;

// Operation codes that OperationInit receives: on the wire of the framework, DO NOT RENUMBER.
enum : int { kOcOpModify = 1, kOcOpDelete = 2, kOcOpAdd = 4, kOcOpSearch = 8 };

class CQXBeOcInterface {
  public:
    virtual ~CQXBeOcInterface() = default;
    // Binds the handler to its class record, the schema map and the back end's
    // SQL connection (all borrowed; they outlive the handler). Returns 0 or a code.
    virtual long Init(const tSchemaMapClass* cls, CQXldapSchemaMap* map, CQXSQL* sql) = 0;
    // Called once before the operation with one of the kOcOp* codes.
    virtual long OperationInit(int operation) = 0;
    // Sends the matching entries itself through "request" and counts them in
    // *entries. "filter" is none when the back end consumed the whole filter.
    // Returns an LDAP or directory result code; failures go to "errors".
    virtual int Search(clLdapRequest* request, CQXbeCtxt* context, int size_limit, int time_limit,
                       char** attrs, clBeiFilter* filter, CQXldpControlList* request_controls,
                       CQXldpCtrlVlvReq* vlv, CQXldpCtrlSortReq* sort, CQXldpControlList* response_controls,
                       CQXldpErrorStr* errors, int* entries) = 0;
    // OUT: *matched_dn, sent as the matched DN when the add succeeds.
    virtual int Add(clLdapRequest* request, CQXbeCtxt* context, std::string* matched_dn,
                    CQXldpErrorStr* errors, int internal) = 0;
    // Each entry holder is none when the request holds no modification of that kind.
    virtual int Modify(clLdapRequest* request, CQXbeCtxt* context, RdnPairList* rdn, clBeiEntry* add,
                       clBeiEntry* del, clBeiEntry* replace, CQXldpErrorStr* errors, int internal) = 0;
    virtual int Delete(clLdapRequest* request, CQXbeCtxt* context, RdnPairList* rdn, CQXldpErrorStr* errors,
                       int internal) = 0;
};

// Makes a handler for "cls": returns it already Init'ed with the same three
// arguments, or none when the class has no handler (or no factory is
// installed). Traces "CQXBeOcFactory: %s -> %s" or "CQXBeOcFactory:
// Unsupported class %s" at level 2.
CQXBeOcInterface* CQXBeOcFactory(const tSchemaMapClass* cls, CQXldapSchemaMap* map, CQXSQL* sql);

// The framework's maker: a new handler for "cls" (not yet Init'ed) and, in
// *kind, a name of the handler for the trace; none when the class has none.
using CQXBeOcMaker = CQXBeOcInterface* (*)(const tSchemaMapClass* cls, const char** kind);
// Installs "maker" (none: no handlers) and returns the one it replaces.
CQXBeOcMaker SetOcFactory(CQXBeOcMaker maker);

// Where the framework's handlers deliver the changes they commit. The back
// end's start hands its notifier pool and directory data to the installed
// receiver; its close hands none, none before the pool closes. Without a
// receiver (tests with recording handlers) the calls do nothing.
using OcNotifierReceiver = void (*)(qx::notify::NotifierPool* pool, qx::notify::MtaDirectory* directory);
void SetOcNotifierReceiver(OcNotifierReceiver receiver);
void OcInstallNotifiers(qx::notify::NotifierPool* pool, qx::notify::MtaDirectory* directory);

// Services of the handlers that live from the back end's start to its close
// (the location user update): started (true) after the notifier pool, stopped
// (false) first at the close. Registration runs before the first start.
inline constexpr int kMaxOcBackEndServices = 8;
using OcBackEndService = void (*)(bool start);
// Returns false when the table is full.
bool AddOcBackEndService(OcBackEndService service);
void OcRunBackEndServices(bool start);
