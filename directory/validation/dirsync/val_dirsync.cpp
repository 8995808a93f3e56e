// The synchronisation limits and the integrity errors of the synchronisation tables.
#include "directory/validation/dirsync/val_dirsync.h"

#include <new>

#include "directory/validation/val_factory.h"
#include "platform/trace/qxldptrace.h"

namespace {

constexpr long kSyncNoData = 54754;
constexpr long kColumnCannotBeNull = 54770;
constexpr long kInvalidForeignKey = 54771;
constexpr long kIndexNotUnique = 54772;
constexpr long kInvalidColumnValue = 54773;
constexpr long kPrimaryKeyNotUnique = 54774;
constexpr long kPrimaryKeyValueRef = 54775;
constexpr long kSyncNotFound = 60600;
constexpr long kSyncAlreadyExist = 60601;
constexpr long kSyncInUse = 60603;

struct Limit {
    int index;
    const char16_t* table;
    const char16_t* column;
    unsigned long max_rows;
    const char* attribute;
    const char* text;
    const char* trace;
};

const Limit kLimits[] = {
    {111, u"QXDirSyncServer", u"ServerID", kDirSyncMaxServers, "dirsyncserverid",
     "Max Number of External AD connections =5",
     "The number of dir sync connection has been exceeded 5 connections"},
    {113, u"QXDirSyncSchemaProf", u"SchemaProfID", kDirSyncMaxProfiles, "dirsyncschemaprofid",
     "Max Number of Profiles =50", "The number of dir sync Profiles has been exceeded 50 Profiles"},
    {114, u"QXDirSyncJob", u"JobID", kDirSyncMaxJobs, "dirsyncjobid", "Max Number of Tasks =50",
     "The number of dir sync tasks has been exceeded 50 Tasks"},
};

}  // namespace

long CQXBeOcValDirSync::CountValuesFromDB(const char16_t* table, const char16_t* column,
                                          unsigned long* count) {
    *count = 0;
    if (stmt_ == nullptr) return kValInternal;
    CQXSQLStmt::CAttrList columns;
    columns.Pushback(column);
    CQXSQLResult result;
    long rc = stmt_->Search(table, columns, nullptr, result, nullptr);
    if (rc == kSyncNoData) return 0;
    if (rc != 0) {
        tracer(0x10000, 1, "==> CQXBeOcValDirSync::CountValuesFromDB() failed. Error: %ld\n", rc);
        return rc;
    }
    for (long next = 0; next == 0; next = result.NextRow()) ++*count;
    return 0;
}

long CQXBeOcValDirSync::OnBeforeAdd() {
    const int index = class_ ? class_->GetIndex() : -1;
    for (const Limit& l : kLimits) {
        if (l.index != index) continue;
        unsigned long count = 0;
        // A table that cannot be counted cannot show that the limit holds: the add is refused.
        if (long rc = CountValuesFromDB(l.table, l.column, &count); rc != 0) return rc;
        if (count < l.max_rows) return 0;
        tracer(2, 0, "%s", l.trace);
        if (err_) err_->SetError(kValExcessLimit, 0, l.attribute, l.text, "");
        return kValExcessLimit;
    }
    return 0;
}

bool CQXBeOcValDirSync::TranslateSQLError(long& code, const std::string& text1, const std::string& text2,
                                          const std::string& text3, std::string& attr, std::string& out1,
                                          std::string&) {
    const int index = class_ ? class_->GetIndex() : -1;
    // A unique index's name comes as the first text or, from SQLite, the third.
    auto index_is = [&](const char* name) { return text1 == name || text3 == name; };
    switch (code) {
        case kColumnCannotBeNull:
            code = kBeNullValue;
            attr = text1;
            out1 = text2;
            return true;
        case kInvalidForeignKey:
            code = kSyncNotFound;
            if (index == 110) {
                attr = "dirsyncjobid";
                out1 = "DIRSYNCJOB";
            } else if (index == 112 || index == 114 || index == 115) {
                attr = "dirsyncschemaprofid";
                out1 = "DIRSYNCSCHEMAPROF";
            } else if (index == 113) {
                if (text1 == "QXDirSyncServer") attr = "dirsyncsrcsrvid";
                if (text1 == "QXDirSyncServer001") attr = "dirsyncdestsrvid";
                out1 = "DIRSYNCSERVER";
            }
            return true;
        case kIndexNotUnique:
            code = kSyncAlreadyExist;
            if (index_is("XAK1QXDirSyncServer")) attr = "dirsyncservername";
            if (index_is("XAK1QXDirSyncSchemaProf")) attr = "dirsyncschemaname";
            if (index_is("XAK1QXDirSyncJob")) attr = "dirsyncjobname";
            if (index_is("XAK2QXDirSyncEntryMap")) attr = "dirsyncsrcvalues";
            if (index_is("XAK1QXDirSyncEntryMap")) attr = "dirsyncdestvalues";
            return true;
        case kInvalidColumnValue:
            code = kBeInvalidValue;
            attr = text1;
            out1 = text2;
            return true;
        case kPrimaryKeyNotUnique:
            code = kSyncAlreadyExist;
            attr = text1;
            out1 = text2;
            return true;
        case kPrimaryKeyValueRef:
            code = kSyncInUse;
            if (index == 111) {
                if (text1 == "QXDirSyncServer") attr = "dirsyncsrcsrvid";
                if (text1 == "QXDirSyncServer001") attr = "dirsyncdestsrvid";
                out1 = "DIRSYNCSCHEMAPROF";
            } else if (index == 113) {
                attr = "dirsyncjobid";
                out1 = "DIRSYNCJOB";
            }
            return true;
        default:
            return false;
    }
}

int RegisterValDirSync() {
    return RegisterValCreator("CQXBeOcValDirSync", [](const ValArgs& a) -> CQXBeOcValBaseClass* {
        return new (std::nothrow) CQXBeOcValDirSync(a.cls, a.map, a.connection, a.err, a.stmt, a.entry,
                                                    a.request, a.cached, a.internal);
    });
}
