// Test fixture of the mailbox-owned classes: the directory's own database
// (numbering_fixture.h) with the directory's own schema map
// (data/schemamap/*.map), the back-end cache on it, and the maps of one
// validator built from "name=v1|v2;name=v" texts. Header-only.
#pragma once

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "directory/backend/be_cache.h"
#include "directory/backend/schemamap/schema_map_test_util.h"
#include "directory/validation/numbering/numbering_fixture.h"
#include "directory/validation/val_test_util.h"
#include "platform/text/text.h"

namespace qx::test {

// The directory's schema map as scripts/init-root compiles it.
inline CQXldapSchemaMap* DirectoryMap() {
    std::string source;
    for (const char* name : {"/data/schemamap/directory.map", "/data/schemamap/telephony.map"}) {
        std::ifstream in(std::string(QX_SOURCE_DIR) + name);
        std::ostringstream s;
        s << in.rdbuf();
        source += s.str() + "\n";
    }
    return ProgramSchemaMap(source);
}

inline const tSchemaMapClass* DirectoryClass(int index) {
    const tSchemaMapClass* cls = nullptr;
    EXPECT_EQ(DirectoryMap()->GetClassByIndex(index, &cls), 0) << index;
    return cls;
}

class RulesDb : public NumberingDb {
  protected:
    void SetUp() override {
        NumberingDb::SetUp();
        DirectoryMap();
        ASSERT_EQ(CQXBeCache::Init(&sql_, nullptr), 0);
    }
    static void Fill(CQXBeAttributeMap& map, const tSchemaMapClass* cls, const std::string& spec) {
        EXPECT_EQ(FillAttributes(map, cls, spec), 0) << spec;
    }
    // A validator of class "index" over the three maps.
    template <typename V>
    std::unique_ptr<V> Make(int index, const std::string& request, const std::string& entry = "",
                            const std::string& cached = "", bool internal = false) {
        const tSchemaMapClass* cls = DirectoryClass(index);
        request_ = std::make_unique<CQXBeAttributeMap>();
        entry_ = std::make_unique<CQXBeAttributeMap>();
        cached_ = std::make_unique<CQXBeAttributeMap>();
        Fill(*request_, cls, request);
        Fill(*entry_, cls, entry);
        Fill(*cached_, cls, cached);
        err_ = std::make_unique<CQXldpErrorStr>();
        stmt_ = std::make_unique<CQXSQLStmt>(&sql_, true, 0);
        return std::make_unique<V>(cls, DirectoryMap(), &sql_, err_.get(), stmt_.get(), entry_.get(),
                                   request_.get(), cached_.get(), internal);
    }
    std::vector<ErrEntry> Errors() { return Entries(*err_); }

    std::unique_ptr<CQXBeAttributeMap> request_, entry_, cached_;
    std::unique_ptr<CQXldpErrorStr> err_;
    std::unique_ptr<CQXSQLStmt> stmt_;
};

}  // namespace qx::test
