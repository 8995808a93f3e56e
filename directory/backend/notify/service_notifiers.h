// The small notifiers: the notification server (CQXBeNotifyNS), the desktop
// and IMAP server (CQXBeNotifyIMAP), the service manager (CQXBeNotifySM) and
// the reporter (CQXBeNotifyReporter). Set (the reporter's Init) runs on the
// operation's thread and copies what Notify needs; Notify runs on a notifier
// thread, up to three times.
//
// Thread-safety: one notifier belongs to one thread at a time. The reporter's
// process-wide component is shared by every thread and guarded by a lock, and
// each Notify holds its own reference, so a reconnect never frees a component
// that another thread is using.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "directory/backend/notify/attributes.h"

namespace qx::notify {

inline constexpr int kOpAdd = 0;
inline constexpr int kOpDelete = 1;
inline constexpr int kOpModify = 2;
inline constexpr int kNotificationFail = 60680;  // QXldap_BE_eNotificationFail

using UserId16 = std::array<std::uint8_t, 16>;
// Decodes 32 hexadecimal digits into 16 bytes in digit order (zeros otherwise).
UserId16 UserIdFromHex(std::u16string_view text);

class CQXBeNotifyNS {
  public:
    int Set(int operation, int category, const NotifyAttributes& rdn, const NotifyAttributes& request);
    int Notify();
    int SetTexts(std::u16string first, const std::u16string& second);
    void SetNotifyCode(unsigned long code);
    void SetNotifyFlag();

    bool flag() const { return flag_ != 0; }
    unsigned long code() const { return code_; }

  private:
    int flag_ = 0;
    unsigned long code_ = 0;
    unsigned long cos_id_ = 0;
    UserId16 user_id_{};
    long vf_profile_id_ = 0;
    std::u16string first_, second_;
};

class CQXBeNotifyIMAP {
  public:
    int Set(int operation, int category, const NotifyAttributes& rdn, const NotifyAttributes& request);
    int Notify();
    void SetNotifyFlag();
    bool flag() const { return flag_ != 0; }

  private:
    int flag_ = 0;
    UserId16 user_id_{};
};

class CQXBeNotifySM {
  public:
    static constexpr unsigned long kTimeZoneChanged = 184;
    static constexpr unsigned long kServerSettingsChanged = 173;
    int Set(int operation, int category, const NotifyAttributes& rdn, const NotifyAttributes& request);
    int Notify();
    void NotifyData(unsigned long code);
    void SetNotifyFlag();
    bool flag() const { return flag_ != 0; }
    unsigned long code() const { return code_; }

  private:
    int flag_ = 0;
    unsigned long unused_ = 0;
    unsigned long code_ = 0;
};

class CQXBeNotifyReporter {
  public:
    int Init(int operation, int category, const NotifyAttributes& rdn, const NotifyAttributes& request);
    // Returns 0 always; a broker that went away is reconnected once.
    int Notify();
    void SetAction(int action);

    // Back-end start and close: connect to the broker, drop the component.
    static void InitBroker();
    static void UninitBroker();

    int action() const { return action_; }
    const std::u16string& class_name() const { return class_name_; }
    const std::u16string& object_id() const { return object_id_; }
    const std::u16string& changed() const { return changed_; }

  private:
    int flag_ = 0;
    int action_ = 0;
    unsigned long unused_ = 0;
    std::u16string class_name_, object_id_, changed_;
};

}  // namespace qx::notify
