// The SSL layer: the process-wide wrapper around the SSL plug-in
// (libqxsslpi.so) and the certificate manager (libqxcertif.so), both loaded by
// name at run time from the library folder. It keeps the mode, a use count, the
// server and client credentials and its own copy of the server identity, and
// makes one SslSession per SSL connection.
//
// Thread-safety: QXSSLStartup and QXSSLShutdown run under the layer lock; the
// other functions read the mode without it and may run on any thread. One
// session is used by one connection: its calls are serialised by the session's
// own mutex, so a write from another worker never meets a read inside the
// plug-in.
// Ownership: the layer owns credentials, libraries and its identity copy.
// Sessions are the caller's until QXSSLSessionDestroy. A shutdown while
// sessions still live keeps the credentials and libraries they use until the
// last of them is destroyed.
#pragma once

#include <cstddef>
#include <mutex>

#include "directory/protocol/ssl/ssl_plugin.h"

// Mode flags.
inline constexpr int kSslModeStarted = 1;
inline constexpr int kSslModeServer = 2;
inline constexpr int kSslModeClient = 4;

// A one-octet read is widened to this many octets inside the plug-in.
inline constexpr int kSslWidenedReadBytes = 2560;

struct SslSession {
    int server;                     // 1: server side
    const SslIdentity* identity;    // the layer's copy; borrowed
    SslPiCredentials* credentials;  // the layer's server or client credentials; borrowed
    SslPiSession* session;          // the plug-in's session, destroyed through "credentials"

    // The layer's own: calls into "session" one at a time, and the octets of a
    // widened read that the caller had no room for yet.
    std::mutex mu;
    int stash_begin = 0;
    int stash_end = 0;
    char stash[kSslWidenedReadBytes];
};

// Copies: subject and store name duplicated (name keeps its offset), issuer and
// host lock shared. Returns none when memory is short.
SslIdentity* SslIdentityCreate(const char* subject, int store_location, const char* store_name,
                               SslIdentity* issuer, SslHostLock* host_lock);
SslIdentity* SslIdentityCopy(const SslIdentity& from);
void SslIdentityFree(SslIdentity* identity);

// Starts the layer (or joins it when started: then only the use count rises).
// Returns 0; -1 for mode 0; -2 without the identity a mode with credentials
// needs; -3 when the certificate manager failed hard; -4 / -5 when the server /
// client credentials could not be set up. A failed start leaves the layer as
// it was before: not started, use count unchanged.
int QXSSLStartup(int mode, const SslIdentity* identity, SslTraceFn trace);
// Lowers the use count; at 0 releases credentials and libraries. Returns 0, or
// -1 when not started.
int QXSSLShutdown();
// Runs the certificate manager for "identity" (none: the layer's copy) and
// re-initialises "credentials" when forced or when the certificates changed.
// Returns 0; -2 when the manager failed; -3 when re-initialising failed (or
// there are no credentials).
int QXSSLReinit(SslPiCredentials* credentials, int force, const SslIdentity* identity);
// The server (non-zero) or client credentials; none when not set up.
SslPiCredentials* QXSSLCredentials(int server);
// The layer's copy of the server identity; none when not started.
const SslIdentity* QXSSLGetIdentity();
// Whether the layer is started.
bool QXSSLIsStarted();

// A new session over the socket at "socket", which must outlive the session.
// Missing callbacks become ssl_default_recv / ssl_default_send. Returns none
// when not started, "socket" is none or holds -1, the credentials are missing
// or the plug-in gives no session.
SslSession* QXSSLSessionCreate(int* socket, int server, SslRecvFn recv, SslSendFn send);
// Returns 0 started; -1 when setting "option" (kSslOptStart, when not 0)
// failed; -2 when not started, no session, or the start failed or threw.
int QXSSLSessionStart(SslSession* session, int option);
// Destroys "session". Returns 0, -1 for none.
int QXSSLSessionDestroy(SslSession* session);
// Level 8: the session's credentials (0, or -1 on failure or without them);
// level 9: the plug-in session (0, or -2). Returns 1 for any other level, for
// no session, or when not started.
int QXSSLSetOption(SslSession* session, int level, int option, void* value, int length);
// Level 9 only (else 1): 0, or -1 on failure or without plug-in session.
// "*length" in and out.
int QXSSLGetOption(SslSession* session, int level, int option, void** value, int* length);
// The plug-in's result; -1 (errno EINVAL or EIO) when not started, for no
// session, buffer or a length below 1, without credentials or plug-in session,
// or when the plug-in throws.
int QXSSLRead(SslSession* session, void* buffer, int length, int flags);
int QXSSLWrite(SslSession* session, const void* buffer, int length, int flags);
int QXSSLSessionControl(SslSession* session);

// The default callbacks: recv(2) / send(2), never blocking (MSG_DONTWAIT) and
// never raising SIGPIPE.
int ssl_default_recv(int* socket, void* buffer, int length, int flags);
int ssl_default_send(int* socket, const void* buffer, int length, int flags);

// Names of the two libraries (lib<name>.so in qx::win::LibraryFolder():
// QX_LIB_DIR, else beside the loading library or lib/ beside the program's
// bin/). For tests; takes effect at the next
// start. REQUIRES: plain names without "/".
void QXSSLSetLibraryNames(const char* plugin, const char* certif);
// Sessions alive now (the deferred release at shutdown waits for them).
int QXSSLLiveSessions();
