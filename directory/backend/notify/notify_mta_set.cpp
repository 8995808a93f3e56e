// The transfer-agent notifier's classification of a change.
#include "directory/backend/notify/notify_mta.h"

#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace qx::notify {
namespace {

// Attribute lists of the network-database bits, in the order they are tested.
constexpr const char* kListA[] = {"dttpfx1", "dttdialcode1", "dttpfx2",      "dttpfx3",      "dttpfx4",
                                  "dttpfx5", "dttdialcode2", "dttdialcode3", "dttdialcode4", "dttdialcode5"};
// Tested on a category 5 modify, where one name present in the request is enough for code 0x80.
constexpr const char* kListB[] = {
    "netwsrvid",     "customerid",      "netwsrvname",        "netwsrvdescr",     "netwsrvtype",
    "netwsrvver",    "faxsupported",    "exchangeremoteuser", "exchangetextdata", "netwbdcstsend",
    "nmsenabled",    "netwsrvfqdn",     "netwbdcstreceive",   "sslportnum",       "smtppsswd",
    "rcvmsgflag",    "authfailcount",   "netwprotocolver",    "connectdn1",       "connectdn2",
    "connectdn3",    "initiatingpsswd", "respondingpsswd",    "delaybeforectone", "msgdeliverviacor",
    "netwconnmodnum"};
// Tested on a category 7 modify for code 0x400. The code and prefix attributes of a location have
// codes of their own in SetNetDb and are not repeated here.
constexpr const char* kListC[] = {
    "locationid", "netwsrvid",     "locationname",       "locationdescr",    "legacylocationid",
    "dialplan",   "locationsn",    "locationsnrecorded", "mbxmatchdns",      "maxmbxdigits",
    "dialpfx",    "timezoneindex", "existingentry",      "useservertimezone"};
// Tested on a category 4 modify for code 0x100000. It contains every name in kListH, so a change
// to one of those raises this code as well as the GR command.
constexpr const char* kListD[] = {"enoutenabled",        "eninenabled",           "amisoutenabled",
                                  "amisinenabled",       "smtpoutenabled",        "smtpinenabled",
                                  "localserverid",       "localprimeloc",         "silencetimeout",
                                  "noanswertimeout",     "tempremoteusers",       "enablessl",
                                  "sendwithssl",         "unauthenticated",       "challengeresponse",
                                  "authenuseridpsswd",   "authensmtpsswd",        "usrenabledt",
                                  "usrenableopenamis",   "usrenableintntwk",      "usrenablesdladdr",
                                  "usrenablebdcstaddr",  "usrrestrictrecipients", "usrmaxrecipients",
                                  "serverenablesdladdr", "serverenablebdcstaddr", "serverrestrictrecipients",
                                  "servermaxrecipients", "serverdisablethres",    "maxsrvthresaction",
                                  "maxuserthresaction",  "delaybeforectone",      "pausecharacter",
                                  "pausecharacterdelay", "nonpausecharacterdelay"};
// Tested on a category 4 modify for code 0x200000. Two names also count elsewhere: "amisinenabled"
// is in kListD too, so it gives 0x300000, and "amispfx" has its own code 0x1, so it gives
// 0x200001.
constexpr const char* kListE[] = {"amisretriesbeforeerr",
                                  "amiseconomystarttime",
                                  "amisopeneconomystarttime",
                                  "amisstandardholdtime",
                                  "amisurgentholdtime",
                                  "amisstartbusday",
                                  "amisstartnonbusday",
                                  "amissun",
                                  "amisinenabled",
                                  "amiserrduration",
                                  "amishumanerrduration",
                                  "amispfx",
                                  "amissan",
                                  "amiseconomystoptime",
                                  "amiseconomystaletime",
                                  "amisopeneconomystoptime",
                                  "amisopeneconomystaletime",
                                  "amisstandardstaletime",
                                  "amisurgentstaletime",
                                  "amisbatchthres",
                                  "amismaxtransfertime",
                                  "amismaxsessionmsgs",
                                  "amisstopbusday",
                                  "amisstopnonbusday",
                                  "amiswakeupintvl",
                                  "amismon",
                                  "amistue",
                                  "amiswed",
                                  "amisthu",
                                  "amisfri",
                                  "amissat"};
// Tested on a category 4 modify for code 0x400000.
constexpr const char* kListF[] = {"eneconomystarttime", "eneconomystoptime",   "eneconomystaletime",
                                  "enstandardholdtime", "enstandardstaletime", "enurgentholdtime",
                                  "enurgentstaletime",  "enbatchthreshold",    "enmaxtransfertime",
                                  "enwakeupintvl",      "enretriesbeforeerr",  "enerrduration"};
// Tested on a category 6 modify for code 0x1000000. The dialing prefixes and codes of the same
// category are in kListA, so a request touching both lists gives 0x1000004.
constexpr const char* kListG[] = {"dttnoanswerretryintvl",
                                  "dttbusyretryintvl",
                                  "dttanswerretryintvl",
                                  "dttbusdaystarttime",
                                  "dttnonbusdaystarttime",
                                  "dtteconomystarttime",
                                  "dttmon",
                                  "dtfnoanswerretryintvl",
                                  "dtfanswerretryintvl",
                                  "dtfbusdaystarttime",
                                  "dtfnonbusdaystarttime",
                                  "dtfeconomystarttime",
                                  "dtfmon",
                                  "dttbusyretrylimit",
                                  "dttnoanswerretrylimit",
                                  "dttanswerretrylimit",
                                  "dttbusdaystoptime",
                                  "dttnonbusdaystoptime",
                                  "dtttue",
                                  "dttwed",
                                  "dttthu",
                                  "dttfri",
                                  "dttsat",
                                  "dttsun",
                                  "dtteconomystoptime",
                                  "dttstaletime",
                                  "dttwakeupintvl",
                                  "dttmaxtransfertime",
                                  "dtfbusyretryintvl",
                                  "dtfbusyretrylimit",
                                  "dtfnoanswerretrylimit",
                                  "dtfanswerretrylimit",
                                  "dtfbusdaystoptime",
                                  "dtfnonbusdaystoptime",
                                  "dtfeconomystoptime",
                                  "dtftue",
                                  "dtfwed",
                                  "dtfthu",
                                  "dtffri",
                                  "dtfsat",
                                  "dtfsun",
                                  "dtfstaletime",
                                  "dtfwakeupintvl",
                                  "dtfmaxtransfertime",
                                  "dtftxerrorretryintvl",
                                  "dtftxerrorretrylimit",
                                  "dtfrecipientthreshold"};
// Leads to GR command 0x150 on a category 4 modify instead of a code of its own. A name added here
// should be weighed for kListD too, which supplies the network-database code.
constexpr const char* kListH[] = {"enablessl",          "sendwithssl",       "unauthenticated",
                                  "challengeresponse",  "authenuseridpsswd", "authensmtpsswd",
                                  "serverdisablethres", "maxsrvthresaction", "maxuserthresaction"};
// Unlike the other lists, these go through AttribChanged, so a real difference from the stored
// entry is required, not mere presence in the request.
constexpr const char* kListI[] = {"infomessageenabled", "exchangeremoteuser"};

// N is deduced from the array, so a list can grow without a length to maintain. Only presence
// counts: an attribute sent again with its old value still matches. A null map matches nothing.
template <std::size_t N>
bool HasAnyOf(const NotifyAttributes* map, const char* const (&names)[N]) {
    if (map == nullptr) return false;
    for (const char* n : names)
        if (map->Has(n)) return true;
    return false;
}

}  // namespace

// The counterpart of HasAnyOf for short inline lists, bound to the request map. It is meaningful
// only while Set runs, since the pointer is null afterwards and the answer is then false.
bool CQXBeNotifyMTA::RequestHasAny(std::initializer_list<const char*> names) const {
    if (m_pclAttribStorage == nullptr) return false;
    for (const char* n : names)
        if (m_pclAttribStorage->Has(n)) return true;
    return false;
}

// Runs in a fixed order: borrow the maps, reset the commands and codes, classify by category,
// cancel the commands whose status failed, add the network-database codes, then let go of the
// maps. Failures are never returned; they show up as a command left at 0.
int CQXBeNotifyMTA::Set(int operation, int category, const NotifyAttributes* rdn, NotifyAttributes* request,
                        const NotifyAttributes* stored, int internal_request) {
    m_pclAttribRdn = rdn;
    m_pclAttribStorage = request;
    m_pclAttribBackup = stored;
    // A nonzero internal_request suppresses just the GR stage of NotifyMTA; classification here
    // goes on as usual.
    m_bNoGRNotify = internal_request;
    operation_ = operation;
    // Both commands must start at 0, because several paths below signal "nothing to send" simply
    // by not assigning one.
    m_NAN_AgentCommand = m_GR_AgentCommand = 0;
    m_bNetDbNotify = 0;
    m_ulNetDbNotifyCode = m_ulNetDbLocationId = m_ulNetwSrvId = 0;
    // The two statuses are kept apart so that a problem on one side does not cancel the other
    // side's command.
    long gr_status = 0, nan_status = 0;
    tracer(2, 0, "CQXBeNotifyMTA::Set: i_ClassId == %u, i_Operation == %u", static_cast<unsigned>(category),
           static_cast<unsigned>(operation));

    switch (category) {
        case 1:
            SetUser(operation, &gr_status, &nan_status);
            break;
        case 5:
            SetNetwSrv(operation, &gr_status, &nan_status);
            break;
        case 15: {
            // An add has no earlier entry to read, so the address comes from the request; a modify
            // or delete takes the stored one.
            const NotifyAttributes* from = operation == kOpAdd ? request : stored;
            auto ip = from ? from->First("emailsrvip") : std::nullopt;
            if (!ip) {
                tracer(2, 0, "CQXBeNotifyMTA::Set: Unable to get EmailSrvIP attribute");
                gr_status = kNotificationFail;
                break;
            }
            m_wstrEmailSrvIP = *ip;
            m_GR_AgentCommand = operation == kOpDelete ? 0x221 : 0x220;
            m_vecClassIds.push_back(31);
            // Composed at once, while the maps are still borrowed, because NotifyMTA sends this
            // command's text without composing it.
            if (GRComposeMessageToMTA(31) != 0) {
                tracer(2, 0, "CQXBeNotifyMTA::Set: GRComposeMessageToMTA() for <iOCID_EmailServer > failed.");
                gr_status = kNotificationFail;
            }
            break;
        }
        // Each category listed here must have a row in the kKeys table of SetOwnedObject, which
        // uses the row it finds without testing for a miss.
        case 19:
        case 22:
        case 23:
        case 24:
        case 28:
            SetOwnedObject(category, operation, &gr_status);
            break;
        default:
            break;
    }
    // A nonzero status also serves as "not wanted". Deleting a user whose "usernotinab" is "1"
    // sets nan_status, so 0x30 is dropped here while the GR command 0x130 survives.
    if (nan_status != 0) {
        tracer(2, 0, "CQXBeNotifyMTA::Set: uiRetNan == %ld, m_NAN_AgentCommand = 0", nan_status);
        m_NAN_AgentCommand = 0;
    }
    if (gr_status != 0) {
        tracer(2, 0, "CQXBeNotifyMTA::Set: uiRetGr == %ld, m_GR_AgentCommand = 0", gr_status);
        m_GR_AgentCommand = 0;
    }
    // Has to come before the maps are dropped, as it reads the RDN and the request. It comes after
    // the cancelling above, so a GR command it sets is not subject to gr_status.
    SetNetDb(operation, category);
    // The maps are the handler's: nothing after Set may touch them.
    m_pclAttribRdn = nullptr;
    m_pclAttribStorage = nullptr;
    m_pclAttribBackup = nullptr;
    return 0;
}

// Handles add, delete and modify in turn, each ending in its own return. Commands may be assigned
// before all checks are done, because a failing status makes Set clear them. An add never sets a
// NAN command; a delete reads only the stored entry; a modify combines both maps.
void CQXBeNotifyMTA::SetUser(int operation, long* gr_status, long* nan_status) {
    if (operation == kOpAdd) {
        m_GR_AgentCommand = 0x110;
        int rc = AttribCheck(m_pclAttribStorage, &m_ulLocationId, &m_wstrMailboxNum);
        if (rc != 0) {
            tracer(2, 0, "CQXBeNotifyMTA::Set: Add. AttribCheck function failed, rc = %ld",
                   static_cast<long>(rc));
            *gr_status = rc;
            return;
        }
        // An added user has no earlier location, so old and new are made equal.
        m_ulOldLocationId = m_ulLocationId;
        // Entry type 40 gets no GR add, so the 0x110 assigned above is withdrawn before a class is
        // queued or a message composed.
        if (m_bGRUser) {
            m_GR_AgentCommand = 0;
            return;
        }
        m_vecClassIds.push_back(23);
        if (GRComposeMessageToMTA(23) != 0) {
            tracer(2, 0,
                   "CQXBeNotifyMTA::Set: GRComposeMessageToMTA() for <iOCID_QuorvaneUser | enAdd> failed.");
            *gr_status = kNotificationFail;
        }
        return;
    }
    if (operation == kOpDelete) {
        int rc = AttribCheck(m_pclAttribBackup, &m_ulOldLocationId, &m_wstrOldMailboxNum);
        *gr_status = *nan_status = rc;
        if (rc != 0) {
            tracer(2, 0, "CQXBeNotifyMTA::Set: Delete. AttribCheck function failed, rc = %ld",
                   static_cast<long>(rc));
            return;
        }
        // A type 40 entry gets neither command on delete, and the status tests that follow then
        // have nothing to cancel.
        if (!m_bGRUser) {
            m_NAN_AgentCommand = 0x30;
            m_GR_AgentCommand = 0x130;
        }
        // A missing attribute and a value of "1" both end the NAN side only. The first is a
        // failure, the second means the user was already excluded, and both use the same status to
        // have 0x30 cleared.
        auto notinab = m_pclAttribBackup->First("usernotinab");
        if (!notinab) {
            tracer(2, 0, "CQXBeNotifyMTA::Set: Unable to get QX_aUserNotInAB attribute");
            *nan_status = kNotificationFail;
        } else if (*notinab == u"1") {
            tracer(2, 0, "CQXBeNotifyMTA::Set: Privacy was enabled. No NAN notification is required");
            *nan_status = kNotificationFail;
        }
        return;
    }
    // Modify.
    int rc = AttribCheck(m_pclAttribBackup, &m_ulOldLocationId, &m_wstrOldMailboxNum);
    *gr_status = *nan_status = rc;
    if (rc != 0) {
        tracer(2, 0, "CQXBeNotifyMTA::Set: Modify. AttribCheck function failed, rc = %ld",
               static_cast<long>(rc));
        return;
    }
    std::u16string nv, ov;
    bool changed = false;
    // Called for the effective value and not for the changed flag: if the request leaves the
    // location alone, nv holds the stored one, and the new keys are complete either way.
    rc = AttribChanged("locationid", &nv, &ov, &changed);
    *gr_status = *nan_status = rc;
    if (rc != 0) {
        tracer(2, 0, "CQXBeNotifyMTA::Set: AttribChanged(QX_aLocationId) failed: %ld", static_cast<long>(rc));
        return;
    }
    // Text that does not parse as a number becomes location 0.
    m_ulLocationId = static_cast<unsigned long>(qx::text::ParseInt(nv).value_or(0));
    rc = AttribChanged("usermailboxnum", &nv, &ov, &changed);
    *gr_status = *nan_status = rc;
    if (rc != 0) {
        tracer(2, 0, "CQXBeNotifyMTA::Set: AttribChanged(QX_aUserMailboxNum) failed: %ld",
               static_cast<long>(rc));
        return;
    }
    m_wstrMailboxNum = nv;
    // The overload without arguments, which decides the NAN command. It needs both maps but not
    // the keys gathered above. Type 40 entries skip it and so keep a NAN command of 0.
    if (!m_bGRUser) *nan_status = AttribCheck();
    rc = GetMailboxUserIDs();
    if (rc != 0) {
        tracer(2, 0, "CQXBeNotifyMTA::Set: GetUserMailboxIDs failed.");
        *gr_status = rc;
    }
    // Three cases: absent means an ordinary modify, "1" starts a sync, and any other value, such
    // as "0", ends the GR side with nothing to send. The NAN decision already made stands in each
    // case.
    if (auto sync = m_pclAttribStorage ? m_pclAttribStorage->First("usersyncstatus") : std::nullopt) {
        if (*sync != u"1") {
            m_GR_AgentCommand = 0;
            return;
        }
        m_bSyncStatus = 1;
    } else {
        m_bSyncStatus = 0;
    }
    if (auto manual =
            m_pclAttribStorage ? m_pclAttribStorage->First("usermanualresyncstatus") : std::nullopt) {
        if (*manual != u"1") {
            m_GR_AgentCommand = 0;
            return;
        }
        // A manual resync is also a sync, even when "usersyncstatus" is absent. m_bManualResync is
        // passed on in the sends and to MarkResyncDone.
        m_bSyncStatus = 1;
        m_bManualResync = 1;
    } else {
        m_bManualResync = 0;
    }
    m_vecClassIds.push_back(23);
    m_GR_AgentCommand = 0x120;
    // A sync covers the user's other classes as well, giving the list 23, 98, 108, 30, 128, 74.
    // Nothing is composed now; NotifyMTA composes each class just before sending it, because they
    // share the one m_wstrGRMsgMTA.
    if (m_bSyncStatus) {
        for (int c : {98, 108, 30, 128, 74}) m_vecClassIds.push_back(c);
        return;
    }
    // An ordinary modify is composed now, while both maps are available. NotifyMTA counts on that
    // and skips composing class 23 outside a sync.
    long composed = GRComposeMessageToMTA(23);
    *gr_status = composed;
    if (composed != 0) {
        tracer(2, 0,
               "CQXBeNotifyMTA::Set: GRComposeMessageToMTA() for <iOCID_QuorvaneUser | enModify> failed.");
        *gr_status = kNotificationFail;
    }
}

// Picks the NAN and GR commands independently. Add and delete are settled by the server type
// alone; a modify first looks for a sync time, then compares attributes for NAN, then decides on
// GR. The network-database codes for the same change come later, from SetNetDb.
void CQXBeNotifyMTA::SetNetwSrv(int operation, long* gr_status, long* nan_status) {
    // The server id comes from the RDN and not from either entry. Without it the method stops
    // before choosing a command.
    if (m_pclAttribRdn == nullptr || !m_pclAttribRdn->Has("netwsrvid")) {
        tracer(2, 0, "CQXBeNotifyMTA::Set: Unable to get QX_aNetwSrvId attribute from RDN");
        *nan_status = kNotificationFail;
        return;
    }
    m_ulNetwSrvId = static_cast<unsigned long>(m_pclAttribRdn->Int("netwsrvid"));
    if (operation == kOpDelete || operation == kOpAdd) {
        m_NAN_AgentCommand = 4;
        // A deleted server is described only by its stored entry and an added one only by the
        // request.
        const NotifyAttributes* from = operation == kOpDelete ? m_pclAttribBackup : m_pclAttribStorage;
        if (from == nullptr || !from->Has("netwsrvtype")) {
            tracer(2, 0, "CQXBeNotifyMTA::Set: Unable to get QX_aNetwSrvType");
            *gr_status = kNotificationFail;
        } else if (from->Int("netwsrvtype") == 5) {
            tracer(2, 0,
                   operation == kOpDelete ? "CQXBeNotifyMTA::Set: GR Partner have been deleted"
                                          : "CQXBeNotifyMTA::Set: GR Partner have been added");
            m_GR_AgentCommand = 0x150;
        }
        return;
    }
    // A request carrying "lastsynctime" yields command 1 and nothing else: the attribute
    // comparison and the GR tests are skipped, even if other attributes came with it.
    if (RequestHasAny({"lastsynctime"})) {
        m_NAN_AgentCommand = 1;
        return;
    }
    for (const char* n : kListI) {
        std::u16string nv, ov;
        bool changed = false;
        int rc = AttribChanged(n, &nv, &ov, &changed);
        if (rc != 0) {
            tracer(2, 0, "CQXBeNotifyMTA::Set: AttribChanged(%s) failed: %ld", n, static_cast<long>(rc));
            *nan_status = rc;
            // Leaves only the loop. The GR tests below still run, since a failed comparison
            // concerns the NAN side alone.
            break;
        }
        if (changed) {
            tracer(2, 0, "CQXBeNotifyMTA::Set: NAN attribute (%s) has been changed", n);
            m_NAN_AgentCommand = 4;
            break;
        }
    }
    // Server id 2 restarts the GR send thread on any modify that gets this far, whatever attribute
    // changed and whatever its type.
    if (m_ulNetwSrvId == 2) {
        tracer(2, 0, "CQXBeNotifyMTA::Set: Local Server properties have been changed");
        m_GR_AgentCommand = 0x150;
        return;
    }
    // Both types are required, so a modify that does not carry "netwsrvtype" ends with the GR
    // command at 0.
    if (m_pclAttribBackup == nullptr || !m_pclAttribBackup->Has("netwsrvtype") ||
        m_pclAttribStorage == nullptr || !m_pclAttribStorage->Has("netwsrvtype")) {
        tracer(2, 0, "CQXBeNotifyMTA::Set: Unable to get QX_aNetwSrvType");
        *gr_status = kNotificationFail;
        return;
    }
    // Either side is enough, so a server changing from type 5 to another type counts, as does one
    // changing to type 5.
    if (m_pclAttribBackup->Int("netwsrvtype") == 5 || m_pclAttribStorage->Int("netwsrvtype") == 5) {
        tracer(2, 0, "CQXBeNotifyMTA::Set: GR Partner properties have been changed");
        m_GR_AgentCommand = 0x150;
    }
}

// Handles objects that belong to a user: finds the owner's identifier, asks the directory for that
// owner's mailbox and location, and queues one class for a 0x120 update. The command is assigned
// last, so an early return leaves it at 0.
void CQXBeNotifyMTA::SetOwnedObject(int category, int operation, long* gr_status) {
    // One row per category: the class to send, the attribute naming the owner, which map holds it,
    // and which member and directory lookup it belongs to.
    struct Key {
        int category, class_index;
        const char* attr;
        bool from_rdn;  // else the stored map (the request on an add)
        bool user_id;   // kept in m_wstrUserID, else m_wstrMailboxID
    };
    static constexpr Key kKeys[] = {{19, 98, "specialuserid", true, false},
                                    {22, 108, "msgrulemailboxid", false, false},
                                    {23, 30, "mailboxid", false, false},
                                    {24, 128, "rntargetuserid", false, true},
                                    {28, 74, "userid", true, true}};
    const Key* key = nullptr;
    // Category 22, for example, finds class 108 and "msgrulemailboxid". The caller passes only
    // categories present in the table, which is what makes key non-null below.
    for (const auto& k : kKeys)
        if (k.category == category) key = &k;
    m_vecClassIds.push_back(key->class_index);
    // An add reads the request in every case. Otherwise from_rdn decides: categories 19 and 28
    // read the RDN, the other three the stored entry.
    const NotifyAttributes* from = operation == kOpAdd ? m_pclAttribStorage
                                   : key->from_rdn     ? m_pclAttribRdn
                                                       : m_pclAttribBackup;
    auto id = from ? from->First(key->attr) : std::nullopt;
    if (!id) {
        tracer(2, 0, "CQXBeNotifyMTA::Set: Unable to get %s attribute", key->attr);
        *gr_status = kNotificationFail;
        return;
    }
    (key->user_id ? m_wstrUserID : m_wstrMailboxID) = *id;
    std::u16string mbox;
    unsigned long loc = 0;
    // user_id must match the kind of identifier in attr, as it selects both the member filled
    // above and the lookup made here. A missing directory counts as a failed lookup.
    long rc = directory_ == nullptr ? kNotificationFail
              : key->user_id        ? directory_->OwnerByUserId(*id, &mbox, &loc)
                                    : directory_->OwnerByMailboxId(*id, &mbox, &loc);
    if (rc != 0) {
        tracer(2, 0, "CQXBeNotifyMTA::Set: Search for i_ClassId=%d failed", category);
        *gr_status = kNotificationFail;
        return;
    }
    // The owner is not moving, so old and new keys are the same pair; the update call takes both.
    m_wstrMailboxNum = m_wstrOldMailboxNum = mbox;
    m_ulLocationId = m_ulOldLocationId = loc;
    // Class 98 is composed now because NotifyMTA does not compose it outside a sync. The other
    // four classes are left for NotifyMTA to compose from the saved keys.
    if (category == 19 && GRComposeMessageToMTA(98) != 0) {
        tracer(2, 0, "CQXBeNotifyMTA::Set: GRComposeMessageToMTA() for i_ClassId=%d failed.", 19);
        *gr_status = kNotificationFail;
        return;
    }
    m_GR_AgentCommand = 0x120;
}

// Turns a change into network-database codes. Most categories first record the object's id from
// the RDN for any operation, then stop unless this is a modify. The tests are independent, so one
// request can raise several codes, which NotifyData combines.
void CQXBeNotifyMTA::SetNetDb(int operation, int category) {
    const NotifyAttributes* rdn = m_pclAttribRdn;
    // An absent RDN gives id 0.
    auto rdn_id = [rdn](const char* n) { return rdn ? static_cast<unsigned long>(rdn->Int(n)) : 0ul; };
    // Raises code and flag together, because NotifyMTA looks at the flag and would not send a code
    // without it.
    auto bit = [this](bool when, unsigned long code) {
        if (!when) return;
        NotifyData(code);
        SetNotifyFlag();
    };
    const NotifyAttributes* req = m_pclAttribStorage;
    bool modify = operation == kOpModify;
    switch (category) {
        case 3:
            m_ulCustProfId = rdn_id("custprofid");
            if (!modify) break;
            // Changing "namesearch" and "bdcstmbxnum" together gives 0x8 and 0x80000, combined as
            // 0x80008.
            bit(RequestHasAny({"namesearch", "namesearchpfx"}), 0x8);
            bit(RequestHasAny({"bdcstmbxnum", "grbdcstmbxnum"}), 0x80000);
            bit(RequestHasAny({"ntwkbdcstpfx"}), 0x40000);
            GRComposeMessageToMTA(83);
            break;
        case 4:
            m_ulNetwDelivProfId = rdn_id("netwdelivprofid");
            if (!modify) break;
            bit(HasAnyOf(req, kListE), 0x200000);
            // Also part of kListE, so this code comes in addition to 0x200000.
            bit(RequestHasAny({"amispfx"}), 0x1);
            bit(RequestHasAny({"smtpproxyname", "smtppfx", "smtpmaxtransfertime", "smtpretrylimit",
                               "smtpretryintvl", "smtpwakeupintvl"}),
                0x800000);
            // Two of these names are in the test above too: a new "smtppfx" gives 0x800002, while
            // "postmastername" alone gives 0x2.
            bit(RequestHasAny({"smtppfx", "smtpproxyname", "postmastername"}), 0x2);
            bit(HasAnyOf(req, kListF), 0x400000);
            bit(HasAnyOf(req, kListD), 0x100000);
            // Adds no code here; it requests a GR command. The code for these names comes from the
            // kListD test just above.
            if (HasAnyOf(req, kListH)) {
                tracer(2, 0, "CQXBeNotifyMTA::Set: Security Modes for SMTP Sessions are changed");
                m_GR_AgentCommand = 0x150;
            }
            bit(RequestHasAny({"opensmtppfx", "opensmtpfqdn"}), 0x8000);
            break;
        case 5:
            m_ulNetwSrvId = rdn_id("netwsrvid");
            // Flagged for every operation, so even a modify that matches no test below is
            // announced, with code 0.
            SetNotifyFlag();
            if (operation == kOpDelete) bit(true, 0x40);
            if (operation == kOpAdd) bit(true, 0x20);
            if (!modify) break;
            // The four single attributes have codes of their own and are absent from kListB. A
            // request with "msgtransfer" and "netwsrvname" gives 0x4000000 and 0x80, combined as
            // 0x4000080.
            bit(RequestHasAny({"msgtransfer"}), 0x4000000);
            bit(RequestHasAny({"legacysiteid"}), 0x8000000);
            bit(RequestHasAny({"netwprotocol"}), 0x10000000);
            bit(RequestHasAny({"netwsrvstatus"}), 0x2000000);
            bit(HasAnyOf(req, kListB), 0x80);
            break;
        case 6:
            m_ulOutcallingId = rdn_id("outcallingid");
            if (!modify) break;
            bit(HasAnyOf(req, kListG), 0x1000000);
            bit(HasAnyOf(req, kListA), 0x4);
            break;
        case 7:
            // Set has zeroed m_ulNetwSrvId and this category does not fill it, so a nonzero
            // location id makes NotifyMTA look up the server before sending.
            m_ulNetDbLocationId = rdn_id("locationid");
            SetNotifyFlag();
            if (operation == kOpDelete) bit(true, 0x200);
            if (operation == kOpAdd) bit(true, 0x100);
            if (!modify) break;
            // The same code 0x8000 is raised by "opensmtppfx" and "opensmtpfqdn" in category 4, so
            // the code alone does not tell which kind of object changed.
            bit(RequestHasAny({"smtpcode", "smtpcodeoverlap"}), 0x8000);
            bit(RequestHasAny({"esncode", "esncodeoverlap"}), 0x1000);
            bit(RequestHasAny({"esnac"}), 0x800);
            bit(RequestHasAny({"cdpcode", "cdpcodeoverlap"}), 0x2000);
            bit(RequestHasAny({"mbxpfx"}), 0x4000);
            bit(HasAnyOf(req, kListC), 0x400);
            break;
        // No id is recorded for this category; the change goes out with its code and the server
        // and location ids at 0.
        case 8:
            if (!modify) break;
            bit(RequestHasAny({"areacode", "defaultprefix", "definedprefix"}), 0x10000);
            bit(RequestHasAny({"exchangecode"}), 0x20000);
            break;
        case 9:
            m_ulDialTranId = rdn_id("dialtranid");
            // Any modify raises the code, without looking at which attributes the request carries.
            if (modify) bit(true, 0x10);
            break;
        default:
            break;
    }
}

}  // namespace qx::notify
