// The directory's shared data: state that every process of the directory on this
// machine (the same runtime root) sees at once: the directory suffix, set once,
// and the refused LDAP actions with the error to answer them with. It lives in
// named shared memory (qx::win::SharedMemory) and lasts while some process of the
// directory runs.
//
// Thread-safety: every call may be made from any thread of any process; each
// call takes the shared lock. A failure to reach the shared memory is traced to
// stderr once and the calls answer as for empty state.
#pragma once

// Named limit: bytes of the suffix, terminator included (a DN of 259 characters
// as the start-up buffers hold it, in UTF-8 with room for non-ASCII letters).
inline constexpr unsigned kMaxLdapSuffixBytes = 1024;

// Kinds of LDAP action that can be refused.
inline constexpr int kLdapActionAdd = 1;
inline constexpr int kLdapActionModify = 2;
inline constexpr int kLdapActionDelete = 3;

// Returns true once a suffix has been set in this root's shared data.
bool IsLdapSuffixInitialized();

// Sets the directory suffix. Returns 0 on success; 1 when "suffix" is null or
// longer than kMaxLdapSuffixBytes - 1 bytes; 2 when the shared data cannot be reached.
// A later call replaces the suffix (the running server takes the new one);
// callers that set it only once ask IsLdapSuffixInitialized first.
int SetLdapSuffix(const char* suffix);

// When "suffix" is non-null and *suffix is null, fills *suffix with a malloc'd
// copy of the directory suffix (the caller frees it with free) and returns it;
// an unset suffix gives an empty text. Otherwise returns *suffix unchanged (null
// for a null "suffix"). Returns null when memory runs out.
char* GetLdapSuffix(char** suffix);

// Refuses (prevent = true) or allows again LDAP actions of "kind" (1 add,
// 2 modify, 3 delete); "error" is the code to answer a refused action with.
// Other kinds are ignored.
void SetPreventLdapAction(bool prevent, int kind, unsigned long error);

// Returns true while actions of "kind" are refused; OUT: *error (when given) the
// stored code. Returns false and leaves *error alone for an allowed or unknown kind.
bool IsLdapActionPrevented(int kind, unsigned long* error);
