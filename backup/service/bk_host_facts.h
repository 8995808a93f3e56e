// What the device check asks of the host: its name and its own IPv4
// addresses (the addresses the name resolves to and those of its interfaces).
// A seam, so that tests can pin the facts.
//
// Thread-safety: the system form may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class BKHostFacts {
  public:
    virtual ~BKHostFacts() = default;
    // 0 and *name, or the error (errno) of gethostname.
    virtual int HostName(std::string* name) = 0;
    // 0 and the addresses in network order, or an error (getaddrinfo's code).
    virtual int OwnAddresses(const std::string& host_name, std::vector<std::uint32_t>* out) = 0;
};

// gethostname, getaddrinfo (AF_INET) of the host name and getifaddrs.
class BKSystemHostFacts final : public BKHostFacts {
  public:
    int HostName(std::string* name) override;
    int OwnAddresses(const std::string& host_name, std::vector<std::uint32_t>* out) override;
};
