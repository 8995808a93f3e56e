// The growable text in which the filter decoders build a filter's printable
// form. Private to the filter module.
//
// Thread-safety: one thread per text. Ownership: the text owns its buffer until
// Release hands it to the caller (free()).
#pragma once

#include <cstddef>

namespace qxfe {

class FilterText {
  public:
    FilterText() = default;
    FilterText(const FilterText&) = delete;
    FilterText& operator=(const FilterText&) = delete;
    ~FilterText();

    // Appends the text of "s" up to its first NUL (none appends nothing).
    void Append(const char* s);

    // Returns the text (always NUL-terminated, never none) and gives up its
    // ownership; the text is empty afterwards.
    char* Release();

    // Returns the number of characters so far.
    std::size_t size() const { return len_; }

  private:
    void Reserve(std::size_t extra);

    char* buf_ = nullptr;
    std::size_t len_ = 0;
    std::size_t cap_ = 0;
};

}  // namespace qxfe
