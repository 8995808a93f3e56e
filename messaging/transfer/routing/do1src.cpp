// The routing of one source list: the address loop, local users, remote
// recipients, the GR partner rules and shared distribution lists.
#include <memory>
#include <string>
#include <vector>

#include "messaging/transfer/address_seam.h"
#include "messaging/transfer/mta_text.h"
#include "messaging/transfer/net/qxmta_net.h"
#include "messaging/transfer/net_client.h"
#include "messaging/transfer/qxmta_registry.h"
#include "messaging/transfer/qxmta_report.h"
#include "messaging/transfer/routing/qxmta_do1src.h"
#include "messaging/transfer/routing/qxmta_exprecips.h"
#include "messaging/transfer/routing/qxmta_remote_users.h"
#include "platform/text/text.h"

namespace qx::transfer {
namespace {

// Sorts one source address list into the caller's local, remote and invalid recipient lists and
// swaps the source for a rebuilt copy. A Router lives for one call: it opens the directory
// connection, reads the local server's record, then takes the addresses by position. Each address
// passes through overrides, is copied to the rebuilt list and gets decisions by delivery method,
// which are carried out last; broadcasts mostly write to the lists directly. Nested shared lists
// are appended to the source while it is being walked, so the loop must read its size anew each
// time. A failed step throws Failed, which ends the whole list.
constexpr char16_t kFn[] = u"QXmta_ulDo1SrcRecips";
constexpr char16_t kFnSdl[] = u"ulAddSDLEntryToList";

// Address types as the address services report them. Each value is a separate bit, but the code
// compares them with ==, so an address is expected to carry exactly one.
constexpr std::uint32_t kTypeN = 4, kTypeB = 8, kTypeO = 4096, kTypeZ = 8192;
// Accepted from GetDeliveryInfo for the addresses that NetworkBroadcast makes with an empty
// mailbox; for other addresses this status is a failure.
constexpr std::uint32_t kInsufficientData = 55524;
constexpr std::uint32_t kTypeE = 2, kTypeC = 16, kTypeD = 32, kTypeM = 64, kTypeI = 128, kTypeL = 512,
                        kTypeS = 1024;
constexpr std::uint32_t kComponentStatus = 0x10000;  // "|x"
// This status from GetDeliveryInfo does not end the list: Address carries on and records the
// address as invalid, or leaves it unrouted when the message is incoming.
constexpr std::uint32_t kUndefinedLocation = 55515;
constexpr std::uint32_t kNoSuchComponent = 55507;
// Counts as success when a nested shared list is queued, which is what keeps lists that contain
// each other from being expanded without end.
constexpr std::uint32_t kAlreadyInList = 55521;
constexpr std::uint32_t kRebuiltFlags = 0x80000000u;
constexpr std::uint32_t kNestedFlags = 1;

// A failed step, reported where it happened.
struct Failed {
    // Becomes the return value of Run, and so the result for the whole source list.
    QXmta_tStatus status;
};

std::string N(const std::u16string& s) {
    return Narrow(s.c_str());
}

void Report(const char16_t* function, unsigned long severity, std::uint32_t status, const char16_t* step,
            const std::string& text) {
    QXmta_vFault(QXmta_kModGeneral, QXmta_kEvCallFailed, severity, status, function, step, "%s",
                 text.c_str());
}

// Logs the detailed status but throws the general QXmta_eSTEP_FAILED, so the caller of the router
// sees only that. Where the caller must get a specific code, such as QXmta_eTAGGED_TO_LIST or the
// connect status, the code throws Failed itself after Report.
[[noreturn]] void Fail(const char16_t* step, const std::string& text,
                       std::uint32_t status = QXmta_eSTEP_FAILED, const char16_t* function = kFn) {
    Report(function, QXmta_kSev33, status, step, text);
    throw Failed{QXmta_eSTEP_FAILED};
}

bool EqualsNoCase(const std::u16string& a, const char16_t* b) {
    return qx::text::EqualsNoCase(a, b);
}

// The first value of an attribute, or an empty string when the attribute is absent or has no
// values. Callers that must tell absent from empty test Find themselves.
std::u16string First(const DirEntry& e, const char16_t* name) {
    const auto* v = e.Find(name);
    return v == nullptr || v->empty() ? std::u16string() : v->front();
}

// Value j of a multi-valued attribute, cut to limit characters. A position past the end gives an
// empty string, so parallel attributes of different lengths can be read with one index.
std::u16string Nth(const DirEntry& e, const char16_t* name, std::size_t j, std::size_t limit) {
    const auto* v = e.Find(name);
    std::u16string s = v == nullptr || j >= v->size() ? std::u16string() : (*v)[j];
    if (s.size() > limit) s.resize(limit);
    return s;
}

// Turns 32 hex digits into 16 bytes, two digits each: text starting "0A1B" gives 10 and then 27.
// Text of another length, for example 36 characters with dashes, leaves out untouched, and a pair
// that does not parse becomes 0.
void UuidBytes(const std::u16string& text, std::uint8_t out[16]) {
    if (text.size() != 32) return;
    for (int i = 0; i < 16; ++i)
        out[i] = static_cast<std::uint8_t>(qx::text::ParseUInt(text.substr(2 * i, 2), 16).value_or(0));
}

class Router {
  public:
    explicit Router(const Do1SrcArgs& a) : a_(a), services_(GetAddressServices()) {}

    // Owns the order of the call: connection, server record, new list, loop, swap. The new list is
    // created after ReadLocalServer, so the early returns have nothing to destroy. From then on
    // each path either destroys the rebuilt list or hands it to the caller.
    QXmta_tStatus Run() {
        if (a_.had_address != nullptr) *a_.had_address = 0;
        if (services_ == nullptr || a_.source == nullptr || *a_.source == nullptr) {
            Report(kFn, QXmta_kSev33, kAddressUnavailable, u"QXadd_CreateList", "");
            return QXmta_eSTEP_FAILED;
        }
        // One directory connection for the whole call.
        client_ = MakeDirClient();
        // A failed connection is only remembered here. Addresses that need no directory are still
        // routed; SharedList fails the list when it needs the connection, and CheckGrRecipientOn
        // returns the status.
        connect_status_ = client_ == nullptr ? QXmta_eFAILED : client_->Connect();
        // The limit sets the page size that DynamicMembers relies on: a full page comes back as
        // kDirSearchLimitReached, and the next search starts after its last entry.
        if (client_ != nullptr && connect_status_ == 0) client_->SetSearchRetLimit(kDirPageEntries);
        incoming_ = a_.incoming != 0;
        // The system record and the local server's own record, before any
        // address: a list that cannot be routed fails whole, broadcasts or not.
        try {
            ReadLocalServer();
        } catch (const Failed& f) {
            return f.status;
        }
        if (std::uint32_t rc = services_->CreateList(&rebuilt_); rc != 0) {
            Report(kFn, QXmta_kSev33, rc, u"QXadd_CreateList", "");
            return QXmta_eSTEP_FAILED;
        }
        QXmta_tStatus status = 0;
        try {
            // Taken before the loop because SharedList can append to the source. Positions up to
            // this count are addresses the caller gave; higher ones are nested lists. With 3
            // addresses and one nested list, position 4 is routed but does not enter the rebuilt
            // list.
            initial_count_ = services_->ListSize(*a_.source);
            index_.Expect(initial_count_);
            // Positions start at 1. The size is asked for on each pass so that nested lists
            // appended by AddSDLEntry are reached too.
            for (std::uint32_t p = 1; p <= services_->ListSize(*a_.source); ++p) Address(p);
        } catch (const Failed& f) {
            status = f.status;
        } catch (...) {
            QXmta_vFault(QXmta_kModGeneral, QXmta_kEvExceptionCaught, QXmta_kSev17, QXmta_eEXCEPTION, kFn,
                         u"", "Unexpected exception");
            status = QXmta_eEXCEPTION;
        }
        // On failure the caller keeps its source list, though nested lists may have been appended
        // to it. Recipients already put on the local, remote and invalid lists are not taken back.
        if (status != 0) {
            services_->DestroyList(rebuilt_);
            return status;
        }
        // The old list goes first and the pointer is replaced at once, so the caller's handle does
        // not stay on a destroyed list. Nested lists queued during the loop disappear with the old
        // one.
        services_->DestroyList(*a_.source);
        *a_.source = rebuilt_;
        return 0;
    }

  private:
    // Passes the one index_ along with each entry, whichever list it goes to. Additions that
    // bypass this helper would leave the index out of step with the lists.
    QXmta_tStatus AddIndexed(const char16_t* address, QXmta_tList* list, std::uint8_t source,
                             std::uint32_t method, const char16_t* destination, QXmta_tList* job_list) {
        return ulAdd1AddrToExpandedList(address, list, source, method, destination, job_list, &index_);
    }

    // What ByMethod decided for one address. The flags are independent, so one address can go to
    // both the local and the remote list; with none set, CarryOut does nothing.
    struct Decisions {
        bool local = false, remote = false, invalid = false;
    };

    // Handles the address at position p in a fixed order: delivery data, overrides, partner check,
    // copy to the rebuilt list, decision, execution. The partner check comes before the copy
    // because it can change incoming_, which decides whether the "|x" component is removed.
    void Address(std::uint32_t p) {
        std::u16string address;
        if (std::uint32_t rc = services_->GetAddressAt(*a_.source, p, &address); rc != 0)
            Fail(u"QXadd_GetAddressByPos", std::to_string(p), rc);
        DeliveryInfo info;
        std::uint32_t rc = services_->GetDeliveryInfo(a_.handle, address.c_str(), &info);
        if (rc != 0 && rc != kUndefinedLocation)
            Fail(u"QXadd_GetAdrDeliveryInfo -not OK & not UndefinedLocation", N(address), rc);
        const bool undefined = rc == kUndefinedLocation;

        // Overrides.
        if (a_.mmr_mark != 0) {
            info.method = 8;
            info.type = kTypeE;
        }
        if (EqualsNoCase(info.destination, u"QV-NAN-Agent")) info.method = 8;
        std::uint32_t partner_id = 0;
        std::u16string partner_name;
        // A failure here is not fatal by itself. The id is cleared so the address cannot count as
        // a partner entry, but a message meant for the partner still fails further down, where the
        // name is required.
        if (std::uint32_t g = services_->GetGrPartnerInfo(a_.handle, &partner_id, &partner_name); g != 0) {
            Report(kFn, QXmta_kSev33, g, u"QXadd_GetGrPartnerInfo", N(address));
            partner_id = 0;
            partner_name.clear();
        }
        bool partner_entry = false;
        // The address may really belong to the partner: an ordinary mailbox whose destination id
        // is the partner's id in decimal, 12 matching u"12". The directory decides below, by
        // whether the mailbox is known here.
        if (partner_id != 0 && info.type == kTypeM && a_.to_gr_partner == 0 && a_.no_partner_copy == 0 &&
            info.destination_id == qx::text::FormatUInt(partner_id)) {
            std::u16string host;
            services_->GetComponent(address.c_str(), kAddressComponentHost, &host);
            std::uint32_t not_found = 0;
            std::uint32_t c =
                CheckGrRecipientOn(client_.get(), connect_status_, info.destination, host, &not_found);
            // Only a completed search that found nothing makes this a partner entry. If the check
            // fails, it is logged and the address keeps its normal routing.
            if (c == 0 && not_found == 1) {
                partner_entry = true;
                // Changes the member, not a copy: this address and those after it in the list are
                // then routed by the rules for messages that are not incoming.
                incoming_ = false;
            } else if (c != 0) {
                QXmta_vFault(QXmta_kModGeneral, QXmta_kEvGRStep, QXmta_kSev33, c, kFn, u"CheckGrRecipient",
                             "%s", N(address).c_str());
            }
        }
        if ((a_.to_gr_partner != 0 || partner_entry) && a_.archive == 0) {
            // Broadcast methods 2, 3 and 11 keep their own handling in ByMethod; other methods
            // become 8 and are routed by Remote to the partner's name set below.
            if (info.method != 11 && info.method != 2 && info.method != 3) info.method = 8;
            // Without both id and name there is no destination to give the remote entry, so the
            // whole list fails with QXmta_eFAILED.
            if (partner_id == 0 || partner_name.empty()) {
                QXmta_vFault(QXmta_kModGeneral, QXmta_kEvGRStep, QXmta_kSev17, QXmta_eFAILED, kFn,
                             u"QXadd_GetGrPartnerInfo", "%s", "Failed to get GR Partner info");
                throw Failed{QXmta_eFAILED};
            }
            info.destination_id = partner_name;
        }

        // The rebuilt list: the addresses of the list as given, "|x" 42 removed from incoming messages.
        if (p <= initial_count_) {
            std::u16string status_value;
            std::uint32_t x = services_->GetComponent(address.c_str(), kComponentStatus, &status_value);
            if (x != 0 && x != kNoSuchComponent) Fail(u"QXadd_GetComponent", N(address), x);
            // Only the copy for the rebuilt list loses the component. Routing below goes on with
            // the address as it was read.
            std::u16string kept = address;
            // A missing component, x equal to kNoSuchComponent, is normal and leaves the address
            // unchanged. Removal needs the value "42" and an incoming message; rewritten tells the
            // caller that the rebuilt list differs from the one given.
            if (x == 0 && status_value == u"42" && incoming_) {
                if (a_.rewritten != nullptr) *a_.rewritten = 1;
                if (std::uint32_t r = services_->RemoveComponent(address.c_str(), kComponentStatus, &kept);
                    r != 0)
                    Fail(u"QXadd_RemoveComponent", N(address), r);
            }
            if (std::uint32_t r = services_->AddAddressToList(rebuilt_, kept.c_str(), kRebuiltFlags);
                r != 0) {
                QXmta_vFault(QXmta_kModGeneral, QXmta_kEvGRStep, QXmta_kSev17, r, kFn,
                             u"QXadd_AddAddressToList", "%s", N(kept).c_str());
                throw Failed{QXmta_eSTEP_FAILED};
            }
        }
        // Set before any routing decision, so it reports that the list held an address even if
        // that address ends up on no recipient list.
        if (a_.had_address != nullptr) *a_.had_address = 1;

        Decisions d;
        if (undefined) {
            // An address with no defined location is recorded as invalid unless the message is
            // incoming. In the incoming case it is dropped from routing but remains in the rebuilt
            // list.
            d.invalid = !incoming_;
        } else if (EqualsNoCase(info.destination, u"QV-GR-Partner") && info.destination_id == u"0") {
            d.invalid = true;
        } else {
            ByMethod(p, address, &info, &d);
        }
        CarryOut(address, info, d);
    }

    // Maps the delivery method to decisions. Methods 4 to 9 are remote, 1 is a mailbox or shared
    // list here, and 2, 3 and 11 are broadcasts. Other methods set nothing. info is passed by
    // pointer because LocationBroadcast changes the method and destination that CarryOut then
    // uses.
    void ByMethod(std::uint32_t p, const std::u16string& address, DeliveryInfo* info, Decisions* d) {
        switch (info->method) {
            case 1:
                if (info->type == kTypeC) {
                    SharedList(p, address, *info, d);
                } else if (info->type == kTypeM || info->type == kTypeL) {
                    // Once a broadcast to all local users has gone out, a single local user is not
                    // added again. This depends on order: users handled before the broadcast are
                    // already on the list.
                    d->local = a_.broadcast_out == nullptr || *a_.broadcast_out == 0;
                    // Local mailboxes also go on the remote list, except for an incoming message
                    // that is relayed or must have no partner copy. Outgoing gives local and
                    // remote; incoming and relayed gives local only.
                    d->remote = !(incoming_ && (a_.relayed != 0 || a_.no_partner_copy != 0));
                    if (a_.partner_count != nullptr) ++*a_.partner_count;
                } else if (info->type != kTypeD && info->type != kTypeS) {
                    Report(kFn, QXmta_kSev33, 0, u"getComponent - unknown AddressType", N(address));
                }
                break;
            case 2:
            case 11:
                Guarded("Exception caught for Local BDL type", [&] {
                    if (info->method == 2)
                        LocalBroadcast(address);
                    else
                        GrBroadcast(address);
                });
                break;
            case 3:
                Guarded("Exception caught for Network BDL type", [&] {
                    // Location broadcasts report through the decisions, while network broadcasts
                    // add their entries directly. Other types with method 3 produce no recipients.
                    if (info->type == kTypeO)
                        LocationBroadcast(address, info, d);
                    else if (info->type == kTypeN)
                        NetworkBroadcast(address, *info);
                });
                break;
            case 4:
            case 5:
            case 6:
            case 7:
            case 8:
            case 9:
                Remote(address, *info, d);
                break;
            default:
                break;
        }
    }

    // An incoming message is not sent on to remote users, but the time stamp and digit checks
    // below still run for it.
    void Remote(const std::u16string& address, const DeliveryInfo& info, Decisions* d) {
        if (!incoming_) {
            if (a_.no_remote != nullptr) *a_.no_remote = 0;
            d->remote = true;
        }
        // Refreshing the user's time stamp is a side task: a failure is logged or traced and the
        // address is still delivered.
        if (info.method == 4 || info.method == 6 || info.method == 8) {
            QXru_tUserId id{};
            if (std::uint32_t u = services_->GetUuidFromAdr(address.c_str(), id.bytes); u != 0) {
                Report(kFn, QXmta_kSev33, u, u"QXadd_GetUuidFromAdr", N(address));
            } else if (QXmta_tStatus t = QXru_updateRUTimeStamp(id); t != 0) {
                QXmta_vTrace(
                    QXmta_kModGeneral,
                    "(QXmta_ulDo1SrcRecip) Remote user time stamp not updated, rc = %d, Address = %s",
                    static_cast<int>(t), N(address).c_str());
            }
        }
        if (info.method == 7 && a_.digits_only_email != nullptr) {
            // Starts true and is cleared by the first character outside 0 to 9, so "5551234" sets
            // the caller's flag while anything with an @ or a dot does not. The flag is only ever
            // raised here, so one such address marks the whole call.
            bool digits = true;
            for (char16_t c : info.destination)
                if (c < u'0' || c > u'9') digits = false;
            if (digits) *a_.digits_only_email = 1;
        }
    }

    // Runs after all decisions for the address are made, with info as the overrides and broadcast
    // code left it. A failed addition ends the list.
    void CarryOut(const std::u16string& address, const DeliveryInfo& info, const Decisions& d) {
        if (d.local) {
            // Local entries carry no destination and no job list; those belong to remote delivery.
            if (AddIndexed(address.c_str(), a_.local, a_.source_bit, info.method, nullptr, nullptr) != 0)
                Fail(u"ulAdd1AddrToExpandedList-LocalExpanded", N(address));
            QXmta_vTrace(QXmta_kModGeneral, "Address added to pMDSLocalExpRecipsList, Address = %s",
                         N(address).c_str());
        }
        if (d.remote) {
            // Raised before the entry is added, and also in AddSDLEntry, so the caller learns of
            // method 4 recipients that came from a shared list too.
            if (info.method == 4 && a_.en_flag != nullptr) *a_.en_flag = 1;
            if (QXmta_tStatus s = AddIndexed(address.c_str(), a_.remote, a_.source_bit, info.method,
                                             info.destination_id.c_str(), a_.job_list);
                s != 0)
                Fail(u"ulAdd1AddrToExpandedList-RemoteExpanded", N(address), s);
            QXmta_vTrace(
                QXmta_kModGeneral,
                "Address added to pMDSRemoteExpRecipsList, Address = %s, Destination = %s, Protocol = %x",
                N(address).c_str(), N(info.destination_id).c_str(), info.method);
        }
        if (d.invalid) {
            // Recorded with method 1 whatever the delivery method was; the trace below shows the
            // actual one.
            if (AddIndexed(address.c_str(), a_.invalid, a_.source_bit, 1, nullptr, nullptr) != 0)
                Fail(u"ulAdd1AddrToExpandedList-Invalid", N(address));
            QXmta_vTrace(
                QXmta_kModGeneral,
                "Address added to pMDSInvalidRecipsList, Address = %s, Destination = %s, Protocol = %x",
                N(address).c_str(), N(info.destination_id).c_str(), info.method);
        }
    }

    // A shared distribution list at this server: its members are routed.
    void SharedList(std::uint32_t p, const std::u16string& address, const DeliveryInfo& info, Decisions* d) {
        // A tagged incoming message may not reach a shared list unless it is relayed. The special
        // status is thrown directly because Fail would replace it with the general one.
        if (incoming_ && a_.tagged != 0 && a_.relayed == 0) {
            Report(kFn, QXmta_kSev33, QXmta_eTAGGED_TO_LIST, u"QXadd_atCDL", N(address));
            throw Failed{QXmta_eTAGGED_TO_LIST};
        }
        // The list's own address goes to the remote list as well, but only when the caller named
        // it. A nested list, at a position above initial_count_, is expanded without that entry.
        d->remote = !incoming_ && p <= initial_count_;
        std::u16string host;
        if (std::uint32_t rc = services_->GetComponent(address.c_str(), kAddressComponentHost, &host);
            rc != 0)
            Fail(u"QXadd_GetComponent", N(address), rc);
        if (host.size() > 33) host.resize(33);
        // This is where a failed connection becomes fatal: without the directory the members are
        // unknown, and going on would lose recipients silently.
        if (client_ == nullptr || connect_status_ != 0) {
            Report(kFn, QXmta_kSev17, connect_status_, u"objLDAPClient.Connect", N(address));
            throw Failed{connect_status_};
        }
        const std::string mbox = N(info.destination);
        std::vector<DirEntry> entries;
        // The first of two searches: mailbox and location give the list's mailboxid, which the
        // second search uses as sdlid. Both values are escaped so that characters with a meaning
        // in LDAP filters are matched as text.
        std::u16string filter = u"(&(objectclass=QUORVANEENTRY)(usermailboxnum=" +
                                EscapeFilterValue(info.destination) + u")(locationid=" +
                                EscapeFilterValue(host) + u")(customerid=1))";
        unsigned rc = client_->Search(filter, {u"mailboxid"}, u"", &entries);
        // Reaching the limit is acceptable, since only the first entry is used.
        if (rc != 0 && rc != kDirSearchLimitReached)
            Fail(u"objLDAPClient.Search", "Mbox: " + mbox + ", Loc: " + N(host), rc);
        // No such mailbox means no members, but it is not an error. The remote decision made above
        // still stands and is carried out.
        if (entries.empty()) return;
        const std::u16string list_id16 = First(entries[0], u"mailboxid");
        const unsigned list_id = static_cast<unsigned>(qx::text::AtoI(list_id16));
        const std::string sdl = mbox + " (" + std::to_string(list_id) + ")";

        filter = u"(&(objectclass=SHAREDDISTRLIST)(sdlid=" + qx::text::FormatUInt(list_id) + u"))";
        rc = client_->Search(
            filter,
            {u"sdltype", u"sdlnotifyrecipients", u"sdlremoteaddresses", u"usersearchfilter", u"sdlmemberid",
             u"sdlmemberuuid", u"sdlmembersurname", u"sdlmembergivenname", u"sdlmemberentrytype",
             u"sdlmembercallbackdn", u"sdlmembermbxnum", u"sdlmemberlocationid"},
            u"", &entries);
        if (rc != 0 && rc != kDirSearchLimitReached) Fail(u"objLDAPClient.Search", "SDL: " + sdl, rc);
        // The id must name exactly one list. None ends the expansion quietly; several are logged
        // and no members are routed, because nothing here tells which list was meant.
        if (entries.size() != 1) {
            if (entries.size() > 1)
                Report(kFn, QXmta_kSev33, 0, u"objLDAPClient.Search", "Multiple with same ID, SDL: " + sdl);
            return;
        }
        const DirEntry list = entries[0];
        // A missing attribute counts as a damaged list record and fails the call, so it is told
        // apart from a stored value of 0.
        if (list.Find(u"sdlnotifyrecipients") == nullptr) Fail(u"GetValue", "No NotifyFlag, SDL: " + sdl);
        const long long notify = qx::text::AtoI(First(list, u"sdlnotifyrecipients"));
        // The flag is cleared but never set here, so one list with notification off turns it off
        // for the whole call.
        if (notify == 0 && a_.notify != nullptr) *a_.notify = 0;
        if (list.Find(u"sdltype") == nullptr) Fail(u"GetValue", "No SDLType, SDL: " + sdl);
        // Only the low 16 bits count: 65537 is read as type 1 and handled as a dynamic list.
        const unsigned type = static_cast<unsigned>(qx::text::AtoI(First(list, u"sdltype")) & 0xFFFF);
        long long remotes = 0;
        // Unless the caller enables this check, remotes stays 0 and an incoming message gets no
        // remote members. When the list allows them, the list address itself also goes to the
        // remote list, even for an incoming message or a nested list.
        if (a_.shared_list_permission != 0) {
            if (list.Find(u"sdlremoteaddresses") == nullptr)
                Fail(u"GetValue", "No RemoteAddresses, SDL: " + sdl);
            remotes = qx::text::AtoI(First(list, u"sdlremoteaddresses"));
            if (remotes != 0) {
                d->remote = true;
                QXmta_vFault(QXmta_kModGeneral, QXmta_kEvCallFailed, 65, 0, u"MasterNewDelivery",
                             u"QXmta_ulExpandRecipients",
                             "SDL %s with remote addresses allowed used by remote user %s", mbox.c_str(),
                             N(a_.sender).c_str());
            }
        }
        QXmta_vTrace(QXmta_kModGeneral,
                     "(SDL) Retrieving users from SDL %s (id=%u, i/c=%u, type=%u, remotes=%u, notify=%u)",
                     mbox.c_str(), list_id, incoming_ ? 1u : 0u, type, static_cast<unsigned>(remotes),
                     static_cast<unsigned>(notify));
        const bool remote_allowed = remotes != 0;
        try {
            // Type 1 lists store a search filter and their members are looked up now; the other
            // types store their members in the list record.
            if (type == 1)
                DynamicMembers(list, sdl, remote_allowed);
            else
                StaticMembers(list, mbox, list_id, remote_allowed);
        } catch (const Failed&) {
            throw;
        } catch (...) {
            QXmta_vFault(QXmta_kModGeneral, QXmta_kEvExceptionCaught, QXmta_kSev17, QXmta_eEXCEPTION, kFn,
                         u"", "Exception caught while retrieving members of the Distribution List.");
            throw Failed{QXmta_eEXCEPTION};
        }
        // Reached only after every member was handled, so the early returns above leave the flag
        // as it was.
        if (a_.shared_list_read != nullptr) *a_.shared_list_read = 1;
    }

    // Reads the users matching the stored filter page by page, in mailboxid order, each page
    // starting just after the last id seen. If a page ends with id 25 at the search limit, the
    // next one asks for mailboxid>=26.
    void DynamicMembers(const DirEntry& list, const std::string& sdl, bool remote_allowed) {
        std::u16string stored = First(list, u"usersearchfilter");
        // A filter cut here is exactly at the limit, and the text wrapped around it makes the
        // whole longer, so the length check below fails the list. A shortened filter therefore
        // does not reach the directory.
        if (stored.size() > QXmta_kMaxFilterChars) stored.resize(QXmta_kMaxFilterChars);
        unsigned long long start = 0;
        for (;;) {
            // The stored text is itself a filter expression, so it goes in unescaped. The
            // surrounding conditions restrict it to user entries of type 8 or 40 and to ids not
            // yet read.
            const std::u16string filter = u"(&(objectclass=QUORVANEUSER)(|(entrytype=8)(entrytype=40))(" +
                                          stored + u")(mailboxid>=" + qx::text::FormatUInt(start) + u"))";
            if (filter.size() > QXmta_kMaxFilterChars) {
                // Cutting it would change whom the message reaches.
                Fail(u"usersearchfilter", "Filter too long, SDL: " + sdl);
            }
            std::vector<DirEntry> users;
            unsigned rc = client_->Search(filter,
                                          {u"userid", u"mailboxid", u"surname", u"givenname",
                                           u"usercallbackdn", u"usermailboxnum", u"locationid"},
                                          u"mailboxid", &users);
            if (rc != 0 && rc != kDirSearchLimitReached) Fail(u"objLDAPClient.Search", N(filter), rc);
            unsigned long long before = start;
            for (const DirEntry& u : users) {
                DirMember m;
                m.mailbox_id = First(u, u"mailboxid");
                UuidBytes(First(u, u"userid"), m.user_id);
                // Both entry types found by the search are passed on as 8.
                m.entry_type = 8;
                m.surname = Nth(u, u"surname", 0, 64);
                m.given_name = Nth(u, u"givenname", 0, 64);
                m.location = Nth(u, u"locationid", 0, 30);
                m.mailbox = Nth(u, u"usermailboxnum", 0, 30);
                m.callback_dn = Nth(u, u"usercallbackdn", 0, 30);
                if (QXmta_tStatus s = AddSDLEntry(m, remote_allowed); s != 0) throw Failed{s};
                // Follows the last entry read, so it relies on the search being sorted by
                // mailboxid; with another order, users could be skipped or read twice.
                start = static_cast<unsigned long long>(qx::text::AtoI(m.mailbox_id)) + 1;
                if (a_.partner_count != nullptr) ++*a_.partner_count;
            }
            // A page that did not move the start on would be read again forever.
            if (rc == 0 || start <= before) break;
        }
    }

    // Builds members from parallel attributes of the list record, where value j of each belongs to
    // member j. The ids set the count: with 3 ids and 2 surnames, the third member is routed with
    // an empty surname. A list without ids fails the call.
    void StaticMembers(const DirEntry& list, const std::string& mbox, unsigned list_id, bool remote_allowed) {
        const auto* ids = list.Find(u"sdlmemberid");
        if (ids == nullptr || ids->empty())
            Fail(u"GetValueCount",
                 "Shared Distribution List " + mbox + " is empty, database Id=" + std::to_string(list_id));
        for (std::size_t j = 0; j < ids->size(); ++j) {
            DirMember m;
            m.mailbox_id = (*ids)[j];
            UuidBytes(Nth(list, u"sdlmemberuuid", j, 32), m.user_id);
            m.entry_type =
                static_cast<std::uint32_t>(qx::text::AtoI(Nth(list, u"sdlmemberentrytype", j, 30)));
            m.surname = Nth(list, u"sdlmembersurname", j, 64);
            m.given_name = Nth(list, u"sdlmembergivenname", j, 64);
            m.location = Nth(list, u"sdlmemberlocationid", j, 30);
            m.mailbox = Nth(list, u"sdlmembermbxnum", j, 30);
            m.callback_dn = Nth(list, u"sdlmembercallbackdn", j, 30);
            // One member that cannot be routed ends the whole source list, the same as for dynamic
            // lists.
            if (QXmta_tStatus s = AddSDLEntry(m, remote_allowed); s != 0) throw Failed{s};
            if (a_.partner_count != nullptr) ++*a_.partner_count;
        }
    }

    // ulAddSDLEntryToList: routes one member of a shared list.
    QXmta_tStatus AddSDLEntry(const DirMember& m, bool remote_allowed) {
        std::u16string address;
        std::uint32_t type = 0;
        if (std::uint32_t rc = services_->MakeAddressFromDR(a_.handle, m, &address, &type); rc != 0) {
            Report(kFnSdl, QXmta_kSev33, rc, u"QXadd_MakeAddressFromDR", N(m.mailbox));
            return QXmta_eSTEP_FAILED;
        }
        std::uint32_t local = services_->IsAddressLocal(a_.handle, address.c_str());
        // The call returns its answer and its errors in one number: 0 and 1 are answers, anything
        // else is a status.
        if (local != 0 && local != 1) {
            Report(kFnSdl, QXmta_kSev33, local, u"QXadd_IsAddressLocal", N(address));
            return QXmta_eSTEP_FAILED;
        }
        auto delivery = [&](DeliveryInfo* info) {
            std::uint32_t rc = services_->GetDeliveryInfo(a_.handle, address.c_str(), info);
            if (rc != 0) Report(kFnSdl, QXmta_kSev33, rc, u"QXadd_GetAdrDeliveryInfo", N(address));
            return rc == 0;
        };
        auto add = [&](QXmta_tList* list, const DeliveryInfo* info) {
            // Without delivery data the entry is a local one, with method 1, no destination and no
            // job list; with it, the entry carries everything remote delivery needs.
            QXmta_tStatus s = info == nullptr
                                  ? AddIndexed(address.c_str(), list, a_.source_bit, 1, nullptr, nullptr)
                                  : AddIndexed(address.c_str(), list, a_.source_bit, info->method,
                                               info->destination_id.c_str(), a_.job_list);
            return s == 0 ? QXmta_tStatus{0} : QXmta_eSTEP_FAILED;
        };
        if (local == 1) {
            if (type == kTypeC) {
                // A nested list is queued at the end of the source rather than expanded here, so
                // nesting does not deepen the call stack. If A contains B and B contains A, B is
                // queued once, and A is then found already present.
                std::uint32_t rc = services_->AddAddressToList(*a_.source, address.c_str(), kNestedFlags);
                if (rc == kAlreadyInList || rc == 0) return 0;
                Report(kFnSdl, QXmta_kSev33, rc, u"QXadd_AddAddressToList - Nested SDL", N(address));
                return QXmta_eSTEP_FAILED;
            }
            // For an outgoing message, or a list that allows remote addresses, all local member
            // types are eligible. Type kTypeI is sent through the remote list using its delivery
            // data; the rest are local, unless a broadcast has already covered them.
            if (!incoming_ || remote_allowed) {
                if (type == kTypeI) {
                    if (a_.no_remote != nullptr) *a_.no_remote = 0;
                    DeliveryInfo info;
                    if (!delivery(&info)) return QXmta_eSTEP_FAILED;
                    return add(a_.remote, &info);
                }
                if (a_.broadcast_out == nullptr || *a_.broadcast_out == 0) return add(a_.local, nullptr);
                return 0;
            }
            // An incoming message to a list without remote permission reaches only members of type
            // kTypeM; others are skipped without an error.
            return type == kTypeM ? add(a_.local, nullptr) : 0;
        }
        if (!incoming_ || remote_allowed) {
            if (a_.no_remote != nullptr) *a_.no_remote = 0;
            DeliveryInfo info;
            if (!delivery(&info)) return QXmta_eSTEP_FAILED;
            // Even with remote permission, an incoming message is not passed on to members reached
            // by methods 4, 5 or 6.
            if (incoming_ && (info.method == 4 || info.method == 5 || info.method == 6)) return 0;
            if (info.method == 4 && a_.en_flag != nullptr) *a_.en_flag = 1;
            return add(a_.remote, &info);
        }
        // Remote members of a list without permission are left out silently for an incoming
        // message.
        return 0;
    }

    // ---- Broadcasts ----

    template <typename F>
    void Guarded(const char* what, F body) {
        // Runs one broadcast body so that an unexpected exception is logged under its own text and
        // becomes Failed. A Failed from inside passes through with its status.
        try {
            body();
        } catch (const Failed&) {
            throw;
        } catch (...) {
            QXmta_vFault(QXmta_kModGeneral, QXmta_kEvExceptionCaught, QXmta_kSev17, QXmta_eEXCEPTION, kFn,
                         u"", "%s", what);
            throw Failed{QXmta_eEXCEPTION};
        }
    }

    // The system record and the local server's own broadcast flags, read once per call.
    void ReadLocalServer() {
        if (std::uint32_t rc = services_->GetSystemInfo(a_.handle, &system_); rc != 0)
            Fail(u"QXadd_netGetSystemInfo", "Can't retrieve LocalServerId for Sender " + N(a_.sender), rc);
        QXmta_net_tServerFilter filter;
        QXmta_netReadyServerFilter(&filter);
        filter.netwsrvid = system_.server_id;
        filter.maximum = 1;
        const char16_t* attributes[] = {u"netwsrvid",     u"netwsrvfqdn",      u"netwsrvname",
                                        u"netwbdcstsend", u"netwbdcstreceive", nullptr};
        // Zeroed first, so flags that the query does not fill count as switched off.
        QXmta_net_tServer server{};
        if (QXmta_tStatus rc = QXmta_netGetServerList(&filter, attributes, &server); rc != 0)
            Fail(u"QXmta_netGetServerList", "Can't retrieve ServerInfo for Sender " + N(a_.sender), rc);
        local_send_ = server.netwbdcstsend != 0;
        local_receive_ = server.netwbdcstreceive != 0;
    }

    // Adds a broadcast entry at once, outside Decisions. The job list is handed over only together
    // with a destination, so leaving out the destination also keeps the entry off the job list.
    void AddDirect(QXmta_tList* list, const std::u16string& address, std::uint32_t method,
                   const std::u16string* destination) {
        QXmta_tStatus s = AddIndexed(address.c_str(), list, a_.source_bit, method,
                                     destination == nullptr ? nullptr : destination->c_str(),
                                     destination == nullptr ? nullptr : a_.job_list);
        if (s != 0) Fail(u"ulAdd1AddrToExpandedList", N(address), s);
    }

    void LocalBroadcast(const std::u16string& address) {
        // The caller's flag makes this broadcast happen once, across source lists too if they
        // share the flag. Without a flag there is no way to tell, so nothing is added.
        if (a_.broadcast_out == nullptr || *a_.broadcast_out != 0) return;
        *a_.broadcast_out = 1;
        AddDirect(a_.local, address, 2, nullptr);
        // The partner gets a copy only of a broadcast that starts here. A GR broadcast below is
        // also forwarded when it is incoming, as long as it was not relayed.
        if (a_.relayed == 0 && !incoming_) ForwardToPartner(false);
    }

    void GrBroadcast(const std::u16string& address) {
        if (a_.gr_broadcast_out == nullptr || *a_.gr_broadcast_out != 0) return;
        *a_.gr_broadcast_out = 1;
        AddDirect(a_.local, address, 11, nullptr);
        if (a_.relayed == 0) ForwardToPartner(true);
    }

    // The partner's own form of a local (z) or GR (b) broadcast, to its SMTP FQDN.
    void ForwardToPartner(bool gr) {
        std::uint32_t partner_id = 0;
        std::u16string partner_name;
        // Having no partner is normal. This and the lookups that follow return quietly on failure,
        // so a missing partner copy does not stop the local broadcast already added.
        if (services_->GetGrPartnerInfo(a_.handle, &partner_id, &partner_name) != 0 || partner_id == 0)
            return;
        std::u16string fqdn;
        std::uint32_t location = 0;
        if (services_->GetSMTPInfo(a_.handle, partner_id, &fqdn, &location) != 0) return;
        SystemInfo system;
        if (services_->GetSystemInfo(a_.handle, &system) != 0) return;
        std::u16string made, typed, address;
        // The GR and local forms use different mailboxes, and each address is made as one type and
        // then switched to the other: a GR broadcast ends as kTypeB, a local one as kTypeZ.
        const std::u16string& mbox = gr ? system.gr_bcast_mbox : system.bcast_mbox;
        if (services_->MakeAddress(a_.handle, mbox.c_str(), gr ? kTypeZ : kTypeB, &made) != 0) return;
        if (services_->SetType(made.c_str(), gr ? kTypeB : kTypeZ, &typed) != 0) return;
        // The host becomes the partner's location number as text, 7 giving "7", so the address
        // names the partner's site instead of this one.
        if (services_->SetComponent(typed.c_str(), kAddressComponentHost,
                                    qx::text::FormatUInt(location).c_str(), &address) != 0)
            return;
        AddDirect(a_.remote, address, 8, &fqdn);
        if (a_.partner_count != nullptr) *a_.partner_count += 2;
        if (a_.no_remote != nullptr) *a_.no_remote = 0;
    }

    // The broadcast-receive flag of the sender's server (1 for a message of this server).
    bool SenderReceives() {
        if (!incoming_) return true;
        const char16_t* attributes[] = {u"netwsrvid", u"netwbdcstsend", u"netwbdcstreceive", nullptr};
        QXmta_net_tServer server{};
        // For an incoming message an unknown sender server fails the list, since permission to
        // deliver the broadcast cannot be decided without its record.
        if (AddressToServerInfo(attributes, a_.sender.c_str(), &server) != 0)
            Fail(u"AddressToServerInfo",
                 "In the process of finding the current server's global var NetworkBroadcastReceive, Sender "
                 "Address = " +
                     N(a_.sender));
        return server.netwbdcstreceive != 0;
    }

    // The protocol of the connection from the local server to "destination".
    std::int32_t Protocol(std::uint32_t destination) {
        QXmta_net_tConnectionFilter filter;
        QXmta_netReadyServerConnectionFilter(&filter);
        filter.sourcesrvid = system_.server_id;
        filter.destsrvid = destination;
        filter.maximum = 1;
        const char16_t* attributes[] = {u"netwprotocol", nullptr};
        QXmta_net_tServerConnection connection{};
        // Throws the bare status, not Failed. Callers must catch QXmta_tStatus and report it;
        // otherwise Guarded would turn it into a general exception.
        if (QXmta_tStatus rc = QXmta_netGetServerConnectionList(&filter, attributes, &connection); rc != 0)
            throw rc;
        return connection.netwprotocol;
    }

    void LocationBroadcast(const std::u16string& address, DeliveryInfo* info, Decisions* d) {
        const bool sender_receives = SenderReceives();
        if (services_->IsAddressLocal(a_.handle, address.c_str()) == 1) {
            // An incoming broadcast to this location needs the receive flag of both the local and
            // the sender's server; if either is off, the address is recorded as invalid.
            if (incoming_ && !(local_receive_ && sender_receives)) {
                d->invalid = true;
                return;
            }
            if (a_.location_broadcast_out != nullptr) *a_.location_broadcast_out = 1;
            d->local = true;
            if (a_.relayed == 0) {
                d->remote = true;
                if (a_.partner_count != nullptr) *a_.partner_count += 2;
            }
            return;
        }
        const char16_t* attributes[] = {u"netwsrvid",     u"netwsrvname",      u"netwsrvfqdn",
                                        u"netwbdcstsend", u"netwbdcstreceive", nullptr};
        QXmta_net_tServer server{};
        if (QXmta_tStatus rc = AddressToServerInfo(attributes, address.c_str(), &server); rc != 0)
            Fail(u"AddressToServerInfo", N(address), rc);
        // A location broadcast that came in is not passed on to other servers.
        if (incoming_) return;
        // When this server may not send broadcasts, the address becomes invalid, so the sender's
        // message is not lost without a trace.
        if (!local_send_) {
            d->invalid = true;
            return;
        }
        bool remote = server.netwbdcstsend != 0;
        if (remote && a_.no_remote != nullptr && *a_.no_remote == 1) *a_.no_remote = 0;
        std::int32_t protocol = 0;
        try {
            protocol = Protocol(server.netwsrvid);
        } catch (QXmta_tStatus rc) {
            QXmta_vTrace(QXmta_kModGeneral,
                         "Can't find a protocol for a Location Specific Bcast Message.....skipped");
            Fail(u"QXmta_netGetServerConnectionList",
                 "Can't find a protocol for a Location Specific Bcast Message.....skipped", rc);
        }
        const std::string name = Narrow(server.netwsrvname);
        if (server.netwbdcstsend == 0) {
            remote = false;
            d->invalid = true;
            QXmta_vTrace(QXmta_kModGeneral,
                         "Send Network Message to Remote Site Disabled for server %s, NDN generated",
                         name.c_str());
            Report(kFn, QXmta_kSev33, 0, u"!CanSendNBcastToRemote",
                   "Send Network Broadcast to server " + name + " disabled, NDN generated");
        } else if (protocol == 2) {
            // Protocol 2 becomes method 4 with the destination id already in info. Protocol 4
            // becomes method 8 and takes the server's FQDN instead. CarryOut uses these changed
            // values for the remote entry.
            info->method = 4;
        } else if (protocol == 4) {
            info->method = 8;
            info->destination_id = server.netwsrvfqdn;
        } else {
            remote = false;
            d->invalid = true;
            QXmta_vTrace(QXmta_kModGeneral,
                         "Can't find destination site OR AMIS protocol for a Location Specific "
                         "Bcast Message.....skipped + NDN returned");
        }
        if (remote) {
            if (a_.location_broadcast_sent != nullptr) *a_.location_broadcast_sent = 1;
            d->remote = true;
        }
        QXmta_vTrace(QXmta_kModGeneral, "Location Bcast Address = %s with Protocol = %u processed",
                     N(address).c_str(), static_cast<unsigned>(protocol));
    }

    // An n address for "location", made as "made_as" and then given type n.
    std::u16string MakeNetworkAddress(const std::u16string& location, std::uint32_t made_as) {
        // Each step works on the result of the one before: make with an empty mailbox, change the
        // type, set the host. A failure at any step ends the list.
        std::u16string made, typed, address;
        if (services_->MakeAddress(a_.handle, u"", made_as, &made) != 0 ||
            services_->SetType(made.c_str(), kTypeN, &typed) != 0)
            Fail(u"QXadd_SetType", "Error in setting types");
        if (std::uint32_t rc =
                services_->SetComponent(typed.c_str(), kAddressComponentHost, location.c_str(), &address);
            rc != 0)
            Fail(u"QXadd_SetComponent", N(location), rc);
        return address;
    }

    void NetworkBroadcast(const std::u16string& address, const DeliveryInfo& info) {
        if (a_.network_broadcast_out != nullptr && *a_.network_broadcast_out != 0) {
            if (a_.relayed == 0) *a_.network_broadcast_out = 0;
            return;
        }
        auto set_outs = [&] {
            if (a_.network_broadcast_out != nullptr) *a_.network_broadcast_out = 1;
            // Also marks the local broadcast as done, so later single local users and local
            // broadcasts are not added on top of the network broadcast.
            if (a_.broadcast_out != nullptr) *a_.broadcast_out = 1;
        };
        if (incoming_) {
            // An incoming network broadcast is delivered here only if both servers allow
            // receiving. Otherwise it is dropped silently, with no invalid entry and no flag set.
            if (!(local_receive_ && SenderReceives())) return;
            // One address at the prime location stands for all local delivery; the servers are not
            // walked for an incoming message.
            std::u16string local = MakeNetworkAddress(qx::text::FormatUInt(system_.prime_location), kTypeB);
            AddDirect(a_.local, local, info.method, nullptr);
            set_outs();
            return;
        }
        set_outs();
        std::uint32_t count = 0;
        if (QXmta_tStatus rc = QXmta_netNetworkCount(1, &count); rc != 0 || count == 0) {
            Report(kFn, QXmta_kSev33, rc, u"QXmta_netNetworkCount",
                   "Server count unreadable, one server assumed");
            count = 1;
        }
        // One zeroed slot for each counted server. Slots the query does not fill keep id 0 and are
        // skipped in the loop.
        std::vector<QXmta_net_tServer> servers(count);
        QXmta_net_tServerFilter filter;
        QXmta_netReadyServerFilter(&filter);
        filter.customerid = 1;
        // The filter field holds 16 bits, so larger counts are capped instead of wrapping: of
        // 70000 servers, 65535 are requested and the last 4465 slots stay zero.
        filter.maximum = static_cast<std::uint16_t>(count > 0xFFFF ? 0xFFFF : count);
        const char16_t* attributes[] = {u"netwsrvid",     u"netwsrvname",      u"netwsrvfqdn",
                                        u"netwbdcstsend", u"netwbdcstreceive", nullptr};
        if (QXmta_tStatus rc = QXmta_netGetServerList(&filter, attributes, servers.data()); rc != 0)
            Fail(u"QXmta_netGetServerList", "Server count " + std::to_string(count), rc);
        for (const QXmta_net_tServer& server : servers) {
            if (server.netwsrvid == 0) continue;  // fewer servers than counted
            // Method and destination are this server's own: the local server keeps
            // the broadcast's method, which enters no job list.
            std::uint32_t method = info.method;
            std::int32_t protocol = 0;
            // The send flag and protocol apply to other servers only. A server with sending off or
            // with a protocol other than 2 or 4 is passed over without an invalid entry, unlike in
            // LocationBroadcast.
            if (server.netwsrvid != system_.server_id) {
                if (server.netwbdcstsend == 0) continue;
                try {
                    protocol = Protocol(server.netwsrvid);
                } catch (QXmta_tStatus rc) {
                    Fail(u"QXmta_netGetServerConnectionList", std::to_string(server.netwsrvid), rc);
                }
                if (protocol == 2)
                    method = 4;
                else if (protocol == 4)
                    method = 8;
                else
                    continue;
                QXmta_vTrace(
                    QXmta_kModGeneral,
                    "Netwide Bcast Address = %s with Protocol = %u processed, local server = %u, dest "
                    "server = %u",
                    N(address).c_str(), static_cast<unsigned>(protocol), system_.server_id, server.netwsrvid);
            }
            QXmta_net_tLocationFilter lfilter;
            QXmta_netReadyLocationFilter(&lfilter);
            lfilter.netwsrvid = server.netwsrvid;
            // One location is enough, since it only supplies the host part of the address made for
            // this server.
            lfilter.maximum = 1;
            const char16_t* lattributes[] = {u"locationid", nullptr};
            QXmta_net_tLocation location{};
            QXmta_net_tLocation* locations[] = {&location};
            if (QXmta_tStatus rc = QXmta_netGetLocationList(&lfilter, lattributes, locations); rc != 0)
                Fail(u"QXmta_netGetLocationList", std::to_string(server.netwsrvid), rc);
            const std::u16string made = MakeNetworkAddress(location.locationid, kTypeN);
            if (a_.location_broadcast_out != nullptr) *a_.location_broadcast_out = 0;
            DeliveryInfo made_info;
            std::uint32_t rc = services_->GetDeliveryInfo(a_.handle, made.c_str(), &made_info);
            if (rc != 0 && rc != kInsufficientData) Fail(u"QXadd_GetAdrDeliveryInfo", N(made), rc);
            // Method 8 needs the server's FQDN as destination, as in LocationBroadcast; other
            // methods use the id the address services gave for the made address.
            std::u16string destination =
                method == 8 ? std::u16string(server.netwsrvfqdn) : made_info.destination_id;
            if (services_->IsAddressLocal(a_.handle, made.c_str()) != 0) {
                AddDirect(a_.local, made, method, nullptr);
                if (a_.relayed == 0) {
                    AddDirect(a_.remote, made, method, &destination);
                    if (a_.partner_count != nullptr) *a_.partner_count += 2;
                }
                QXmta_vTrace(QXmta_kModGeneral,
                             "Netwide Bcast Address Added to pMDSLocalExpRecipsList, Address = %s",
                             N(made).c_str());
            } else if (local_send_) {
                AddDirect(a_.remote, made, method, &destination);
                if (a_.no_remote != nullptr) *a_.no_remote = 0;
                QXmta_vTrace(
                    QXmta_kModGeneral,
                    "Netwide Bcast Address Added to pMDSRemoteExpRecipsList, Address = %s, Destination = %s, "
                    "Protocol = %x",
                    N(made).c_str(), N(destination).c_str(), method);
            }
        }
    }

  public:
    // Static and given its connection, so the router can use its open one while the free function
    // brings its own. Returns 0 when the search completed, and only then writes not_found: 1 for
    // no matching user, 0 for at least one.
    static std::uint32_t CheckGrRecipientOn(DirClient* client, unsigned connect_status,
                                            const std::u16string& mailbox, const std::u16string& location,
                                            std::uint32_t* not_found) {
        if (client == nullptr || connect_status != 0) {
            // Ensures a nonzero result even when there is no client but the status passed in is 0.
            std::uint32_t status = connect_status != 0 ? connect_status : QXmta_eFAILED;
            QXmta_vFault(QXmta_kModGeneral, QXmta_kEvGRStep, QXmta_kSev17, status, u"CheckGrRecipient",
                         u"objLDAPClient.Connect", nullptr);
            return status;
        }
        if (!IsDigitString(mailbox.c_str()) || !IsDigitString(location.c_str())) {
            // Only digits name a mailbox and a location: anything else would widen the search.
            QXmta_vFault(QXmta_kModGeneral, QXmta_kEvGRStep, QXmta_kSev17, QXmta_eBAD_ARGUMENT,
                         u"CheckGrRecipient", u"digits", "%s, %s", N(mailbox).c_str(), N(location).c_str());
            return QXmta_eBAD_ARGUMENT;
        }
        const std::u16string filter =
            u"(&(objectclass=QUORVANEUSER)(|(entrytype=40)(entrytype=256))(customerid=1)"
            u"(usermailboxnum=" +
            EscapeFilterValue(mailbox) + u")(locationid=" + EscapeFilterValue(location) + u"))";
        std::vector<DirEntry> entries;
        unsigned rc = client->Search(filter, {u"entrytype"}, u"", &entries);
        // One match answers the question, so a search stopped at its limit is still valid.
        if (rc != 0 && rc != kDirSearchLimitReached) {
            QXmta_vFault(QXmta_kModGeneral, QXmta_kEvGRStep, QXmta_kSev17, rc, u"CheckGrRecipient",
                         u"objLDAPClient.Search", nullptr);
            return rc;
        }
        *not_found = entries.empty() ? 1 : 0;
        return 0;
    }

  private:
    // A reference, so the arguments must outlive the router. Many of its pointers are optional and
    // are tested before use.
    const Do1SrcArgs& a_;
    AddressServices* services_;
    std::unique_ptr<DirClient> client_;
    unsigned connect_status_ = 0;
    // Starts from the arguments and turns false once a partner entry is found; it is not set back
    // during the call.
    bool incoming_ = false;
    std::uint32_t initial_count_ = 0;
    // Belongs to the router until Run either destroys it or stores it in the caller's source
    // pointer.
    QXadd_tAddressList* rebuilt_ = nullptr;
    WorkingListIndex index_;
    bool local_send_ = false, local_receive_ = false;
    SystemInfo system_;
};

}  // namespace

QXmta_tStatus QXmta_ulDo1SrcRecips(const Do1SrcArgs& args) {
    // Keeps exceptions from leaving the function, including those thrown before the loop in Run,
    // such as while the directory client is being made.
    try {
        return Router(args).Run();
    } catch (...) {
        QXmta_vFault(QXmta_kModGeneral, QXmta_kEvExceptionCaught, QXmta_kSev17, QXmta_eEXCEPTION, kFn, u"",
                     "Unexpected exception");
        return QXmta_eEXCEPTION;
    }
}

// The same check for callers without a router. It opens a connection for this one question; a
// client that cannot be made counts as a failed connection. not_found must point to a variable and
// keeps its value on failure.
QXmta_tStatus CheckGrRecipient(const std::u16string& mailbox, const std::u16string& location,
                               std::uint32_t* not_found) {
    std::unique_ptr<DirClient> client = MakeDirClient();
    unsigned status = client == nullptr ? QXmta_eFAILED : client->Connect();
    return Router::CheckGrRecipientOn(client.get(), status, mailbox, location, not_found);
}

}  // namespace qx::transfer
