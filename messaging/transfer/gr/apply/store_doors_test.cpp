// The doors of the tag changes and the personal lists on the real message
// store and address module are in place once their objects are loaded, as in
// the shared library, without any call of the library's host.
#include <gtest/gtest.h>

#include "messaging/transfer/gr/apply/gr_pdl_store.h"
#include "messaging/transfer/gr/apply/gr_tag_store.h"

namespace qx::transfer::gr {
namespace {

TEST(GRStoreDoors, TheStoreAndAddressModuleDoorsAreInstalledAtLoad) {
    EXPECT_EQ(GetGRTagStore(), StoreGRTagStore());
    EXPECT_EQ(GetGRPDLStore(), StoreGRPDLStore());
    // A door installed later replaces it; null leaves none.
    SetGRTagStore(nullptr);
    EXPECT_EQ(GetGRTagStore(), nullptr);
    SetGRTagStore(StoreGRTagStore());
    EXPECT_EQ(GetGRTagStore(), StoreGRTagStore());
}

}  // namespace
}  // namespace qx::transfer::gr
