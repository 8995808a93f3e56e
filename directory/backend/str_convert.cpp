/*
 * Holds one borrowed text in 8-bit or UTF-16 form and hands it out in either. A request for the
 * form already held returns the borrowed pointer; the other form is built in a temporary string
 * and copied into one heap buffer that only grows and is reused. The two free functions run a
 * short-lived converter over a string.
 */
#include "directory/backend/str_convert.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/text/text.h"

CQXldpStrConvert::CQXldpStrConvert() : narrow_(nullptr), wide_(nullptr), capacity_(0), buffer_(nullptr) {}
CQXldpStrConvert::CQXldpStrConvert(const char* narrow) : CQXldpStrConvert() {
    narrow_ = narrow;
}
CQXldpStrConvert::CQXldpStrConvert(const char16_t* wide) : CQXldpStrConvert() {
    wide_ = wide;
}
CQXldpStrConvert::~CQXldpStrConvert() {
    std::free(buffer_);
}

void CQXldpStrConvert::PrepareBuffer(std::size_t bytes) {
    if (bytes > capacity_) {
        void* fresh = std::realloc(buffer_, bytes);
        // A failed realloc keeps the old block, so buffer_ and capacity_ still match and the
        // destructor can free it.
        if (!fresh) throw std::bad_alloc();
        buffer_ = static_cast<unsigned char*>(fresh);
        capacity_ = bytes;
    }
    // This fill supplies the terminator, since the conversions copy only the characters.
    std::memset(buffer_, 0, capacity_);
}

const char* CQXldpStrConvert::ToNarrow() {
    if (narrow_) return narrow_;
    if (!wide_) return nullptr;
    std::string converted = qx::text::ToUtf8(std::u16string_view(wide_, qx::text::Length(wide_)));
    PrepareBuffer(converted.size() + 1);
    std::memcpy(buffer_, converted.data(), converted.size());
    return reinterpret_cast<const char*>(buffer_);
}

const char16_t* CQXldpStrConvert::ToWide() {
    if (wide_) return wide_;
    if (!narrow_) return nullptr;
    std::u16string converted = qx::text::FromUtf8(narrow_);
    PrepareBuffer((converted.size() + 1) * sizeof(char16_t));
    std::memcpy(buffer_, converted.data(), converted.size() * sizeof(char16_t));
    return reinterpret_cast<const char16_t*>(buffer_);
}

void NarrowToWide(const std::string& narrow, std::u16string& wide) {
    CQXldpStrConvert convert(narrow.c_str());
    // The assignment copies the text before convert frees its buffer.
    wide = convert.ToWide();
}

void WideToNarrow(const std::u16string& wide, std::string& narrow) {
    CQXldpStrConvert convert(wide.c_str());
    narrow = convert.ToNarrow();
}
