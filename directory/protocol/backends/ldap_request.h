// clLdapRequest: the request block that every call of a back-end operation
// carries. The adapters of the back-end table fill its slots (param_block.h);
// the back end reads them and answers through the block: results, entries,
// limits, the bound context, the abandon flag, the client address.
//
// The block implements CQXldpResultSender, so the controls layer answers
// through it as well.
//
// Thread-safety: a block lives on the stack of one adapter call on one worker
// thread. The connection's bound context text is shared by every request of the
// connection: Attach reads it and SetContext writes it under the connection's
// context mutex; the back end sees only the block's own copy. IsAbandoned reads
// the operation's flag under its abandon mutex. Sending serialises per
// connection in the result senders.
// Ownership: the block borrows the record, connection and operation (they
// outlive the call) and the back-end base text; it owns its context copy.
#pragma once

#include <ctime>
#include <string>

#include "directory/protocol/backends/param_block.h"
#include "directory/protocol/controls/ldap_control_backend.h"

struct SdBackend;
struct SdConnection;
struct SdOperation;
struct berval;
class clBeiEntry;
class clLdapRequest;

// Where a request's results and entries go: the server's sink encodes them onto
// the connection (ConnectionResultSink, ldap_request_send.cpp); the in-process
// directory keeps them in its own connection and search result. One sink serves
// many requests at once: it keeps nothing of a request beyond the call.
class clLdapRequestSink {
  public:
    virtual ~clLdapRequestSink() = default;
    // A result; "search" is true for the search-done result, which carries
    // "entries" (not encoded). Returns what SendResult returns.
    virtual int SendResult(clLdapRequest& request, int code, const char* matched_dn, const char* text,
                           bool search, int entries, LDAPControl** controls) = 0;
    // One search entry with the requested types and the attrs-only flag.
    virtual int SendEntry(clLdapRequest& request, clBeiEntry& entry, char** attrs, int attrs_only) = 0;
};

// The server's sink over the connection of the request.
clLdapRequestSink& ConnectionResultSink();

class clLdapRequest : public clParamBlock, public CQXldpResultSender {
  public:
    // A block of "slots" slots, attached to nothing, search flag 1.
    explicit clLdapRequest(int slots = kRequestSlotCount);
    ~clLdapRequest() override;

    // Stores the three (each may be none). With a connection, copies its bound
    // context text (empty when it has none) under its context mutex.
    void Attach(SdBackend* backend, SdConnection* conn, SdOperation* op);

    SdBackend* GetBackend() const { return backend_; }
    SdConnection* GetConnection() const { return conn_; }
    SdOperation* GetOperation() const { return op_; }

    // The block's copy of the bound context text (empty when none).
    const std::string& GetContext() const { return context_; }
    // The copy becomes "text"; the connection's own text is replaced by a copy
    // of it, or cleared to none when "text" is empty or none (under its mutex).
    void SetContext(const char* text);

    void SetBackendBase(const char* base) { backend_base_ = base; }
    const char* GetBackendBase() const { return backend_base_; }

    // Results and entries go to "sink" (none: the process default, which the
    // server's sink sets when it is linked; without any, nothing is sent).
    void SetSink(clLdapRequestSink* sink) { sink_ = sink; }
    clLdapRequestSink* GetSink() const;
    // The sink of requests that name none (the server's sink installs itself).
    static void SetDefaultSink(clLdapRequestSink* sink);

    void SetSearchFlag(unsigned char flag) { search_flag_ = flag; }
    unsigned char GetSearchFlag() const { return search_flag_; }

    // Sends an LDAPResult: with "controls" when it is given and not empty,
    // else without. "reserved1" and "reserved2" are not used (every caller
    // passes none). Returns 0; -1 without a connection and an operation
    // (nothing is sent).
    int SendResult(int code, const char* matched_dn, const char* text, void* reserved1, void* reserved2,
                   LDAPControl** controls);
    // The search-done result by the same rule ("entries" is not encoded).
    int SendSearchResult(int code, const char* matched_dn, const char* text, int entries,
                         LDAPControl** controls) override;
    // CQXldpResultSender's form of SendResult.
    int SendResult(int code, const char* matched_dn, const char* text, LDAPControl** controls) override;

    // Sends the held entry with the search's requested types (slot 12) and
    // attrs-only flag (slot 13). Returns what send_search_entry returns (0
    // sent, 1 not encodable, -1 connection gone). Throws kParamNotSet outside a
    // search (slots 12 and 13 unset); -1 without a connection.
    int SendEntry(clBeiEntry& entry);

    // Element "index" of the record's suffix array; none when the record has no
    // array or the index is outside it.
    const char* GetSuffix(int index) const;

    int IsRoot(const char* dn) const;
    int IsRootRequest() const;
    int IsRootPassword(const char* dn, const berval* credentials) const;

    // The DN that the operation was recorded with (the empty text here).
    const char* GetOpDn() const;
    // The operation's abandoned flag, read under its abandon mutex; 0 without
    // an operation.
    int IsAbandoned() const;
    // The operation's start time; 0 without an operation.
    std::time_t GetOpTime() const;
    int GetTimeLimit() const;
    int GetSizeLimit() const;

    // Raises the use count and returns the connection's allocation context
    // (none in this program).
    void* AddRefAllocContext();
    // Lowers the use count; at 0 resets the connection's context when it has one.
    void ReleaseAllocContext();
    int GetAllocContextUses() const { return alloc_uses_; }

    // The client's dotted IPv4 text; empty without a connection.
    const char* GetClientAddress() const;
    // True when the connection came in on the SSL listener (it holds an SSL
    // session); false without a connection.
    bool IsSslConnection() const;
    // The connection's id within the process run; -1 without a connection.
    int GetConnectionId() const;

  private:
    SdBackend* backend_ = nullptr;
    SdConnection* conn_ = nullptr;
    SdOperation* op_ = nullptr;
    int alloc_uses_ = 0;
    std::string context_;
    const char* backend_base_ = nullptr;
    unsigned char search_flag_ = 1;
    clLdapRequestSink* sink_ = nullptr;
};
