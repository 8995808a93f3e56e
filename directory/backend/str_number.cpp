/*
 * Turns integers into decimal text and either replaces or extends the caller's string. The 8-bit
 * functions go through two local helpers, one signed and one unsigned, while the UTF-16 ones use
 * the platform formatter.
 */
#include "directory/backend/str_number.h"

#include "platform/text/text.h"

namespace {
std::string Narrow(long long v) {
    return std::to_string(v);
}
// Unsigned values need their own path: a 64-bit ULONG_MAX passed through long long would print as
// -1.
std::string NarrowU(unsigned long long v) {
    return std::to_string(v);
}
}  // namespace

void StrAssignLong(std::string& s, long value) {
    s = Narrow(value);
}
// This exact match keeps calls such as StrAssignLong(s, 0) from being ambiguous between the other
// overloads.
void StrAssignLong(std::string& s, int value) {
    s = Narrow(value);
}
void StrAssignLong(std::string& s, short value) {
    s = Narrow(value);
}
void StrAssignLong(std::string& s, unsigned long value) {
    s = NarrowU(value);
}
void StrAssignLong(std::string& s, unsigned int value) {
    s = NarrowU(value);
}

void StrAppendInt(std::string& s, int value) {
    s += Narrow(value);
}
void StrAppendInt(std::string& s, short value) {
    s += Narrow(value);
}
void StrAppendLong(std::string& s, long value) {
    s += Narrow(value);
}
// With only long and unsigned long to choose from, a plain int argument is ambiguous and needs a
// cast or StrAppendInt.
void StrAppendLong(std::string& s, unsigned long value) {
    s += NarrowU(value);
}

void WStrAssignInt(std::u16string& s, int value) {
    s = qx::text::FormatInt(value);
}
void WStrAssignInt(std::u16string& s, short value) {
    s = qx::text::FormatInt(value);
}
void WStrAssignLong(std::u16string& s, long value) {
    s = qx::text::FormatInt(value);
}
void WStrAssignUInt(std::u16string& s, unsigned int value) {
    s = qx::text::FormatUInt(value);
}

void WStrAppendInt(std::u16string& s, int value) {
    s += qx::text::FormatInt(value);
}
void WStrAppendInt(std::u16string& s, short value) {
    s += qx::text::FormatInt(value);
}
void WStrAppendLong(std::u16string& s, long value) {
    s += qx::text::FormatInt(value);
}
void WStrAppendULong(std::u16string& s, unsigned long value) {
    s += qx::text::FormatUInt(value);
}
