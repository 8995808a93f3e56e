// The seam under CLDAPClient: one bound connection to a directory. The wire
// connection speaks LDAP version 2 to qxdirsrv (ldap_wire.h); tests install
// the in-memory fake (ldap_client_fake.h) through SetLDAPClientConnector.
//
// Thread-safety: a connection belongs to one client at a time; the connector
// and the pool are guarded by one mutex.
// Ownership: the pool owns idle connections; a client owns the one it holds.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "directory/client/ldap_client.h"

// One search as the connection sends it; texts are UTF-8, names full.
struct LDAPClientSearch {
    std::string base;
    int scope = kLDAPScopeSubtree;
    std::string filter;
    std::vector<std::string> attributes;  // empty: all
    std::string sort_key;                 // empty: none
    std::uint32_t size_limit = 0;         // 0: none
};

class LDAPClientConnection {
  public:
    virtual ~LDAPClientConnection() = default;
    // OUT *entries. 0, 4 (the limit was reached: the first entries in key
    // order), or a failure status.
    virtual std::uint32_t Search(const LDAPClientSearch& search, std::vector<LDAPClientEntry>* entries) = 0;
    virtual std::uint32_t Add(const std::string& dn, const std::vector<LDAPClientModification>& attributes,
                              std::uint32_t flag) = 0;
    // Replaces the values of each attribute; an attribute without values
    // loses all of them.
    virtual std::uint32_t Modify(const std::string& dn, const std::vector<LDAPClientModification>& attributes,
                                 std::uint32_t flag) = 0;
    virtual std::uint32_t Delete(const std::string& dn, std::uint32_t flag) = 0;
    // True once the connection failed in a way that makes it unfit for reuse.
    virtual bool Broken() const = 0;
    // The directory suffix its names are relative to.
    virtual std::string Suffix() const = 0;
    // The diagnostic message of the last Add, Modify or Delete result: the
    // directory's error record (docs/formats/error_record.md), or empty.
    virtual std::string LastDiagnostic() const { return {}; }
};

// Makes one bound connection. OUT *connection on 0.
using LDAPClientConnector = std::function<std::uint32_t(std::unique_ptr<LDAPClientConnection>* connection)>;

// Installs "connector" for every later Connect in the process (an empty one:
// the wire connection) and empties the pool. Returns the previous connector.
LDAPClientConnector SetLDAPClientConnector(LDAPClientConnector connector);

// Idle connections kept by the pool (for tests and the benchmark).
std::size_t LDAPClientPooledConnections();
// Drops every idle connection.
void LDAPClientDrainPool();
