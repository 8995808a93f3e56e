// The SQL back end's configuration, start, close and DN procedures.
#include "directory/backend/odbc_backend.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <algorithm>

#include "directory/backend/be_cache.h"
#include "directory/backend/crypt/be_crypt.h"
#include "directory/backend/notify/change_collector.h"
#include "directory/backend/oc_factory.h"
#include "directory/protocol/backends/bei.h"
#include "messaging/msgstore/gr_config.h"
#include "platform/om/kwom.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"
#include "platform/win/registry.h"

namespace {

constexpr int kNoSuchObject = 32;

bool KeywordIs(const char* word, const char* keyword) {
    return qx::text::EqualsNoCase(std::string_view(word), std::string_view(keyword));
}

}  // namespace

BeRegistrySettings& GetBeRegistrySettings() {
    static BeRegistrySettings settings;
    return settings;
}

long RegReadString(const char16_t* subkey, const char16_t* name, char16_t* buffer, unsigned size) {
    HKEY key = nullptr;
    LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, subkey, 0, KEY_READ, &key);
    if (rc != ERROR_SUCCESS) return rc;
    DWORD type = 0, bytes = size;
    rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return rc;
    if (type != REG_SZ) return 1;
    // Always terminated, even when the stored text was not.
    std::size_t units = size / sizeof(char16_t);
    if (units == 0) return 1;
    std::size_t got = bytes / sizeof(char16_t);
    buffer[got < units ? got : units - 1] = u'\0';
    return 0;
}

int clOdbcBackEnd::Config(const char*, int, int argc, const char* const* argv) {
    if (argc < 2 || !argv || !argv[0] || !argv[1]) return -1;
    const char* key = argv[0];
    const char* value = argv[1];
    if (KeywordIs(key, "DataSource")) {
        if (!service_mode_) data_source_.Assign(value);
    } else if (KeywordIs(key, "SvcDataSource")) {
        if (service_mode_) data_source_.Assign(value);
    } else if (KeywordIs(key, "DefaultUserID")) {
        default_user_id_.Assign(value);
    } else if (KeywordIs(key, "DefaultUserPwd")) {
        default_user_pwd_.Assign(value);
    } else if (KeywordIs(key, "TenantID")) {
        tenant_id_ = std::atoi(value);
    } else if (KeywordIs(key, "CustID")) {
        customer_id_ = std::atoi(value);
    } else if (KeywordIs(key, "XLDirectory")) {
        std::string path = value;
        if (path.empty() || path.back() != '\\') path += '\\';
        xl_directory_ = qx::text::FromUtf8(path);
    } else if (KeywordIs(key, "UpdateLDAPdata")) {
        update_flag_ = KeywordIs(value, "yes");
    } else if (KeywordIs(key, "UpdateTime")) {
        unsigned h = 0, m = 0;
        int n = std::sscanf(value, "%u:%u", &h, &m);
        if (n >= 1 && h < 24 && (n < 2 || m < 60)) update_time_ = h * 60 + (n < 2 ? 0 : m);
    } else if (KeywordIs(key, "UpdateInterval")) {
        unsigned number = 0;
        char unit = 0;
        if (std::sscanf(value, "%u%c", &number, &unit) == 2 && number < 1000) {
            switch (unit) {
                case 'd':
                case 'D':
                    update_interval_ = number * 1440;
                    break;
                case 'h':
                case 'H':
                    update_interval_ = number * 60;
                    break;
                case 'm':
                case 'M':
                    update_interval_ = number;
                    break;
                default:
                    break;
            }
        }
        if (update_interval_ >= 1 && update_interval_ <= 9) update_interval_ = 10;
    } else if (KeywordIs(key, "ODBCStmtCacheSize")) {
        stmt_cache_size_ = std::atoi(value);
    } else if (KeywordIs(key, "BackgroundInterval")) {
        background_interval_ = static_cast<unsigned>(std::atoi(value)) * 1000u;
    }
    return 0;
}

int clOdbcBackEnd::CheckSuffix(const std::vector<std::string>& suffixes) {
    if (suffixes.empty()) {
        tracer(1, 0, "No directory suffix found. One must be defined\n");
        return 1;
    }
    if (suffixes.size() > 1) {
        tracer(1, 0, "Too many directory suffixes. Only one is allowed\n");
        return 1;
    }
    return 0;
}

int clOdbcBackEnd::Init(const std::vector<std::string>& suffixes) {
    if (CheckSuffix(suffixes)) return 1;
    // A back end without its schema map, its database or its cache would
    // answer every request with an error: the start fails instead.
    int started = Start();
    ReadRegistrySettings();
    return started;
}

int clOdbcBackEnd::Start() {
    start_failure_.clear();
    schema_map_ = std::make_unique<CQXldapSchemaMap>();
    if (!CQXldapSchemaMap::IsLoaded()) {
        start_failure_ = "schema map not loaded: " + CQXldapSchemaMap::LoadStatus().message();
    }
    sql_ = std::make_unique<CQXSQL>(QXldpTrace_GetGlobLog());
    long rc = sql_->Init(u"tarn", u"LDAPLogical", true);
    if (rc != 0 && start_failure_.empty()) {
        start_failure_ = "SQL connection to data source tarn failed (" + std::to_string(rc) + ")";
    }
    if (start_failure_.empty()) {
        // "usecltcache" decides per program whether the tables come from the client cache.
        CQXBeCacheStart start;
        start.use_client_cache = bei_UseClientCache() != 0;
        start.is_server = bei_IsServer() != 0;
        rc = CQXBeCache::Init(sql_.get(), &start);
        if (rc != 0)
            start_failure_ = "back-end cache could not read the local server (" + std::to_string(rc) + ")";
    }
    if (!start_failure_.empty()) {
        tracer(1, 0, "clOdbcBackEnd: start failed: %s\n", start_failure_.c_str());
        return 1;
    }
    // Notification category table, reporter broker, then the pool that delivers.
    qx::notify::CQXAdmJourNotify::BuildCategoryMap();
    qx::notify::CQXBeNotifyReporter::InitBroker();
    if (KWom_SetEnv() != 0) {
        KWom_ClearEnv();
        tracer(2, 0, "clOdbcBackEnd: Setting Environment for OM failed\n");
    }
    // Passwords, then the contexts whose binds check them.
    CQXBeCrypt::Create();
    if (!ctxt_pool_) ctxt_pool_ = std::make_unique<CQXbeCtxtPool>();
    ReadLogicalClientPassword();
    // Kept deliveries of an earlier start hold this directory, so it lives as
    // long as the back end and only its connection follows the starts.
    if (!mta_directory_)
        mta_directory_ = std::make_unique<qx::notify::SqlMtaDirectory>(
            nullptr, [](int* configured) { return static_cast<long>(IsGRConfigured(configured)); });
    mta_directory_->SetConnection(sql_.get());
    static qx::notify::SteadyNotifyClock clock;
    notifier_pool_ = std::make_unique<qx::notify::NotifierPool>(&clock);
    for (auto& job : kept_notifications_) notifier_pool_->Submit(std::move(job));
    kept_notifications_.clear();
    OcInstallNotifiers(notifier_pool_.get(), mta_directory_.get());
    OcRunBackEndServices(true);
    return 0;
}

void clOdbcBackEnd::ReadLogicalClientPassword() {
    char16_t buf[130];  // values of at most 129 characters
    if (RegReadString(u"SOFTWARE\\DRAVIK\\KTRZ\\QXDIRSRV", u"LogicalClientPassword", buf, sizeof buf) == 0)
        logical_client_pwd_ = buf;
    else
        logical_client_pwd_ = u"kzvm__";
    std::fill(std::begin(buf), std::end(buf), u'\0');
}

void clOdbcBackEnd::ReadRegistrySettings() {
    const char16_t* key = u"SOFTWARE\\DRAVIK\\KTRZ\\QXDIRSRV";
    BeRegistrySettings& s = GetBeRegistrySettings();
    char16_t buf[130];  // values of at most 129 characters
    auto number = [&](const char16_t* name, int* out, bool only_above_10) {
        if (RegReadString(key, name, buf, sizeof buf) != 0) return;
        int v = static_cast<int>(qx::text::AtoI(buf));
        if (!only_above_10 || v > 10) *out = v;
    };
    s.idle_timeout_s = 600;
    number(u"Idle Timeout", &s.idle_timeout_s, true);
    s.daemon_priority = 0;
    number(u"DPriority", &s.daemon_priority, false);
    s.worker_wait_priority = 0;
    number(u"WPriority", &s.worker_wait_priority, false);
    s.worker_busy_priority = -1;
    number(u"WDPriority", &s.worker_busy_priority, false);
    if (RegReadString(key, u"UseAsyncSocket", buf, sizeof buf) == 0)
        s.use_async_socket = qx::text::EqualsNoCase(std::u16string_view(buf), u"Yes") ? 1 : 0;
}

int clOdbcBackEnd::Close() {
    KWom_ClearEnv();
    OcRunBackEndServices(false);           // their workers end before the connection goes
    OcInstallNotifiers(nullptr, nullptr);  // no handler hands a change to a closing pool
    if (notifier_pool_) {
        notifier_pool_->Close(qx::notify::kCloseDrainLimit);
        for (auto& job : notifier_pool_->TakeKept()) kept_notifications_.push_back(std::move(job));
        if (!kept_notifications_.empty())
            tracer(2, 0, "clOdbcBackEnd: %zu notifications kept for the next start\n",
                   kept_notifications_.size());
        notifier_pool_.reset();
        qx::notify::CQXBeNotifyReporter::UninitBroker();
    }
    // Contexts hold bound users that read through the connection: they go first.
    ctxt_pool_.reset();
    CQXBeCrypt::Destroy();
    if (mta_directory_) mta_directory_->SetConnection(nullptr);  // the pool is drained: no call runs
    CQXBeCache::Destroy();
    sql_.reset();
    schema_map_.reset();  // unmaps the file
    return 0;
}

int clOdbcBackEnd::ResolveObjectClass(std::string_view base, std::string_view n, std::string* rdn,
                                      std::string* class_name) {
    if (base.empty()) {
        *rdn = std::string(n);
    } else if (n == base) {
        rdn->clear();
        return 0;
    } else {
        *rdn = std::string(n);
        for (std::size_t comma = n.find(','); comma != std::string_view::npos;
             comma = n.find(',', comma + 1)) {
            if (n.substr(comma + 1).substr(0, base.size()) == base) {
                *rdn = std::string(n.substr(0, comma));
                break;
            }
        }
    }
    std::size_t e = rdn->rfind('=');
    std::size_t last_comma = rdn->rfind(',');
    std::size_t c = last_comma == std::string::npos ? 0 : last_comma + 1;
    if (e != std::string::npos && e >= 1 && rdn->compare(0, e, "addressbook") == 0) {
        std::string view = rdn->substr(e + 1);
        static const std::pair<const char*, const char*> kViews[] = {
            {"user", "ABUSERENTRY"}, {"usersdl", "ABUSERSDLENTRY"}, {"sdl", "ABSDLENTRY"},
            {"bdl", "ABBDLENTRY"},   {"pdl", "ABPDLENTRY"},
        };
        for (const auto& [name, cls] : kViews)
            if (view == name) *class_name = cls;
        return 0;
    }
    if (e != std::string::npos && e >= 1 && c <= e && rdn->compare(c, e - c, "objectclass") == 0 &&
        rdn->compare(e + 1, std::string::npos, "quorvaneuser") == 0) {
        *class_name = "QUORVANEUSER";
        *rdn = c == 0 ? std::string() : rdn->substr(0, c - 1);
    }
    return 0;
}

int clOdbcBackEnd::parseRDN(std::string_view rdn, RdnPairList* pairs, std::string* types,
                            const tSchemaMapClass** cls) const {
    enum class S { kType, kBefore, kValue, kQuoted, kAfter };
    pairs->clear();
    types->clear();
    S st = S::kType;
    std::size_t start = 0;
    bool escaped = false;
    std::string type;
    auto complete = [&](std::size_t from, std::size_t to) {
        if (!types->empty()) *types += ' ';
        *types += type;
        pairs->emplace_back(type, std::string(rdn.substr(from, to > from ? to - from : 0)));
    };
    for (std::size_t i = 0; i < rdn.size(); ++i) {
        char ch = rdn[i];
        bool esc = escaped;
        escaped = false;
        bool done = false;
        switch (st) {
            case S::kType:
                if (ch == '=') {
                    type = std::string(rdn.substr(start, i - start));
                    st = S::kBefore;
                    start = i + 1;
                }
                break;
            case S::kBefore:
                if (ch == '"') {
                    start = i + 1;
                    st = S::kQuoted;
                } else if (ch == ' ' || ch == '\n') {
                    start = i + 1;
                } else {
                    start = i;
                    st = S::kValue;
                    if (ch == '\\') escaped = true;
                }
                break;
            case S::kValue:
                if (!esc && (ch == ',' || ch == ';' || ch == '+')) {
                    complete(start, i);
                    st = S::kType;
                    start = i + 1;
                    done = true;
                } else if (!esc && ch == '\\') {
                    escaped = true;
                }
                break;
            case S::kQuoted:
                if (!esc && ch == '"') {
                    complete(start, i);
                    st = S::kAfter;
                    done = true;
                } else if (!esc && ch == '\\') {
                    escaped = true;
                }
                break;
            case S::kAfter:
                if (ch == ',' || ch == ';' || ch == '+') {
                    st = S::kType;
                    start = i + 1;
                }
                break;
        }
        // The last character completes a pair still open; an escaped last
        // character stays out of the value.
        if (i + 1 == rdn.size() && !done && (st == S::kBefore || st == S::kValue || st == S::kQuoted))
            complete(start, esc ? i : rdn.size());
    }
    if (!cls) return 0;
    if (!schema_map_ || schema_map_->FindClassByNaming(types->c_str(), cls) != 0) return kNoSuchObject;
    return 0;
}
