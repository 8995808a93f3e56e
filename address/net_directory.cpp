/*
 * Picks the reader the address module uses: a test's reader wins, otherwise the environment
 * chooses between two static ones.
 */
#include "address/net_directory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "address/ldap_net_directory.h"
#include "address/sql_net_directory.h"

namespace qx::address {
namespace {
std::atomic<NetworkDirectory*> g_test_directory{nullptr};
}  // namespace

bool DatabaseReaderChosen() {
    const char* v = std::getenv(kDirectoryReaderVariable);
    return v != nullptr && std::strcmp(v, "database") == 0;
}

// Both static readers are constructed on the first call, whichever is chosen; the environment is
// looked at again on later calls.
NetworkDirectory* CurrentNetworkDirectory() {
    static LdapNetworkDirectory directory;
    static SqlNetworkDirectory database;
    NetworkDirectory* d = g_test_directory.load();
    if (d != nullptr) return d;
    return DatabaseReaderChosen() ? static_cast<NetworkDirectory*>(&database) : &directory;
}

void SetNetworkDirectoryForTest(NetworkDirectory* directory) {
    g_test_directory = directory;
}

}  // namespace qx::address
