// An in-memory directory behind CLDAPClient for tests: it evaluates the parsed
// filter over its entries, sorts by the sort key, applies the return limit
// with status 4, records every write with its flag, and fails its Nth call.
//
//   LDAPClientFake fake;            // installs itself; the wire comes back at its end
//   fake.Put("netwsrvid=2,o=quorvane", {{"objectclass", {"NETWSRV"}}, {"netwsrvid", {"2"}}});
//   fake.FailAt(3);                 // the third call (connect, search or write) fails
//
// Thread-safety: one mutex guards the entries and the counters.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "directory/client/ldap_client_connection.h"

class LDAPClientFake {
  public:
    struct Write {
        std::string op;  // "add", "modify", "delete"
        std::string dn;
        std::vector<LDAPClientModification> attributes;
        std::uint32_t flag = 0;
    };
    using Attributes = std::vector<std::pair<std::string, std::vector<std::string>>>;

    explicit LDAPClientFake(std::string suffix = "o=quorvane");
    ~LDAPClientFake();
    LDAPClientFake(const LDAPClientFake&) = delete;
    LDAPClientFake& operator=(const LDAPClientFake&) = delete;

    // Adds or replaces the entry "dn" (full name).
    void Put(const std::string& dn, Attributes attributes);
    void Clear();
    // Call "n" from now (1 = the next) answers "status" (0: no failure).
    void FailAt(int n, std::uint32_t status = kLDAPClientFailed);
    // Calls made so far (connects, searches, writes).
    int Calls() const;
    // True once a call was answered by FailAt.
    bool Failed() const;
    std::vector<Write> Writes() const;
    std::vector<LDAPClientSearch> Searches() const;
    // The entry "dn", or null attributes when absent.
    std::vector<LDAPClientEntry> Entries() const;
    // The connections alive (to find leaks).
    int OpenConnections() const;

  private:
    friend class FakeConnection;
    bool Count(std::uint32_t* status);  // true when this call fails
    std::uint32_t DoSearch(const LDAPClientSearch& s, std::vector<LDAPClientEntry>* out);
    std::uint32_t DoWrite(const std::string& op, const std::string& dn,
                          const std::vector<LDAPClientModification>& a, std::uint32_t flag);

    mutable std::mutex mu_;
    std::string suffix_;
    std::vector<LDAPClientEntry> entries_;
    std::vector<Write> writes_;
    std::vector<LDAPClientSearch> searches_;
    int calls_ = 0;
    int fail_at_ = 0;
    std::uint32_t fail_status_ = kLDAPClientFailed;
    bool failed_ = false;
    int open_ = 0;
    LDAPClientConnector previous_;
};
