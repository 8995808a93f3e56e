/*
 * Converts between the forms a number can take: as dialled at one location, as known in the
 * network, as typed on a keypad, and as mailbox plus location. The exported functions check their
 * arguments, then do their lookups inside UnderReadLock, because the record pointers they pass
 * around point into the data which that lock guards. Inside it they find the location records,
 * call a Compose, Find or Translate helper that works on strings, and hand the result to a bounded
 * copy. A rule runs through all of it: a code may share its last digits with the start of the
 * number, and this overlap must appear once in the result.
 */
#include "address/making/qxadd_dial.h"

#include <string>

#include "address/making/making_session.h"
#include "address/making/qxadd_delivery.h"
#include "address/making/qxadd_resolve.h"
#include "address/nad/deca_tree.h"
#include "address/nad/nad_lock.h"
#include "address/nad/nad_segments.h"
#include "address/net_readers.h"
#include "address/qxadd_fault.h"
#include "directory/client/ldap_client.h"
#include "platform/text/text.h"

namespace {

using qx::address::making::kDialSet;
using qx::address::making::kDigits;
using qx::address::making::UnderReadLock;

using qx::address::NadToken;

constexpr char16_t kDrop[] = u"*,#";

// Reads a fixed-size record field up to its terminator, but at most units - 1 characters, so a
// field filled to the end does not run into the next one.
std::u16string Str(const char16_t* text, std::size_t units) {
    return std::u16string(text, qx::text::LengthBounded(text, units - 1));
}

// The first (length - overlap) characters of "code"; none when the overlap is larger.
std::u16string Cut(const std::u16string& code, std::uint32_t overlap) {
    // The digits cut here are those the number itself begins with. Code 67 with overlap 1 gives 6,
    // and in front of mailbox 78 that makes 678 instead of 6778. An overlap equal to the length
    // leaves nothing as well.
    return overlap < code.size() ? code.substr(0, code.size() - overlap) : std::u16string();
}

// An empty prefix matches nothing. Without that test a code left unset in a record would count as
// the beginning of every number.
bool StartsWith(const std::u16string& text, const std::u16string& prefix) {
    return !prefix.empty() && text.compare(0, prefix.size(), prefix) == 0;
}

// True for an empty text, so callers that need at least one character test for that themselves.
bool AllOf(std::u16string_view text, std::u16string_view set) {
    for (char16_t c : text)
        if (set.find(c) == std::u16string_view::npos) return false;
    return true;
}

// Row 1 of the location records is the prime location; rows count from 1. The result can be null,
// which callers have to test.
const QXadd_tLocationRec* Prime(const QXadd_tHandle* h) {
    return QXadd_LocationRecord(h->context, 1);
}

// Compares the location numbers and not the pointers, and answers false when either record is
// absent.
bool IsPrime(const QXadd_tHandle* h, const QXadd_tLocationRec* loc) {
    const QXadd_tLocationRec* p = Prime(h);
    return p != nullptr && loc != nullptr && p->KTRZLocation == loc->KTRZLocation;
}

// A number that the system's public prefixes match is a public number.
bool IsPublic(const QXadd_tSystemInfoRec* sys, const std::u16string& number) {
    // Uses the lenient comparison of MatchDialPrefix, which skips stars in the number and stops at
    // the end of the shorter string. BeginsPublic is the strict form.
    for (const char16_t* pfx : {sys->Local, sys->National, sys->International}) {
        const std::u16string p = Str(pfx, kQXadd_CodeChars);
        if (MatchDialPrefix(number.c_str(), p.c_str()) != 0) return true;
    }
    return false;
}

// Needs the whole prefix at the very start of the number, with no stars skipped, unlike IsPublic.
bool BeginsPublic(const QXadd_tSystemInfoRec* sys, const std::u16string& number) {
    for (const char16_t* pfx : {sys->Local, sys->National, sys->International})
        if (StartsWith(number, Str(pfx, kQXadd_CodeChars))) return true;
    return false;
}

// DialPlan is a set of bits, so a location can have both plans at once. Where both are possible,
// the composing functions try ESN before CDP.
bool Esn(const QXadd_tLocationRec* l) {
    return (l->DialPlan & kQXadd_DialPlanEsn) != 0;
}
bool Cdp(const QXadd_tLocationRec* l) {
    return (l->DialPlan & kQXadd_DialPlanCdp) != 0;
}
std::u16string Ac1(const QXadd_tLocationRec* l) {
    return Str(l->ESN_AC1, kQXadd_EsnAcChars);
}
std::u16string Ac2(const QXadd_tLocationRec* l) {
    return Str(l->ESN_AC2, kQXadd_EsnAcChars);
}

// The location record a hybrid-tree entry names (its record number, negative
// for a CDP steering code).
const QXadd_tLocationRec* HybridRecord(const QXadd_tHandle* h, std::uint32_t record) {
    // The sign separates the two kinds of entry and the magnitude is the row: 0xFFFFFFFD reads as
    // -3 and names row 3. The negation is done in 64 bits because the lowest 32-bit value has no
    // positive counterpart in 32 bits.
    const std::int32_t n = static_cast<std::int32_t>(record);
    const std::uint32_t row =
        n > 0 ? static_cast<std::uint32_t>(n) : static_cast<std::uint32_t>(-(std::int64_t)n);
    return QXadd_LocationRecord(h->context, row);
}

// A code that FindMatchPfx found: 1 a fit, 0 none, or the failure's status in *rc.
int Fit(const QXadd_tHandle* h, const QXadd_tLocationRec* loc, std::uint32_t type, std::uint32_t which,
        const std::u16string& number, std::u16string* cut, QXadd_tStatus* rc) {
    QXadd_net_tCode code{};
    const QXadd_tStatus st = FindMatchPfx(h, loc, type, which, number.c_str(), &code);
    if (st == 0) {
        *cut = Cut(Str(code.code, std::size(code.code)), code.overlap);
        return 1;
    }
    // "Not found" leaves *rc as it was, so a caller starts with 0, and after a result of 0 a
    // nonzero *rc means that the lookup itself failed.
    if (st != QXadd_eNOT_FOUND) *rc = st;
    return 0;
}

// Writes "text" to "out"; 55525 (and an empty out) when it does not fit.
QXadd_tStatus Write(char16_t* out, const std::u16string& text, QXadd_tStatus rc) {
    // Any other status is passed through with the text in place, so callers can return a number
    // together with an error. Running out of room replaces that status. The buffer must have
    // kQXadd_AddressUnits units.
    if (!qx::text::CopyBounded(out, kQXadd_AddressUnits, text)) {
        out[0] = 0;
        return QXadd_eBUFFER_SIZE;
    }
    return rc;
}

const QXadd_tTxRec* TxRecord(const QXadd_tNADContext* c, std::uint32_t row) {
    const QXadd_tSegmentDesc& d = c->segments[kQXadd_TxInfo];
    // The row comes out of the tree, so it is checked against the size of the folder before it is
    // used; rows start at 1 and 0 names none.
    if (row == 0 || row > TotalRows(d, sizeof(QXadd_tTxRec))) return nullptr;
    return static_cast<const QXadd_tTxRec*>(FolderRecord(d, sizeof(QXadd_tTxRec), row));
}

}  // namespace

// Returns how many characters of the number the prefix took up, skipped stars included, so that
// the caller can cut the number there. For number *9555 and prefix 9 the star is skipped, the 9
// matches and the result is 2, leaving 555. The comparison ends with the shorter string: number 90
// matches prefix 901 and returns 2. A result of 0 means no match or an empty argument.
std::uint16_t MatchDialPrefix(const char16_t* number, const char16_t* prefix) {
    if (number == nullptr || prefix == nullptr || number[0] == 0 || prefix[0] == 0) return 0;
    std::size_t i = 0, j = 0;
    // The bound keeps the count within the 16 bits of the result.
    while (number[i] != 0 && prefix[j] != 0 && i < 0xFFFF) {
        if (number[i] == u'*') {
            ++i;
            continue;
        }
        if (number[i] != prefix[j]) return 0;
        ++i;
        ++j;
    }
    return static_cast<std::uint16_t>(i);
}

// Tries the ways to reach "to" from "from" in a fixed order: unchanged for the same location or a
// public number, then an ESN code, then a CDP code, and last the prefix stored in the location
// record. *out holds the plain number from the start, so every early return leaves that. If
// FindMatchPfx finds ESN code 444 with overlap 1 for number 4100 and the access code is 6, the
// result is 6 + 44 + 4100.
QXadd_tStatus ComposeNetworkDN(const QXadd_tHandle* h, const QXadd_tLocationRec* from,
                               const QXadd_tLocationRec* to, const std::u16string& number,
                               std::u16string* out) {
    *out = number;
    // Callers pass the result of Prime() without a test of their own, so null records are caught
    // here.
    if (from == nullptr || to == nullptr) return QXadd_eBAD_PARAMETER;
    if (from->KTRZLocation == to->KTRZLocation) return QXadd_eOK;
    const QXadd_tSystemInfoRec* sys = QXadd_SystemInfo(h->context);
    if (sys == nullptr) return QXadd_eFAILED;
    // Has to come before the plans, or a number that already carries a public prefix would get a
    // network code in front of it.
    if (IsPublic(sys, number)) return QXadd_eOK;
    QXadd_tStatus rc = 0;
    std::u16string cut;
    if (Esn(from) && Esn(to) && !Ac1(from).empty()) {
        if (Fit(h, to, kQXadd_CodeEsn, kQXadd_MatchDialPfx, number, &cut, &rc)) {
            *out = Ac1(from) + cut + number;
            return QXadd_eOK;
        }
        // A failed lookup ends the search; going on to the next plan would hide it behind a
        // different number.
        if (rc != 0) return rc;
    }
    if (Cdp(to)) {
        if (Fit(h, to, kQXadd_CodeCdp, kQXadd_MatchDialPfx, number, &cut, &rc)) {
            *out = cut + number;
            return QXadd_eOK;
        }
        if (rc != 0) return rc;
    }
    const std::u16string pfx = Str(to->DialPfx, kQXadd_CodeChars);
    // Without a dial plan the prefix goes in front as a whole, with no overlap cut. A prefix type
    // other than 0 contradicts the missing plan and is refused.
    if (to->DialPlan == 0) {
        if (to->DialPfxType != 0) return QXadd_eINSUFFICIENT_DATA;
        *out = pfx + number;
        return QXadd_eOK;
    }
    std::u16string composed;
    // An ESN prefix can be dialled only behind the access code of the calling location. The other
    // types need none and "composed" stays empty.
    if (to->DialPfxType == kQXadd_CodeEsn) {
        if (Ac1(from).empty()) return QXadd_eDIAL_PLAN;
        composed = Ac1(from);
    }
    *out = composed + Cut(pfx, to->DialPfxOverlap) + number;
    return QXadd_eOK;
}

// The keypad counterpart of ComposeNetworkDN: same order of plans, but with the address codes in
// place of the dial prefixes, and no exception for public numbers. The plans count only if the
// location has one and its mailboxes match its numbers; otherwise just a mailbox prefix can lead
// there. *out starts as the mailbox and keeps it on every error.
QXadd_tStatus ComposeKeypadDN(const QXadd_tHandle* h, const QXadd_tLocationRec* from,
                              const QXadd_tLocationRec* to, const std::u16string& mailbox,
                              std::u16string* out) {
    *out = mailbox;
    if (from == nullptr || to == nullptr) return QXadd_eBAD_PARAMETER;
    if (from->KTRZLocation == to->KTRZLocation) return QXadd_eOK;
    const std::u16string adr = Str(to->AdrCode, kQXadd_CodeChars);
    if (to->DialPlan != 0 && to->MBoxMatchDN != 0) {
        const QXadd_tLocationRec* prime = Prime(h);
        QXadd_tStatus rc = 0;
        std::u16string cut;
        // The prime location must be ESN with an access code too, not just the two ends. If one
        // condition fails, the CDP code gets its turn.
        if (prime != nullptr && !Ac1(prime).empty() && !Ac1(from).empty() && Esn(prime) && Esn(from) &&
            Esn(to)) {
            if (Fit(h, to, kQXadd_CodeEsn, kQXadd_MatchAdrCode, mailbox, &cut, &rc)) {
                *out = Ac1(from) + cut + mailbox;
                return QXadd_eOK;
            }
            if (rc != 0) return rc;
        }
        if (Cdp(to)) {
            if (Fit(h, to, kQXadd_CodeCdp, kQXadd_MatchAdrCode, mailbox, &cut, &rc)) {
                *out = cut + mailbox;
                return QXadd_eOK;
            }
            if (rc != 0) return rc;
        }
        std::u16string composed;
        if (to->AdrCodeType == kQXadd_CodeEsn) {
            if (Ac1(from).empty()) return QXadd_eDIAL_PLAN;
            composed = Ac1(from);
        }
        *out = composed + Cut(adr, to->AdrCodeOverlap) + mailbox;
        return QXadd_eOK;
    }
    // The mailbox prefix is used whole, without an overlap: 3 and mailbox 100 give 3100. With no
    // such prefix there is no way to address the mailbox, and the status says so.
    if (to->AdrCodeType == kQXadd_CodeMbox && !adr.empty()) {
        *out = adr + mailbox;
        return QXadd_eOK;
    }
    return QXadd_eDIAL_PLAN;
}

// Rewrites a number that is valid at the prime location into what has to be dialled at "from". At
// the prime location itself nothing changes. Elsewhere the hybrid tree tells whose number it is,
// and the access code or prefix is exchanged accordingly. The handle's own location must be known
// too, since the last fallback uses its prefix.
QXadd_tStatus ComposeDialDN(const QXadd_tHandle* h, const QXadd_tLocationRec* from,
                            const std::u16string& number, std::u16string* out) {
    *out = number;
    if (from == nullptr) return QXadd_eBAD_PARAMETER;
    if (IsPrime(h, from)) return QXadd_eOK;
    const QXadd_tLocationRec* own = nullptr;
    QXadd_tStatus rc = FindLocationRec(h, h->location, &own);
    if (rc != 0) return rc;
    const QXadd_tLocationRec* prime = Prime(h);
    const QXadd_tSystemInfoRec* sys = QXadd_SystemInfo(h->context);
    if (prime == nullptr || sys == nullptr) return QXadd_eFAILED;
    std::uint32_t record = 0;
    std::uint8_t overlap = 0, consumed = 0;
    QXadd_tStatus st = 0;
    const bool found = FindInDecaTree(QXadd_TreeOf(h->context->segments[kQXadd_HybridTree]), number.c_str(),
                                      kQXadd_FindFirst, &record, &overlap, &consumed, &st) != 0;
    const QXadd_tLocationRec* r = found ? HybridRecord(h, record) : nullptr;
    // Other statuses, such as a tree that is not loaded, count as "no entry" and continue below.
    if (st == QXadd_eFAILED) return st;
    // No location is known for the number, either because the tree has no entry or because its row
    // does not exist. A public number is dialled as it is; anything else is taken as a number at
    // the prime location, and a way back there is composed.
    if (r == nullptr) {
        if (BeginsPublic(sys, number)) return QXadd_eOK;
        std::u16string cut;
        rc = 0;
        if (Esn(from) && Esn(prime) && !Ac1(from).empty()) {
            if (Fit(h, prime, kQXadd_CodeEsn, kQXadd_MatchDialPfx, number, &cut, &rc))
                *out = Ac1(from) + cut + number;
            // When no code fits, rc is still 0 and the number goes out unchanged; the CDP codes
            // are not tried after this branch.
            return rc;
        }
        if (Cdp(prime)) {
            if (Fit(h, prime, kQXadd_CodeCdp, kQXadd_MatchDialPfx, number, &cut, &rc)) *out = cut + number;
            return rc;
        }
        std::u16string composed;
        // No plan leads to the prime location, so the handle's own dial prefix is used, with its
        // overlap cut and, for ESN, behind the access code.
        if (own->DialPfxType == kQXadd_CodeEsn) {
            if (Ac1(from).empty()) return QXadd_eDIAL_PLAN;
            composed = Ac1(from);
        }
        *out = composed + Cut(Str(own->DialPfx, kQXadd_CodeChars), own->DialPfxOverlap) + number;
        return QXadd_eOK;
    }
    const std::u16string prime_ac1 = Ac1(prime);
    // The number without the prime's access code. If there is no such code or the number does not
    // begin with it, it is the number itself.
    const std::u16string after_prime =
        StartsWith(number, prime_ac1) ? number.substr(prime_ac1.size()) : number;
    // The number leads back to the calling location, so its code is dropped, except for the
    // overlap digits that belong to the extension. For 4441234 with 3 digits consumed and overlap
    // 1, two are dropped and 41234 is left.
    if (r->KTRZLocation == from->KTRZLocation) {
        const std::size_t drop = consumed > overlap ? consumed - overlap : 0;
        *out = drop < number.size() ? number.substr(drop) : std::u16string();
        return QXadd_eOK;
    }
    // Both ends use ESN, so only the access code changes: with 6 at the prime and 8 here, 64441234
    // becomes 84441234.
    if (!prime_ac1.empty() && !Ac1(from).empty() && Esn(prime) && Esn(from) && Esn(r) &&
        StartsWith(number, prime_ac1)) {
        *out = Ac1(from) + after_prime;
        return QXadd_eOK;
    }
    // From here on just an ESN destination needs an access code; a CDP number or one with another
    // prefix type is dialled the same everywhere.
    if (Cdp(r) || r->DialPfxType != kQXadd_CodeEsn) return QXadd_eOK;
    if (Ac1(from).empty()) return QXadd_eDIAL_PLAN;
    *out = Ac1(from) + after_prime;
    return QXadd_eOK;
}

// Finds the location a number belongs to by looking it up as the prime location would dial it. If
// "from" uses 8 and the prime 6, then 84441234 is searched as 64441234; with 4 digits consumed and
// overlap 1, three are dropped and *rest is 41234. Until an entry is found, *loc is "from" and
// *rest the full number, and callers use these after "not found".
QXadd_tStatus FindNumberLocation(const QXadd_tHandle* h, const std::u16string& number, bool prime_access,
                                 const QXadd_tLocationRec* from, const QXadd_tLocationRec** loc,
                                 std::u16string* rest) {
    *loc = from;
    *rest = number;
    const QXadd_tLocationRec* prime = Prime(h);
    if (prime == nullptr || from == nullptr) return QXadd_eNOT_FOUND;
    std::u16string search = number;
    if (Esn(from) && !Ac1(from).empty()) {
        // Here the number comes without an access code, so there is nothing to strip and the
        // prime's code is simply put in front.
        if (prime_access) {
            search = Ac1(prime) + number;
        } else {
            // The first access code that matches wins. The count from MatchDialPrefix includes
            // skipped stars, so they go away together with the code. An unset second code gives 0
            // and is passed over.
            for (const std::u16string& ac : {Ac1(from), Ac2(from)}) {
                const std::uint16_t n = MatchDialPrefix(number.c_str(), ac.c_str());
                if (n != 0) {
                    search = Ac1(prime) + number.substr(n);
                    break;
                }
            }
        }
    }
    std::uint32_t record = 0;
    std::uint8_t overlap = 0, consumed = 0;
    QXadd_tStatus st = 0;
    if (FindInDecaTree(QXadd_TreeOf(h->context->segments[kQXadd_HybridTree]), search.c_str(),
                       kQXadd_FindFirst, &record, &overlap, &consumed, &st) != 0) {
        const QXadd_tLocationRec* r = HybridRecord(h, record);
        if (r == nullptr) return QXadd_eFAILED;
        *loc = r;
        const std::size_t drop = consumed > overlap ? consumed - overlap : 0;
        *rest = drop < search.size() ? search.substr(drop) : std::u16string();
        // Even a hit can carry a status, so *loc and *rest are filled first and the caller
        // decides; QXadd_eOVERLAP, for instance, still counts as found in TranslateDNByType.
        return st;
    }
    // A tree that is not loaded means that no such numbers are configured, so callers need to
    // handle just "not found".
    return st == QXadd_eNOT_LOADED ? QXadd_eNOT_FOUND : st;
}

// Turns a national number into what is dialled for it: a translation record decides if the tree
// has one, otherwise the system prefixes do. With area code 212, a first search that consumes 3
// digits of 2125551234 and a last search that consumes 6, the defined prefix goes in front of
// 5551234.
QXadd_tStatus TranslateDialNumber(const QXadd_tHandle* h, const std::u16string& number, std::u16string* out) {
    const QXadd_tSystemInfoRec* sys = QXadd_SystemInfo(h->context);
    if (sys == nullptr) return QXadd_eFAILED;
    const QXadd_tDecaTree tree = QXadd_TreeOf(h->context->segments[kQXadd_TxTree]);
    std::uint32_t record = 0;
    std::uint8_t overlap = 0, consumed = 0;
    QXadd_tStatus st = 0;
    if (FindInDecaTree(tree, number.c_str(), kQXadd_FindFirst, &record, &overlap, &consumed, &st) != 0) {
        const QXadd_tTxRec* t = TxRecord(h->context, record);
        if (t != nullptr) {
            const std::u16string after =
                consumed < number.size() ? number.substr(consumed) : std::u16string();
            std::uint32_t record2 = 0;
            std::uint8_t overlap2 = 0, consumed2 = 0;
            QXadd_tStatus st2 = 0;
            // The second search asks for the last match. If it takes up a length other than the
            // area code's, an entry beyond the area code exists and the defined prefix applies; if
            // the lengths are equal, the default prefix does.
            const bool exchange = FindInDecaTree(tree, number.c_str(), kQXadd_FindLast, &record2, &overlap2,
                                                 &consumed2, &st2) != 0 &&
                                  consumed2 != Str(t->AreaCode, kQXadd_CodeChars).size();
            *out = Str(exchange ? t->DefinedPrefix : t->DefaultPrefix, kQXadd_CodeChars) + after;
            return QXadd_eOK;
        }
    }
    const std::u16string area = Str(sys->LocalAreaCode, kQXadd_CodeChars);
    // Inside the local area the area code is dropped, elsewhere the full number stays. With area
    // 613, local prefix 9 and national prefix 91, 6135551234 becomes 95551234 and 2125551234
    // becomes 912125551234. An unset area code leads to the national form.
    if (StartsWith(number, area)) {
        *out = Str(sys->Local, kQXadd_CodeChars) + number.substr(area.size());
    } else {
        *out = Str(sys->National, kQXadd_CodeChars) + number;
    }
    return QXadd_eOK;
}

// Puts the prefix for a given number type in front of the cleaned digits, as dialled at the prime
// location. The handle's own location plays no part and need not be set.
QXadd_tStatus QXadd_MakeDNByType(QXadd_tHandle* handle, const char16_t* number, std::uint32_t dn_type,
                                 char16_t* dial) {
    if (handle == nullptr || handle->context == nullptr) return QXadd_eINVALID_HANDLE;
    if (number == nullptr || dial == nullptr) return QXadd_eBAD_PARAMETER;
    if (number[0] == 0) return QXadd_eINVALID_DN;
    dial[0] = 0;
    std::u16string digits;
    if (CleanDigitString(number, kDrop, kDigits, &digits) != 0 || digits.empty()) return QXadd_eINVALID_DN;
    // The number as it came in, before cleaning: CDP and unknown types return this text and not
    // the digits.
    const std::u16string given(number, qx::text::LengthBounded(number, kQXadd_AddressUnits));
    return UnderReadLock(handle, [&]() -> QXadd_tStatus {
        const QXadd_tSystemInfoRec* sys = QXadd_SystemInfo(handle->context);
        const QXadd_tLocationRec* prime = Prime(handle);
        // This test also covers the calls of TranslateDialNumber below, whose status is not looked
        // at: its one failure is a missing system record.
        if (sys == nullptr || prime == nullptr) return QXadd_eFAILED;
        std::u16string out;
        switch (dn_type) {
            case kQXadd_DNInternational: {
                const std::u16string cc = Str(sys->LocalCountryCode, kQXadd_CodeChars);
                // A number of the home country is not dialled as international; its country code
                // is removed and the rest goes through the national rules.
                if (StartsWith(digits, cc)) {
                    TranslateDialNumber(handle, digits.substr(cc.size()), &out);
                } else {
                    out = Str(sys->International, kQXadd_CodeChars) + digits;
                }
                break;
            }
            case kQXadd_DNNational:
                TranslateDialNumber(handle, digits, &out);
                break;
            case kQXadd_DNLocal:
                out = Str(sys->Local, kQXadd_CodeChars) + digits;
                break;
            case kQXadd_DNEsn:
                out = Ac1(prime) + digits;
                break;
            case kQXadd_DNCdp:
                return Write(dial, given, QXadd_eOK);
            default:
                return Write(dial, given, QXadd_eBAD_PARAMETER);
        }
        return Write(dial, out, QXadd_eOK);
    });
}

// Gives the number under which the network reaches a mailbox of the handle's location, composed as
// if dialled from the prime location. If composing fails, "dn" holds the plain mailbox next to the
// status.
QXadd_tStatus QXadd_MBoxToNetworkDN(QXadd_tHandle* handle, const char16_t* mailbox, char16_t* dn) {
    if (handle == nullptr || handle->context == nullptr) return QXadd_eINVALID_HANDLE;
    if (mailbox == nullptr || mailbox[0] == 0 || dn == nullptr) return QXadd_eBAD_PARAMETER;
    if (handle->location[0] == 0) return QXadd_eSET_LOCATION;
    const std::u16string m(mailbox, qx::text::LengthBounded(mailbox, kQXadd_AddressUnits));
    return UnderReadLock(handle, [&]() -> QXadd_tStatus {
        const QXadd_tLocationRec* own = nullptr;
        if (FindLocationRec(handle, handle->location, &own) != 0) return QXadd_eUNDEFINED_LOCATION;
        // Here the flag has to be exactly 1, whereas the other functions accept any value but 0.
        if (own->MBoxMatchDN != 1) return QXadd_eINSUFFICIENT_DATA;
        if (IsPrime(handle, own)) return Write(dn, m, QXadd_eOK);
        std::u16string out;
        const QXadd_tStatus rc = ComposeNetworkDN(handle, Prime(handle), own, m, &out);
        return Write(dn, out, rc);
    });
}

// Takes a number as dialled at the handle's location and rewrites it to the form used at the prime
// location, in two steps: find whose number it is, then compose the way from the prime to there.
QXadd_tStatus QXadd_MakeNetworkDN(QXadd_tHandle* handle, const char16_t* number, char16_t* dn) {
    if (handle == nullptr || handle->context == nullptr) return QXadd_eINVALID_HANDLE;
    if (number == nullptr || dn == nullptr) return QXadd_eBAD_PARAMETER;
    if (number[0] == 0) return QXadd_eINVALID_DN;
    if (handle->location[0] == 0) return QXadd_eSET_LOCATION;
    std::u16string digits;
    if (CleanDigitString(number, kDrop, kDigits, &digits) != 0 || digits.empty()) return QXadd_eINVALID_DN;
    return UnderReadLock(handle, [&]() -> QXadd_tStatus {
        const QXadd_tLocationRec* own = nullptr;
        QXadd_tStatus rc = FindLocationRec(handle, handle->location, &own);
        if (rc != 0) return rc;
        const QXadd_tSystemInfoRec* sys = QXadd_SystemInfo(handle->context);
        if (sys == nullptr) return QXadd_eFAILED;
        const QXadd_tLocationRec* loc = nullptr;
        std::u16string rest;
        rc = FindNumberLocation(handle, digits, false, own, &loc, &rest);
        // These two statuses leave no location to compose for, so the caller gets the cleaned
        // digits along with the status.
        if (rc == QXadd_eUNDERLAP || rc == QXadd_eFAILED) return Write(dn, digits, rc);
        // Tested only after the lookup has found nothing, so a network number that happens to
        // begin like a public one is still recognised.
        if (rc == QXadd_eNOT_FOUND && BeginsPublic(sys, digits)) return Write(dn, digits, QXadd_eOK);
        std::u16string out;
        // After "not found", "loc" is the own location and "rest" the full number, so an unknown
        // number is treated as an extension here.
        rc = ComposeNetworkDN(handle, Prime(handle), loc, rest, &out);
        return Write(dn, out, rc);
    });
}

// The opposite direction of QXadd_MakeNetworkDN: the number is valid at the prime location and the
// result is what is dialled at the handle's location.
QXadd_tStatus QXadd_DNToDialDN(QXadd_tHandle* handle, const char16_t* dn, char16_t* dial) {
    if (handle == nullptr || handle->context == nullptr) return QXadd_eINVALID_HANDLE;
    if (dn == nullptr || dial == nullptr) return QXadd_eBAD_PARAMETER;
    if (dn[0] == 0) return QXadd_eINVALID_DN;
    if (handle->location[0] == 0) return QXadd_eSET_LOCATION;
    dial[0] = 0;
    std::u16string digits;
    if (CleanDigitString(dn, kDrop, kDigits, &digits) != 0 || digits.empty()) return QXadd_eINVALID_DN;
    return UnderReadLock(handle, [&]() -> QXadd_tStatus {
        const QXadd_tLocationRec* own = nullptr;
        QXadd_tStatus rc = FindLocationRec(handle, handle->location, &own);
        if (rc != 0) return rc;
        std::u16string out;
        rc = ComposeDialDN(handle, own, digits, &out);
        return Write(dial, out, rc);
    });
}

// Finds the number to dial for an address. Type x carries it in the mailbox part and type a in the
// host part, so both are answered without a lookup. For m and i the user's directory entry is
// asked for a callback number first, and without one the number is composed from the location
// data.
QXadd_tStatus QXadd_AddressToDialDNWithIgnoreLoc(QXadd_tHandle* handle, const QXadd_tAddress* address,
                                                 std::uint8_t ignore_location, std::uint32_t* type,
                                                 char16_t* dial) {
    // The arguments and the empty address are tested before the handle, so with several errors at
    // once the status differs from that of the neighbouring functions.
    if (address == nullptr || type == nullptr || dial == nullptr) return QXadd_eBAD_PARAMETER;
    if (address[0] == 0) return QXadd_eINVALID_ADDRESS;
    if (handle == nullptr || handle->context == nullptr) return QXadd_eINVALID_HANDLE;
    if (handle->location[0] == 0) return QXadd_eSET_LOCATION;
    dial[0] = 0;
    QXadd_tStatus rc = QXadd_GetType(address, type);
    if (rc != 0) return rc;
    if (*type == QXadd_ctUnresolved) return QXadd_eINSUFFICIENT_DATA;
    if (*type != QXadd_ctExternalDN && *type != QXadd_ctAMIS && *type != QXadd_ctMailbox &&
        *type != QXadd_ctDialPlanDN)
        return QXadd_eTYPE_NOT_MATCH;
    char16_t mailbox[kQXadd_AddressUnits], host[kQXadd_AddressUnits];
    if (QXadd_GetComponent(address, QXadd_ccMailbox, mailbox) != 0) mailbox[0] = 0;
    if (QXadd_GetComponent(address, QXadd_ccHost, host) != 0) host[0] = 0;
    if (*type == QXadd_ctExternalDN) {
        if (mailbox[0] == 0) return QXadd_eINVALID_ADDRESS;
        return Write(dial, mailbox, QXadd_eOK);
    }
    if (host[0] == 0) return QXadd_eINVALID_ADDRESS;
    if (*type == QXadd_ctAMIS) return Write(dial, host, QXadd_eOK);
    if (mailbox[0] == 0) return QXadd_eINVALID_ADDRESS;
    // Only numbers reach the filter: a mailbox of digits (m), a dial string
    // (i) and a location number.
    const bool is_m = *type == QXadd_ctMailbox;
    if (!AllOf(mailbox, is_m ? kDigits : kDialSet) || !AllOf(host, kDigits)) return QXadd_eINVALID_ADDRESS;
    return UnderReadLock(handle, [&]() -> QXadd_tStatus {
        const QXadd_tLocationRec* from = nullptr;
        QXadd_tStatus st =
            ignore_location != 0 ? QXadd_eOK : FindLocationRec(handle, handle->location, &from);
        // Without regard to the handle's location the number is composed as dialled at the prime
        // location. The handle must still have a location set, as the check at the top demands.
        if (ignore_location != 0) from = Prime(handle);
        if (st != 0 || from == nullptr) return st != 0 ? st : QXadd_eFAILED;
        const QXadd_tLocationRec* loc = nullptr;
        st = FindLocationRec(handle, host, &loc);
        if (st != 0) return st;
        const std::u16string filter =
            u"(&(objectclass=QUORVANEUSER)(customerid=" + qx::text::FormatUInt(handle->customer) +
            u")(locationid=" + EscapeFilterValue(host) + u")(" +
            (is_m ? u"usermailboxnum=" : u"userextensiondn=") + EscapeFilterValue(mailbox) + u"))";
        // The directory is asked while the read lock is held, because "from" and "loc" point into
        // the data it guards and are used again after the search.
        CLDAPClient client;
        if (client.Connect() != kLDAPClientOk)
            return QXadd_FaultReport("QXadd_AddressToDialDN", "LDAP Connect failed.", QXadd_kFaultEvent,
                                     QXadd_eFAILED);
        CLDAPClientResult result;
        // Cleans up on every return below. It is declared after the client and the result, so it
        // is destroyed before them, and it clears the result while the connection is still open. A
        // failed Connect returns before it exists.
        struct Done {
            CLDAPClient* c;
            CLDAPClientResult* r;
            ~Done() {
                r->ClearResult();
                c->Disconnect();
            }
        } done{&client, &result};
        const char16_t* attrs[] = {u"usercallbackdn", u"entrytype", nullptr};
        const std::uint32_t s =
            client.Search(nullptr, filter.c_str(), attrs, &result, nullptr, 0, kLDAPScopeSubtree);
        // A search stopped by the size limit is let through; the entry count below decides whether
        // its answer is of use.
        if (s != kLDAPClientOk && s != kLDAPClientSizeLimit)
            return QXadd_FaultReport("QXadd_AddressToDialDN - LDAP search failed.",
                                     qx::text::ToUtf8(filter).c_str(), QXadd_kFaultEvent, QXadd_eFAILED);
        std::uint32_t count = 0;
        result.GetEntrycount(&count);
        std::u16string out;
        // Only a single entry identifies the user. With none or several, the number is composed
        // from the address as if the directory had not been asked.
        if (count == 1) {
            char16_t callback[kQXadd_AddressUnits] = {};
            result.GetValue(u"usercallbackdn", callback, std::size(callback));
            unsigned entry_type = 0;
            result.GetValue(u"entrytype", &entry_type);
            if (callback[0] != 0) {
                st = ComposeDialDN(handle, from, callback, &out);
                return Write(dial, out, st);
            }
            // For these two entry types a missing callback number at a location that is not remote
            // is final; no number is composed from the mailbox. entry_type starts at 0, which
            // matches neither.
            if ((entry_type == 8 || entry_type == 40) && loc->IsLocal != kQXadd_NotLocal)
                return QXadd_eNOT_FOUND;
        }
        if (is_m) {
            // A mailbox number can stand in for a telephone number only where the location says
            // that the two agree.
            if (loc->MBoxMatchDN == 0) return QXadd_eINSUFFICIENT_DATA;
            st = ComposeNetworkDN(handle, from, loc, mailbox, &out);
        } else {
            st = ComposeDialDN(handle, from, mailbox, &out);
        }
        return Write(dial, out, st);
    });
}

// The 0 makes the call respect the handle's location, so the result is what has to be dialled
// there.
QXadd_tStatus QXadd_AddressToDialDN(QXadd_tHandle* handle, const QXadd_tAddress* address, std::uint32_t* type,
                                    char16_t* dial) {
    return QXadd_AddressToDialDNWithIgnoreLoc(handle, address, 0, type, dial);
}

// Builds the digits a caller types to reach an address. Types that need no location data are
// answered first, then addresses at the own location, and only the rest takes the lock. *type and
// "keypad" are reset at once, so an early error leaves no old values in them.
QXadd_tStatus QXadd_MakeKeypadString(QXadd_tHandle* handle, const QXadd_tAddress* address,
                                     std::uint32_t* type, char16_t* keypad) {
    if (handle == nullptr || handle->context == nullptr) return QXadd_eINVALID_HANDLE;
    if (address == nullptr || type == nullptr || keypad == nullptr) return QXadd_eBAD_PARAMETER;
    *type = 0;
    keypad[0] = 0;
    if (address[0] == 0 || QXadd_GetType(address, type) != 0) {
        *type = 0;
        return QXadd_eINVALID_ADDRESS;
    }
    const std::uint32_t t = *type;
    char16_t mailbox[kQXadd_AddressUnits], host[kQXadd_AddressUnits];
    if (QXadd_GetComponent(address, QXadd_ccMailbox, mailbox) != 0) mailbox[0] = 0;
    if (QXadd_GetComponent(address, QXadd_ccHost, host) != 0) host[0] = 0;
    const std::u16string m(mailbox);
    // Broadcasts of type n and o have no mailbox part, and s and u are refused further down with a
    // status of their own; for the other types an empty mailbox is an error.
    if (t != QXadd_ctNetBroadcast && t != QXadd_ctLocBroadcast && m.empty() && t != QXadd_ctSystem &&
        t != QXadd_ctUnresolved)
        return QXadd_eINVALID_ADDRESS;
    switch (t) {
        case QXadd_ctAMIS:
            return Write(keypad, host, QXadd_eOK);
        case QXadd_ctSMTP:
            return Write(keypad, m + u"@" + host, QXadd_eOK);
        case QXadd_ctPersonalList:
        case QXadd_ctExternalDN:
            return Write(keypad, m, QXadd_eOK);
        case QXadd_ctSystem:
        case QXadd_ctUnresolved:
            return Write(keypad, m, QXadd_eTYPE_NOT_MATCH);
        default:
            break;
    }
    if (handle->location[0] == 0) return QXadd_eSET_LOCATION;
    if (host[0] == 0) return QXadd_eINVALID_ADDRESS;
    // A shortcut on the text of the two locations, which saves the lock. ComposeKeypadDN compares
    // the location numbers again for what gets past it.
    const bool own_location = std::u16string_view(host) == std::u16string_view(handle->location);
    if ((t == QXadd_ctSharedList || t == QXadd_ctMailbox || t == QXadd_ctEntry128) && own_location)
        return Write(keypad, m, QXadd_eOK);
    if (t != QXadd_ctBroadcast && t != QXadd_ctNetBroadcast && t != QXadd_ctGRBroadcast &&
        t != QXadd_ctSharedList && t != QXadd_ctMailbox && t != QXadd_ctEntry128 && t != QXadd_ctDialPlanDN &&
        t != QXadd_ctLocBroadcast)
        return QXadd_eINVALID_ADDRESS;
    return UnderReadLock(handle, [&]() -> QXadd_tStatus {
        const QXadd_tSystemInfoRec* sys = QXadd_SystemInfo(handle->context);
        if (sys == nullptr) return QXadd_eFAILED;
        const QXadd_tLocationRec* to = nullptr;
        QXadd_tStatus rc = 0;
        if (t == QXadd_ctBroadcast || t == QXadd_ctNetBroadcast || t == QXadd_ctGRBroadcast) {
            // The record is not used for the text, which is the same for the whole system; the
            // lookup refuses an address whose location does not exist.
            rc = FindLocationRec(handle, host, &to);
            if (rc != 0) return rc;
            const char16_t* text = t == QXadd_ctBroadcast      ? sys->BcastMbox
                                   : t == QXadd_ctNetBroadcast ? sys->NetwkBcastPfx
                                                               : sys->GRBcastMbox;
            return Write(keypad, Str(text, kQXadd_CodeChars), QXadd_eOK);
        }
        const QXadd_tLocationRec* prime = Prime(handle);
        // At the prime location a dial plan number is typed as it is, so the lookups below are not
        // needed.
        if (t == QXadd_ctDialPlanDN && prime != nullptr &&
            qx::text::FormatUInt(prime->KTRZLocation) == std::u16string_view(handle->location))
            return Write(keypad, m, QXadd_eOK);
        const QXadd_tLocationRec* from = nullptr;
        rc = FindLocationRec(handle, handle->location, &from);
        if (rc != 0) return rc;
        rc = FindLocationRec(handle, host, &to);
        if (rc != 0) return rc;
        std::u16string out;
        // A broadcast to one location is typed as the broadcast prefix followed by the location's
        // code. For the own location with prefix 5, access code 6 and code 444 that is 56444.
        if (t == QXadd_ctLocBroadcast) {
            const std::u16string pfx = Str(sys->NetwkBcastPfx, kQXadd_CodeChars);
            const std::u16string adr = Str(to->AdrCode, kQXadd_CodeChars);
            if (from->KTRZLocation == to->KTRZLocation) {
                if (to->AdrCodeType == kQXadd_CodeEsn) return Write(keypad, pfx + Ac1(to) + adr, QXadd_eOK);
                if (adr.empty()) return QXadd_eINSUFFICIENT_DATA;
                return Write(keypad, pfx + adr, QXadd_eOK);
            }
            // ComposeKeypadDN cuts the overlap digits off the code and expects the mailbox to
            // bring them back. There is no mailbox here, so those digits are passed in its place:
            // code 444 with overlap 1 gives tail 4, and 44 + 4 is the full code again. With
            // overlap 0 the tail is empty.
            const std::u16string tail =
                to->AdrCodeOverlap < adr.size() ? adr.substr(adr.size() - to->AdrCodeOverlap) : adr;
            rc = ComposeKeypadDN(handle, from, to, tail, &out);
            if (rc != 0 || out.empty()) return QXadd_eINSUFFICIENT_DATA;
            return Write(keypad, pfx + out, QXadd_eOK);
        }
        rc = t == QXadd_ctDialPlanDN ? ComposeDialDN(handle, from, m, &out)
                                     : ComposeKeypadDN(handle, from, to, m, &out);
        return Write(keypad, out, rc);
    });
}

// Splits a dialled number into location and mailbox. The hybrid tree with the network codes is
// asked first, the tree of mailbox prefixes second, and *kind tells which sort of code matched. If
// nothing does, the outputs keep "from", the full number, overlap 0 and kQXadd_KindNone.
QXadd_tStatus NumberToMailbox(const QXadd_tHandle* h, const std::u16string& number,
                              const QXadd_tLocationRec* from, const QXadd_tLocationRec** loc,
                              std::u16string* rest, std::uint8_t* overlap, std::uint32_t* kind) {
    *loc = from;
    *rest = number;
    *overlap = 0;
    *kind = kQXadd_KindNone;
    const QXadd_tLocationRec* prime = Prime(h);
    if (prime == nullptr || from == nullptr) return QXadd_eNOT_FOUND;
    // The access codes count only as the plain beginning of the number.
    std::u16string search = number;
    // Remembers whether the number began with an access code, because an ESN code in the tree
    // counts only behind one. Otherwise an ordinary mailbox number that looks like such a code
    // would be sent to another location.
    bool behind_access_code = false;
    if (Esn(from) && !Ac1(from).empty()) {
        for (const std::u16string& ac : {Ac1(from), Ac2(from)}) {
            if (StartsWith(number, ac)) {
                search = Ac1(prime) + number.substr(ac.size());
                behind_access_code = true;
                break;
            }
        }
    }
    // Stores a match and removes the code from the text that was searched, leaving the overlap
    // digits as the start of the mailbox. "text" must be the string that went into the tree, as
    // "consumed" counts its characters.
    auto hit = [&](const QXadd_tLocationRec* r, const std::u16string& text, std::uint8_t ov,
                   std::uint8_t consumed, std::uint32_t k) {
        *loc = r;
        *overlap = ov;
        *kind = k;
        const std::size_t drop = consumed > ov ? consumed - ov : 0;
        *rest = drop < text.size() ? text.substr(drop) : std::u16string();
    };
    std::uint32_t record = 0;
    std::uint8_t ov = 0, consumed = 0;
    QXadd_tStatus st = 0;
    if (FindInDecaTree(QXadd_TreeOf(h->context->segments[kQXadd_HybridTree]), search.c_str(),
                       kQXadd_FindFirst, &record, &ov, &consumed, &st) != 0) {
        const bool cdp = static_cast<std::int32_t>(record) < 0;
        const QXadd_tLocationRec* r = HybridRecord(h, record);
        if (r == nullptr) return QXadd_eFAILED;
        // A match that does not count ends the search here; the mailbox prefixes are not tried
        // after it.
        if (r->MBoxMatchDN == 0 || (!cdp && !behind_access_code)) return QXadd_eNOT_FOUND;
        hit(r, search, ov, consumed, cdp ? kQXadd_KindCdp : kQXadd_KindEsn);
        return st;
    }
    if (st == QXadd_eFAILED) return st;
    // Searches the number as dialled, not the text with the exchanged access code, since mailbox
    // prefixes have no access code in front.
    if (FindInDecaTree(QXadd_TreeOf(h->context->segments[kQXadd_MBoxTree]), number.c_str(), kQXadd_FindFirst,
                       &record, &ov, &consumed, &st) != 0) {
        const QXadd_tLocationRec* r = QXadd_LocationRecord(h->context, record);
        if (r == nullptr) return QXadd_eFAILED;
        hit(r, number, ov, consumed, kQXadd_KindMboxPrefix);
    }
    return st;
}

// Interprets a number by its declared type and gives its location, the number within that location
// and the form to dial at the prime location. *loc, *network and *dial start as "from" and the
// number itself, so types without a rule of their own succeed with these values.
QXadd_tStatus TranslateDNByType(const QXadd_tHandle* h, const std::u16string& number, std::uint32_t dn_type,
                                const QXadd_tLocationRec* from, std::uint32_t* type,
                                const QXadd_tLocationRec** loc, std::u16string* network,
                                std::u16string* dial) {
    *type = dn_type;
    *loc = from;
    *network = number;
    *dial = number;
    const QXadd_tSystemInfoRec* sys = QXadd_SystemInfo(h->context);
    const QXadd_tLocationRec* prime = Prime(h);
    if (sys == nullptr || prime == nullptr) return QXadd_eFAILED;
    // An untyped number takes the type configured for the system, and *type reports that choice to
    // the caller. This needs the capture setting; a configured type outside the five listed leaves
    // the number unchanged.
    if (dn_type == kQXadd_DNDefault) {
        if (sys->CaptureUnknownCLID == 0) return QXadd_eINSUFFICIENT_DATA;
        switch (sys->DefltDNType) {
            case kQXadd_DNInternational:
            case kQXadd_DNNational:
            case kQXadd_DNLocal:
            case kQXadd_DNEsn:
            case kQXadd_DNCdp:
                *type = sys->DefltDNType;
                break;
            default:
                *type = kQXadd_DNDefault;
                return QXadd_eOK;
        }
    }
    switch (*type) {
        case kQXadd_DNInternational: {
            const std::u16string cc = Str(sys->LocalCountryCode, kQXadd_CodeChars);
            if (StartsWith(number, cc)) return TranslateDialNumber(h, number.substr(cc.size()), dial);
            *dial = Str(sys->International, kQXadd_CodeChars) + number;
            return QXadd_eOK;
        }
        case kQXadd_DNNational:
        case kQXadd_DNNational15:
            return TranslateDialNumber(h, number, dial);
        case kQXadd_DNLocal:
            *dial = Str(sys->Local, kQXadd_CodeChars) + number;
            return QXadd_eOK;
        case kQXadd_DNEsn:
        case kQXadd_DNCdp: {
            std::u16string search = number;
            if (*type == kQXadd_DNEsn) {
                const std::u16string esn = Str(sys->ESN, kQXadd_CodeChars);
                // An ESN number arrives without its access code, while the lookup expects one: the
                // system's ESN code goes in front, or the prime's access code if that is unset.
                // CDP numbers are searched as they are.
                search = (esn.empty() ? Ac1(prime) : esn) + number;
            }
            const QXadd_tLocationRec* found = prime;
            std::u16string rest;
            const QXadd_tStatus st = FindNumberLocation(h, search, false, prime, &found, &rest);
            if (st == QXadd_eFAILED) return st;
            *dial = search;
            if (st == 0 || st == QXadd_eOVERLAP) {
                *loc = found;
                *network = rest;
            }
            // With an overlap status the searched text is not yet what has to be dialled, so the
            // number is composed anew from the location and rest just found.
            if (st == QXadd_eOVERLAP) return ComposeNetworkDN(h, prime, found, rest, dial);
            return st == 0 ? QXadd_eOK : QXadd_eNOT_FOUND;
        }
        case kQXadd_DNNetwork:
            return ComposeNetworkDN(h, prime, from, number, dial);
        default:
            return QXadd_eOK;
    }
}

// Splits a number into mailbox and location, by the dial codes or by the SMTP codes as "type"
// asks. A number that no code claims is not an error: it comes back unchanged with the handle's
// location.
QXadd_tStatus QXadd_NumToMBox(QXadd_tHandle* handle, const char16_t* number, std::uint32_t type,
                              char16_t* mailbox, char16_t* location) {
    if (handle == nullptr || handle->context == nullptr) return QXadd_eINVALID_HANDLE;
    if (number == nullptr || mailbox == nullptr || location == nullptr) return QXadd_eBAD_PARAMETER;
    if (number[0] == 0) return QXadd_eINVALID_DN;
    if (type != kQXadd_NumToMBoxDial && type != kQXadd_NumToMBoxSmtp) return QXadd_eBAD_PARAMETER;
    const std::u16string n(number, qx::text::LengthBounded(number, kQXadd_AddressChars));
    const std::u16string own = Str(handle->location, kQXadd_LocationChars);
    return UnderReadLock(handle, [&]() -> QXadd_tStatus {
        if (handle->context->segments[kQXadd_LocInfo].address() == nullptr) return QXadd_eFAILED;
        // The number and the handle's location unless a lookup names others.
        auto answer = [&](const std::u16string& m, const std::u16string& l, QXadd_tStatus rc) {
            // Both texts must fit, or both outputs are emptied, so a caller never sees a mailbox
            // without its location.
            if (!qx::text::CopyBounded(mailbox, kQXadd_AddressUnits, m) ||
                !qx::text::CopyBounded(location, kQXadd_AddressUnits, l)) {
                mailbox[0] = 0;
                location[0] = 0;
                return QXadd_eBUFFER_SIZE;
            }
            return rc;
        };
        // Text with anything but digits cannot match a code, so it is returned as it is with no
        // lookup.
        if (!AllOf(n, kDigits)) return answer(n, own, QXadd_eOK);
        if (type == kQXadd_NumToMBoxDial) {
            const QXadd_tLocationRec* found = nullptr;
            std::u16string rest;
            std::uint8_t overlap = 0;
            std::uint32_t kind = 0;
            const QXadd_tStatus st =
                NumberToMailbox(handle, n, Prime(handle), &found, &rest, &overlap, &kind);
            if ((st == 0 || st == QXadd_eOVERLAP) && found != nullptr)
                return answer(rest, qx::text::FormatUInt(found->KTRZLocation), QXadd_eOK);
            // These three mean that no location could be assigned; any status left over is a real
            // failure.
            if (st == QXadd_eNOT_FOUND || st == QXadd_eUNDERLAP || st == QXadd_eNOT_LOADED)
                return answer(n, own, QXadd_eOK);
            return QXadd_eFAILED;
        }
        std::uint32_t t = 0;
        QXadd_tAddress adr[kQXadd_AddressUnits];
        // The SMTP way builds a complete address first and then takes it apart again, so mailbox
        // and location come from the same rules that make addresses elsewhere.
        const QXadd_tStatus st = MakeSmtpAdrFromParts(handle, n.c_str(), true, false, &t, adr);
        if (st == QXadd_eFAKE_ADDRESS) return answer(n, own, QXadd_eOK);
        if (st != 0) return QXadd_eFAILED;
        char16_t m[kQXadd_AddressUnits], l[kQXadd_AddressUnits];
        if (QXadd_GetComponent(adr, QXadd_ccMailbox, m) != 0 || QXadd_GetComponent(adr, QXadd_ccHost, l) != 0)
            return QXadd_eFAILED;
        return answer(m, l, QXadd_eOK);
    });
}

// Tells which location a number belongs to and whether that location is on this server. The
// outputs start as the prime location and 1, and each later step corrects them. A number that
// cannot be assigned is a success with *on_server 0, and *location then still names the prime
// location.
QXadd_tStatus QXadd_GetDNLocation(QXadd_tHandle* handle, const char16_t* number, std::uint32_t dn_type,
                                  char16_t* location, std::uint32_t* on_server) {
    if (number == nullptr || location == nullptr || on_server == nullptr) return QXadd_eBAD_PARAMETER;
    if (handle == nullptr || handle->context == nullptr) return QXadd_eINVALID_HANDLE;
    if (handle->location[0] == 0) return QXadd_eSET_LOCATION;
    return UnderReadLock(handle, [&]() -> QXadd_tStatus {
        const QXadd_tLocationRec* prime = Prime(handle);
        if (prime == nullptr) return QXadd_eFAILED;
        qx::text::CopyBounded(location, kQXadd_LocationChars, qx::text::FormatUInt(prime->KTRZLocation));
        *on_server = 1;
        // Public number types lie outside the network, so for them, as for an empty number, there
        // is nothing to look up.
        const bool typed = dn_type == kQXadd_DNDefault || dn_type == kQXadd_DNEsn ||
                           dn_type == kQXadd_DNCdp || dn_type == kQXadd_DNNetwork;
        if (number[0] == 0 || !typed) {
            *on_server = 0;
            return QXadd_eOK;
        }
        const QXadd_tLocationRec* own = nullptr;
        if (FindLocationRec(handle, handle->location, &own) != 0) return QXadd_eSET_LOCATION;
        std::u16string digits;
        if (CleanDigitString(number, kDrop, kDigits, &digits) != 0 || digits.empty())
            return QXadd_eINVALID_DN;
        // A network number is assigned to the handle's own location without a search, and
        // *on_server stays 1.
        if (dn_type == kQXadd_DNNetwork) {
            qx::text::CopyBounded(location, kQXadd_LocationChars, qx::text::FormatUInt(own->KTRZLocation));
            return QXadd_eOK;
        }
        std::uint32_t type = 0;
        const QXadd_tLocationRec* found = own;
        std::u16string network, dial;
        const QXadd_tStatus st =
            TranslateDNByType(handle, digits, dn_type, own, &type, &found, &network, &dial);
        if (st == QXadd_eFAILED) return st;
        // The public types are tested again because an untyped number may have been given one of
        // them by the system default. Statuses such as "not found" end here too and are not passed
        // to the caller.
        if (st != 0 || type == kQXadd_DNInternational || type == kQXadd_DNNational ||
            type == kQXadd_DNLocal || found == nullptr) {
            *on_server = 0;
            return QXadd_eOK;
        }
        qx::text::CopyBounded(location, kQXadd_LocationChars, qx::text::FormatUInt(found->KTRZLocation));
        // Only kQXadd_Local counts here, while the callback check in
        // QXadd_AddressToDialDNWithIgnoreLoc accepts anything but kQXadd_NotLocal.
        if (found->IsLocal != kQXadd_Local) *on_server = 0;
        return QXadd_eOK;
    });
}
