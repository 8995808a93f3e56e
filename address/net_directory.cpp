#include "address/net_directory.h"

#include <atomic>

#include "address/ldap_net_directory.h"

namespace qx::address {
namespace {
std::atomic<NetworkDirectory*> g_test_directory{nullptr};
}  // namespace

NetworkDirectory* CurrentNetworkDirectory() {
    static LdapNetworkDirectory directory;
    NetworkDirectory* d = g_test_directory.load();
    return d != nullptr ? d : &directory;
}

void SetNetworkDirectoryForTest(NetworkDirectory* directory) {
    g_test_directory = directory;
}

}  // namespace qx::address
