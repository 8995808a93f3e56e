// Test helpers of the records tests: encoded elements built with the codec,
// and decoding of such bytes through a fresh reading element.
//
// Thread-safety: none needed (tests). Ownership: values, the helpers free what
// they allocate.
#pragma once

#include <string>

#include "directory/protocol/ber/ber.h"

namespace qxfe::testing {

// Returns the octets that "fmt" and its values encode with ber_printf (empty
// when encoding fails).
template <typename... Args>
std::string Encode(const char* fmt, Args... args) {
    BerElement* ber = ber_alloc_t(0);
    std::string out;
    if (ber_printf(ber, fmt, args...) != -1) out.assign(ber->ber_buf, ber->ber_ptr - ber->ber_buf);
    ber_free(ber, 1);
    return out;
}

// A reading element over a copy of "bytes". Owns the element.
class ReadElement {
  public:
    explicit ReadElement(const std::string& bytes) {
        berval bv{static_cast<ber_len_t>(bytes.size()), const_cast<char*>(bytes.data())};
        ber_ = ber_init_v3(&bv);
        if (ber_ == nullptr) ber_ = ber_alloc_t(0);  // no octets: an element with nothing to read
    }
    ~ReadElement() { ber_free(ber_, 1); }
    ReadElement(const ReadElement&) = delete;
    ReadElement& operator=(const ReadElement&) = delete;

    BerElement* get() { return ber_; }

  private:
    BerElement* ber_ = nullptr;
};

}  // namespace qxfe::testing
