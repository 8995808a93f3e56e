// The address module bound by name: the stand-in's three calls, and a module
// that is missing or lacks them.
#include "directory/objectclass/custprof/address_module.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temp_root.h"

namespace {

class AddressModuleTest : public ::testing::Test {
  protected:
    // The variable belongs to the whole process, so without this the next test would load from
    // this test's directory.
    void TearDown() override { unsetenv("QX_LIB_DIR"); }
    qx::testing::TempRoot root_;
};

TEST_F(AddressModuleTest, TheStandInsCallsAreBoundAndMadeOnce) {
    const std::string log = (std::filesystem::path(root_.path()) / "locator.log").string();
    setenv("QX_LIB_DIR", QX_STAND_IN_LOCATOR_DIR, 1);
    setenv("QX_LOCATOR_LOG", log.c_str(), 1);
    {
        // The inner block ends the module's life before the log is read below.
        CQXAddressModule module;
        ASSERT_TRUE(module.Loaded());
        auto create = module.CreateAddressList();
        auto add = module.AddAddressToList();
        auto destroy = module.DestroyAddressList();
        ASSERT_TRUE(create && add && destroy);
        QXadd_tAddressList* list = nullptr;
        ASSERT_EQ(create(&list), 0u);
        // The starting 7 is a value the call would not give, so the 1 expected below proves that
        // the position was written.
        std::uint16_t index = 7;
        ASSERT_EQ(add(u"s@2", 0x80000000u, list, &index), 0u);
        EXPECT_EQ(index, 1u);
        ASSERT_EQ(destroy(&list), 0u);
        EXPECT_EQ(list, nullptr);
    }
    unsetenv("QX_LOCATOR_LOG");
    std::ifstream in(log);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // One line per call, in call order, shows that looking a function up does not call it. The
    // flags 0x80000000 appear in hex without a prefix.
    EXPECT_EQ(all, "CreateAddressList\nAddAddressToList s@2 80000000\nDestroyAddressList\n");
}

// The same three calls on the real module: the originator list it makes holds
// the address as given, at position 1.
TEST_F(AddressModuleTest, TheRealModulesCallsMakeTheOriginatorList) {
    setenv("QX_LIB_DIR", QX_BINARY_DIR "/lib", 1);
    CQXAddressModule module;
    ASSERT_TRUE(module.Loaded());
    auto create = module.CreateAddressList();
    auto add = module.AddAddressToList();
    auto destroy = module.DestroyAddressList();
    ASSERT_TRUE(create && add && destroy);
    QXadd_tAddressList* list = nullptr;
    ASSERT_EQ(create(&list), 0u);
    std::uint16_t index = 7;
    ASSERT_EQ(add(u"s@2|sPostmaster", 0x80000000u, list, &index), 0u);
    EXPECT_EQ(index, 1u);
    // An empty address is refused with 55506, and the list stays usable: the destroy that follows
    // still succeeds.
    EXPECT_EQ(add(u"", 0x80000000u, list, &index), 55506u);
    ASSERT_EQ(destroy(&list), 0u);
    EXPECT_EQ(list, nullptr);
    // The first destroy set the caller's pointer to null, so this one is handed a null list and
    // answers 55502 instead of freeing twice.
    EXPECT_EQ(destroy(&list), 55502u);
}

TEST_F(AddressModuleTest, AMissingModuleGivesNothingToCall) {
    setenv("QX_LIB_DIR", root_.path().c_str(), 1);  // no libqxlocator.so there
    CQXAddressModule none;
    EXPECT_FALSE(none.Loaded());
    // Lookup returns null before it asks the platform for a symbol, so callers may skip the
    // Loaded() check and test the function instead.
    EXPECT_EQ(none.CreateAddressList(), nullptr);
}

}  // namespace
