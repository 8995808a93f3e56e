// The fixture of the address module's tests: a fresh root, the fake network
// configuration in place of the database, and the process's context and GR
// cache forgotten afterwards. Header-only, test-only.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "address/fake_net_directory.h"
#include "address/gr_config.h"
#include "address/nad/nad_context.h"
#include "address/nad/nad_lock.h"
#include "tests/support/temp_root.h"

namespace qx::address::testing {

class AddressTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir.Standard();
        SetNetworkDirectoryForTest(&dir);
    }
    void TearDown() override {
        ResetGRConfig();
        ResetProcessContext();
        SetNetworkDirectoryForTest(nullptr);
        SetLockTimeoutForTest(0);
        SetGRUpdateHookForTest(nullptr);
        SetGRFirstReadWaitForTest(0);
    }
    // The event log of the root.
    std::string Events() const {
        std::ifstream in(root.path() / "log" / "events.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    qx::testing::TempRoot root;
    FakeNetworkDirectory dir;
};

}  // namespace qx::address::testing
