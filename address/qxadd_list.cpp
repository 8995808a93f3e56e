#include "address/qxadd_list.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>

#include "address/qxadd_address.h"
#include "address/qxadd_fault.h"
#include "platform/text/text.h"

namespace {

using List = QXadd_tAddressList;
constexpr char16_t kSep = kQXadd_ListSeparator;

int g_fail_at = 0;  // the allocation that fails, counted down; 0 none

bool AllocationFails() {
    if (g_fail_at <= 0) return false;
    return --g_fail_at == 0;
}

void* Allocate(std::size_t bytes) {
    return AllocationFails() ? nullptr : std::malloc(bytes);
}
void* Reallocate(void* block, std::size_t bytes) {
    return AllocationFails() ? nullptr : std::realloc(block, bytes);
}

std::size_t UsedUnits(const List* l) {
    return static_cast<std::size_t>(l->end - l->buffer);
}
std::uint32_t UsedBytes(const List* l) {
    return static_cast<std::uint32_t>(UsedUnits(l) * sizeof(char16_t));
}

void ResetCursor(List* l) {
    l->current = l->buffer;
    l->next = l->buffer;
    l->current_index = 0;
}

// Grows the buffer to "new_size" bytes, zeroing the new part and rebasing the
// pointers. False (list unchanged) when the heap refuses.
bool Grow(List* l, std::uint32_t new_size) {
    if (new_size <= l->size) return true;
    auto* moved = static_cast<char16_t*>(Reallocate(l->buffer, new_size));
    if (moved == nullptr) return false;
    std::memset(reinterpret_cast<char*>(moved) + l->size, 0, new_size - l->size);
    l->end = moved + (l->end - l->buffer);
    l->current = moved + (l->current - l->buffer);
    l->next = moved + (l->next - l->buffer);
    l->buffer = moved;
    l->free_bytes += new_size - l->size;
    l->size = new_size;
    return true;
}

// Size after growing in whole steps until "needed" free bytes fit, and by at
// least half the buffer: a list filled one address at a time is copied a
// logarithmic number of times, not once per step (65,535 recipients).
std::uint32_t SteppedSize(const List* l, std::size_t needed) {
    if (l->free_bytes >= needed) return l->size;
    const std::uint64_t grow = std::max<std::uint64_t>(needed - l->free_bytes, l->size / 2);
    const std::uint64_t steps = (grow + kQXadd_ListStepBytes - 1) / kQXadd_ListStepBytes;
    return static_cast<std::uint32_t>(l->size + steps * kQXadd_ListStepBytes);
}

// End of the entry starting at "p": its carriage return or the list's end.
char16_t* EntryEnd(const List* l, char16_t* p) {
    while (p < l->end && *p != kSep) ++p;
    return p;
}
// Start of the entry that follows the one at "p", or end.
char16_t* AfterEntry(const List* l, char16_t* p) {
    p = EntryEnd(l, p);
    return p < l->end ? p + 1 : l->end;
}
// Start of the entry before the one at "p" (or of the last entry when "p" is end).
char16_t* BeforeEntry(const List* l, char16_t* p) {
    char16_t* q = p == l->end ? l->end : p - 1;
    while (q > l->buffer && q[-1] != kSep) --q;
    return q;
}

QXadd_tStatus Forward(List* l) {
    if (l->count == 0) {
        ResetCursor(l);
        return QXadd_eADDRESS_LIST_EMPTY;
    }
    if (l->next == l->end) {
        l->current = l->end;
        l->current_index = l->count;
        return QXadd_eEND_OF_LIST;
    }
    l->current = l->next;
    if (l->current_index != l->count) ++l->current_index;
    l->next = AfterEntry(l, l->current);
    return QXadd_eOK;
}

QXadd_tStatus Backward(List* l) {
    if (l->count == 0) {
        ResetCursor(l);
        return QXadd_eADDRESS_LIST_EMPTY;
    }
    if (l->current == l->buffer) {
        l->next = l->buffer;
        l->current_index = 0;
        return QXadd_eSTART_OF_LIST;
    }
    char16_t* old = l->current;
    char16_t* start = BeforeEntry(l, old);
    if (start == l->buffer)
        l->current_index = 1;
    else if (old == l->end)
        l->current_index = l->count;
    else
        --l->current_index;
    l->current = start;
    l->next = old;
    return QXadd_eOK;
}

std::u16string_view CurrentEntry(const List* l) {
    return {l->current, static_cast<std::size_t>(EntryEnd(l, l->current) - l->current)};
}

void CopyOut(std::u16string_view text, char16_t* out) {
    if (text.size() > kQXadd_AddressChars) text = text.substr(0, kQXadd_AddressChars);
    std::memcpy(out, text.data(), text.size() * sizeof(char16_t));
    out[text.size()] = u'\0';
}

QXadd_tStatus CopyCurrent(const List* l, char16_t* out) {
    if (l->count == 0) return QXadd_eADDRESS_LIST_EMPTY;
    if (l->current == l->end) return QXadd_eEND_OF_LIST;
    CopyOut(CurrentEntry(l), out);
    return QXadd_eOK;
}

// The base of an address: its text up to the first "|" or carriage return; a
// personal list (type d) keeps its "|u" value, which names the owner.
std::u16string Base(std::u16string_view address) {
    std::size_t stop = address.find_first_of(u"|\r");
    std::u16string base(address.substr(0, stop));
    if (!address.empty() && address[0] == u'd' && stop != std::u16string_view::npos) {
        std::size_t u = address.find(u"|u");
        if (u != std::u16string_view::npos && address.find(kSep) > u) {
            std::size_t bar = address.find_first_of(u"|\r", u + 2);
            base += address.substr(u, bar == std::u16string_view::npos ? std::u16string_view::npos : bar - u);
        }
    }
    return base;
}

// "a" starts with "b" over the length of "b", without regard to case.
bool PrefixNoCase(std::u16string_view a, std::u16string_view b) {
    return a.size() >= b.size() && qx::text::EqualsNoCase(a.substr(0, b.size()), b);
}

// Places the cursor so that the next forward step lands on entry "target".
void PlaceBeforeForward(List* l, std::uint16_t target) {
    if (target <= 1) {
        ResetCursor(l);
        return;
    }
    // Start of entry target - 1, walked from the nearest known place.
    std::uint16_t want = target - 1;
    char16_t* p;
    std::uint16_t at;
    std::uint32_t from_start = want - 1;
    std::uint32_t from_end = l->count - want;
    bool cursor_ok = l->current != l->end && l->current_index >= 1;
    std::uint32_t from_cursor =
        cursor_ok ? static_cast<std::uint32_t>(std::abs(static_cast<int>(want) - l->current_index))
                  : 0xFFFFFFFF;
    if (from_cursor <= from_start && from_cursor <= from_end) {
        p = l->current;
        at = l->current_index;
    } else if (from_start <= from_end) {
        p = l->buffer;
        at = 1;
    } else {
        p = BeforeEntry(l, l->end);
        at = l->count;
    }
    while (at < want) {
        p = AfterEntry(l, p);
        ++at;
    }
    while (at > want) {
        p = BeforeEntry(l, p);
        --at;
    }
    l->current = p;
    l->current_index = want;
    l->next = AfterEntry(l, p);
}

// Places the cursor so that the next backward step lands on entry "target".
void PlaceBeforeBackward(List* l, std::uint16_t target) {
    if (target >= l->count) {
        l->current = l->end;
        l->next = l->end;
        l->current_index = l->count;
        return;
    }
    PlaceBeforeForward(l, target + 1);
    Forward(l);  // now on entry target + 1
}

bool BuildLetters(QXadd_tAddressFilter* f) {
    if (f->type_letters[0] != u'\0') return true;
    if (f->type_mask == 0) return false;
    static constexpr char16_t kAll[] = u"abcdeilmnosuxz";
    static constexpr char16_t kOrder[] = u"mdixbzcaelsuon";
    std::size_t n = 0;
    if (f->type_mask == 65535) {
        for (char16_t c : std::u16string_view(kAll)) f->type_letters[n++] = c;
    } else {
        for (char16_t c : std::u16string_view(kOrder))
            if (f->type_mask & QXadd_TypeOfLetter(c)) f->type_letters[n++] = c;
    }
    f->type_letters[n] = u'\0';
    return n > 0;
}

QXadd_tStatus Search(List* l, QXadd_tAddressFilter* f, char16_t* out, std::uint16_t* position, bool forward) {
    out[0] = u'\0';
    *position = 0;
    if (l->count == 0) return QXadd_eADDRESS_LIST_EMPTY;
    if (f->first_call != 0 || f->kind == QXadd_kFilterByPosition) {
        std::uint16_t target = f->start_position > kQXadd_LastPosition ? l->count : f->start_position;
        if (target == 0 || target > l->count) return QXadd_eINVALID_POSITION;
        if (forward)
            PlaceBeforeForward(l, target);
        else
            PlaceBeforeBackward(l, target);
        f->first_call = 0;
    }
    auto step = [&] { return forward ? Forward(l) : Backward(l); };
    if (f->kind == QXadd_kFilterByPosition) {
        QXadd_tStatus rc = step();
        if (rc != QXadd_eOK) return rc;
    } else if (f->kind == QXadd_kFilterByAddress) {
        std::u16string_view want_text{f->address, QXadd_TextLength(f->address, kQXadd_FilterAddressUnits)};
        if (want_text.empty()) return QXadd_eFILTER_SPEC;
        std::u16string want = Base(want_text);
        for (;;) {
            if (step() != QXadd_eOK) return QXadd_eADDRESS_NOT_FOUND;
            std::u16string have = Base(CurrentEntry(l));
            if (forward ? qx::text::EqualsNoCase(have, want) : PrefixNoCase(have, want)) break;
        }
    } else if (f->kind == QXadd_kFilterByType) {
        if (!BuildLetters(f)) return QXadd_eFILTER_SPEC;
        std::u16string_view letters{f->type_letters,
                                    QXadd_TextLength(f->type_letters, kQXadd_FilterLetterUnits)};
        for (;;) {
            QXadd_tStatus rc = step();
            if (rc != QXadd_eOK) return rc;
            if (letters.find(*l->current) != std::u16string_view::npos) break;
        }
    } else {
        return QXadd_eFILTER_SPEC;
    }
    CopyOut(CurrentEntry(l), out);
    *position = l->current_index;
    return QXadd_eOK;
}

// The form in which "address" is stored under "flags".
std::u16string StoredForm(std::u16string_view address, std::uint32_t flags) {
    if (flags & (QXadd_kAddAsGiven | QXadd_kAddAsGivenNoDuplicate | QXadd_kAddAsGivenReplace))
        return std::u16string(address);
    std::u16string stored = Base(address);
    if (flags == 0 || flags == 1 || address.find(u'|') == std::u16string_view::npos) return stored;
    static constexpr std::uint32_t kOrder[] = {
        QXadd_ccSurname,     QXadd_ccGivenName, QXadd_ccTitle,     QXadd_ccSpokenName, QXadd_ccLocSN,
        QXadd_ccP,           QXadd_ccRecorded,  QXadd_ccListKind,  QXadd_ccF,          QXadd_ccUuid,
        QXadd_ccDelivStatus, QXadd_ctNotifyReq, QXadd_ccAutoLogon, QXadd_ccK,
    };
    for (std::uint32_t bit : kOrder) {
        if ((flags & bit) == 0) continue;
        if (bit == QXadd_ccUuid && address[0] == u'd') continue;
        const char16_t marker[] = {u'|', QXadd_ComponentLetter(bit), u'\0'};
        std::size_t at = address.find(marker);
        if (at == std::u16string_view::npos) continue;
        std::size_t bar = address.find(u'|', at + 2);
        stored += address.substr(at, bar == std::u16string_view::npos ? std::u16string_view::npos : bar - at);
    }
    return stored;
}

// Entry number (1-based) and start of the first entry matching "base" by
// "match"; 0 when none. Walks without touching the cursor.
template <typename Match>
std::uint16_t FindEntry(const List* l, Match match, char16_t** start) {
    char16_t* p = l->buffer;
    for (std::uint16_t i = 1; i <= l->count; ++i) {
        std::u16string_view entry{p, static_cast<std::size_t>(EntryEnd(l, p) - p)};
        if (match(Base(entry))) {
            *start = p;
            return i;
        }
        p = AfterEntry(l, p);
    }
    return 0;
}

QXadd_tStatus GrowFailed(const char* function) {
    return QXadd_FaultReport(function, "realloc returns NULL", QXadd_kFaultEvent, QXadd_eFAILED);
}

// Removes entry "position" (1-based, valid); the cursor stays where the entry stood.
void RemoveAt(List* l, std::uint16_t position) {
    PlaceBeforeForward(l, position);
    Forward(l);
    char16_t* start = l->current;
    char16_t* stop = EntryEnd(l, start);
    if (stop < l->end) {
        ++stop;  // with its following separator
    } else if (start > l->buffer) {
        --start;  // the last of several: with its preceding separator
    }
    std::size_t removed = static_cast<std::size_t>(stop - start);
    std::memmove(start, stop, static_cast<std::size_t>(l->end - stop) * sizeof(char16_t));
    l->end -= removed;
    std::memset(l->end, 0, (removed + 1) * sizeof(char16_t));
    if (l->current > l->end) l->current = l->end;
    l->next = l->current;
    l->free_bytes += static_cast<std::uint32_t>(removed * sizeof(char16_t));
    --l->count;
    if (l->current_index > l->count) l->current_index = l->count;
}

}  // namespace

void QXadd_FailListAllocationAt(int n) {
    g_fail_at = n;
}

QXADD_EXPORT QXadd_tStatus QXadd_CreateAddressList(QXadd_tAddressList** list) {
    if (list == nullptr) return QXadd_eBAD_PARAMETER;
    auto* l = static_cast<List*>(Allocate(sizeof(List)));
    char16_t* buffer = l == nullptr ? nullptr : static_cast<char16_t*>(Allocate(kQXadd_ListStepBytes));
    if (buffer == nullptr) {
        std::free(l);
        return QXadd_FaultReport("QXadd_CreateAddressList", "malloc returns NULL", QXadd_kFaultEvent,
                                 QXadd_eFAILED);
    }
    std::memset(buffer, 0, kQXadd_ListStepBytes);
    *l = List{buffer, buffer, buffer, 0, buffer, kQXadd_ListStepBytes, kQXadd_ListStepBytes, 0};
    *list = l;
    return QXadd_eOK;
}

QXADD_EXPORT QXadd_tStatus QXadd_DestroyAddressList(QXadd_tAddressList** list) {
    if (list == nullptr || *list == nullptr) return QXadd_eINVALID_HANDLE;
    std::free((*list)->buffer);
    std::free(*list);
    *list = nullptr;
    return QXadd_eOK;
}

QXADD_EXPORT QXadd_tStatus QXadd_ResetList(QXadd_tAddressList* list) {
    if (list == nullptr) return QXadd_eINVALID_HANDLE;
    std::memset(list->buffer, 0, list->size);
    list->end = list->buffer;
    ResetCursor(list);
    list->free_bytes = list->size;
    list->count = 0;
    return QXadd_eOK;
}

QXADD_EXPORT QXadd_tStatus QXadd_AddAddressToList(const char16_t* address, std::uint32_t flags,
                                                  QXadd_tAddressList* list, std::uint16_t* position) {
    if (list == nullptr) return QXadd_eINVALID_HANDLE;
    if (address == nullptr || position == nullptr) return QXadd_eBAD_PARAMETER;
    std::u16string_view text{address};
    if (text.empty()) return QXadd_eINVALID_ADDRESS;
    // A carriage return would split the entry in two and the count would lie.
    if (QXadd_TypeOfLetter(text[0]) == 0 || text.find(kSep) != std::u16string_view::npos)
        return QXadd_eINVALID_ADDRESS;
    std::u16string base = Base(text);
    char16_t* found = nullptr;
    if (flags & (QXadd_kAddNoDuplicate | QXadd_kAddAsGivenNoDuplicate)) {
        auto same = [&](const std::u16string& b) { return qx::text::EqualsNoCase(b, base); };
        if (FindEntry(list, same, &found) != 0) return QXadd_eALREADY_EXIST;
    }
    std::u16string stored = StoredForm(text, flags);
    if (stored.size() > kQXadd_AddressChars) return QXadd_eBUFFER_SIZE;

    if (flags & (QXadd_kAddReplace | QXadd_kAddAsGivenReplace)) {
        auto prefix = [&](const std::u16string& b) { return PrefixNoCase(b, base); };
        std::uint16_t at = FindEntry(list, prefix, &found);
        if (at != 0) {
            std::size_t old_len = static_cast<std::size_t>(EntryEnd(list, found) - found);
            std::size_t offset = static_cast<std::size_t>(found - list->buffer);
            if (stored.size() > old_len) {
                std::size_t grow = (stored.size() - old_len) * sizeof(char16_t);
                if (!Grow(list, SteppedSize(list, grow + sizeof(char16_t))))
                    return GrowFailed("QXadd_AddAddressToList");
            }
            found = list->buffer + offset;
            char16_t* tail = found + old_len;
            std::size_t tail_units = static_cast<std::size_t>(list->end - tail);
            std::memmove(found + stored.size(), tail, tail_units * sizeof(char16_t));
            std::memcpy(found, stored.data(), stored.size() * sizeof(char16_t));
            char16_t* new_end = found + stored.size() + tail_units;
            if (new_end < list->end)
                std::memset(new_end, 0, static_cast<std::size_t>(list->end - new_end) * sizeof(char16_t));
            list->end = new_end;
            *list->end = u'\0';
            list->free_bytes = list->size - UsedBytes(list);
            list->current = found;
            list->current_index = at;
            list->next = AfterEntry(list, found);
            *position = at;
            return QXadd_eOK;
        }
    }

    if (list->count == 0xFFFF) return QXadd_eBUFFER_SIZE;
    std::size_t needed = (stored.size() + 2) * sizeof(char16_t);
    if (!Grow(list, SteppedSize(list, needed))) return GrowFailed("QXadd_AddAddressToList");
    char16_t* at = list->end;
    if (list->count != 0) *at++ = kSep;
    std::memcpy(at, stored.data(), stored.size() * sizeof(char16_t));
    list->current = at;
    list->end = at + stored.size();
    *list->end = u'\0';
    list->next = list->end;
    list->free_bytes = list->size - UsedBytes(list);
    ++list->count;
    list->current_index = list->count;
    *position = list->count;
    return QXadd_eOK;
}

QXADD_EXPORT QXadd_tStatus QXadd_AddAddressesToList(QXadd_tAddressList* list,
                                                    const char16_t* const* addresses, std::uint32_t n,
                                                    std::uint32_t flags, QXadd_tStatus* statuses,
                                                    std::uint32_t* taken) {
    if (taken != nullptr) *taken = 0;
    if (list == nullptr) return QXadd_eINVALID_HANDLE;
    if (taken == nullptr || (n != 0 && (addresses == nullptr || statuses == nullptr)))
        return QXadd_eBAD_PARAMETER;
    const std::uint32_t no_duplicate = flags & (QXadd_kAddNoDuplicate | QXadd_kAddAsGivenNoDuplicate);
    const bool indexed = no_duplicate != 0 && (flags & (QXadd_kAddReplace | QXadd_kAddAsGivenReplace)) == 0;
    // The same add without the list walk: the check is made on the index.
    std::uint32_t plain = flags & ~no_duplicate;
    if (flags & QXadd_kAddAsGivenNoDuplicate) plain |= QXadd_kAddAsGiven;
    try {
        std::unordered_set<std::u16string> bases;  // folded, as the walk compares them
        if (indexed) {
            bases.reserve(static_cast<std::size_t>(list->count) + n);
            char16_t* p = list->buffer;
            for (std::uint16_t i = 1; i <= list->count; ++i) {
                bases.insert(qx::text::ToLower(Base({p, static_cast<std::size_t>(EntryEnd(list, p) - p)})));
                p = AfterEntry(list, p);
            }
        }
        for (std::uint32_t k = 0; k < n; ++k) {
            const char16_t* address = addresses[k];
            std::uint16_t position = 0;
            QXadd_tStatus rc = 0;
            // An address the add refuses for itself is given to it, for its own status.
            const std::u16string_view text = address == nullptr ? std::u16string_view() : address;
            const bool well_formed = !text.empty() && QXadd_TypeOfLetter(text[0]) != 0 &&
                                     text.find(kSep) == std::u16string_view::npos;
            if (!indexed || !well_formed) {
                rc = QXadd_AddAddressToList(address, flags, list, &position);
            } else {
                std::u16string base = qx::text::ToLower(Base(text));
                if (bases.count(base) != 0) {
                    rc = QXadd_eALREADY_EXIST;
                } else if ((rc = QXadd_AddAddressToList(address, plain, list, &position)) == 0) {
                    bases.insert(std::move(base));
                }
            }
            statuses[k] = rc;
            *taken = k + 1;
            if (rc != 0 && rc != QXadd_eALREADY_EXIST) break;
        }
    } catch (const std::bad_alloc&) {
        return GrowFailed("QXadd_AddAddressesToList");
    }
    return QXadd_eOK;
}

QXADD_EXPORT QXadd_tStatus QXadd_ReadyAddressFilter(QXadd_tAddressFilter* filter) {
    if (filter == nullptr) return QXadd_eBAD_PARAMETER;
    std::memset(filter, 0, sizeof *filter);
    filter->kind = QXadd_kFilterByType;
    filter->type_mask = 65535;
    filter->start_position = 1;
    filter->first_call = 1;
    return QXadd_eOK;
}

QXADD_EXPORT QXadd_tStatus QXadd_GetNextAddress(QXadd_tAddressList* list, QXadd_tAddressFilter* filter,
                                                char16_t* address, std::uint16_t* position) {
    if (list == nullptr) return QXadd_eINVALID_HANDLE;
    if (filter == nullptr || address == nullptr || position == nullptr) return QXadd_eBAD_PARAMETER;
    return Search(list, filter, address, position, true);
}

QXADD_EXPORT QXadd_tStatus QXadd_GetPreviousAddress(QXadd_tAddressList* list, QXadd_tAddressFilter* filter,
                                                    char16_t* address, std::uint16_t* position) {
    if (list == nullptr) return QXadd_eINVALID_HANDLE;
    if (filter == nullptr || address == nullptr || position == nullptr) return QXadd_eBAD_PARAMETER;
    return Search(list, filter, address, position, false);
}

QXADD_EXPORT QXadd_tStatus QXadd_GetCurrentAddress(QXadd_tAddressList* list, char16_t* address,
                                                   std::uint16_t* position) {
    if (list == nullptr) return QXadd_eINVALID_HANDLE;
    if (address == nullptr || position == nullptr) return QXadd_eBAD_PARAMETER;
    if (list->count == 0) {
        address[0] = u'\0';
        *position = 0;
        return QXadd_eADDRESS_LIST_EMPTY;
    }
    char16_t* entry = list->current == list->end ? BeforeEntry(list, list->end) : list->current;
    CopyOut({entry, static_cast<std::size_t>(EntryEnd(list, entry) - entry)}, address);
    std::uint16_t index = list->current_index;
    *position = index == 0 ? 1 : (index > list->count ? list->count : index);
    return QXadd_eOK;
}

QXADD_EXPORT QXadd_tStatus QXadd_DeleteAddressFromList(QXadd_tAddressList* list, std::uint16_t* position,
                                                       char16_t* address) {
    if (list == nullptr) return QXadd_eINVALID_HANDLE;
    if (position == nullptr || address == nullptr) return QXadd_eBAD_PARAMETER;
    if (list->count == 0) return QXadd_eADDRESS_LIST_EMPTY;
    if (*position == 0 || *position > list->count) return QXadd_eINVALID_POSITION;
    RemoveAt(list, *position);
    address[0] = u'\0';
    if (list->current != list->buffer && Backward(list) == QXadd_eOK) {
        CopyCurrent(list, address);
        *position = list->current_index;
    } else {
        ResetCursor(list);
        *position = 0;
    }
    return QXadd_eOK;
}

QXADD_EXPORT QXadd_tStatus QXadd_DelAdrFromFilterList(QXadd_tAddressList* list, QXadd_tAddressFilter* filter,
                                                      std::uint16_t* position, char16_t* address) {
    if (list == nullptr) return QXadd_eINVALID_HANDLE;
    if (filter == nullptr || position == nullptr || address == nullptr) return QXadd_eBAD_PARAMETER;
    if (list->count == 0) return QXadd_eADDRESS_LIST_EMPTY;
    if (*position == 0 || *position > list->count) return QXadd_eINVALID_POSITION;
    std::uint16_t removed_at = *position;
    RemoveAt(list, removed_at);
    // The entry that took the removed one's place is the first the forward search sees.
    if (list->current != list->end) {
        list->next = list->current;
        list->current_index = removed_at - 1;
        if (list->current_index == 0) list->current = list->buffer;
    }
    List after = *list;
    filter->first_call = 0;
    std::uint16_t found = 0;
    if (Search(list, filter, address, &found, true) == QXadd_eOK) {
        *position = found;
        return QXadd_eOK;
    }
    *list = after;
    if (list->current != list->end) {
        // Back to the entry at the removed one's place, so that a backward step
        // lands on the one before it.
        list->current = list->next;
        list->current_index = removed_at;
        list->next = AfterEntry(list, list->current);
    }
    filter->first_call = 0;
    if (list->count != 0 && Search(list, filter, address, &found, false) == QXadd_eOK) {
        *position = found;
        return QXadd_eOK;
    }
    *list = after;
    address[0] = u'\0';
    *position = 0;
    return QXadd_eOK;
}

QXADD_EXPORT QXadd_tStatus QXadd_EndAddressSearch(QXadd_tAddressFilter*) {
    return QXadd_eOK;
}

QXADD_EXPORT QXadd_tStatus QXadd_ListCat(const QXadd_tAddressList* source, QXadd_tAddressList* destination) {
    if (source == nullptr || destination == nullptr) return QXadd_eINVALID_HANDLE;
    if (source->count == 0) return QXadd_eOK;
    if (static_cast<std::uint32_t>(source->count) + destination->count > 0xFFFF) return QXadd_eBUFFER_SIZE;
    // A copy first: the source may be the destination, whose buffer may move.
    std::u16string entries(source->buffer, UsedUnits(source));
    std::uint32_t src_bytes = UsedBytes(source);
    std::uint32_t dst_bytes = UsedBytes(destination);
    if (destination->free_bytes < src_bytes + 4) {
        std::uint32_t total = dst_bytes + src_bytes + 4;
        std::uint32_t new_size = (total / kQXadd_ListStepBytes + 1) * kQXadd_ListStepBytes;
        if (!Grow(destination, new_size)) return GrowFailed("QXadd_ListCat");
    }
    char16_t* at = destination->end;
    if (destination->count != 0) *at++ = kSep;
    std::memcpy(at, entries.data(), src_bytes);
    destination->end = at + entries.size();
    *destination->end = u'\0';
    destination->free_bytes = destination->size - UsedBytes(destination);
    destination->count = static_cast<std::uint16_t>(destination->count + source->count);
    destination->current = BeforeEntry(destination, destination->end);
    destination->current_index = destination->count;
    destination->next = destination->end;
    return QXadd_eOK;
}

QXADD_EXPORT QXadd_tStatus QXadd_ListSize(const QXadd_tAddressList* list, std::uint16_t* count) {
    if (count == nullptr) return QXadd_eBAD_PARAMETER;
    if (list == nullptr) return QXadd_eINVALID_HANDLE;
    *count = list->count;
    return QXadd_eOK;
}

QXADD_EXPORT QXadd_tStatus QXadd_GetListInfo(const QXadd_tAddressList* list, std::uint32_t* bytes,
                                             std::uint16_t* count, char16_t** buffer) {
    if (bytes == nullptr || count == nullptr || buffer == nullptr) return QXadd_eBAD_PARAMETER;
    if (list == nullptr) return QXadd_eINVALID_HANDLE;
    *bytes = UsedBytes(list);
    *count = list->count;
    *buffer = list->buffer;
    return QXadd_eOK;
}

QXADD_EXPORT QXadd_tStatus QXadd_SetListInfo(QXadd_tAddressList* list, std::uint32_t bytes,
                                             std::uint16_t count, const char16_t* block) {
    if (block == nullptr) return QXadd_eBAD_PARAMETER;
    if (list == nullptr) return QXadd_eINVALID_HANDLE;
    if (static_cast<std::uint32_t>(list->count) + count > 0xFFFF) return QXadd_eBUFFER_SIZE;
    std::size_t units = 0;
    while (units < bytes / sizeof(char16_t) && block[units] != u'\0') ++units;
    // A block joined to a non-empty list gets its separator, so that the count
    // and the entries agree.
    bool separate = list->count != 0 && units != 0;
    std::uint32_t needed = static_cast<std::uint32_t>((units + (separate ? 1 : 0)) * sizeof(char16_t));
    if (list->free_bytes <= needed) {
        std::uint32_t grow = (needed / kQXadd_ListStepBytes + 1) * kQXadd_ListStepBytes;
        if (!Grow(list, list->size + grow)) return GrowFailed("QXadd_SetListInfo");
    }
    char16_t* at = list->end;
    if (separate) *at++ = kSep;
    std::memcpy(at, block, units * sizeof(char16_t));
    list->end = at + units;
    std::memset(list->end, 0, list->size - UsedBytes(list));
    list->free_bytes = list->size - UsedBytes(list);
    list->count = static_cast<std::uint16_t>(list->count + count);
    ResetCursor(list);
    return QXadd_eOK;
}
