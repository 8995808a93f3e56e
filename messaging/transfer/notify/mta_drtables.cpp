/*
 * Translates delivery numbers through fixed tables: a method into a scheduler class or a list
 * kind, a status into a DR subtype. The converters return 1 when there is a translation and 0 when
 * there is none, while GetOrigListType always gives a kind and reports a method it does not know.
 * The text variant parses its input and passes the number on, so both status converters share one
 * table. Nothing is kept between calls.
 */
#include "messaging/transfer/notify/qxmta_drtables.h"

#include "messaging/transfer/qxmta_report.h"

extern "C" {

// Related methods fall into one class: 7, 8 and 9 give 7, 5 and 6 give 6, 10 and 11 give 11. An
// unlisted method returns 0 and leaves *scheduler untouched. A null scheduler is accepted for
// callers that want just the yes or no.
int ConvertDeliveryMethod2Scheduler(std::uint32_t method, std::uint32_t* scheduler) {
    std::uint32_t s = 0;
    switch (method) {
        case 2:
            s = 2;
            break;
        case 4:
            s = 4;
            break;
        case 5:
        case 6:
            s = 6;
            break;
        case 7:
        case 8:
        case 9:
            s = 7;
            break;
        case 10:
        case 11:
            s = 11;
            break;
        case 14:
            s = 3;
            break;
        default:
            return 0;
    }
    if (scheduler != nullptr) *scheduler = s;
    return 1;
}

// Method 3 is valid here although ConvertDeliveryMethod2Scheduler refuses it. An unknown method
// still gets kind 4, along with a fault event.
void GetOrigListType(std::uint32_t method, std::uint32_t* kind) {
    if (method == 2 || method == 3 || method == 14) {
        *kind = 4;
    } else if (method >= 4 && method <= 11) {
        *kind = 5;
    } else {
        *kind = 4;
        QXmta_vFault(QXmta_kModGeneral, QXmta_kEvGRStep, QXmta_kSev17, 0, u"GetOrigListType",
                     u"GetOrigListType", "%i", static_cast<int>(method));
    }
}

int ConvertDeliveryStatus2DRSubtype(std::uint32_t status, std::uint32_t* subtype) {
    std::uint32_t t = 1;
    *subtype = 1;
    // The output is already 1 at this point, so the four refused statuses leave 1 behind, the same
    // subtype an unlisted status gets. Only the return value tells the two apart. Status 33 is the
    // one that yields 35, which QXmta_ulExpandRecipients looks for.
    switch (status) {
        case 1:
        case 2:
        case 42:
        case 43:
            return 0;
        case 4:
            t = 6;
            break;
        case 5:
        case 15:
        case 21:
            t = 22;
            break;
        case 6:
            t = 23;
            break;
        case 8:
            t = 26;
            break;
        case 14:
            t = 25;
            break;
        case 16:
            t = 5;
            break;
        case 17:
        case 47:
            t = 9;
            break;
        case 18:
            t = 31;
            break;
        case 19:
            t = 32;
            break;
        case 20:
        case 37:
            t = 27;
            break;
        case 22:
            t = 3;
            break;
        case 23:
        case 30:
        case 39:
        case 41:
            t = 14;
            break;
        case 24:
        case 40:
            t = 30;
            break;
        case 25:
        case 26:
            t = 16;
            break;
        case 27:
        case 31:
            t = 4;
            break;
        case 28:
            t = 10;
            break;
        case 29:
        case 32:
            t = 11;
            break;
        case 33:
            t = 35;
            break;
        case 34:
            t = 12;
            break;
        case 35:
            t = 18;
            break;
        case 36:
            t = 29;
            break;
        case 38:
            t = 15;
            break;
        case 44:
            t = 37;
            break;
        case 45:
            t = 2;
            break;
        case 48:
            t = 28;
            break;
        default:
            t = 1;
            break;
    }
    *subtype = t;
    return 1;
}

// Null, empty or non-numeric text counts as status 0, which is unlisted and gives subtype 1 with a
// return of 1. " +33x" reads as 33 and gives 35.
int ConvertDeliveryStatusText2DRSubtype(const char16_t* status, std::uint32_t* subtype) {
    // As atoi: leading blanks, an optional sign, then digits; anything else reads 0.
    std::uint64_t value = 0;
    bool negative = false;
    const char16_t* p = status;
    if (p != nullptr) {
        while (*p == u' ' || *p == u'\t') ++p;
        if (*p == u'+' || *p == u'-') negative = *p++ == u'-';
        for (; *p >= u'0' && *p <= u'9'; ++p) {
            value = value * 10 + static_cast<std::uint64_t>(*p - u'0');
            // Capping after each digit keeps the value at 2^32 or less, so the next multiplication
            // by ten cannot overflow 64 bits however long the text is.
            if (value > 0xFFFFFFFFull) value = 0xFFFFFFFFull + 1;  // beyond any listed status
        }
    }
    std::uint32_t number = value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(value);
    if (negative) number = 0u - number;
    return ConvertDeliveryStatus2DRSubtype(number, subtype);
}
}
