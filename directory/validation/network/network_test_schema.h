// Test schema of the network validators: the classes they serve with the
// attributes their rules read, compiled once per process. Header-only.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "directory/backend/schemamap/schema_map_test_util.h"

namespace qx::test {

// The classes the validators serve, with the attributes the rules read.
inline const tSchemaMapClass* NetworkTestClass(int index) {
    // Built once per process. This initializer precedes that of the map below, so the schema file
    // is written before the map is created.
    static qx::test::MapFile* file = [] {
        std::string src = "table 5 QXMsgServer\n";
        // Each index up to 68 gets a class, because lookup goes by index. The fillers keep
        // NETWDELIVPROFILE at 66 and NETWSRV at 68.
        for (int i = 0; i <= 68; ++i) {
            if (i == 66) {
                src += "class 66 NETWDELIVPROFILE kind=2 rights=FFFF\n";
                for (const char* a : {"netwdelivprofid", "amispfx", "smtppfx", "opensmtppfx", "opensmtpfqdn"})
                    src += std::string("attr ") + a + " table=5 column=" + a + " rights=FFFF\n";
                // These two have no table or column: the rules read them from the request alone,
                // amissan as a value and existingentry by its mere presence.
                src += "attr amissan\nattr existingentry\n";
                src += "naming NETWDELIVPROFILE netwdelivprofid\n";
            } else if (i == 68) {
                src += "class 68 NETWSRV kind=2 rights=FFFF\n";
                for (const char* a : {"netwsrvid", "netwsrvname", "netwprotocol", "connectdn1",
                                      "initiatingpsswd", "respondingpsswd", "legacysiteid"})
                    src += std::string("attr ") + a + " table=5 column=" + a + " rights=FFFF\n";
                src += "naming NETWSRV netwsrvid\n";
            } else {
                src += "class " + std::to_string(i) + " C" + std::to_string(i) + " kind=2 rights=FFFF\n";
            }
        }
        // Never deleted, so it lives as long as the process.
        auto* f = new qx::test::MapFile();
        f->Write(qx::test::Compile(src));
        return f;
    }();
    static CQXldapSchemaMap* map = new CQXldapSchemaMap();
    (void)file;
    const tSchemaMapClass* cls = nullptr;
    // A failure is recorded with the map's load status, but the function still returns, so the
    // caller goes on with whatever cls holds, null at the start.
    EXPECT_EQ(map->GetClassByIndex(index, &cls), 0) << CQXldapSchemaMap::LoadStatus().message();
    return cls;
}

}  // namespace qx::test
