// CQXldpStrConvert: one text in 8-bit (UTF-8, standing for the ANSI code page)
// or UTF-16 form, handed out in either form; NarrowToWide and WideToNarrow
// convert whole string objects through it.
//
// Thread-safety: one thread at a time per object.
// Ownership: the sources are borrowed and must outlive the object; the
// conversion buffer is owned, and a converted text returned by ToNarrow or
// ToWide stays valid until the next conversion through the same object or its
// destruction.
#pragma once

#include <cstddef>
#include <string>

class CQXldpStrConvert {
  public:
    CQXldpStrConvert();
    explicit CQXldpStrConvert(const char* narrow);
    explicit CQXldpStrConvert(const char16_t* wide);
    CQXldpStrConvert(const CQXldpStrConvert&) = delete;
    CQXldpStrConvert& operator=(const CQXldpStrConvert&) = delete;
    virtual ~CQXldpStrConvert();

    // Returns the 8-bit source itself when there is one; else the UTF-16 source
    // converted into the conversion buffer; else none.
    const char* ToNarrow();

    // Returns the UTF-16 source itself when there is one; else the 8-bit source
    // converted into the conversion buffer; else none.
    const char16_t* ToWide();

  private:
    // Makes the buffer hold at least "bytes" bytes and zero-fills it.
    void PrepareBuffer(std::size_t bytes);

    const char* narrow_;
    const char16_t* wide_;
    std::size_t capacity_;  // bytes of buffer_
    unsigned char* buffer_;
};

// "wide" = "narrow" converted (up to its first NUL).
void NarrowToWide(const std::string& narrow, std::u16string& wide);
// "narrow" = "wide" converted (up to its first NUL).
void WideToNarrow(const std::u16string& wide, std::string& narrow);
