// Splitting of a Windows command line into one argument vector, by the rules
// Windows programs' start-up code applies, so that a program we start sees the
// same arguments it would on Windows. Nothing here ever reaches a shell: the
// vector is what execve gets, and no text inside it can add a command.
//
// Thread-safety: pure functions. Ownership: results are values.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qx::win::process {

// Splits "command_line" into words.
// The first word (the program) ends at the first space or tab, or, when it opens
// with a quote, at the next quote; backslashes in it are taken as they stand.
// Later words are separated by spaces and tabs outside quotes; 2n backslashes
// before a quote give n backslashes and the quote opens or closes quoting; 2n+1
// give n backslashes and a literal quote; "" inside quotes is a literal quote;
// other backslashes stand as they are. Returns an empty vector for a line of
// only blanks. "unbalanced", when given, tells whether the line ended inside
// quotes (Windows takes such a line; callers that want strict lines refuse it).
std::vector<std::u16string> SplitCommandLine(std::u16string_view command_line, bool* unbalanced = nullptr);

// The inverse for one argument: quotes "arg" so that SplitCommandLine gives it
// back unchanged as a later word (empty text gives "").
std::u16string QuoteArgument(std::u16string_view arg);

}  // namespace qx::win::process
