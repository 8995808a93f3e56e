// The line and token layer of the configuration reader: logical lines with
// their continuations, and tokens with double quotes and backslashes. Kept
// apart from the directive table so that a reader of its own (the in-process
// directory's) takes these without the back-end table.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "directory/protocol/base/fe_alloc.h"
#include "directory/protocol/config/config_reader.h"
#include "platform/trace/qxldptrace.h"

namespace {

constexpr unsigned long kFailure = 65535;
constexpr const char* kSeparators = " \t";

// Reader state: one file at a time (an include runs to its end first).
char g_lookahead[kConfLookAheadBytes];
bool g_lookahead_held = false;  // a physical line waits in g_lookahead (it may be blank)
char* g_line = nullptr;
std::size_t g_line_len = 0;
std::size_t g_line_cap = 0;
char* g_token_cursor = nullptr;

void AppendToLine(const char* text) {
    std::size_t n = std::strlen(text);
    if (g_line_len + n + 1 > g_line_cap) {
        std::size_t need = g_line_len + n + 1;
        g_line_cap = (need / kConfLineGrowth + 1) * kConfLineGrowth;
        g_line = static_cast<char*>(fe_realloc(g_line, g_line_cap));
    }
    std::memcpy(g_line + g_line_len, text, n + 1);
    g_line_len += n;
}

void StripLineEnd(char* s) {
    std::size_t n = std::strlen(s);
    if (n > 0 && s[n - 1] == '\n') {
        s[--n] = '\0';
        // A file written on Windows: the text mode there dropped the CR too.
        if (n > 0 && s[n - 1] == '\r') s[--n] = '\0';
    }
}

}  // namespace

void conf_reader_reset(int* lineno) {
    g_lookahead[0] = '\0';
    g_lookahead_held = false;
    if (lineno) *lineno = -1;
}

void conf_free_line() {
    fe_free_ref(&g_line);
    g_line_len = g_line_cap = 0;
    g_token_cursor = nullptr;
}

char* conf_get_line(FILE* fp, int* lineno) {
    g_line_len = 0;
    AppendToLine(g_lookahead);
    // The empty look-ahead of a new file counts as line 0, so that the first
    // physical line is line 1. After an include the look-ahead is empty too but
    // stands for no line: counting it would put every later line one off.
    if (g_lookahead_held || *lineno < 0) ++*lineno;
    g_lookahead_held = false;
    // An include is never joined with what follows: the included file takes
    // over the reader before the next physical line is read.
    if (strncasecmp(g_line, "include", 7) == 0) {
        g_lookahead[0] = '\0';
        return g_line;
    }
    while (std::fgets(g_lookahead, sizeof g_lookahead, fp)) {
        StripLineEnd(g_lookahead);
        if (!std::isspace(static_cast<unsigned char>(g_lookahead[0]))) {
            g_lookahead_held = true;
            return g_line;
        }
        AppendToLine(g_lookahead);
        ++*lineno;
    }
    g_lookahead[0] = '\0';
    return g_line_len > 0 ? g_line : nullptr;
}

char* conf_next_token(char* text, const char* separators) {
    if (text) g_token_cursor = text;
    char* p = g_token_cursor;
    if (!p) return nullptr;
    while (*p && std::strchr(separators, *p)) ++p;
    if (!*p) {
        g_token_cursor = p;
        return nullptr;
    }
    char* token = p;
    char* out = p;  // quotes and dropped backslashes close up the token in place
    bool quoted = false;
    for (;;) {
        char c = *p;
        if (c == '\0') {
            *out = '\0';
            g_token_cursor = p;
            break;
        }
        if (c == '"') {
            quoted = !quoted;
            ++p;
            continue;
        }
        if (c == '\\' && !quoted) {
            ++p;  // dropped; what follows is read as usual
            continue;
        }
        if (!quoted && std::strchr(separators, c)) {
            *p = '\0';
            *out = '\0';
            g_token_cursor = p + 1;
            break;
        }
        *out++ = c;
        ++p;
    }
    return token;
}

int conf_split_line(char* line, int* argcp, char** argv) {
    *argcp = 0;
    for (char* token = conf_next_token(line, kSeparators); token;
         token = conf_next_token(nullptr, kSeparators)) {
        if (*argcp == kConfMaxTokens) {
            argv[*argcp] = nullptr;
            tracer(kFailure, 0, "Too many tokens (max %d)\n", kConfMaxTokens);
            return 10;
        }
        argv[(*argcp)++] = token;
    }
    argv[*argcp] = nullptr;
    return 0;
}
