/*
 * Keeps a UTF-16 text in one heap buffer, with buffer_ and length_ changed together. Constructors,
 * assignment and TrimLeft go through Assign, which copies before it frees; appending and loading
 * build a buffer of their own. Because an empty string has a null buffer, the methods test the
 * length first or read through View, which substitutes a static empty text. Serialize holds both
 * directions, and the archive decides which half runs.
 */
#include "backup/kit/bk_string.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <new>

#include "platform/text/text.h"

namespace {
// Longest string a load will allocate for: a length word past it is a damaged
// file, not a string (the engine's paths and names are far shorter).
constexpr std::uint32_t kMaxLoadedUnits = 1u << 24;

bool IsSpace(char16_t c) {
    return std::iswspace(static_cast<wint_t>(c)) != 0;
}
}  // namespace

BKString::BKString(const char16_t* s) {
    if (s) Assign(s, static_cast<std::uint32_t>(qx::text::Length(s)));
}
BKString::BKString(char16_t ch) {
    Assign(&ch, 1);
}
BKString::BKString(std::u16string_view s) {
    Assign(s.data(), static_cast<std::uint32_t>(s.size()));
}
BKString::BKString(const BKString& other) : BKSerializable() {
    Assign(other.buffer_, other.length_);
}

BKString& BKString::operator=(const BKString& other) {
    // Assigning a string to itself is skipped: it would change nothing, and a failed allocation
    // would empty the string.
    if (this != &other) Assign(other.buffer_, other.length_);
    return *this;
}

BKString& BKString::operator=(const char16_t* s) {
    // The new text is built before the old one goes, so "s" may point into this string's own
    // buffer. After the swaps "copy" holds the old buffer and frees it.
    BKString copy(s);
    std::swap(buffer_, copy.buffer_);
    std::swap(length_, copy.length_);
    return *this;
}

BKString::~BKString() {
    Clear();
}

void BKString::Clear() {
    std::free(buffer_);
    buffer_ = nullptr;
    length_ = 0;
}

bool BKString::Assign(const char16_t* s, std::uint32_t n) {
    if (n == 0 || !s) {
        Clear();
        return true;
    }
    // Widened before the addition, so that room for the terminator cannot wrap a 32-bit count to
    // 0.
    auto* fresh = static_cast<char16_t*>(std::malloc((static_cast<std::size_t>(n) + 1) * sizeof(char16_t)));
    if (!fresh) {
        Clear();
        return false;
    }
    std::memcpy(fresh, s, n * sizeof(char16_t));
    fresh[n] = 0;
    // Freed only after the copy, because TrimLeft passes a pointer into this very buffer.
    std::free(buffer_);
    buffer_ = fresh;
    length_ = n;
    return true;
}

const char16_t* BKString::c_str() const {
    return buffer_ ? buffer_ : u"";
}

std::string BKString::ToUtf8() const {
    return qx::text::ToUtf8(View());
}

char16_t BKString::GetAt(int index) const {
    if (index < 0 || static_cast<std::uint32_t>(index) >= length_) return 0;
    return buffer_[index];
}

void BKString::SetAt(int index, char16_t ch) {
    if (index < 0 || static_cast<std::uint32_t>(index) >= length_) return;
    buffer_[index] = ch;
}

BKString& BKString::operator+=(const char16_t* s) {
    if (!s || !*s) return *this;
    const std::size_t add = qx::text::Length(s);
    const std::size_t total = length_ + add;
    // Keeps the length within 32 bits; a longer result is refused and the string stays as it was.
    if (total >= 0xFFFFFFFFu) return *this;
    auto* fresh = static_cast<char16_t*>(std::malloc((total + 1) * sizeof(char16_t)));
    if (!fresh) return *this;  // appends leave the string unchanged
    if (length_) std::memcpy(fresh, buffer_, length_ * sizeof(char16_t));
    std::memcpy(fresh + length_, s, add * sizeof(char16_t));
    fresh[total] = 0;
    std::free(buffer_);
    buffer_ = fresh;
    length_ = static_cast<std::uint32_t>(total);
    return *this;
}

BKString& BKString::operator+=(const BKString& s) {
    if (&s == this) {
        BKString copy(s);
        return *this += copy.c_str();
    }
    return *this += s.c_str();
}

BKString operator+(const BKString& a, const BKString& b) {
    BKString r(a);
    r += b;
    return r;
}

BKString BKString::Left(int n) const {
    if (n <= 0 || length_ == 0) return BKString();
    if (static_cast<std::uint32_t>(n) >= length_) return *this;
    return BKString(std::u16string_view(buffer_, n));
}

BKString BKString::Right(int n) const {
    if (n <= 0 || length_ == 0) return BKString();
    if (static_cast<std::uint32_t>(n) >= length_) return *this;
    // Right(2) of "hello" starts at unit 5 - 2 = 3 and gives "lo".
    return BKString(std::u16string_view(buffer_ + (length_ - n), n));
}

int BKString::Find(const char16_t* text) const {
    if (length_ == 0) return text ? -1 : 0;
    if (!text) return -1;
    const std::size_t at = View().find(std::u16string_view(text));
    return at == std::u16string_view::npos ? -1 : static_cast<int>(at);
}

int BKString::CompareNoCase(const char16_t* text) const {
    if (!text) return length_ == 0 ? 0 : 1;
    if (length_ == 0) return -1;
    return qx::text::CompareNoCase(View(), std::u16string_view(text));
}

bool BKString::operator==(const BKString& o) const {
    return length_ == o.length_ && View() == o.View();
}

bool BKString::operator==(const char16_t* s) const {
    // The null test comes first: BKString(null) is the empty string and would equal an empty one.
    return s && *this == BKString(s);
}

bool BKString::operator<(const BKString& o) const {
    if (length_ == 0) return o.length_ != 0;
    if (o.length_ == 0) return false;
    // A prefix sorts before the longer text: "ab" is less than "abc".
    return View() < o.View();
}

void BKString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void BKString::FormatV(const char* format, va_list args) {
    va_list copy;
    // The measuring pass uses up its argument list, so it gets a copy and "args" stays fresh for
    // the pass that writes.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A negative count is a formatting error and 0 an empty result; both leave the string empty.
    if (n <= 0) {
        Clear();
        return;
    }
    std::string narrow;
    try {
        // One byte more than the text, for the terminator vsnprintf writes; the later resize drops
        // it again.
        narrow.resize(static_cast<std::size_t>(n) + 1);
    } catch (const std::bad_alloc&) {
        Clear();
        return;
    }
    std::vsnprintf(narrow.data(), narrow.size(), format, args);
    narrow.resize(static_cast<std::size_t>(n));
    const std::u16string wide = qx::text::FromUtf8(narrow);
    Assign(wide.data(), static_cast<std::uint32_t>(wide.size()));
}

void BKString::TrimLeft() {
    std::uint32_t i = 0;
    while (i < length_ && IsSpace(buffer_[i])) ++i;
    // For two spaces and "ab", i is 2 and the last 2 units are kept. For nothing but spaces the
    // count is 0 and Assign clears the string.
    if (i) Assign(buffer_ + i, length_ - i);
}

void BKString::TrimRight() {
    std::uint32_t n = length_;
    while (n > 0 && IsSpace(buffer_[n - 1])) --n;
    if (n != length_) {
        // If this copy cannot be allocated, "kept" is empty, and so is this string after the
        // swaps.
        BKString kept(std::u16string_view(buffer_, n));
        std::swap(buffer_, kept.buffer_);
        std::swap(length_, kept.length_);
    }
}

void BKString::MakeLower() {
    for (std::uint32_t i = 0; i < length_; ++i) buffer_[i] = qx::text::ToLower(buffer_[i]);
}

int BKString::Serialize(BKArchive& ar) {
    if (int rc = BKSerializable::Serialize(ar)) return rc;
    if (ar.IsStoring()) {
        std::uint32_t n = length_;
        if (int rc = ar.Transfer32(&n)) return rc;
        // An empty string stores its count alone, as it has no buffer to write from.
        return n ? ar.Write(buffer_, n * sizeof(char16_t)) : kBkOk;
    }
    Clear();
    std::uint32_t n = 0;
    if (int rc = ar.Transfer32(&n)) return rc;
    if (n == 0) return kBkOk;
    // A length past any real text is damage: refuse it before allocating.
    if (n > kMaxLoadedUnits) return kBkReadFault;
    // The zeroed extra unit is the terminator, since Read is asked for just the n units. length_
    // is set only once the buffer exists, so a failed allocation leaves a valid empty string.
    buffer_ = static_cast<char16_t*>(std::calloc(static_cast<std::size_t>(n) + 1, sizeof(char16_t)));
    if (!buffer_) return kBkNoMemory;
    length_ = n;
    return ar.Read(buffer_, n * sizeof(char16_t));
}
