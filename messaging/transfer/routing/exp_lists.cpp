// The working lists and the job list of one recipient expansion.
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "messaging/transfer/address_seam.h"
#include "messaging/transfer/mta_list_internal.h"
#include "messaging/transfer/mta_text.h"
#include "messaging/transfer/qxmta_report.h"
#include "messaging/transfer/routing/msg_store.h"
#include "messaging/transfer/routing/qxmta_exprecips.h"
#include "platform/text/text.h"

namespace qx::transfer {
namespace {

std::atomic<CQXmtaMsgLibrary*> g_library{nullptr};

constexpr char16_t kFnAdd[] = u"ulAdd1AddrToExpandedList";
constexpr char16_t kFnTransfer[] = u"TransferFromMDSList2AddList";
constexpr char16_t kStepAddNode[] = u"QXmta_pvListAddNode";

std::u16string Lowered(std::u16string s) {
    for (char16_t& c : s)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return s;
}

std::size_t Length(const char16_t* s) {
    return s == nullptr ? 0 : std::char_traits<char16_t>::length(s);
}

// The element key: mailbox part "@" host part, lowered. False when either part
// cannot be read.
bool BuildKey(const char16_t* address, std::u16string* key) {
    AddressServices* services = GetAddressServices();
    if (services == nullptr) return false;
    std::u16string mailbox, host;
    if (services->GetComponent(address, kAddressComponentMailbox, &mailbox) != 0) return false;
    if (services->GetComponent(address, kAddressComponentHost, &host) != 0) host.clear();
    *key = Lowered(mailbox + u"@" + host);
    return true;
}

}  // namespace

CQXmtaMsgLibrary* GetMsgLibrary() {
    return g_library.load();
}

CQXmtaMsgLibrary* SetMsgLibrary(CQXmtaMsgLibrary* library) {
    return g_library.exchange(library);
}

namespace {

std::size_t KeyHashOf(std::u16string_view key) {
    return std::hash<std::u16string_view>{}(key);
}

std::u16string_view KeyOf(const void* element) {
    return static_cast<const QXmta_tExpRecip*>(element)->key;
}

}  // namespace

WorkingListIndex::Slot* WorkingListIndex::Probe(Entry& e, std::size_t hash, std::u16string_view key) {
    const std::size_t mask = e.slots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        Slot& s = e.slots[i];
        if (s.element == nullptr || (s.hash == hash && KeyOf(s.element) == key)) return &s;
    }
}

void WorkingListIndex::Insert(Entry& e, std::size_t hash, void* element) {
    if ((e.used + 1) * 2 > e.slots.size()) {
        std::vector<Slot> old(e.slots.size() * 2);
        old.swap(e.slots);
        for (const Slot& s : old)
            if (s.element != nullptr) *Probe(e, s.hash, KeyOf(s.element)) = s;
    }
    Slot* s = Probe(e, hash, KeyOf(element));
    if (s->element != nullptr) return;  // the first element of a key stays the one found
    *s = Slot{hash, element};
    ++e.used;
}

WorkingListIndex::Entry& WorkingListIndex::For(QXmta_tList* list) {
    auto [it, inserted] = lists_.try_emplace(list);
    Entry& e = it->second;
    if (inserted) {
        std::size_t size = 16;
        while (size < 2 * (QXmta_ulListHowMany(list) + expected_ + 1)) size *= 2;
        e.slots.resize(size);
        for (void* p = QXmta_pvListGetFirst(list); p != nullptr; p = QXmta_pvListGetNext(p)) {
            Insert(e, KeyHashOf(KeyOf(p)), p);
            e.last = p;
        }
    }
    return e;
}

void* WorkingListIndex::Find(QXmta_tList* list, const char16_t* key) {
    Entry& e = For(list);
    const std::u16string_view k = key;
    return Probe(e, KeyHashOf(k), k)->element;
}

void* WorkingListIndex::Append(QXmta_tList* list, std::u16string_view key, std::u16string_view address) {
    Entry& e = For(list);
    // Written in place into the zeroed element: of its 2,050 bytes only the
    // two texts are touched.
    void* copy = ListAddFilledNodeAfter(list, e.last, [&](void* p) {
        auto* element = static_cast<QXmta_tExpRecip*>(p);
        std::memcpy(element->key, key.data(), key.size() * sizeof(char16_t));
        std::memcpy(element->address, address.data(), address.size() * sizeof(char16_t));
    });
    if (copy != nullptr) {
        Insert(e, KeyHashOf(key), copy);
        e.last = copy;
    }
    return copy;
}

QXmta_tStatus CreateWorkingList(QXmta_tList** list) {
    // Pooled: filled and dropped within one routing call.
    return CreatePooledList(list, QXmta_kExpRecipBytes, 0, 0) == 0 ? 0 : QXmta_eNO_MEMORY;
}

void* QXmta_pvListAddNodeOnlyIfNotExist(QXmta_tList* list, const char16_t* key, const void* element) {
    void* found = QXmta_pvListFindFirst(list, key);
    return found != nullptr ? found : QXmta_pvListAddNode(list, element);
}

QXmta_tStatus AddJobList(std::uint32_t method, const char16_t* destination, QXmta_tList* job_list) {
    if (method < 4 || method > 9) return 0;
    std::size_t length = Length(destination);
    if (length >= QXmta_kJobDestUnits) {
        // Cutting it would send the job elsewhere.
        QXmta_vFault(QXmta_kModGeneral, QXmta_kEvCallFailed, QXmta_kSev33, QXmta_eNO_MEMORY, kFnAdd,
                     u"destination too long", "%s,%u", Narrow(destination).c_str(), method);
        return QXmta_eNO_MEMORY;
    }
    QXmta_tJobDest entry{};
    std::u16string key = Lowered(std::u16string(destination, length));
    std::memcpy(entry.key, key.data(), length * sizeof(char16_t));
    std::memcpy(entry.destination, destination, length * sizeof(char16_t));
    entry.method = method;
    for (void* p = QXmta_pvListFindFirst(job_list, entry.key); p != nullptr;
         p = QXmta_pvListFindNext(job_list, p, entry.key)) {
        if (static_cast<const QXmta_tJobDest*>(p)->method == method) return 0;
    }
    if (QXmta_pvListAddNode(job_list, &entry) == nullptr) {
        QXmta_vFault(QXmta_kModGeneral, QXmta_kEvCallFailed, QXmta_kSev33, QXmta_eNO_MEMORY, kFnAdd,
                     kStepAddNode, "%s,%u", Narrow(destination).c_str(), method);
        return QXmta_eNO_MEMORY;
    }
    return 0;
}

QXmta_tStatus ulAdd1AddrToExpandedList(const char16_t* address, QXmta_tList* list, std::uint8_t source,
                                       std::uint32_t method, const char16_t* destination,
                                       QXmta_tList* job_list, WorkingListIndex* index) {
    std::u16string key;
    std::size_t length = Length(address);
    void* stored = nullptr;
    if (list != nullptr && length < QXmta_kExpAddressUnits && BuildKey(address, &key) &&
        key.size() < QXmta_kExpKeyUnits) {
        if (index == nullptr) {
            QXmta_tExpRecip element{};
            std::memcpy(element.key, key.data(), key.size() * sizeof(char16_t));
            std::memcpy(element.address, address, length * sizeof(char16_t));
            stored = QXmta_pvListAddNodeOnlyIfNotExist(list, element.key, &element);
        } else {
            stored = index->Find(list, key.c_str());
            if (stored == nullptr) stored = index->Append(list, key, std::u16string_view(address, length));
        }
    }
    if (stored == nullptr) {
        QXmta_vFault(QXmta_kModGeneral, QXmta_kEvCallFailed, QXmta_kSev33, QXmta_eNO_MEMORY, kFnAdd,
                     kStepAddNode, "%s,%u", Narrow(address).c_str(), unsigned{source});
        return QXmta_eNO_MEMORY;
    }
    static_cast<QXmta_tExpRecip*>(stored)->source |= source;
    if (destination != nullptr && job_list != nullptr) return AddJobList(method, destination, job_list);
    return 0;
}

QXmta_tStatus TransferFromMDSList2AddList(QXmta_tList* list, QXadd_tAddressList* out, std::uint16_t* count) {
    AddressServices* services = GetAddressServices();
    // The addresses with their "|k" first, then one batch add: the duplicate
    // check against what the list already holds walks it once, not once per
    // address (a message to 65,535 recipients).
    std::vector<std::u16string> addresses;
    addresses.reserve(QXmta_ulListHowMany(list));
    for (void* p = QXmta_pvListGetFirst(list); p != nullptr; p = QXmta_pvListGetNext(p)) {
        const auto* element = static_cast<const QXmta_tExpRecip*>(p);
        std::u16string bits = qx::text::FormatUInt(element->source);
        std::u16string address;
        std::uint32_t rc =
            services == nullptr
                ? kAddressUnavailable
                : services->SetComponent(element->address, kAddressComponentKeep, bits.c_str(), &address);
        if (rc != 0) {
            QXmta_vFault(QXmta_kModGeneral, QXmta_kEvCallFailed, QXmta_kSev33, rc, kFnTransfer,
                         u"QXadd_SetComponent", "%s", Narrow(element->address).c_str());
            return QXmta_eSTEP_FAILED;
        }
        addresses.push_back(std::move(address));
    }
    if (addresses.empty()) return 0;
    std::vector<std::uint32_t> statuses;
    services->AddAddressesToList(out, addresses, QXmta_kFinalListFlags, &statuses);
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        const std::uint32_t rc = statuses[i];
        if (rc == 0) {
            if (count != nullptr) ++*count;
        } else if (rc != 55521) {
            QXmta_vFault(QXmta_kModGeneral, QXmta_kEvCallFailed, QXmta_kSev33, rc, kFnTransfer,
                         u"QXadd_AddAddressToList", "%s,%x,%x,%d", Narrow(addresses[i].c_str()).c_str(),
                         QXmta_kFinalListFlags, static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(out)),
                         count == nullptr ? 0 : int{*count});
            return QXmta_eSTEP_FAILED;
        }
    }
    return 0;
}

}  // namespace qx::transfer
