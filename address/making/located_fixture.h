// The fixture of the tests that read located records: the standard network
// configuration (12 the local prime, 20 the GR partner, 30 another server)
// loaded through a handle, with the location-id tree built over the mapped
// location folder. Cases change the mapped records in place. Header-only, test-only.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "address/address_fixture.h"
#include "address/nad/deca_tree.h"
#include "address/qxadd_handle.h"
#include "platform/text/text.h"

namespace qx::address::testing {

class LocatedTest : public AddressTest {
  protected:
    // Opens the handle at "location"; the codes of "dir" are set before.
    void Open(const char16_t* location = u"") {
        ASSERT_EQ(QXadd_OpenHandle(location, 1, 1, 2, 3, 4, &handle), 0u);
        ctx = handle->context;
        const std::uint32_t n = QXadd_LocationCount(ctx);
        std::uint32_t rows = 0;
        ASSERT_EQ(ComputeTreeRows(n, 2 * n, &rows), 0u);
        auto fill = [&](const QXadd_tDecaTree& t) -> QXadd_tStatus {
            for (std::uint32_t r = 1; r <= n; ++r) {
                QXadd_tStatus st = 0;
                const std::u16string id = qx::text::FormatUInt(QXadd_LocationRecord(ctx, r)->KTRZLocation);
                if (AddToDecaTree(t, id.c_str(), true, r, 0, &st) == 0) return st;
            }
            return 0;
        };
        ASSERT_EQ(
            CreateDecaTree(u"QXadd_LocTree", u"QXadd_LocTree", rows, fill, &ctx->segments[kQXadd_LocTree]),
            0u);
    }
    void TearDown() override {
        if (handle != nullptr) QXadd_CloseHandle(&handle);
        AddressTest::TearDown();
    }
    // The mapped record of "id", writable for the case's set-up.
    QXadd_tLocationRec* Loc(const char16_t* id) {
        const QXadd_tLocationRec* rec = nullptr;
        EXPECT_EQ(FindLocationRec(handle, id, &rec), 0u) << qx::text::ToUtf8(id);
        return const_cast<QXadd_tLocationRec*>(rec);
    }
    QXadd_tHandle* handle = nullptr;
    QXadd_tNADContext* ctx = nullptr;
};

}  // namespace qx::address::testing
