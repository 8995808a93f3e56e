// The seam between the network readers and the directory client. The readers
// speak to a DirClient: connect, limit the number of entries an answer may
// hold, search (base: the client's default, subtree scope) with an optional
// sort key, and update one entry. A search answers 0 (all matches), 4 (the
// limit was reached: the first entries in key order) or another status
// (failure), and hands back the entries as names and values.
//
// The default client is the directory client library's CLDAPClient
// (ldap_dir_client.h); a connect that fails makes the readers report and
// return 5901. Tests install a recording fake with SetDirClientFactory.
//
// Thread-safety: the factory is set before the readers run; each reader makes
// and owns its client for one call.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "directory/client/ldap_client.h"

namespace qx::transfer {

// Status of a search whose answer was cut at the entry limit.
inline constexpr unsigned kDirSearchLimitReached = 4;
// Status of a call the client does not carry.
inline constexpr unsigned kDirUnsupported = 53;
// Named limit: entries in one answer (every reader asks for this).
inline constexpr unsigned kDirPageEntries = 200;

struct DirEntry {
    std::vector<std::pair<std::u16string, std::vector<std::u16string>>> attributes;

    // The values of attribute "name" (compared without regard to case), or null.
    const std::vector<std::u16string>* Find(std::u16string_view name) const;
};

class DirClient {
  public:
    virtual ~DirClient() = default;
    virtual unsigned Connect() = 0;
    virtual unsigned SetSearchRetLimit(unsigned entries) = 0;
    // "sort_key" empty: no sort.
    virtual unsigned Search(const std::u16string& filter, const std::vector<std::u16string>& attributes,
                            const std::u16string& sort_key, std::vector<DirEntry>* entries) = 0;
    // "name" relative ("netwsrvid=3,customerid=1"); values[i] are the values of attributes[i].
    virtual unsigned Update(const std::u16string& name, const std::vector<std::u16string>& attributes,
                            const std::vector<std::vector<std::u16string>>& values, int flag) = 0;
    // Adds the entry "name" with one value list per attribute; 68 when it exists.
    virtual unsigned Add(const std::u16string& name, const std::vector<std::u16string>& attributes,
                         const std::vector<std::vector<std::u16string>>& values, int flag) {
        (void)name, (void)attributes, (void)values, (void)flag;
        return kDirUnsupported;
    }
    // Deletes the entry "name"; 32 when there is none.
    virtual unsigned Delete(const std::u16string& name, int flag) {
        (void)name, (void)flag;
        return kDirUnsupported;
    }
};

using DirClientFactory = std::unique_ptr<DirClient> (*)();

// Installs the factory the readers make their clients with (null: the default,
// the directory client library's CLDAPClient).
void SetDirClientFactory(DirClientFactory factory);
// The installed factory (null: none, the default serves).
DirClientFactory GetDirClientFactory();
// Makes a client of the installed factory, or of the default. The client is
// not connected yet. A factory may still answer null (the readers then fail).
std::unique_ptr<DirClient> MakeDirClient();

// A value for a search filter goes through the directory client's one escape
// (RFC 4515), so a name from the directory or a caller never changes the filter's shape.
using ::EscapeFilterValue;

}  // namespace qx::transfer
