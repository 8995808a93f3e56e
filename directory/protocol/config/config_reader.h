// Reader of the configuration file "slapd.conf": logical lines (an indented
// line continues the one before), tokens with double quotes, the directives of
// the front end, includes, and the hand-over of every other line of a
// "database" section to its back end's configure slot.
//
// Thread-safety: none. The reader keeps process-wide state (look-ahead, joined
// line, token cursor); one file is read at a time on the server thread, and an
// include is read to its end before the including file goes on.
// Ownership: the joined line belongs to the reader (conf_free_line releases it);
// the tokens of conf_split_line point into it.
#pragma once

#include <cstdio>

struct SdBackend;

inline constexpr int kConfMaxTokens = 100;       // tokens per logical line
inline constexpr int kConfLookAheadBytes = 512;  // one physical read, terminator included
inline constexpr int kConfLineGrowth = 512;      // the joined line grows by this much
inline constexpr int kConfMaxIncludeDepth = 16;  // nested includes: ends a loop of files

// Reads the configuration file "fname" ("fp" when it is already open, else the
// reader opens it; the reader closes it either way). "*be" is the record of the
// last "database" line, carried into and out of included files.
// Returns 0 on success, 1 on a reported error, 10 for a line of too many tokens.
int config_read(const char* fname, SdBackend** be, FILE* fp);

// Returns the next logical line (the reader's buffer), or none at the end of
// the file. "*lineno" counts physical lines. A physical line longer than the
// look-ahead arrives in pieces of at most kConfLookAheadBytes - 1 bytes, each
// counted as a line.
char* conf_get_line(FILE* fp, int* lineno);

// Splits "line" in place into tokens. OUT: *argcp, argv[0 .. *argcp] (ended by
// none). REQUIRES: argv holds kConfMaxTokens + 1 entries.
// Returns 0, or 10 after tracing "Too many tokens (max %d)\n" for more than
// kConfMaxTokens tokens.
int conf_split_line(char* line, int* argcp, char** argv);

// Returns the next token of "text" (none: go on where the last call stopped),
// or none at its end. Separator characters outside double quotes end a token
// and are overwritten by the terminator; quotes are removed, and so is a
// backslash outside quotes.
char* conf_next_token(char* text, const char* separators);

// Starts reading a new file: empties the look-ahead and sets *lineno to -1.
void conf_reader_reset(int* lineno);

// Releases the joined line (at shutdown).
void conf_free_line();
