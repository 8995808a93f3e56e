// The system customer profile's rules on the directory's own schema: the alarm
// filter's values, and the numbers checked against mailboxes and the dialing
// plan, a carried-over entry keeping a conflicting name-search prefix.
#include "directory/validation/custprof/val_custprof.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "directory/backend/schemamap/schema_map_test_util.h"
#include "directory/validation/numbering/numbering_fixture.h"
#include "directory/validation/val_test_util.h"

namespace {

using qx::test::ErrEntry;

// Runs the profile validator against a test database holding mailbox 7000 and a schema map
// compiled from text. Run builds new maps, error list and statement for each request, calls
// OnAfterModify and returns its code; Codes and Events then show what was reported. The error list
// covers only the latest Run, whereas the event log is read whole, so earlier runs in the same
// test remain visible. The schema file and map are static and are built once, on first use.
const tSchemaMapClass* ProfileClass() {
    static qx::test::MapFile* file = [] {
        std::string src = "table 3 QXCustProf\n";
        // Fills indexes 0 to 82 with placeholder classes so that SYSCUSTPROF lands at 83, the
        // index requested below.
        for (int i = 0; i < 83; ++i)
            src += "class " + std::to_string(i) + " C" + std::to_string(i) + " kind=0\n";
        src += "class 83 SYSCUSTPROF kind=2 rights=FFFF\n";
        for (const char* a : {"custprofid", "alarmfilter", "alarmmbxnum", "generaldeliverymbxnum",
                              "bdcstmbxnum", "loopbackmbxnum", "ntwkbdcstpfx", "namesearchpfx"})
            src += std::string("attr ") + a + " table=3 column=" + a + " rights=FFFF\n";
        src += "attr existingentry\nnaming SYSCUSTPROF custprofid\n";
        // Deliberately not deleted: the static pointer keeps the file object alive for the rest of
        // the process.
        auto* f = new qx::test::MapFile();
        f->Write(qx::test::Compile(src));
        return f;
    }();
    static CQXldapSchemaMap* map = new CQXldapSchemaMap();
    (void)file;
    const tSchemaMapClass* cls = nullptr;
    EXPECT_EQ(map->GetClassByIndex(83, &cls), 0) << CQXldapSchemaMap::LoadStatus().message();
    return cls;
}

// Keeps the maps, error list and statement as members, since the validator gets plain pointers to
// them and Codes reads the error list after the validator is gone.
class SysCustProfTest : public qx::test::NumberingDb {
  protected:
    void SetUp() override {
        NumberingDb::SetUp();
        Mailbox(7000, "7000");
    }
    // Runs the rules on "request" (name, value pairs) of the profile of customer 1.
    long Run(const std::vector<std::pair<const char*, const char*>>& request) {
        const tSchemaMapClass* cls = ProfileClass();
        request_ = std::make_unique<CQXBeAttributeMap>();
        entry_ = std::make_unique<CQXBeAttributeMap>();
        cached_ = std::make_unique<CQXBeAttributeMap>();
        request_->SetObjectClass(cls);
        entry_->SetObjectClass(cls);
        for (const auto& [name, value] : request)
            request_->AddAttribute(name, std::vector<std::string>{value}, cls);
        // CheckProfileNumber refuses an entry without a customer id, so each run supplies customer
        // 1.
        entry_->AddAttribute("custprofid", std::vector<std::string>{"1"}, cls);
        err_ = std::make_unique<CQXldpErrorStr>();
        stmt_ = std::make_unique<CQXSQLStmt>(&sql_, true, 0);
        CQXBeOcValSysCustProf val(cls, nullptr, &sql_, err_.get(), stmt_.get(), entry_.get(), request_.get(),
                                  cached_.get(), false);
        return val.OnAfterModify();
    }
    // Keeps just the codes of level 0 entries, the level at which the validator adds its own.
    std::vector<long> Codes() {
        std::vector<long> out;
        for (const ErrEntry& e : qx::test::Entries(*err_))
            if (e.level == 0) out.push_back(e.code);
        return out;
    }
    std::string Events() {
        std::ifstream in(root_.path() / "log" / "events.log");
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::unique_ptr<CQXBeAttributeMap> request_, entry_, cached_;
    std::unique_ptr<CQXldpErrorStr> err_;
    std::unique_ptr<CQXSQLStmt> stmt_;
};

// The refused values cover a number outside the list (16, 121), an empty value, non-digits (x8,
// -8) and a text too long to convert (eleven nines).
TEST_F(SysCustProfTest, TheAlarmFilterTakesFiveValues) {
    const struct {
        const char* value;
        long want;
    } kCases[] = {{"0", 0},
                  {"8", 0},
                  {"24", 0},
                  {"56", 0},
                  {"120", 0},
                  {"16", 60690},
                  {"121", 60690},
                  {"", 60690},
                  {"x8", 60690},
                  {"-8", 60690},
                  {"99999999999", 60690}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(Run({{"alarmfilter", c.value}}), c.want);
        // The returned 60690 is the general constraint failure; 60606 is the code of the entry,
        // checked to be the only one at level 0.
        if (c.want != 0) {
            EXPECT_EQ(Codes(), std::vector<long>{60606});
        }
    }
}

TEST_F(SysCustProfTest, PrefixesConflictingWithAMailboxFailUnlessTheNameSearchPrefixIsCarriedOver) {
    EXPECT_EQ(Run({{"namesearchpfx", ""}}), 60690);
    EXPECT_EQ(Codes(), std::vector<long>{60605});
    // Mailbox 7000 does not begin with 69, so this prefix is free, while 70 below is its first two
    // digits.
    EXPECT_EQ(Run({{"namesearchpfx", "69"}}), 0);
    EXPECT_EQ(Run({{"namesearchpfx", "70"}}), 60692) << "a leading part of mailbox 7000";
    EXPECT_EQ(Run({{"ntwkbdcstpfx", "70"}}), 60692);
    EXPECT_EQ(Run({{"ntwkbdcstpfx", ""}}), 0) << "an empty network broadcast prefix is not checked";
    // Must come before the carried-over run, because the log keeps growing and the message would
    // then be found.
    EXPECT_EQ(Events().find("migrated with conflict"), std::string::npos);
    EXPECT_EQ(Run({{"namesearchpfx", "70"}, {"existingentry", "1"}}), 0);
    EXPECT_NE(Events().find("Name Dial prefix 70 migrated with conflict."), std::string::npos) << Events();
    // The same carried-over marker gives no relief here, as only CheckNameSearchPrefix looks at it
    // for a prefix conflict.
    EXPECT_EQ(Run({{"ntwkbdcstpfx", "70"}, {"existingentry", "1"}}), 60692) << "only the name-search prefix";
}

}  // namespace
