/*
 * Keeps text in a malloc buffer whose size is a multiple of 64 bytes, or in one shared empty text
 * while nothing has been stored. Capacity 0 marks the shared text, and the code tests it before
 * writing or freeing. Growth makes a new buffer, copies, and only then frees the old one, so a
 * pointer from GetText or GetBuffer is stale after a call that grows the string.
 */
#include "directory/backend/cl_string.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

char g_shared_empty[1] = {'\0'};  // never written: every writer checks capacity_ first

char* Allocate(int capacity) {
    char* p = static_cast<char*>(std::malloc(static_cast<std::size_t>(capacity)));
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace

int clString::CapacityFor(int n) {
    // Leaves room for the terminator and at least 64 bytes more: 0 and 63 give 128, 64 gives 192.
    return 64 * (n / 64 + 2);
}

clString::clString(const char* text) : buffer_(g_shared_empty), length_(0), capacity_(0) {
    if (text) {
        int n = static_cast<int>(std::strlen(text));
        capacity_ = CapacityFor(n);
        buffer_ = Allocate(capacity_);
        std::memcpy(buffer_, text, static_cast<std::size_t>(n) + 1);
        length_ = n;
    }
}

clString::clString(const clString& other) : clString(nullptr) {
    if (other.capacity_ != 0) {
        // Sized by the text, not by the other's capacity, so a copy of a widely grown string can
        // be smaller.
        capacity_ = CapacityFor(other.length_);
        buffer_ = Allocate(capacity_);
        std::memcpy(buffer_, other.buffer_, static_cast<std::size_t>(other.length_) + 1);
        length_ = other.length_;
    }
}

clString& clString::operator=(const clString& other) {
    if (this != &other) Assign(other.buffer_, other.length_);
    return *this;
}

clString::~clString() {
    Release();
}

void clString::Release() {
    if (capacity_ != 0) std::free(buffer_);
    buffer_ = g_shared_empty;
    capacity_ = 0;
    length_ = 0;
}

void clString::Assign(const char* text, int length) {
    if (!text || !*text || length == 0) {
        Clear();
        return;
    }
    if (length < 0) length = static_cast<int>(std::strlen(text));
    // The 1 is for the terminator: a capacity of 128 holds 127 bytes, and 128 bytes need a new
    // buffer of 256.
    if (length + 1 > capacity_) {
        // Copy before freeing: "text" may lie in the old buffer.
        int capacity = CapacityFor(length);
        char* fresh = Allocate(capacity);
        std::memcpy(fresh, text, static_cast<std::size_t>(length));
        if (capacity_ != 0) std::free(buffer_);
        buffer_ = fresh;
        capacity_ = capacity;
    } else {
        // memmove, because the source may overlap the start of this buffer.
        std::memmove(buffer_, text, static_cast<std::size_t>(length));
    }
    buffer_[length] = '\0';
    length_ = length;
}

void clString::Clear() {
    length_ = 0;
    if (capacity_ != 0) buffer_[0] = '\0';
}

char* clString::GetBuffer(int min_size) {
    if (capacity_ == 0 || capacity_ <= min_size) {
        int capacity = min_size < 1 ? 192 : CapacityFor(min_size);
        char* fresh = Allocate(capacity);
        std::memcpy(fresh, buffer_, static_cast<std::size_t>(length_) + 1);
        if (capacity_ != 0) std::free(buffer_);
        buffer_ = fresh;
        capacity_ = capacity;
    }
    return buffer_;
}

void clString::SetLength(int length) {
    if (length < 0) return;
    // On an empty string, a length of 200 asks for 201 and gets 320 bytes. The bytes past the old
    // text are not filled in.
    if (capacity_ < length + 1) GetBuffer(length + 1);
    length_ = length;
    buffer_[length] = '\0';
}
