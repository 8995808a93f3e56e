// CTarnText: the text member of the package interface. One machine word: a
// pointer to a reference-counted UTF-16 buffer, null for the empty text, so the
// interface's tables keep one word per member. Copies share the buffer.
//
// Thread-safety: the count is atomic, so copies may live on several threads;
// one object is used by one thread at a time.
// Ownership: the last handle frees the buffer. Host and packages are built with
// the same compiler and allocator, so a buffer may be freed on either side.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

class CTarnText {
  public:
    CTarnText() = default;
    // A null pointer makes the empty text.
    CTarnText(const char16_t* text) { Assign(text ? std::u16string_view(text) : std::u16string_view()); }
    CTarnText(std::u16string_view text) { Assign(text); }
    CTarnText(const CTarnText& other) : buf_(other.buf_) {
        if (buf_) buf_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    CTarnText(CTarnText&& other) noexcept : buf_(other.buf_) { other.buf_ = nullptr; }
    CTarnText& operator=(const CTarnText& other) {
        if (this != &other) {
            CTarnText copy(other);
            Swap(copy);
        }
        return *this;
    }
    CTarnText& operator=(CTarnText&& other) noexcept {
        if (this != &other) {
            Release();
            buf_ = other.buf_;
            other.buf_ = nullptr;
        }
        return *this;
    }
    CTarnText& operator=(const char16_t* text) {
        CTarnText copy(text);
        Swap(copy);
        return *this;
    }
    CTarnText& operator=(std::u16string_view text) {
        CTarnText copy(text);
        Swap(copy);
        return *this;
    }
    ~CTarnText() { Release(); }

    // Never null: the empty text is "".
    const char16_t* c_str() const { return buf_ ? buf_->data : u""; }
    std::size_t size() const { return buf_ ? buf_->size : 0; }
    bool empty() const { return size() == 0; }
    std::u16string_view view() const { return {c_str(), size()}; }
    void clear() { Release(); }
    void Swap(CTarnText& other) noexcept {
        Buffer* b = buf_;
        buf_ = other.buf_;
        other.buf_ = b;
    }

  private:
    struct Buffer {
        std::atomic<long> refs;
        std::size_t size;
        char16_t data[1];  // size + 1 units are allocated
    };

    void Assign(std::u16string_view text) {
        if (text.empty()) return;
        void* raw = ::operator new(offsetof(Buffer, data) + (text.size() + 1) * sizeof(char16_t));
        buf_ = static_cast<Buffer*>(raw);
        new (&buf_->refs) std::atomic<long>(1);
        buf_->size = text.size();
        std::memcpy(buf_->data, text.data(), text.size() * sizeof(char16_t));
        buf_->data[text.size()] = u'\0';
    }
    void Release() {
        if (buf_ && buf_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            buf_->refs.~atomic<long>();
            ::operator delete(buf_);
        }
        buf_ = nullptr;
    }

    Buffer* buf_ = nullptr;
};

static_assert(sizeof(CTarnText) == sizeof(void*), "a text member is one machine word");
