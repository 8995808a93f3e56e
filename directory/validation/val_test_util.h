// Test helpers of the validators: attributes of the rule class and a reader of
// the entries an error record holds.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "directory/backend/error_str.h"
#include "directory/objectclass/attributes/attribute_map.h"
#include "directory/objectclass/attributes/oc_test_schema.h"
#include "platform/text/text.h"

namespace qx::test {

struct ErrEntry {
    long code;
    int level;
    std::string attribute, text1, text2;
    bool operator==(const ErrEntry& o) const {
        return code == o.code && level == o.level && attribute == o.attribute && text1 == o.text1 &&
               text2 == o.text2;
    }
};

inline std::vector<ErrEntry> Entries(CQXldpErrorStr& rec) {
    std::vector<ErrEntry> out;
    rec.Rewind();
    for (int i = 0; i < 100; ++i) {
        ErrEntry e{};
        if (rec.ReadRecord(&e.code, &e.level, &e.attribute, &e.text1, &e.text2) != 0) break;
        out.push_back(e);
    }
    return out;
}

inline std::ostream& operator<<(std::ostream& os, const ErrEntry& e) {
    return os << "{" << e.code << "," << e.level << "," << e.attribute << "," << e.text1 << "," << e.text2
              << "}";
}

// Fills "map" for class "cls" from "name=v1|v2;name=v": attributes split by
// ';', values by '|'; an attribute without '=' or without values gets one
// empty value. Returns how many attributes the map refused.
inline int FillAttributes(CQXBeAttributeMap& map, const tSchemaMapClass* cls, const std::string& spec) {
    map.SetObjectClass(cls);
    int refused = 0;
    std::istringstream in(spec);
    for (std::string item; std::getline(in, item, ';');) {
        if (item.empty()) continue;
        const auto eq = item.find('=');
        std::vector<std::string> values;
        std::istringstream vs(eq == std::string::npos ? "" : item.substr(eq + 1));
        for (std::string v; std::getline(vs, v, '|');) values.push_back(v);
        if (values.empty()) values.push_back("");
        if (map.AddAttribute(item.substr(0, eq), values, cls) == nullptr) ++refused;
    }
    return refused;
}

}  // namespace qx::test
