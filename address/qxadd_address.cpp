/*
 * Parses and edits address texts held in caller buffers. Two constant tables translate letters to
 * bits and back, and FindComponent turns a component bit into the position of its value. Readers
 * check their arguments, locate the span and copy it out; writers edit a local copy and store it
 * back only after the length check, so a refused edit leaves the caller's address alone. The UUID
 * functions go through the same component reader and writer. No changeable state is kept between
 * calls.
 */
#include "address/qxadd_address.h"

#include <cstring>
#include <string>
#include <string_view>

namespace {

struct TypeLetter {
    char16_t letter;
    std::uint32_t bit;
};
// Searched by letter and by bit, so a letter or bit may appear only once. The fourteen bits
// together make 16383, the value of QXadd_ctAllTypes.
constexpr TypeLetter kTypes[] = {
    {u'a', 1},   {u'e', 2},   {u'n', 4},   {u'b', 8},    {u'c', 16},   {u'd', 32},   {u'm', 64},
    {u'i', 128}, {u'x', 256}, {u'l', 512}, {u's', 1024}, {u'u', 2048}, {u'o', 4096}, {u'z', 8192},
};

struct ComponentLetter {
    std::uint32_t bit;
    char16_t letter;
};
// Bits 16 and 32 have no row because mailbox and host carry no "|" letter; KnownComponent and
// FindComponent treat them separately.
constexpr ComponentLetter kComponents[] = {
    {64, u'g'},    {128, u's'},    {256, u't'},    {512, u'c'},    {1024, u'm'},
    {2048, u'l'},  {4096, u'p'},   {8192, u'r'},   {16384, u'f'},  {32768, u'u'},
    {65536, u'x'}, {131072, u'n'}, {262144, u'a'}, {524288, u'k'}, {1048576, u'i'},
};

// Copies "text" into a caller buffer of kQXadd_AddressUnits units.
void CopyOut(std::u16string_view text, char16_t* out) {
    // A longer text is cut, so the terminator lands at index 511 at the latest, the last unit of
    // the buffer.
    if (text.size() > kQXadd_AddressChars) text = text.substr(0, kQXadd_AddressChars);
    std::memcpy(out, text.data(), text.size() * sizeof(char16_t));
    out[text.size()] = u'\0';
}

std::u16string_view View(const char16_t* text) {
    return {text, QXadd_TextLength(text)};
}

// Must pass before FindComponent runs: a letter of 0 would shorten the marker to a bare "|" and
// match the first bar. A mask such as 64 | 128 equals no table bit and is refused.
bool KnownComponent(std::uint32_t component) {
    return component == QXadd_ccMailbox || component == QXadd_ccHost || QXadd_ComponentLetter(component) != 0;
}

// Start and end of the value of "component" in "address"; npos when absent.
struct Span {
    std::size_t begin = std::u16string_view::npos;
    std::size_t end = std::u16string_view::npos;
};
// For "m12@7|gAnn" the mailbox is 1 to 3, the host 4 to 5 and the given name 7 to 10, with the end
// exclusive. The address must not be empty, since the mailbox begins at 1.
Span FindComponent(std::u16string_view address, std::uint32_t component) {
    Span span;
    if (component == QXadd_ccMailbox) {
        // Starting at 1 skips the type letter; "b@7" gives the empty span 1 to 1, so a mailbox is
        // never reported absent.
        std::size_t stop = address.find_first_of(u"@|", 1);
        span.begin = 1;
        span.end = stop == std::u16string_view::npos ? address.size() : stop;
        return span;
    }
    std::size_t at;
    if (component == QXadd_ccHost) {
        at = address.find(u'@');
        if (at == std::u16string_view::npos) return span;
        span.begin = at + 1;
    } else {
        const char16_t marker[] = {u'|', QXadd_ComponentLetter(component), u'\0'};
        at = address.find(marker);
        if (at == std::u16string_view::npos) return span;
        span.begin = at + 2;
    }
    std::size_t bar = address.find(u'|', span.begin);
    span.end = bar == std::u16string_view::npos ? address.size() : bar;
    return span;
}

}  // namespace

std::size_t QXadd_TextLength(const char16_t* text, std::size_t limit) {
    std::size_t n = 0;
    while (n < limit && text[n] != u'\0') ++n;
    return n;
}

std::uint32_t QXadd_TypeOfLetter(char16_t letter) {
    for (const auto& t : kTypes)
        if (t.letter == letter) return t.bit;
    return 0;
}

char16_t QXadd_LetterOfType(std::uint32_t type) {
    for (const auto& t : kTypes)
        if (t.bit == type) return t.letter;
    return 0;
}

char16_t QXadd_ComponentLetter(std::uint32_t component) {
    for (const auto& c : kComponents)
        if (c.bit == component) return c.letter;
    return 0;
}

QXADD_EXPORT QXadd_tStatus QXadd_GetType(const QXadd_tAddress* address, std::uint32_t* type) {
    if (address == nullptr || type == nullptr) return QXadd_eBAD_PARAMETER;
    if (address[0] == u'\0') return QXadd_eINVALID_ADDRESS;
    *type = QXadd_TypeOfLetter(address[0]);
    return *type == 0 ? QXadd_eINVALID_ADDRESS : QXadd_eOK;
}

QXADD_EXPORT QXadd_tStatus QXadd_SetType(QXadd_tAddress* address, std::uint32_t type) {
    if (address == nullptr) return QXadd_eBAD_PARAMETER;
    if (address[0] != u'\0' && QXadd_TypeOfLetter(address[0]) == 0) return QXadd_eINVALID_ADDRESS;
    char16_t letter = QXadd_LetterOfType(type);
    if (letter == 0) return QXadd_eINVALID_ADDRESS;
    // Ends the text after the new letter; otherwise old characters left behind the terminator
    // would become part of the address. The test must come before address[0] is overwritten.
    if (address[0] == u'\0') address[1] = u'\0';
    address[0] = letter;
    return QXadd_eOK;
}

QXADD_EXPORT QXadd_tStatus QXadd_GetComponent(const QXadd_tAddress* address, std::uint32_t component,
                                              char16_t* value) {
    if (address == nullptr || value == nullptr) return QXadd_eBAD_PARAMETER;
    // Cleared before the other checks so that later errors also leave an empty value. "value" must
    // therefore not be the address buffer itself.
    value[0] = u'\0';
    if (address[0] == u'\0') return QXadd_eINVALID_ADDRESS;
    if (!KnownComponent(component)) return QXadd_eINVALID_COMPONENT;
    std::u16string_view text = View(address);
    // Only the mailbox depends on a valid type letter: "q1@7" still yields host "7".
    if (component == QXadd_ccMailbox && QXadd_TypeOfLetter(text[0]) == 0) return QXadd_eINVALID_ADDRESS;
    Span span = FindComponent(text, component);
    if (span.begin == std::u16string_view::npos) return QXadd_eOK;
    CopyOut(text.substr(span.begin, span.end - span.begin), value);
    return QXadd_eOK;
}

QXADD_EXPORT QXadd_tStatus QXadd_SetComponent(QXadd_tAddress* address, std::uint32_t component,
                                              const char16_t* value) {
    if (address == nullptr || value == nullptr) return QXadd_eBAD_PARAMETER;
    if (address[0] == u'\0') return QXadd_eINVALID_ADDRESS;
    if (!KnownComponent(component)) return QXadd_eINVALID_COMPONENT;
    std::u16string clean;
    for (char16_t c : View(value))
        if (c != u'|') clean.push_back(c);
    std::u16string text(View(address));
    if (component == QXadd_ccMailbox) {
        if (QXadd_TypeOfLetter(text[0]) == 0) return QXadd_eINVALID_ADDRESS;
        // An "@" here would move the start of the host, which is found at the first "@".
        if (clean.find(u'@') != std::u16string::npos) return QXadd_eINVALID_COMPONENT;
    }
    Span span = FindComponent(text, component);
    if (component == QXadd_ccMailbox) {
        text.replace(span.begin, span.end - span.begin, clean);
    } else if (span.begin != std::u16string::npos) {
        if (clean.empty()) {
            // Removal takes the marker too, one unit for "@" and two for "|g". In "m1@7|gAnn|sLee"
            // the value begins at 6, so units 4 to 8 go and "m1@7|sLee" remains.
            std::size_t marker = span.begin - (component == QXadd_ccHost ? 1 : 2);
            text.erase(marker, span.end - marker);
        } else {
            text.replace(span.begin, span.end - span.begin, clean);
        }
    } else if (!clean.empty()) {
        if (component == QXadd_ccHost) {
            // The host has to stand before the first component: "x555|tFax" with host "9" becomes
            // "x555@9|tFax".
            std::size_t bar = text.find(u'|');
            text.insert(bar == std::u16string::npos ? text.size() : bar, u"@" + clean);
        } else {
            text += u'|';
            text += QXadd_ComponentLetter(component);
            text += clean;
        }
    }
    // Checked before CopyOut, which would otherwise shorten the address without an error.
    if (text.size() > kQXadd_AddressChars) return QXadd_eBUFFER_SIZE;
    CopyOut(text, address);
    return QXadd_eOK;
}

QXADD_EXPORT QXadd_tStatus QXadd_GetUuidFromAdr(const QXadd_tAddress* address, UUID* uuid) {
    if (address == nullptr || uuid == nullptr) return QXadd_eBAD_PARAMETER;
    *uuid = UUID{};
    if (address[0] == u'\0') return QXadd_eINVALID_ADDRESS;
    char16_t value[kQXadd_AddressUnits];
    QXadd_tStatus rc = QXadd_GetComponent(address, QXadd_ccUuid, value);
    if (rc != QXadd_eOK) return rc;
    if (value[0] != u'\0') {
        UUID read;
        // Parsing goes into a temporary, so a malformed text leaves the nil value set above.
        if (UuidFromStringW(value, &read) == RPC_S_OK) *uuid = read;
    }
    return QXadd_eOK;
}

QXADD_EXPORT QXadd_tStatus QXadd_SetUuidToAdr(QXadd_tAddress* address, const UUID* uuid) {
    if (address == nullptr || uuid == nullptr) return QXadd_eBAD_PARAMETER;
    if (address[0] == u'\0') return QXadd_eINVALID_ADDRESS;
    static const UUID kNil{};
    if (std::memcmp(uuid, &kNil, sizeof(UUID)) == 0) return QXadd_SetComponent(address, QXadd_ccUuid, u"");
    std::u16string text;
    UuidToStringW(*uuid, text);
    return QXadd_SetComponent(address, QXadd_ccUuid, text.c_str());
}

QXADD_EXPORT QXadd_tStatus QXadd_AdrTypeToUsrType(std::uint32_t types, std::uint32_t* entry_types) {
    if (entry_types == nullptr) return QXadd_eBAD_PARAMETER;
    std::uint32_t out = 0;
    // 40 is 8 | 32, so a mailbox contributes 56 in total; together with the dial plan bit the
    // result is 56 | 64 = 120.
    if (types & QXadd_ctMailbox) out |= 8 | 16 | 32 | 40;
    if (types & QXadd_ctDialPlanDN) out |= 64;
    if (types & QXadd_ctSharedList) out |= 256;
    if (types & QXadd_ctBroadcast) out |= 512;
    if (types & QXadd_ctGRBroadcast) out |= 16384;
    *entry_types = out;
    return out == 0 ? QXadd_eTYPE_NOT_MATCH : QXadd_eOK;
}

QXADD_EXPORT QXadd_tStatus QXadd_MakeSMTPAddress(const char16_t* text, QXadd_tAddress* address) {
    if (text == nullptr || address == nullptr) return QXadd_eBAD_PARAMETER;
    std::u16string_view in{text, QXadd_TextLength(text, kQXadd_AddressChars + 1)};
    std::size_t at = in.find(u'@');
    if (at == std::u16string_view::npos) return QXadd_eINVALID_ADDRESS;
    // The "e" takes one unit: 510 characters become 511 and fit, 511 would not.
    if (in.size() >= kQXadd_AddressChars) return QXadd_eBUFFER_SIZE;
    std::u16string out = u"e";
    if (at + 1 == in.size()) {
        out += in.substr(0, at);
        CopyOut(out, address);
        return QXadd_eFAKE_ADDRESS;
    }
    out += in;
    CopyOut(out, address);
    return QXadd_eOK;
}
