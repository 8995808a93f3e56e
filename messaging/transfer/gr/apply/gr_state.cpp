// The GR partner's state, the user counts and the number after a token.
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

#include "messaging/transfer/gr/apply/qxmta_gr_state.h"
#include "messaging/transfer/net_client.h"
#include "messaging/transfer/qxmta_report.h"
#include "platform/text/text.h"

namespace {

using qx::transfer::DirClient;
using qx::transfer::DirEntry;
using qx::transfer::kDirPageEntries;
using qx::transfer::kDirSearchLimitReached;

// Answers questions about the GR partner from the directory, keeps one process-wide disturb mode,
// and reads the number that follows a prefix in a text. Each directory query makes and connects
// its own client and releases it on return. QXmta_InitDisturbMode derives the mode from the
// partner's maintenance status, and the setter may replace it at any time. Until either has stored
// a value the mode is 1.
std::atomic<std::uint32_t> g_disturb_mode{1};  // relaxed: a flag read and written whole

// Looks at the first value only. A missing attribute, an empty one and a text that ParseInt
// refuses all give no number.
std::optional<long long> FirstNumber(const DirEntry& e, std::u16string_view name) {
    const auto* v = e.Find(name);
    if (v == nullptr || v->empty()) return std::nullopt;
    return qx::text::ParseInt((*v)[0]);
}

// Leaves "*out" alone when the number is missing, negative or above 32 bits, so the caller's
// earlier value stands.
bool ToU32(std::optional<long long> n, std::uint32_t* out) {
    if (!n || *n < 0 || *n > std::numeric_limits<std::uint32_t>::max()) return false;
    *out = static_cast<std::uint32_t>(*n);
    return true;
}

}  // namespace

extern "C" {

// Either pointer may be null when that server is of no interest. A server with no entry leaves its
// output unchanged while the call still returns 0, so callers should set a starting value.
QXmta_tStatus QXmta_GRPartnerGetMaintenance(std::int32_t* first, std::int32_t* second) {
    try {
        std::unique_ptr<DirClient> client = qx::transfer::MakeDirClient();
        if (client == nullptr || client->Connect() != 0) return QXmta_eFAILED;
        std::vector<DirEntry> found;
        unsigned rc = client->Search(u"(&(objectclass=NETWSRV)(|(netwsrvtype=0)(netwsrvtype=5)))",
                                     {u"netwsrvtype", u"maintenancestatus"}, {}, &found);
        if ((rc != 0 && rc != kDirSearchLimitReached) || found.empty()) return QXmta_eFAILED;
        // Each entry says by its own type which server it is.
        for (const DirEntry& e : found) {
            auto type = FirstNumber(e, u"netwsrvtype");
            // An entry without a readable type equals neither 0 nor 5 and is skipped.
            std::int32_t* out = type == 0 ? first : type == 5 ? second : nullptr;
            if (out == nullptr) continue;
            auto status = FirstNumber(e, u"maintenancestatus");
            // Tested only for a wanted server. An output filled from an earlier entry keeps its
            // new value when this fails.
            if (!status || *status < std::numeric_limits<std::int32_t>::min() ||
                *status > std::numeric_limits<std::int32_t>::max())
                return QXmta_eFAILED;
            *out = static_cast<std::int32_t>(*status);
        }
        return 0;
    } catch (...) {
        return QXmta_eFAILED;
    }
}

// Status 0 gives mode 1, any other status gives mode 0. A failed query leaves the mode as it was;
// if only the type 0 server is found, "partner" stays 0 and the mode becomes 1.
void QXmta_InitDisturbMode() {
    std::int32_t partner = 0;
    if (QXmta_GRPartnerGetMaintenance(nullptr, &partner) != 0) return;
    g_disturb_mode.store(partner == 0 ? 1 : 0, std::memory_order_relaxed);
}

std::uint32_t QXmta_GetDisturbMode() {
    return g_disturb_mode.load(std::memory_order_relaxed);
}

void QXmta_SetDisturbMode(std::uint32_t mode) {
    g_disturb_mode.store(mode, std::memory_order_relaxed);
}

QXmta_tStatus GetResParmValues(std::uint32_t id, std::uint32_t* limit, std::uint32_t* current) {
    constexpr unsigned long kModule = 15115;
    // Zeroed first, so a failure, a missing entry or an unusable value reads as 0.
    if (limit) *limit = 0;
    if (current) *current = 0;
    try {
        std::unique_ptr<DirClient> client = qx::transfer::MakeDirClient();
        if (client == nullptr || client->Connect() != 0) {
            QXmta_vFault(kModule, 54104, 17, QXmta_eFAILED, u"GetResParmValues", u"objLDAPClient.Connect",
                         nullptr);
            return QXmta_eFAILED;
        }
        client->SetSearchRetLimit(kDirPageEntries);
        std::vector<DirEntry> found;
        unsigned rc = client->Search(
            u"(&(objectclass=RESPARAMETER)(paramid=" + qx::text::FromUtf8(std::to_string(id)) + u"))",
            {u"currentvalue", u"limit"}, {}, &found);
        if (rc != 0 && rc != kDirSearchLimitReached) {
            QXmta_vFault(kModule, 54104, 17, rc, u"GetResParmValues", u"objLDAPClient.Search", nullptr);
            return rc;
        }
        // Only the first entry counts. The values are also filled when the search limit was
        // reached, and that code is then returned with them.
        if (!found.empty()) {
            std::uint32_t v = 0;
            if (limit && ToU32(FirstNumber(found[0], u"limit"), &v)) *limit = v;
            if (current && ToU32(FirstNumber(found[0], u"currentvalue"), &v)) *current = v;
        }
        return rc;
    } catch (...) {
        QXmta_vFault(kModule, 54101, 9, QXmta_eEXCEPTION, u"GetResParmValues", nullptr,
                     "Unexpected exception");
        return QXmta_eEXCEPTION;
    }
}

// Asks for the GR count first. If that fails, "local_users" is not touched; if the second query
// fails, "gr_users" already holds its count.
QXmta_tStatus QXmta_GetNumberOfUsers(std::uint32_t* gr_users, std::uint32_t* local_users) {
    constexpr unsigned long kModule = 15115;
    if (QXmta_tStatus rc = GetResParmValues(kQXmtaResParmGRUsers, nullptr, gr_users); rc != 0) {
        QXmta_vFault(kModule, 54103, 17, rc, u"QXmta_GetNumberOfUsers", u"GetResParmValues",
                     "Get number of GR users failed");
        return rc;
    }
    if (QXmta_tStatus rc = GetResParmValues(kQXmtaResParmLocalUsers, nullptr, local_users); rc != 0) {
        QXmta_vFault(kModule, 54103, 17, rc, u"QXmta_GetNumberOfUsers", u"GetResParmValues",
                     "Get number of local users failed");
        return rc;
    }
    return 0;
}

// "*number" is written only on success.
QXmta_tStatus GetNumAfterPrefix(const char* text, const char* prefix, std::uint32_t* number) {
    if (text == nullptr || prefix == nullptr || number == nullptr) return QXmta_eBAD_ARGUMENT;
    const std::string_view t(text), p(prefix);
    // The first place where the prefix occurs counts, anywhere in the text.
    const std::size_t at = t.find(p);
    if (at == std::string_view::npos) {
        QXmta_vFault(QXmta_kModGeneral, 54104, 33, QXmta_eFAILED, u"GetNumAfterPrefix()", u"prefix not found",
                     "MessageID: %s", std::string(t.substr(0, 255)).c_str());
        return QXmta_eFAILED;
    }
    std::string_view rest = t.substr(at + p.size());
    // Without a "#" the find gives the largest size, so the minimum is 15. Fifteen digits cannot
    // overflow the 64-bit sum below.
    rest = rest.substr(0, std::min<std::size_t>(rest.find('#'), 15));
    unsigned long long v = 0;
    for (char c : rest) {
        // With prefix "ID=", "ID=123#9" gives 123 and "ID=12x4" gives 12. No digit at all gives 0,
        // which counts as success.
        if (c < '0' || c > '9') break;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    // 15 digits may pass 32 bits: such a number is refused, never cut.
    if (v > std::numeric_limits<std::uint32_t>::max()) {
        QXmta_vFault(QXmta_kModGeneral, 54104, 33, QXmta_eFAILED, u"GetNumAfterPrefix()", u"number too large",
                     "MessageID: %s", std::string(t.substr(0, 255)).c_str());
        return QXmta_eFAILED;
    }
    *number = static_cast<std::uint32_t>(v);
    return 0;
}
}
