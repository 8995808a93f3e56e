// The directory's shared data: state that every process of the directory on this
// machine (the same runtime root) sees at once: the directory suffix, the
// refused LDAP actions with the error to answer them with, and the registry of
// context ids. It lives in named shared memory (qx::win::SharedMemory) and lasts
// while some process of the directory runs.
//
// Thread-safety: every call may be made from any thread of any process; each
// call takes the shared lock. A failure to reach the shared memory is traced to
// stderr once and the calls answer as for empty state.
#pragma once

#include <ctime>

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

// The registry of live context ids, shared by every process that runs the back
// end, and the time of the last context auditing. Ids stay registered until
// deleted, also when the process that added them has ended.

// Named limits: slots of the registry (a full one refuses new contexts) and
// bytes of one id text with its terminator (decimal ids need 12).
inline constexpr unsigned kMaxCtxtIds = 4096;
inline constexpr unsigned kMaxCtxtIdBytes = 64;

// Returns a new number on every call, in any process of the root (never 0;
// counts up and wraps within the positive 32-bit range).
int GenerateCtxtID();

// Registers "id". Returns its slot index (1 up; the same index when "id" is
// registered already), or 0 when the registry is full, "id" is null or empty or
// longer than kMaxCtxtIdBytes - 1 bytes, or the shared data cannot be reached.
// "reserved_mailbox" and "platform_type" are kept with the id.
int AddCtxtID(const char* id, bool reserved_mailbox, int platform_type);

// Returns true when some process has "id" registered.
bool GetCtxtID(const char* id);

// Unregisters "id"; nothing when it is not registered.
void DeleteCtxtID(const char* id);

// The last auditing time of the whole system (0 before the first).
time_t GetCtxtLastAuditingTime();
void SetCtxtLastAuditingTime(time_t when);

// Returns this process's id number for the in-process logical client's master
// context: made once per process with GenerateCtxtID, the same on every call.
int& GetLocalClientCtxtID();
