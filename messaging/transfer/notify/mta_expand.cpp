/*
 * Expands the To, Cc and Bcc lists of a message into local, remote and invalid lists, collects the
 * remote destinations as jobs and stores the result in the message's header part.
 * QXmta_ulExpandRecipients checks the pointers, stops exceptions and calls Expand. Expand feeds
 * the three lists in that order to QXmta_ulDo1SrcRecips through one shared argument block, adjusts
 * the header and sets lists and mark on the part before it changes the message's mode. If the
 * header already carries the mark, Recovery derives flags and jobs from the stored lists instead.
 * An Expansion object owns the lists and the part throughout.
 */
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "messaging/transfer/address_seam.h"
#include "messaging/transfer/mta_text.h"
#include "messaging/transfer/net_client.h"
#include "messaging/transfer/notify/qxmta_drtables.h"
#include "messaging/transfer/notify/qxmta_expand.h"
#include "messaging/transfer/notify/qxmta_msgkeys.h"
#include "messaging/transfer/qxmta_report.h"
#include "messaging/transfer/routing/msg_store.h"
#include "messaging/transfer/routing/qxmta_do1src.h"
#include "messaging/transfer/routing/qxmta_exprecips.h"
#include "messaging/transfer/routing/qxmta_remote_users.h"
#include "platform/text/text.h"
#include "platform/uuid/uuid.h"

namespace qx::transfer {
namespace {

constexpr char16_t kFn[] = u"QXmta_ulExpandRecipients";
// Single bits of the type that GetType returns, tested with masks because one address may carry
// several.
constexpr std::uint32_t kTypeNetwork = 0x4, kTypeLocal = 0x8, kTypeLocation = 0x1000, kTypeGR = 0x2000;
constexpr unsigned long kSev9 = 9, kSev129 = 129;

std::string N(const std::u16string& s) {
    return Narrow(s.c_str());
}

// The text goes in as an argument of "%s", so a percent sign in a message name or address is not
// taken for a format directive.
void Report(unsigned long severity, std::uint32_t status, const char16_t* step, const std::string& text,
            unsigned long event = QXmta_kEvCallFailed) {
    QXmta_vFault(QXmta_kModGeneral, event, severity, status, kFn, step, "%s", text.c_str());
}

// The records are packed: their fields are read and written through copies.
// The mark that a header's lists are final.
std::uint32_t Spare2(const QXmsg_tHeader& h) {
    std::uint32_t v = 0;
    std::memcpy(&v, reinterpret_cast<const unsigned char*>(&h) + offsetof(QXmsg_tHeader, submitValue),
                sizeof v);
    return v;
}
// Changes just the header copy in memory. The mark reaches the message part through a later
// SetHeaderNoWrite.
void SetSpare2(QXmsg_tHeader& h, std::uint32_t v) {
    std::memcpy(reinterpret_cast<unsigned char*>(&h) + offsetof(QXmsg_tHeader, submitValue), &v, sizeof v);
}

// A text of at most "units" UTF-16 units at "p" (no alignment assumed).
std::u16string TextAt(const void* p, std::size_t units) {
    std::u16string s;
    const auto* b = static_cast<const unsigned char*>(p);
    // The loop ends at the first zero unit or after "units" units, so a field that is filled to
    // its end without a terminator is not read past its size.
    for (std::size_t i = 0; i < units; ++i) {
        char16_t c = 0;
        std::memcpy(&c, b + 2 * i, 2);
        if (c == 0) break;
        s.push_back(c);
    }
    return s;
}

std::u16string Subject(const QXmsg_tHeader& h) {
    return TextAt(reinterpret_cast<const unsigned char*>(&h) + offsetof(QXmsg_tHeader, subject), 257);
}

std::uint32_t TagsOf(const QXmta_tMsgJob* job) {
    std::uint32_t v = 0;
    std::memcpy(&v, reinterpret_cast<const unsigned char*>(job) + offsetof(QXmta_tMsgJob, tags), sizeof v);
    return v;
}
// Adds bits to those already set and clears none. The tags that Expand read into a local at its
// start do not follow this change.
void OrTags(QXmta_tMsgJob* job, std::uint32_t bits) {
    std::uint32_t v = TagsOf(job) | bits;
    std::memcpy(reinterpret_cast<unsigned char*>(job) + offsetof(QXmta_tMsgJob, tags), &v, sizeof v);
}

// Takes nodes from the front until none is left. The list itself stays and belongs to the caller,
// and a null list is accepted.
void ClearJobs(QXmta_tList* jobs) {
    if (jobs == nullptr) return;
    while (void* p = QXmta_pvListGetFirst(jobs)) QXmta_pvListDelNode(jobs, p);
}

// The lists and handles of one call, released on every path.
struct Expansion {
    // Both services must be set before the part or a list is, because the destructor calls them
    // without a test. Expand keeps to this by returning first when either is missing.
    CQXmtaMsgLibrary* library = nullptr;
    AddressServices* services = nullptr;
    QXmsg_tPartHandle* part = nullptr;
    QXadd_tAddressList *loc_res = nullptr, *rem_res = nullptr, *inv_res = nullptr;
    QXadd_tAddressList *to = nullptr, *cc = nullptr, *bcc = nullptr;
    QXmta_tList *local = nullptr, *remote = nullptr, *invalid = nullptr;
    // A member that is null was never created or has been released already. That is why the code
    // resets a pointer to null after a failed create or open and after closing the part itself.
    ~Expansion() {
        if (part != nullptr) library->ClosePart(&part);
        for (QXadd_tAddressList** l : {&loc_res, &rem_res, &inv_res, &to, &cc, &bcc})
            if (*l != nullptr) {
                services->DestroyList(*l);
                *l = nullptr;
            }
        for (QXmta_tList** l : {&local, &remote, &invalid}) QXmta_vListDestroy(l);
    }
};

// Serves a message whose lists were made final by an earlier pass. Nothing is resolved or
// rewritten: the stored local list yields the broadcast flags, and the stored remote list yields
// the jobs. An empty list is normal for both, while another read error ends the call with
// QXmta_eSTEP_FAILED.
QXmta_tStatus Recovery(Expansion& x, void* handle, QXmta_tMsgJob* job, QXmta_tList* job_list,
                       std::uint32_t* out_bcast, std::uint32_t* out_local, std::uint32_t* out_loc_bcast,
                       std::uint32_t* out_gr_bcast) {
    const std::string name = N(TextAt(job->name, 56));
    std::uint32_t location_sent = 0;
    std::int32_t rc = x.library->GetAddressList(x.part, QXmta_kListLocal, x.loc_res);
    if (rc == QXmsg_kListEmpty) {
        QXmta_vTrace(QXmta_kModGeneral, "No local users in message %s", name.c_str());
    } else if (rc != 0) {
        Report(QXmta_kSev33, static_cast<std::uint32_t>(rc), u"QXmsg_GetAddressList", name);
        return QXmta_eSTEP_FAILED;
    } else {
        *out_local = 1;
        bool matched = false;
        const std::uint32_t n = x.services->ListSize(x.loc_res);
        // Address positions count from 1. An address that cannot be read or typed ends the scan
        // without failing the call, and the flags keep what the earlier addresses set.
        for (std::uint32_t i = 1; i <= n; ++i) {
            std::u16string a;
            if (x.services->GetAddressAt(x.loc_res, i, &a) != 0) break;
            std::uint32_t type = 0;
            if (std::uint32_t t = x.services->GetType(handle, a.c_str(), &type); t != 0) {
                Report(QXmta_kSev33, t, u"QXadd_GetType",
                       "QXadd_GetType error during scanning of LocEXP on recovery,leave the booleans to "
                       "whatever "
                       "state they have been set to.");
                break;
            }
            // A network or local broadcast address outweighs the rest: it clears the local and
            // location flags and ends the scan. With a location address first and a network
            // address third, the location flag goes up and then down again, and *out_bcast is what
            // remains.
            if ((type & (kTypeNetwork | kTypeLocal)) != 0) {
                matched = true;
                *out_bcast = 1;
                *out_local = 0;
                *out_loc_bcast = 0;
                location_sent = 0;
                break;
            }
            // Location and GR addresses do not end the scan, since a broader broadcast address may
            // still follow. *out_local stays 1 beside them.
            if ((type & kTypeLocation) != 0) {
                matched = true;
                *out_loc_bcast = 1;
                location_sent = 1;
            } else if ((type & kTypeGR) != 0) {
                matched = true;
                *out_gr_bcast = 1;
            }
        }
        if (!matched) QXmta_vTrace(QXmta_kModGeneral, "No broadcast addresses in message %s", name.c_str());
    }
    (void)location_sent;
    rc = x.library->GetAddressList(x.part, QXmta_kListRemote, x.rem_res);
    if (rc != 0 && rc != QXmsg_kListEmpty) {
        Report(QXmta_kSev33, static_cast<std::uint32_t>(rc), u"QXmsg_GetAddressList", name);
        return QXmta_eSTEP_FAILED;
    }
    // An empty list counts as size 0, so the loop does not run and the message simply gets no
    // remote jobs.
    const std::uint32_t n = rc == 0 ? x.services->ListSize(x.rem_res) : 0;
    for (std::uint32_t i = 1; i <= n; ++i) {
        std::u16string a;
        if (std::uint32_t r = x.services->GetAddressAt(x.rem_res, i, &a); r != 0) {
            Report(QXmta_kSev33, r, u"QXadd_GetNextAddress", name);
            return QXmta_eSTEP_FAILED;
        }
        DeliveryInfo info;
        // An address without delivery information is passed over and adds no job. A job that
        // cannot be added is a hard failure, because its destination would be left out unnoticed.
        if (x.services->GetDeliveryInfo(handle, a.c_str(), &info) != 0) continue;
        if (QXmta_tStatus r = AddJobList(info.method, info.destination_id.c_str(), job_list); r != 0) {
            Report(QXmta_kSev33, r, u"AddJobList", N(a));
            return QXmta_eSTEP_FAILED;
        }
    }
    x.library->ClosePart(&x.part);
    // With the pointer null, the destructor does not close the part a second time.
    x.part = nullptr;
    return 0;
}

QXmta_tStatus Expand(void* handle, QXmsg_tMessageHandle** message, std::uint16_t header_part,
                     QXmta_tMsgJob* job, QXmta_tList* job_list, std::uint32_t check_user,
                     std::uint32_t to_gr_partner, std::uint32_t no_partner_copy, std::uint32_t* out_bcast,
                     std::uint32_t* out_local, std::uint32_t* out_loc_bcast, std::uint32_t* out_net_bcast,
                     std::uint32_t* out_gr_bcast, std::uint32_t* out_local_count, std::uint32_t* out_digits) {
    *out_bcast = *out_loc_bcast = *out_net_bcast = *out_gr_bcast = 0;
    *out_local = 0;
    Expansion x;
    x.library = GetMsgLibrary();
    x.services = GetAddressServices();
    if (x.library == nullptr || x.services == nullptr) return QXmta_eSTEP_FAILED;
    const std::string name = N(TextAt(job->name, 56));
    const std::u16string sender = TextAt(job->sender, 512);

    // When the query fails, the message is handled as if GR were not configured: the failure is
    // reported and expansion goes on without the GR step.
    std::uint32_t gr = 0;
    if (std::uint32_t r = x.services->IsGRConfigured(&gr); r != 0) {
        Report(QXmta_kSev33, r, u"QXadd_IsGRConfigured", name);
        gr = 0;
    }
    if (std::int32_t rc = x.library->OpenPart(*message, header_part, &x.part); rc != 0) {
        x.part = nullptr;
        Report(kSev9, static_cast<std::uint32_t>(rc), u"QXmsg_OpenPart", name);
        return QXmta_eSTEP_FAILED;
    }
    QXmsg_tHeader hdr{};
    if (std::int32_t rc = x.library->GetHeader(x.part, &hdr); rc != 0) {
        x.library->ClosePart(&x.part);
        Report(kSev9, static_cast<std::uint32_t>(rc), u"QXmsg_GetHeader", name);
        return QXmta_eSTEP_FAILED;
    }
    // This is read before the GR step, which may wipe appData and the mark with it. The value
    // travels on in the argument block, and a failed lookup counts as not marked.
    std::uint32_t mmr = 0;
    if (std::int32_t rc = x.library->FindPrefix(hdr.appData, u"#MMR", &mmr); rc != 0) {
        Report(QXmta_kSev33, static_cast<std::uint32_t>(rc), u"QXmsg_FindPrefix", name);
        mmr = 0;
    }
    if (x.services->CreateList(&x.loc_res) != 0) {
        x.loc_res = nullptr;
        Report(QXmta_kSev33, QXmta_eSTEP_FAILED, u"QXadd_CreateAddressList",
               "Error in Creating LocEXP list for this sender: " + N(sender));
        return QXmta_eSTEP_FAILED;
    }
    if (x.services->CreateList(&x.rem_res) != 0) {
        x.rem_res = nullptr;
        Report(QXmta_kSev33, QXmta_eSTEP_FAILED, u"QXadd_CreateAddressList",
               "Error in Creating RemEXP list for this sender: " + N(sender));
        return QXmta_eSTEP_FAILED;
    }
    // Taken once and used to the end, so every decision below rests on the tags the job arrived
    // with.
    const std::uint32_t tags = TagsOf(job);
    const bool incoming = (tags & QXmta_kTagIncoming) != 0;
    // Needs all three conditions: an incoming message with the check-user tag and without the
    // no-shared-remote tag. For an outgoing message it is always false.
    const bool permission =
        incoming && (tags & QXmta_kTagCheckUser) != 0 && (tags & QXmta_kTagNoSharedRemote) == 0;
    const bool archive = (tags & QXmta_kTagArchive) != 0;
    const bool relayed = (tags & QXmta_kTagRelayed) != 0;
    // Set by the archive, auto-forward, voice or relayed tag. For an outgoing message it means
    // that the Bcc list decides who gets it, and the results of To and Cc are mostly thrown away
    // below.
    bool tagged = archive;
    if (archive) {
        QXmta_vTrace(QXmta_kModGeneral, "Archive tag found on message %s", name.c_str());
    } else if ((tags & (QXmta_kTagAutoFwd | QXmta_kTagVoice | QXmta_kTagRelayed)) != 0) {
        QXmta_vTrace(QXmta_kModGeneral, "Auto-forward %x, Wav %x, Relayed (GR) %x tag found on message %s",
                     (tags & QXmta_kTagAutoFwd) != 0 ? 1u : 2u, (tags & QXmta_kTagVoice) != 0 ? 1u : 0u,
                     relayed ? 1u : 0u, name.c_str());
        tagged = true;
    }
    // A mark of 1 says that an earlier pass has already stored its lists. Expanding once more
    // would process the same recipients again, so the stored lists are used as they are.
    if (Spare2(hdr) == 1) {
        Report(kSev129, 0, u"msgHeader.Spare2", name);
        return Recovery(x, handle, job, job_list, out_bcast, out_local, out_loc_bcast, out_gr_bcast);
    }

    // Normal pass.
    if (incoming) {
        // Updating the sender's time stamp is a side task: neither a missing UUID nor a failed
        // update stops the expansion.
        QXru_tUserId uuid{};
        if (std::uint32_t r = x.services->GetUuidFromAdr(sender.c_str(), uuid.bytes); r != 0) {
            Report(QXmta_kSev33, r, u"QXadd_GetUuidFromAdr", N(sender));
        } else if (QXru_updateRUTimeStamp(uuid) != 0) {
            QXmta_vTrace(QXmta_kModGeneral,
                         "(QXmta_ulExpandRecipients) Remote user time stamp not updated, Address = %s",
                         N(sender).c_str());
        }
    }
    for (QXadd_tAddressList** l : {&x.to, &x.cc, &x.bcc})
        if (x.services->CreateList(l) != 0) {
            *l = nullptr;
            Report(QXmta_kSev33, QXmta_eSTEP_FAILED, u"QXadd_CreateAddressList", name);
            return QXmta_eSTEP_FAILED;
        }
    // The working lists collect results while the recipients are processed and are copied into
    // address lists near the end. A failed creation ends the call with QXmta_eNO_MEMORY, and the
    // destructor frees what exists by then.
    for (QXmta_tList** l : {&x.local, &x.remote, &x.invalid})
        if (CreateWorkingList(l) != 0) return QXmta_eNO_MEMORY;

    // QXmta_ulDo1SrcRecips gets these by address, so they collect over To, Cc and Bcc. The start
    // values matter: no_remote at 1 drops the remote jobs unless something lowers it, and notify
    // at 1 leaves the no-notify tag off.
    std::uint32_t no_remote = 1, net_bcast_sent = 0, location_sent = 0, rewritten = 0, en = 0, notify = 1,
                  had_address = 0, partner_count = 0, shared_read = 0;
    // One block serves all three passes, and between them only the source, its bit and had_address
    // change. It holds copies of the list pointers, so whoever replaces x.local or x.invalid
    // before the last pass must update the block too.
    Do1SrcArgs a;
    a.handle = handle;
    a.incoming = incoming ? 1 : 0;
    a.shared_list_permission = permission ? 1 : 0;
    a.sender = sender;
    a.broadcast_out = out_bcast;
    a.location_broadcast_out = out_loc_bcast;
    a.no_remote = &no_remote;
    a.network_broadcast_out = out_net_bcast;
    a.location_broadcast_sent = &location_sent;
    a.gr_broadcast_out = out_gr_bcast;
    a.local = x.local;
    a.remote = x.remote;
    a.invalid = x.invalid;
    a.rewritten = &rewritten;
    a.en_flag = &en;
    a.tagged = tagged ? 1 : 0;
    a.notify = &notify;
    a.had_address = &had_address;
    a.job_list = job_list;
    a.digits_only_email = out_digits;
    a.to_gr_partner = to_gr_partner;
    a.no_partner_copy = no_partner_copy;
    a.archive = archive ? 1 : 0;
    a.partner_count = &partner_count;
    a.relayed = relayed ? 1 : 0;
    a.shared_list_read = &shared_read;
    a.mmr_mark = mmr;
    (void)net_bcast_sent;

    // Reads one address list and hands it to QXmta_ulDo1SrcRecips. An empty list is a success and
    // skips that call. had_address is cleared first, so that it speaks for this list alone.
    auto expand_kind = [&](std::uint32_t kind, QXadd_tAddressList** list, std::uint8_t bit, bool* present) {
        *present = false;
        std::int32_t rc = x.library->GetAddressList(x.part, kind, *list);
        if (rc == QXmsg_kListEmpty) return QXmta_tStatus{0};
        if (rc != 0) {
            Report(QXmta_kSev33, static_cast<std::uint32_t>(rc), u"QXmsg_GetAddressList", name);
            return QXmta_eSTEP_FAILED;
        }
        *present = true;
        a.source = list;
        a.source_bit = bit;
        had_address = 0;
        return QXmta_ulDo1SrcRecips(a);
    };
    bool present = false;
    // To comes before Cc, and Bcc follows only after the reset below, which needs the flags that
    // these two passes have set.
    if (QXmta_tStatus r = expand_kind(QXmsg_alTo, &x.to, QXmta_kSrcTo, &present); r != 0) return r;
    if (QXmta_tStatus r = expand_kind(QXmsg_alCc, &x.cc, QXmta_kSrcCc, &present); r != 0) return r;

    // For an outgoing tagged message the To and Cc results are undone here, before Bcc is read, so
    // that the flags, jobs and invalid addresses come from the Bcc pass.
    if (tagged && !incoming) {
        // The local list is emptied when the message is both relayed and archived, or when it is
        // not relayed and To and Cc raised no broadcast or GR flag. A voice message with plain
        // local recipients loses them here, while one with *out_bcast at 1 keeps its list. The
        // test must come before the flags are cleared below.
        if ((relayed && archive) || (!relayed && *out_bcast == 0 && *out_gr_bcast == 0)) {
            QXmta_vListDestroy(&x.local);
            if (CreateWorkingList(&x.local) != 0) return QXmta_eNO_MEMORY;
            // The old list is gone, so the block must point at the new one or the Bcc pass would
            // write into freed memory.
            a.local = x.local;
        }
        QXmta_vListDestroy(&x.invalid);
        if (CreateWorkingList(&x.invalid) != 0) return QXmta_eNO_MEMORY;
        a.invalid = x.invalid;
        en = 0;
        *out_local = 0;
        *out_loc_bcast = 0;
        *out_net_bcast = 0;
        location_sent = 0;
        // A relayed message keeps its broadcast and GR flags from To and Cc. The others start
        // again from 0.
        if (!relayed) *out_bcast = *out_gr_bcast = 0;
        no_remote = 1;
        // Clearing the jobs belongs with setting no_remote back to 1: both say that no remote
        // destination is known so far.
        ClearJobs(job_list);
    }

    // Becomes true only when the Bcc pass met an address. A Bcc list that exists but holds nothing
    // usable does not count.
    bool bcc_nonempty = false;
    std::int32_t brc = x.library->GetAddressList(x.part, QXmsg_alBcc, x.bcc);
    if (brc != 0 && brc != QXmsg_kListEmpty) {
        Report(QXmta_kSev33, static_cast<std::uint32_t>(brc), u"QXmsg_GetAddressList", name);
        return QXmta_eSTEP_FAILED;
    }
    if (brc == 0) {
        // For an archive message the stored Bcc list gives way to the single destination
        // configured in the registry.
        if (archive) {
            char16_t dest[512] = {};
            // The buffer starts zeroed and the size passed leaves out its last unit, so the text
            // ends with a zero even if the stored value has none.
            LSTATUS g = QXmta_fGetRegistry(u"SOFTWARE\\Dravik\\KTRZ\\QXMTA", u"ArchiveDestination", dest,
                                           sizeof dest - sizeof(char16_t));
            if (g == 0) {
                std::u16string resolved;
                std::uint32_t type = 0, local_host = 0;
                // Each step runs only if those before it succeeded, and the first error is
                // reported and ends the call. The list is emptied after the address has been
                // resolved, so a bad destination does not cost the old Bcc entries.
                std::uint32_t r =
                    x.services->ResolveSMTPAdr(handle, dest, 0xFFFF, 0, &resolved, &type, &local_host, 0);
                if (r == 0) r = x.services->ResetList(x.bcc);
                if (r == 0) r = x.services->AddAddressToList(x.bcc, resolved.c_str(), 0x80000000u);
                if (r == 0)
                    r = static_cast<std::uint32_t>(
                        x.library->SetAddressListNoWrite(x.part, QXmsg_alBcc, x.bcc));
                if (r != 0) {
                    Report(QXmta_kSev33, r, u"QXadd_ResolveSMTPAdr", name);
                    return QXmta_eSTEP_FAILED;
                }
            } else {
                // Without a configured destination the call goes on with the Bcc list that the
                // message already had.
                Report(QXmta_kSev33, static_cast<std::uint32_t>(g), u"QXmta_fGetRegistry",
                       "QXmta_fGetRegistry -Could not retrieve Archive Destination");
            }
        }
        a.source = &x.bcc;
        a.source_bit = QXmta_kSrcBcc;
        had_address = 0;
        if (QXmta_tStatus r = QXmta_ulDo1SrcRecips(a); r != 0) return r;
        if (had_address != 0) {
            bcc_nonempty = true;
        } else if (tagged && !incoming) {
            Report(QXmta_kSev33, 0, u"QXmsg_GetAddressList",
                   "QXmsg_GetAddressList -No Deliverable BCC for AutoFwd");
        }
    } else if (tagged && !incoming) {
        Report(QXmta_kSev33, 0, u"QXmsg_GetAddressList", "QXmsg_GetAddressList -No BCC for AutoFwd");
    }
    // An EN recipient together with a non-empty Bcc is refused as a whole. For an outgoing tagged
    // message "en" was reset above, so there just the Bcc pass can trigger this.
    if (en != 0 && bcc_nonempty) {
        Report(QXmta_kSev33, QXmta_eEN_WITH_BCC, u"QXmta_ulDo1SrcRecips",
               "EN recipients in TO or CC or BCC while BCC list is not empty");
        return QXmta_eEN_WITH_BCC;
    }

    // Records that this pass wrote #DNR into the header, which later decides whether local
    // recipients are also put into the remote list.
    bool dnr_added = false;
    // The GR step is left out for a message whose subject is exactly "SysMsg", and its header data
    // stays as it came.
    if (gr != 0 && Subject(hdr) != u"SysMsg") {
        UUID uuid;
        std::u16string uuid_text;
        // Without a UUID the #GI mark is not written, but the partner step below still runs.
        if (UuidCreate(&uuid) != RPC_S_OK || UuidToStringW(uuid, uuid_text) != RPC_S_OK) {
            Report(QXmta_kSev33, QXmta_eSTEP_FAILED, u"UuidCreate", name);
        } else {
            std::uint32_t has_gi = 0;
            x.library->FindPrefix(hdr.appData, u"#GI", &has_gi);
            // #GI is written once. A message that already has one keeps its appData as it is.
            if (has_gi == 0) {
                std::uint32_t mrs = 0, mr = 0, mbrs = 0, mbr = 0;
                x.library->FindPrefix(hdr.appData, u"#MRs", &mrs);
                // The longer name is looked up first and the shorter one only when it is missing,
                // so at most one of each pair is carried over.
                if (mrs == 0) x.library->FindPrefix(hdr.appData, u"#MR", &mr);
                x.library->FindPrefix(hdr.appData, u"#MbRs", &mbrs);
                if (mbrs == 0) x.library->FindPrefix(hdr.appData, u"#MbR", &mbr);
                // appData is rebuilt from nothing: #GI first, then the read receipt style marks
                // found just above. Whatever else it held is gone, so a mark that must survive has
                // to be read before this line and added again after it.
                std::memset(hdr.appData, 0, sizeof hdr.appData);
                hdr.appDataLength = 0;
                // A mark that cannot be added is reported, and the remaining ones are still tried.
                auto check = [&](std::int32_t rc, const char16_t* step) {
                    if (rc != 0) Report(QXmta_kSev33, static_cast<std::uint32_t>(rc), step, name);
                };
                // 36 is the length of a UUID in text form, 32 hexadecimal digits and 4 hyphens.
                check(x.library->AddPrefixTcs(hdr.appData, &hdr.appDataLength, u"#GI",
                                              uuid_text.substr(0, 36).c_str()),
                      u"QXmsg_AddPrefixTcs");
                if (mrs != 0)
                    check(x.library->AddPrefix(hdr.appData, &hdr.appDataLength, u"#MRs"), u"QXmsg_AddPrefix");
                else if (mr != 0)
                    check(x.library->AddPrefix(hdr.appData, &hdr.appDataLength, u"#MR"), u"QXmsg_AddPrefix");
                if (mbrs != 0)
                    check(x.library->AddPrefix(hdr.appData, &hdr.appDataLength, u"#MbRs"),
                          u"QXmsg_AddPrefix");
                else if (mbr != 0)
                    check(x.library->AddPrefix(hdr.appData, &hdr.appDataLength, u"#MbR"), u"QXmsg_AddPrefix");
            }
        }
        // partner_count has been collected over all three lists. A relayed message is left out, so
        // it is not sent on to the partner again from here.
        if (!relayed && partner_count >= 2) {
            std::uint32_t partner = 0;
            std::u16string partner_name;
            if (std::uint32_t r = x.services->GetGrPartnerInfo(handle, &partner, &partner_name); r != 0) {
                Report(QXmta_kSev17, r, u"QXadd_GetGrPartnerInfo",
                       "QXmta_ulExpandRecipients: Can not add GR to remote sites", QXmta_kEvExceptionCaught);
            } else if (partner != 0 && !partner_name.empty()) {
                // The partner becomes a destination of its own under method 8. A failure here is
                // reported but does not stop the message.
                if (QXmta_tStatus r2 = AddJobList(8, partner_name.c_str(), job_list); r2 != 0)
                    Report(QXmta_kSev33, r2, u"AddJobList", N(partner_name));
                // This must be lowered here, or the block further down would clear the job list
                // together with the partner's job.
                no_remote = 0;
                std::uint32_t has_dnr = 0;
                x.library->FindPrefix(hdr.appData, u"#DNR", &has_dnr);
                // The marker is written once. If it is there already, that is reported and the
                // header is left alone.
                if (has_dnr == 0) {
                    char16_t hex[24] = {};
                    QXmsg_tMsgId id{};
                    std::memcpy(&id,
                                reinterpret_cast<const unsigned char*>(&hdr) + offsetof(QXmsg_tHeader, msgId),
                                sizeof id);
                    x.library->MsgIdToHexStr(id, hex);
                    // The message id in hexadecimal follows a fixed "#0#0#0" and goes in front of
                    // the other marks, while #DNR and #TR are added through the prefix calls.
                    std::u16string front = u"#0#0#0" + std::u16string(hex);
                    std::int32_t rc =
                        x.library->AddStrToFront(hdr.appData, &hdr.appDataLength, front.c_str());
                    if (rc == 0) rc = x.library->AddPrefix(hdr.appData, &hdr.appDataLength, u"#DNR");
                    if (rc == 0) {
                        // Set as soon as #DNR is in place. A failure to add the #TR time after it
                        // is reported but does not take this back.
                        dnr_added = true;
                        rc = x.library->AddPrefixNum(hdr.appData, &hdr.appDataLength, u"#TR",
                                                     static_cast<std::uint32_t>(std::time(nullptr)));
                    }
                    if (rc != 0)
                        Report(QXmta_kSev33, static_cast<std::uint32_t>(rc), u"QXmsg_AddPrefix", name);
                } else {
                    Report(QXmta_kSev33, 0, u"QXmsg_FindPrefix", "#DNR already present in " + name);
                }
            }
        }
        // Puts the changed appData on the part. A failure is only reported here, since the header
        // is set again further down, where an error does end the call.
        if (std::int32_t rc = x.library->SetHeaderNoWrite(x.part, &hdr); rc != 0)
            Report(QXmta_kSev33, static_cast<std::uint32_t>(rc), u"QXmsg_SetHeaderNoWrite", name);
    }

    // For an incoming message under check_user no local delivery remains. With the check-user tag
    // the local list is simply dropped. Without it the local recipients become the invalid ones.
    if (incoming && check_user != 0) {
        if ((tags & QXmta_kTagCheckUser) != 0) {
            QXmta_vTrace(QXmta_kModGeneral, "NAN CheckUser received %s", name.c_str());
        } else {
            QXmta_vTrace(QXmta_kModGeneral, "User deleted or made private %s", name.c_str());
            // With A and B in the local list, the swap makes them the invalid list, and the former
            // invalid list is destroyed just below in place of x.local. An empty local list is not
            // swapped, so the invalid addresses found so far are kept.
            if (QXmta_ulListHowMany(x.local) != 0) std::swap(x.local, x.invalid);
            // Keeps the To, Cc and Bcc lists on the part as they are, although the passes may have
            // changed the copies.
            rewritten = 0;
        }
        QXmta_vListDestroy(&x.local);
        if (CreateWorkingList(&x.local) != 0) return QXmta_eNO_MEMORY;
        *out_bcast = *out_local = *out_loc_bcast = *out_net_bcast = *out_gr_bcast = 0;
        en = 0;
        location_sent = 0;
    }

    std::uint16_t local_count = 0, remote_count = 0, invalid_count = 0;
    if (TransferFromMDSList2AddList(x.local, x.loc_res, &local_count) != 0) return QXmta_eSTEP_FAILED;
    if (x.library->SetAddressListNoWrite(x.part, QXmta_kListLocal, x.loc_res) != 0) return QXmta_eSTEP_FAILED;
    // Without remote recipients the job list is emptied, so no destination is left that has no
    // addresses behind it. The part's remote list is not set in this case.
    if (no_remote != 0) {
        remote_count = 0;
        ClearJobs(job_list);
    } else {
        // After a shared list was read and #DNR added, the local recipients are listed as remote
        // ones too. They go into "extra" and not into remote_count, so nobody is counted twice in
        // the limit check and the trace.
        if (shared_read != 0 && dnr_added) {
            std::uint16_t extra = 0;
            if (TransferFromMDSList2AddList(x.local, x.rem_res, &extra) != 0) return QXmta_eSTEP_FAILED;
        }
        if (TransferFromMDSList2AddList(x.remote, x.rem_res, &remote_count) != 0) return QXmta_eSTEP_FAILED;
        if (x.library->SetAddressListNoWrite(x.part, QXmta_kListRemote, x.rem_res) != 0)
            return QXmta_eSTEP_FAILED;
    }
    if (x.services->CreateList(&x.inv_res) != 0) {
        x.inv_res = nullptr;
        return QXmta_eSTEP_FAILED;
    }
    // The invalid addresses already on the part are loaded first and the new ones are put in with
    // them. invalid_total therefore covers both, while invalid_count stands for this pass.
    std::int32_t irc = x.library->GetAddressList(x.part, QXmta_kListInvalid, x.inv_res);
    if (irc != 0 && irc != QXmsg_kListEmpty) return QXmta_eSTEP_FAILED;
    if (TransferFromMDSList2AddList(x.invalid, x.inv_res, &invalid_count) != 0) return QXmta_eSTEP_FAILED;
    const std::uint32_t invalid_total = x.services->ListSize(x.inv_res);
    if (x.library->SetAddressListNoWrite(x.part, QXmta_kListInvalid, x.inv_res) != 0)
        return QXmta_eSTEP_FAILED;

    bool all35 = false;
    // Looked at only when nobody can be delivered to. The result stays true if each invalid
    // address has a status that converts to subtype 35, and the first one that does not ends the
    // loop.
    if (local_count == 0 && remote_count == 0 && invalid_total != 0) {
        all35 = true;
        for (std::uint32_t i = 1; i <= invalid_total; ++i) {
            std::u16string addr, status;
            std::uint32_t subtype = 1;
            if (std::uint32_t r = x.services->GetAddressAt(x.inv_res, i, &addr); r != 0) {
                Report(QXmta_kSev33, r, u"QXadd_GetNextAddress", name);
                all35 = false;
                break;
            }
            std::uint32_t r = x.services->GetComponent(addr.c_str(), 0x10000, &status);
            // 55507 ends the check without a report, while other errors are reported. Either way
            // the answer becomes false.
            if (r != 0 && r != 55507) {
                Report(QXmta_kSev33, r, u"QXadd_GetComponent", N(addr));
                all35 = false;
                break;
            }
            // Status text "33" converts to 35 and the loop goes on. "22" converts to 3 and ends
            // it.
            if (r != 0 || !ConvertDeliveryStatusText2DRSubtype(status.c_str(), &subtype) || subtype != 35) {
                all35 = false;
                break;
            }
        }
    }
    // The mark is set after the lists are on the part, so a marked header has its lists. An
    // outgoing tagged message is not marked and takes the normal pass again if it comes back.
    if (!(tagged && !incoming)) SetSpare2(hdr, 1);
    if (x.library->SetHeaderNoWrite(x.part, &hdr) != 0) return QXmta_eSTEP_FAILED;
    // Nonzero when the expansion changed addresses in the source lists. Otherwise the part keeps
    // its own To, Cc and Bcc.
    if (rewritten != 0) {
        if (x.library->SetAddressListNoWrite(x.part, QXmsg_alTo, x.to) != 0 ||
            x.library->SetAddressListNoWrite(x.part, QXmsg_alCc, x.cc) != 0 ||
            x.library->SetAddressListNoWrite(x.part, QXmsg_alBcc, x.bcc) != 0)
            return QXmta_eSTEP_FAILED;
    }
    // Comes after all the list and header settings above, so anything new that belongs in the
    // stored message has to be set before this call.
    if (std::int32_t rc = x.library->ChangeMode(*message, 2); rc != 0) {
        Report(kSev9, static_cast<std::uint32_t>(rc), u"QXmsg_ChangeMode", name);
        return QXmta_eSTEP_FAILED;
    }
    // The tag goes on both the message handle and the job, so whichever of the two is consulted
    // later gives the same answer.
    if (notify == 0) {
        x.library->SetHandleTag(*message, 1, QXmta_kTagNoNotify);
        OrTags(job, QXmta_kTagNoNotify);
    }

    bool broadcast = *out_bcast != 0 || *out_loc_bcast != 0 || *out_net_bcast != 0 || *out_gr_bcast != 0 ||
                     location_sent != 0;
    // The directory is asked only when no broadcast flag is up yet. From here on its answer is
    // required: a failed connection, search or attribute ends the call although the lists are
    // already set.
    if (!broadcast) {
        std::unique_ptr<DirClient> dir = MakeDirClient();
        if (dir == nullptr || dir->Connect() != 0) {
            Report(QXmta_kSev17, QXmta_eSTEP_FAILED, u"CLDAPClientAutoPtr", name);
            return QXmta_eSTEP_FAILED;
        }
        std::vector<DirEntry> entries;
        unsigned s = dir->Search(u"(&(objectclass=SYSCUSTPROF)(custprofid=1))",
                                 {u"largeaddrasbdcstenabled", u"largeaddrlimit"}, u"", &entries);
        // Exactly one profile must match. None or several count as a failure, reported with the
        // search status or, when that is 0, with QXmta_eSTEP_FAILED.
        if (s != 0 || entries.size() != 1) {
            Report(QXmta_kSev33, s != 0 ? s : QXmta_eSTEP_FAILED, u"Search", "CustID: 1");
            return QXmta_eSTEP_FAILED;
        }
        const auto* enabled = entries[0].Find(u"largeaddrasbdcstenabled");
        const auto* limit = entries[0].Find(u"largeaddrlimit");
        // Takes the first value of an attribute as a decimal number. A missing, empty or
        // non-numeric attribute gives false.
        auto number = [](const std::vector<std::u16string>* v, std::uint64_t* out) {
            if (v == nullptr || v->empty()) return false;
            auto n = qx::text::ParseUInt((*v)[0], 10);
            if (!n) return false;
            *out = *n;
            return true;
        };
        std::uint64_t on = 0, lim = 0;
        if (!number(enabled, &on) || !number(limit, &lim)) {
            Report(QXmta_kSev33, QXmta_eSTEP_FAILED, u"GetAttribute", "CustID: 1");
            return QXmta_eSTEP_FAILED;
        }
        // Reaching the limit is enough: with a limit of 100, 60 local and 40 remote recipients are
        // a broadcast and 99 in total are not. The 64-bit sum cannot wrap, whatever the two 16-bit
        // counts are.
        if (on != 0 && static_cast<std::uint64_t>(local_count) + remote_count >= lim) broadcast = true;
        if (broadcast) {
            QXmta_vTrace(QXmta_kModGeneral, "(QXmta_ulExpandRecipients) Setting Broadcast flag");
            // Only the tag on handle and job is set. The caller's broadcast outputs stay 0, since
            // those stand for broadcast addresses and not for a large number of recipients.
            x.library->SetHandleTag(*message, 1, QXmta_kTagBroadcast);
            OrTags(job, QXmta_kTagBroadcast);
        }
    }
    x.library->ClosePart(&x.part);
    x.part = nullptr;

    // Nobody to deliver to: the result says why. All addresses at subtype 35 give
    // QXmta_eALL_SUBTYPE_35, other invalid ones QXmta_eFAILED, and no address at all
    // QXmta_eNO_RECIPIENTS. When the call was a user check on a job with the check-user tag,
    // invalid addresses are an expected outcome and give 0.
    if (local_count == 0 && remote_count == 0) {
        *out_local = *out_net_bcast = *out_bcast = *out_gr_bcast = 0;
        if (all35) return QXmta_eALL_SUBTYPE_35;
        if (invalid_total != 0)
            return check_user != 0 && (tags & QXmta_kTagCheckUser) != 0 ? 0 : QXmta_eFAILED;
        return QXmta_eNO_RECIPIENTS;
    }
    QXmta_vTrace(QXmta_kModGeneral, "(QXmta_ulExpandRecipients) Number of recipients: %d",
                 static_cast<int>(local_count + remote_count));
    // In the normal pass this is the one place that raises the flag. It stays 0 for a message with
    // remote recipients alone.
    if (local_count > 0) *out_local = 1;
    *out_local_count = local_count;
    return 0;
}

}  // namespace
}  // namespace qx::transfer

extern "C" QXmta_tStatus QXmta_ulExpandRecipients(
    void* handle, std::uint32_t context, QXmsg_tMessageHandle** message, std::uint16_t header_part,
    QXmta_tMsgJob* job, QXmta_tList* job_list, std::uint32_t check_user, std::uint32_t to_gr_partner,
    std::uint32_t no_partner_copy, std::uint32_t* broadcast, std::uint32_t* local,
    std::uint32_t* location_broadcast, std::uint32_t* network_broadcast, std::uint32_t* gr_broadcast,
    std::uint32_t* local_count, std::uint32_t* digits_only_email) {
    // Everything that Expand dereferences without a test of its own is checked here. A null
    // job_list is let through, and ClearJobs accepts it.
    if (message == nullptr || *message == nullptr || job == nullptr || broadcast == nullptr ||
        local == nullptr || location_broadcast == nullptr || network_broadcast == nullptr ||
        gr_broadcast == nullptr || local_count == nullptr || digits_only_email == nullptr)
        return QXmta_eBAD_ARGUMENT;
    (void)context;
    // No exception may cross the C interface. When one is caught, the Expansion object has already
    // released the lists and the part while the stack was unwound.
    try {
        return qx::transfer::Expand(handle, message, header_part, job, job_list, check_user, to_gr_partner,
                                    no_partner_copy, broadcast, local, location_broadcast, network_broadcast,
                                    gr_broadcast, local_count, digits_only_email);
    } catch (...) {
        QXmta_vFault(QXmta_kModGeneral, QXmta_kEvExceptionCaught, QXmta_kSev17, QXmta_eEXCEPTION,
                     u"QXmta_ulExpandRecipients", u"unknown", "%s", "Unexpected exception");
        return QXmta_eEXCEPTION;
    }
}
