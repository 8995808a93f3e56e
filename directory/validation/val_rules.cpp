// The generic attribute rules of the schema map and the checks that class
// validators share.
#include <climits>
#include <cstdint>

#include "directory/backend/oc_services.h"
#include "directory/validation/val_base.h"
#include "platform/text/text.h"

namespace {

using qx::text::IsAlnum;
using qx::text::IsAlpha;
using qx::text::IsDigit;
using qx::text::IsXDigit;

// A reference of 0 means no constraint. A text that starts with a colon has an empty first field
// and counts as none too.
bool HasConstraint(const tSchemaMapAttr* rec) {
    if (rec == nullptr || rec->GetConstraintRef() == 0) return false;
    std::u16string text = SchemaMapConstraintText(rec->GetConstraintRef());
    return !text.empty() && text[0] != u':';
}

// Digits pass in every case and extra widens the set. An empty value passes, so a caller that must
// refuse one has to test for it.
bool AllOf(std::u16string_view v, std::u16string_view extra) {
    for (char16_t c : v)
        if (!IsDigit(c) && extra.find(c) == std::u16string_view::npos) return false;
    return true;
}

// False for an empty value, so the types '*' and '0' refuse "**" and "000" but let an empty text
// through.
bool OnlyChar(std::u16string_view v, char16_t c) {
    return !v.empty() && v.find_first_not_of(c) == std::u16string_view::npos;
}

bool DottedAddress(std::u16string_view v) {
    if (v.size() < 7 || v.size() > 23) return false;
    auto parts = qx::text::Split(v, u'.');
    if (parts.size() != 4 && parts.size() != 6) return false;
    for (auto p : parts) {
        // The digit test comes before the conversion, so a part with a sign or a letter never
        // reaches the comparison with 255.
        if (p.empty() || p.size() > 3 || !AllOf(p, u"")) return false;
        if (qx::text::AtoI(p) > 255) return false;
    }
    return true;
}

// Returns whether "v" passes TYPE letter "t".
bool TypeOk(char16_t t, std::u16string_view v) {
    switch (t) {
        case u'N':
            return AllOf(v, u"");
        case u'D':
            return AllOf(v, u"*");
        case u'F':
            return AllOf(v, u"+-");
        case u'I': {
            if (!AllOf(v, u"+-")) return false;
            // Unlike type F, which accepts "1+2-3", this type allows at most one sign in the
            // value.
            int signs = 0;
            for (char16_t c : v) signs += (c == u'+' || c == u'-') ? 1 : 0;
            return signs <= 1;
        }
        case u'#':
            return AllOf(v, u"#");
        case u'C':
            return AllOf(v, u"*#,");
        case u'P':
            return AllOf(v, u",");
        case u'K':
            return AllOf(v, u"*#");
        case u'X':
            for (char16_t c : v)
                if (!IsXDigit(c)) return false;
            return true;
        case u'*':
            // Stars may be mixed with digits, but not stand alone: "12*" passes and "*" fails.
            return AllOf(v, u"*") && !OnlyChar(v, u'*');
        case u'0':
            return AllOf(v, u"") && !OnlyChar(v, u'0');
        case u'A':
            for (char16_t c : v)
                if (!IsAlnum(c)) return false;
            return true;
        case u'@':
            return v.size() >= 5 && v.find(u'@') != std::u16string_view::npos &&
                   v.find(u'.') != std::u16string_view::npos;
        case u'.':
            return DottedAddress(v);
        case u'S': {
            if (!AllOf(v, u"") || v.empty()) return false;
            // Compared as a number and not as text, so "03" is accepted as 3.
            long long n = qx::text::AtoI(v);
            return n == 0 || n == 1 || n == 3 || n == 5;
        }
        default:
            return false;
    }
}

// Must list the same letters as the cases in TypeOk. A letter missing here is reported as a bad
// rule; one listed here without a case there would fail every non-empty value.
bool KnownType(char16_t t) {
    return std::u16string_view(u"NDFI#CPKX*0A@.S").find(t) != std::u16string_view::npos;
}

// A bound pair "upper[+lower]". Bounds are 32-bit, read signed or unsigned;
// an empty number keeps its default. Returns false for a bad pair.
bool ParsePair(std::u16string_view field, bool is_signed, long long* upper, long long* lower) {
    if (!field.empty() && IsAlpha(field[0])) return false;
    std::size_t plus = field.find(u'+');
    // Without a plus the position is npos and substr takes the whole field. "20+3" gives upper 20
    // and lower 3, "20" keeps the default lower bound, "+3" keeps the default upper bound, and
    // "3+20" is refused because the bounds are reversed.
    std::u16string_view up = field.substr(0, plus);
    std::u16string_view low =
        plus == std::u16string_view::npos ? std::u16string_view() : field.substr(plus + 1);
    if (plus != std::u16string_view::npos && low.find(u'+') != std::u16string_view::npos) return false;
    auto read = [&](std::u16string_view s, long long* out) {
        if (s.empty()) return;
        // The text is read in 64 bits and then cut to 32, so the sign mode changes its meaning:
        // "4294967295" stays as it is when unsigned and becomes -1 when signed.
        long long v = qx::text::AtoI(s);
        *out = is_signed ? static_cast<long long>(static_cast<std::int32_t>(v))
                         : static_cast<long long>(static_cast<std::uint32_t>(v));
    };
    read(up, upper);
    read(low, lower);
    return *upper >= *lower;
}

// Positions count from 1; 0 stands for no position and gives an empty text.
std::string PositionText(int position) {
    return position > 0 ? std::to_string(position) : std::string();
}

}  // namespace

CQXBeOcValBaseClass::CQXBeOcValBaseClass(const tSchemaMapClass* cls, CQXldapSchemaMap* map,
                                         CQXSQL* connection, CQXldpErrorStr* err, CQXBeAttributeMap* entry,
                                         CQXBeAttributeMap* request, CQXBeAttributeMap* cached, bool internal)
    : class_(cls),
      schema_map_(map),
      connection_(connection),
      err_(err),
      request_(request),
      entry_(entry),
      cached_(cached),
      internal_(internal) {}

// Without an error record the entry is dropped, but the callers still return their codes. A given
// text1 replaces the position, which is how a bad rule comes to name the field at fault, such as
// "LENGTH".
void CQXBeOcValBaseClass::Entry(long code, const CQXBeAttribute& attr, int position, const char* text1) {
    if (err_ == nullptr) return;
    std::string t1 = text1 ? std::string(text1) : PositionText(position);
    err_->SetError(code, 0, attr.GetName(), t1.c_str(), "");
}

long CQXBeOcValBaseClass::ValidateAdd() {
    return request_ ? CheckAttribList(*request_) : 0;
}

long CQXBeOcValBaseClass::ValidateModify() {
    long code = entry_ ? CheckAttribList(*entry_) : 0;
    // The request map is checked only when the entry map passed, so after a failure there the
    // record holds nothing about the request.
    if (code == 0 && request_) code = CheckAttribList(*request_);
    return code;
}

long CQXBeOcValBaseClass::ValidateDelete() {
    return entry_ ? CheckAttribList(*entry_) : 0;
}

long CQXBeOcValBaseClass::CheckAttribList(const CQXBeAttributeMap& map) {
    long first = 0;
    for (const auto& [name, attr] : map) {
        long code = CheckAttribRules(attr);
        // The loop goes on after a failure so that the record collects the errors of all
        // attributes, while the first code is kept. Results of 0, 60692 and 60693 return 60692.
        if (first == 0) first = code;
    }
    return first;
}

// Peels the rule text field by field in the order type, length, range, count. For "N:10+1::3" the
// values must be digits, 1 to 10 characters long, the empty range is skipped, and the count runs
// from the default 1 up to 3. The first failing field ends the attribute, so a value of the wrong
// type is not measured as well.
long CQXBeOcValBaseClass::CheckAttribRules(const CQXBeAttribute& attr) {
    const tSchemaMapAttr* rec = attr.GetSchemaAttrib();
    if (rec == nullptr) return 0;
    // Clearing a constrained attribute passes every rule.
    if (HasConstraint(rec) && attr.GetValueCount() == 1 && attr.GetValue().empty()) return 0;
    std::u16string rest = rec->GetRuleRef() ? SchemaMapRuleText(rec->GetRuleRef()) : std::u16string();
    if (rest.empty()) return 0;
    std::u16string field;
    // Set by TypeRule and read by RangeRule; if the type field is empty, the range is taken as
    // unsigned.
    bool is_signed = false;
    long code = 0;
    SplitAtColon(rest, field);
    if (!field.empty()) code = TypeRule(attr, field, &is_signed);
    if (code != 0 || rest.empty()) return code;
    SplitAtColon(rest, field);
    if (!field.empty()) code = LengthRule(attr, field);
    if (code != 0 || rest.empty()) return code;
    SplitAtColon(rest, field);
    if (!field.empty()) code = RangeRule(attr, field, is_signed);
    if (code != 0 || rest.empty()) return code;
    SplitAtColon(rest, field);
    if (!field.empty()) code = CountRule(attr, field);
    return code;
}

long CQXBeOcValBaseClass::TypeRule(const CQXBeAttribute& attr, std::u16string_view field, bool* is_signed) {
    if (field.size() != 1 || !KnownType(field[0])) {
        Entry(kValBadRule, attr, 0, "TYPE");
        return kValBadRule;
    }
    *is_signed = field[0] == u'I';
    const auto& values = attr.GetValues();
    // An entry carries a position only if the attribute has several values. Each bad value gets
    // its own entry, but the method returns the single code 60692.
    const bool numbered = values.size() > 1;
    bool failed = false;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i].empty() || TypeOk(field[0], values[i])) continue;
        Entry(kBeInvalidValue, attr, numbered ? static_cast<int>(i + 1) : 0);
        failed = true;
    }
    return failed ? kValSyntax : 0;
}

long CQXBeOcValBaseClass::LengthRule(const CQXBeAttribute& attr, std::u16string_view field) {
    long long upper = 4294967295LL, lower = 0;
    if (!ParsePair(field, false, &upper, &lower)) {
        Entry(kValBadRule, attr, 0, "LENGTH");
        return kValBadRule;
    }
    const auto& values = attr.GetValues();
    const bool numbered = values.size() > 1;
    bool failed = false;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Counts UTF-16 units. Empty values are not skipped here as they are in the type and range
        // rules: with a lower bound of 3, an empty one is recorded as 60637.
        const long long len = static_cast<long long>(values[i].size());
        long code = len > upper ? kBeValueTooLong : len < lower ? kBeValueTooShort : 0;
        if (code == 0) continue;
        Entry(code, attr, numbered ? static_cast<int>(i + 1) : 0);
        failed = true;
    }
    return failed ? kValSyntax : 0;
}

long CQXBeOcValBaseClass::RangeRule(const CQXBeAttribute& attr, std::u16string_view field, bool is_signed) {
    long long upper = is_signed ? INT32_MAX : 4294967295LL;
    long long lower = is_signed ? INT32_MIN : 0;
    if (IsAlpha(field[0])) {
        if (field.size() != 1) {
            Entry(kValBadRule, attr, 0, "RANGE");
            return kValBadRule;
        }
        switch (field[0]) {
            case u'C':
                upper = is_signed ? 127 : 255, lower = is_signed ? -128 : 0;
                break;
            case u'S':
                upper = is_signed ? 32767 : 65535, lower = is_signed ? -32768 : 0;
                break;
            case u'I':
            case u'L':
                break;
            default:
                Entry(kValBadRule, attr, 0, "RANGE");
                return kValBadRule;
        }
    } else if (!ParsePair(field, is_signed, &upper, &lower)) {
        Entry(kValBadRule, attr, 0, "RANGE");
        return kValBadRule;
    }
    const auto& values = attr.GetValues();
    const bool numbered = values.size() > 1;
    bool failed = false;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i].empty()) continue;
        // 64-bit reading (saturating): a value beyond 32 bits never wraps into range.
        const long long v = qx::text::AtoI(values[i]);
        // Both bounds are inclusive: for an unsigned C, 255 passes and 256 is recorded as 60638.
        long code = v > upper ? kBeValueTooBig : v < lower ? kBeValueTooSmall : 0;
        if (code == 0) continue;
        Entry(code, attr, numbered ? static_cast<int>(i + 1) : 0);
        failed = true;
    }
    return failed ? kValSyntax : 0;
}

long CQXBeOcValBaseClass::CountRule(const CQXBeAttribute& attr, std::u16string_view field) {
    long long upper = 4294967295LL, lower = 1;
    // A count is accepted only on an attribute that has a constraint; on others the field itself
    // is a bad rule, whatever the number of values.
    if (!HasConstraint(attr.GetSchemaAttrib()) || !ParsePair(field, false, &upper, &lower)) {
        Entry(kValBadRule, attr, 0, "COUNT");
        return kValBadRule;
    }
    const long long n = attr.GetValueCount();
    // With the field "3", four values give 60634 and none gives 60635, because the lower bound
    // defaults to 1. The entry has no position, since it concerns the attribute as a whole.
    long code = n > upper ? kBeValueTooMany : n < lower ? kBeValueTooFew : 0;
    if (code == 0) return 0;
    Entry(code, attr, 0);
    return kValSyntax;
}

// Stops at the first empty value and records one entry without a position. An attribute with no
// values at all passes.
bool CQXBeOcValBaseClass::CheckNotEmpty(const CQXBeAttribute& attr) {
    for (const auto& v : attr.GetValues()) {
        if (!v.empty()) continue;
        Entry(kBeNullValue, attr, 0);
        return true;
    }
    return false;
}

// Digits are valid in every case; a null allowed list means digits only, and an empty text has no
// invalid character.
bool CQXBeOcValBaseClass::HasInvalidChar(std::u16string_view text, const char16_t* allowed) {
    return !AllOf(text, allowed ? std::u16string_view(allowed) : std::u16string_view());
}

bool CQXBeOcValBaseClass::CheckDigitsOrChars(const CQXBeAttribute& attr, const char16_t* allowed) {
    for (const auto& v : attr.GetValues()) {
        if (!HasInvalidChar(v, allowed)) continue;
        Entry(kBeInvalidValue, attr, 0);
        return true;
    }
    return false;
}

// Both limits are inclusive. Too short and too long both become 60606 without a position, unlike
// LengthRule with its separate codes and numbered values.
bool CQXBeOcValBaseClass::CheckLengthBetween(const CQXBeAttribute& attr, std::size_t min, std::size_t max) {
    for (const auto& v : attr.GetValues()) {
        if (v.size() >= min && v.size() <= max) continue;
        Entry(kBeInvalidValue, attr, 0);
        return true;
    }
    return false;
}

CQXBeAttributeMap* ValEmptyRequestMap() {
    // Every caller gets the same map, so nothing may be added to it. It is never deleted, which
    // keeps it usable while other static objects are being destroyed.
    static CQXBeAttributeMap* empty = new CQXBeAttributeMap();  // lives for the program
    return empty;
}
