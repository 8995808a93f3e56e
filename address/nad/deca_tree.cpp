/*
 * Stores digit strings in a tree inside one flat memory block, a header followed by fixed-size
 * rows, and finds location records and dialing codes. A row has a slot per digit, holding the
 * number of the next row and the number of a record, with 0 for none. CreateDecaTree makes and
 * initializes the segment and then runs the caller's fill, which can add entries through
 * AddToDecaTree; the find and complete functions walk the result. A row number read from the block
 * is compared with the row bound before it is followed. FindLocationRec uses the location tree,
 * while FindMatchPfx compares codes from the location's record and the network directory.
 */
#include "address/nad/deca_tree.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "address/nad/nad_segments.h"
#include "address/net_directory.h"
#include "address/net_readers.h"
#include "address/qxadd_fault.h"
#include "address/qxadd_handle.h"
#include "platform/text/text.h"

namespace {

constexpr std::size_t kHeaderBytes = sizeof(QXadd_tFolderHeader);
constexpr std::size_t kRowBytes = sizeof(QXadd_tDecaNode);
// Characters of the digits that a refused insertion's report shows.
constexpr std::size_t kReportedDigits = 90;

// Fields of the tree are read and written one aligned word at a time: another
// process may change a damaged segment under a walk, and every value is
// checked once, in a local, before it is used.
std::uint32_t Load(const unsigned char* p) {
    // Relaxed order gives whole words but no order between two of them, so one value read here
    // does not prove that another has been written. The address must be aligned for a 32-bit word.
    return __atomic_load_n(reinterpret_cast<const std::uint32_t*>(p), __ATOMIC_RELAXED);
}
void Store(unsigned char* p, std::uint32_t v) {
    __atomic_store_n(reinterpret_cast<std::uint32_t*>(p), v, __ATOMIC_RELAXED);
}

// The rows of "tree" a walk may visit: TotalRows, at most what the mapping holds.
std::uint32_t Rows(const QXadd_tDecaTree& tree) {
    // With 0 rows, Valid refuses even row 1, so a missing or too short block is never walked.
    if (tree.base == nullptr || tree.bytes < kHeaderBytes) return 0;
    const std::uint32_t total = Load(tree.base + offsetof(QXadd_tFolderHeader, TotalRows));
    // Rounds down, so a partial row at the end does not count. A TotalRows of 100 in a mapping
    // with room for 40 gives 40.
    const std::size_t room = (tree.bytes - kHeaderBytes) / kRowBytes;
    return static_cast<std::uint32_t>(std::min<std::size_t>(total, room));
}

// Rows count from 1, so r = 0 would point in front of the first row. Callers check the number
// first.
unsigned char* Row(const QXadd_tDecaTree& tree, std::uint32_t r) {
    return tree.base + kHeaderBytes + static_cast<std::size_t>(r - 1) * kRowBytes;
}
unsigned char* NextRowAt(unsigned char* row, unsigned d) {
    return row + offsetof(QXadd_tDecaNode, Digit) + d * sizeof(QXadd_tDecaSlot) +
           offsetof(QXadd_tDecaSlot, NextRow);
}
// A record number of 0 means that no entry ends at this digit, so an entry stored with record 0
// could not be found.
unsigned char* RecordAt(unsigned char* row, unsigned d) {
    return row + offsetof(QXadd_tDecaNode, Digit) + d * sizeof(QXadd_tDecaSlot) +
           offsetof(QXadd_tDecaSlot, IndexToRec);
}
std::uint8_t OverlapAt(unsigned char* row, unsigned d) {
    return __atomic_load_n(row + offsetof(QXadd_tDecaNode, Digit) + d * sizeof(QXadd_tDecaSlot) +
                               offsetof(QXadd_tDecaSlot, OverlapDigits),
                           __ATOMIC_RELAXED);
}
void SetOverlapAt(unsigned char* row, unsigned d, std::uint8_t v) {
    __atomic_store_n(row + offsetof(QXadd_tDecaNode, Digit) + d * sizeof(QXadd_tDecaSlot) +
                         offsetof(QXadd_tDecaSlot, OverlapDigits),
                     v, __ATOMIC_RELAXED);
}
unsigned char* HeaderField(const QXadd_tDecaTree& tree, std::size_t offset) {
    return tree.base + offset;
}

// The result can always index a slot: a character outside 0 to 9 counts as 0, so "A5" takes the
// path of "05". Callers that must tell them apart check the text beforehand, as FindLocationRec
// does.
unsigned DigitOf(char16_t c) {
    return c >= u'0' && c <= u'9' ? static_cast<unsigned>(c - u'0') : 0;
}
// FindInDecaTree steps over these characters; the other walks send them through DigitOf.
bool Skipped(char16_t c) {
    return c == u'*' || c == u',' || c == u'#';
}

// The report of a row number outside the tree; 55501.
QXadd_tStatus Damaged(const char* function, std::uint32_t row) {
    // The result is QXadd_eFAILED whatever the report call returns.
    const std::string text = "Row number outside the tree: " + std::to_string(row);
    QXadd_FaultReport(function, text.c_str(), QXadd_kFaultEvent, QXadd_eFAILED);
    return QXadd_eFAILED;
}

// Leaves "rc" in *status and gives the refusal flag.
std::uint16_t Refused(QXadd_tStatus* status, QXadd_tStatus rc) {
    *status = rc;
    return 0;
}

// Reads the header again at each call, and refuses 0 because that stands for no row.
bool Valid(const QXadd_tDecaTree& tree, std::uint32_t r) {
    return r >= 1 && r <= Rows(tree);
}

void SetByte(std::uint8_t* p, std::uint8_t v) {
    if (p != nullptr) *p = v;
}

}  // namespace

// Only the address and length are taken, so the descriptor has to keep its mapping for as long as
// the tree is used.
QXadd_tDecaTree QXadd_TreeOf(const QXadd_tSegmentDesc& desc) {
    QXadd_tDecaTree t;
    t.base = desc.address();
    t.bytes = desc.bytes();
    return t;
}

std::size_t QXadd_TreeBytes(std::uint32_t rows) {
    return kHeaderBytes + static_cast<std::size_t>(rows) * kRowBytes;
}

// Writes the header and the free-row links but does not clear the slots, so the block must arrive
// zero-filled; leftover values would read as entries and links. A block too small for one row is
// left as it is.
void QXadd_InitDecaTree(const QXadd_tDecaTree& tree, std::uint16_t version, std::uint32_t rows) {
    if (tree.base == nullptr || tree.bytes < QXadd_TreeBytes(1)) return;
    // A request for more rows than the block holds is cut down, so the header never promises rows
    // outside it.
    rows = static_cast<std::uint32_t>(std::min<std::size_t>(rows, (tree.bytes - kHeaderBytes) / kRowBytes));
    if (rows == 0) return;
    auto* h = reinterpret_cast<QXadd_tFolderHeader*>(tree.base);
    h->Version = version;
    h->reserved = 0;
    // Row 1 is the root and never on the free list. With 4 rows the list runs 2, 3, 4, 0 and the
    // free count is 3. With a single row the count is 0, which AddToDecaTree tests before it looks
    // at FirstFreeRow.
    h->FirstFreeRow = 2;
    h->FreeRowCount = rows - 1;
    h->TotalRows = rows;
    for (std::uint32_t r = 1; r <= rows; ++r)
        Store(Row(tree, r) + offsetof(QXadd_tDecaNode, NextFreeRow), r < rows ? r + 1 : 0);
}

// Returns 1 when the entry was stored and 0 when not. With allow_prefix, a stored entry can still
// carry a warning in *status: QXadd_eOVERLAP if a shorter entry starts it, QXadd_eUNDERLAP if it
// starts a longer one. Taking a free row needs several separate stores, so only one writer may
// work on a tree at a time.
std::uint16_t AddToDecaTree(const QXadd_tDecaTree& tree, const char16_t* digits, bool allow_prefix,
                            std::uint32_t record, std::uint8_t overlap, QXadd_tStatus* status) {
    if (status == nullptr) return 0;
    if (tree.base == nullptr) {
        *status = QXadd_eNOT_LOADED;
        return 0;
    }
    if (digits == nullptr || digits[0] == 0) {
        *status = QXadd_eBAD_PARAMETER;
        return 0;
    }
    // Reports the digits, cut to kReportedDigits, and passes on the status that the report call
    // gives back.
    auto refuse = [&](QXadd_tStatus rc) -> std::uint16_t {
        std::u16string shown(
            digits, std::min<std::size_t>(std::char_traits<char16_t>::length(digits), kReportedDigits));
        *status = QXadd_FaultReport("AddToDecaTree", ("Adding " + qx::text::ToUtf8(shown)).c_str(),
                                    QXadd_kFaultEvent, rc);
        return 0;
    };
    *status = QXadd_eOK;
    std::uint32_t row = 1;
    if (!Valid(tree, row)) return Refused(status, Damaged("AddToDecaTree", row));
    for (std::size_t i = 0; digits[i] != 0; ++i) {
        const unsigned d = DigitOf(digits[i]);
        const bool last = digits[i + 1] == 0;
        unsigned char* r = Row(tree, row);
        const std::uint32_t existing = Load(RecordAt(r, d));
        std::uint32_t next = Load(NextRowAt(r, d));
        // An entry already ends at this digit. If the new digits end here too, they are a
        // duplicate; otherwise the old entry is a prefix, as "12" is of "123". Without
        // allow_prefix both cases return before a free row is taken, because slots in a newly
        // taken row are empty.
        if (existing != 0) {
            if (last) return refuse(QXadd_eALREADY_EXIST);
            if (!allow_prefix) return refuse(QXadd_eOVERLAP);
        }
        if (last) {
            // Longer entries continue below this digit, as when "12" is added after "123". If a
            // shorter entry was passed as well, this status replaces QXadd_eOVERLAP: adding "123"
            // between "12" and "1234" ends with QXadd_eUNDERLAP.
            if (next != 0) {
                if (!allow_prefix) return refuse(QXadd_eUNDERLAP);
                *status = QXadd_eUNDERLAP;
            }
            Store(RecordAt(r, d), record);
            SetOverlapAt(r, d, overlap);
            return 1;
        }
        // Remembered while the walk goes on, since the entry passed here is a prefix of the new
        // one.
        if (existing != 0) *status = QXadd_eOVERLAP;
        if (next == 0) {
            unsigned char* free_count = HeaderField(tree, offsetof(QXadd_tFolderHeader, FreeRowCount));
            unsigned char* first_free = HeaderField(tree, offsetof(QXadd_tFolderHeader, FirstFreeRow));
            const std::uint32_t count = Load(free_count);
            // The count decides whether a row is left, because FirstFreeRow is not 0 in a tree
            // that has only the root.
            if (count == 0) {
                *status = QXadd_eNO_MEMORY;
                return 0;
            }
            const std::uint32_t taken = Load(first_free);
            // Both numbers come from shared memory. A free row equal to the current one would link
            // the row to itself, and one outside the bound would lead out of the block.
            if (taken == row || !Valid(tree, taken)) return Refused(status, Damaged("AddToDecaTree", taken));
            Store(NextRowAt(r, d), taken);
            // The list head moves to the successor stored in the taken row. With free rows 2, 3,
            // 4, taking 2 leaves 3 as the head and a count of 2.
            Store(first_free, Load(Row(tree, taken) + offsetof(QXadd_tDecaNode, NextFreeRow)));
            Store(free_count, count - 1);
            next = taken;
        }
        if (!Valid(tree, next)) return Refused(status, Damaged("AddToDecaTree", next));
        row = next;
    }
    return 0;  // not reached: the last character returns
}

// The return value says whether the mode accepts the result, and *status says how the digits
// relate to the entries. In kQXadd_FindWhole mode, digits that run past an entry give 0, yet the
// record and overlap of that entry are filled in. The walk never backs up: with entries "12" and
// "1234", looking up "123" gives QXadd_eUNDERLAP, and only kQXadd_FindFirst stops at "12".
std::uint16_t FindInDecaTree(const QXadd_tDecaTree& tree, const char16_t* digits, std::uint32_t mode,
                             std::uint32_t* record, std::uint8_t* overlap, std::uint8_t* consumed,
                             QXadd_tStatus* status) {
    // The results are cleared before the parameter checks, so a refused call leaves no old values;
    // that is why each place is tested for null here.
    if (record != nullptr) *record = 0;
    SetByte(overlap, 0);
    SetByte(consumed, 0);
    if (status == nullptr) return 0;
    if (tree.base == nullptr) {
        *status = QXadd_eNOT_LOADED;
        return 0;
    }
    if (digits == nullptr || record == nullptr || overlap == nullptr || consumed == nullptr) {
        *status = QXadd_eBAD_PARAMETER;
        return 0;
    }
    // The walk keeps its count and its bound in locals: a store through the
    // byte-sized out place may alias anything, so the compiler would reload
    // the tree and divide for the bound again at every digit. The bound is
    // taken once: a header that another process changes under the walk still
    // never leads a read outside the mapping, which is what the check is for.
    const std::uint32_t rows = Rows(tree);
    std::uint8_t used = 0;
    auto end = [&](std::uint16_t flag) {
        *consumed = used;
        return flag;
    };
    std::uint32_t row = 1;
    if (row > rows) return end(Refused(status, Damaged("FindInDecaTree", row)));
    for (std::size_t i = 0; digits[i] != 0; ++i) {
        // Skipped characters count too, so "1*2" can consume 3. The count stays at 255 because the
        // result is one byte wide.
        if (used < 255) ++used;
        if (Skipped(digits[i])) continue;
        const unsigned d = DigitOf(digits[i]);
        // Looks at the raw next character, even one that would be skipped. In "12*" the 2 is
        // therefore not the last digit.
        const bool last = digits[i + 1] == 0;
        unsigned char* r = Row(tree, row);
        const std::uint32_t found = Load(RecordAt(r, d));
        const std::uint32_t next = Load(NextRowAt(r, d));
        // Nothing lies below this digit, so the walk ends either at an entry or at nothing. Digits
        // left over after an entry make the status QXadd_eOVERLAP.
        if (next == 0) {
            if (found == 0) {
                *status = QXadd_eNOT_FOUND;
                return end(0);
            }
            *record = found;
            *overlap = OverlapAt(r, d);
            *status = last ? QXadd_eOK : QXadd_eOVERLAP;
            return end(last || mode != kQXadd_FindWhole ? 1 : 0);
        }
        if (last) {
            if (found == 0) {
                *status = QXadd_eUNDERLAP;
                return end(0);
            }
            *record = found;
            *overlap = OverlapAt(r, d);
            *status = QXadd_eOK;
            return end(1);
        }
        // This mode takes the shortest entry that starts the digits, even where longer ones
        // continue below it.
        if (mode == kQXadd_FindFirst && found != 0) {
            *record = found;
            *overlap = OverlapAt(r, d);
            *status = QXadd_eOVERLAP;
            return end(1);
        }
        if (next > rows) return end(Refused(status, Damaged("FindInDecaTree", next)));
        row = next;
    }
    // An empty string, or one that ends in a skipped character: no entry ends there.
    *status = QXadd_eNOT_FOUND;
    return end(0);
}

// Copies the digits to walked and, if they stop inside the tree, extends them to an entry. With
// only "1203" stored, "12" passes slot 0 and reaches the entry at slot 3, so walked becomes "1203"
// with QXadd_eUNDERLAP. An exact entry gives QXadd_eALREADY_EXIST and a shorter one
// QXadd_eOVERLAP. The walked buffer must hold kQXadd_CompleteChars units.
QXadd_tStatus CompleteInDecaTree(const QXadd_tDecaTree& tree, std::uint32_t mode, const char16_t* digits,
                                 char16_t* walked, std::uint8_t* overlap, std::uint32_t* record) {
    if (tree.base == nullptr) return QXadd_eNOT_LOADED;
    if (digits == nullptr || walked == nullptr || overlap == nullptr || record == nullptr)
        return QXadd_eBAD_PARAMETER;
    *overlap = 0;
    *record = 0;
    walked[0] = 0;
    std::size_t n = 0;
    auto append = [&](char16_t c) {
        // Keeps one unit for the terminator, so walked is a complete string after each append.
        if (n + 1 >= kQXadd_CompleteChars) return false;
        walked[n++] = c;
        walked[n] = 0;
        return true;
    };
    auto give = [&](unsigned char* r, unsigned d, QXadd_tStatus rc) {
        *record = Load(RecordAt(r, d));
        *overlap = OverlapAt(r, d);
        return rc;
    };
    std::uint32_t row = 1;
    if (!Valid(tree, row)) return Damaged("CompleteInDecaTree", row);
    for (std::size_t i = 0; digits[i] != 0; ++i) {
        if (!append(digits[i])) return QXadd_eBAD_PARAMETER;
        const unsigned d = DigitOf(digits[i]);
        const bool last = digits[i + 1] == 0;
        unsigned char* r = Row(tree, row);
        const std::uint32_t found = Load(RecordAt(r, d));
        std::uint32_t next = Load(NextRowAt(r, d));
        if (last && found != 0) return give(r, d, QXadd_eALREADY_EXIST);
        if (!last) {
            // The entry ends before the digits do and nothing continues it; kQXadd_FindWhole does
            // not accept such a partial match.
            if (next == 0 && found != 0)
                return mode == kQXadd_FindWhole ? QXadd_eNOT_FOUND : give(r, d, QXadd_eOVERLAP);
            if (mode == kQXadd_FindFirst && found != 0) return give(r, d, QXadd_eOVERLAP);
            if (next == 0) return QXadd_eNOT_FOUND;
            if (!Valid(tree, next)) return Damaged("CompleteInDecaTree", next);
            row = next;
            continue;
        }
        if (next == 0) return QXadd_eNOT_FOUND;
        // The digits end inside the tree: follow the lowest digits to an entry.
        // A sound tree reaches one within its rows; a damaged one may loop.
        for (std::uint32_t steps = 0; steps <= Rows(tree); ++steps) {
            if (!Valid(tree, next)) return Damaged("CompleteInDecaTree", next);
            r = Row(tree, next);
            // An entry in the row wins over a path leading deeper, even one at a lower digit. With
            // a link at 2 and an entry at 5, the completion is 5.
            int with_entry = -1, with_next = -1;
            for (unsigned k = 0; k < kQXadd_TreeDigits; ++k) {
                if (with_entry < 0 && Load(RecordAt(r, k)) != 0) with_entry = static_cast<int>(k);
                if (with_next < 0 && Load(NextRowAt(r, k)) != 0) with_next = static_cast<int>(k);
            }
            if (with_entry >= 0) {
                if (!append(static_cast<char16_t>(u'0' + with_entry))) return QXadd_eBAD_PARAMETER;
                return give(r, static_cast<unsigned>(with_entry), QXadd_eUNDERLAP);
            }
            // A row with neither entry nor link leads nowhere, so there is no completion.
            if (with_next < 0) return QXadd_eNOT_FOUND;
            if (!append(static_cast<char16_t>(u'0' + with_next))) return QXadd_eBAD_PARAMETER;
            next = Load(NextRowAt(r, static_cast<unsigned>(with_next)));
        }
        // More steps than the tree has rows means that some row was visited twice, so the links
        // form a loop.
        return Damaged("CompleteInDecaTree", next);
    }
    // Reached only for empty digits, since the last digit returns inside the loop.
    return QXadd_eNOT_FOUND;
}

// Estimates the rows for a number of entries and their total digit count. For 50 entries with 250
// digits, d becomes 2 because 100 covers 50. The full upper levels take 1 + 10 = 11 rows, the
// length is taken as 250 / 50 + 1 = 6, and the remaining 4 levels add 4 * 50 = 200, giving 211. It
// works from the average length, so AddToDecaTree still has to handle running out of rows.
QXadd_tStatus ComputeTreeRows(std::uint64_t entries, std::uint64_t digits, std::uint32_t* rows) {
    if (rows == nullptr) return QXadd_eBAD_PARAMETER;
    *rows = 0;
    if (entries == 0) return QXadd_eOK;
    std::uint64_t power = 10;
    std::uint64_t d = 1;
    while (entries > power) {
        // More than 10 levels, that is over 10000000000 entries, is refused, with *rows left at 0.
        if (++d > 10) return QXadd_eBAD_PARAMETER;
        power *= 10;
    }
    std::uint64_t total = 0;
    for (std::uint64_t k = 0, p = 1; k < d; ++k, p *= 10) total += p;
    const std::uint64_t a = digits / entries + 1;
    // Below the full levels each entry is counted with a path of its own, one row per further
    // digit.
    if (a > d) total += (a - d) * entries;
    if (total > UINT32_MAX) return QXadd_eBAD_PARAMETER;
    *rows = static_cast<std::uint32_t>(total);
    return QXadd_eOK;
}

// The overlap is how many digits at the end of the code are also the first digits of the number.
// Code "4989" with overlap 2 fits "8912", because both share "89". An overlap of 0 leaves nothing
// to compare and fits any number; one as long as the code or longer compares the whole code.
bool QXadd_CodeFits(std::u16string_view code, std::uint32_t overlap, std::u16string_view number) {
    std::u16string_view rest = overlap >= code.size() ? code : code.substr(code.size() - overlap);
    // A number shorter than the shared part gives a shorter piece and so does not fit.
    return number.substr(0, rest.size()) == rest;
}

namespace {

std::u16string_view Text(const char16_t* field, std::size_t capacity) {
    // A field filled to its capacity has no terminator, so the capacity ends the scan as well. The
    // view points into the field and must not outlive it.
    std::size_t n = 0;
    while (n < capacity && field[n] != 0) ++n;
    return std::u16string_view(field, n);
}

void FillCode(QXadd_net_tCode* out, std::uint32_t location, std::u16string_view code, std::uint32_t kind,
              std::uint16_t overlap) {
    // Clears the whole record first, so fields not set below are zero.
    std::memset(out, 0, sizeof(*out));
    qx::text::CopyBounded(out->locationid, std::size(out->locationid), qx::text::FormatUInt(location));
    qx::text::CopyBounded(out->code, std::size(out->code), code);
    out->kind = kind;
    out->overlap = overlap;
}

}  // namespace

// Tries the one code of the location record that "which" selects, then falls back to the
// directory's code list for that location. A code of another type, or one that does not fit the
// number, also leads to the list.
QXadd_tStatus FindMatchPfx(const QXadd_tHandle* handle, const QXadd_tLocationRec* loc,
                           std::uint32_t code_type, std::uint32_t which, const char16_t* number,
                           QXadd_net_tCode* code) {
    if (handle == nullptr || loc == nullptr || number == nullptr || code == nullptr)
        return QXadd_eBAD_PARAMETER;
    const std::u16string_view dialed(number);
    if (which == kQXadd_MatchDialPfx && loc->DialPfxType == code_type) {
        auto pfx = Text(loc->DialPfx, kQXadd_CodeChars);
        if (QXadd_CodeFits(pfx, loc->DialPfxOverlap, dialed)) {
            FillCode(code, loc->KTRZLocation, pfx, loc->DialPfxType, loc->DialPfxOverlap);
            return QXadd_eOK;
        }
    } else if (which == kQXadd_MatchAdrCode && loc->AdrCodeType == code_type) {
        auto adr = Text(loc->AdrCode, kQXadd_CodeChars);
        if (QXadd_CodeFits(adr, loc->AdrCodeOverlap, dialed)) {
            FillCode(code, loc->KTRZLocation, adr, loc->AdrCodeType, loc->AdrCodeOverlap);
            return QXadd_eOK;
        }
    } else if (which == kQXadd_MatchSmtp && code_type == kQXadd_CodeSmtp && loc->SMTPLocIndex != 0) {
        const QXadd_tSMTPRec* smtp = QXadd_SMTPRecord(handle->context, loc->SMTPLocIndex);
        if (smtp != nullptr) {
            auto pfx = Text(smtp->SMTP_pfx, kQXadd_CodeChars);
            if (QXadd_CodeFits(pfx, smtp->Overlap, dialed)) {
                FillCode(code, loc->KTRZLocation, pfx, kQXadd_CodeSmtp, smtp->Overlap);
                return QXadd_eOK;
            }
        }
    }
    // From here on, a failed query or an empty search leaves a zeroed record, not an earlier
    // result.
    std::memset(code, 0, sizeof(*code));
    std::vector<qx::address::NetCode> codes;
    QXadd_tStatus rc = qx::address::CurrentNetworkDirectory()->GetCodeList(
        qx::text::FormatUInt(loc->KTRZLocation), code_type, qx::address::kMaxNetRecords, &codes);
    if (rc != 0) {
        // The directory's own status goes only into the report; the caller gets QXadd_eFAILED.
        QXadd_FaultReport("FindMatchPfx", "QXadd_netGetCodeList returns error", QXadd_kFaultEvent, rc);
        return QXadd_eFAILED;
    }
    // The first fitting code in the directory's order wins; lengths are not compared.
    for (const qx::address::NetCode& c : codes) {
        if (c.kind != code_type || !QXadd_CodeFits(c.code, c.overlap, dialed)) continue;
        FillCode(code, loc->KTRZLocation, c.code, c.kind, c.overlap);
        // Replaces the location number that FillCode wrote with the one the directory's code
        // carries.
        qx::text::CopyBounded(code->locationid, std::size(code->locationid), c.locationid);
        return QXadd_eOK;
    }
    return QXadd_eNOT_FOUND;
}

// Looks up the location number in the handle's location tree and turns the record number found
// into a record. *rec is null on every failure.
QXadd_tStatus FindLocationRec(const QXadd_tHandle* handle, const char16_t* location,
                              const QXadd_tLocationRec** rec) {
    if (rec == nullptr) return QXadd_eBAD_PARAMETER;
    *rec = nullptr;
    if (handle == nullptr || handle->context == nullptr || location == nullptr || location[0] == 0)
        return QXadd_eUNDEFINED_LOCATION;
    // The tree walk would skip "*" and read a letter as 0, so "1*2" could find location 12. Such
    // text is turned away first.
    for (const char16_t* p = location; *p != 0; ++p)
        if (*p < u'0' || *p > u'9') return QXadd_eUNDEFINED_LOCATION;
    std::uint32_t record = 0;
    std::uint8_t overlap = 0, consumed = 0;
    QXadd_tStatus status = 0;
    // Only a complete match counts; a location that merely starts the given digits is not
    // accepted.
    if (FindInDecaTree(QXadd_TreeOf(handle->context->segments[kQXadd_LocTree]), location, kQXadd_FindWhole,
                       &record, &overlap, &consumed, &status) == 0)
        return QXadd_eUNDEFINED_LOCATION;
    *rec = QXadd_LocationRecord(handle->context, record);
    // The tree may name a record number for which no record is returned; that counts as an
    // undefined location too.
    return *rec == nullptr ? QXadd_eUNDEFINED_LOCATION : QXadd_eOK;
}

// Removes the characters in drop and then checks the rest against allowed, so a dropped character
// need not be allowed. Source "49 (89) 1" with drop " ()" and allowed digits gives "49891". A null
// drop removes nothing and a null allowed accepts everything. The source must not point into *out,
// which is cleared before the source is read.
QXadd_tStatus CleanDigitString(const char16_t* source, const char16_t* drop, const char16_t* allowed,
                               std::u16string* out) {
    if (out == nullptr) return QXadd_eBAD_PARAMETER;
    out->clear();
    if (source == nullptr) return QXadd_eINVALID_DN;
    const std::u16string_view dropped = drop != nullptr ? std::u16string_view(drop) : std::u16string_view();
    // Collected apart from *out, so that refused text leaves the output empty.
    std::u16string kept;
    for (const char16_t* p = source; *p != 0; ++p)
        if (dropped.find(*p) == std::u16string_view::npos) kept.push_back(*p);
    if (allowed != nullptr) {
        const std::u16string_view ok(allowed);
        for (char16_t c : kept)
            if (ok.find(c) == std::u16string_view::npos) return QXadd_eINVALID_DN;
    }
    *out = std::move(kept);
    return QXadd_eOK;
}

// Pads the site to 3 digits and the location to 2, so 7 and 5 give "00705". Longer numbers keep
// all their digits.
std::u16string MakeLegacyId(std::uint32_t site, std::uint32_t location) {
    std::u16string s = qx::text::FormatUInt(site);
    std::u16string l = qx::text::FormatUInt(location);
    if (s.size() < 3) s.insert(0, 3 - s.size(), u'0');
    if (l.size() < 2) l.insert(0, 2 - l.size(), u'0');
    return s + l;
}

// Changes *desc only on success, so a caller keeps its former tree when naming, creating or
// filling fails.
QXadd_tStatus CreateDecaTree(const std::u16string& current, const std::u16string& base, std::uint32_t rows,
                             const QXadd_TreeFill& fill, QXadd_tSegmentDesc* desc) {
    if (desc == nullptr) return QXadd_eBAD_PARAMETER;
    std::uint32_t version = 0;
    std::u16string name;
    QXadd_tStatus rc = ComposeSegmentName(current, base, &version, &name);
    if (rc != 0) return rc;
    // A tree without rows gets no segment: any old mapping is dropped, the new name is kept and
    // the call succeeds.
    if (rows == 0) {
        desc->mapping.reset();
        desc->name = name;
        return QXadd_eOK;
    }
    QXadd_tSegmentDesc fresh;
    bool created = false;
    if (CreateSegment("BuildDecaTree", name, QXadd_TreeBytes(rows), &fresh, &created) != 0)
        return QXadd_eFAILED;
    // A segment that already existed is taken over as it stands. Initializing it again would reset
    // its free-row list while its slots still hold entries.
    if (created) {
        const QXadd_tDecaTree tree = QXadd_TreeOf(fresh);
        QXadd_InitDecaTree(tree, static_cast<std::uint16_t>(version), rows);
        // The fill runs after the header and free list are written, since AddToDecaTree depends on
        // both. Without a fill the tree stays empty.
        rc = fill ? fill(tree) : QXadd_eOK;
        if (rc != 0) return rc;  // the new segment goes with "fresh"
    }
    *desc = std::move(fresh);
    return QXadd_eOK;
}

// Adds no check to those of GetFolder; the walks compare TotalRows with the mapped size
// themselves, through Rows.
QXadd_tStatus GetDecaTree(const std::u16string& name, std::size_t bytes, QXadd_tSegmentDesc* desc) {
    return GetFolder("GetDecaTree", name, bytes, desc);
}
