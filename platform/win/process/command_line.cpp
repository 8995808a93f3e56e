// Windows command-line splitting (see command_line.h).
#include "platform/win/process/command_line.h"

namespace qx::win::process {
namespace {

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

}  // namespace

std::vector<std::u16string> SplitCommandLine(std::u16string_view line, bool* unbalanced) {
    if (unbalanced) *unbalanced = false;
    std::vector<std::u16string> words;
    std::size_t i = 0;
    const std::size_t n = line.size();
    while (i < n && IsBlank(line[i])) ++i;
    if (i == n) return words;

    // The program word: no backslash rules, a quote only groups.
    std::u16string program;
    if (line[i] == u'"') {
        ++i;
        while (i < n && line[i] != u'"') program.push_back(line[i++]);
        if (i < n)
            ++i;  // the closing quote
        else if (unbalanced)
            *unbalanced = true;
    } else {
        while (i < n && !IsBlank(line[i])) program.push_back(line[i++]);
    }
    words.push_back(std::move(program));

    for (;;) {
        while (i < n && IsBlank(line[i])) ++i;
        if (i >= n) break;
        std::u16string word;
        bool quoted = false;
        while (i < n) {
            const char16_t c = line[i];
            if (!quoted && IsBlank(c)) break;
            if (c == u'\\') {
                std::size_t slashes = 0;
                while (i < n && line[i] == u'\\') {
                    ++slashes;
                    ++i;
                }
                if (i < n && line[i] == u'"') {
                    word.append(slashes / 2, u'\\');
                    if (slashes % 2 == 1) {
                        word.push_back(u'"');
                        ++i;
                    }
                    // An even count leaves the quote for the next round.
                } else {
                    word.append(slashes, u'\\');
                }
                continue;
            }
            if (c == u'"') {
                if (quoted && i + 1 < n && line[i + 1] == u'"') {
                    word.push_back(u'"');
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            word.push_back(c);
            ++i;
        }
        if (quoted && unbalanced) *unbalanced = true;
        words.push_back(std::move(word));
    }
    return words;
}

std::u16string QuoteArgument(std::u16string_view arg) {
    bool plain = !arg.empty();
    for (char16_t c : arg) {
        if (IsBlank(c) || c == u'"') plain = false;
    }
    if (plain) return std::u16string(arg);
    std::u16string out = u"\"";
    std::size_t slashes = 0;
    for (char16_t c : arg) {
        if (c == u'\\') {
            ++slashes;
            continue;
        }
        if (c == u'"') {
            out.append(slashes * 2 + 1, u'\\');
        } else {
            out.append(slashes, u'\\');
        }
        slashes = 0;
        out.push_back(c);
    }
    out.append(slashes * 2, u'\\');  // they stand before the closing quote
    out.push_back(u'"');
    return out;
}

}  // namespace qx::win::process
