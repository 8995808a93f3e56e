/*
 * Text is gathered in one heap buffer that doubles as needed; Append grows it through Reserve, and
 * Release hands the buffer over and starts afresh.
 */
#include "directory/protocol/records/filter_text.h"

#include <cstdlib>
#include <cstring>

#include "directory/protocol/base/fe_alloc.h"

namespace qxfe {

FilterText::~FilterText() {
    std::free(buf_);
}

void FilterText::Reserve(std::size_t extra) {
    // The extra 1 is room for the closing NUL, which len_ does not count.
    if (len_ + extra + 1 <= cap_) return;
    std::size_t cap = cap_ == 0 ? 64 : cap_;
    while (cap < len_ + extra + 1) cap *= 2;
    buf_ = static_cast<char*>(fe_realloc(buf_, cap));
    cap_ = cap;
}

void FilterText::Append(const char* s) {
    if (s == nullptr) return;
    const std::size_t n = std::strlen(s);
    Reserve(n);
    std::memcpy(buf_ + len_, s, n);
    len_ += n;
    buf_[len_] = '\0';
}

char* FilterText::Release() {
    Reserve(0);
    buf_[len_] = '\0';
    char* out = buf_;
    buf_ = nullptr;
    len_ = 0;
    cap_ = 0;
    return out;
}

}  // namespace qxfe
