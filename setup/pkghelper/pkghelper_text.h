// Private to setup/pkghelper: the text steps every report shares: the user
// texts of the host's string table with their "%s"/"%d"/"%u" filled in order,
// English detail texts formatted printf-style, and the two-part log message.
//
// Thread-safety: pure functions (the string table is the host's, read-only
// while a package runs).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace qx::pkghelper {

// "format" with each "%s", "%d", "%u" (and "%ls") replaced by the next of
// "args" (nothing once they run out); "%%" gives "%".
std::u16string FillText(std::u16string_view format, std::initializer_list<std::u16string_view> args);

// The host string "id" filled with "args"; empty when the table lacks it.
std::u16string UserText(std::uint32_t id, std::initializer_list<std::u16string_view> args = {});

// A printf-style English text; wide arguments go in as UTF-8 (Narrow).
std::u16string DetailText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// UTF-8 of a wide text; "" for null.
std::string Narrow(const char16_t* text);
// Decimal text of a number.
std::u16string Decimal(long long value);

// The message the reporters log: "text", a zero, "Details:  " + "detail", a
// zero. Its size() is the logged length.
std::u16string TwoPartMessage(std::u16string_view text, std::u16string_view detail);
// What the reporters show: "text", CR LF, "Details:  " + "detail".
std::u16string BoxText(std::u16string_view text, std::u16string_view detail);

}  // namespace qx::pkghelper
