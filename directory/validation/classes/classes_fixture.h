// Test fixture of the class validators: the directory's database (data/db/tarn.sql
// through the number-space fixture), a schema map with the classes they serve,
// request and entry maps from "name=v1|v2;name=v" texts. Header-only.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "directory/validation/classes/val_classes.h"
#include "directory/validation/numbering/numbering_fixture.h"
#include "directory/validation/val_test_util.h"

namespace qx::test {

// Builds the schema source text: nine tables, then one class line for each index from 0 to 130.
// The table numbers passed to "cls" below refer to these table lines, so renumbering one means
// changing both.
inline std::string ClassesSchemaSource() {
    std::string s =
        "table 1 QXMBoxUser\n"
        "table 2 QXHolidays\n"
        "table 3 QXVFProfile\n"
        "table 4 QXVFField\n"
        "table 5 KWTTSLanguage\n"
        "table 6 QXRPList\n"
        "table 7 QXRPCodes\n"
        "table 8 QXPdl\n"
        "table 9 KWASDN\n";
    // Appends one class with its attributes to "s". "name=Column" binds the attribute to that
    // column of "table"; a bare name gives an attribute without table or column. With table 2,
    // "holidayid=HolidayID" becomes "attr holidayid table=2 column=HolidayID".
    auto cls = [&](int index, const char* name, int table, std::vector<std::string> attrs) {
        s += "class " + std::to_string(index) + " " + name + " kind=2 rights=FFFF\n";
        for (const std::string& a : attrs) {
            auto eq = a.find('=');
            if (eq == std::string::npos) {
                s += "attr " + a + "\n";
                continue;
            }
            s += "attr " + a.substr(0, eq) + " table=" + std::to_string(table) +
                 " column=" + a.substr(eq + 1) + "\n";
        }
        // The first attribute listed names the class, so the order of the lists matters and a list
        // must not be empty. Without a "=", find gives npos and substr keeps the whole name.
        s += std::string("naming ") + name + " " + attrs.front().substr(0, attrs.front().find('=')) + "\n";
    };
    // The index passed to "cls" repeats the case label and must agree with it, since
    // ClassesTest::Make looks classes up by index.
    for (int i = 0; i <= 130; ++i) {
        switch (i) {
            case 5:
                cls(5, "APPSERVICEPROFILE", 9, {"accessdnid=AccessDNID", "serviceacdn=ServiceAcDN"});
                break;
            case 12:
                cls(12, "ATSPSWITCH", 1,
                    {"atspswitchid=SwitchID", "switchtype=SwitchType", "switchsubtype=SwitchSubType"});
                break;
            case 32:
                cls(32, "FAULTSERVER", 1, {"faultserverid=FaultServerID", "severity=Severity"});
                break;
            case 47:
                cls(47, "HOLIDAY", 2,
                    {"holidayid=HolidayID", "holidaycustid=CustID", "holidayname=Name",
                     "holidaydate=HolidayDate"});
                break;
            case 62:
                cls(62, "MTSPSWITCH", 1,
                    {"mtspswitchid=SwitchID", "switchtype=SwitchType", "switchsubtype=SwitchSubType"});
                break;
            case 74:
                // The last four attributes have no column in the table: they can be given in a
                // request or entry text but are not mapped to stored data.
                cls(74, "PERSONALDISTRLIST", 8,
                    {"pdlid=PDLNumber", "userid=UserID", "pdlname=PDLTextName", "memberslist=PDLAddressList",
                     "numberofmembers=NumberOfMembers", "spokennamerecorded=SpokenNameRecorded",
                     "intmembertype", "membermboxid", "myqvpdlmemberdata", "existingentry"});
                break;
            case 76:
                cls(76, "RESTRICTIONPERMISSION", 6,
                    {"rplid=RPLId", "rplname=RPLName", "customerid=CustID", "existingentry"});
                break;
            case 77:
                cls(77, "SECURITYPROF", 1,
                    {"securityprofid=CustID", "caem_rpl=CAEMRPL", "usermonactvalue", "ipadrmonactvalue",
                     "fqdnmonactvalue"});
                break;
            case 78:
                cls(78, "SDLHEADER", 1,
                    {"sdlid=MailboxID", "sdladdress=MailboxNum", "entryname=EntryName", "sdltype=SDLType",
                     "sdlmemberid", "usersearchfilter", "customerid=CustID", "existingentry"});
                break;
            case 103:
                cls(103, "TTSLANGUAGE", 5, {"ttslangid=TTSLangID", "ttslangenable=TTSLangEnable"});
                break;
            case 126:
                cls(126, "VFPROFILE", 3, {"vfprofid=VFProfID", "vfid=VFID", "vftitle=Title"});
                break;
            case 127:
                cls(127, "VFFIELD", 4, {"vffieldid=VFFieldID", "vfprofid=VFProfID"});
                break;
            default:
                // Indexes that are not served here still get a class line, with a placeholder name
                // and no attributes, so the numbering has no gaps.
                s += "class " + std::to_string(i) + " RES" + std::to_string(i) + " kind=0\n";
        }
    }
    return s;
}

// Builds the map on the first call and shares it among all tests of the process. The statics are
// initialised in the order written, so the compiled schema is written before the map object is
// constructed; keep "file" first. Neither object is deleted, so class pointers taken from the map
// are not cut off by destruction at exit. The load check runs on every call, so each test that
// uses a map that failed to load reports it.
inline CQXldapSchemaMap* ClassesMap() {
    static MapFile* file = [] {
        auto* f = new MapFile();
        f->Write(Compile(ClassesSchemaSource()));
        return f;
    }();
    static CQXldapSchemaMap* map = new CQXldapSchemaMap();
    (void)file;
    EXPECT_TRUE(CQXldapSchemaMap::IsLoaded()) << CQXldapSchemaMap::LoadStatus().message();
    return map;
}

// Owns what a validator is given: the request, entry and cached attribute maps, the error text and
// the statement. Tests get the validator itself from Make and read the collected errors through
// Errors.
class ClassesTest : public NumberingDb {
  protected:
    static void Fill(CQXBeAttributeMap& map, const tSchemaMapClass* cls, const std::string& spec) {
        FillAttributes(map, cls, spec);
    }
    // Builds a validator of type V for the class at "index", with maps filled from the two texts.
    // It receives raw pointers to the fixture's members, and each call replaces those members, so
    // a validator from an earlier Make must not be used after the next one.
    template <typename V>
    std::unique_ptr<V> Make(int index, const std::string& request, const std::string& entry = "") {
        const tSchemaMapClass* cls = nullptr;
        EXPECT_EQ(ClassesMap()->GetClassByIndex(index, &cls), 0) << index;
        request_ = std::make_unique<CQXBeAttributeMap>();
        entry_ = std::make_unique<CQXBeAttributeMap>();
        // Handed over without attributes: only the request and the entry are filled from texts.
        cached_ = std::make_unique<CQXBeAttributeMap>();
        Fill(*request_, cls, request);
        Fill(*entry_, cls, entry);
        err_ = std::make_unique<CQXldpErrorStr>();
        stmt_ = std::make_unique<CQXSQLStmt>(&sql_, false, 1);
        return std::make_unique<V>(cls, ClassesMap(), &sql_, err_.get(), stmt_.get(), entry_.get(),
                                   request_.get(), cached_.get(), false);
    }
    std::vector<ErrEntry> Errors() { return Entries(*err_); }
    // Rows written beside the operation: its statement (and transaction) ends first.
    void Exec(const std::string& sql) {
        // Leaves stmt_ null, so the statement pointer given to an earlier validator is dead from
        // here on; call Make again before validating. The base call is qualified because this
        // method hides the one it forwards to.
        stmt_.reset();
        NumberingDb::Exec(sql);
    }

    // Members are destroyed in reverse order: the statement goes first, then the error text, then
    // the maps, all before the base part of the fixture.
    std::unique_ptr<CQXBeAttributeMap> request_, entry_, cached_;
    std::unique_ptr<CQXldpErrorStr> err_;
    std::unique_ptr<CQXSQLStmt> stmt_;
};

}  // namespace qx::test
