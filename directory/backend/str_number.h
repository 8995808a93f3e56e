// Decimal text of numbers, assigned to or appended to 8-bit (std::string) and
// UTF-16 (std::u16string) strings: radix 10, a minus sign for negative signed
// values. Each name serves the number types listed beside it.
//
// Thread-safety: pure functions on the caller's string.
#pragma once

#include <string>

// 8-bit, assign: long (also int, short, unsigned long, unsigned int).
void StrAssignLong(std::string& s, long value);
void StrAssignLong(std::string& s, int value);
void StrAssignLong(std::string& s, short value);
void StrAssignLong(std::string& s, unsigned long value);
void StrAssignLong(std::string& s, unsigned int value);

// 8-bit, append: int (also short), long (also unsigned long).
void StrAppendInt(std::string& s, int value);
void StrAppendInt(std::string& s, short value);
void StrAppendLong(std::string& s, long value);
void StrAppendLong(std::string& s, unsigned long value);

// UTF-16, assign: int (also short), long, unsigned.
void WStrAssignInt(std::u16string& s, int value);
void WStrAssignInt(std::u16string& s, short value);
void WStrAssignLong(std::u16string& s, long value);
void WStrAssignUInt(std::u16string& s, unsigned int value);

// UTF-16, append: int (also short), long, unsigned long.
void WStrAppendInt(std::u16string& s, int value);
void WStrAppendInt(std::u16string& s, short value);
void WStrAppendLong(std::u16string& s, long value);
void WStrAppendULong(std::u16string& s, unsigned long value);
