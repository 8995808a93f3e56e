// BKString: the engine's heap-allocated UTF-16 string, serialised as a u32
// count of code units and the units without a terminator ("" is 00 00 00 00).
// An empty string never holds a buffer. Every operation is no-throw: when memory
// runs out a string is left empty (or unchanged, for appends).
//
// Ordering and equality compare code units (ordinal), so == and the ordering
// operators always agree; CompareNoCase folds case unit by unit.
//
// Thread-safety: one thread at a time per string.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "backup/kit/bk_archive.h"

class BKString : public BKSerializable {
  public:
    BKString() = default;
    BKString(const char16_t* s);  // null or "" gives the empty string
    explicit BKString(char16_t ch);
    explicit BKString(std::u16string_view s);
    BKString(const BKString& other);
    BKString& operator=(const BKString& other);
    BKString& operator=(const char16_t* s);
    ~BKString() override;

    // Returns the buffer, or a static "" when the string is empty.
    const char16_t* c_str() const;
    std::uint32_t GetLength() const { return length_; }
    bool IsEmpty() const { return length_ == 0; }
    std::u16string_view View() const { return {c_str(), length_}; }
    std::string ToUtf8() const;

    // Returns the unit at "index", or 0 when it is negative or not below the length.
    char16_t GetAt(int index) const;
    // Ignored when "index" is out of range.
    void SetAt(int index, char16_t ch);

    BKString& operator+=(const char16_t* s);
    BKString& operator+=(const BKString& s);
    friend BKString operator+(const BKString& a, const BKString& b);

    // The first (last) "n" units; the whole string when "n" is not below the
    // length; empty for n <= 0 or an empty string.
    BKString Left(int n) const;
    BKString Right(int n) const;
    // Index of the first occurrence of "text" (case-sensitive), or -1; on an
    // empty string 0 when "text" is null, else -1.
    int Find(const char16_t* text) const;
    // Negative, zero or positive; an empty string equals a null text and is
    // less than any other; a non-empty string is greater than a null text.
    int CompareNoCase(const char16_t* text) const;

    bool operator==(const BKString& o) const;
    bool operator!=(const BKString& o) const { return !(*this == o); }
    bool operator==(const char16_t* s) const;  // false for a null pointer
    bool operator<(const BKString& o) const;
    bool operator>(const BKString& o) const { return !(*this == o) && !(*this < o); }
    bool operator<=(const BKString& o) const { return !(*this > o); }
    bool operator>=(const BKString& o) const { return !(*this < o); }

    // printf-style formatting of UTF-8 text (a wide argument is passed
    // converted, with %s); the result replaces the value, with no length limit.
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void FormatV(const char* format, va_list args);

    void TrimLeft();
    void TrimRight();
    void MakeLower();

    // u32 length, then the units; loading fails with 30 when the file holds fewer
    // units than promised, 8 when the buffer cannot be had.
    int Serialize(BKArchive& ar) override;

  private:
    bool Assign(const char16_t* s, std::uint32_t n);  // false: out of memory, left empty
    void Clear();

    char16_t* buffer_ = nullptr;
    std::uint32_t length_ = 0;
};
