// The transfer-agent notifier's checks and its delivery.
#include "directory/backend/notify/notify_mta.h"

#include "platform/mta/qxmta.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace qx::notify {

using qx::text::ToUtf8;

// Sends the record that Set filled and supplies the comparisons Set uses to fill it. The checks
// read the stored and request maps through member pointers that Set puts in place and nulls before
// it returns, so they give useful answers only while Set runs. NotifyMTA needs no maps of its own:
// it works from the commands, keys, message text and class list kept in the members. It sends in a
// fixed order, the network-database change, then the GR command, then the NAN command, and a
// failure in the first stage ends the call before the other two.
MtaKeys CQXBeNotifyMTA::Keys() const {
    MtaKeys k;
    k.mailbox_num = m_wstrMailboxNum;
    k.location_id = m_ulLocationId;
    k.old_mailbox_num = m_wstrOldMailboxNum;
    k.old_location_id = m_ulOldLocationId;
    k.user_id = m_wstrUserID;
    k.mailbox_id = m_wstrMailboxID;
    k.gr_user = m_bGRUser != 0;
    return k;
}

// Validates in the order entry type, location, mailbox, and stops at the first one missing.
// Besides the two outputs it sets m_bGRUser, which SetUser reads straight afterwards to decide
// whether any command applies. When only the mailbox is missing, the location has already been
// written, so callers must go by the return code and not by the outputs.
int CQXBeNotifyMTA::AttribCheck(const NotifyAttributes* map, unsigned long* location,
                                std::u16string* mailbox) {
    if (map == nullptr) {
        tracer(2, 0, "CQXBeNotifyMTA::Set: m_pclAttribStorage is NULL");
        return kNotificationFail;
    }
    if (!map->Has("entrytype")) {
        tracer(2, 0,
               "CQXBeNotifyMTA::Set: m_pclAttribStorage->GetBEattrib(QX_aEntryType) unable to get attribute");
        return kNotificationFail;
    }
    // Type 8 clears m_bGRUser and type 40 sets it. Any other type fails and leaves the flag as it
    // was.
    long type = map->Int("entrytype");
    if (type == 8) {
        tracer(2, 0, "CQXBeNotifyMTA::Set: QX_aEntryType == QXshr_u_enLocalUser");
        m_bGRUser = 0;
    } else if (type == 40) {
        tracer(2, 0, "CQXBeNotifyMTA::Set: QX_aEntryType == QXshr_u_enGR");
        m_bGRUser = 1;
    } else {
        tracer(2, 0, "CQXBeNotifyMTA::Set: QX_aEntryType != QXshr_u_enLocalUser");
        return kNotificationFail;
    }
    if (!map->Has("locationid")) {
        tracer(2, 0, "CQXBeNotifyMTA::Set: Unable to get LocationId attribute");
        return kNotificationFail;
    }
    *location = static_cast<unsigned long>(map->Int("locationid"));
    auto mbox = map->First("usermailboxnum");
    if (!mbox) {
        tracer(2, 0, "CQXBeNotifyMTA::Set: Unable to get UserMailboxNum attribute");
        return kNotificationFail;
    }
    *mailbox = *mbox;
    return 0;
}

// Yields the value that will be in force after the change, not just a changed flag: the request's
// first value if it carries the attribute, otherwise the stored one. A stored mailbox of 100 with
// no mailbox in the request gives new 100, old 100, changed false and 0. The stored side is
// mandatory, so an attribute absent there returns kAttrMissing even when the request has it.
int CQXBeNotifyMTA::AttribChanged(const std::string& name, std::u16string* new_value,
                                  std::u16string* old_value, bool* changed) {
    *changed = false;
    if (m_pclAttribBackup == nullptr) {
        tracer(2, 0, "CQXBeNotifyMTA::AttribChanged: m_pclAttribBackup attribute map is NULL");
        return kAttrMissing;
    }
    const Values* old_values = m_pclAttribBackup->Find(name);
    if (old_values == nullptr) {
        tracer(2, 0, "CQXBeNotifyMTA::AttribChanged: Unable to find (%s) attribute in m_pclAttribBackup map",
               name.c_str());
        return kAttrMissing;
    }
    *old_value = old_values->front();
    // With no request map nothing can differ, so this is success with the stored value and not an
    // error.
    if (m_pclAttribStorage == nullptr) {
        tracer(2, 0, "CQXBeNotifyMTA::AttribChanged: m_pclAttribStorage attribute map is NULL");
        *new_value = *old_value;
        return 0;
    }
    const Values* new_values = m_pclAttribStorage->Find(name);
    if (new_values == nullptr) {
        *new_value = *old_value;
        return 0;
    }
    *new_value = new_values->front();
    // A blank value for these two attributes counts as "keep what is stored". The stored first
    // value is written back into the request map itself, so the caller's map is altered here.
    if (new_value->empty() && (name == "isadministrator" || name == "userlogonstatus")) {
        m_pclAttribStorage->SetValues(name, Values{*old_value});
        *new_value = *old_value;
        // Looked up again because SetValues has just replaced the values, and the list comparison
        // below must see the restored ones.
        new_values = m_pclAttribStorage->Find(name);
    }
    // Constrained attributes are compared as whole lists, the others by first value alone. With
    // stored {a, b} and request {a, c}, the constrained case reports a change, while the plain
    // case sees a equal to a and reports none.
    if (m_pclAttribStorage->HasConstraint(name)) {
        if (*new_values != *old_values) {
            *changed = true;
            tracer(2, 0, "CQXBeNotifyMTA::AttribChanged: some values of (%s) attribute have been changed",
                   name.c_str());
        }
    } else if (*new_value != *old_value) {
        *changed = true;
        tracer(2, 0, "CQXBeNotifyMTA::AttribChanged: (%s) attribute has been changed", name.c_str());
    }
    return 0;
}

// Leaves m_NAN_AgentCommand untouched when nothing needs sending, which is 0 because Set cleared
// it. The tests run from the strongest reason to the weakest, and each relies on the earlier ones
// having fallen through. Each attribute reached must exist in the stored map, otherwise
// kAttrMissing comes back and Set drops the NAN command.
int CQXBeNotifyMTA::AttribCheck() {
    std::u16string nv, ov;
    bool changed = false;
    int rc = AttribChanged("usernotinab", &nv, &ov, &changed);
    if (rc != 0) {
        tracer(2, 0, "CQXBeNotifyMTA::Set: AttribChanged(UserNotInAB) failed: %ld", static_cast<long>(rc));
        return rc;
    }
    if (changed) {
        // Turning the attribute from 0 to 1 removes the remote user (0x30), and turning it from 1
        // to 0 sends an update (0x20).
        m_NAN_AgentCommand = nv == u"1" ? 0x30 : 0x20;
        return 0;
    }
    // Here the value is unchanged, so "1" means the user was already excluded and later attribute
    // changes must not be sent.
    if (nv == u"1") {
        tracer(2, 0, "CQXBeNotifyMTA::Set: User privacy is enabled. No NAN notification is required.");
        return 0;
    }
    rc = AttribChanged("spokennamerecorded", &nv, &ov, &changed);
    if (rc != 0) {
        tracer(2, 0, "CQXBeNotifyMTA::Set: AttribChanged(SpokenNameRecorded) failed: %ld",
               static_cast<long>(rc));
        return rc;
    }
    // A change to "1" is enough for an update by itself. A change to "0" falls to the next test
    // and sends nothing, and an unchanged "1" goes on to the attribute loop.
    if (changed && nv == u"1") {
        m_NAN_AgentCommand = 0x20;
        return 0;
    }
    if (nv == u"0") {
        tracer(2, 0,
               "CQXBeNotifyMTA::Set: No personal verification is recorded. No NAN notification is required.");
        return 0;
    }
    // The first changed attribute settles the matter, since one 0x20 update covers them all; those
    // after it are not looked up.
    for (const char* n : {"userinfolastmodified", "givenname", "initials", "surname", "spokennamepath"}) {
        rc = AttribChanged(n, &nv, &ov, &changed);
        if (rc != 0) {
            tracer(2, 0, "CQXBeNotifyMTA::Set: AttribChanged(%s) failed: %ld", n, static_cast<long>(rc));
            return rc;
        }
        if (changed) {
            tracer(2, 0, "CQXBeNotifyMTA::Set: NAN attribute (%s) has been changed", n);
            m_NAN_AgentCommand = 0x20;
            return 0;
        }
    }
    return 0;
}

// Copies the two identifiers out of the stored map so that they outlive it; MarkResyncDone later
// needs m_wstrUserID. The mailbox id is stored before the user id is checked, so a failure can
// leave it set alone.
int CQXBeNotifyMTA::GetMailboxUserIDs() {
    auto id = m_pclAttribBackup ? m_pclAttribBackup->First("mailboxid") : std::nullopt;
    if (!id) {
        tracer(2, 0, "CQXBeNotifyMTA::GetMailboxUserIDs: Unable to get QX_aMailboxId attribute");
        return kAttrMissing;
    }
    m_wstrMailboxID = *id;
    // m_pclAttribBackup needs no second null test, because a null map gives an empty id and has
    // already returned.
    auto uid = m_pclAttribBackup->First("userid");
    if (!uid) {
        tracer(2, 0, "CQXBeNotifyMTA::GetMailboxUserIDs: Unable to get QX_aUserId attribute");
        return kAttrMissing;
    }
    m_wstrUserID = *uid;
    return 0;
}

// Codes accumulate by OR, so one change can carry several: 0x8 followed by 0x80000 leaves 0x80008.
// Set zeroes the field at the start of each classification.
void CQXBeNotifyMTA::NotifyData(unsigned long code) {
    m_ulNetDbNotifyCode |= code;
    tracer(2, 0, "CQXBeNotifyMTA:NotifyData: notifycode=0x%lX  netwsrvid=%d locationid=%d",
           m_ulNetDbNotifyCode, static_cast<int>(m_ulNetwSrvId), static_cast<int>(m_ulNetDbLocationId));
}

// Kept apart from NotifyData because a notification may go out with code 0, as for a category 5
// modify that touches no listed attribute.
void CQXBeNotifyMTA::SetNotifyFlag() {
    m_bNetDbNotify = 1;
    tracer(2, 0, "OK==> CQXBeNotifyMTA:SetNotifyFlag\n");
}

int CQXBeNotifyMTA::NotifyMTA() {
    unsigned long status = 0;
    if (m_bNetDbNotify) {
        // A location change arrives with a location id but no server id, so the owning server is
        // looked up first. With no directory the lookup counts as failed.
        if (m_ulNetwSrvId == 0 && m_ulNetDbLocationId != 0) {
            unsigned long srv = 0;
            long rc =
                directory_ ? directory_->ServerIdOfLocation(m_ulNetDbLocationId, &srv) : kNotificationFail;
            if (rc != 0) {
                tracer(2, 0, "RC = %d", static_cast<int>(rc));
                // The lookup's own status is returned here, unlike the final return, which folds a
                // nonzero status into kNotificationFail.
                return static_cast<int>(rc);
            }
            // Kept in the record, so a repeated call does not look it up again.
            m_ulNetwSrvId = srv;
        }
        if (QXmta_ulNetDbChange(m_ulNetDbNotifyCode, m_ulNetwSrvId, m_ulNetDbLocationId) != 0) {
            tracer(2, 0, "ERROR ==> CQXBeNotifyMTA:Notify\n");
            return kNotificationFail;
        }
        tracer(2, 0, "OK ==> CQXBeNotifyMTA:Notify\n");
    }

    // m_bNoGRNotify holds back the GR stage only; the network-database and NAN stages ignore it.
    if (m_GR_AgentCommand != 0 && m_bNoGRNotify == 0) {
        tracer(2, 0, "CQXBeNotifyMTA::NotifyMTA: GR notification %d has been requested",
               static_cast<int>(m_GR_AgentCommand));
        std::string mbox = ToUtf8(m_wstrMailboxNum), old_mbox = ToUtf8(m_wstrOldMailboxNum);
        switch (m_GR_AgentCommand) {
            case 0x110:
                tracer(2, 0, "CQXBeNotifyMTA::NotifyMTA: GR QXmta_ulAddGrUser(%s, %lu)", mbox.c_str(),
                       m_ulLocationId);
                status = QXmta_ulAddGrUser(m_wstrMailboxNum, m_ulLocationId, m_wstrGRMsgMTA, 0);
                break;
            case 0x130:
                // A delete is addressed by the old mailbox and location, the pair SetUser reads
                // from the stored entry.
                tracer(2, 0, "CQXBeNotifyMTA::NotifyMTA: GR QXmta_ulDelGrUser(%s, %lu)", old_mbox.c_str(),
                       m_ulOldLocationId);
                status = QXmta_ulDelGrUser(m_wstrOldMailboxNum, m_ulOldLocationId);
                break;
            case 0x150:
                tracer(2, 0, "CQXBeNotifyMTA::NotifyMTA: GR QXmta_ulRestartGRSendThread()");
                status = QXmta_ulRestartGRSendThread();
                break;
            case 0x220:
            case 0x221:
                status = QXmta_ulUpdateGrEmailServer(0x220, m_wstrGRMsgMTA);
                break;
            case 0x250:
                tracer(2, 0, "CQXBeNotifyMTA::NotifyMTA: GR QXmta_ulUpdateSysInfo(%lu)", m_ulCustProfId);
                status = QXmta_ulUpdateSysInfo(m_ulCustProfId, m_wstrGRMsgMTA);
                break;
            case 0x120: {
                bool failed = false;
                for (int c : m_vecClassIds) {
                    // Without a sync, the messages for classes 23 and 98 were already composed
                    // during Set, while the maps were alive, and m_wstrGRMsgMTA still holds the
                    // text. Composing them again here would work without those maps. In a sync Set
                    // composes none of the user's messages, so each class is composed here.
                    if (!(m_bSyncStatus == 0 && (c == 23 || c == 98))) {
                        if (GRComposeMessageToMTA(c) != 0) {
                            tracer(2, 0,
                                   "CQXBeNotifyMTA::NotifyMTA: GRComposeMessageToMTA for ClassId=%ld failed.",
                                   static_cast<long>(c));
                            status = kNotificationFail;
                            failed = true;
                            // Skips the sends for this class, since m_wstrGRMsgMTA has no valid
                            // message for it; the remaining classes are still tried.
                            continue;
                        }
                    }
                    // In a sync, class 23 goes out as an add and the other classes as updates.
                    // Class 23 is first in the list SetUser builds, so the add precedes those
                    // updates.
                    if (m_bSyncStatus && c == 23) {
                        tracer(2, 0, "CQXBeNotifyMTA::NotifyMTA: GR QXmta_ulAddGrUser(%s, %lu)", mbox.c_str(),
                               m_ulLocationId);
                        status = QXmta_ulAddGrUser(m_wstrMailboxNum, m_ulLocationId, m_wstrGRMsgMTA,
                                                   static_cast<unsigned long>(m_bManualResync));
                    } else if (c != 23 || m_ulVoiceItems == 0 || m_bUserCoreChanged) {
                        tracer(2, 0, "CQXBeNotifyMTA::NotifyMTA: GR QXmta_ulUpdateGrUser(%s, %lu, %s, %lu)",
                               mbox.c_str(), m_ulLocationId, old_mbox.c_str(), m_ulOldLocationId);
                        status = QXmta_ulUpdateGrUser(m_wstrMailboxNum, m_ulLocationId, m_wstrOldMailboxNum,
                                                      m_ulOldLocationId, m_wstrGRMsgMTA, 0,
                                                      static_cast<unsigned long>(m_bManualResync));
                    }
                    // Each set bit of m_ulVoiceItems becomes its own update. A mask of 5 sends
                    // two, for 1 and 4. If no core data changed and this is no sync, the general
                    // class 23 update above is skipped and these are the only sends.
                    if (c == 23 && m_ulVoiceItems != 0) {
                        std::u16string t = GRMessageValueAfter(m_wstrGRMsgMTA, u"usertimelastmodified=");
                        std::u16string s = GRMessageValueAfter(m_wstrGRMsgMTA, u"timestamp=");
                        for (unsigned long b : {1ul, 2ul, 4ul, 8ul}) {
                            if ((m_ulVoiceItems & b) == 0) continue;
                            // The text is three lines: the two times taken from the composed
                            // message, then the bit as one digit. For bit 4 the last line is "4".
                            // Adding to u'0' yields a digit only for values up to 9, so a bit of
                            // 16 would need different formatting.
                            std::u16string text = t + u'\n' + s + u'\n' + static_cast<char16_t>(u'0' + b);
                            tracer(
                                2, 0,
                                "CQXBeNotifyMTA::NotifyMTA: GR QXmta_ulUpdateGrUser(%s, %lu) voice item %lu",
                                mbox.c_str(), m_ulLocationId, b);
                            status = QXmta_ulUpdateGrUser(m_wstrMailboxNum, m_ulLocationId,
                                                          m_wstrOldMailboxNum, m_ulOldLocationId, text, b, 0);
                        }
                    }
                    if (status != 0) {
                        failed = true;
                        tracer(
                            2, 0,
                            "CQXBeNotifyMTA::NotifyMTA: MTA GR notification failed: %ld, Object Class: %ld",
                            static_cast<long>(status), static_cast<long>(c));
                    }
                }
                // The resync is marked done only if no class failed, which is why failed is kept
                // apart from status: a later class can overwrite status. A failure to mark it is
                // traced and leaves the result as it is.
                if (m_bSyncStatus && !failed && directory_ != nullptr) {
                    long rc = directory_->MarkResyncDone(m_wstrUserID, m_bManualResync != 0);
                    if (rc != 0)
                        tracer(2, 0,
                               "CQXBeNotifyMTA::NotifyMTA: QX_aUserSyncStatus hasn't been updated to 0, "
                               "error: %ld\n",
                               rc);
                }
                break;
            }
            default:
                break;
        }
        if (status == 0)
            tracer(2, 0, "CQXBeNotifyMTA::NotifyMTA: MTA GR notification succeeded");
        else
            tracer(2, 0, "CQXBeNotifyMTA::NotifyMTA: MTA GR notification failed: %ld",
                   static_cast<long>(status));
    }

    if (m_NAN_AgentCommand != 0) {
        tracer(2, 0, "CQXBeNotifyMTA::NotifyMTA: NAN notification %d has been requested",
               static_cast<int>(m_NAN_AgentCommand));
        // Stays true only if a call was made, so that an unknown command does not report the GR
        // stage's status as a NAN result.
        bool called = true;
        switch (m_NAN_AgentCommand) {
            case 1:
            case 4:
                tracer(2, 0, "CQXBeNotifyMTA::NotifyMTA: NAN QXmta_ulSendSyncReq(%lu, %lu)", m_ulNetwSrvId,
                       m_NAN_AgentCommand);
                status = QXmta_ulSendSyncReq(m_ulNetwSrvId, m_NAN_AgentCommand);
                break;
            // An update passes both the new and the old mailbox and location, which lets it
            // describe a move; the delete below needs only the old pair.
            case 0x20:
                tracer(2, 0, "CQXBeNotifyMTA::NotifyMTA: NAN QXmta_ulUpdateRemoteUser(%s, %lu, %s, %lu)",
                       ToUtf8(m_wstrMailboxNum).c_str(), m_ulLocationId, ToUtf8(m_wstrOldMailboxNum).c_str(),
                       m_ulOldLocationId);
                status = QXmta_ulUpdateRemoteUser(m_wstrMailboxNum, m_ulLocationId, m_wstrOldMailboxNum,
                                                  m_ulOldLocationId);
                break;
            case 0x30:
                tracer(2, 0, "CQXBeNotifyMTA::NotifyMTA: NAN QXmta_ulDeleteRemoteUser(%s, %lu)",
                       ToUtf8(m_wstrOldMailboxNum).c_str(), m_ulOldLocationId);
                status = QXmta_ulDeleteRemoteUser(m_wstrOldMailboxNum, m_ulOldLocationId);
                break;
            default:
                called = false;
                break;
        }
        if (called) {
            if (status == 0)
                tracer(2, 0, "CQXBeNotifyMTA::NotifyMTA: MTA NAN notification succeeded");
            else
                tracer(2, 0, "CQXBeNotifyMTA::NotifyMTA: MTA NAN notification failed: %ld",
                       static_cast<long>(status));
        }
    }
    return status != 0 ? kNotificationFail : 0;
}

}  // namespace qx::notify
