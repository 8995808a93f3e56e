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
    long rc = Search(sql.get(), u"QXGeneralDelivery",
                     {u"LocalServerID", u"LocalPrimeLocation", u"GRServerID", u"EnableSSL", u"SendWithSSL"},
                     cond, nullptr, "QXadd_netGetGeneralConfig - LDAP search failed.", &rows);
    if (rc == QXldap_SQL_eNoData) return QXadd_eNOT_FOUND;
    if (rc != 0) return QXadd_eFAILED;
    out->localserverid = Number(rows, 0);
    out->localprimeloc = Text(rows, 1);
    out->grserverid = Number(rows, 2);
    out->enablessl = Number(rows, 3) != 0 ? 1 : 0;
    out->sendwithssl = Number(rows, 4) != 0 ? 1 : 0;
    return QXadd_eOK;
}

QXadd_tStatus SqlNetworkDirectory::GetLocationList(std::vector<NetLocation>* out) {
    if (out == nullptr) return QXadd_eBAD_PARAMETER;
    std::unique_ptr<CQXSQL> sql;
    if (!Connect(source_, "QXadd_netGetLocationList", &sql)) return QXadd_eFAILED;
    CQXSQLResultObM rows;
    long rc =
        Search(sql.get(), u"QXMsgLocation",
               {u"Location", u"ServerId", u"ESN_AccessCode1", u"DialPlan", u"LegacyLocationId", u"LocationSN",
                u"LocationSNRecorded", u"MailboxesMatchDNs", u"MaxMbxDigits", u"DialingPrefix"},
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
        loc.legacylocationid = Number(rows, 4);
        loc.locationsn = Text(rows, 5);
        loc.locationsnrecorded = Number(rows, 6) != 0 ? 1 : 0;
        loc.mbxmatchdns = Number(rows, 7) != 0 ? 1 : 0;
        loc.maxmbxdigits = static_cast<std::uint16_t>(Number(rows, 8));
        loc.dialingpfx = Text(rows, 9);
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
    long rc = Search(sql.get(), u"QXMsgServer", {u"ServerID", u"FQDN", u"LegacySiteID", u"SSLPortNum"}, cond,
                     nullptr, "QXadd_netGetServerList - LDAP search failed.", &rows);
    if (rc == QXldap_SQL_eNoData) return QXadd_eOK;
    if (rc != 0) return QXadd_eFAILED;
    out->netwsrvid = Number(rows, 0);
    out->netwsrvfqdn = Text(rows, 1);
    out->legacysiteid = Number(rows, 2);
    out->sslportnum = Number(rows, 3);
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

namespace {

// The columns of one row of "table" whose CustID is "customer", in "values"
// (empty texts when the customer has no row). False after a report.
bool CustomerRow(CQXSQL* sql, const char16_t* table, std::initializer_list<const char16_t*> columns,
                 std::uint32_t customer, const char* message, std::vector<std::u16string>* values) {
    values->assign(columns.size(), std::u16string());
    std::u16string cond;
    if (!Term(&cond, u"CustID", kSqlTypeInteger, qx::text::FormatUInt(customer))) return false;
    CQXSQLResultObM rows;
    long rc = Search(sql, table, columns, cond, nullptr, message, &rows);
    if (rc == QXldap_SQL_eNoData) return true;
    if (rc != 0) return false;
    for (std::size_t i = 0; i < columns.size(); ++i) (*values)[i] = Text(rows, static_cast<int>(i));
    return true;
}

// The mailbox number of the user the profile column "id_column" names (empty when none).
bool ProfileMailbox(CQXSQL* sql, const char16_t* id_column, std::uint32_t customer, const char* message,
                    std::u16string* out) {
    out->clear();
    std::u16string inner;
    if (!Term(&inner, u"CustID", kSqlTypeInteger, qx::text::FormatUInt(customer))) return false;
    const std::u16string cond =
        u"UserID = (SELECT " + std::u16string(id_column) + u" FROM QXCustProf WHERE " + inner + u")";
    CQXSQLResultObM rows;
    long rc = Search(sql, u"QXMBoxUser", {u"MailboxNum"}, cond, nullptr, message, &rows);
    if (rc == QXldap_SQL_eNoData) return true;
    if (rc != 0) return false;
    *out = Text(rows, 0);
    return true;
}

}  // namespace

QXadd_tStatus SqlNetworkDirectory::GetSystemSettings(std::uint32_t customer, NetSettingsPart part,
                                                     NetSystemSettings* out) {
    if (out == nullptr) return QXadd_eBAD_PARAMETER;
    std::unique_ptr<CQXSQL> sql;
    std::vector<std::u16string> v;
    switch (part) {
        case NetSettingsPart::kAmis:
            if (!Connect(source_, "QXadd_netGetAMISConfig", &sql)) return QXadd_eFAILED;
            if (!CustomerRow(sql.get(), u"QXAMISDelivery", {u"AMISprefix"}, customer,
                             "QXadd_netGetAMISConfig - LDAP search failed.", &v))
                return QXadd_eFAILED;
            out->amispfx = v[0];
            return QXadd_eOK;
        case NetSettingsPart::kSmtp:
            if (!Connect(source_, "QXadd_netGetSMTPConfig", &sql)) return QXadd_eFAILED;
            if (!CustomerRow(sql.get(), u"QXSMTPDelivery", {u"SMTPprefix"}, customer,
                             "QXadd_netGetSMTPConfig - LDAP search failed.", &v))
                return QXadd_eFAILED;
            out->smtppfx = v[0];
            if (!CustomerRow(sql.get(), u"QXGeneralDelivery", {u"SMTPProxyName", u"PostmasterName"}, customer,
                             "QXadd_netGetSMTPConfig - LDAP search failed.", &v))
                return QXadd_eFAILED;
            out->smtpproxyname = v[0];
            out->postmastername = v[1];
            return QXadd_eOK;
        case NetSettingsPart::kBroadcast:
            if (!Connect(source_, "QXadd_netGetBDLInfo", &sql)) return QXadd_eFAILED;
            if (!CustomerRow(sql.get(), u"QXCustProf", {u"ntwrkbdcstnum"}, customer,
                             "QXadd_netGetBDLInfo - LDAP search failed.", &v) ||
                !ProfileMailbox(sql.get(), u"BdcstMbxID", customer,
                                "QXadd_netGetBDLInfo - LDAP search failed.", &out->bdcstmbxnum) ||
                !ProfileMailbox(sql.get(), u"GRBdcstMbxID", customer,
                                "QXadd_netGetBDLInfo - LDAP search failed.", &out->grbdcstmbxnum))
                return QXadd_eFAILED;
            out->ntwkbdcstpfx = v[0];
            return QXadd_eOK;
        case NetSettingsPart::kPrefixes: {
            if (!Connect(source_, "QXadd_netGetPrefixes", &sql)) return QXadd_eFAILED;
            std::vector<std::u16string> codes;
            if (!CustomerRow(sql.get(), u"QXPrefixes",
                             {u"Prefix1", u"Prefix2", u"Prefix3", u"Prefix4", u"Prefix5"}, customer,
                             "QXadd_netGetPrefixes - LDAP search failed.", &v) ||
                !CustomerRow(
                    sql.get(), u"QXDTTDelivery",
                    {u"DTTDialCode1", u"DTTDialCode2", u"DTTDialCode3", u"DTTDialCode4", u"DTTDialCode5"},
                    customer, "QXadd_netGetPrefixes - LDAP search failed.", &codes))
                return QXadd_eFAILED;
            for (int i = 0; i < 5; ++i) {
                out->dttpfx[i] = v[i];
                out->dttdialcode[i] = codes[i];
            }
            return QXadd_eOK;
        }
        case NetSettingsPart::kDialingDefaults:
            if (!Connect(source_, "QXadd_net_GetDialingDefaults", &sql)) return QXadd_eFAILED;
            if (!CustomerRow(sql.get(), u"QXDialTranDefaults",
                             {u"LocalPrefix", u"LongDistancePrefix", u"InternationalPrefix", u"ESNPrefix",
                              u"CountryCode", u"LocalAreaCode", u"CaptureCLID", u"UnknownDNType"},
                             customer, "QXadd_net_GetDialingDefaults - LDAP search failed.", &v))
                return QXadd_eFAILED;
            out->localpfx = v[0];
            out->longdistancepfx = v[1];
            out->intnlpfx = v[2];
            out->esnpfx = v[3];
            out->countrycode = v[4];
            out->localareacode = v[5];
            out->captureclid = qx::text::ParseUInt(v[6]).value_or(0) != 0 ? 1 : 0;
            out->unknowndntype = static_cast<std::uint16_t>(qx::text::ParseUInt(v[7]).value_or(0));
            return QXadd_eOK;
        case NetSettingsPart::kNameSearch:
            if (!Connect(source_, "LDAPSearchNameSearchPfx", &sql)) return QXadd_eFAILED;
            if (!CustomerRow(sql.get(), u"QXCustProf", {u"NameSearchPfx"}, customer,
                             "LDAPSearchNameSearchPfx - LDAP search failed.", &v))
                return QXadd_eFAILED;
            out->namesearchpfx = v[0];
            return QXadd_eOK;
    }
    return QXadd_eBAD_PARAMETER;
}

QXadd_tStatus SqlNetworkDirectory::GetServerConnection(std::uint32_t from, std::uint32_t to,
                                                       std::uint32_t* protocol, bool* found) {
    if (protocol == nullptr || found == nullptr) return QXadd_eBAD_PARAMETER;
    *protocol = 0;
    *found = false;
    std::unique_ptr<CQXSQL> sql;
    if (!Connect(source_, "QXadd_netGetServerConnectionList", &sql)) return QXadd_eFAILED;
    std::u16string cond;
    if (!Term(&cond, u"SourceServerId", kSqlTypeInteger, qx::text::FormatUInt(from)) ||
        !Term(&cond, u"DestinationServerId", kSqlTypeInteger, qx::text::FormatUInt(to)))
        return QXadd_eBAD_PARAMETER;
    CQXSQLResultObM rows;
    long rc = Search(sql.get(), u"QXServerConnection", {u"Protocol"}, cond, nullptr,
                     "QXadd_netGetServerConnectionList - LDAP search failed.", &rows);
    if (rc == QXldap_SQL_eNoData) return QXadd_eOK;
    if (rc != 0) return QXadd_eFAILED;
    *protocol = Number(rows, 0);
    *found = true;
    return QXadd_eOK;
}

QXadd_tStatus SqlNetworkDirectory::GetOpenSmtpList(std::uint32_t customer, std::vector<NetOpenSmtp>* out) {
    if (out == nullptr) return QXadd_eBAD_PARAMETER;
    out->clear();
    std::unique_ptr<CQXSQL> sql;
    if (!Connect(source_, "QXadd_netGetSMTPList", &sql)) return QXadd_eFAILED;
    std::u16string cond;
    if (!Term(&cond, u"CustID", kSqlTypeInteger, qx::text::FormatUInt(customer))) return QXadd_eBAD_PARAMETER;
    CQXSQLResultObM rows;
    long rc = Search(sql.get(), u"QXSMTPServer", {u"FQDN", u"Prefix"}, cond, u"SMTPServerId",
                     "QXadd_netGetSMTPList - LDAP search failed.", &rows);
    if (rc == QXldap_SQL_eNoData) return QXadd_eOK;
    if (rc != 0) return QXadd_eFAILED;
    do {
        if (out->size() >= kMaxNetRecords) break;
        out->push_back(NetOpenSmtp{Text(rows, 0), Text(rows, 1)});
    } while (rows.NextRow() == 0);
    return QXadd_eOK;
}

QXadd_tStatus SqlNetworkDirectory::GetAreaCodeList(std::uint32_t customer, std::size_t max,
                                                   std::vector<NetAreaCode>* out) {
    if (out == nullptr) return QXadd_eBAD_PARAMETER;
    out->clear();
    if (max == 0) return QXadd_eOK;
    std::unique_ptr<CQXSQL> sql;
    if (!Connect(source_, "QXadd_netGetAreaCodeList", &sql)) return QXadd_eFAILED;
    std::u16string cond;
    if (!Term(&cond, u"CustID", kSqlTypeInteger, qx::text::FormatUInt(customer))) return QXadd_eBAD_PARAMETER;
    CQXSQLResultObM rows;
    long rc = Search(sql.get(), u"QXDialTranslation", {u"AreaCode", u"DefinedPrefix", u"DefaultPrefix"}, cond,
                     u"AreaCode", "QXadd_netGetAreaCodeList - LDAP search failed.", &rows);
    if (rc == QXldap_SQL_eNoData) return QXadd_eOK;
    if (rc != 0) return QXadd_eFAILED;
    do {
        if (out->size() >= max || out->size() >= kMaxNetRecords) break;
        out->push_back(NetAreaCode{Text(rows, 0), Text(rows, 1), Text(rows, 2)});
    } while (rows.NextRow() == 0);
    return QXadd_eOK;
}

QXadd_tStatus SqlNetworkDirectory::GetExchangeList(std::uint32_t customer, const std::u16string& areacode,
                                                   std::vector<std::u16string>* out) {
    if (out == nullptr) return QXadd_eBAD_PARAMETER;
    out->clear();
    (void)customer;  // an area code is one customer's; its exchange rows carry no customer
    if (areacode.empty()) return QXadd_eOK;
    std::unique_ptr<CQXSQL> sql;
    if (!Connect(source_, "QXadd_netGetExchangeList", &sql)) return QXadd_eFAILED;
    std::u16string cond;
    if (!Term(&cond, u"AreaCode", kSqlTypeVarChar, areacode)) return QXadd_eBAD_PARAMETER;
    CQXSQLResultObM rows;
    long rc = Search(sql.get(), u"QXExchangeCode", {u"ExchangeCode"}, cond, u"ExchangeCodeID",
                     "QXadd_netGetExchangeList - LDAP search failed.", &rows);
    if (rc == QXldap_SQL_eNoData) return QXadd_eOK;
    if (rc != 0) return QXadd_eFAILED;
    do {
        if (out->size() >= kMaxNetRecords) break;
        out->push_back(Text(rows, 0));
    } while (rows.NextRow() == 0);
    return QXadd_eOK;
}

}  // namespace qx::address
