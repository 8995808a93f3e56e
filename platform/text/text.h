// UTF-16 text toolkit: the one place where wide text (char16_t, std::u16string)
// is converted, copied, compared, parsed and split. Narrow text is UTF-8 and
// stands for the Windows ANSI code page.
//
// Thread-safety: every function is pure and may be called from any thread.
// Lengths are counted in UTF-16 units unless a name says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::text {

// Returns the UTF-8 form of "wide". Unpaired surrogates become U+FFFD; sets
// *replaced (when given) to true if that happened.
std::string ToUtf8(std::u16string_view wide, bool* replaced = nullptr);

// Returns the UTF-16 form of "narrow". Malformed UTF-8 sequences become U+FFFD;
// sets *replaced (when given) to true if that happened.
std::u16string FromUtf8(std::string_view narrow, bool* replaced = nullptr);

// Returns the number of units before the first NUL of "s"; 0 for nullptr.
std::size_t Length(const char16_t* s);

// Returns the number of units before the first NUL, looking at no more than
// "max" units (the whole buffer when no NUL is within it).
std::size_t LengthBounded(const char16_t* s, std::size_t max);

// Copies "src" into "dst" of "capacity" units and always terminates it (when
// capacity > 0). Returns true when all of "src" fit; false when it was cut.
bool CopyBounded(char16_t* dst, std::size_t capacity, std::u16string_view src);

// Narrow counterpart of CopyBounded for fixed char buffers.
bool CopyBounded(char* dst, std::size_t capacity, std::string_view src);

// Three-way compare by code unit (<0, 0, >0).
int Compare(std::u16string_view a, std::u16string_view b);

// Three-way compare without regard to case. Case folds ASCII and Latin-1
// letters, which is what names, keys and attribute types hold.
int CompareNoCase(std::u16string_view a, std::u16string_view b);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);

// Narrow (UTF-8) compare without regard to ASCII case.
int CompareNoCase(std::string_view a, std::string_view b);
bool EqualsNoCase(std::string_view a, std::string_view b);

char16_t ToUpper(char16_t c);
char16_t ToLower(char16_t c);
std::u16string ToUpper(std::u16string_view s);
std::u16string ToLower(std::u16string_view s);

// Parses a whole signed integer in "base" (leading blanks and a sign allowed,
// nothing after the digits). Returns nullopt on empty, bad or overflowing input.
std::optional<long long> ParseInt(std::u16string_view s, int base = 10);
std::optional<unsigned long long> ParseUInt(std::u16string_view s, int base = 10);

// The C library's atoi/atol on wide text: leading blanks, an optional sign and
// the leading digits count; anything else gives 0. Saturates instead of overflowing.
long long AtoI(std::u16string_view s);

std::u16string FormatInt(long long value);
std::u16string FormatUInt(unsigned long long value);

// Returns the index of "needle" in "hay" at or after "from", or npos.
std::size_t Find(std::u16string_view hay, std::u16string_view needle, std::size_t from = 0);
std::size_t FindNoCase(std::u16string_view hay, std::u16string_view needle, std::size_t from = 0);

// Splits at every "sep"; keeps empty pieces (a,,b gives a, "", b). The views
// point into "s", which must outlive them.
std::vector<std::u16string_view> Split(std::u16string_view s, char16_t sep);

// Splits like strtok: runs of any of "seps" separate, no empty pieces.
std::vector<std::u16string_view> SplitAny(std::u16string_view s, std::u16string_view seps);

// Character classes of wide text, as the Windows wide classification gives
// them for the characters that names and values hold: decimal digits 0-9,
// hexadecimal digits, and letters of ASCII and Latin-1.
bool IsDigit(char16_t c);
bool IsXDigit(char16_t c);
bool IsAlpha(char16_t c);
bool IsAlnum(char16_t c);

// Literal helper for ASCII-only constants: U16("abc") == u"abc".
inline std::u16string U16(std::string_view ascii) {
    return FromUtf8(ascii);
}

}  // namespace qx::text

// Start-up conversions of the directory server, with its result codes:
// 0 success; 13 when the text with its terminator does not fit in "size" (bytes
// for narrow, units for wide) or a character had to be replaced.
inline constexpr int kSrvConvertInvalidData = 13;
int srv_WideToNarrow(const char16_t* wide, char* narrow, int size);
int srv_NarrowToWide(char16_t* wide, const char* narrow, int size);
