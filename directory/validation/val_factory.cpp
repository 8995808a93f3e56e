// The validator factory and its registration table.
#include "directory/validation/val_factory.h"

#include <cstring>
#include <new>

#include "platform/trace/qxldptrace.h"

namespace {

// Maps an inclusive range of object-class indexes to a validator. The name is the key for
// registration and may occur in several rows; creator stays null until one is registered.
struct Row {
    int first;
    int last;
    const char* name;
    bool takes_internal;
    ValCreator creator;
};

// The ranges do not overlap, so the order of rows does not affect the lookup. CQXBeOcValMsgRule
// needs two rows because 108 and 116 are not adjacent. The table is not const, as registration
// writes to it.
Row g_rows[] = {
    {5, 5, "CQXBeOcValAppServiceProfile", false, nullptr},
    {12, 12, "CQXBeOcValATSPSwitch", false, nullptr},
    {23, 23, "CQXBeOcValUser", true, nullptr},
    {25, 25, "CQXBeOcValUserTemplate", false, nullptr},
    {26, 26, "CQXBeOcValCOS", false, nullptr},
    {29, 29, "CQXBeOcValDialTranDefaults", false, nullptr},
    {30, 30, "CQXBeOcValEMailAccount", false, nullptr},
    {31, 31, "CQXBeOcValEMailServer", false, nullptr},
    {32, 33, "CQXBeOcValFaultServer", false, nullptr},
    {47, 47, "CQXBeOcValHoliday", false, nullptr},
    {62, 62, "CQXBeOcValMTSPSwitch", false, nullptr},
    {66, 66, "CQXBeOcValNetwDelivProf", false, nullptr},
    {67, 67, "CQXBeOcValNetwLocation", false, nullptr},
    {68, 68, "CQXBeOcValNetwSrvrConfig", false, nullptr},
    {73, 73, "CQXBeOcValOutcalling", false, nullptr},
    {74, 74, "CQXBeOcValPersonalDL", false, nullptr},
    {76, 76, "CQXBeOcValRPL", false, nullptr},
    {77, 77, "CQXBeOcValSecurityProf", false, nullptr},
    {78, 78, "CQXBeOcValSDL", false, nullptr},
    {83, 83, "CQXBeOcValSysCustProf", false, nullptr},
    {93, 93, "CQXBeOcValNotifService", false, nullptr},
    {103, 103, "CQXBeOcValTTSLanguage", false, nullptr},
    {108, 108, "CQXBeOcValMsgRule", true, nullptr},
    {116, 116, "CQXBeOcValMsgRule", true, nullptr},
    {110, 115, "CQXBeOcValDirSync", false, nullptr},
    {126, 127, "CQXBeOcValVF", false, nullptr},
    {128, 128, "CQXBeOcValRNTarget", true, nullptr},
};

// Index 113 finds the row 110 to 115; index 109 lies in no range and gives null, which leaves the
// choice to the storage kind.
const Row* RowOf(int index) {
    for (const Row& row : g_rows)
        if (index >= row.first && index <= row.last) return &row;
    return nullptr;
}

}  // namespace

int RegisterValCreator(const char* validator_name, ValCreator creator) {
    int n = 0;
    // Runs through the whole table without stopping at a match, so that every row sharing the name
    // gets the creator. Passing a null creator returns those rows to the plain validator.
    for (Row& row : g_rows) {
        if (std::strcmp(row.name, validator_name) != 0) continue;
        row.creator = creator;
        ++n;
    }
    return n;
}

// Requires a non-null class. It answers the row's name even when no creator is registered, so it
// can differ from the validator named in the factory's trace.
const char* ValFactoryClassName(const tSchemaMapClass* cls) {
    if (const Row* row = RowOf(cls->GetIndex())) return row->name;
    return cls->GetStorageKind() == kStorageSql ? "CQXBeOcValDb" : "CQXBeOcValBaseClass";
}

CQXBeOcValBaseClass* CQXBeOcValFactory(const tSchemaMapClass* cls, CQXldapSchemaMap* map, CQXSQL* connection,
                                       CQXldpErrorStr* err, CQXSQLStmt* stmt, CQXBeAttributeMap* entry,
                                       CQXBeAttributeMap* request, CQXBeAttributeMap* cached, bool internal) {
    if (cls == nullptr) return nullptr;
    const Row* row = RowOf(cls->GetIndex());
    CQXBeOcValBaseClass* v = nullptr;
    if (row) {
        // A creator sees the internal flag only if its row takes it; for index 26 it is false
        // whatever the caller passed.
        ValArgs args{
            cls, map, connection, err, stmt, entry, request, cached, row->takes_internal && internal};
        v = row->creator ? row->creator(args)
                         : new (std::nothrow)
                               CQXBeOcValDb(cls, map, connection, err, stmt, entry, request, cached, false);
    } else if (cls->GetStorageKind() == kStorageSql) {
        v = new (std::nothrow) CQXBeOcValDb(cls, map, connection, err, stmt, entry, request, cached, false);
    } else {
        v = new (std::nothrow) CQXBeOcValBaseClass(cls, map, connection, err, entry, request, cached, false);
    }
    // Null can come from a failed allocation or from a registered creator, and both are passed on
    // to the caller untraced.
    if (v == nullptr) return nullptr;
    // A row whose validator is not built yet is served by the plain one, and says so.
    const char* name = row && row->creator ? row->name : row ? "CQXBeOcValDb" : ValFactoryClassName(cls);
    tracer(2, 0, "CQXBeOcValFactory: %s -> %s", cls->GetName(), name);
    return v;
}
