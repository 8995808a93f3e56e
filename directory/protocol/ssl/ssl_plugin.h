// What the SSL layer and its two run-time libraries share: the certificate
// identity record, the interfaces of the SSL plug-in (libqxsslpi.so: credentials
// and per-connection sessions, on OpenSSL) and of the certificate manager
// (libqxcertif.so: PEM files under etc/certs/ of the root), their option numbers
// and the names of their entry points.
//
// Certificate stores as files under etc/certs/ of the root:
//   store "MY"   -> "server.crt" (the server's certificate, then its chain, PEM)
//                   and "server.key" (its private key, PEM, readable by the
//                   service's user only)
//   store "ROOT" -> "ca.crt" (trusted authorities, PEM; optional for a server)
//
// Thread-safety: see each interface. Ownership: a credentials interface belongs
// to whoever asked ptCreateInterface for it and is deleted through its virtual
// destructor; a session belongs to the credentials that created it and is
// destroyed through them; the certificate manager belongs to its library.
#pragma once

#include <cstdint>

// A certificate identity. The record crosses into the certificate manager, so
// its fields stay in this order, one machine word each.
struct SslHostLock;
struct SslIdentity {
    char* subject;                 // "cn=" host [".authority"]; owned; "" when the host is unknown
    char* name;                    // inside "subject": the part after "=" (the whole text when none)
    std::intptr_t store_location;  // 1 or 2
    char* store_name;              // "ROOT" or "MY"; owned
    SslIdentity* issuer;           // the authority of a server identity; shared, not owned
    SslHostLock* host_lock;        // set for the server identity; shared, not owned
};

// Receive and send callbacks of a session, called (address of the socket,
// buffer, length, flags); they answer like recv(2) and send(2): octets moved, 0
// for an orderly close (receive), or -1 with errno set (EAGAIN: try again later).
typedef int (*SslRecvFn)(int* socket, void* buffer, int length, int flags);
typedef int (*SslSendFn)(int* socket, const void* buffer, int length, int flags);

// Trace callback handed to the credentials (option kSslCredTrace):
// (flags, level, text, argument).
typedef void (*SslTraceFn)(int flags, unsigned long level, const char* text, void* argument);

// Credential options set by the layer.
inline constexpr int kSslCredStoreLocation = 1;  // value: address of an int
inline constexpr int kSslCredStoreName = 2;      // value: terminated text
inline constexpr int kSslCredName = 3;           // value: terminated text
inline constexpr int kSslCredTrace = 6;          // value: an SslTraceFn

// Session options.
inline constexpr int kSslOptRecvBuffer = 3;    // set: value none, length (0: the default size); get: pointer
inline constexpr int kSslOptBytesArrived = 5;  // set: value none, length = octets that landed in the buffer
inline constexpr int kSslOptStart = 9;         // set at start when not 0: kept, not interpreted
inline constexpr int kSslOptPending =
    10;  // get: int, octets the session holds that the socket no longer shows

// The plug-in's receive buffer: where the worker's one-octet read lands.
inline constexpr int kSslRecvBufferBytes = 8192;

// Option levels of QXSSLSetOption.
inline constexpr int kSslLevelCredentials = 8;
inline constexpr int kSslLevelSession = 9;

// One TLS session of one connection. Not thread-safe: the layer serialises
// every call on one session.
class SslPiSession {
  public:
    // Starts the session as the credentials' side (how: 1). Returns non-zero on success.
    virtual int Start(int how) = 0;
    // Returns octets read (> 0), 0 when the peer closed the session, or -1 with
    // errno set (EAGAIN: nothing to read yet; EPROTO: a TLS failure).
    virtual int Read(void* buffer, int length, int reserved1, int reserved2, int flags) = 0;
    virtual int Control() = 0;
    // Returns octets written (> 0, maybe fewer than "length"), or -1 / 0 with errno set.
    virtual int Write(const void* buffer, int length, int flags) = 0;
    // Returns non-zero on success.
    virtual int SetOption(int option, void* value, int length) = 0;
    // "*length" in: room at "*value" (for kSslOptPending); out: the size. Returns non-zero on success.
    virtual int GetOption(int option, void** value, int* length, int length_in) = 0;

  protected:
    ~SslPiSession() = default;  // destroyed through its credentials only
};

// Credentials of one side (server or client). Thread-safe: sessions may be
// created and destroyed on any thread while another re-initialises.
class SslPiCredentials {
  public:
    virtual ~SslPiCredentials() = default;
    // Loads the certificates named by the options. Returns non-zero on success.
    virtual int Initialize() = 0;
    // Loads them again; on failure the credentials in force stay. Non-zero on success.
    virtual int Reinitialize() = 0;
    // Returns non-zero on success.
    virtual int SetOption(int option, const void* value, int length) = 0;
    // Returns a session over the socket at "socket" (which must outlive it), or none.
    virtual SslPiSession* CreateSession(int* socket, SslRecvFn recv, SslSendFn send) = 0;
    // Destroys "*session" (none: nothing) and clears the pointer.
    virtual void DestroySession(SslPiSession** session) = 0;
};

// The certificate manager for one identity; belongs to its library.
class SslCertifMgr {
  public:
    // Checks the identity's certificate files. Returns 0 on success, above 0
    // when they are missing or unreadable, below 0 on a hard failure; sets the
    // changed flag given to ptheCertifMgr to whether they changed since the
    // previous run of this process.
    virtual int Run() = 0;

  protected:
    ~SslCertifMgr() = default;
};

// Entry points, looked up by name.
extern "C" {
typedef void* (*SslCreateInterfaceFn)(
    const char* interface_name);  // "ServerCredentials", "ClientCredentials"
typedef SslCertifMgr* (*SslCertifMgrFn)(const SslIdentity* identity, int* changed);
}
inline constexpr char kSslCreateInterfaceName[] = "ptCreateInterface";
inline constexpr char kSslCertifMgrName[] = "ptheCertifMgr";
inline constexpr char kSslServerCredentials[] = "ServerCredentials";
inline constexpr char kSslClientCredentials[] = "ClientCredentials";

// File names of the stores under etc/certs/.
inline constexpr char kSslCertsFolder[] = "etc/certs";
inline constexpr char kSslServerCertFile[] = "server.crt";
inline constexpr char kSslServerKeyFile[] = "server.key";
inline constexpr char kSslRootCertFile[] = "ca.crt";
