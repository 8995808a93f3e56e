#include "address/net_directory.h"

#include <atomic>

#include "address/sql_net_directory.h"

namespace qx::address {
namespace {
std::atomic<NetworkDirectory*> g_test_directory{nullptr};
}  // namespace

NetworkDirectory* CurrentNetworkDirectory() {
    static SqlNetworkDirectory database;
    NetworkDirectory* d = g_test_directory.load();
    return d != nullptr ? d : &database;
}

void SetNetworkDirectoryForTest(NetworkDirectory* directory) {
    g_test_directory = directory;
}

}  // namespace qx::address
