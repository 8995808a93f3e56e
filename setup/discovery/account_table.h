// The install-time account table and the masking of its passwords: the
// passwords of the database accounts never reach a log line, a record or a
// box text in the clear. The host's run of outside programs, its session log
// and every package library's setup log share this one reader.
//
// Thread-safety: both functions are pure apart from the file read.
// Ownership: the results are the caller's.
#pragma once

#include <string>
#include <vector>

// The install-time account table: etc/setup/accounts of the root, owner-only;
// one row per account: login, database user and password separated by tabs;
// "#" starts a comment line. Returns the passwords (empty when there is none).
std::vector<std::u16string> ReadAccountPasswords();

// Every password in "line" replaced by as many "*" as it has characters.
std::u16string MaskPasswords(std::u16string line, const std::vector<std::u16string>& passwords);
