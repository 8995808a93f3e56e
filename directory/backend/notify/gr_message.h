// The GR message: the text in which the geographic-redundancy partner
// receives each change it replays. Lines "name=value" ended by a line feed,
// a header section and a data section with their counts; the layout is in
// docs/formats/gr_message.md and is read by the partner's parser, so nothing
// of it may change.
//
// The partner splits the text at line feeds and applies every line it finds,
// so a value that held a line break could add lines of its own (an
// administrator flag, say). GRLines therefore replaces every CR and LF inside
// a value by a space and traces that it did.
//
// Thread-safety: values; no shared state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qx::notify {

// One section's lines and the composer's line count.
class GRLines {
  public:
    // Appends "name=value\n" and counts it. Line breaks in "value" become spaces.
    void Line(std::string_view name, std::u16string_view value);
    void Line(std::string_view name, long long value);
    void LineUnsigned(std::string_view name, unsigned long long value);
    // Lowers the count by "n": lines written that the partner does not count.
    void Uncount(int n) { count_ -= n; }
    void Append(const GRLines& other) {
        text_ += other.text_;
        count_ += other.count_;
    }

    const std::u16string& text() const { return text_; }
    int count() const { return count_; }
    // Number of values whose line breaks were replaced.
    int mended() const { return mended_; }

  private:
    std::u16string text_;
    int count_ = 0;
    int mended_ = 0;
};

// Builds the whole message of one object class: "class_name" for
// "objectclass", "entries" for "entrynum", data.count() for "attribquantity",
// then "header" (the class's header lines) and the data lines.
std::u16string ComposeGRMessage(std::u16string_view class_name, int entries, const GRLines& header,
                                const GRLines& data);

// The message as it may be traced: the value of every password, salt and key
// line left out.
std::string GRMessageForTrace(std::u16string_view message);

// An 8-byte object timestamp as the SQL library gives it (16 hexadecimal
// digits): decoded in digit order and read little-endian. 0 for a text that
// is not 16 hexadecimal digits.
std::uint64_t TimestampFromHex(std::u16string_view hex);
// The same 8 bytes back as 16 upper-case hexadecimal digits.
std::u16string TimestampToHex(std::uint64_t value);

// The text after "key" up to the next line feed (at most 259 units), or empty.
std::u16string GRMessageValueAfter(std::u16string_view message, std::u16string_view key);

}  // namespace qx::notify
