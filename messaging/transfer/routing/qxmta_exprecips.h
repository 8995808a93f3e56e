// The working lists of one recipient expansion and the transfer agent's job
// list: elements, the additions that merge recipients by key, the transfer of
// a working list into an address list for the message header, and the check
// for a network or location broadcast among a stored message's recipients.
//
// Thread-safety: the working lists live on the expanding thread; the job list
// belongs to the transfer agent, which must leave it alone while an expansion
// runs. Ownership: the lists copy what is added.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "messaging/transfer/qxmta_list.h"
#include "messaging/transfer/qxmta_status.h"

struct QXadd_tAddressList;

// Named limits (UTF-16 units with the terminator).
inline constexpr std::size_t QXmta_kExpKeyUnits = 512;
inline constexpr std::size_t QXmta_kExpAddressUnits = 512;
inline constexpr std::size_t QXmta_kJobDestUnits = 257;  // 256 characters
inline constexpr std::uint32_t QXmta_kExpRecipBytes = 2050;

// Source bits of a working-list element.
inline constexpr std::uint8_t QXmta_kSrcTo = 1;
inline constexpr std::uint8_t QXmta_kSrcCc = 2;
inline constexpr std::uint8_t QXmta_kSrcBcc = 4;

// Flags of the final lists' adds: refuse duplicates, keep "|p", "|x", "|n", "|k".
inline constexpr std::uint32_t QXmta_kFinalListFlags = 0xB1001;

// One working-list element. Both list keys are "key".
struct QXmta_tExpRecip {
    char16_t key[QXmta_kExpKeyUnits];          // mailbox "@" host, A-Z lowered
    char16_t address[QXmta_kExpAddressUnits];  // as first added
    std::uint8_t source;                       // OR of QXmta_kSrc*
    std::uint8_t spare;
};
static_assert(sizeof(QXmta_tExpRecip) == QXmta_kExpRecipBytes);
static_assert(offsetof(QXmta_tExpRecip, key) == 0);
static_assert(offsetof(QXmta_tExpRecip, address) == 1024);
static_assert(offsetof(QXmta_tExpRecip, source) == 2048);

// One job-list element. DO NOT CHANGE: the transfer agent reads it byte for byte.
struct QXmta_tJobDest {
    char16_t key[QXmta_kJobDestUnits];          // 0: the destination, A-Z lowered
    char16_t destination[QXmta_kJobDestUnits];  // 514
    std::uint32_t method;                       // 1028: delivery method 4 to 9
};
static_assert(sizeof(QXmta_tJobDest) == 1032);
static_assert(offsetof(QXmta_tJobDest, key) == 0);
static_assert(offsetof(QXmta_tJobDest, destination) == 514);
static_assert(offsetof(QXmta_tJobDest, method) == 1028);

namespace qx::transfer {

// A hash index of working-list elements by key, kept beside the chains while
// one routing call adds to them (nothing else changes the lists meanwhile),
// so that finding an element does not walk its list. A list is indexed from
// its elements at its first use.
class WorkingListIndex {
  public:
    // Room for "more" elements beyond what a list holds at its first use, so
    // that a list of known size is never rehashed while it fills.
    void Expect(std::size_t more) { expected_ = more; }
    void* Find(QXmta_tList* list, const char16_t* key);
    // Appends the element of "key" and "address" (source bits 0) to "list"
    // after its last element; null on failure.
    void* Append(QXmta_tList* list, std::u16string_view key, std::u16string_view address);

  private:
    // Open addressing with linear probing: the key's hash beside the stored
    // element (the key stays inside the element, no copy per recipient), so a
    // probe reads one slot and an element only when the hashes agree.
    struct Slot {
        std::size_t hash = 0;
        void* element = nullptr;
    };
    struct Entry {
        std::vector<Slot> slots;  // a power of two, at most half used
        std::size_t used = 0;
        void* last = nullptr;
    };
    Entry& For(QXmta_tList* list);
    static Slot* Probe(Entry& e, std::size_t hash, std::u16string_view key);
    static void Insert(Entry& e, std::size_t hash, void* element);
    std::unordered_map<QXmta_tList*, Entry> lists_;
    std::size_t expected_ = 0;
};

// Creates a working list (2050-byte elements keyed at 0). 54152 on failure.
QXmta_tStatus CreateWorkingList(QXmta_tList** list);

// Adds "address" to "list" unless its key is there, ORs "source" into the
// element; with a destination and a job list also AddJobList. 0, 54152 when
// no element can be added or the address is too long, or AddJobList's result.
QXmta_tStatus ulAdd1AddrToExpandedList(const char16_t* address, QXmta_tList* list, std::uint8_t source,
                                       std::uint32_t method, const char16_t* destination,
                                       QXmta_tList* job_list, WorkingListIndex* index = nullptr);

// The stored element with "key", or the copy of "element" just appended (null
// when the append fails).
void* QXmta_pvListAddNodeOnlyIfNotExist(QXmta_tList* list, const char16_t* key, const void* element);

// Records "destination" for "method" in the job list once; methods outside 4
// to 9 add nothing. 54152 when the entry cannot be added or the destination
// is longer than 256 characters (it is never cut).
QXmta_tStatus AddJobList(std::uint32_t method, const char16_t* destination, QXmta_tList* job_list);

// Writes every element into "out" with "|k" set to its source bits; "*count"
// grows by the addresses added. 0, 54154 on failure.
QXmta_tStatus TransferFromMDSList2AddList(QXmta_tList* list, QXadd_tAddressList* out, std::uint16_t* count);

// 0 when the first broadcast address of the stored message's To, CC, BCC
// lists (in that order) has type n, 1 for type o, 55507 when there is none,
// 54154 on failure. "unused" is ignored.
QXmta_tStatus KWaddressInOrigTOCCBCCList(const void* unused, const char16_t* folder_path,
                                         const char16_t* message_name);

}  // namespace qx::transfer
