// Fuzz target of the schema map: the first byte picks the input's kind.
//   0: the rest is a binary file; the reader refuses it or every lookup and walk
//      over it stays inside the file.
//   else: the rest is source text; whatever the compiler accepts, the reader
//      must map and find again (a round trip, not only "no crash").
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "directory/backend/schemamap/attr_list.h"
#include "directory/backend/schemamap/schema_map.h"
#include "directory/backend/schemamap/schema_map_compiler.h"
#include "platform/text/text.h"

namespace {

const std::string& TempPath() {
    static const std::string path = "/tmp/qx_schemamap_fuzz." + std::to_string(::getpid());
    return path;
}

bool WriteFile(const std::uint8_t* data, std::size_t size) {
    FILE* f = std::fopen(TempPath().c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

void Walk(const CQXldapSchemaMap& map) {
    std::vector<const tSchemaMapClass*> all;
    (void)map.GetObjectClasses(all);
    for (const tSchemaMapClass* c : all) {
        const tSchemaMapClass* found = nullptr;
        if (map.FindClass(c->GetName(), &found) != 0) std::abort();  // every class is found by its own name
        CQXldapAttrTableList list;
        c->CollectAttributes(list);
        for (const auto& g : list.Groups()) {
            CQXldapAttributeCursor cur(g, true);
            for (std::size_t i = 0; i < g.size(); ++i, (void)cur.Next()) {
                const tSchemaMapAttr* a = cur.Current();
                (void)c->FindAttribute(a->GetName());
                (void)cur.FindByName(a->GetName());
                (void)qx::text::Length(SchemaMapTableName(a->GetTableRef()));
                (void)qx::text::Length(SchemaMapColumnName(a->GetColumnRef()));
                (void)SchemaMapConstraintText(a->GetConstraintRef());
                (void)SchemaMapRuleText(a->GetRuleRef());
            }
        }
        for (const tSchemaMapAttr* a : map.GetClassAttributes(c)) (void)std::strlen(a->GetName());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    SetSchemaMapPath(TempPath());
    if (data[0] == 0) {
        if (!WriteFile(data + 1, size - 1)) return 0;
        CQXldapSchemaMap map;
        if (CQXldapSchemaMap::IsLoaded()) Walk(map);
    } else {
        std::vector<std::uint8_t> bin;
        std::string_view src(reinterpret_cast<const char*>(data + 1), size - 1);
        if (!CompileSchemaMap(src, &bin).ok()) return 0;
        if (!WriteFile(bin.data(), bin.size())) return 0;
        CQXldapSchemaMap map;
        if (!CQXldapSchemaMap::IsLoaded()) std::abort();  // the compiler wrote a file the reader refuses
        Walk(map);
    }
    ::unlink(TempPath().c_str());
    return 0;
}
