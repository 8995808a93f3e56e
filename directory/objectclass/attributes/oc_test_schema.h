// Test helper: one compiled schema map per test process with 131 object
// classes (indexes 0..130), so that every row of the factory tables and the
// storage-kind rule can be met, and attributes for the access checks, the
// attribute map and the validation rules. Header-only.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "directory/backend/schemamap/schema_map.h"
#include "directory/backend/schemamap/schema_map_test_util.h"

namespace qx::test {

// Storage kind of each test class: 2 unless listed.
inline int OcTestKind(int index) {
    switch (index) {
        case 0:
            return 0;
        case 4:
            return 4;
        case 5:
            return 8;
        case 6:
            return 0;
        case 55:
            return 4;
        case 129:
            return 4;
        case 130:
            return 0;
        default:
            return 2;
    }
}

// The attribute "rules" of class 3: name, constraint (may be empty), rule text.
struct OcRuleAttr {
    const char* name;
    const char* constraint;
    const char* rule;
};
inline const OcRuleAttr kOcRuleAttrs[] = {
    {"rnum10", "", "N:10"},      {"rlen", "", ":5+2"},
    {"rint", "", "I::100+-100"}, {"rnumrange", "", "N::100+-100"},
    {"rshort", "", "N::S"},      {"rcount", "C:8:", ":::2"},
    {"rcountnc", "", ":::2"},    {"rstar", "", "*"},
    {"rzero", "", "0"},          {"rdot", "", "."},
    {"rmail", "", "@"},          {"ralnum", "", "A"},
    {"rhex", "", "X"},           {"rs", "", "S"},
    {"rbadtype", "", "Q"},       {"rlenplus", "", ":+"},
    {"rlenbad", "", ":5+3+1"},   {"rcountclr", "C:8:", ":::5+1"},
    {"rfone", "", "F"},          {"risign", "", "I"},
    {"rbig", "", ":::"},         {"runsigned", "", "N::L"},
    {"rsigned", "", "I::L"},     {"rrangeletter", "", "N::Z"},
    {"rlenletter", "", ":x5"},
};

inline std::string OcTestSchemaSource() {
    std::string s =
        "table 1 QXMBoxUser\n"
        "table 2 QXCOS\n"
        "table 3 QXRules\n"
        "table 150 \"SOFTWARE\\Dravik\\KTRZ\\QXDIRSRV\"\n"
        "table 160 QXConfRoom\n";
    for (int i = 0; i <= 130; ++i) {
        s += "class " + std::to_string(i) + " OC" + std::to_string(i) +
             " kind=" + std::to_string(OcTestKind(i));
        // 0-3 no user: modify+search (9); 4-7 admins: all (F); 8-11 others: search (8).
        s += " rights=08F9";
        if (i == 24) s += " super=OC23";
        s += "\n";
        if (i == 3) {
            int n = 0;
            for (const auto& a : kOcRuleAttrs) {
                s += std::string("attr ") + a.name + " table=3 column=C" + std::to_string(n++);
                if (*a.constraint) s += std::string(" constraint=\"") + a.constraint + "\"";
                s += std::string(" rule=\"") + a.rule + "\"\n";
            }
        }
        if (i == 23) {
            s += "attr usermailboxnum table=1 column=MailboxNum constraint=\"C:16:\" rule=\"N:16+1\" "
                 "rights=08F9\n";
            s += "attr usermailboxpsswd table=1 column=Password rights=08F9\n";
            s += "attr cn table=1 column=CN rights=08F9\n";
            s += "attr cosid table=1 column=CosID rights=0001\n";
        }
        if (i == 24) s += "attr extra table=1 column=Extra rights=0FFF\n";
        if (i == 26) {
            s += "attr cosid table=2 column=CosID constraint=\"I::\"\n";
            s += "attr cn table=2 column=CN\n";
        }
    }
    return s;
}

// Loads the test map once for the process and keeps it loaded.
inline CQXldapSchemaMap* OcTestMap() {
    static MapFile* file = [] {
        auto* f = new MapFile();
        f->Write(Compile(OcTestSchemaSource()));
        return f;
    }();
    static CQXldapSchemaMap* map = new CQXldapSchemaMap();
    (void)file;
    EXPECT_TRUE(CQXldapSchemaMap::IsLoaded()) << CQXldapSchemaMap::LoadStatus().message();
    return map;
}

inline const tSchemaMapClass* OcTestClass(int index) {
    const tSchemaMapClass* cls = nullptr;
    EXPECT_EQ(OcTestMap()->GetClassByIndex(index, &cls), 0) << index;
    return cls;
}

}  // namespace qx::test
