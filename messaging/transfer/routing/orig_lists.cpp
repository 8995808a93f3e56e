// The check for a network or location broadcast among the To, CC and BCC
// recipients of a stored message.
#include <string>

#include "messaging/transfer/address_seam.h"
#include "messaging/transfer/mta_text.h"
#include "messaging/transfer/qxmta_report.h"
#include "messaging/transfer/routing/msg_store.h"
#include "messaging/transfer/routing/qxmta_exprecips.h"

namespace qx::transfer {
namespace {

constexpr std::uint32_t kTypeNetworkBcast = 4;
constexpr std::uint32_t kTypeLocationBcast = 4096;
constexpr std::uint32_t kNoneFound = 55507;

// These codes mean that one list has nothing of the wanted types, so the search goes on with the
// next list; any other nonzero code ends the check as a failure.
bool IsNoneInList(std::uint32_t rc) {
    return rc == 55507 || rc == 55508 || rc == 55510;
}

// Everything opened by the check, closed on every path.
struct Opened {
    CQXmtaMsgLibrary* library;
    AddressServices* services;
    QXmsg_tFolderHandle* folder = nullptr;
    QXmsg_tMessageHandle* message = nullptr;
    QXmsg_tPartHandle* part = nullptr;
    QXadd_tAddressList* list = nullptr;
    // Closes in the reverse order of opening, part before message before folder, and skips what
    // was never opened. The message is closed with discard 0.
    ~Opened() {
        if (part != nullptr) library->ClosePart(&part);
        if (message != nullptr) library->CloseMessage(&message, 0);
        if (folder != nullptr) library->CloseFolder(&folder);
        if (list != nullptr) services->FreeList(&list);
    }
};

}  // namespace

// Returns 0 for a network broadcast, 1 for a location broadcast, 55507 when there is none, and
// QXmta_eSTEP_FAILED after reporting the failed step. 0 is thus a finding and not merely success.
QXmta_tStatus KWaddressInOrigTOCCBCCList(const void*, const char16_t* folder_path,
                                         const char16_t* message_name) {
    const std::string path8 = Narrow(folder_path);
    const std::string name8 = Narrow(message_name);
    auto fail = [&](const char16_t* step, std::uint32_t rc) {
        QXmta_vFault(QXmta_kModGeneral, QXmta_kEvGRStep, QXmta_kSev17, rc, u"KWaddressInOrigTOCCBCCList",
                     step, "%s %s", path8.c_str(), name8.c_str());
        return QXmta_eSTEP_FAILED;
    };
    CQXmtaMsgLibrary* library = GetMsgLibrary();
    AddressServices* services = GetAddressServices();
    if (library == nullptr)
        return fail(u"QXmsg_OpenFolder", static_cast<std::uint32_t>(QXmsg_kLibraryAbsent));
    if (services == nullptr) return fail(u"QXadd_CreateList", kAddressUnavailable);
    // Created after both null checks because its destructor calls through these pointers. From
    // here on a return can happen anywhere; the failure is reported first and the handles are
    // closed after that.
    Opened o{library, services};

    QXmsg_tFolderEnv env{};
    env.flags = 0x10;
    if (std::int32_t rc = library->OpenFolder(folder_path, &env, &o.folder); rc != 0)
        return fail(u"QXmsg_OpenFolder", static_cast<std::uint32_t>(rc));
    if (std::int32_t rc = library->OpenMessage(o.folder, message_name, QXmsg_omRead, &o.message); rc != 0)
        return fail(u"QXmsg_OpenMessage", static_cast<std::uint32_t>(rc));
    QXmta_tPartFilter filter{};
    library->ReadyPartFilter(&filter, QXmsg_ctHeader);
    std::uint16_t number = 0;
    std::int32_t rc = library->GetNextPart(o.message, &filter, &number);
    // Ended before the result is looked at, so the search is also finished when no header part was
    // found.
    library->EndPartSearch(&filter);
    if (rc != 0) return fail(u"QXmsg_GetNextPart", static_cast<std::uint32_t>(rc));
    if ((rc = library->OpenPart(o.message, number, &o.part)) != 0)
        return fail(u"QXmsg_OpenPart", static_cast<std::uint32_t>(rc));
    if (std::uint32_t r = services->CreateList(&o.list); r != 0) return fail(u"QXadd_CreateList", r);

    const std::uint32_t mask = kTypeNetworkBcast | kTypeLocationBcast;  // 0x1004
    // The order decides: the first list with a broadcast gives the answer. With "o@2" in To and
    // "n@2" in CC the result is 1, and CC is never read.
    for (std::uint32_t kind : {QXmsg_alTo, QXmsg_alCc, QXmsg_alBcc}) {
        rc = library->GetAddressList(o.part, kind, o.list);
        if (rc != 0 && rc != QXmsg_kListEmpty)
            return fail(u"QXmsg_GetAddressList", static_cast<std::uint32_t>(rc));
        std::u16string found;
        // A missing list is turned into one of the codes for nothing found, so it takes the same
        // path as a list without a match.
        std::uint32_t r = rc == QXmsg_kListEmpty ? 55508 : services->FindFirstOfTypes(o.list, mask, &found);
        if (r == 0) {
            std::uint32_t type = 0;
            // The mask 0x1004 matches both kinds (4 + 4096), so the search alone does not tell
            // which one it met.
            if (std::uint32_t t = services->GetType(nullptr, found.c_str(), &type); t != 0)
                return fail(u"QXadd_GetType", t);
            return type == kTypeNetworkBcast ? 0 : 1;
        }
        if (!IsNoneInList(r)) return fail(u"QXadd_SearchList", r);
        // The same list object serves all three kinds. A failed reset ends the check even after
        // BCC, in place of 55507.
        if (std::uint32_t z = services->ResetList(o.list); z != 0) return fail(u"QXadd_ResetList", z);
    }
    return kNoneFound;
}

}  // namespace qx::transfer
