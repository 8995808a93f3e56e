// The address book's shared lookups, dialing rule and pattern fix.
#include "directory/objectclass/generic/oc_ab.h"

#include "platform/sql/qxsql.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace {

constexpr char kPrefix[] = "CQXBeOcAb: ";
constexpr long kUnwillingToPerform = 53;
constexpr long kOperationsError = 1;
// Retrieval failures go to the failure lines, everything else to the detail lines.
constexpr unsigned long kFailureMask = 0x10000;
constexpr int kFailureKind = 1;
constexpr unsigned long kDetailMask = 2;

}  // namespace

long CQXBeOcAb::GetESNAccessCodes(const char16_t* location, CQXSQLStmt* stmt, std::u16string& esn_code1,
                                  std::u16string& esn_code2, std::u16string& plan) {
    std::u16string where = u"Location=";
    long rc = CQXSQLStmt::FormatValue(kSqlTypeInteger, location ? location : u"", true, true, where);
    if (rc == 0 && stmt == nullptr) rc = QXldap_SQL_eInvalidArg;
    CQXSQLResultStr row;
    if (rc == 0) {
        CQXSQLStmt::CAttrList columns;
        columns.Pushback(u"ESN_AccessCode1");
        columns.Pushback(u"ESN_AccessCode2");
        columns.Pushback(u"DialPlan");
        CQXSQLErr err;
        rc = stmt->Search(u"QXMsgLocation", columns, where.c_str(), row, &err);
    }
    if (rc == 0) {
        // A NULL column reads as the empty text.
        row.GetDataStr(0, esn_code1);
        row.GetDataStr(1, esn_code2);
        row.GetDataStr(2, plan);
        return 0;
    }
    if (rc == QXldap_SQL_eNoData) {
        esn_code1.clear();
        esn_code2.clear();
        return 0;
    }
    tracer(kFailureMask, kFailureKind, "%sRetrieving ESN Ac failed. Error: %ld\n", kPrefix, rc);
    return kOperationsError;
}

long CQXBeOcAb::GetSMTPMailAddress(const char16_t* user_id, CQXSQLStmt* stmt, std::u16string& smtp) {
    const std::u16string id = user_id ? user_id : u"";
    std::u16string where = u"UserID=";
    long rc =
        id.empty() ? QXldap_SQL_eNoData : CQXSQLStmt::FormatValue(kSqlTypeBinary, id, true, true, where);
    if (rc == 0 && stmt == nullptr) rc = QXldap_SQL_eInvalidArg;
    CQXSQLResultObM row;
    if (rc == 0) {
        CQXSQLStmt::CAttrList columns;
        columns.Pushback(u"SMTPMailAddress");
        rc = stmt->Search(u"QXMBoxUser", columns, where.c_str(), row, nullptr);
    }
    if (rc == 0) {
        smtp.clear();
        row.GetDataStr(0, smtp);
        return 0;
    }
    if (rc == QXldap_SQL_eNoData) {
        tracer(kDetailMask, 0, "%sSMTPMailAddress not defined.\n", kPrefix);
        return kUnwillingToPerform;
    }
    tracer(kFailureMask, kFailureKind, "%sRetrieving SMTPMailAddress failed. Error: %ld\n", kPrefix, rc);
    return kOperationsError;
}

bool CQXBeOcAb::SelectDialingAddress(std::uint32_t requestor_plan, std::int32_t target_plan,
                                     bool mailboxes_match_dns, int* mode) {
    int chosen = kModeMailboxPrefix;
    switch (requestor_plan) {
        case 0:
            if (target_plan != 0) return false;
            chosen = kModeMailboxPrefix;
            break;
        case 1:
            if (target_plan == 2) return false;
            chosen = target_plan & 1;
            break;
        case 2:
            if (target_plan == 1) return false;
            chosen = target_plan & 2;
            break;
        case 3:
            // A target that dials both is reached by ESN.
            chosen = target_plan == 3 ? kModeEsn : target_plan & 3;
            break;
        default:
            return false;
    }
    if (!mailboxes_match_dns) chosen = kModeMailboxPrefix;
    if (mode) *mode = chosen;
    return true;
}

void CQXBeOcAb::FixLikeAll(std::u16string& where) {
    static constexpr std::u16string_view kLikeAll = u"Like '%*%'";
    const std::size_t p = where.find(u'%');
    if (p == std::u16string::npos || p < 6) return;
    const std::size_t n = where.size();
    if (n < p + 3) return;
    if (where.compare(p - 6, kLikeAll.size(), kLikeAll) != 0) return;
    where = where.substr(0, p - 6) + u"Like '%'" + where.substr(p + 4);
}
