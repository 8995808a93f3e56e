// The process-wide result of the GR settings comparison.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>

#include "messaging/transfer/gr/gr_settings.h"
#include "messaging/transfer/qxmta_report.h"
#include "platform/text/text.h"

using qx::transfer::gr::CopyCutUtf8;
using qx::transfer::gr::DescribeSetting;

using qx::transfer::gr::ldap_error;
using qx::transfer::gr::ReadSigned;
using qx::transfer::gr::SearchDirectory;
using qx::transfer::gr::SettingDescription;

namespace {

// Both exist from load to unload.
std::mutex g_instance_mutex;
// Null until a construction succeeds and again after Stop. GetInstance and Stop touch it only
// under g_instance_mutex.
QXmta_GRComparisonResult* g_instance = nullptr;

constexpr const char16_t* kDeliveryProfileFilter = u"(&(objectclass=NETWDELIVPROFILE)(netwdelivprofid=1))";
constexpr const char16_t* kDisabled = u"Disabled";
constexpr const char16_t* kDisabledPartner =
    u"Comparison diagnostic is unable to get data from the GR partner because this option is disabled on the "
    u"local Quorvane.";
constexpr const char16_t* kNotConfigured = u"Not configured";
// In the partner's record this text can stand where a value is expected; CompareSettings turns it
// into an empty value, which Fill then shows as not configured.
constexpr const char16_t* kEndMark = u"%EndAttrib%";
// Named limits of the clock comparison, in seconds.
constexpr std::int64_t kClockTolerance = 300;
// Beyond this distance RedefineDefaultSeverity raises the row to severity 1. Clocks 300 seconds
// apart give no row, 301 to 1800 give one with the default severity, and 1801 gives severity 1.
constexpr std::int64_t kClockSevere = 1800;

bool Contains(const std::u16string& name, std::u16string_view what) {
    return name.find(what) != std::u16string::npos;
}

// The order of the two clocks does not matter. ReadSigned can throw on text it cannot read, so
// both callers wrap this in a try block.
std::int64_t Distance(const std::u16string& a, const std::u16string& b) {
    std::int64_t x = ReadSigned(a), y = ReadSigned(b);
    return x > y ? x - y : y - x;
}

// An empty value on either side is shown as kNotConfigured, so a row always tells a missing
// setting from a received one. Each copy is given the size of its own field as the limit.
void Fill(_QXmta_GRComparisonInfo* row, const SettingDescription& d, const std::u16string& local,
          const std::u16string& partner) {
    CopyCutUtf8(d.group, row->szGroup, sizeof row->szGroup);
    CopyCutUtf8(d.label, row->szLabel, sizeof row->szLabel);
    CopyCutUtf8(local.empty() ? kNotConfigured : local, row->szLocalValue, sizeof row->szLocalValue);
    CopyCutUtf8(partner.empty() ? kNotConfigured : partner, row->szPartnerValue, sizeof row->szPartnerValue);
    row->ulSeverity = d.severity;
}

}  // namespace

// The constructor already queries the directory, so it can throw. GetInstance catches that; other
// code that constructs an object directly has to handle it itself.
QXmta_GRComparisonResult::QXmta_GRComparisonResult() : valid_(false) {
    CheckSMTPSettings();
}

QXmta_GRComparisonResult::QXmta_GRComparisonResult(const QXmta_GRComparisonResult& other) = default;
QXmta_GRComparisonResult& QXmta_GRComparisonResult::operator=(const QXmta_GRComparisonResult& other) =
    default;
QXmta_GRComparisonResult::~QXmta_GRComparisonResult() = default;

// Returns null when construction fails. Nothing is stored in that case, so the next call tries
// again with new directory searches.
QXmta_GRComparisonResult* QXmta_GRComparisonResult::GetInstance() {
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    if (g_instance != nullptr) return g_instance;
    try {
        // The searches run while the mutex is held. The mutex is not recursive, so nothing reached
        // from the constructor may call GetInstance or Stop.
        g_instance = new QXmta_GRComparisonResult();
    } catch (const ldap_error& e) {
        // As the collection's reports: the failed step first, then the function.
        QXmta_vFault(QXmta_kModGRCompare, QXmta_kEvGRStep, QXmta_kSev17, e.status(), e.step().c_str(),
                     e.function().c_str(), "%s", qx::text::ToUtf8(e.filter()).c_str());
    } catch (const qx::transfer::gr::error_t& e) {
        QXmta_vFault(QXmta_kModGRCompare, QXmta_kEvGRStep, QXmta_kSev17, e.status(), e.step().c_str(),
                     e.function().c_str(), "%s", "");
    } catch (...) {
        QXmta_vFault(QXmta_kModGRCompare, QXmta_kEvGRStep, QXmta_kSev17, QXmta_eFAILED,
                     u"QXmta_GRComparisonResult::GetInstance", u"unknown exception caught", nullptr);
    }
    return g_instance;
}

// Pointers handed out earlier by GetInstance dangle after this call, while copies keep their own
// rows. A second call finds null and deletes nothing; the next GetInstance builds a new object.
void QXmta_GRComparisonResult::Stop() {
    // The instance is the one the pointer holds: a caller's copy stops it too.
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    QXmta_GRComparisonResult* doomed = g_instance;
    g_instance = nullptr;
    delete doomed;
}

// Looks for local options that rule out a comparison. If one is off, the object becomes valid at
// once with a row for each disabled option. If all are on, valid_ stays false and
// GetComparisonResult reports a count of -1 until CompareSettings has run.
void QXmta_GRComparisonResult::CheckSMTPSettings() {
    rows_.assign(4, _QXmta_GRComparisonInfo{});
    struct Path {
        bool (QXmta_GRComparisonResult::*enabled)();
        const char16_t* name;
    } const kPaths[] = {
        {&QXmta_GRComparisonResult::IsInSMTPEnabled, u"smtpinenabled"},
        {&QXmta_GRComparisonResult::IsOutSMTPEnabled, u"smtpoutenabled"},
        {&QXmta_GRComparisonResult::IsSendMessagesEnabled, u"msgtransfer"},
        {&QXmta_GRComparisonResult::IsVPIMSecEnabled, u"Local,rcvmsgflag"},
    };
    std::size_t filled = 0;
    for (const Path& p : kPaths) {
        if ((this->*p.enabled)()) continue;
        Fill(&rows_[filled++], DescribeSetting(p.name), kDisabled, kDisabledPartner);
        valid_ = true;
    }
    // Drops the unused rows of the four reserved. With only msgtransfer off, filled is 1 and one
    // row remains.
    rows_.resize(valid_ ? filled : 0);
}

bool QXmta_GRComparisonResult::IsInSMTPEnabled() {
    return IsSettingEnabled(kDeliveryProfileFilter, u"smtpinenabled");
}

bool QXmta_GRComparisonResult::IsOutSMTPEnabled() {
    return IsSettingEnabled(kDeliveryProfileFilter, u"smtpoutenabled");
}

bool QXmta_GRComparisonResult::IsSendMessagesEnabled() {
    return IsSettingEnabled(u"(&(objectclass=NETWSRV)(netwsrvtype=0)(customerid=1))", u"msgtransfer");
}

bool QXmta_GRComparisonResult::IsVPIMSecEnabled() {
    // Type 5 is the partner's server entry, so this flag is read from the local directory's entry
    // for the partner, whereas msgtransfer comes from the type 0 entry.
    return IsSettingEnabled(u"(&(objectclass=NETWSRV)(netwsrvtype=5)(customerid=1))", u"rcvmsgflag");
}

// Only the first value of the first entry counts. A missing entry, a missing attribute, an empty
// value, "0" and "false" in any case mean disabled; other text such as "1" means enabled. A failed
// search throws instead of returning false.
bool QXmta_GRComparisonResult::IsSettingEnabled(const std::u16string& filter,
                                                const std::u16string& attribute) {
    std::vector<qx::transfer::DirEntry> entries =
        SearchDirectory(filter, {attribute}, u"QXmta_GRComparisonResult::IsSettingsEnabled");
    bool flag = false;
    if (!entries.empty())
        if (const auto* values = entries.front().Find(attribute); values != nullptr && !values->empty()) {
            const std::u16string& v = values->front();
            flag = !v.empty() && v != u"0" && !qx::text::EqualsNoCase(v, u"false");
        }
    return flag;
}

// The partner's record is written from its own side, so its Local is this server's Remote.
// "Local,sslportnum" becomes "Remote,sslportnum" and then meets the matching local entry. Names
// without one of the listed settings after the prefix stay as they are, which protects a class or
// location whose name merely begins with Local.
void QXmta_GRComparisonResult::LocalRemoteInterchange(std::u16string* name) {
    static const char16_t* const kServerSettings[] = {u"msgtransfer", u"netwbdcstsend", u"netwbdcstreceive",
                                                      u"netwsrvfqdn", u"sslportnum"};
    auto follows = [&](std::size_t from) {
        for (const char16_t* s : kServerSettings)
            if (name->find(s, from) != std::u16string::npos) return true;
        return false;
    };
    // The two cases must stay exclusive: a second independent test would turn a freshly written
    // Remote back into Local.
    if (name->rfind(u"Local", 0) == 0 && follows(5))
        name->replace(0, 5, u"Remote");
    else if (name->rfind(u"Remote", 0) == 0 && follows(6))
        name->replace(0, 6, u"Local");
}

// True means the setting gets a row. For some settings the value itself is the finding, so equal
// sides are reported too: "No" on both sides for smtpinenabled gives a row. Names are matched by
// substring because most carry a prefix, and the first match decides.
bool QXmta_GRComparisonResult::CheckSettings(const std::u16string& name, const Pair& values) {
    const auto& [local, partner] = values;
    if (Contains(name, u"cosvfrespaccess")) return local == u"Yes" || partner == u"Yes";
    for (const char16_t* s : {u"smtpinenabled", u"smtpoutenabled", u"unauthenticated", u"mbxmatchdns"})
        if (Contains(name, s)) return local == u"No" || partner == u"No";
    if (Contains(name, u"System Time")) {
        try {
            return Distance(local, partner) > kClockTolerance;
        } catch (const std::exception&) {
            return true;  // an unreadable clock is a finding, shown as received
        }
    }
    return local != partner;
}

// Changes the default from DescribeSetting only for the clock and for "currentvalue" settings such
// as "413,currentvalue", where a "0" on either side gives severity 1. An unreadable clock also
// gets 1.
void QXmta_GRComparisonResult::RedefineDefaultSeverity(const std::u16string& name, const Pair& values,
                                                       std::uint32_t* severity) {
    const auto& [local, partner] = values;
    if (Contains(name, u"System Time")) {
        try {
            if (Distance(local, partner) > kClockSevere) *severity = 1;
        } catch (const std::exception&) {
            *severity = 1;
        }
    } else if (Contains(name, u"currentvalue")) {
        if (local == u"0" || partner == u"0") *severity = 1;
    }
}

QXmta_tStatus QXmta_GRComparisonResult::CompareSettings(_QXmta_UserAttributes local,
                                                        _QXmta_UserAttributes partner) {
    std::map<std::u16string, Pair> entries;
    // The count and the vector size both bound the loop, so a record whose count is too high is
    // not read past its end. If a name occurs twice, the first local value stays.
    for (std::size_t i = 0; i < local.ulAttribQuantity && i < local.attribNames.size(); ++i)
        entries.try_emplace(local.attribNames[i], i < local.attribValues.size() ? local.attribValues[i] : u"",
                            u"");
    for (std::size_t i = 0; i < partner.ulAttribQuantity && i < partner.attribNames.size(); ++i) {
        std::u16string name = partner.attribNames[i];
        LocalRemoteInterchange(&name);
        // Partner values take two slots per name, and the value is in the even one: name 3 is read
        // from slot 6. Local values take one slot per name.
        std::u16string value = 2 * i < partner.attribValues.size() ? partner.attribValues[2 * i] : u"";
        if (value == kEndMark) value.clear();
        // A name known only to the partner is added here with an empty local side. Of repeated
        // partner names the last value wins.
        entries[name].second = std::move(value);
    }
    std::vector<_QXmta_GRComparisonInfo> rows;
    rows.reserve(entries.size());
    // The map is sorted, so rows come out in name order whatever the order of the two records.
    for (const auto& [name, values] : entries) {
        if (!CheckSettings(name, values)) continue;
        SettingDescription d = DescribeSetting(name);
        RedefineDefaultSeverity(name, values, &d.severity);
        rows.emplace_back();
        Fill(&rows.back(), d, values.first, values.second);
    }
    // The new rows are built aside and swapped in last, so an exception on the way leaves the
    // previous result intact.
    rows_.swap(rows);
    valid_ = true;
    return QXmta_eOK;
}

QXmta_tStatus QXmta_GRComparisonResult::GetComparisonResult(std::int32_t* count,
                                                            _QXmta_GRComparisonInfo** rows, bool want_rows) {
    if (count == nullptr || (want_rows && rows == nullptr)) return QXmta_eBAD_ARGUMENT;
    try {
        if (!valid_) {
            *count = -1;
            return QXmta_eOK;
        }
        *count = static_cast<std::int32_t>(rows_.size());
        if (!want_rows) return QXmta_eOK;
        // The caller owns this raw block and must release it with operator delete. With zero rows
        // it still gets a non-null pointer to nothing readable.
        void* block = ::operator new(rows_.size() * sizeof(_QXmta_GRComparisonInfo));
        if (!rows_.empty()) std::memcpy(block, rows_.data(), rows_.size() * sizeof(_QXmta_GRComparisonInfo));
        *rows = static_cast<_QXmta_GRComparisonInfo*>(block);
        return QXmta_eOK;
    } catch (const std::bad_alloc&) {
        QXmta_vFault(QXmta_kModGeneral, QXmta_kEvException, QXmta_kSev17, 0,
                     u"QXmta_GRComparisonResult::GetComparisonResult", u"Memory allocation error", nullptr);
    } catch (...) {
        QXmta_vFault(QXmta_kModGeneral, QXmta_kEvException, QXmta_kSev17, 0,
                     u"QXmta_GRComparisonResult::GetComparisonResult", u"Exception has been caught", nullptr);
    }
    // This may destroy the very object the method runs on, so no member may be used after it.
    Stop();
    return QXmta_eEXCEPTION;
}
