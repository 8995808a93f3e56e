// The message rules' recipient address: outside the network, or a local
// mailbox reached through an open VPIM address or a VPIM network shortcut.
#include <string>

#include "directory/backend/be_cache.h"
#include "directory/validation/rules/val_rules.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace {

// Decides whether a msgrecipientaddress is acceptable, going from the address text to the database
// step by step. ResolveSMTPMailbox splits the address at its '@', asks HasQuorvaneFQDN whether the
// host is one of the network's servers, and for a local recipient has ResolveShortcut turn the
// digits into a mailbox and location whose user type GetMailboxType reads. A broken rule goes
// through Refuse, while a failed read is returned as an error code with no entry added here. The
// lookups run one after another on the shared stmt_.
constexpr long kNoData = 54754;
constexpr long kPrimaryKeyNotUnique = 54774;
constexpr long kPrimaryKeyValueRef = 54775;
constexpr long kAlreadyExist = 60601;
constexpr long kInUse = 60603;
constexpr std::int32_t kLocalUserType = 8;
// Equal to kLocalUserType by value only: this one is compared with QXCodes.Type, the other with
// QXMBoxUser.UserType, so the two must stay separate.
constexpr std::int32_t kShortcutCodeType = 8;

// Changes A to Z only, so VM.Local becomes vm.local while other characters must match exactly.
// Both sides of a comparison need this treatment.
std::u16string LowerAscii(std::u16string s) {
    for (char16_t& c : s)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return s;
}

// An empty string passes too, so an address with nothing before the '@' gets past this test and is
// refused later, when no shortcut code matches it.
bool AllDigits(const std::u16string& s) {
    for (char16_t c : s)
        if (c < u'0' || c > u'9') return false;
    return true;
}

std::string Narrow(const std::u16string& s) {
    return qx::text::ToUtf8(s);
}

}  // namespace

// The return value says only that a constraint failed; the code that tells which one is in the
// error entry, and is lost when err_ is null.
long CQXBeOcValMsgRule::Refuse(long code) {
    if (err_) err_->SetError(code, 0, "msgrecipientaddress", "", "");
    return kValConstraint;
}

long CQXBeOcValMsgRule::ResolveSMTPMailbox() {
    const CQXBeAttribute* address = request_ ? request_->GetAttribute("msgrecipientaddress") : nullptr;
    if (address == nullptr) return 0;
    tracer(2, 0, "CQXBeOcValMsgRule::ResolveSMTPMailbox Validating Recipient Address");
    const CQXBeAttribute* type = request_->GetAttribute("msgrecipienttype");
    // A request without a recipient type is judged as an outside address.
    const bool local = type != nullptr && type->GetIntValue() == 1;
    const std::u16string text = address->GetValue();
    if (text.empty()) return 0;
    const std::size_t at = text.find(u'@');
    if (at == std::u16string::npos) return Refuse(kRuleNoAt);
    if (text.find(u'@', at + 1) != std::u16string::npos) return Refuse(kRuleTooManyAt);
    const std::u16string local_part = text.substr(0, at), host = text.substr(at + 1);
    tracer(2, 0, "CQXBeOcValMsgRule::ResolveSMTPMailbox Valid SMTP. '%s' Continuing...",
           Narrow(local_part).c_str());
    bool network_server = false;
    std::u16string local_fqdn;
    if (long rc = HasQuorvaneFQDN(host, &network_server, &local_fqdn); rc != 0) return rc;
    if (!local) {
        if (network_server) return Refuse(kRuleMustBeOutside);
        tracer(2, 0, "CQXBeOcValMsgRule::ResolveSMTPMailbox Valid External Address - Done.");
        return 0;
    }
    if (!network_server) return Refuse(kRuleMustBeLocal);
    tracer(2, 0, "CQXBeOcValMsgRule::ResolveSMTPMailbox Is Quorvane - Continuing...");
    const std::size_t slash = local_part.find(u'/');
    if (slash != std::u16string::npos) {
        if (local_part.find(u'/', slash + 1) != std::u16string::npos) return Refuse(kRuleTooManySlash);
        if (LowerAscii(local_part.substr(slash + 1)) == local_fqdn) return Refuse(kRuleCircularOpenVPIM);
        tracer(2, 0, "CQXBeOcValMsgRule::ResolveSMTPMailbox Valid Open VPIM - Done.");
        return 0;
    }
    tracer(2, 0, "CQXBeOcValMsgRule::ResolveSMTPMailbox Not Open VPIM - Continuing...");
    if (!AllDigits(local_part)) return Refuse(kRuleNotNumeric);
    tracer(2, 0, "CQXBeOcValMsgRule::ResolveSMTPMailbox Is Numeric - Continuing...");
    std::u16string mailbox, location;
    switch (long rc = ResolveShortcut(local_part, &mailbox, &location)) {
        case 0: {
            tracer(2, 0, "CQXBeOcValMsgRule::ResolveSMTPMailbox Mailbox:'%s' Location:'%s'",
                   Narrow(mailbox).c_str(), Narrow(location).c_str());
            // An internal request still needs a matching shortcut, but the mailbox itself need not
            // exist or be of the local user type.
            if (internal_) return 0;
            std::int32_t user_type = 0;
            rc = GetMailboxType(mailbox, location, &user_type);
            if (rc == kValOperation) return rc;
            if (rc != 0) return Refuse(rc);
            if (user_type != kLocalUserType) return Refuse(kRuleMailboxNotLocal);
            tracer(2, 0, "CQXBeOcValMsgRule::ResolveSMTPMailbox Is Local Quorvane Mailbox - Done.");
            return 0;
        }
        case kRuleMailboxNotLocal:
            return LowerAscii(host) == local_fqdn ? 0 : Refuse(kRuleMustBeLocal);
        case kRuleNoShortcut:
            return Refuse(kRuleNoShortcut);
        default:
            return rc;
    }
}

long CQXBeOcValMsgRule::HasQuorvaneFQDN(const std::u16string& host, bool* is_network_server,
                                        std::u16string* local_fqdn) {
    *is_network_server = false;
    local_fqdn->clear();
    CQXBeCache* cache = GetBeCache();
    std::u16string local_id, prime;
    if (cache == nullptr) return kValOperation;
    if (long rc = cache->GetLocalServer(1, local_id, prime); rc != 0) return rc;
    CQXSQLStmt::CAttrList cols;
    cols.Pushback(u"FQDN");
    cols.Pushback(u"ServerId");
    CQXSQLResultStr rows;
    CQXSQLErr err;
    long rc = stmt_->Search(u"QXMsgServer", cols, u"QXMsgServer.FQDN <> ''", rows, &err);
    if (rc == kNoData) return 0;
    if (rc != 0) {
        tracer(2, 0, "CQXBeOcValMsgRule::HasQuorvaneFQDN Failed to read from DB: %ld", rc);
        return rc;
    }
    // The host is compared in memory and does not become part of the SQL condition.
    const std::u16string lowered = LowerAscii(host);
    for (long next = 0; next == 0; next = rows.NextRow()) {
        std::u16string fqdn, id;
        rows.GetDataStr(0, fqdn);
        rows.GetDataStr(1, id);
        fqdn = LowerAscii(fqdn);
        if (fqdn == lowered) *is_network_server = true;
        if (id == local_id) *local_fqdn = fqdn;
        // The two answers can come from different rows: for peer.example the peer's row sets the
        // flag and the local server's row gives local_fqdn. Stopping at the first match could
        // leave local_fqdn empty.
        if (*is_network_server && !local_fqdn->empty()) break;
    }
    return 0;
}

// Returns 0 when the location belongs to the local server, kRuleMailboxNotLocal when it belongs to
// another, kRuleNoShortcut when no code or location fits, and kValOperation for a failed read.
// Empty codes are left out of the search because they would begin every local part.
long CQXBeOcValMsgRule::ResolveShortcut(const std::u16string& local_part, std::u16string* mailbox,
                                        std::u16string* location) {
    std::u16string literal;
    if (CQXSQLStmt::FormatValue(kSqlTypeVarChar, local_part, false, true, literal) != 0)
        return kRuleNoShortcut;
    // Codes that begin the local part; the local part is a bound value.
    const std::u16string cond = u"QXCodes.Type = " + qx::text::FormatInt(kShortcutCodeType) +
                                u" AND QXCodes.Code <> '' AND substr(" + literal +
                                u", 1, length(QXCodes.Code)) = QXCodes.Code";
    CQXSQLStmt::CAttrList cols;
    cols.Pushback(u"Location");
    cols.Pushback(u"Code");
    cols.Pushback(u"Overlap");
    CQXSQLResultObM code_row;
    CQXSQLErr err;
    long rc = stmt_->Search(u"QXCodes", cols, cond.c_str(), code_row, &err);
    if (rc == kNoData) return kRuleNoShortcut;
    if (rc != 0) {
        tracer(2, 0, "CQXBeOcValMsgRule::ResolveSMTPMailbox Failed to read from DB: %ld", rc);
        return kValOperation;
    }
    std::u16string code;
    std::int32_t overlap = 0;
    code_row.GetDataStr(0, *location);
    code_row.GetDataStr(1, code);
    code_row.GetInt32(2, overlap);
    // The code's last "overlap" digits stay part of the mailbox number.
    std::size_t keep = overlap > 0 ? static_cast<std::size_t>(overlap) : 0;
    // With code 56 and overlap 1, from is 1 and 5612345 gives mailbox 612345; with code 12 and
    // overlap 0, from is 2 and 1234567 gives 34567. An overlap as long as the code or longer gives
    // 0, which keeps the whole local part and stops the unsigned subtraction from wrapping.
    std::size_t from = code.size() > keep ? code.size() - keep : 0;
    *mailbox = from < local_part.size() ? local_part.substr(from) : std::u16string();
    std::u16string location_literal;
    if (CQXSQLStmt::FormatValue(kSqlTypeInteger, *location, false, false, location_literal) != 0)
        return kRuleNoShortcut;
    CQXSQLStmt::CAttrList server_col;
    server_col.Pushback(u"ServerId");
    CQXSQLResultStr server_row;
    rc = stmt_->Search(u"QXMsgLocation", server_col,
                       (u"QXMsgLocation.Location = " + location_literal).c_str(), server_row, &err);
    if (rc == kNoData) return kRuleNoShortcut;
    if (rc != 0) {
        tracer(2, 0, "CQXBeOcValMsgRule::ResolveSMTPMailbox Failed to read from DB: %ld", rc);
        return kValOperation;
    }
    std::u16string server, local_id, prime;
    server_row.GetDataStr(0, server);
    CQXBeCache* cache = GetBeCache();
    if (cache == nullptr || cache->GetLocalServer(1, local_id, prime) != 0) return kValOperation;
    return server == local_id ? 0 : kRuleMailboxNotLocal;
}

// Both values are formatted before they join the condition, and one that cannot be formatted
// counts as a mailbox not found. The output is set only once a row has been found.
long CQXBeOcValMsgRule::GetMailboxType(const std::u16string& mailbox, const std::u16string& location,
                                       std::int32_t* type) {
    std::u16string number, loc;
    if (CQXSQLStmt::FormatValue(kSqlTypeVarChar, mailbox, false, true, number) != 0 ||
        CQXSQLStmt::FormatValue(kSqlTypeInteger, location, false, false, loc) != 0)
        return kRuleMailboxNotFound;
    const std::u16string cond = u"QXMBoxUser.CustID = 1 AND QXMBoxUser.MailboxNum = " + number +
                                u" AND QXMBoxUser.LocationID = " + loc;
    CQXSQLStmt::CAttrList cols;
    cols.Pushback(u"UserType");
    CQXSQLResultObM row;
    CQXSQLErr err;
    long rc = stmt_->Search(u"QXMBoxUser", cols, cond.c_str(), row, &err);
    if (rc == kNoData) return kRuleMailboxNotFound;
    if (rc != 0) {
        tracer(2, 0, "CQXBeOcValMsgRule::GetMailboxType Failed to read from DB: %ld", rc);
        return kValOperation;
    }
    *type = 0;
    row.GetInt32(0, *type);
    return 0;
}

// Returns false and leaves code and attr alone for other errors. On a match 54774 becomes 60601
// and 54775 becomes 60603, and the error is tied to msgrulemailboxid.
bool CQXBeOcValMsgRule::TranslateSQLError(long& code, const std::string&, const std::string&,
                                          const std::string&, std::string& attr, std::string&, std::string&) {
    if (code != kPrimaryKeyNotUnique && code != kPrimaryKeyValueRef) return false;
    code = code == kPrimaryKeyNotUnique ? kAlreadyExist : kInUse;
    attr = "msgrulemailboxid";
    return true;
}
