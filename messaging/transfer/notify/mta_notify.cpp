/*
 * Builds delivery reports and loopback replies for a stored message and deposits them for
 * transfer. The entry points open the message into a Context, or borrow the caller's open handles,
 * and find its sender; the report paths then ask DRRequired whether a report may go out.
 * Recipients are gathered into address lists by report sub type, GenerateDRMessage turns a list
 * into a message, and CompleteNotice attaches the original or copies its header part and deposits
 * the result. MakeDelivNotif afterwards marks the reported recipients in the registry, while
 * NDNForInvalidRecip empties the invalid-recipient list in the message header.
 */
#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "messaging/transfer/address_seam.h"
#include "messaging/transfer/mta_text.h"
#include "messaging/transfer/notify/qxmta_drtables.h"
#include "messaging/transfer/notify/qxmta_msgkeys.h"
#include "messaging/transfer/notify/qxmta_notify.h"
#include "messaging/transfer/qxmta_report.h"
#include "messaging/transfer/routing/msg_store.h"
#include "messaging/transfer/routing/qxmta_exprecips.h"
#include "platform/text/text.h"

namespace qx::transfer {
namespace {

// Events of the notification faults.
constexpr unsigned long kEvCallFailed = 54103;
constexpr unsigned long kEvStep = 54104;
constexpr unsigned long kEvReadNotified = 54105;
constexpr unsigned long kEvReportedList = 54107;
constexpr unsigned long kEvDecide = 54108;
constexpr unsigned long kEvCreateOrDeposit = 54109;
constexpr unsigned long kEvAttach = 54110;
constexpr unsigned long kEvCopyHeader = 54111;
constexpr unsigned long kEvWriteInvalid = 54112;
constexpr unsigned long kEvAddRecipient = 54113;

// Answer of AddAddressToList that does not stop a walk: the recipient still counts as listed.
constexpr std::uint32_t kListAlreadyThere = 55521;
// Answer of GetDeliveryInfo that is not treated as an error. The address stays in play, is handled
// like a local one, and its mailbox and host are read from the address text because the delivery
// info is not used.
constexpr std::uint32_t kUndefinedLocation = 55515;
// Answer of GetComponent for an address without the component, and of KWaddressInOrigTOCCBCCList.
// Callers must keep it apart from real errors, since a missing component selects a default.
constexpr std::uint32_t kNotFound = 55507;
constexpr std::uint32_t kComponentNotify = 0x20000;  // "|n"
constexpr std::uint32_t kComponentStatus = 0x10000;  // "|x"
// Holds the bits of both component constants above (0x20000 + 0x10000) plus 0x1000. Used for the
// system address in the From list, where the other lists are filled with QXmta_kAddKeepAll.
constexpr std::uint32_t kSysListComponents = 0x31000;
// Compared without regard to ASCII case against the destination of the first reported recipient in
// DRRequired.
constexpr char16_t kPartnerMailbox[] = u"QV-GR-Partner";

std::string N(const std::u16string& s) {
    return Narrow(s.c_str());
}
// A null pointer gives an empty text, because fault texts are built from export arguments that may
// not have been checked yet; NDNForAll does this with message_name when the sub type is out of
// range.
std::string N(const char16_t* s) {
    return s == nullptr ? std::string() : Narrow(s);
}

void Fault(unsigned long event, unsigned long severity, std::uint32_t status, const char16_t* function,
           const char16_t* step, const std::string& text) {
    // The text goes in as an argument of "%s" and not as the format itself, so a percent sign in a
    // folder or message name is printed as it is.
    QXmta_vFault(QXmta_kModGeneral, event, severity, status, function, step, "%s", text.c_str());
}

void NdnFault(unsigned long event, std::uint32_t status, const char16_t* function, const char16_t* step,
              const std::u16string& message, const std::u16string& sender, const std::u16string& third) {
    // Severity is fixed at QXmta_kSev17. Callers with nothing to say in the third text pass an
    // empty string, so the three pointers are valid for the length of the call.
    QXmta_vNDNFault(QXmta_kModGeneral, event, QXmta_kSev17, status, function, step, 3, message.c_str(),
                    sender.c_str(), third.c_str());
}

bool Empty(const char16_t* s) {
    return s == nullptr || s[0] == 0;
}

// The header record inside the message data.
QXmsg_tHeader HeaderOf(const QXmsg_tMsgData& data) {
    QXmsg_tHeader h;
    // Copied byte by byte, so the record needs no particular alignment inside the message data and
    // no pointer of another type is read through.
    std::memcpy(&h, data.header, sizeof h);
    return h;
}

// Folds A to Z only; accented and non-Latin letters stay as they are and compare exactly. Registry
// value names are built with this, so changing the folding would change the names under which
// recipient statuses are looked up.
std::u16string Lower(std::u16string s) {
    for (char16_t& c : s)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return s;
}

bool EqualNoCase(const std::u16string& a, const std::u16string& b) {
    return Lower(a) == Lower(b);
}

// A number read from the start of a component text as atoi does.
std::uint32_t NumberOf(const std::u16string& text) {
    // Leading blanks and tabs are skipped and the scan ends at the first character that is not a
    // digit: " 42x" gives 42, "x" gives 0. Empty text also gives 0, the same as a written "0", so
    // callers that treat 0 specially test for empty text first. Large numbers wrap at 32 bits.
    std::uint32_t v = 0;
    std::size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) v = v * 10 + (text[i] - u'0');
    return v;
}

// The sub-type lists of one call: null until a recipient is added. Every
// list left is destroyed with the object.
struct SubtypeLists {
    // Indexed by sub type, so an index must be below kQXmtaDRSubtypeCount. The object owns the
    // lists and must not be copied, or both copies would destroy the same ones.
    std::array<QXadd_tAddressList*, kQXmtaDRSubtypeCount> lists{};
    // Has to be set before the first list is stored: with no services Destroy only clears the
    // pointer and frees nothing.
    AddressServices* services = nullptr;
    ~SubtypeLists() { Clear(); }
    void Clear() {
        for (auto*& l : lists) Destroy(&l);
    }
    void Destroy(QXadd_tAddressList** l) {
        if (*l != nullptr && services != nullptr) services->DestroyList(*l);
        *l = nullptr;
    }
};

// One address list of a call, destroyed with the object.
struct OwnedList {
    // Borrowed, and used by the destructor, so it has to outlive this object.
    AddressServices* services;
    QXadd_tAddressList* list = nullptr;
    explicit OwnedList(AddressServices* s) : services(s) {}
    ~OwnedList() { Reset(); }
    // Drops a list held from before, so the object can be reused without leaking one.
    std::uint32_t Create() {
        Reset();
        return services->CreateList(&list);
    }
    // Clears the pointer even when the destroy fails, so the destructor does not try the same list
    // a second time. With no list it returns 0.
    std::uint32_t Reset() {
        std::uint32_t rc = 0;
        if (list != nullptr) rc = services->DestroyList(list);
        list = nullptr;
        return rc;
    }
};

// The notification context of one call.
struct Context {
    // Filled in by Ready from GetMsgLibrary and GetAddressServices. Both are borrowed: Close works
    // through them but does not release them.
    CQXmtaMsgLibrary* library = nullptr;
    AddressServices* services = nullptr;
    // The caller's handle, passed on unchanged to the address services.
    void* handle = nullptr;
    std::u16string folder_path, message_name;
    QXmsg_tFolderHandle* folder = nullptr;
    QXmsg_tMessageHandle* message = nullptr;
    QXmsg_tPartHandle* part = nullptr;
    // The report's To list, holding the sender of the notified message and nothing else.
    QXadd_tAddressList* to = nullptr;
    QXadd_tAddressList* from = nullptr;
    // Recipients of the kind that belongs to the delivery method; stays null when OpenContext is
    // called with method 0.
    QXadd_tAddressList* recips = nullptr;
    // The full sender address, set only once the To list has been made. DRRequired reads its type
    // and notify level from it.
    std::u16string sender;
    // Readable form of the sender, used for fault texts only. The initial value is what appears
    // when a fault is raised before the sender was found.
    std::u16string sender_text = u"Unknown Address";
    // Results of DRRequired: whether to attach the whole message, whether the message carries the
    // ack tag, and why no notice is due. The first two keep these defaults when DRRequired gives a
    // skip reason.
    std::uint32_t include = 1, ack = 0, skip = QXmta_drsNone;
    bool released = false;
    ~Context() {
        if (!released) Close(nullptr);
    }

    // Releases what is open; 0, or 54154 after a failure (each reported).
    std::uint32_t Close(const char16_t* function) {
        // Set before anything is released, so the destructor does not start a second release after
        // this one.
        released = true;
        std::uint32_t result = 0;
        // Goes from the inside out: part, address lists, message, folder. A failure along the way
        // is noted in the result but does not stop the rest from being released. The destructor
        // passes a null function name and drops the result.
        if (part != nullptr) library->ClosePart(&part);
        auto destroy = [&](QXadd_tAddressList** l, const char16_t* step) {
            if (*l == nullptr) return;
            std::uint32_t rc = services->DestroyList(*l);
            *l = nullptr;
            if (rc != 0) {
                Fault(kEvStep, QXmta_kSev17, rc, function, step, N(message_name));
                result = QXmta_eSTEP_FAILED;
            }
        };
        destroy(&to, u"QXadd_DestroyAddressList - To");
        destroy(&from, u"QXadd_DestroyAddressList - From");
        destroy(&recips, u"QXadd_DestroyAddressList - OrigRecip");
        if (message != nullptr) {
            if (std::int32_t rc = library->CloseMessage(&message, 0); rc != 0) {
                Fault(kEvStep, QXmta_kSev17, static_cast<std::uint32_t>(rc), function, u"QXmsg_CloseMessage",
                      N(message_name));
                result = QXmta_eSTEP_FAILED;
            }
            message = nullptr;
        }
        if (folder != nullptr) {
            if (std::int32_t rc = library->CloseFolder(&folder); rc != 0) {
                Fault(kEvStep, QXmta_kSev17, static_cast<std::uint32_t>(rc), function, u"QXmsg_CloseFolder",
                      N(folder_path));
                result = QXmta_eSTEP_FAILED;
            }
            folder = nullptr;
        }
        return result;
    }
};

// True when the notice should go to the notify-to address instead of the return path. One of the
// four tags is enough, but the Internet tag overrules them: relayed alone gives true, relayed with
// Internet gives false.
bool NotifyToChosen(std::uint32_t tags) {
    return (tags & (QXmsg_RelayedTag | QXmsg_AutoFwdedTag | QXmsg_AutoFwded2Tag | QXmsg_MsgArchiveTag)) !=
               0 &&
           (tags & QXmsg_InternetTag) == 0;
}

// Finds the sender in "part" and makes the To list. 0 or 54154.
std::uint32_t GetSenderAddressFromPartHandle(Context& c, QXmsg_tPartHandle* part, bool notify_to,
                                             QXadd_tAddressList** to) {
    // Scratch list for the addresses read from the header. Being an OwnedList, it is freed on each
    // early return below.
    OwnedList temp(c.services);
    if (temp.Create() != 0) return QXmta_eSTEP_FAILED;
    std::int32_t rc = 0;
    if (notify_to) {
        rc = c.library->GetAddressList(part, QXmta_kListNotifyTo, temp.list);
    } else {
        // The return path is preferred and the From list is the fallback. The notify-to branch has
        // no fallback, so a failure there ends the search.
        rc = c.library->GetAddressList(part, QXmta_kListReturnPath, temp.list);
        if (rc != 0) rc = c.library->GetAddressList(part, QXmta_kListFrom, temp.list);
    }
    if (rc != 0) return QXmta_eSTEP_FAILED;
    std::u16string sender;
    // Address positions start at 1, and just the first entry is used even when the list has more.
    if (c.services->GetAddressAt(temp.list, 1, &sender) != 0) return QXmta_eSTEP_FAILED;
    DeliveryInfo info;
    std::uint32_t d = c.services->GetDeliveryInfo(c.handle, sender.c_str(), &info);
    // An undefined location is accepted, because such a sender can still be written to; only the
    // readable text has to be put together from the address components instead.
    if (d != 0 && d != kUndefinedLocation) return QXmta_eSTEP_FAILED;
    if (d == kUndefinedLocation) {
        std::u16string mailbox, host;
        c.services->GetComponent(sender.c_str(), kAddressComponentMailbox, &mailbox);
        c.services->GetComponent(sender.c_str(), kAddressComponentHost, &host);
        // The host is cut to 31 characters here, the same limit MakeRecipientValueName applies.
        c.sender_text = mailbox + u"@" + host.substr(0, 31);
    } else {
        c.sender_text = info.destination + u"@" + info.destination_id;
    }
    // Caps the readable text at 519 characters. The real address in c.sender is not shortened.
    if (c.sender_text.size() > 519) c.sender_text.resize(519);
    // The sender is held in a string of its own by now, so the scratch list is no longer needed.
    temp.Reset();
    if (c.services->CreateList(to) != 0) return QXmta_eSTEP_FAILED;
    if (c.services->AddAddressToList(*to, sender.c_str(), QXmta_kAddKeepAll) != 0) {
        // Leaves the caller with either a filled To list or a null pointer, so that Context::Close
        // does not destroy the list again.
        c.services->DestroyList(*to);
        *to = nullptr;
        return QXmta_eSTEP_FAILED;
    }
    // Assigned last, so a failed call leaves c.sender as it was, although sender_text may already
    // have changed.
    c.sender = sender;
    return 0;
}

// The From list: the system address alone. 0 or 54154.
std::uint32_t CreateSysAddList(Context& c, const char16_t* function, QXadd_tAddressList** from) {
    std::u16string system;
    // Each of the three steps reports its own fault, but the caller sees just 54154. When the
    // second or third step fails the From pointer is set back to null, so the context has nothing
    // half-built to release.
    if (std::uint32_t rc = c.services->MakeAddress(c.handle, u"", QXadd_kTypeSystem, &system); rc != 0) {
        Fault(kEvStep, QXmta_kSev17, rc, function, u"QXadd_MakeAddress", N(c.message_name));
        return QXmta_eSTEP_FAILED;
    }
    if (std::uint32_t rc = c.services->CreateList(from); rc != 0) {
        *from = nullptr;
        Fault(kEvStep, QXmta_kSev17, rc, function, u"QXadd_CreateAddressList - From", N(c.message_name));
        return QXmta_eSTEP_FAILED;
    }
    if (std::uint32_t rc = c.services->AddAddressToList(*from, system.c_str(), kSysListComponents); rc != 0) {
        c.services->DestroyList(*from);
        *from = nullptr;
        Fault(kEvStep, QXmta_kSev17, rc, function, u"QXadd_AddAddressToList - From", N(c.message_name));
        return QXmta_eSTEP_FAILED;
    }
    return 0;
}

// Finds and opens the first header part of "message".
std::int32_t OpenHeaderPart(CQXmtaMsgLibrary* library, QXmsg_tMessageHandle* message,
                            QXmsg_tPartHandle** part, std::uint16_t* number_out = nullptr) {
    QXmta_tPartFilter filter{};
    library->ReadyPartFilter(&filter, QXmsg_ctHeader);
    std::uint16_t number = 0;
    std::int32_t rc = library->GetNextPart(message, &filter, &number);
    // The search is ended before the result is looked at, so it is closed whether or not a header
    // part was found.
    library->EndPartSearch(&filter);
    if (rc != 0) return rc;
    if (number_out) *number_out = number;
    return library->OpenPart(message, number, part);
}

// Builds the context. "method" 0: no recipient list.
std::uint32_t OpenContext(Context& c, const char16_t* function, std::uint32_t method) {
    QXmsg_tFolderEnv env{};
    env.flags = 0x10;
    // Common exit for the read steps: it reports the fault with folder and message name, releases
    // what is open so far, and returns a status that is never 0. Because it closes the context,
    // callers can return straight after a failed OpenContext.
    auto fail_read = [&](const char16_t* step, std::uint32_t rc) {
        Fault(kEvReadNotified, QXmta_kSev17, rc, function, u"RetrieveOrigMsgTOAddrList",
              N(step) + " " + N(c.folder_path) + " " + N(c.message_name));
        c.Close(function);
        return rc == 0 ? QXmta_eSTEP_FAILED : rc;
    };
    if (std::int32_t rc = c.library->OpenFolder(c.folder_path.c_str(), &env, &c.folder); rc != 0) {
        // The pointer is cleared after a failed open, here and in the next two steps, so Close
        // does not touch a handle that was never opened.
        c.folder = nullptr;
        return fail_read(u"QXmsg_OpenFolder", static_cast<std::uint32_t>(rc));
    }
    if (std::int32_t rc = c.library->OpenMessage(c.folder, c.message_name.c_str(), 0, &c.message); rc != 0) {
        c.message = nullptr;
        return fail_read(u"QXmsg_OpenMessage", static_cast<std::uint32_t>(rc));
    }
    if (std::int32_t rc = OpenHeaderPart(c.library, c.message, &c.part); rc != 0) {
        c.part = nullptr;
        return fail_read(u"QXmsg_OpenPart", static_cast<std::uint32_t>(rc));
    }
    QXmsg_tMsgData data{};
    if (std::int32_t rc = c.library->QueryMessageHandle(c.message, &data); rc != 0)
        return fail_read(u"QXmsg_QueryMessageHandle", static_cast<std::uint32_t>(rc));
    if (std::uint32_t rc = GetSenderAddressFromPartHandle(c, c.part, NotifyToChosen(data.clientTags), &c.to);
        rc != 0)
        return fail_read(u"GetSenderAddressFromPartHandle", rc);
    if (method != 0) {
        // This value stays in use if GetOrigListType leaves it unchanged for the method.
        std::uint32_t kind = 4;
        GetOrigListType(method, &kind);
        std::uint32_t rc = c.services->CreateList(&c.recips);
        // The library's status is passed up as it is. That matters for QXmsg_kListEmpty, which
        // NoticeResult later recognizes and turns into success: a message without recipients of
        // this kind needs no notice.
        if (rc == 0) rc = static_cast<std::uint32_t>(c.library->GetAddressList(c.part, kind, c.recips));
        if (rc != 0) {
            Fault(kEvStep, QXmta_kSev17, rc, function, u"QXmsg_GetAddressList - OrigRecip",
                  N(c.message_name));
            c.Close(function);
            return rc;
        }
    }
    // The addresses are in lists of their own now. The header part must not stay open, because
    // CompleteNotice may copy it and the library refuses to copy an open part.
    c.library->ClosePart(&c.part);
    c.part = nullptr;
    if (std::uint32_t rc = CreateSysAddList(c, function, &c.from); rc != 0) {
        Fault(kEvCreateOrDeposit, QXmta_kSev17, rc, function, u"CreateSysAddList", N(c.message_name));
        c.Close(function);
        return rc;
    }
    return 0;
}

// 0 when a notice may be made; 54158 with c.skip when not; 54166 when a step failed.
std::uint32_t DRRequired(Context& c, const char16_t* function, QXadd_tAddressList* reported) {
    // The tests run in a fixed order and the first that applies decides: system sender, broadcast,
    // disposition message, partner rules, then the sender's notify level. The message must be open
    // and c.sender set. "reported" is read only when a partner is configured.
    std::uint32_t type = 0;
    if (std::uint32_t rc = c.services->GetType(c.handle, c.sender.c_str(), &type); rc != 0) {
        Fault(kEvCallFailed, QXmta_kSev33, rc, function, u"QXadd_GetType", N(c.sender));
        return QXmta_eFAILED;
    }
    c.skip = QXmta_drsNone;
    // Reports themselves carry the system address as From, so answering a system sender could set
    // reports going back and forth.
    if (type == QXadd_kTypeSystem) {
        c.skip = QXmta_drsNoNotice;
        return QXmta_eNOTHING_TO_DO;
    }
    QXmsg_tMsgData data{};
    if (std::int32_t rc = c.library->QueryMessageHandle(c.message, &data); rc != 0) {
        Fault(kEvCallFailed, QXmta_kSev33, static_cast<std::uint32_t>(rc), function,
              u"QXmsg_QueryMessageHandle", N(c.message_name));
        return QXmta_eFAILED;
    }
    // A broadcast never yields 0 here, only a reason or a failure, and the caller decides what the
    // reason means. MakeDelivNotif goes on for a location broadcast unless the method is 14;
    // NDNForAll and NDNForInvalidRecip go on for both network and location broadcasts.
    if ((data.clientTags & QXmsg_BroadcastTag) != 0) {
        std::uint32_t r = KWaddressInOrigTOCCBCCList(nullptr, c.folder_path.c_str(), c.message_name.c_str());
        if (r == kNotFound)
            c.skip = QXmta_drsNoBroadcastAddr;
        else if (r == 0)
            c.skip = QXmta_drsNetworkBroadcast;
        else if (r == 1)
            c.skip = QXmta_drsLocationBroadcast;
        else
            return QXmta_eFAILED;
        return QXmta_eNOTHING_TO_DO;
    }
    if (HeaderOf(data).msgType == QXmsg_mtDisposition) {
        c.skip = QXmta_drsDisposition;
        return QXmta_eNOTHING_TO_DO;
    }
    std::uint32_t partner = 0;
    std::u16string partner_name;
    if (std::uint32_t rc = c.services->GetGrPartnerInfo(c.handle, &partner, &partner_name); rc != 0) {
        Fault(kEvCallFailed, QXmta_kSev33, rc, function, u"QXadd_GetGrPartnerInfo", N(c.message_name));
        // A failed partner query is reported and then handled as if there were no partner, so it
        // does not hold back the notice.
        partner = 0;
    }
    if (partner != 0) {
        std::u16string first;
        // With a partner configured the first reported recipient decides, so a null or empty list
        // is a failure here, while without a partner it would go unnoticed.
        if (reported == nullptr || c.services->GetAddressAt(reported, 1, &first) != 0) {
            Fault(kEvCallFailed, QXmta_kSev33, QXmta_eFAILED, function, u"QXadd_GetNextAddress",
                  N(c.message_name));
            return QXmta_eFAILED;
        }
        DeliveryInfo info;
        if (std::uint32_t rc = c.services->GetDeliveryInfo(c.handle, first.c_str(), &info); rc != 0) {
            Fault(kEvCallFailed, QXmta_kSev33, rc, function, u"QXadd_GetAdrDeliveryInfo", N(first));
            return QXmta_eFAILED;
        }
        if (EqualNoCase(info.destination, kPartnerMailbox)) {
            c.skip = QXmta_drsNoNotice;
            return QXmta_eNOTHING_TO_DO;
        }
        // The relayed tag blocks a notice only when a partner is configured; otherwise it merely
        // influences which sender list is read.
        if ((data.clientTags & QXmsg_RelayedTag) != 0) {
            c.skip = QXmta_drsRelayed;
            return QXmta_eNOTHING_TO_DO;
        }
    }
    if ((data.clientTags & QXmsg_InternetTag) != 0) {
        std::u16string level;
        // For Internet messages the sender's own notify component can switch notices off. A
        // missing or empty component does not; a text that reads as 0 does.
        std::uint32_t rc = c.services->GetComponent(c.sender.c_str(), kComponentNotify, &level);
        if (rc != 0 && rc != kNotFound) {
            Fault(kEvCallFailed, QXmta_kSev33, rc, function, u"QXadd_GetComponent", N(c.sender));
            return QXmta_eFAILED;
        }
        if (rc == 0 && !level.empty() && NumberOf(level) == 0) {
            c.skip = QXmta_drsNoNotice;
            return QXmta_eNOTHING_TO_DO;
        }
    }
    // Reached only when a notice may be made. A caller that goes on despite a broadcast reason
    // therefore works with the defaults: whole message attached, no ack.
    c.include = (data.clientTags & QXmsg_ReturnHeaderOnlyTag) != 0 ? 0 : 1;
    c.ack = (data.clientTags & QXmsg_AckTag) != 0 ? 1 : 0;
    return 0;
}

// Creates notification "subtype" with its lists and tag, open for writing.
// Any failure discards it and returns the failed step's status.
std::uint32_t GenerateDRMessage(Context& c, const char16_t* function, QXmsg_tMessageHandle** notice,
                                QXadd_tAddressList* reported, std::uint32_t subtype,
                                QXmsg_tFolderHandle* folder, QXadd_tAddressList* to,
                                QXadd_tAddressList* from) {
    // The order is message, header part, To, From, tag, reported recipients, then closing the
    // part. Each step runs only if rc is still 0. On success the notice is returned open with its
    // part closed, ready for CompleteNotice, and from then on the caller has to deposit or close
    // it.
    char16_t name[QXmsg_kNameChars] = {};
    *notice = nullptr;
    if (std::int32_t rc = c.library->CreateMessage(folder, name, QXmsg_mtDeliveryReport,
                                                   static_cast<std::uint16_t>(subtype), notice);
        rc != 0) {
        *notice = nullptr;
        Fault(kEvStep, QXmta_kSev17, static_cast<std::uint32_t>(rc), function, u"QXmsg_CreateMessage",
              N(c.message_name));
        return static_cast<std::uint32_t>(rc);
    }
    QXmsg_tPartHandle* part = nullptr;
    std::uint16_t number = 0;
    // Always names the step that ran last, so the single fault at the end can say which one
    // failed.
    const char16_t* step = u"QXmsg_CreatePart";
    std::int32_t rc = c.library->CreatePart(*notice, -1, QXmsg_ctHeader, 1, &number, &part);
    if (rc == 0) {
        step = u"QXmsg_SetAddressList, To";
        rc = c.library->SetAddressList(part, QXmsg_alTo, to);
    }
    // From is optional: with a null list the notice is made without one, and that is not an error.
    if (rc == 0 && from != nullptr) {
        step = u"QXmsg_SetAddressList, From";
        rc = c.library->SetAddressList(part, QXmta_kListFrom, from);
    }
    if (rc == 0) {
        step = u"QXmsg_SetHandleTag";
        rc = c.library->SetHandleTag(*notice, 1, QXmsg_DeliveryReportTag);
    }
    if (rc == 0) {
        step = u"QXmsg_SetAddressList, DR";
        rc = c.library->SetAddressList(part, QXmta_kListDR, reported);
    }
    if (rc == 0) {
        step = u"QXmsg_ClosePart";
        rc = c.library->ClosePart(&part);
        part = nullptr;
    }
    if (rc == 0) return 0;
    // A notice without its recipients or its tag would go out as a plain message.
    Fault(kEvStep, QXmta_kSev17, static_cast<std::uint32_t>(rc), function, step, N(c.message_name));
    // The part is still open if a step before its closing failed, and it is closed before the
    // message it belongs to.
    if (part != nullptr) c.library->ClosePart(&part);
    c.library->CloseMessage(notice, 1);
    *notice = nullptr;
    return static_cast<std::uint32_t>(rc);
}

// Attaches the notified message (or copies its header part), then deposits.
// 0 when deposited. The notice is released on every path.
std::uint32_t CompleteNotice(Context& c, const char16_t* function, QXmsg_tMessageHandle** notice,
                             QXmsg_tMessageHandle* notified, bool fax_attach, bool include,
                             QXmsg_tPartHandle** open_part = nullptr) {
    // Stays false when the message is not to be included and also when attaching fails. Both cases
    // lead to the header copy below, so a failed attach costs the content but not the notice.
    bool attached = false;
    if (include) {
        std::int32_t rc = 0;
        const char16_t* step = u"QXmsg_Attach";
        QXmsg_tMsgData data{};
        // Only callers that set fax_attach get the batch form, and only for a fax batch message.
        // If the query fails the message is attached in the ordinary way. Attaching goes by
        // c.message_name while the header copy uses the "notified" handle, so both have to mean
        // the same message.
        if (fax_attach && c.library->QueryMessageHandle(notified, &data) == 0 &&
            HeaderOf(data).msgType == QXmsg_mtFaxBatch) {
            step = u"QXbch_MessageToBatch";
            rc = c.library->AttachFax(*notice, c.message_name.c_str());
        } else {
            rc =
                c.library->Attach(*notice, c.message_name.c_str(), -2, 1, static_cast<std::uint32_t>(-1), -1);
        }
        if (rc == 0) {
            attached = true;
        } else {
            NdnFault(kEvAttach, static_cast<std::uint32_t>(rc), function, step, c.message_name, c.sender_text,
                     u"");
        }
    }
    if (!attached) {
        QXmta_tPartFilter filter{};
        c.library->ReadyPartFilter(&filter, QXmsg_ctHeader);
        std::uint16_t number = 0;
        std::int32_t rc = c.library->GetNextPart(notified, &filter, &number);
        c.library->EndPartSearch(&filter);
        const char16_t* step = u"QXmsg_GetNextPart";
        if (rc == 0) {
            // The library refuses to copy a part that is open.
            if (open_part != nullptr && *open_part != nullptr) {
                // The caller's own header part is closed here and its pointer set to null, which
                // tells the caller to open it again. This happens only on the header-copy path.
                c.library->ClosePart(open_part);
                *open_part = nullptr;
            }
            step = u"QXmsg_CopyPart";
            rc = c.library->CopyPart(notified, number, static_cast<std::uint16_t>(-2), *notice);
        }
        if (rc != 0) {
            NdnFault(kEvCopyHeader, static_cast<std::uint32_t>(rc), function, step, c.message_name,
                     c.sender_text, u"");
            // Without the original or at least its header the notice is of no use to the sender,
            // so it is dropped instead of deposited.
            c.library->CloseMessage(notice, 1);
            *notice = nullptr;
            return static_cast<std::uint32_t>(rc);
        }
    }
    // The pointer is cleared below whatever the result, so after a deposit has been tried no
    // caller closes the notice again.
    std::int32_t rc = c.library->DepositToMTA(notice);
    *notice = nullptr;
    if (rc != 0) {
        NdnFault(kEvCreateOrDeposit, static_cast<std::uint32_t>(rc), function, u"QXmsg_DepositToMTA",
                 c.message_name, c.sender_text, u"");
        return static_cast<std::uint32_t>(rc);
    }
    return 0;
}

struct SortArgs {
    // Used in mode 0, where all recipients share the delivery method of the attempt. In mode 1
    // each recipient's method comes from its own delivery info.
    std::uint32_t method = 0;
    // Compared with the destination id of each recipient in mode 0, to pick those this attempt was
    // for.
    std::u16string destination;
    // True collects delivered recipients, false collects failed ones.
    bool positive = false;
    std::uint32_t ack = 0;
    // 0 takes the status from the registry key or from "overall"; 1 takes it from the status
    // component inside each address.
    int mode = 0;
    // One status for all recipients, or kQXmtaNoStatus when each recipient has its own registry
    // value. Not read in mode 1.
    std::uint32_t overall = 0;
    // Borrowed from the caller and needed only for mode 0 with kQXmtaNoStatus; so are the
    // scheduler and the name map.
    HKEY key = nullptr;
    std::uint32_t scheduler = 0;
    // Value name -> the sub type its recipient was reported under.
    std::map<std::u16string, std::uint32_t>* names = nullptr;
};

// Translates the method in an address's delivery info to the numbering the exports use. The two
// differ: 5 and 6 stay the same, 7 becomes 10, 8 becomes 11, and values not listed become 1. An
// undefined location counts as method 2 whatever "own" says.
std::uint32_t MethodOfAddress(std::uint32_t own, std::uint32_t status) {
    if (status == kUndefinedLocation) return 2;
    switch (own) {
        case 1:
            return 2;
        case 2:
            return 3;
        case 4:
            return 4;
        case 5:
            return 5;
        case 6:
            return 6;
        case 7:
            return 10;
        case 8:
            return 11;
        case 9:
            return 9;
        default:
            return 1;
    }
}

}  // namespace

std::u16string MakeRecipientValueName(const char16_t* address, const std::u16string& mailbox,
                                      std::uint32_t scheduler) {
    // Gives the registry value name of one recipient. The sorter reads statuses under it and
    // MakeDelivNotif later marks the same names, so both must come from here. Mailbox "Sales" on
    // host "HQ" gives "sales@hq" for schedulers 2, 3 and 6, and "sales" for others. If the host
    // can't be read the name ends in "@".
    std::u16string name = Lower(mailbox);
    if (scheduler == 6 || scheduler == 2 || scheduler == 3) {
        std::u16string host;
        if (AddressServices* s = GetAddressServices()) s->GetComponent(address, kAddressComponentHost, &host);
        name += u"@" + Lower(host.substr(0, 31));
    }
    return name;
}

namespace {

// Sorts "list" into the sub-type lists. 0, or 54154 when the walk stopped.
std::uint32_t SortOrigRecipPerDRSubtype(Context& c, const char16_t* function, const SortArgs& a,
                                        QXadd_tAddressList* list, SubtypeLists& out, bool* any_added) {
    *any_added = false;
    const std::uint32_t count = c.services->ListSize(list);
    // Positions run from 1 to count. A recipient whose own data can't be read is reported and
    // passed over, but a failure to walk the source list or to build a result list ends the sort,
    // leaving partly filled lists for the caller's SubtypeLists to free.
    for (std::uint32_t i = 1; i <= count; ++i) {
        std::u16string address;
        if (std::uint32_t rc = c.services->GetAddressAt(list, i, &address); rc != 0) {
            Fault(kEvCallFailed, QXmta_kSev33, rc, function, u"QXadd_GetNextAddress", std::to_string(i));
            return QXmta_eSTEP_FAILED;
        }
        DeliveryInfo info;
        std::uint32_t status = c.services->GetDeliveryInfo(c.handle, address.c_str(), &info);
        if (status != 0 && status != kUndefinedLocation) {
            NdnFault(kEvReportedList, status, function, u"QXadd_GetAdrDeliveryInfo", c.message_name,
                     c.sender_text, address);
            continue;
        }
        std::uint32_t method = a.mode == 1 ? MethodOfAddress(info.method, status) : a.method;
        // Only methods 5 to 9 let the ack tag raise the notify level below.
        const bool remote_method = method >= 5 && method <= 9;
        std::u16string level_text;
        std::uint32_t rc = c.services->GetComponent(address.c_str(), kComponentNotify, &level_text);
        if (rc != 0 && rc != kNotFound) {
            Fault(kEvStep, QXmta_kSev33, rc, function, u"QXadd_GetComponent", N(address));
            continue;
        }
        if (rc == kNotFound) level_text.clear();
        std::uint32_t level = 0;
        if (level_text.empty()) {
            // Level 1 asks for failures, 2 for deliveries, 3 for both. Without a written level the
            // sender hears of failures only, unless the message has the ack tag and goes by a
            // remote method.
            level = a.ack != 0 && remote_method ? 3 : 1;
        } else {
            level = NumberOf(level_text);
            // A written 0 means no reports at all for this recipient, and the ack tag does not
            // overrule it.
            if (level == 0) continue;
            // The ack tag adds deliveries to what was asked for: 1 becomes 3, 3 stays 3, and any
            // other number becomes 2.
            if (a.ack != 0 && remote_method) level = (level == 1 || level == 3) ? 3 : 2;
        }
        // Recipients of method 3 are not reported. In mode 1 this drops addresses whose own method
        // is 2; in mode 0 a method of 3 drops the whole list.
        if (method == 3) continue;
        const bool local = a.method == 2 || a.method == 14;
        // Keeps other attempts' recipients out of this report. In mode 0 a local attempt (method 2
        // or 14) takes recipients whose own method is 1 or whose location is undefined, and a
        // recipient whose destination id equals the requested one matches for any method.
        const bool belongs = a.mode == 1 || (status == 0 && local && info.method == 1) ||
                             (status == 0 && EqualNoCase(info.destination_id, a.destination)) ||
                             (status == kUndefinedLocation && local);
        if (!belongs) continue;
        // Sub type 1 is the general failure. It stands where the status component is missing or
        // can't be read, so such a recipient is reported instead of being lost.
        std::uint32_t subtype = 1;
        std::u16string value_name;
        std::u16string status_text;
        if (a.mode == 1) {
            std::uint32_t r = c.services->GetComponent(address.c_str(), kComponentStatus, &status_text);
            if (r != 0 && r != kNotFound) {
                Fault(kEvStep, QXmta_kSev17, r, function, u"QXadd_GetComponent", N(address));
                subtype = 1;
            } else if (r == kNotFound) {
                subtype = 1;  // no status: the general failure
            } else if (!ConvertDeliveryStatusText2DRSubtype(status_text.c_str(), &subtype)) {
                continue;
            }
        } else if (a.overall == kQXmtaNoStatus) {
            std::u16string mailbox = info.destination;
            // With an undefined location the delivery info has no usable mailbox, so it is taken
            // from the address itself.
            if (status == kUndefinedLocation)
                c.services->GetComponent(address.c_str(), kAddressComponentMailbox, &mailbox);
            value_name = MakeRecipientValueName(address.c_str(), mailbox, a.scheduler);
            std::uint32_t value = kQXmtaNoStatus;
            if (LSTATUS r = QXmta_GetDeliveryStatusInRegKey(a.key, value_name.c_str(), &value); r != 0) {
                Fault(kEvStep, QXmta_kSev17, static_cast<std::uint32_t>(r), function,
                      u"GetDeliveryStatusInRegKey", N(value_name));
                value = 0;  // reads as the general failure
            }
            status_text = qx::text::FormatUInt(value);
            // A false result means the status is not one to report, so the recipient is left out
            // and also stays out of the name map, which keeps its registry value from being
            // marked.
            if (!ConvertDeliveryStatus2DRSubtype(value, &subtype)) continue;
        } else {
            status_text = qx::text::FormatUInt(a.overall);
            if (!ConvertDeliveryStatus2DRSubtype(a.overall, &subtype)) continue;
        }
        // A delivery report needs the delivered sub type and level 2 or 3. A failure report needs
        // any other sub type and a level that includes failures. For example, a failed recipient
        // with level 2 is in neither report.
        bool add = a.positive ? (subtype == kQXmtaDRDelivered && (level == 2 || level == 3))
                              : (subtype != kQXmtaDRDelivered && level != 0 && level != 2);
        if (!add) continue;
        QXmta_vTrace(QXmta_kModGeneral,
                     "in SortOrigRecipPerDRSubtype enDRSubtype%u DRSubtypeArray[enDRSubtype]%d Address(%s) "
                     "NotifyTag(%s) Component(%s)",
                     subtype, out.lists[subtype] != nullptr ? 1 : 0, N(address).c_str(),
                     N(level_text).c_str(), N(status_text).c_str());
        // Lists are made on first use, so a null entry later means that no notice of that sub type
        // is needed.
        if (out.lists[subtype] == nullptr) {
            if (std::uint32_t r = c.services->CreateList(&out.lists[subtype]); r != 0) {
                out.lists[subtype] = nullptr;
                NdnFault(kEvAddRecipient, r, function, u"QXadd_CreateAddressList", c.message_name,
                         c.sender_text,
                         c.sender_text + u"->" + info.destination + u"@" + info.destination_id);
                return QXmta_eSTEP_FAILED;
            }
        }
        c.services->ValidateAddress(c.handle, 1, address.c_str());
        std::uint32_t r =
            c.services->AddAddressToList(out.lists[subtype], address.c_str(), QXmta_kAddKeepAll);
        // Recorded but not fatal: control goes on below, so the recipient still counts as added
        // and its registry value can be marked.
        if (r == kListAlreadyThere) {
            Fault(kEvStep, QXmta_kSev33, r, function, u"QXadd_AddAddressToList", N(address));
        } else if (r != 0) {
            NdnFault(kEvAddRecipient, r, function, u"QXadd_AddAddressToList", c.message_name, c.sender_text,
                     c.sender_text + u"->" + info.destination + u"@" + info.destination_id);
            return QXmta_eSTEP_FAILED;
        }
        // Only statuses read from separate registry values need marking one by one. emplace keeps
        // the first entry for a name, so two addresses with the same value name are marked once.
        if (a.mode == 0 && a.overall == kQXmtaNoStatus && a.names != nullptr)
            a.names->emplace(value_name, subtype);
        *any_added = true;
    }
    return 0;
}

// Has to run before anything else uses the context. Null paths become empty texts. When it returns
// false one of the two services is missing, and callers set "released" so the destructor does not
// call Close.
bool Ready(Context& c, void* handle, const char16_t* folder_path, const char16_t* message_name) {
    c.library = GetMsgLibrary();
    c.services = GetAddressServices();
    c.handle = handle;
    c.folder_path = folder_path ? folder_path : u"";
    c.message_name = message_name ? message_name : u"";
    return c.library != nullptr && c.services != nullptr;
}

// The result of MakeDelivNotif and whether the message was skipped.
struct NotifOutcome {
    std::uint32_t status = 0;
    // Set only when DRRequired gave a reason that was acted on. A bad argument also ends with
    // QXmta_eNOTHING_TO_DO but leaves this false, and that is how NoticeResult tells the two
    // apart.
    bool skipped = false;
};

NotifOutcome MakeDelivNotif(void* handle, const char16_t* folder_path, const char16_t* message_name,
                            const char16_t* destination, std::uint32_t method, std::uint32_t positive) {
    static constexpr char16_t kFn[] = u"QXmta_ulMakeDelivNotif";
    NotifOutcome out;
    if (Empty(folder_path) || Empty(message_name)) {
        QXmta_vTrace(QXmta_kModGeneral, "(QXmta_ulMakeDelivNotif) Invalid parameters");
        out.status = QXmta_eNOTHING_TO_DO;
        return out;
    }
    const std::string name8 = N(message_name);
    std::uint32_t scheduler = 0;
    // The scheduler number picks the registry key and the form of the recipient value names, so
    // without it the statuses can't be found.
    if (!ConvertDeliveryMethod2Scheduler(method, &scheduler)) {
        QXmta_vTrace(
            QXmta_kModGeneral,
            "(QXmta_ulMakeDelivNotif) DelivNotif skipped due to error in ConvertDeliveryMethod2Scheduler "
            "for message %s",
            name8.c_str());
        Fault(kEvStep, QXmta_kSev17, QXmta_eNOTHING_TO_DO, kFn, u"enDeliveryMethod",
              N(folder_path) + ", " + name8 + ", " + std::to_string(method));
        out.status = QXmta_eNOTHING_TO_DO;
        return out;
    }
    // Local methods need no destination; for the others it is what recipients are matched against,
    // so an empty one is refused.
    const bool local = method == 2 || method == 14;
    if (!local && Empty(destination)) {
        QXmta_vTrace(QXmta_kModGeneral, "(QXmta_ulMakeDelivNotif) Invalid dest parameter");
        out.status = QXmta_eNOTHING_TO_DO;
        return out;
    }
    HKEY key = nullptr;
    LSTATUS krc =
        MMmta_OpenRegKey(scheduler, folder_path, message_name, destination, &key, kQXmtaKeyReadSetCreate);
    // No key means that no status was recorded for this attempt. There is nothing to report, and
    // the outcome stays 0.
    if (krc == ERROR_FILE_NOT_FOUND) return out;
    if (krc != ERROR_SUCCESS) {
        QXmta_vTrace(
            QXmta_kModGeneral,
            "(QXmta_ulMakeDelivNotif) DelivNotif skipped due to error in MMmta_OpenRegKey for message %s",
            name8.c_str());
        Fault(
            kEvStep, QXmta_kSev17, static_cast<std::uint32_t>(krc), kFn, u"MMmta_OpenRegKey",
            N(folder_path) + ", " + name8 + ", " + std::to_string(method) + ", " + std::to_string(scheduler));
        out.status = QXmta_eNOTHING_TO_DO;
        return out;
    }
    // Declared ahead of the context and the lists, so the key is closed after them, once the
    // sorting and marking that use it are over.
    struct KeyCloser {
        HKEY k;
        ~KeyCloser() { RegCloseKey(k); }
    } closer{key};
    std::uint32_t overall = 0;
    // The null name asks for the status of the whole attempt. kQXmtaNoStatus as the answer means
    // that the recipients have values of their own under the same key.
    if (LSTATUS r = QXmta_GetDeliveryStatusInRegKey(key, nullptr, &overall); r != 0) {
        QXmta_vTrace(
            QXmta_kModGeneral,
            "(QXmta_ulMakeDelivNotif) DelivNotif skipped due to error in QXmta_GetDeliveryStatusInRegKey "
            "for message %s",
            name8.c_str());
        Fault(kEvStep, QXmta_kSev17, static_cast<std::uint32_t>(r), kFn, u"GetDeliveryStatusInRegKey", name8);
        out.status = QXmta_eNOTHING_TO_DO;
        return out;
    }
    std::map<std::u16string, std::uint32_t> names;
    Context c;
    if (!Ready(c, handle, folder_path, message_name)) {
        c.released = true;
        out.status = QXmta_eSTEP_FAILED;
        return out;
    }
    SubtypeLists lists;
    lists.services = c.services;
    try {
        if (std::uint32_t rc = OpenContext(c, kFn, method); rc != 0) {
            out.status = rc;
            return out;
        }
        std::uint32_t d = DRRequired(c, kFn, c.recips);
        if (d != 0 && d != QXmta_eNOTHING_TO_DO) {
            QXmta_vTrace(
                QXmta_kModGeneral,
                "(QXmta_ulMakeDelivNotif) DelivNotif skipped due to error in DRRequired for message %s",
                name8.c_str());
            NdnFault(kEvDecide, d, kFn, u"DRRequired", c.message_name, c.sender_text, u"");
            out.status = d;
            c.Close(kFn);
            return out;
        }
        if (d == QXmta_eNOTHING_TO_DO) {
            // A location broadcast is still reported unless the method is 14. Every other reason
            // ends the call here, marked as skipped.
            if (c.skip == QXmta_drsLocationBroadcast && method != 14) {
                QXmta_vTrace(QXmta_kModGeneral, "(QXmta_ulMakeDelivNotif) NDN generated for message %s",
                             name8.c_str());
            } else {
                QXmta_vTrace(QXmta_kModGeneral,
                             "(QXmta_ulMakeDelivNotif) NDN generation skipped due to msg type %u found in "
                             "DRRequired for message %s (DelMethod=%u",
                             c.skip, name8.c_str(), method);
                out.status = QXmta_eNOTHING_TO_DO;
                out.skipped = true;
                c.Close(kFn);
                return out;
            }
        }
        SortArgs a;
        a.method = method;
        a.destination = destination ? destination : u"";
        a.positive = positive != 0;
        a.ack = c.ack;
        a.mode = 0;
        a.overall = overall;
        a.key = key;
        a.scheduler = scheduler;
        a.names = &names;
        bool any = false;
        std::uint32_t s = SortOrigRecipPerDRSubtype(c, kFn, a, c.recips, lists, &any);
        // The sub-type lists hold the chosen addresses now. The pointer is cleared so Close does
        // not destroy this list again.
        c.services->DestroyList(c.recips);
        c.recips = nullptr;
        if (s != 0) {
            QXmta_vTrace(
                QXmta_kModGeneral,
                "(QXmta_ulMakeDelivNotif) DelivNotif skipped due to error in SortOrigRecipPerDRSubtype "
                "for message %s",
                name8.c_str());
            Fault(kEvStep, QXmta_kSev17, s, kFn, u"SortOrigRecipPerDRSubtype", name8);
            out.status = s;
            c.Close(kFn);
            return out;
        }
        // No recipient qualified, which is a normal result: the status is 0 unless the release
        // fails.
        if (!any) {
            out.status = c.Close(kFn);
            return out;
        }
        std::array<bool, kQXmtaDRSubtypeCount> deposited{};
        std::uint32_t failure = 0;
        // Makes one notice per sub type that has recipients. A failed one does not stop the
        // others; "failure" keeps the first error and "deposited" records which sub types went
        // out, for the marking below.
        for (std::uint32_t t = 0; t < kQXmtaDRSubtypeCount; ++t) {
            if (lists.lists[t] == nullptr) continue;
            QXmsg_tMessageHandle* notice = nullptr;
            std::uint32_t rc = GenerateDRMessage(c, kFn, &notice, lists.lists[t], t, c.folder, c.to, c.from);
            if (rc != 0) {
                NdnFault(kEvCreateOrDeposit, rc, kFn, u"GenerateDRMessage", c.message_name, c.sender_text,
                         qx::text::FormatUInt(t));
            } else {
                rc = CompleteNotice(c, kFn, &notice, c.message, true, c.include != 0);
            }
            if (rc == 0)
                deposited[t] = true;
            else if (failure == 0)
                failure = rc;
            lists.Destroy(&lists.lists[t]);
        }
        // Only the recipients of deposited notices are done; the others are
        // reported again at the next request.
        auto mark = [&](const std::u16string& name) {
            // An empty name becomes a null pointer, which makes Windows write the key's default
            // value; that is the place for the overall status. A failed write is reported and
            // returned, though the notice has already gone out.
            LSTATUS r = RegSetValueExW(key, name.empty() ? nullptr : name.c_str(), 0, REG_DWORD,
                                       reinterpret_cast<const BYTE*>(&kQXmtaNotified), sizeof kQXmtaNotified);
            if (r != ERROR_SUCCESS) {
                Fault(kEvStep, QXmta_kSev17, static_cast<std::uint32_t>(r), kFn, u"RegSetValueEx",
                      N(name) + ", 43, " + std::to_string(scheduler) + ", " + std::to_string(method));
                if (failure == 0) failure = static_cast<std::uint32_t>(r);
            }
        };
        if (overall == kQXmtaNoStatus) {
            // For example, if the notice for sub type 1 was deposited and the one for sub type 3
            // failed, only the names sorted under 1 are marked.
            for (const auto& [name, subtype] : names)
                if (deposited[subtype]) mark(name);
        } else {
            // An overall status gives one sub type: its notice was deposited or not.
            if (failure == 0) mark(u"");
        }
        if (c.message != nullptr) {
            // Closed here with 1 as the second argument, where Context::Close would pass 0. The
            // pointer is then cleared so Close passes over it.
            if (std::int32_t rc = c.library->CloseMessage(&c.message, 1); rc != 0) {
                Fault(kEvStep, QXmta_kSev17, static_cast<std::uint32_t>(rc), kFn, u"QXmsg_CloseMessage",
                      name8);
                if (failure == 0) failure = static_cast<std::uint32_t>(rc);
            }
            c.message = nullptr;
        }
        std::uint32_t released = c.Close(kFn);
        // An error from making or marking the notices takes precedence over one from releasing the
        // context.
        out.status = failure != 0 ? failure : released;
        return out;
    } catch (...) {
        // Exceptions raised while the notices are made end here as a status. The sub-type lists
        // and the registry key are freed by their own destructors.
        Fault(QXmta_kEvExceptionCaught, QXmta_kSev17, QXmta_eEXCEPTION, kFn, u"unknown", name8);
        c.Close(kFn);
        out.status = QXmta_eEXCEPTION;
        return out;
    }
}

// The failures of the notify exports are statuses of their own family when
// they come from the seams; a skip is never one.
QXmta_tStatus NoticeResult(const NotifOutcome& o) {
    // A skip reason, or no recipient list of the attempt's kind: no notice was due.
    if (o.skipped || o.status == static_cast<std::uint32_t>(QXmsg_kListEmpty)) return 0;
    // Other statuses pass through, among them QXmta_eNOTHING_TO_DO for bad arguments, since
    // "skipped" is false for those. QXmta_ulMakeDelivNotif does not come this way and returns the
    // bare status.
    return o.status;
}

// Appends the recipients of "kind" to "reported", leaving out status 42.
void BuildDRListFromOrigRecipHelper(Context& c, const char16_t* function, std::uint32_t kind,
                                    QXmsg_tPartHandle* part, QXadd_tAddressList* temp,
                                    QXadd_tAddressList* reported) {
    // A list that can't be read adds nothing and raises no fault, because a message need not have
    // all four kinds.
    if (c.library->GetAddressList(part, kind, temp) != 0) return;
    const std::uint32_t count = c.services->ListSize(temp);
    for (std::uint32_t i = 1; i <= count; ++i) {
        std::u16string address;
        if (c.services->GetAddressAt(temp, i, &address) != 0) break;
        DeliveryInfo info;
        std::uint32_t d = c.services->GetDeliveryInfo(c.handle, address.c_str(), &info);
        if (d != 0 && d != kUndefinedLocation) {
            NdnFault(kEvReportedList, d, function, u"QXadd_GetAdrDeliveryInfo", c.message_name, c.sender_text,
                     address);
            continue;
        }
        std::u16string status;
        std::uint32_t r = c.services->GetComponent(address.c_str(), kComponentStatus, &status);
        if (r != 0 && r != kNotFound) {
            Fault(kEvStep, QXmta_kSev33, r, function, u"QXadd_GetComponent", N(address));
        } else if (r == 0 && !status.empty() && NumberOf(status) == 42) {
            continue;
        }
        c.services->ValidateAddress(c.handle, 1, address.c_str());
        // Duplicates stay: the list is not asked to refuse them.
        r = c.services->AddAddressToList(reported, address.c_str(), QXmta_kAddKeepAll);
        if (r != 0 && r != kListAlreadyThere)
            NdnFault(kEvAddRecipient, r, function, u"QXadd_AddAddressToList", c.message_name, c.sender_text,
                     c.sender_text + u"->" + info.destination + u"@" + info.destination_id);
    }
}

std::uint32_t BuildDRListFromOrigRecip(Context& c, const char16_t* function, QXadd_tAddressList** reported) {
    QXmsg_tPartHandle* part = nullptr;
    // The header part is opened again because OpenContext has closed it, and it has to be closed
    // before returning so that CompleteNotice can copy it.
    if (std::int32_t rc = OpenHeaderPart(c.library, c.message, &part); rc != 0) {
        Fault(kEvStep, QXmta_kSev17, static_cast<std::uint32_t>(rc), function, u"QXmsg_OpenPart",
              N(c.message_name));
        return static_cast<std::uint32_t>(rc);
    }
    OwnedList temp(c.services);
    std::uint32_t rc = c.services->CreateList(reported);
    if (rc != 0) {
        *reported = nullptr;
        Fault(kEvStep, QXmta_kSev17, rc, function, u"QXadd_CreateAddressList - DRAddrList",
              N(c.message_name));
    } else if ((rc = temp.Create()) != 0) {
        // Drops whatever the failed create left behind, so the holder's destructor does not pass
        // it on to DestroyList.
        temp.list = nullptr;
        c.services->DestroyList(*reported);
        *reported = nullptr;
        Fault(kEvStep, QXmta_kSev17, rc, function, u"QXadd_CreateAddressList - Temp", N(c.message_name));
    }
    if (rc != 0) {
        c.library->ClosePart(&part);
        return rc;
    }
    // One list takes the recipients of all four kinds in this order, and the scratch list is used
    // for each in turn.
    for (std::uint32_t kind : {QXmsg_alTo, QXmsg_alCc, QXmsg_alBcc, QXmta_kListInvalid})
        BuildDRListFromOrigRecipHelper(c, function, kind, part, temp.list, *reported);
    if (std::int32_t r = c.library->ClosePart(&part); r != 0) {
        Fault(kEvStep, QXmta_kSev17, static_cast<std::uint32_t>(r), function, u"QXmsg_ClosePart",
              N(c.message_name));
        // The finished list stays with the caller even though a failure is returned; NDNForAll
        // reports the status and goes on with the list.
        return static_cast<std::uint32_t>(r);
    }
    return 0;
}

// The trace "(FN) NDN generation skipped due to WHAT for message %s".
void Skipped(const char* function, const char* what, const std::u16string& message) {
    QXmta_vTrace(QXmta_kModGeneral, "(%s) NDN generation skipped due to %s for message %s", function, what,
                 N(message).c_str());
}

QXmta_tStatus NDNForAll(void* handle, const char16_t* folder_path, const char16_t* message_name,
                        std::uint16_t subtype) {
    static constexpr char16_t kFn[] = u"QXmta_ulGenerateNDNForAll";
    static constexpr char kFn8[] = "QXmta_ulGenerateNDNForAll";
    // Must come before any use of the sub type, because it is the index into the array of lists
    // below.
    if (subtype > kQXmtaMaxDRSubtype) {
        Fault(kEvStep, QXmta_kSev17, QXmta_eNOTHING_TO_DO, kFn, u"enDRSubtype",
              N(message_name) + ", " + std::to_string(subtype));
        return QXmta_eNOTHING_TO_DO;
    }
    if (Empty(folder_path) || Empty(message_name)) return QXmta_eNOTHING_TO_DO;
    Context c;
    if (!Ready(c, handle, folder_path, message_name)) {
        c.released = true;
        return QXmta_eSTEP_FAILED;
    }
    SubtypeLists lists;
    lists.services = c.services;
    std::uint32_t outcome = 0;  // a notice due and not deposited
    bool exception = false;
    // Declared outside the try block so that a notice left open by an exception can still be
    // closed afterwards.
    QXmsg_tMessageHandle* notice = nullptr;
    try {
        // Method 0 leaves out the recipient list of a single method, as the recipients of all
        // kinds are collected separately below.
        if (std::uint32_t rc = OpenContext(c, kFn, 0); rc != 0) {
            Skipped(kFn8, "error in OpenContext", c.message_name);
            return rc;
        }
        // A failure is reported but does not end the call: the sender should still learn that the
        // message failed, even with an incomplete list of recipients.
        if (std::uint32_t rc = BuildDRListFromOrigRecip(c, kFn, &lists.lists[subtype]); rc != 0)
            NdnFault(kEvReportedList, rc, kFn, u"BuildDRListFromOrigRecip", c.message_name, c.sender_text,
                     u"");
        std::uint32_t d = DRRequired(c, kFn, lists.lists[subtype]);
        bool go = d == 0;
        if (d != 0 && d != QXmta_eNOTHING_TO_DO) {
            Skipped(kFn8, "error in DRRequired", c.message_name);
            NdnFault(kEvDecide, d, kFn, u"DRRequired", c.message_name, c.sender_text,
                     qx::text::FormatUInt(c.skip));
            outcome = d;
        } else if (d == QXmta_eNOTHING_TO_DO) {
            // Both broadcast reasons are overruled here, so the notice is made all the same. For
            // any other reason "go" stays false and the call ends with 0 if the release succeeds.
            if (c.skip == QXmta_drsNetworkBroadcast || c.skip == QXmta_drsLocationBroadcast) {
                QXmta_vTrace(QXmta_kModGeneral,
                             "(QXmta_ulGenerateNDNForAll-DRRequired) NDN generated for message %s",
                             N(c.message_name).c_str());
                go = true;
            } else {
                QXmta_vTrace(QXmta_kModGeneral,
                             "(QXmta_ulGenerateNDNForAll) NDN generation skipped due to msg type %u found in "
                             "DRRequired for message %s",
                             c.skip, N(c.message_name).c_str());
            }
        }
        if (go) {
            QXadd_tAddressList* reported = lists.lists[subtype];
            OwnedList empty(c.services);
            // Stands in when no recipient list could be built, so the notice can be made with an
            // empty one. The holder frees it at the end of this block.
            if (reported == nullptr && empty.Create() == 0) reported = empty.list;
            std::uint32_t rc = GenerateDRMessage(c, kFn, &notice, reported, subtype, c.folder, c.to, c.from);
            if (rc != 0) {
                Skipped(kFn8, "error in GenerateDRMessage", c.message_name);
                NdnFault(kEvCreateOrDeposit, rc, kFn, u"GenerateDRMessage", c.message_name, c.sender_text,
                         qx::text::FormatUInt(subtype));
            } else {
                // Fax batches are not given their special form on this path: with false the
                // ordinary attach is used for every message type.
                rc = CompleteNotice(c, kFn, &notice, c.message, false, c.include != 0);
            }
            outcome = rc;
            lists.Destroy(&lists.lists[subtype]);
        }
    } catch (...) {
        Fault(QXmta_kEvExceptionCaught, QXmta_kSev17, QXmta_eEXCEPTION, kFn, u"unknown", N(message_name));
        exception = true;
    }
    // CompleteNotice clears the pointer on all its normal returns, so it is still set here only
    // when something was interrupted.
    if (notice != nullptr) {
        if (std::int32_t rc = c.library->CloseMessage(&notice, 1); rc != 0)
            Fault(kEvStep, QXmta_kSev17, static_cast<std::uint32_t>(rc), kFn, u"QXmsg_CloseMessage",
                  N(message_name));
    }
    lists.Clear();
    std::uint32_t released = c.Close(kFn);
    if (released != 0) Fault(kEvStep, QXmta_kSev17, released, kFn, u"CloseContext", N(message_name));
    if (exception) return QXmta_eEXCEPTION;
    return outcome != 0 ? outcome : released;
}

// Sends the sender a reply with the message attached. DRRequired is not asked, so the sender's
// type and notify level play no part, and unlike a report there is no fall back to the header: a
// failed attach means no reply.
QXmta_tStatus LoopbackReply(void* handle, const char16_t* folder_path, const char16_t* message_name) {
    static constexpr char16_t kFn[] = u"QXmta_ulGenerateLoopbackReply";
    static constexpr char16_t kFnReport[] = u"QXmta_ulGenerateLoopbackReply, GenerateDRReport";
    if (Empty(folder_path) || Empty(message_name)) return QXmta_eNOTHING_TO_DO;
    Context c;
    if (!Ready(c, handle, folder_path, message_name)) {
        c.released = true;
        return QXmta_eSTEP_FAILED;
    }
    QXmsg_tMessageHandle* reply = nullptr;
    QXmsg_tPartHandle* part = nullptr;
    std::uint32_t outcome = 0;
    try {
        if (std::uint32_t rc = OpenContext(c, kFn, 2); rc != 0) {
            Fault(kEvStep, QXmta_kSev17, rc, kFn, u"OpenContext", N(message_name));
            return rc;
        }
        char16_t name[QXmsg_kNameChars] = {};
        // Reports a failed step and keeps its status in "outcome". The steps below are chained on
        // rc, so after the first failure the rest are passed over and control reaches the common
        // release.
        auto failed = [&](const char16_t* function, const char16_t* step, std::int32_t rc) {
            Fault(kEvStep, QXmta_kSev17, static_cast<std::uint32_t>(rc), function, step, N(message_name));
            outcome = static_cast<std::uint32_t>(rc);
        };
        std::int32_t rc = c.library->CreateMessage(c.folder, name, 1, 1, &reply);
        if (rc != 0) {
            reply = nullptr;
            failed(kFnReport, u"QXmsg_CreateMessage", rc);
        }
        std::uint16_t number = 0;
        if (rc == 0 && (rc = c.library->CreatePart(reply, -1, QXmsg_ctHeader, 1, &number, &part)) != 0) {
            part = nullptr;
            failed(kFnReport, u"QXmsg_CreatePart", rc);
        }
        if (rc == 0 && (rc = c.library->SetAddressList(part, QXmsg_alTo, c.to)) != 0)
            failed(kFnReport, u"QXmsg_SetAddressList, To", rc);
        if (rc == 0 && c.from != nullptr &&
            (rc = c.library->SetAddressList(part, QXmta_kListFrom, c.from)) != 0)
            failed(kFnReport, u"QXmsg_SetAddressList, From", rc);
        if (rc == 0) {
            // Starts zeroed, so if the query does not fill it the reply just gets no priority tag.
            // The urgent and economy tags are a courtesy whose results are not checked; the
            // delivery report tag is required and its failure ends the reply.
            QXmsg_tMsgData data{};
            c.library->QueryMessageHandle(c.message, &data);
            if ((data.clientTags & QXmsg_UrgentTag) != 0) c.library->SetHandleTag(reply, 1, QXmsg_UrgentTag);
            if ((data.clientTags & QXmsg_EconomyTag) != 0)
                c.library->SetHandleTag(reply, 1, QXmsg_EconomyTag);
            if ((rc = c.library->SetHandleTag(reply, 1, QXmsg_DeliveryReportTag)) != 0)
                failed(kFnReport, u"QXmsg_SetHandleTag", rc);
        }
        if (rc == 0) {
            rc = c.library->ClosePart(&part);
            part = nullptr;
            if (rc != 0) failed(kFnReport, u"QXmsg_ClosePart", rc);
        }
        if (rc == 0 &&
            (rc = c.library->Attach(reply, message_name, -2, 1, static_cast<std::uint32_t>(-1), -1)) != 0)
            failed(kFn, u"QXmsg_Attach", rc);
        if (rc == 0) {
            rc = c.library->DepositToMTA(&reply);
            // Cleared whether or not the deposit succeeded, so the release below does not close a
            // reply that was handed over.
            reply = nullptr;
            if (rc != 0) failed(kFn, u"QXmsg_DepositToMTA", rc);
        }
    } catch (...) {
        Fault(QXmta_kEvExceptionCaught, QXmta_kSev17, QXmta_eEXCEPTION, kFn, u"unknown", N(message_name));
        outcome = QXmta_eEXCEPTION;
    }
    // Shared release for failed steps and exceptions. The part goes first, then the message that
    // contains it; both are null after a successful deposit.
    if (part != nullptr) c.library->ClosePart(&part);
    if (reply != nullptr) {
        if (std::int32_t rc = c.library->CloseMessage(&reply, 1); rc != 0)
            Fault(kEvStep, QXmta_kSev17, static_cast<std::uint32_t>(rc), kFn, u"QXmsg_CloseMessage",
                  N(message_name));
    }
    std::uint32_t released = c.Close(kFn);
    if (released != 0) Fault(kEvStep, QXmta_kSev17, released, kFn, u"CloseContext", N(message_name));
    // A reply that was not deposited is a failure, not only a release that failed.
    return outcome != 0 ? outcome : released;
}

// Reports the recipients in the header's invalid list and then empties that list in the message.
// The caller passes its own open message, folder and header part. The part may be closed and
// opened again on the way, so the caller must use *header_part afterwards and not a copy of the
// old handle.
QXmta_tStatus NDNForInvalidRecip(void* handle, const char16_t* folder_path, const char16_t* message_name,
                                 QXmsg_tMessageHandle* message, QXmsg_tFolderHandle* folder,
                                 QXmsg_tPartHandle** header_part) {
    static constexpr char16_t kFn[] = u"QXmta_ulGenerateNDNForInvalidRecip";
    static constexpr char kFn8[] = "QXmta_ulGenerateNDNForInvalidRecip";
    if (message == nullptr || folder == nullptr || header_part == nullptr || *header_part == nullptr)
        return QXmta_eNOTHING_TO_DO;
    Context c;
    if (!Ready(c, handle, folder_path, message_name)) {
        c.released = true;
        return QXmta_eSTEP_FAILED;
    }
    // The caller's handles are the caller's: the context only borrows them.
    c.message = message;
    c.folder = folder;
    // Takes the caller's handles out of the context before Close runs, so only the To and From
    // lists made here are released. It is declared after the context and therefore runs before the
    // context's own destructor, on every return below.
    struct Borrowed {
        Context& c;
        ~Borrowed() {
            c.message = nullptr;
            c.folder = nullptr;
            c.part = nullptr;
            c.Close(nullptr);
        }
    } borrowed{c};
    OwnedList invalid(c.services);
    if (std::uint32_t rc = invalid.Create(); rc != 0) {
        invalid.list = nullptr;
        Skipped(kFn8, "error in QXadd_CreateAddressList", c.message_name);
        Fault(kEvStep, QXmta_kSev17, rc, kFn, u"QXadd_CreateAddressList - OrigRecip", N(message_name));
        return rc;
    }
    if (std::int32_t rc = c.library->GetAddressList(*header_part, QXmta_kListInvalid, invalid.list);
        rc != 0) {
        // Having no invalid recipients is passed back as its own status, without trace or fault,
        // so the caller can tell it from a real error.
        if (rc == QXmsg_kListEmpty) return static_cast<std::uint32_t>(QXmsg_kListEmpty);
        Skipped(kFn8, "error in QXmsg_GetAddressList", c.message_name);
        Fault(kEvStep, QXmta_kSev17, static_cast<std::uint32_t>(rc), kFn, u"QXmsg_GetAddressList - OrigRecip",
              N(message_name));
        return static_cast<std::uint32_t>(rc);
    }
    QXmsg_tMsgData data{};
    if (std::int32_t rc = c.library->QueryMessageHandle(message, &data); rc != 0) {
        Skipped(kFn8, "error in QXmsg_QueryMessageHandle", c.message_name);
        Fault(kEvStep, QXmta_kSev17, static_cast<std::uint32_t>(rc), kFn, u"QXmsg_QueryMessageHandle",
              N(message_name));
        return static_cast<std::uint32_t>(rc);
    }
    // OpenContext is not used on this path because the message is already open, so the sender has
    // to be found here before DRRequired can look at it.
    if (std::uint32_t rc =
            GetSenderAddressFromPartHandle(c, *header_part, NotifyToChosen(data.clientTags), &c.to);
        rc != 0) {
        Skipped(kFn8, "error in GetSenderAddressFromPartHandle", c.message_name);
        return rc;
    }
    std::uint32_t d = DRRequired(c, kFn, invalid.list);
    if (d != 0 && d != QXmta_eNOTHING_TO_DO) {
        Skipped(kFn8, "error in DRRequired", c.message_name);
        NdnFault(kEvDecide, d, kFn, u"DRRequired", c.message_name, c.sender_text, u"");
        return d;
    }
    if (d == QXmta_eNOTHING_TO_DO) {
        if (c.skip != QXmta_drsNetworkBroadcast && c.skip != QXmta_drsLocationBroadcast) {
            QXmta_vTrace(
                QXmta_kModGeneral,
                "(QXmta_ulGenerateNDNForInvalidRecip) NDN generation skipped due to msg type %u found in "
                "DRRequired for message %s",
                c.skip, N(c.message_name).c_str());
            // Returns before the list is written back, so the header keeps its invalid recipients
            // when no notice is due.
            return 0;
        }
        QXmta_vTrace(QXmta_kModGeneral,
                     "(QXmta_ulGenerateNDNForInvalidRecip-DRRequired) NDN generated for message %s",
                     N(c.message_name).c_str());
    }
    SubtypeLists lists;
    lists.services = c.services;
    SortArgs a;
    // In mode 1 the registry fields of the arguments are not read, and "positive" stays false, so
    // only failures are collected.
    a.mode = 1;
    a.ack = c.ack;
    bool any = false;
    if (std::uint32_t rc = SortOrigRecipPerDRSubtype(c, kFn, a, invalid.list, lists, &any); rc != 0) {
        Skipped(kFn8, "error in SortOrigRecipPerDRSubtype", c.message_name);
        Fault(kEvStep, QXmta_kSev17, rc, kFn, u"SortOrigRecipPerDRSubtype", N(message_name));
        return rc;
    }
    // From here on the list serves as the empty one that replaces the header's invalid list at the
    // end. The recipients have already been sorted into lists of their own.
    c.services->ResetList(invalid.list);
    bool part_closed = false;
    std::uint32_t failure = 0;
    if (any) {
        // The From list is made only when there is a notice to send.
        if (std::uint32_t rc = CreateSysAddList(c, kFn, &c.from); rc != 0) {
            Skipped(kFn8, "error in CreateSysAddList", c.message_name);
            return rc;
        }
        for (std::uint32_t t = 0; t < kQXmtaDRSubtypeCount; ++t) {
            if (lists.lists[t] == nullptr) continue;
            QXmsg_tMessageHandle* notice = nullptr;
            std::uint32_t rc = GenerateDRMessage(c, kFn, &notice, lists.lists[t], t, folder, c.to, c.from);
            if (rc != 0) {
                QXmta_vTrace(QXmta_kModGeneral, "(%s) Error in GenerateDRMessage for message %s", kFn8,
                             N(c.message_name).c_str());
                NdnFault(kEvCreateOrDeposit, rc, kFn, u"GenerateDRMessage", c.message_name, c.sender_text,
                         qx::text::FormatUInt(t));
            } else {
                // Notes that CompleteNotice closed the caller's part. Once it is closed, later
                // rounds start with a null pointer and the flag keeps its value.
                QXmsg_tPartHandle* before = *header_part;
                rc = CompleteNotice(c, kFn, &notice, message, false, c.include != 0, header_part);
                if (before != nullptr && *header_part == nullptr) part_closed = true;
            }
            if (rc != 0 && failure == 0) failure = rc;
            lists.Destroy(&lists.lists[t]);
        }
    }
    // The part is opened again both for the write below and because the caller handed it over
    // open. If that fails, the caller gets a null pointer instead of a stale handle.
    if (part_closed) {
        std::int32_t rc = OpenHeaderPart(c.library, message, header_part);
        if (rc != 0) {
            *header_part = nullptr;
            QXmta_vTrace(QXmta_kModGeneral, "(%s) Error in QXmsg_OpenPart for message %s", kFn8,
                         N(c.message_name).c_str());
            NdnFault(kEvWriteInvalid, static_cast<std::uint32_t>(rc), kFn, u"QXmsg_OpenPart", c.message_name,
                     c.sender_text, u"");
            return static_cast<std::uint32_t>(rc);
        }
    }
    // The mode is changed before the list is written. If the change fails, the header still holds
    // the invalid recipients.
    if (std::int32_t rc = c.library->ChangeMode(message, 2); rc != 0) {
        QXmta_vTrace(QXmta_kModGeneral, "(%s) Error in QXmsg_ChangeMode for message %s", kFn8,
                     N(c.message_name).c_str());
        Fault(kEvCallFailed, 9, static_cast<std::uint32_t>(rc), kFn, u"QXmsg_ChangeMode", N(message_name));
        return static_cast<std::uint32_t>(rc);
    }
    if (std::int32_t rc = c.library->SetAddressList(*header_part, QXmta_kListInvalid, invalid.list);
        rc != 0) {
        QXmta_vTrace(QXmta_kModGeneral, "(%s) Error in QXmsg_SetAddressList for message %s", kFn8,
                     N(c.message_name).c_str());
        NdnFault(kEvWriteInvalid, static_cast<std::uint32_t>(rc), kFn, u"QXmsg_SetAddressList",
                 c.message_name, c.sender_text, u"");
        return static_cast<std::uint32_t>(rc);
    }
    // The first notice that failed, or 0. The invalid list has been emptied in either case.
    return failure;
}

}  // namespace
}  // namespace qx::transfer

using namespace qx::transfer;

extern "C" {

QXmta_tStatus QXmta_ulMakeDelivNotif(void* handle, const char16_t* folder_path, const char16_t* message_name,
                                     const char16_t* destination, std::uint32_t method,
                                     std::uint32_t positive) {
    // Returns the bare status, so a skipped message shows up as QXmta_eNOTHING_TO_DO here, while
    // the next two exports turn it into 0. A nonzero "positive" asks for the delivery report.
    return MakeDelivNotif(handle, folder_path, message_name, destination, method, positive).status;
}

QXmta_tStatus QXmta_ulGeneratePDN(void* handle, const char16_t* folder_path, const char16_t* message_name,
                                  const char16_t* destination, std::uint32_t method) {
    // Reports delivered recipients only; the failures of the same attempt need a call of
    // QXmta_ulGenerateNDN.
    return NoticeResult(MakeDelivNotif(handle, folder_path, message_name, destination, method, 1));
}

QXmta_tStatus QXmta_ulGenerateNDN(void* handle, const char16_t* folder_path, const char16_t* message_name,
                                  const char16_t* destination, std::uint32_t method) {
    // Reports failed recipients only. Their registry values are marked separately from those of
    // the delivered ones, unless one overall status covers the whole attempt.
    return NoticeResult(MakeDelivNotif(handle, folder_path, message_name, destination, method, 0));
}

QXmta_tStatus QXmta_ulGenerateNDNForAll(void* handle, const char16_t* folder_path,
                                        const char16_t* message_name, std::uint16_t subtype) {
    return NDNForAll(handle, folder_path, message_name, subtype);
}

QXmta_tStatus QXmta_ulGenerateLoopbackReply(void* handle, const char16_t* folder_path,
                                            const char16_t* message_name) {
    return LoopbackReply(handle, folder_path, message_name);
}

QXmta_tStatus QXmta_ulGenerateNDNForInvalidRecip(void* handle, const char16_t* folder_path,
                                                 const char16_t* message_name, QXmsg_tMessageHandle* message,
                                                 QXmsg_tFolderHandle* folder,
                                                 QXmsg_tPartHandle** header_part) {
    return NDNForInvalidRecip(handle, folder_path, message_name, message, folder, header_part);
}
}
