// The back-end object: the abstract class behind every record of the back-end
// table, and the one factory that registration calls for the one back-end type.
//
// The adapters of the back-end table (backend_adapters.h) build a request block
// (clLdapRequest) for every call and hand it to one virtual operation; the
// operation answers the client only through the block's send functions.
//
// CreateOdbcBackEnd calls the factory that SetBackEndFactory installed: qxdirsrv
// links the SQL back end, which installs its factory before main runs
// (directory/backend/ops/odbc_install.cpp). With no factory set, as in most
// tests, it makes a stand-in that keeps nothing and answers every request with
// 53 "Function not implemented". Tests and the recording server install a
// recording back end instead (recording_backend.h).
//
// Thread-safety: the request operations run on many worker threads at once on
// one object; an implementation guards what it shares itself. Config, Init and
// Close run on the server thread while no request runs. The factory is set
// before the configuration file is read.
// Ownership: the back-end record owns its object (deleted by be_close).
#pragma once

struct SdBackend;
class clLdapRequest;

class clBackEnd {
  public:
    explicit clBackEnd(SdBackend* backend) : m_pBackend(backend) {}
    virtual ~clBackEnd() = default;
    clBackEnd(const clBackEnd&) = delete;
    clBackEnd& operator=(const clBackEnd&) = delete;

    // Each takes the request block of the call and returns 0 or an LDAP result
    // code (-1 where an implementation states it). Request operations answer
    // through the block; Init, Config and Close answer nobody.
    virtual int iBind(clLdapRequest* request) = 0;
    virtual int iUnbind(clLdapRequest* request) = 0;
    // A connection ended without an unbind (closed by its client, an error or the
    // server) while "bound_ctx" was its bound context text. Default: nothing.
    virtual void iConnectionEnded(int /*conn_id*/, const char* /*bound_ctx*/) {}
    virtual int iCompare(clLdapRequest* request) = 0;
    virtual int iSearch(clLdapRequest* request) = 0;
    virtual int iModify(clLdapRequest* request) = 0;
    virtual int iModRDN(clLdapRequest* request) = 0;
    virtual int iAdd(clLdapRequest* request) = 0;
    virtual int iDelete(clLdapRequest* request) = 0;
    virtual int iAbandon(clLdapRequest* request) = 0;
    virtual int Init(clLdapRequest* request) = 0;
    virtual int Config(clLdapRequest* request) = 0;
    virtual int Close(clLdapRequest* request) = 0;

    SdBackend* GetBackendRecord() const { return m_pBackend; }
    // The table moves its records when it grows and re-points each object.
    void SetBackendRecord(SdBackend* backend) { m_pBackend = backend; }

  protected:
    SdBackend* m_pBackend;  // the record this object serves; not owned
};

// Creates the back-end object of "backend" through the current factory.
// Returns none when creation failed (registration then refuses the type).
clBackEnd* CreateOdbcBackEnd(SdBackend* backend);

// Makes the back-end objects of later registrations. Returns the factory it
// replaces; none restores the default (the stand-in until the SQL back end).
using clBackEndFactory = clBackEnd* (*)(SdBackend* backend);
clBackEndFactory SetBackEndFactory(clBackEndFactory factory);

// The default factory's object (for tests of the stand-in).
clBackEnd* CreateStandInBackEnd(SdBackend* backend);
