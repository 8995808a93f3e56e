// The process-wide local front end and the per-object connection of the
// in-process directory, the operation object of one call (the request block's
// sink), and the reference count behind CQXDirLocal::Initialize and Shutdown.
//
// Thread-safety: the reference count and the creation and deletion of the
// front end are guarded by the library's lock; operations take no lock here and
// run against the one back end, whose own locking applies. A connection is
// used by one thread at a time.
// Ownership: the front end owns its back-end record and object; a connection
// owns its connection record, texts and current operation.
#pragma once

#include <memory>
#include <string>

#include "directory/protocol/backends/backend_object.h"
#include "directory/protocol/backends/backend_table.h"
#include "directory/protocol/backends/ldap_request.h"
#include "directory/protocol/config/server_state.h"
#include "directory/protocol/connection/sd_connection.h"
#include "directory/protocol/connection/sd_operation.h"

class CQXldpControlList;
class clLocalSearchResult;
class clLocalConnection;

inline constexpr const char kLocalBackendFailed[] = "Failed to initialize the backend";

class clLocalFrontEnd {
  public:
    clLocalFrontEnd();
    ~clLocalFrontEnd();
    clLocalFrontEnd(const clLocalFrontEnd&) = delete;
    clLocalFrontEnd& operator=(const clLocalFrontEnd&) = delete;

    // Reads the configuration, makes the back end and starts it; a failure of
    // any step leaves the front end not started (traced).
    void Start();

    int Bind(clLdapRequest* r) { return Dispatch(&clBackEnd::iBind, r); }
    int Unbind(clLdapRequest* r) { return Dispatch(&clBackEnd::iUnbind, r); }
    int Add(clLdapRequest* r) { return Dispatch(&clBackEnd::iAdd, r); }
    int Modify(clLdapRequest* r) { return Dispatch(&clBackEnd::iModify, r); }
    int Delete(clLdapRequest* r) { return Dispatch(&clBackEnd::iDelete, r); }
    int Search(clLdapRequest* r) { return Dispatch(&clBackEnd::iSearch, r); }

    clLocalConnection* CreateConnection();

    bool Started() const { return started_; }
    SdServerState& State() { return state_; }
    SdBackend* Backend() const { return backend_; }
    std::string& ConfigPath() { return config_path_; }
    std::string& DatabaseType() { return database_type_; }

  private:
    int Dispatch(int (clBackEnd::*op)(clLdapRequest*), clLdapRequest* request);

    SdServerState state_;
    std::string config_path_;
    std::string database_type_;
    SdBackend* backend_ = nullptr;
    bool started_ = false;
};

// Takes and drops one reference on the process's front end; the first makes
// it, the last deletes it (a release without a reference does nothing).
void QXDirLocal_AddRef();
void QXDirLocal_Release();
// The process's front end (none while nobody holds a reference). Tests.
clLocalFrontEnd* QXDirLocal_FrontEnd();
int QXDirLocal_RefCount();

// The operation of one call: the request block's sink, which stores results in
// the connection and hands entries to the search result.
class clLocalOperation final : public clLdapRequestSink {
  public:
    clLocalOperation(clLocalConnection* conn, CQXldpControlList** response_controls,
                     clLocalSearchResult* result);
    ~clLocalOperation() override;
    clLocalOperation(const clLocalOperation&) = delete;
    clLocalOperation& operator=(const clLocalOperation&) = delete;

    int SendResult(clLdapRequest& request, int code, const char* matched_dn, const char* text, bool search,
                   int entries, LDAPControl** controls) override;
    int SendEntry(clLdapRequest& request, clBeiEntry& entry, char** attrs, int attrs_only) override;

    SdOperation* Record() { return &op_; }
    // Whether a result was sent during the call.
    bool Sent() const { return sent_; }

  private:
    clLocalConnection* conn_;
    CQXldpControlList** response_controls_;
    clLocalSearchResult* result_;
    SdOperation op_{};
    bool sent_ = false;
};

class clLocalConnection {
  public:
    explicit clLocalConnection(clLocalFrontEnd* front_end);
    ~clLocalConnection();
    clLocalConnection(const clLocalConnection&) = delete;
    clLocalConnection& operator=(const clLocalConnection&) = delete;

    int SetOption(int option, const void* value);
    int GetOption(int option, void* value);

    void SetResult(int code, const char* matched, const char* text);
    int GetErrorDetail(char** matched, char** text);
    int LastCode() const { return code_; }

    // The bound context text (empty when none), and its replacement.
    std::string GetContext() const;
    void SetContext(const char* text);

    // Resets the allocation context and makes the call's operation object.
    std::unique_ptr<clLocalOperation> BeginOperation(CQXldpControlList** response_controls,
                                                     clLocalSearchResult* result);

    void* GetAllocContext() const { return record_->c_alloc_ctx; }
    const char* GetClientAddress() const { return record_->c_client_addr; }
    SdConnection* Record() const { return record_; }
    clLocalFrontEnd* FrontEnd() const { return front_end_; }
    const char* Suffix() const { return suffix_.empty() ? nullptr : suffix_.c_str(); }

  private:
    int version_ = 2;
    int unused_ = 4;
    int hop_limit_ = 5;
    unsigned flags_ = 0x80000000u;  // bit 31: follow referrals
    int deref_ = 0;
    int time_limit_ = 0;
    int size_limit_ = 0;
    int code_ = 0;
    std::string matched_;
    std::string text_;
    std::string suffix_;
    clLocalFrontEnd* front_end_;
    SdConnection* record_;
};
