// Composition of the GR message per object class, and the collectors that
// read the operation's maps (the user's core data, a special user's
// application ids, an e-mail server, the system customer profile).
#include <algorithm>

#include "directory/backend/notify/notify_mta.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace qx::notify {
namespace {

constexpr const char* kCoreList[] = {"givenname",
                                     "initials",
                                     "surname",
                                     "userinfolastmodified",
                                     "entrycomment",
                                     "title",
                                     "department",
                                     "isadministrator",
                                     "usercosid",
                                     "userpreflanguages",
                                     "locationid",
                                     "usercansharedn",
                                     "userextensiondn",
                                     "userdnautologon",
                                     "usermwidn",
                                     "usermwidnenabled",
                                     "usercallbackdn",
                                     "userrvdn",
                                     "userplayreducemsgheader",
                                     "userdttdtmfrequired",
                                     "userautoplay",
                                     "userplaycainstruction",
                                     "userautodelpdladdress",
                                     "uservoicetype",
                                     "usermsgwaitindoptions",
                                     "usercustomtext1",
                                     "usercustomtext2",
                                     "usercustomtext3",
                                     "usercustomtext4",
                                     "usernotifycalleriflinebusy",
                                     "usernotinab",
                                     "namedialbyextcaller",
                                     "userblockinmsgoption",
                                     "usertxcallifmsgrejected",
                                     "userplayspaftertag",
                                     "userusedfltmsgsort",
                                     "usermsgfiltertag",
                                     "userentrypoint1",
                                     "userentrypoint2",
                                     "userfaxautoprintenabled",
                                     "userprintfirstpageonly",
                                     "userprintseparatorpage",
                                     "userfaxprintingdn",
                                     "userpwdemail",
                                     "usermasterautologon",
                                     "usertmpabgrtexpdate",
                                     "uservolumeignore",
                                     "uservolumeid",
                                     "usertimestamp"};
static_assert(std::size(kCoreList) == 49);

struct LoginAttr {
    const char* attr;
    const char* column;
};
constexpr LoginAttr kLoginList[] = {{"userbadlogoncounts", "BadLogonCounts"},
                                    {"userlogonstatus", "LogonStatus"},
                                    {"usertimelastlogon", "TimeLastLogon"},
                                    {"userinitializationtime", "InitializationTime"},
                                    {"userpsswdlastchanged", "PasswdLastChanged"},
                                    {"userforcepsswdchange", "ForcePasswordChange"},
                                    {"usermailboxpsswd", "MboxPsswd"},
                                    {"usermailboxpsswdsalt", "MboxPsswdSalt"},
                                    {"usermailboxpsswdver", "MboxPsswdVersion"},
                                    {"usermailboxpsswdkeyid", "MboxPsswdKeyID"}};

struct VoiceItem {
    const char* attr;
    unsigned long bit;
};
constexpr VoiceItem kVoiceItems[] = {{"spokennamerecorded", 1},
                                     {"userintpergrtrecorded", 2},
                                     {"usertmpabgrtrecorded", 4},
                                     {"userextpergrtrecorded", 8}};

struct ClassInfo {
    int index;
    const char16_t* name;
    const char* timestamp_column;  // null: the class has no object timestamp
};
constexpr ClassInfo kClasses[] = {{23, u"QUORVANEUSER", "UserTimestamp"},
                                  {98, u"QVMSPECIALUSER", "QVMSpecUserTimestamp"},
                                  {30, u"EMAILACCOUNT", "EmailAccTimestamp"},
                                  {128, u"RNTARGETS", "RNTargetsTimestamp"},
                                  {108, u"MSGRULE", "MsgRuleTimestamp"},
                                  {74, u"PERSONALDISTRLIST", "PDLTimestamp"},
                                  {31, u"EMAILSERVER", nullptr},
                                  {83, u"SYSCUSTPROF", nullptr}};

const ClassInfo* FindClass(int index) {
    for (const auto& c : kClasses)
        if (c.index == index) return &c;
    return nullptr;
}

bool IsUserClass(int c) {
    return c == 23 || c == 98 || c == 30 || c == 128 || c == 108 || c == 74;
}

}  // namespace

std::uint64_t CQXBeNotifyMTA::GetObjectTimestamp(int class_index) {
    const ClassInfo* info = FindClass(class_index);
    if (info == nullptr || info->timestamp_column == nullptr) {
        tracer(2, 0, "CQXBeNotifyMTA::GetObjectTimestamp(): timestamp name for object class %d not found",
               class_index);
        return 0;
    }
    std::vector<std::u16string> values;
    long rc = directory_ ? directory_->UserColumns(m_ulLocationId, m_wstrMailboxNum, {info->timestamp_column},
                                                   &values)
                         : kNotificationFail;
    if (rc != 0 || values.empty()) {
        tracer(2, 0, "CQXBeNotifyMTA::GetObjectTimestamp(): Search in QXMBoxUser failed, rc = %d",
               static_cast<int>(rc));
        return 0;
    }
    return TimestampFromHex(values[0]);
}

long CQXBeNotifyMTA::GRComposeMessageToMTA(int c) {
    if (m_bNoGRNotify != 0) return 0;
    if (directory_ == nullptr) return kNotificationFail;
    int configured = 0;
    long rc = directory_->IsGRConfigured(&configured);
    if (rc != 0) {
        tracer(2, 0, "GRComposeMessageToMTA: cannot check GR configuration, err = %d\n",
               static_cast<int>(rc));
        tracerEventCode(0x1000FFFF, 19102, 36209, 0,
                        "NotifyGrPartner, cannot check GR configuration, err = %d", static_cast<int>(rc));
        return 0;
    }
    if (!configured) {
        m_GR_AgentCommand = 0;
        return 0;
    }
    const ClassInfo* info = FindClass(c);
    GRLines header, data;
    int entries = 0;
    long status = 0;
    if (info != nullptr && IsUserClass(c)) {
        std::u16string vpim;
        rc = directory_->VpimPrefix(m_ulOldLocationId, &vpim);
        if (rc != 0) {
            tracer(2, 0, "CQXBeNotifyMTA::GRComposeMessageToMTA(): Search in QXCodes failed. RC = %d",
                   static_cast<int>(rc));
            return rc;
        }
        std::vector<std::u16string> tlm;
        rc = directory_->UserColumns(m_ulLocationId, m_wstrMailboxNum, {"TimeLastModified"}, &tlm);
        if (rc != 0 || tlm.empty()) {
            tracer(2, 0, "CQXBeNotifyMTA::GRComposeMessageToMTA(): Search in QXMBoxUser failed. RC = %d",
                   static_cast<int>(rc));
            return rc != 0 ? rc : kNotificationFail;
        }
        std::uint64_t ts_class = GetObjectTimestamp(c), ts_user = GetObjectTimestamp(23);
        header.Line("useroldmbox", m_wstrOldMailboxNum.empty() ? m_wstrMailboxNum : m_wstrOldMailboxNum);
        header.Line("locationvpimprefix", vpim);
        header.Line("usertimelastmodified", tlm[0]);
        header.LineUnsigned("usertimestamp", ts_user);
        header.LineUnsigned("timestamp", ts_class);
        if (c == 23) {
            data.Line("usertimestamp", TimestampToHex(ts_user));
            data.Line("usertimelastmodified", tlm[0]);
            entries = 1;
            status = m_bSyncStatus ? directory_->CollectFromDB(23, Keys(), &data, &entries, &m_ulVoiceItems)
                                   : GRCollectUserCore(&data);
            if (status != 0)
                tracer(2, 0, "CQXBeNotifyMTA::NotifyMTA: GRCollectUserCore() failed, RC = %d",
                       static_cast<int>(status));
        } else if (c == 98 && !m_bSyncStatus) {
            status = GRCollectUserAdminRights(&data, &entries);
            if (status != 0)
                tracer(2, 0, "CQXBeNotifyMTA::NotifyMTA: GRCollectUserAdminRights() failed, RC = %d",
                       static_cast<int>(status));
        } else {
            status = directory_->CollectFromDB(c, Keys(), &data, &entries, nullptr);
            if (status != 0)
                tracer(2, 0, "CQXBeNotifyMTA::NotifyMTA: collection of class %d failed, RC = %d", c,
                       static_cast<int>(status));
            if (c == 108) entries = data.count() > 0 ? 1 : 0;
        }
    } else if (c == 31) {
        header.Line("emailsrvip", m_wstrEmailSrvIP);
        if (m_GR_AgentCommand == 0x221) {
            header.Line("operation", u"delete");
        } else {
            status = GRCollectEmailServer(&data, &entries);
            header.Line("operation", u"update");
            header.Line("emailsrvlasttimemodified", m_wstrEmailSrvLastModified);
        }
    } else if (c == 83) {
        header.LineUnsigned("custprofid", m_ulCustProfId);
        status = GRCollectCustProf(&data);
        entries = 1;
        if (status == 0 && data.count() > 0) m_GR_AgentCommand = 0x250;
    } else {
        tracer(2, 0, "CQXBeNotifyMTA::GRComposeMessageToMTA(). Unknown object class.");
        status = kNotificationFail;
    }
    if (status != 0) {
        tracer(2, 0, "CQXBeNotifyMTA::GRComposeMessageToMTA(): Error. RC = %u",
               static_cast<unsigned>(status));
        return status;
    }
    m_wstrGRMsgMTA = ComposeGRMessage(info->name, entries, header, data);
    tracer(2, 0, "CQXBeNotifyMTA::GRComposeMessageToMTA(): %ld - m_wstrGRMsgMTA = %s", static_cast<long>(c),
           GRMessageForTrace(m_wstrGRMsgMTA).c_str());
    return 0;
}

long CQXBeNotifyMTA::GRCollectUserCore(GRLines* data) {
    const NotifyAttributes* request = m_pclAttribStorage;
    const NotifyAttributes* stored = m_pclAttribBackup;
    if (request == nullptr) return kNotificationFail;
    bool is_new = stored == nullptr || stored->Count() == 0;
    data->Line("entrytype", static_cast<long long>(m_bGRUser ? 8 : 40));
    data->Line("customerid", 1ll);
    data->Line("usermailboxnum", m_wstrMailboxNum);

    std::vector<std::string> chosen;
    for (const char* n : kCoreList) {
        if (is_new) {
            chosen.emplace_back(n);
            continue;
        }
        std::u16string nv, ov;
        bool changed = false;
        int rc = AttribChanged(n, &nv, &ov, &changed);
        if (rc != 0) {
            tracer(2, 0, "CQXBeNotifyMTA::GRCollectUserCore: AttribChanged (%s) failed: %u", n,
                   static_cast<unsigned>(rc));
            continue;
        }
        if (changed) chosen.emplace_back(n);
    }
    auto pair_up = [&chosen](const char* second, const char* first) {
        auto it = std::find(chosen.begin(), chosen.end(), second);
        if (it != chosen.end() && std::find(chosen.begin(), chosen.end(), first) == chosen.end())
            chosen.insert(it, first);
    };
    pair_up("userdnautologon", "userextensiondn");
    pair_up("usermwidnenabled", "usermwidn");

    for (const auto& n : chosen) {
        const Values* v = request->Find(n);
        if (v == nullptr) {
            tracer(
                2, 0,
                "CQXBeNotifyMTA::GRCollectUserCore(): Unable to find %s attribute in m_pclAttribStorage map",
                n.c_str());
            continue;
        }
        if (request->HasConstraint(n)) {
            for (const auto& value : *v) data->Line(n, value);
        } else if (n == "usercosid") {
            std::u16string name;
            long rc = directory_->CosName(v->front(), &name);
            if (rc != 0) {
                tracer(2, 0, "CQXBeNotifyMTA::GRCollectUserCore(): Search in QXCOS failed. RC = %d",
                       static_cast<int>(rc));
                return rc;
            }
            data->Line("cosname", name);
        } else if (n == "userpreflanguages") {
            std::u16string name;
            long rc = directory_->LanguageName(v->front(), &name);
            if (rc != 0) {
                tracer(2, 0, "CQXBeNotifyMTA::GRCollectUserCore(): Search in QXLocalLanguage failed. RC = %d",
                       static_cast<int>(rc));
                return rc;
            }
            data->Line("locallangname", name);
        } else if (n == "isadministrator" && is_new) {
            std::vector<std::u16string> col;
            long rc = directory_->UserColumns(m_ulLocationId, m_wstrMailboxNum, {"IsAdministrator"}, &col);
            if (rc != 0 || col.empty()) {
                tracer(2, 0, "CQXBeNotifyMTA::GRCollectUserCore(): Search in QXMboxUser failed. RC = %d",
                       static_cast<int>(rc));
                return rc != 0 ? rc : kNotificationFail;
            }
            data->Line("isadministrator", col[0]);
        } else if (n == "usertimestamp") {
            // The composer writes the timestamps.
        } else {
            data->Line(n, v->front());
        }
    }
    if (!chosen.empty()) m_bUserCoreChanged = 1;

    for (const auto& item : kVoiceItems) {
        auto v = request->First(item.attr);
        if (!v) continue;
        if (*v != u"0") {
            m_ulVoiceItems |= item.bit;
        } else {
            data->Line(item.attr, u"0");
            m_bUserCoreChanged = 1;
        }
    }

    long status = 0;
    bool login_changed = false;
    unsigned long key_id = 0, key_version = 0;
    if (is_new) {
        data->Line("existingentry", 0ll);
        for (const auto& l : kLoginList) {
            auto v = request->First(l.attr);
            if (!v) {
                tracer(
                    2, 0,
                    "CQXBeNotifyMTA::GRCollectUserCore(): Unable to get %s attribute from AttribStorage map.",
                    l.attr);
                continue;
            }
            data->Line(l.attr, *v);
        }
        data->Line("userforcepsswdchange", 1ll);
        for (const char* n : {"usermailboxpsswdkeyid", "usermailboxpsswdver"})
            if (!request->Has(n))
                tracer(
                    2, 0,
                    "CQXBeNotifyMTA::GRCollectUserCore(): Unable to get %s attribute from AttribStorage map.",
                    n);
        key_id = static_cast<unsigned long>(request->Int("usermailboxpsswdkeyid"));
        key_version = static_cast<unsigned long>(request->Int("usermailboxpsswdver"));
    } else {
        for (const auto& l : kLoginList) {
            auto v = request->First(l.attr);
            if (v && !(std::string_view(l.attr) == "userlogonstatus" && v->empty())) login_changed = true;
        }
        if (login_changed) {
            std::vector<std::string> columns;
            for (const auto& l : kLoginList) columns.emplace_back(l.column);
            std::vector<std::u16string> values;
            status = directory_->UserColumns(m_ulLocationId, m_wstrMailboxNum, columns, &values);
            if (status != 0 && status != kNoRow)
                tracer(2, 0, "CQXBeNotifyMTA::GRCollectUserCore(): Search error: %u\n",
                       static_cast<unsigned>(status));
            if (status == 0 && values.size() == columns.size()) {
                data->Line("existingentry", 1ll);
                for (std::size_t i = 0; i < columns.size(); ++i) data->Line(kLoginList[i].attr, values[i]);
                key_id = static_cast<unsigned long>(qx::text::ParseInt(values[9]).value_or(0));
                key_version = static_cast<unsigned long>(qx::text::ParseInt(values[8]).value_or(0));
            }
        }
    }
    if (key_version == 1) {
        data->Line("keyversion", 1ll);
        data->Uncount(1);
    } else if (key_id != 0 && status == 0) {
        std::u16string hex;
        unsigned long size = 0, version = 0;
        long rc = directory_->MasterKeyRecord(key_id, &hex, &size, &version);
        if (rc != 0) {
            tracer(2, 0, "CQXBeNotifyMTA::GRCollectUserCore(): Unable to get Password Master Key. RC = %u",
                   static_cast<unsigned>(rc));
            status = rc;
        } else {
            data->Line("key", hex);
            data->LineUnsigned("keysize", size);
            data->LineUnsigned("keyversion", version);
            data->Uncount(3);
        }
    }
    if (status == 0 && !m_bUserCoreChanged && !is_new && !login_changed && m_ulVoiceItems == 0)
        status = kAttrMissing;
    return status;
}

long CQXBeNotifyMTA::GRCollectUserAdminRights(GRLines* data, int* entries) {
    if (m_pclAttribBackup != nullptr && m_pclAttribBackup->Count() != 0) {
        std::u16string nv, ov;
        bool changed = false;
        int rc = AttribChanged("qvmappid", &nv, &ov, &changed);
        if (rc != 0)
            tracer(2, 0, "CQXBeNotifyMTA::GRCollectUserAdminRights: AttribChanged (%s) failed: %u",
                   "qvmappid", static_cast<unsigned>(rc));
        if (!changed) return kAttrMissing;
    }
    const Values* v = m_pclAttribStorage ? m_pclAttribStorage->Find("qvmappid") : nullptr;
    if (v == nullptr) {
        tracer(2, 0,
               "CQXBeNotifyMTA::GRCollectUserAdminRights(): Unable to find %s attribute in "
               "m_pclAttribStorage map",
               "qvmappid");
        return kAttrMissing;
    }
    if (v->front().empty()) return 0;
    for (const auto& value : *v) {
        data->Line("qvmappid", value);
        ++*entries;
    }
    return 0;
}

long CQXBeNotifyMTA::GRCollectEmailServer(GRLines* data, int* entries) {
    if (m_pclAttribStorage != nullptr) {
        for (const auto& n : m_pclAttribStorage->Names()) {
            if (n == "emailsrvlasttimemodified") {
                m_wstrEmailSrvLastModified = m_pclAttribStorage->First(n).value_or(u"");
            } else if (n != "emailsrvid") {
                data->Line(n, m_pclAttribStorage->First(n).value_or(u""));
            }
        }
    }
    if (m_wstrEmailSrvLastModified.empty() && m_pclAttribBackup != nullptr)
        m_wstrEmailSrvLastModified = m_pclAttribBackup->First("emailsrvlasttimemodified").value_or(u"");
    *entries = 1;
    return 0;
}

long CQXBeNotifyMTA::GRCollectCustProf(GRLines* data) {
    if (m_pclAttribStorage == nullptr) return 0;
    for (const char* n : {"namesearch", "namesearchpfx", "bdcstmbxnum"})
        if (auto v = m_pclAttribStorage->First(n)) data->Line(n, *v);
    return 0;
}

}  // namespace qx::notify
