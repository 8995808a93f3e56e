#include "address/sql_net_directory.h"

#include <memory>

#include "address/nad/nad_records.h"
#include "address/qxadd_fault.h"
#include "platform/sql/qxsql.h"
#include "platform/text/text.h"

namespace qx::address {
namespace {

// The kinds in the order the code list reads them.
constexpr std::uint32_t kKindOrder[] = {kQXadd_CodeMbox, kQXadd_CodeCdp, kQXadd_CodeEsn, kQXadd_CodeSmtp};

std::uint32_t Number(const CQXSQLResultObM& rows, int i) {
    long long v = 0;
    if (rows.GetInteger(i, v) != 0 || v < 0 || v > 0xFFFFFFFFll) return 0;
    return static_cast<std::uint32_t>(v);
}

std::u16string Text(const CQXSQLResultObM& rows, int i) {
    std::u16string v;
    if (rows.GetDataStr(i, v) != 0) v.clear();
    return v;
}

// Appends "name=value" with the value as a literal.
bool Term(std::u16string* cond, const char16_t* name, int type, std::u16string_view value) {
    if (!cond->empty()) *cond += u" AND ";
    *cond += name;
    *cond += u"=";
    return CQXSQLStmt::FormatValue(type, value, true, true, *cond) == 0;
}

// One connection per read; false after the reader's "LDAP Connect failed." report.
bool Connect(const std::u16string& source, const char* reader, std::unique_ptr<CQXSQL>* sql) {
    auto conn = std::make_unique<CQXSQL>();
    long rc = conn->Init(source.c_str(), u"qxlocator", false);
    if (rc != 0) {
        QXadd_FaultReport(reader, "LDAP Connect failed.", QXadd_kFaultEvent, static_cast<QXadd_tStatus>(rc));
        return false;
    }
    *sql = std::move(conn);
    return true;
}

// Runs the search; 0 with rows, 54754 for none, else reports "message" with the condition.
long Search(CQXSQL* sql, const char16_t* table, std::initializer_list<const char16_t*> columns,
            const std::u16string& cond, const char16_t* order, const char* message, CQXSQLResultObM* rows) {
    CQXSQLStmt::CAttrList list;
    for (const char16_t* c : columns) list.Pushback(c);
    CQXSQLStmt stmt(sql, true, 0);
    long rc = stmt.Search(table, list, cond.empty() ? nullptr : cond.c_str(), false, order, *rows, nullptr);
    if (rc != 0 && rc != QXldap_SQL_eNoData)
        QXadd_FaultReport(message, qx::text::ToUtf8(cond).c_str(), QXadd_kFaultEvent,
                          static_cast<QXadd_tStatus>(rc));
    return rc;
}

}  // namespace

QXadd_tStatus SqlNetworkDirectory::GetGeneralConfig(std::uint32_t profile, NetGeneralConfig* out) {
    if (out == nullptr) return QXadd_eBAD_PARAMETER;
    std::unique_ptr<CQXSQL> sql;
    if (!Connect(source_, "QXadd_netGetGeneralConfig", &sql)) return QXadd_eFAILED;
    std::u16string cond;
    if (!Term(&cond, u"CustID", kSqlTypeInteger, qx::text::FormatUInt(profile))) return QXadd_eBAD_PARAMETER;
    CQXSQLResultObM rows;
    long rc =
        Search(sql.get(), u"QXGeneralDelivery", {u"LocalServerID", u"LocalPrimeLocation", u"GRServerID"},
               cond, nullptr, "QXadd_netGetGeneralConfig - LDAP search failed.", &rows);
    if (rc == QXldap_SQL_eNoData) return QXadd_eNOT_FOUND;
    if (rc != 0) return QXadd_eFAILED;
    out->localserverid = Number(rows, 0);
    out->localprimeloc = Text(rows, 1);
    out->grserverid = Number(rows, 2);
    return QXadd_eOK;
}

QXadd_tStatus SqlNetworkDirectory::GetLocationList(std::vector<NetLocation>* out) {
    if (out == nullptr) return QXadd_eBAD_PARAMETER;
    std::unique_ptr<CQXSQL> sql;
    if (!Connect(source_, "QXadd_netGetLocationList", &sql)) return QXadd_eFAILED;
    CQXSQLResultObM rows;
    long rc = Search(sql.get(), u"QXMsgLocation", {u"Location", u"ServerId", u"ESN_AccessCode1", u"DialPlan"},
                     u"", u"Location", "QXadd_netGetLocationList - LDAP search failed.", &rows);
    if (rc == QXldap_SQL_eNoData) return QXadd_eOK;
    if (rc != 0) return QXadd_eFAILED;
    do {
        if (out->size() >= kMaxNetRecords) {
            QXadd_FaultReport("QXadd_netGetLocationList", "too many locations", QXadd_kFaultEvent,
                              QXadd_eFAILED);
            return QXadd_eFAILED;
        }
        NetLocation loc;
        loc.locationid = Text(rows, 0);
        loc.netwsrvid = Number(rows, 1);
        loc.esnac = Text(rows, 2);
        loc.dialplan = Number(rows, 3);
        out->push_back(std::move(loc));
    } while (rows.NextRow() == 0);
    return QXadd_eOK;
}

QXadd_tStatus SqlNetworkDirectory::GetServer(std::uint32_t id, NetServer* out, bool* found) {
    if (out == nullptr || found == nullptr) return QXadd_eBAD_PARAMETER;
    *found = false;
    std::unique_ptr<CQXSQL> sql;
    if (!Connect(source_, "QXadd_netGetServerList", &sql)) return QXadd_eFAILED;
    std::u16string cond;
    if (!Term(&cond, u"ServerID", kSqlTypeInteger, qx::text::FormatUInt(id))) return QXadd_eBAD_PARAMETER;
    CQXSQLResultObM rows;
    long rc = Search(sql.get(), u"QXMsgServer", {u"ServerID", u"FQDN"}, cond, nullptr,
                     "QXadd_netGetServerList - LDAP search failed.", &rows);
    if (rc == QXldap_SQL_eNoData) return QXadd_eOK;
    if (rc != 0) return QXadd_eFAILED;
    out->netwsrvid = Number(rows, 0);
    out->netwsrvfqdn = Text(rows, 1);
    *found = true;
    return QXadd_eOK;
}

QXadd_tStatus SqlNetworkDirectory::GetCodeList(const std::u16string& location, std::uint32_t kinds,
                                               std::size_t max, std::vector<NetCode>* out) {
    if (out == nullptr) return QXadd_eBAD_PARAMETER;
    if (max == 0) return QXadd_eOK;
    std::unique_ptr<CQXSQL> sql;
    if (!Connect(source_, "QXadd_netGetCodeList", &sql)) return QXadd_eFAILED;
    QXadd_tStatus status = QXadd_eOK;
    for (std::uint32_t kind : kKindOrder) {
        if ((kinds & kind) == 0) continue;
        std::u16string cond;
        if ((!location.empty() && !Term(&cond, u"Location", kSqlTypeInteger, location)) ||
            !Term(&cond, u"Type", kSqlTypeInteger, qx::text::FormatUInt(kind)))
            return QXadd_eBAD_PARAMETER;
        CQXSQLResultObM rows;
        long rc = Search(sql.get(), u"QXCodes", {u"Location", u"Code", u"Overlap"}, cond, u"Location, CodeID",
                         "QXadd_netGetCodeList - LDAP search failed.", &rows);
        status = rc == 0 || rc == QXldap_SQL_eNoData ? QXadd_eOK : QXadd_eFAILED;
        if (rc != 0) continue;
        do {
            if (out->size() >= max || out->size() >= kMaxNetRecords) return status;
            NetCode code;
            code.locationid = Text(rows, 0);
            code.code = Text(rows, 1);
            code.kind = kind;
            code.overlap = static_cast<std::uint16_t>(Number(rows, 2));
            out->push_back(std::move(code));
        } while (rows.NextRow() == 0);
    }
    return status;
}

}  // namespace qx::address
