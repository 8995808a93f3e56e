// The transfer-agent notifier (CQXBeNotifyMTA): Set classifies a change into
// a GR command, a NAN command and network-database bits, and composes the GR
// messages that need the operation's maps; NotifyMTA sends what the record
// holds through the QXmta_* calls. The member names follow the record the
// notifier has always had.
//
// Thread-safety: one thread at a time (the operation's, then a notifier
// thread). Ownership: the maps are borrowed only during Set; "directory" is
// borrowed for the notifier's life.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "directory/backend/notify/attributes.h"
#include "directory/backend/notify/gr_message.h"
#include "directory/backend/notify/mta_directory.h"
#include "directory/backend/notify/service_notifiers.h"

namespace qx::notify {

inline constexpr long kAttrMissing = 60600;  // QXldap_BE_eNotificationAttr: missing attribute or map

class CQXBeNotifyMTA {
  public:
    explicit CQXBeNotifyMTA(MtaDirectory* directory) : directory_(directory) {}

    // Classifies the change. Returns 0 always. The maps must stay valid until it returns.
    int Set(int operation, int category, const NotifyAttributes* rdn, NotifyAttributes* request,
            const NotifyAttributes* stored, int internal_request);
    // Sends the record. Returns 0, kNotificationFail, or a failed lookup's status.
    int NotifyMTA();

    // Checks "entrytype" and reads location and mailbox from "map". Returns 0 or kNotificationFail.
    int AttribCheck(const NotifyAttributes* map, unsigned long* location, std::u16string* mailbox);
    // The NAN decision for a modified user. Returns 0 or AttribChanged's status.
    int AttribCheck();
    int AttribChanged(const std::string& name, std::u16string* new_value, std::u16string* old_value,
                      bool* changed);
    int GetMailboxUserIDs();
    void NotifyData(unsigned long code);
    void SetNotifyFlag();

    // Composes the GR message of "class_index" into m_wstrGRMsgMTA. Returns 0 or a status.
    long GRComposeMessageToMTA(int class_index);
    long GRCollectUserCore(GRLines* data);
    long GRCollectUserAdminRights(GRLines* data, int* entries);
    long GRCollectEmailServer(GRLines* data, int* entries);
    long GRCollectCustProf(GRLines* data);
    std::uint64_t GetObjectTimestamp(int class_index);

    // The record, read by tests and by the bind's notification.
    NotifyAttributes* m_pclAttribStorage = nullptr;
    const NotifyAttributes* m_pclAttribBackup = nullptr;
    const NotifyAttributes* m_pclAttribRdn = nullptr;
    std::u16string m_wstrMailboxNum, m_wstrOldMailboxNum, m_wstrGRMsgMTA, m_wstrUserID, m_wstrMailboxID;
    std::u16string m_wstrEmailSrvIP, m_wstrEmailSrvLastModified;
    unsigned long m_ulLocationId = 0, m_ulOldLocationId = 0;
    unsigned long m_NAN_AgentCommand = 0, m_GR_AgentCommand = 0;
    int m_bNetDbNotify = 0;
    unsigned long m_ulNetDbNotifyCode = 0, m_ulNetDbLocationId = 0, m_ulCustProfId = 0;
    unsigned long m_ulNetwDelivProfId = 0, m_ulOutcallingId = 0, m_ulNetwSrvId = 0, m_ulDialTranId = 0;
    int m_bSyncStatus = 0;
    unsigned long m_ulVoiceItems = 0;
    int m_bUserCoreChanged = 0, m_bManualResync = 0;
    std::vector<int> m_vecClassIds;
    int m_bGRUser = 0;
    int m_bNoGRNotify = 0;

  private:
    MtaKeys Keys() const;
    void SetUser(int operation, long* gr_status, long* nan_status);
    void SetNetwSrv(int operation, long* gr_status, long* nan_status);
    void SetOwnedObject(int category, int operation, long* gr_status);
    void SetNetDb(int operation, int category);
    bool RequestHasAny(std::initializer_list<const char*> names) const;

    MtaDirectory* directory_;
    int operation_ = 0;
};

}  // namespace qx::notify
