// Connection-context controls: the request names or asks for a bound context
// and describes the client program; the response returns the context id, the
// server version and the bound user.
//
// Thread-safety and ownership: as every control object (ldap_control.h); the
// texts are owned by the object and live as long as it does.
#pragma once

#include <memory>

#include "directory/protocol/controls/ldap_control.h"

// "2.16.840.1.113730.3.4.11": SEQUENCE { operation INTEGER,
//   contextId [1] OCTET STRING OPTIONAL, clientAppId [3] INTEGER OPTIONAL,
//   clientVersion [4] OCTET STRING OPTIONAL, clientAddress [2] OCTET STRING OPTIONAL }
// with the optional elements in exactly this order.
class CQXldpCtrlContext : public CQXldpControl {
  public:
    // Operation values: a new context, or an existing one named by its id.
    static constexpr int kNewContext = 0;
    static constexpr int kExistingContext = 1;

    CQXldpCtrlContext(LDAPControl* raw, bool owns) : CQXldpControl(kCtrlContext, raw, owns) {}
    ~CQXldpCtrlContext() override;

    // Texts that are none or empty and a client application id of 0 are not
    // written. Returns a new control that owns its raw control, or none.
    static std::unique_ptr<CQXldpCtrlContext> Create(SdCtrlErrorRecord* record, char criticality,
                                                     int operation, const char* context_id, int client_app_id,
                                                     const char* client_version, const char* client_address);
    // An optional element out of order is not read (later elements are ignored).
    static std::unique_ptr<CQXldpCtrlContext> Decode(LDAPControl* raw);

    int GetOperation() const { return operation_; }
    const char* GetContextId() const { return context_id_; }
    int GetField6() const { return client_app_id_; }           // client application id
    const char* GetField7() const { return client_version_; }  // client version
    const char* GetField8() const { return client_address_; }  // client address

  private:
    int operation_ = 0;
    char* context_id_ = nullptr;
    int client_app_id_ = 0;
    char* client_version_ = nullptr;
    char* client_address_ = nullptr;
};

// "2.16.840.1.113730.3.4.12": SEQUENCE { contextId OCTET STRING,
//   serverVersion [5] OCTET STRING OPTIONAL, userId [6] OCTET STRING OPTIONAL }.
class CQXldpCtrlContextResp : public CQXldpControl {
  public:
    CQXldpCtrlContextResp(LDAPControl* raw, bool owns) : CQXldpControl(kCtrlContextResp, raw, owns) {}
    ~CQXldpCtrlContextResp() override;

    // Returns none without "context_id". "server_version" and "user_id" are
    // written when given and not empty.
    static std::unique_ptr<CQXldpCtrlContextResp> Create(SdCtrlErrorRecord* record, char criticality,
                                                         const char* context_id, const char* server_version,
                                                         const char* user_id);
    static std::unique_ptr<CQXldpCtrlContextResp> Decode(LDAPControl* raw);

    const char* GetContextId() const { return context_id_; }
    const char* GetServerVersion() const { return server_version_; }
    const char* GetUserId() const { return user_id_; }

  private:
    char* context_id_ = nullptr;
    char* server_version_ = nullptr;
    char* user_id_ = nullptr;
};
