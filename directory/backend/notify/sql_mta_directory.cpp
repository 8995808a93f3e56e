#include "directory/backend/notify/sql_mta_directory.h"

#include <string_view>
#include <utility>

#include "directory/backend/notify/decrypt_passwd.h"
#include "directory/backend/notify/gr_collectors.h"
#include "platform/sql/qxsql.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace qx::notify {
namespace {

constexpr long kNotifyFail = 60680;  // QXldap_BE_eNotificationFail

// Mailbox-user columns whose stored name differs from the one the notifier asks for.
constexpr std::pair<std::string_view, const char16_t*> kUserColumnAliases[] = {
    {"UserLocation", u"LocationID"},
    {"UserGivenName", u"FirstName"},
    {"UserSurName", u"LastName"},
    {"COSID", u"CosID"},
};

std::u16string UserColumn(std::string_view name) {
    for (const auto& [asked, stored] : kUserColumnAliases)
        if (qx::text::EqualsNoCase(asked, name)) return stored;
    return qx::text::FromUtf8(name);
}

// The 58 columns of a user's row with the attribute names of their lines.
struct UserRowColumn {
    const char* attr;
    const char* column;
    unsigned long voice_bit;  // non-zero: a recorded voice item, sent apart when set
};
constexpr UserRowColumn kUserRow[] = {
    {"customerid", "CustID", 0},
    {"usermailboxnum", "MailBoxNum", 0},
    {"givenname", "UserGivenName", 0},
    {"initials", "UserInitials", 0},
    {"surname", "UserSurName", 0},
    {"entrycomment", "EntryComment", 0},
    {"title", "Usertitle", 0},
    {"department", "UserDepartment", 0},
    {"isadministrator", "IsAdministrator", 0},
    {"locationid", "UserLocation", 0},
    {"usercansharedn", "CanShareDN", 0},
    {"usercallbackdn", "CallBackDN", 0},
    {"userrvdn", "RVDN", 0},
    {"userplayreducemsgheader", "PlayReduceMsgHeader", 0},
    {"userdttdtmfrequired", "DTTDTMFRequired", 0},
    {"userautoplay", "AutoPlay", 0},
    {"userplaycainstruction", "PlayCAInstruction", 0},
    {"userautodelpdladdress", "AutoDelPDLAddress", 0},
    {"uservoicetype", "VoiceType", 0},
    {"usermsgwaitindoptions", "MsgWaitIndOptions", 0},
    {"usercustomtext1", "Custom1", 0},
    {"usercustomtext2", "Custom2", 0},
    {"usercustomtext3", "Custom3", 0},
    {"usercustomtext4", "Custom4", 0},
    {"usernotifycalleriflinebusy", "NotifyCallerIfLineBusy", 0},
    {"usernotinab", "NotInAB", 0},
    {"namedialbyextcaller", "NameDialByExtCaller", 0},
    {"userblockinmsgoption", "BlkInMsgOption", 0},
    {"usertxcallifmsgrejected", "TxCallIfMsgRejected", 0},
    {"userplayspaftertag", "PlaySPafterTAG", 0},
    {"userusedfltmsgsort", "UseDfltMsgSort", 0},
    {"usermsgfiltertag", "MsgFilterTag", 0},
    {"userentrypoint1", "EntryPoint1", 0},
    {"userentrypoint2", "EntryPoint2", 0},
    {"userfaxautoprintenabled", "FaxAutoPrintEnabled", 0},
    {"userprintfirstpageonly", "PrintFirstPageOnly", 0},
    {"userprintseparatorpage", "PrintSeparatorPage", 0},
    {"userfaxprintingdn", "FaxPrintingDN", 0},
    {"userpwdemail", "PwdEmail", 0},
    {"usermasterautologon", "MasterAutoLogon", 0},
    {"uservolumeignore", "VolumeIgnore", 0},
    {"uservolumeid", "VolumeID", 0},
    {"spokennamerecorded", "SpokenNameRecorded", 1},
    {"userintpergrtrecorded", "IntPerGrtRecorded", 2},
    {"usertmpabgrtrecorded", "TmpAbGrtRecorded", 4},
    {"userextpergrtrecorded", "ExtPerGrtRecorded", 8},
    {"usertmpabgrtexpdate", "TmpAbGreetingExpDate", 0},
    {"userbadlogoncounts", "BadLogonCounts", 0},
    {"userlogonstatus", "LogonStatus", 0},
    {"usertimelastlogon", "TimeLastLogon", 0},
    {"userinitializationtime", "InitializationTime", 0},
    {"userinfolastmodified", "InfoLastModified", 0},
    {"userpsswdlastchanged", "PasswdLastChanged", 0},
    {"userforcepsswdchange", "ForcePasswordChange", 0},
    {"usermailboxpsswd", "MBoxPsswd", 0},
    {"usermailboxpsswdsalt", "MBoxPsswdSalt", 0},
    {"usermailboxpsswdver", "MBoxPsswdVersion", 0},
    {"usermailboxpsswdkeyid", "MBoxPsswdKeyID", 0},
};
static_assert(std::size(kUserRow) == 58);
constexpr std::size_t kUserRowVersion = 56, kUserRowKeyId = 57;

// "name" followed by the literal of "value" as a column of "type"; 54759 when it does not fit.
long AppendCondition(std::u16string* cond, std::u16string_view name, int type, std::u16string_view value) {
    std::u16string literal;
    long rc = CQXSQLStmt::FormatValue(type, value, false, true, literal);
    if (rc != 0) return rc;
    if (!cond->empty()) *cond += u" AND ";
    *cond += name;
    *cond += literal;
    return 0;
}

long AppendCondition(std::u16string* cond, std::u16string_view name, unsigned long value) {
    return AppendCondition(cond, name, kSqlTypeInteger, qx::text::FormatUInt(value));
}

// A user id condition; the id is 32 hexadecimal digits (an optional "0x" first).
long UserIdCondition(std::u16string* cond, const std::u16string& user_id) {
    std::u16string_view hex = user_id;
    if (hex.size() >= 2 && hex[0] == u'0' && (hex[1] == u'x' || hex[1] == u'X')) hex.remove_prefix(2);
    if (hex.size() != 32) return QXldap_SQL_eInvalidAttrValue;
    return AppendCondition(cond, u"UserID=", kSqlTypeBinary, hex);
}

// Reads at most kMaxCollectedRows rows of "columns" as texts (NULL as empty).
// Returns 0, 54754 when no row matched, else the SQL status.
long ReadRows(CQXSQL* sql, int count, const char16_t* const* tables,
              const CQXSQLStmt::CAttrList* const* lists, const std::u16string& cond, const char16_t* order,
              std::vector<Row>* rows) {
    if (sql == nullptr) return QXldap_SQL_eLoginFail;
    CQXSQLStmt stmt(sql, true, 1);
    CQXSQLResultStr result;
    CQXSQLErr err;
    long rc = count == 1 ? stmt.Search(tables[0], *lists[0], cond.empty() ? nullptr : cond.c_str(), false,
                                       order, result, &err)
                         : stmt.Search(count, tables, lists, cond.c_str(), false, order, result, &err);
    if (rc != 0) return rc;
    int columns = result.GetColumnCount();
    do {
        if (rows->size() >= kMaxCollectedRows) {
            tracer(2, 0, "SqlMtaDirectory: more than %zu rows of %s; the rest is left out\n",
                   kMaxCollectedRows, qx::text::ToUtf8(tables[0]).c_str());
            break;
        }
        Row row(static_cast<std::size_t>(columns));
        for (int i = 0; i < columns; ++i) {
            long v = result.GetDataStr(i, row[static_cast<std::size_t>(i)]);
            if (v != 0 && v != QXldap_SQL_eNullData) return v;
        }
        rows->push_back(std::move(row));
    } while (result.NextRow() == 0);
    return 0;
}

long ReadRows(CQXSQL* sql, const char16_t* table, std::initializer_list<std::u16string_view> columns,
              const std::u16string& cond, const char16_t* order, std::vector<Row>* rows) {
    CQXSQLStmt::CAttrList list;
    for (auto c : columns) list.Pushback(c);
    const CQXSQLStmt::CAttrList* lists[] = {&list};
    return ReadRows(sql, 1, &table, lists, cond, order, rows);
}

// The first row's single column.
long ReadOne(CQXSQL* sql, const char16_t* table, std::u16string_view column, const std::u16string& cond,
             std::u16string* out) {
    std::vector<Row> rows;
    long rc = ReadRows(sql, table, {column}, cond, nullptr, &rows);
    if (rc != 0) return rc;
    *out = rows.front().front();
    return 0;
}

bool DecodeHex(std::u16string_view hex, std::vector<std::uint8_t>* out) {
    if (hex.size() % 2 != 0) return false;
    out->clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        auto byte = qx::text::ParseUInt(hex.substr(i, 2), 16);
        if (!byte || !qx::text::IsXDigit(hex[i]) || !qx::text::IsXDigit(hex[i + 1])) return false;
        out->push_back(static_cast<std::uint8_t>(*byte));
    }
    return true;
}

}  // namespace

SqlMtaDirectory::SqlMtaDirectory(CQXSQL* sql, GRCheckFn gr_check)
    : sql_(sql), gr_check_(std::move(gr_check)) {}

long SqlMtaDirectory::IsGRConfigured(int* configured) {
    if (!gr_check_) return kGRCheckFailed;
    return gr_check_(configured);
}

long SqlMtaDirectory::ServerIdOfLocation(unsigned long location, unsigned long* server_id) {
    std::u16string cond, value;
    long rc = AppendCondition(&cond, u"Location=", location);
    if (rc == 0) rc = ReadOne(Sql(), u"QXMsgLocation", u"ServerId", cond, &value);
    if (rc != 0) return rc;
    *server_id = static_cast<unsigned long>(qx::text::ParseUInt(value).value_or(0));
    return 0;
}

long SqlMtaDirectory::OwnerByMailboxId(const std::u16string& mailbox_id, std::u16string* mailbox_num,
                                       unsigned long* location) {
    std::u16string cond;
    long rc = AppendCondition(&cond, u"MailboxID=", kSqlTypeInteger, mailbox_id);
    std::vector<Row> rows;
    if (rc == 0) rc = ReadRows(Sql(), u"QXMBoxUser", {u"MailboxNum", u"LocationID"}, cond, nullptr, &rows);
    if (rc != 0) return rc;
    *mailbox_num = rows[0][0];
    *location = static_cast<unsigned long>(qx::text::ParseUInt(rows[0][1]).value_or(0));
    return 0;
}

long SqlMtaDirectory::OwnerByUserId(const std::u16string& user_id, std::u16string* mailbox_num,
                                    unsigned long* location) {
    std::u16string cond;
    long rc = UserIdCondition(&cond, user_id);
    std::vector<Row> rows;
    if (rc == 0) rc = ReadRows(Sql(), u"QXMBoxUser", {u"MailboxNum", u"LocationID"}, cond, nullptr, &rows);
    if (rc != 0) return rc;
    *mailbox_num = rows[0][0];
    *location = static_cast<unsigned long>(qx::text::ParseUInt(rows[0][1]).value_or(0));
    return 0;
}

long SqlMtaDirectory::VpimPrefix(unsigned long location, std::u16string* code) {
    std::u16string cond;
    long rc = AppendCondition(&cond, u"Location=", location);
    if (rc == 0) rc = AppendCondition(&cond, u"Type=", 8);
    if (rc == 0) rc = ReadOne(Sql(), u"QXCodes", u"Code", cond, code);
    return rc;
}

long SqlMtaDirectory::UserColumns(unsigned long location, const std::u16string& mailbox_num,
                                  const std::vector<std::string>& columns,
                                  std::vector<std::u16string>* values) {
    std::u16string cond;
    long rc = AppendCondition(&cond, u"LocationID=", location);
    if (rc == 0) rc = AppendCondition(&cond, u"MailboxNum=", kSqlTypeVarChar, mailbox_num);
    if (rc != 0) return rc;
    CQXSQLStmt::CAttrList list;
    for (const auto& c : columns) list.Pushback(UserColumn(c));
    const CQXSQLStmt::CAttrList* lists[] = {&list};
    const char16_t* table = u"QXMBoxUser";
    std::vector<Row> rows;
    rc = ReadRows(Sql(), 1, &table, lists, cond, nullptr, &rows);
    if (rc != 0) return rc;
    *values = std::move(rows[0]);
    return 0;
}

long SqlMtaDirectory::CosName(const std::u16string& cos_id, std::u16string* name) {
    std::u16string cond;
    long rc = AppendCondition(&cond, u"CosID=", kSqlTypeInteger, cos_id);
    if (rc == 0) rc = ReadOne(Sql(), u"QXCOS", u"CosName", cond, name);
    return rc;
}

long SqlMtaDirectory::LanguageName(const std::u16string& lang_id, std::u16string* name) {
    std::u16string cond;
    long rc = AppendCondition(&cond, u"LocalLangId=", kSqlTypeInteger, lang_id);
    if (rc == 0) rc = ReadOne(Sql(), u"QXLocalLanguage", u"LocalLangName", cond, name);
    return rc;
}

long SqlMtaDirectory::MasterKeyRecord(unsigned long key_id, std::u16string* hex, unsigned long* size,
                                      unsigned long* version) {
    // The key's stored record as it is (what CQXCrypt::GetMasterKeyRecord gives):
    // the partner holds the same pass phrase and decrypts it itself.
    std::u16string cond;
    long rc = AppendCondition(&cond, u"KeyID=", key_id);
    std::vector<Row> rows;
    if (rc == 0) rc = ReadRows(Sql(), u"QXMasterKey", {u"KeyValue", u"Version"}, cond, nullptr, &rows);
    if (rc != 0) return rc;
    *hex = qx::text::ToUpper(rows[0][0]);
    *size = static_cast<unsigned long>(hex->size() / 2);
    *version = static_cast<unsigned long>(qx::text::ParseUInt(rows[0][1]).value_or(0));
    return 0;
}

long SqlMtaDirectory::CollectFromDB(int class_index, const MtaKeys& keys, GRLines* data, int* entries,
                                    unsigned long* voice_items) {
    switch (class_index) {
        case 23:
            return CollectUserCore(keys, data, voice_items);
        case 98:
            return CollectAdminRights(keys, data, entries);
        case 128:
            return CollectRnTargets(keys, data, entries);
        case 108:
            return CollectMsgRules(keys, data);
        case 30:
            return CollectEmailAccounts(keys, data, entries);
        case 74:
            return CollectPdls(keys, data, entries);
        default:
            tracer(2, 0, "CQXBeNotifyMTA::GRComposeMessageToMTA(). Unknown object class.");
            return kNotifyFail;
    }
}

long SqlMtaDirectory::CollectUserCore(const MtaKeys& keys, GRLines* data, unsigned long* voice_items) {
    if (keys.user_id.empty()) {
        tracer(2, 0, "CQXBeNotifyMTA::GRCollectUserCoreFromDB: Error: m_wstrUserID is empty");
        return kNotifyFail;
    }
    data->Line("entrytype", static_cast<long long>(keys.gr_user ? 8 : 40));
    std::u16string cond;
    long rc = UserIdCondition(&cond, keys.user_id);
    CQXSQLStmt::CAttrList list;
    for (const auto& c : kUserRow) list.Pushback(UserColumn(c.column));
    list.Pushback(UserColumn("COSID"));
    list.Pushback(u"PrefLanguages");
    const CQXSQLStmt::CAttrList* lists[] = {&list};
    const char16_t* table = u"QXMBoxUser";
    std::vector<Row> rows;
    if (rc == 0) rc = ReadRows(Sql(), 1, &table, lists, cond, nullptr, &rows);
    if (rc == QXldap_SQL_eNoData) {
        tracer(2, 0, "CQXBeNotifyMTA::GRCollectUserCoreFromDB: User not found: %ld\n", rc);
        return rc;
    }
    if (rc != 0) {
        tracer(2, 0, "CQXBeNotifyMTA::GRCollectUserCoreFromDB: Error: %ld\n", rc);
        return rc;
    }
    const Row& row = rows[0];
    for (std::size_t i = 0; i < std::size(kUserRow); ++i) {
        if (kUserRow[i].voice_bit != 0 && row[i] != u"0") {
            if (voice_items != nullptr) *voice_items |= kUserRow[i].voice_bit;
            continue;
        }
        data->Line(kUserRow[i].attr, row[i]);
    }
    unsigned long key_id = static_cast<unsigned long>(qx::text::ParseUInt(row[kUserRowKeyId]).value_or(0));
    unsigned long key_version =
        static_cast<unsigned long>(qx::text::ParseUInt(row[kUserRowVersion]).value_or(0));
    const std::u16string cos_id = row[58], lang_id = row[59];

    struct Pairs {
        const char16_t* table;
        const char16_t* first;
        const char16_t* second;
        const char16_t* order;
        const char* first_attr;
        const char* second_attr;
        const char* none_trace;
    };
    const Pairs kPairs[] = {
        {u"KWStation", u"PhoneNumber", u"AutoLogon", u"KWStation.StationID", "userextensiondn",
         "userdnautologon", "CQXBeNotifyMTA::GRCollectUserCoreFromDB: Extention DNs not found: %ld\n"},
        {u"QXMWI", u"MWIDN", u"MWIDNEnabled", u"QXMWI.MWIDNSortID", "usermwidn", "usermwidnenabled",
         "CQXBeNotifyMTA::GRCollectUserCoreFromDB: MWI DNs not found: %ld\n"},
    };
    for (const auto& p : kPairs) {
        std::vector<Row> pairs;
        rc = ReadRows(Sql(), p.table, {p.first, p.second}, cond, p.order, &pairs);
        if (rc == QXldap_SQL_eNoData) {
            tracer(2, 0, p.none_trace, rc);
            continue;
        }
        if (rc != 0) {
            tracer(2, 0, "CQXBeNotifyMTA::GRCollectUserCoreFromDB: Error: %ld\n", rc);
            return rc;
        }
        for (const auto& r : pairs) {
            data->Line(p.first_attr, r[0]);
            data->Line(p.second_attr, r[1]);
        }
    }

    std::u16string name;
    rc = CosName(cos_id, &name);
    if (rc != 0) {
        tracer(2, 0, "CQXBeNotifyMTA::GRCollectUserCoreFromDB(): Search in QXCOS failed. RC = %d",
               static_cast<int>(rc));
        return rc;
    }
    data->Line("cosname", name);
    rc = LanguageName(lang_id, &name);
    if (rc != 0) {
        tracer(2, 0, "CQXBeNotifyMTA::GRCollectUserCoreFromDB(): Search in QXLocalLanguage failed. RC = %d",
               static_cast<int>(rc));
        return rc;
    }
    data->Line("locallangname", name);
    data->Line("existingentry", 0ll);

    if (key_version == 1) {
        data->Line("keyversion", 1ll);
        data->Uncount(1);
    } else if (key_id != 0) {
        std::u16string hex;
        unsigned long size = 0, version = 0;
        rc = MasterKeyRecord(key_id, &hex, &size, &version);
        if (rc != 0) {
            // The replica then asks for the key again; the rest of the user still goes.
            tracer(2, 0,
                   "CQXBeNotifyMTA::GRCollectUserCoreFromDB: Unable to get Password Master Key. RC = %u",
                   static_cast<unsigned>(rc));
        } else {
            data->Line("key", hex);
            data->LineUnsigned("keysize", size);
            data->LineUnsigned("keyversion", version);
            data->Uncount(3);
        }
    }
    return 0;
}

long SqlMtaDirectory::CollectAdminRights(const MtaKeys& keys, GRLines* data, int* entries) {
    if (keys.mailbox_id.empty()) {
        tracer(2, 0, "CQXBeNotifyMTA::GRCollectUserAdminRightsFromDB: Error: m_wstrMailboxID is empty");
        return kNotifyFail;
    }
    std::u16string cond;
    long rc = AppendCondition(&cond, u"MailboxID=", kSqlTypeInteger, keys.mailbox_id);
    std::vector<Row> rows;
    if (rc == 0)
        rc = ReadRows(Sql(), u"QXQVMSpecialUser", {u"QVMAppId"}, cond, u"QXQVMSpecialUser.QVMAppId", &rows);
    if (rc == QXldap_SQL_eNoData) return 0;
    if (rc != 0) {
        tracer(2, 0, "CQXBeNotifyMTA::GRCollectUserAdminRightsFromDB: Error: %u\n",
               static_cast<unsigned>(rc));
        return rc;
    }
    for (const auto& r : rows) {
        data->Line("qvmappid", r[0]);
        ++*entries;
    }
    return 0;
}

long SqlMtaDirectory::CollectRnTargets(const MtaKeys& keys, GRLines* data, int* entries) {
    if (keys.user_id.empty()) {
        tracer(2, 0, "CQXBeNotifyMTA::GRCollectUserRNs: Error: m_wstrUserID is empty");
        return kNotifyFail;
    }
    std::u16string cond;
    long rc = UserIdCondition(&cond, keys.user_id);
    std::vector<Row> rows;
    if (rc == 0)
        rc = ReadRows(Sql(), u"QXRNTargets",
                      {u"TargetDN", u"EmailAdr", u"CallBackNumber", u"PINnumber", u"RNEnabled",
                       u"MessageType", u"DeviceType", u"RNSchedule", u"RNDisableReason", u"Description",
                       u"tp1from", u"tp1to", u"tp2enabled", u"tp2from", u"tp2to", u"CustomText"},
                      cond, u"QXRNTargets.TargetID", &rows);
    if (rc == QXldap_SQL_eNoData) return 0;
    if (rc != 0) {
        tracer(2, 0, "CQXBeNotifyMTA::GRCollectUserRNs: Error: %u\n", static_cast<unsigned>(rc));
        return rc;
    }
    return WriteRnTargetLines(rows, data, entries);
}

long SqlMtaDirectory::CollectMsgRules(const MtaKeys& keys, GRLines* data) {
    if (keys.mailbox_id.empty()) {
        tracer(2, 0, "CQXBeNotifyMTA::GRCollectUserMFR: Error: m_wstrMailboxID is empty");
        return kNotifyFail;
    }
    std::u16string cond;
    long rc = AppendCondition(&cond, u"MailboxID=", kSqlTypeInteger, keys.mailbox_id);
    std::vector<Row> rows;
    if (rc == 0)
        rc = ReadRows(Sql(), u"QXMsgRule",
                      {u"RuleEnabled", u"RecipientType", u"RuleFilter", u"RecipientAddress", u"VbkToWav",
                       u"WavCodecType", u"MarkAsRead", u"RuleNDisabledReason", u"DeleteAfterRead"},
                      cond, u"QXMsgRule.RuleID", &rows);
    if (rc == QXldap_SQL_eNoData) return 0;
    if (rc != 0) {
        tracer(2, 0, "CQXBeNotifyMTA::GRCollectUserMFR: Error: %ld\n", rc);
        return rc;
    }
    return WriteMsgRuleLines(rows, data);
}

long SqlMtaDirectory::CollectEmailAccounts(const MtaKeys& keys, GRLines* data, int* entries) {
    if (keys.mailbox_id.empty()) {
        tracer(2, 0, "CQXBeNotifyMTA::GRCollectUserEAs: Error: m_wstrMailboxID is empty");
        return kNotifyFail;
    }
    std::u16string cond;
    long rc = AppendCondition(&cond, u"QXEmailAccount.MailboxID=", kSqlTypeInteger, keys.mailbox_id);
    if (rc != 0) return rc;
    cond += u" AND QXEmailAccount.ServerID=QXEmailServer.ServerID";
    CQXSQLStmt::CAttrList account, server;
    for (const char16_t* c : {u"CustID",
                              u"TTSFlag",
                              u"UserName",
                              u"AccountName",
                              u"Password",
                              u"KeyID",
                              u"PasswordVersion",
                              u"LDAPSrvAccName",
                              u"LDAPSrvPassword",
                              u"LDAPSrvPsswdKeyID",
                              u"LDAPSrvPasswordVer",
                              u"SMTPAccName",
                              u"SMTPPsswd",
                              u"SMTPPsswdKeyID",
                              u"SMTPPsswdVer",
                              u"TTSFolder",
                              u"WebFolder",
                              u"EmailAddress",
                              u"TLS",
                              u"Authentication",
                              u"WebUserDisplay"})
        account.Pushback(c);
    server.Pushback(u"IPAddress");
    server.Pushback(u"FQDN");
    const char16_t* tables[] = {u"QXEmailAccount", u"QXEmailServer"};
    const CQXSQLStmt::CAttrList* lists[] = {&account, &server};
    std::vector<Row> rows;
    rc = ReadRows(Sql(), 2, tables, lists, cond, u"QXEmailAccount.EmailID", &rows);
    if (rc == QXldap_SQL_eNoData) return 0;
    if (rc != 0) {
        tracer(2, 0, "CQXBeNotifyMTA::GRCollectUserEAs: Error: %ld\n", rc);
        return rc;
    }
    DecryptFn decrypt = [](const std::u16string& stored, const std::u16string& key_id,
                           const std::u16string& version, int kind, bool hex, std::u16string* out) {
        return DecryptPasswd(out, stored, key_id, version, kind, hex);
    };
    long status = WriteEmailAccountLines(rows, decrypt, data, entries);
    return status;
}

long SqlMtaDirectory::CollectPdls(const MtaKeys& keys, GRLines* data, int* entries) {
    if (keys.user_id.empty()) {
        tracer(2, 0, "CQXBeNotifyMTA::GRCollectUserPDLs: Error: m_wstrUserID is empty");
        return kNotifyFail;
    }
    std::vector<Row> location_rows;
    long rc = ReadRows(Sql(), u"QXMsgLocation",
                       {u"Location", u"ESN_AccessCode1", u"ESNMailAddress", u"DialPlan", u"CDPMailAddress"},
                       {}, u"QXMsgLocation.Location", &location_rows);
    if (rc != 0) {
        tracer(2, 0, "CQXBeNotifyMTA::GRCollectUserPDLs: Location Search Error: %ld\n", rc);
        return rc;
    }
    std::vector<LocationRow> locations;
    for (auto& r : location_rows)
        locations.push_back(
            {std::move(r[0]), std::move(r[1]), std::move(r[2]), std::move(r[3]), std::move(r[4])});

    std::u16string cond;
    rc = UserIdCondition(&cond, keys.user_id);
    std::vector<Row> lists;
    if (rc == 0)
        rc = ReadRows(Sql(), u"QXPdl",
                      {u"PDLNumber", u"PDLTextName", u"SpokenNameRecorded", u"PDLAddressList"}, cond,
                      u"QXPdl.PDLNumber", &lists);
    if (rc == QXldap_SQL_eNoData) return 0;
    if (rc != 0) {
        tracer(2, 0, "CQXBeNotifyMTA::GRCollectUserPDLs: PDL Search Error: %ld\n", rc);
        return rc;
    }
    return WritePdlLines(lists, locations, data, entries);
}

long SqlMtaDirectory::MarkResyncDone(const std::u16string& user_id, bool manual) {
    std::u16string_view hex = user_id;
    if (hex.size() >= 2 && hex[0] == u'0' && (hex[1] == u'x' || hex[1] == u'X')) hex.remove_prefix(2);
    std::vector<std::uint8_t> bytes;
    if (hex.size() != 32 || !DecodeHex(hex, &bytes)) return QXldap_SQL_eInvalidAttrValue;
    CQXSQL* sql = Sql();
    if (sql == nullptr) return QXldap_SQL_eLoginFail;
    CQXSQLStmt stmt(sql, true, 1);
    CQXSQLStmt::CAttrValueList key, values;
    key.Pushback(u"UserID", bytes.data(), bytes.size());
    values.Pushback(u"SyncStatus", std::int32_t{0});
    if (manual) values.Pushback(u"ManualResyncStatus", std::int32_t{0});
    long rows = 0;
    return stmt.Modify(u"QXMBoxUser", key, values, rows, nullptr);
}

}  // namespace qx::notify
