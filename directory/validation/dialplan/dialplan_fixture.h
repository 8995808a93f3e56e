// Test fixture of the dialing-plan validators: the number-space database, a
// request, entry and cached map built from "name=v1|v2;name=v" texts, and the
// validator of one class index over them. Header-only.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "directory/validation/dialplan/val_dialplan.h"
#include "directory/validation/numbering/numbering_fixture.h"
#include "directory/validation/val_test_util.h"
#include "platform/text/text.h"

namespace qx::test {

// Builds a dialing-plan validator of a chosen type over maps filled from short texts and exposes
// the errors and events it leaves. The fixture owns the maps, error list and statement, and the
// validator only points to them. Call Make first: Errors dereferences the list that Make creates.
class DialPlanTest : public NumberingDb {
  protected:
    // Fills "map" from "spec": attributes split by ';', values by '|'.
    static void Fill(CQXBeAttributeMap& map, const tSchemaMapClass* cls, const std::string& spec) {
        FillAttributes(map, cls, spec);
    }
    template <typename V>
    std::unique_ptr<V> Make(int index, const std::string& request, const std::string& entry = "",
                            const std::string& cached = "") {
        // A second Make replaces the objects an earlier validator points to, so finish with one
        // validator before making the next.
        cls_ = NumberingClass(index);
        request_ = std::make_unique<CQXBeAttributeMap>();
        entry_ = std::make_unique<CQXBeAttributeMap>();
        cached_ = std::make_unique<CQXBeAttributeMap>();
        Fill(*request_, cls_, request);
        Fill(*entry_, cls_, entry);
        Fill(*cached_, cls_, cached);
        err_ = std::make_unique<CQXldpErrorStr>();
        stmt_ = std::make_unique<CQXSQLStmt>(&sql_, true, 0);
        // V needs the nine-argument constructor in this order, the same one the factory's creators
        // use.
        return std::make_unique<V>(cls_, NumberingMap(), &sql_, err_.get(), stmt_.get(), entry_.get(),
                                   request_.get(), cached_.get(), false);
    }
    std::vector<ErrEntry> Errors() { return Entries(*err_); }
    std::string Events() {
        std::ifstream in(root_.path() / "log" / "events.log");
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Moves on one character after each hit, so overlapping matches count: "aa" occurs twice in
    // "aaa".
    static int Count(const std::string& hay, const std::string& needle) {
        int n = 0;
        for (auto p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
        return n;
    }

    const tSchemaMapClass* cls_ = nullptr;
    std::unique_ptr<CQXBeAttributeMap> request_, entry_, cached_;
    std::unique_ptr<CQXldpErrorStr> err_;
    std::unique_ptr<CQXSQLStmt> stmt_;
};

}  // namespace qx::test
