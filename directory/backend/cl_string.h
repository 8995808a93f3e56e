// clString: the growable 8-bit string of the back end, the request block's
// entry holder and the SSL layer. The buffer always has room to spare (at least
// 64 bytes after the text when it is made), so appends rarely reallocate.
//
// Thread-safety: a value; one thread at a time per object.
// Ownership: the object owns its buffer, except the process's shared empty
// text (capacity 0), which is never written or freed.
#pragma once

#include <cstddef>

class clString {
  public:
    // Returns the capacity made for a text of "n" bytes: 64 * (n / 64 + 2).
    static int CapacityFor(int n);

    // A copy of "text" in a buffer of CapacityFor(strlen); none: the shared empty text.
    explicit clString(const char* text = nullptr);
    clString(const clString& other);
    clString& operator=(const clString& other);
    virtual ~clString();

    // Makes the string the first "length" bytes of "text" (-1: up to its
    // terminator). A missing or empty text clears the string. A new buffer of
    // CapacityFor(length) is made when the old one has no room for the text and
    // its terminator. "text" may point into this string's own buffer.
    void Assign(const char* text, int length = -1);

    // Length 0; the terminator is written unless the buffer is the shared empty text.
    void Clear();

    // Returns the buffer, grown when the capacity is 0 or not larger than
    // "min_size" (new capacity CapacityFor(min_size), 192 for a minimum below 1);
    // contents and length are kept.
    char* GetBuffer(int min_size);

    // Sets the length (growing the buffer to hold length + 1 bytes) and writes
    // the terminator. A negative length changes nothing.
    void SetLength(int length);

    const char* GetText() const { return buffer_; }
    int GetLength() const { return length_; }
    int GetCapacity() const { return capacity_; }

  private:
    void Release();

    char* buffer_;  // NUL-terminated
    int length_;    // bytes
    int capacity_;  // bytes; 0: the shared empty text
};
