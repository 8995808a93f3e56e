/*
 * Turns the text of one variable into prompt names in two stages: Translate checks the form and
 * appends plain strings to a vector, then QXvtran_PlayOut copies them to the heap as char16_t
 * texts. The speaking helpers all append to that same vector, so the order of their calls is the
 * playing order. The caller's array is filled last, once every copy exists, which is why a failure
 * leaves it untouched. Nothing is kept between calls.
 */
#include "platform/vtran/qxvtran.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/text/text.h"

namespace {

inline constexpr long kMaxNumber = 999999999;  // the largest number with three groups
// Nine digits fit even a 32-bit long, so checking the length first keeps DigitsValue from
// overflowing.
inline constexpr std::size_t kMaxNumberDigits = 9;

// An empty text counts as not being digits, which is how the callers refuse it.
bool AllDigits(std::u16string_view s) {
    if (s.empty()) return false;
    for (char16_t c : s) {
        if (c < u'0' || c > u'9') return false;
    }
    return true;
}

// REQUIRES: digits only, and few enough for a long. Leading zeros add nothing: "03" gives 3.
long DigitsValue(std::u16string_view s) {
    long v = 0;
    for (char16_t c : s) v = v * 10 + (c - u'0');
    return v;
}

// REQUIRES: n from 0 to 999. Zero adds no prompt, so round numbers end cleanly and SpeakNumber has
// to handle a plain 0 itself. 234 gives number_2, hundred, number_30, number_4.
void SpeakBelowThousand(long n, std::vector<std::string>& texts) {
    if (n >= 100) {
        texts.push_back("number_" + std::to_string(n / 100));
        texts.push_back("hundred");
        n %= 100;
    }
    if (n >= 20) {
        // Integer division drops the units: 47 gives number_40, and the remaining 7 is spoken
        // below. Values under 20 skip this step and become one prompt.
        texts.push_back("number_" + std::to_string(n / 10 * 10));
        n %= 10;
    }
    if (n > 0) texts.push_back("number_" + std::to_string(n));
}

void SpeakNumber(long n, std::vector<std::string>& texts) {
    if (n == 0) {
        texts.push_back("number_0");
        return;
    }
    if (long millions = n / 1000000; millions > 0) {
        SpeakBelowThousand(millions, texts);
        texts.push_back("million");
    }
    // An empty group is left out together with its word: 2000040 has 2000 % 1000 = 0 thousands, so
    // "million" is followed directly by number_40.
    if (long thousands = n / 1000 % 1000; thousands > 0) {
        SpeakBelowThousand(thousands, texts);
        texts.push_back("thousand");
    }
    SpeakBelowThousand(n % 1000, texts);
}

int Translate(int subtype, std::u16string_view text, std::vector<std::string>& texts) {
    switch (subtype) {
        case kQXvtranDigits:
            // Each digit makes one prompt, so the text may be no longer than the caller's array.
            if (!AllDigits(text) || text.size() > kQXvtranMaxTexts) return kQXvtranBadText;
            for (char16_t c : text) texts.push_back(std::string("digit_") + static_cast<char>(c));
            return kQXvtranOk;
        case kQXvtranNumber:
            if (!AllDigits(text)) return kQXvtranBadText;
            {
                // Leading zeros go before the length is judged, so "0000000000013" is still 13. A
                // text of zeros alone is kept as a single "0".
                std::size_t first = text.find_first_not_of(u'0');
                std::u16string_view significant = first == text.npos ? u"0" : text.substr(first);
                if (significant.size() > kMaxNumberDigits) return kQXvtranBadText;
                long n = DigitsValue(significant);
                if (n > kMaxNumber) return kQXvtranBadText;
                SpeakNumber(n, texts);
            }
            return kQXvtranOk;
        case kQXvtranDate: {
            if (text.size() != 8 || !AllDigits(text)) return kQXvtranBadText;
            long year = DigitsValue(text.substr(0, 4));
            long month = DigitsValue(text.substr(4, 2));
            long day = DigitsValue(text.substr(6, 2));
            if (month < 1 || month > 12 || day < 1 || day > 31) return kQXvtranBadText;
            char mm[16];
            // The month keeps its two digits while the day loses a leading zero: "20260304" gives
            // month_03 and day_4.
            std::snprintf(mm, sizeof mm, "month_%02ld", month);
            texts.push_back(mm);
            texts.push_back("day_" + std::to_string(day));
            SpeakNumber(year, texts);
            return kQXvtranOk;
        }
        default:
            return kQXvtranBadSubtype;
    }
}

// Widens one character at a time, which is right only for ASCII. Returns null when malloc fails;
// otherwise the caller owns the text.
char16_t* HeapCopy(const std::string& ascii) {
    auto* p = static_cast<char16_t*>(std::malloc((ascii.size() + 1) * sizeof(char16_t)));
    if (p == nullptr) return nullptr;
    for (std::size_t i = 0; i < ascii.size(); ++i) p[i] = static_cast<unsigned char>(ascii[i]);
    p[ascii.size()] = u'\0';
    return p;
}

}  // namespace

int QXvtran_PlayOut(int /*language*/, int /*customer*/, int subtype, const char16_t* text, char16_t** out) {
    if (out == nullptr) return kQXvtranBadText;
    // Checked before the text, so an unknown subtype is reported as such even when the text is
    // null.
    if (subtype != kQXvtranDigits && subtype != kQXvtranNumber && subtype != kQXvtranDate) {
        return kQXvtranBadSubtype;
    }
    if (text == nullptr) return kQXvtranBadText;
    std::vector<std::string> texts;
    if (int rc = Translate(subtype, std::u16string_view(text, qx::text::Length(text)), texts);
        rc != kQXvtranOk) {
        return rc;
    }
    if (texts.size() > static_cast<std::size_t>(kQXvtranMaxTexts)) return kQXvtranBadText;
    std::vector<char16_t*> made;
    for (const auto& t : texts) {
        char16_t* p = HeapCopy(t);
        if (p == nullptr) {
            // Copies made so far are still owned here and must be released, since the caller gets
            // none of them.
            for (char16_t* q : made) std::free(q);
            return kQXvtranNoMemory;
        }
        made.push_back(p);
    }
    // Nothing can fail from here on; ownership of the texts passes to the caller.
    for (std::size_t i = 0; i < made.size(); ++i) out[i] = made[i];
    return kQXvtranOk;
}
