// The partner's tag changes and the user folder lookup.
#include <atomic>
#include <cstring>
#include <memory>

#include "messaging/transfer/gr/apply/qxmta_gr_dispatch.h"
#include "messaging/transfer/gr/apply/qxmta_gr_tags.h"
#include "messaging/transfer/net_client.h"
#include "messaging/transfer/qxmta_report.h"
#include "platform/mta/qxmta.h"
#include "platform/text/text.h"

namespace qx::transfer::gr {
namespace {

std::atomic<GRTagStore*> g_store{nullptr};  // acquire/release: installed before use

constexpr std::size_t kMaxMessageUnits = 126;
constexpr std::uint32_t kTagDeleted = 0x4;  // the partner deleted the message
constexpr std::uint32_t kTagKeepClient = 0x400000;

int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return -1;
}

GRTagStore* Store() {
    return g_store.load(std::memory_order_acquire);
}

}  // namespace

void SetGRTagStore(GRTagStore* store) {
    g_store.store(store, std::memory_order_release);
}

GRTagStore* GetGRTagStore() {
    return Store();
}

bool IsGRMessageName(std::string_view text) {
    if (text.empty() || text.size() > kMaxMessageUnits || text[0] == '.') return false;
    for (char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// Reads the user's id and folder; see QXmta_GetUserFolder.
QXmta_tStatus GetUserFolder(const std::u16string& mailbox, const std::u16string& location,
                            std::uint8_t* user_id, std::u16string* folder) {
    constexpr const char16_t* kFn = u"QXmta_GetUserFolder";
    if (!IsGRNumber(mailbox) || !IsGRNumber(location)) {
        QXmta_vFault(QXmta_kModGeneral, 54103, 17, QXmta_eFAILED, kFn, nullptr,
                     "mailbox or location is not a number");
        return QXmta_eFAILED;
    }
    const std::u16string filter = u"(&(objectclass=QUORVANEUSER)(customerid=1)(usermailboxnum=" +
                                  EscapeFilterValue(mailbox) + u")(locationid=" +
                                  EscapeFilterValue(location) + u"))";
    std::unique_ptr<DirClient> client = MakeDirClient();
    if (client == nullptr) return QXmta_eFAILED;
    if (unsigned rc = client->Connect(); rc != 0) {
        QXmta_vFault(QXmta_kModGeneral, 54103, 17, rc, kFn, u"objLDAPClient.Connect", nullptr);
        return rc;
    }
    std::vector<DirEntry> found;
    unsigned rc = client->Search(filter, {u"userid", u"userfoldername"}, {}, &found);
    if (rc != 0 && rc != kDirSearchLimitReached) {
        QXmta_vFault(QXmta_kModGeneral, 54103, 33, rc, kFn, u"objLDAPClient.Search", nullptr);
        return rc;
    }
    if (found.size() != 1) return QXmta_eFAILED;
    if (user_id != nullptr) {
        const auto* v = found[0].Find(u"userid");
        const std::u16string hex = v && !v->empty() ? (*v)[0] : std::u16string();
        if (hex.size() != 32) return QXmta_eFAILED;
        for (std::size_t i = 0; i < 16; ++i) {
            const int hi = HexDigit(hex[2 * i]), lo = HexDigit(hex[2 * i + 1]);
            if (hi < 0 || lo < 0) return QXmta_eFAILED;
            user_id[i] = static_cast<std::uint8_t>(hi * 16 + lo);
        }
    }
    if (folder != nullptr) {
        const auto* v = found[0].Find(u"userfoldername");
        *folder = v && !v->empty() ? (*v)[0].substr(0, 30) : std::u16string();
    }
    return 0;
}

}  // namespace qx::transfer::gr

extern "C" {

QXmta_tStatus QXmta_GetUserFolder(const char16_t* mailbox, const char16_t* location, std::uint8_t user_id[16],
                                  std::u16string* folder) {
    if (mailbox == nullptr || location == nullptr) {
        QXmta_vFault(QXmta_kModGeneral, 54103, 17, 0, u"QXmta_GetUserFolder", nullptr, "Invalid parameters");
        return QXmta_eBAD_ARGUMENT;
    }
    try {
        return qx::transfer::gr::GetUserFolder(mailbox, location, user_id, folder);
    } catch (...) {
        return QXmta_eEXCEPTION;
    }
}

QXmta_tStatus QXmta_GRChangeMessageTags(const char16_t* mailbox, const char16_t* location,
                                        const char* message, const char* kind, std::uint32_t tags,
                                        std::int32_t confirm) {
    using namespace qx::transfer::gr;
    constexpr const char16_t* kFn = u"QXmta_GRChangeMessageTags";
    if (mailbox == nullptr || location == nullptr || message == nullptr || kind == nullptr)
        return QXmta_eBAD_ARGUMENT;
    const std::u16string m(mailbox), l(location);
    const bool good_text = IsGRMessageName(message);
    const bool good_kind = std::strcmp(kind, "#CTg") == 0 || std::strcmp(kind, "#STg") == 0;
    const bool good_user = IsGRNumber(m) && IsGRNumber(l);
    // Reports show only texts that passed their checks.
    auto fault = [&](QXmta_tStatus status, const char16_t* step) {
        QXmta_vFault(QXmta_kModGeneral, 54104, 33, status, kFn, step, "%s, %s, %s, %s, %u",
                     good_user ? qx::text::ToUtf8(m).c_str() : "(refused)",
                     good_user ? qx::text::ToUtf8(l).c_str() : "(refused)",
                     good_text ? message : "(refused text)", good_kind ? kind : "(refused kind)",
                     static_cast<unsigned>(tags));
    };
    if (!good_text || !good_kind || !good_user) {
        fault(QXmta_eFAILED, u"partner's text refused");
        return QXmta_eFAILED;
    }
    QXmsg_tFolderHandle* folder = nullptr;
    GRTagStore* store = Store();
    try {
        const std::u16string gr_id = qx::text::FromUtf8(message);
        std::uint8_t user_id[16] = {};
        std::u16string folder_name;
        QXmta_tStatus status = GetUserFolder(m, l, user_id, &folder_name);
        if (status != 0) {
            fault(status, u"QXmta_GetUserFolder");
            return status;
        }
        if (store == nullptr) {
            fault(QXmta_eFAILED, u"no message store");
            return QXmta_eFAILED;
        }
        QXmsg_tFolderEnv env{};
        env.flags = 0xa43;
        std::memcpy(env.session, user_id, sizeof(user_id));
        env.folderKind = 3;
        if (std::int32_t rc = store->OpenFolder(folder_name, env, &folder); rc != 0) {
            fault(static_cast<QXmta_tStatus>(rc), u"QXmsg_OpenFolder");
            return static_cast<QXmta_tStatus>(rc);
        }
        std::int32_t rc = store->UpdateMsgTags(folder, gr_id, tags, kind, (tags & kTagKeepClient) ? 1 : 0);
        status = static_cast<QXmta_tStatus>(rc);
        if (rc != 0 && rc != kQXmtaMsgNotFound) {
            fault(status, u"QXmsg_GRUpdateMsgTags");
        } else if (rc == kQXmtaMsgNotFound && (tags & kTagDeleted) != 0) {
            status = static_cast<QXmta_tStatus>(store->DeleteTombstone(folder_name, gr_id));
            if (status != 0) {
                fault(status, u"QXmsg_DeleteTombstone");
            } else if (confirm != 0) {
                status = QXmta_ulSendDeletionConfirm(m, std::stoul(qx::text::ToUtf8(l)),
                                                     u"msgcount=1\n" + gr_id + u"\n");
                if (status != 0) fault(status, u"QXmta_ulSendDeletionConfirm");
            }
        }
        store->CloseFolder(&folder);
        return status;
    } catch (...) {
        if (folder != nullptr && store != nullptr) store->CloseFolder(&folder);
        fault(QXmta_eEXCEPTION, u"Unexpected exception");
        return QXmta_eEXCEPTION;
    }
}
}
