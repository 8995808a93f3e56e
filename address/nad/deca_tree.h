// Digit trees of the network addressing data: ten-way trees in a shared
// segment that map digit strings (location ids, legacy ids, ESN and CDP codes,
// mailbox and SMTP prefixes, area and exchange codes) to folder record numbers.
// A tree is the 16-byte folder header followed by TotalRows rows of
// QXadd_tDecaNode linked by 1-based row numbers; row 1 is the root and unused
// rows form a chain from FirstFreeRow.
//
// Every row number read from a tree is checked against TotalRows and the mapped
// size before the row is read: a tree that another process damaged fails the
// call with 55501 and a fault report, never a read outside the mapping.
//
// Digits: a character selects the slot of its value as a decimal digit; any
// other character selects slot 0. Lookups skip "*", "," and "#".
//
// Thread-safety: a tree is written only by the process that builds it, before
// any other maps it; lookups write nothing and run under the read lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "address/nad/nad_context.h"
#include "address/nad/nad_records.h"
#include "address/qxadd_status.h"

struct QXadd_tHandle;
struct QXadd_net_tCode;

// Named limit: units of CompleteInDecaTree's out text, terminator included.
inline constexpr std::size_t kQXadd_CompleteChars = 512;

// Lookup modes of FindInDecaTree and CompleteInDecaTree.
inline constexpr std::uint32_t kQXadd_FindWhole = 0;
inline constexpr std::uint32_t kQXadd_FindFirst = 1;
inline constexpr std::uint32_t kQXadd_FindLast = 2;

// Which code FindMatchPfx checks first.
inline constexpr std::uint32_t kQXadd_MatchAdrCode = 1;
inline constexpr std::uint32_t kQXadd_MatchDialPfx = 2;
inline constexpr std::uint32_t kQXadd_MatchSmtp = 3;

// A mapped tree: its segment bytes (header included). A null base is a tree
// that is not mapped.
struct QXadd_tDecaTree {
    unsigned char* base = nullptr;
    std::size_t bytes = 0;
};

// The tree of a segment descriptor (unmapped: a null base).
QXadd_tDecaTree QXadd_TreeOf(const QXadd_tSegmentDesc& desc);

// Bytes of a tree segment of "rows" rows.
std::size_t QXadd_TreeBytes(std::uint32_t rows);

// Writes the header of a new tree of "rows" rows (at least 1, as many as the
// bytes hold) and its free-row chain 2 -> 3 -> ... -> rows -> 0. The rows are
// zero already (a new segment is).
void QXadd_InitDecaTree(const QXadd_tDecaTree& tree, std::uint16_t version, std::uint32_t rows);

// Adds the entry "digits" with "record" and "overlap". Returns 1 added, 0
// refused; OUT *status 0, or 55522 / 55523 left by an added entry when
// "allow_prefix" and a prefix relation was met; a refusal gives 55521 (exists),
// 55522 (a prefix of existing entries), 55523 (an existing entry is its prefix),
// 55598 (no free row; not reported here), 55501 (a damaged tree) or 55503 (no
// digits). A missing tree, digit string or status place changes nothing.
std::uint16_t AddToDecaTree(const QXadd_tDecaTree& tree, const char16_t* digits, bool allow_prefix,
                            std::uint32_t record, std::uint8_t overlap, QXadd_tStatus* status);

// Looks "digits" up in "mode" (0 whole string, 1 first entry on the path, else
// the entry at the end of the path). Returns 1 on success. OUT *record,
// *overlap, *consumed (characters read, skipped ones included) and *status: 0
// exact, 55520 no entry, 55522 the digits end where only longer entries go on,
// 55523 an entry matched a prefix of the digits, 55599 no tree, 55503 a missing
// argument, 55501 a damaged tree.
std::uint16_t FindInDecaTree(const QXadd_tDecaTree& tree, const char16_t* digits, std::uint32_t mode,
                             std::uint32_t* record, std::uint8_t* overlap, std::uint8_t* consumed,
                             QXadd_tStatus* status);

// The lookup that also completes a number ending inside the tree: "walked"
// (kQXadd_CompleteChars units) receives the digits read and those the
// completion appended. Returns 55521 (the digits end on an entry), 55523, 55522
// (completed: the entry reached by the lowest digits), 55520, 55599, 55503 or
// 55501.
QXadd_tStatus CompleteInDecaTree(const QXadd_tDecaTree& tree, std::uint32_t mode, const char16_t* digits,
                                 char16_t* walked, std::uint8_t* overlap, std::uint32_t* record);

// OUT *rows for "entries" entries of "digits" digits in all. 55503 when the
// entry count needs more than ten digits or the rows exceed 32 bits.
QXadd_tStatus ComputeTreeRows(std::uint64_t entries, std::uint64_t digits, std::uint32_t* rows);

// True when "number" fits "code" with "overlap": it begins with the code's last
// "overlap" digits (all of the code when it is shorter; an empty rest fits all).
bool QXadd_CodeFits(std::u16string_view code, std::uint32_t overlap, std::u16string_view number);

// Checks that "number" fits one of location "loc"'s codes of "code_type", the
// code named by "which" first (1 the addressing code, 2 the dialing prefix, 3
// the SMTP prefix of the location's SMTP record), else the location's codes of
// that type from the directory, in the order read. OUT *code the code that fits.
// 0, 55520 when none fits, 55503 a missing argument, 55501 after a report when
// the directory read failed. REQUIRES: the read lock.
QXadd_tStatus FindMatchPfx(const QXadd_tHandle* handle, const QXadd_tLocationRec* loc,
                           std::uint32_t code_type, std::uint32_t which, const char16_t* number,
                           QXadd_net_tCode* code);

// OUT *rec the location record whose KTRZLocation is "location" (decimal digits
// only), found in the location-id tree; null and 55515 when there is none.
// REQUIRES: the read lock.
QXadd_tStatus FindLocationRec(const QXadd_tHandle* handle, const char16_t* location,
                              const QXadd_tLocationRec** rec);

// OUT *out "source" without the characters of "drop" (null: none dropped); 55516
// and an empty *out when a character left is not in "allowed" (null: any).
QXadd_tStatus CleanDigitString(const char16_t* source, const char16_t* drop, const char16_t* allowed,
                               std::u16string* out);

// The legacy key of a location: the site id padded to three digits, then the
// location id padded to two ("00703"); longer numbers are not cut.
std::u16string MakeLegacyId(std::uint32_t site, std::uint32_t location);

// The fill routine of a new tree; returns 0 or the status that ends the build.
using QXadd_TreeFill = std::function<QXadd_tStatus(const QXadd_tDecaTree& tree)>;

// Builds the tree whose current name is "current" (base name "base") with
// "rows" rows into "desc": composes the name, creates the segment, writes the
// header and runs "fill"; a segment of that name that exists already is mapped
// instead. On success desc's previous mapping is released and the new one
// stored; 0 rows store the name and no mapping (a tree that is not needed).
// 55503 for a bad name; 55501 after a report; a failed fill's status (the new
// segment is released).
QXadd_tStatus CreateDecaTree(const std::u16string& current, const std::u16string& base, std::uint32_t rows,
                             const QXadd_TreeFill& fill, QXadd_tSegmentDesc* desc);

// Maps the existing tree "name" of "bytes" bytes into "desc" (GetFolder's rules,
// reported under "GetDecaTree").
QXadd_tStatus GetDecaTree(const std::u16string& name, std::size_t bytes, QXadd_tSegmentDesc* desc);
