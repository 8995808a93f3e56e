// CQXldpBer: the BER element wrapper through which the controls encode and
// decode their values. Once a step fails the wrapper refuses every further
// step, so an encoder can run its whole format and test the error once.
//
// Thread-safety: a wrapper belongs to one thread.
// Ownership: the wrapper owns its element and the element's buffer.
#pragma once

#include <cstdarg>

#include "directory/protocol/ber/ber.h"
#include "directory/protocol/controls/ldap_control_codes.h"

class CQXldpBer {
  public:
    // Writing: a new element with the BER options of "record" (none: options 0).
    // Throws the integer 90 when no element can be allocated.
    explicit CQXldpBer(SdCtrlErrorRecord* record);
    // Reading: an element over a copy of "value".
    // Throws the integer 89 for none, 90 when no element can be made.
    explicit CQXldpBer(const berval* value);
    ~CQXldpBer();
    CQXldpBer(const CQXldpBer&) = delete;
    CQXldpBer& operator=(const CQXldpBer&) = delete;

    // ber_printf; returns -1 without doing anything when in error or reading.
    int Printf(const char* format, ...);
    // ber_scanf; returns -1 (as a tag) when in error or writing.
    ber_tag_t Scanf(const char* format, ...);
    // ber_peek_tag; -1 when in error or writing. Never sets the error flag.
    ber_tag_t PeekTag(ber_len_t* length);
    // ber_first_element / ber_next_element; -1 when in error or writing. The error
    // flag is set whenever they return -1, which they also do at the end of a
    // sequence.
    ber_tag_t FirstElement(ber_len_t* length, char** end);
    ber_tag_t NextElement(ber_len_t* length, char* end);

    // Returns the number of octets left to read (0 when writing).
    ber_len_t Remaining() const;

    bool HasError() const { return error_; }
    BerElement* GetBer() const { return ber_; }

  private:
    bool reading_;
    bool error_ = false;
    BerElement* ber_ = nullptr;
};
