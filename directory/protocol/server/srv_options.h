// The directory server's command line: the classic single-letter option
// scanner and the handling of "-d", "-f", "-p", "-s", "-u", "-l", "-D".
// Wrong or unknown options write the usage text and never stop the start.
//
// Thread-safety: the scanner keeps its position in process-wide variables, as
// the classic getopt does; it runs once, on the skeleton's thread, before the
// server thread exists. srv_getopt_reset lets tests start over.
#pragma once

// Option letters of the server; a letter followed by ":" takes a value.
inline constexpr const char kSrvOptionLetters[] = "Dd:f:ip:s:u:l";

// Scanner state: next argument index (from 1), letter index within it (from
// 1), the value of the last option, and the last letter seen.
extern int srv_optind;
extern int srv_optpos;
extern const char* srv_optarg;
extern int srv_optopt;

// Starts the scan over at argument 1.
void srv_getopt_reset();

// Returns the next option letter; '?' for a letter that is ":" or not among
// "letters", or whose value is missing; -1 at the end of the options (no
// argument left, an argument that is not an option or is "-", or "--", which is
// consumed). Sets srv_optarg for a letter that takes a value. Writes nothing.
int srv_getopt(int argc, char* const* argv, const char* letters);

// Traces the usage text (mask 65535) with "program".
void srv_usage(const char* program);

// Keeps the arguments, builds the version text and handles every option (see
// the header comment); parsing goes on after a usage message.
void srv_parse_options(int argc, char** argv);
