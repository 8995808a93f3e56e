// The notification-server, desktop, service-manager and reporter notifiers.
#include "directory/backend/notify/service_notifiers.h"

#include <memory>
#include <mutex>

#include "platform/dsk/qxdsk.h"
#include "platform/ns/qxns.h"
#include "platform/rpx/qxrpx.h"
#include "platform/sm/kwsm.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace qx::notify {

UserId16 UserIdFromHex(std::u16string_view text) {
    UserId16 id{};
    if (text.size() != 32) return id;
    for (std::size_t i = 0; i < 16; ++i) {
        auto b = qx::text::ParseUInt(text.substr(2 * i, 2), 16);
        if (!b || text[2 * i] == u'+' || text[2 * i] == u'-' || text[2 * i] == u' ') return UserId16{};
        id[i] = static_cast<std::uint8_t>(*b);
    }
    return id;
}

// ---- Notification server ----

void CQXBeNotifyNS::SetNotifyCode(unsigned long code) {
    code_ = code;
    tracer(2, 0, "CQXBeNotifyNS::SetNotifyCode=0x%lX", code);
}

void CQXBeNotifyNS::SetNotifyFlag() {
    flag_ = 1;
    tracer(2, 0, "OK ==> CQXBeNotifyNS:SetNotifyFlag\n");
}

int CQXBeNotifyNS::Set(int operation, int category, const NotifyAttributes& rdn,
                       const NotifyAttributes& request) {
    flag_ = 0;
    if (category == 1) {
        user_id_ = UserIdFromHex(rdn.First("userid").value_or(u""));
        if (operation == kOpDelete) {
            SetNotifyCode(0x80);
            SetNotifyFlag();
        } else if (operation == kOpModify) {
            SetNotifyCode(0x40);
            SetNotifyFlag();
        }
    } else if (category == 2 && operation == kOpModify) {
        cos_id_ = static_cast<unsigned long>(rdn.Int("cosid"));
        SetNotifyCode(0x100);
        SetNotifyFlag();
    } else if (category == 3 && operation == kOpModify &&
               (request.Has("alarmmbxnum") || request.Has("alarmfilter"))) {
        SetNotifyCode(0x200);
        SetNotifyFlag();
    } else if (category == 20 && operation == kOpModify) {
        vf_profile_id_ = rdn.Int("vfprofid");
        SetNotifyCode(0x400);
        SetNotifyFlag();
    }
    return 0;
}

int CQXBeNotifyNS::SetTexts(std::u16string first, const std::u16string& second) {
    first_ = std::move(first);
    second_ = second;
    return 0;
}

int CQXBeNotifyNS::Notify() {
    if (!flag_) return 0;
    unsigned long rc = 0;
    std::string first = qx::text::ToUtf8(first_), second = qx::text::ToUtf8(second_);
    switch (code_) {
        case 0x40:
            rc = QXns_UserProfileChg(user_id_, 0, first);
            break;
        case 0x80:
            rc = QXns_UserProfileChg(user_id_, 1, first);
            break;
        case 0x100:
            rc = QXns_COSProfileChg(cos_id_);
            break;
        case 0x200:
            rc = QXns_AlarmProfileChg();
            break;
        case 0x400:
            rc = QXns_VFProfileChg(vf_profile_id_, first, second);
            break;
        default:
            break;
    }
    if (rc != 0) {
        tracer(2, 0, "ERROR ==> CQXBeNotifyNS:Notify\n");
        return kNotificationFail;
    }
    tracer(2, 0, "OK ==> CQXBeNotifyNS:Notify\n");
    return 0;
}

// ---- Desktop and IMAP ----

void CQXBeNotifyIMAP::SetNotifyFlag() {
    flag_ = 1;
    tracer(2, 0, "OK==> CQXBeNotifyIMAP:SetNotifyFlag\n");
}

int CQXBeNotifyIMAP::Set(int operation, int category, const NotifyAttributes& rdn,
                         const NotifyAttributes& request) {
    flag_ = 0;
    if (category == 1 &&
        (operation == kOpDelete || (operation == kOpModify && request.Has("userlogonstatus")))) {
        user_id_ = UserIdFromHex(rdn.First("userid").value_or(u""));
        SetNotifyFlag();
    }
    return 0;
}

int CQXBeNotifyIMAP::Notify() {
    if (!flag_) return 0;
    if (QXdsk_UserUpdate(user_id_) != 0) {
        tracer(2, 0, "ERROR ==> CQXBeNotifyIMAP:Notify\n");
        return kNotificationFail;
    }
    tracer(2, 0, "OK ==> CQXBeNotifyIMAP:Notify\n");
    return 0;
}

// ---- Service manager ----

void CQXBeNotifySM::NotifyData(unsigned long code) {
    code_ = code;
    tracer(2, 0, "CQXBeNotifySM:NotifyData: notifycode=0x%lX", code);
}

void CQXBeNotifySM::SetNotifyFlag() {
    flag_ = 1;
    tracer(2, 0, "OK==> CQXBeNotifySM:SetNotifyFlag\n");
}

int CQXBeNotifySM::Set(int operation, int category, const NotifyAttributes&,
                       const NotifyAttributes& request) {
    flag_ = 0;
    if (category == 7 && (operation == kOpDelete || operation == kOpModify) &&
        (request.Has("timezoneindex") || request.Has("useservertimezone"))) {
        NotifyData(kTimeZoneChanged);
        SetNotifyFlag();
    } else if (category == 10 && operation == kOpModify) {
        NotifyData(kServerSettingsChanged);
        SetNotifyFlag();
    }
    return 0;
}

int CQXBeNotifySM::Notify() {
    if (!flag_) return 0;
    if (KWsm_Broadcast(u"", u"Quorvane", code_, 1) != 0) {
        tracer(2, 0, "ERROR ==> CQXBeNotifySM:Notify\n");
        return kNotificationFail;
    }
    tracer(2, 0, "OK ==> CQXBeNotifySM:Notify\n");
    return 0;
}

// ---- Reporter ----

namespace {

std::mutex g_reporter_mu;
std::shared_ptr<QXrpxComponent> g_reporter;  // GUARDED_BY(g_reporter_mu)

std::shared_ptr<QXrpxComponent> CurrentReporter() {
    std::lock_guard<std::mutex> lock(g_reporter_mu);
    return g_reporter;
}

bool IsBrokerGone(QXrpx_tHResult hr) {
    return hr == QXrpx_kRpcServerUnavailable || hr == QXrpx_kRpcCallFailed;
}

}  // namespace

void CQXBeNotifyReporter::InitBroker() {
    std::shared_ptr<QXrpxComponent> component;
    if (QXrpx_CreateBroker(&component) != QXrpx_kOk || !component) {
        tracer(2, 0, "ERROR==> CQXBeNotifyReporter:spBroker\n");
        return;
    }
    std::lock_guard<std::mutex> lock(g_reporter_mu);
    g_reporter = std::move(component);
}

void CQXBeNotifyReporter::UninitBroker() {
    std::lock_guard<std::mutex> lock(g_reporter_mu);
    g_reporter.reset();
}

void CQXBeNotifyReporter::SetAction(int action) {
    action_ = action;
    tracer(2, 0, "OK==> CQXBeNotifyReporter:SetAction %d\n", action);
}

int CQXBeNotifyReporter::Init(int operation, int category, const NotifyAttributes& rdn,
                              const NotifyAttributes& request) {
    tracer(2, 0, "START==> CQXBeNotifyReporter:Init\n");
    flag_ = 1;
    changed_.clear();
    if (operation == kOpAdd) {
        SetAction(1);
    } else if (operation == kOpDelete) {
        SetAction(3);
    } else {
        SetAction(2);
        for (const auto& n : request.Names()) {
            changed_ += qx::text::U16(n);
            changed_ += u'#';
        }
    }
    struct Row {
        int category;
        const char16_t* class_name;
        const char* id_attr;
    };
    static constexpr Row kRows[] = {
        {1, u"QUORVANEUSER", "userid"},
        {2, u"CLASSOFSERVICE", "cosid"},
        {5, u"NETWSRV", "netwsrvid"},
        {7, u"NETWLOCATION", "locationid"},
        {17, u"APPSERVICEPROFILE", "serviceid"},
        {18, u"NOTIFICATIONSERVICE", "notifserviceid"},
        {20, u"VFPROFILE", "vfprofid"},
    };
    class_name_.clear();
    object_id_.clear();
    for (const auto& r : kRows) {
        if (r.category != category) continue;
        class_name_ = r.class_name;
        object_id_ = rdn.First(r.id_attr).value_or(u"");
        if (category == 1) object_id_ = u"0x" + object_id_;
    }
    tracer(2, 0, "END==> CQXBeNotifyReporter:Init\n");
    return 0;
}

int CQXBeNotifyReporter::Notify() {
    tracer(2, 0, "START==> CQXBeNotifyReporter:Notify\n");
    if (flag_) {
        tracer(2, 0, "CQXBeNotifyReporter:OnConfigUpdate: %d\n%s\n%s\n%s\n", action_,
               qx::text::ToUtf8(class_name_).c_str(), qx::text::ToUtf8(object_id_).c_str(),
               qx::text::ToUtf8(changed_).c_str());
        std::shared_ptr<QXrpxComponent> component = CurrentReporter();
        QXrpx_tHResult hr = component ? component->OnConfigUpdate(action_, class_name_, object_id_, changed_)
                                      : QXrpx_kRpcServerUnavailable;
        if (IsBrokerGone(hr)) {
            InitBroker();
            component = CurrentReporter();
            hr = component ? component->OnConfigUpdate(action_, class_name_, object_id_, changed_)
                           : QXrpx_kRpcServerUnavailable;
            if (hr != QXrpx_kOk)
                tracer(2, 0, "ERROR==> CQXBeNotifyReporter:OnConfigUpdate after Reconnect\n");
        } else if (hr != QXrpx_kOk) {
            tracer(2, 0, "ERROR==> CQXBeNotifyReporter:OnConfigUpdate\n");
        }
    }
    tracer(2, 0, "END==> CQXBeNotifyReporter:Notify\n");
    return 0;
}

}  // namespace qx::notify
