// clOdbcBackEnd: the SQL back end's object, in the part that stands apart from
// the front end's request block: its configuration lines, its start and close
// (schema map, SQL connection, back-end cache), the registry settings it reads
// for the front end, and the two DN procedures every operation shares (the
// split of a DN into relative part and object class, and the RDN parser).
// As the back-end table's object (clBackEnd) it carries the request
// operations: search, add, modify, delete and unbind go through the
// object-class framework's handlers (oc_factory.h); their definitions live in
// directory/backend/ops.
//
// Thread-safety: Config, Init and Close run on the server thread while no
// request runs; the DN procedures are pure and run on any worker.
// Ownership: the object owns its schema map handle, SQL connection and
// notifier pool; Close drains the pool before it releases the rest.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "directory/backend/cl_string.h"
#include "directory/backend/context/be_ctxt.h"
#include "directory/backend/notify/notifier_pool.h"
#include "directory/backend/notify/sql_mta_directory.h"
#include "directory/backend/schemamap/schema_map.h"
#include "directory/protocol/backends/backend_object.h"
#include "platform/sql/qxsql.h"

class CQXldpErrorStr;
struct FilterExamination;

// Process-wide settings read from the registry for the front end.
struct BeRegistrySettings {
    int idle_timeout_s = 600;
    int daemon_priority = 0;
    int worker_wait_priority = 0;
    int worker_busy_priority = -1;
    int use_async_socket = 0;
};
BeRegistrySettings& GetBeRegistrySettings();

// Reads the string value "name" of HKLM\"subkey" into "buffer" of "size" bytes
// (UTF-16, terminated). Returns 0 when a string was read, 1 when the value has
// another type, else the registry's error code.
long RegReadString(const char16_t* subkey, const char16_t* name, char16_t* buffer, unsigned size);

using RdnPairList = std::vector<std::pair<std::string, std::string>>;

// The event that a failed start reports, with the reason as its text.
inline constexpr unsigned long kBeEventStartFailed = 36206;
inline constexpr unsigned long kBeEventComponent = 19102;

class clOdbcBackEnd : public clBackEnd {
  public:
    // "service_mode": the server runs as a service (takes "SvcDataSource"),
    // else as a console program (takes "DataSource"). "record": the back-end
    // table's record this object serves (none outside the server).
    explicit clOdbcBackEnd(bool service_mode, SdBackend* record = nullptr);
    ~clOdbcBackEnd() override;

    // Request operations (clBackEnd). Each answers through "request" and
    // returns the result code sent; unbind, compare, modify RDN and abandon
    // return -1 where they refuse. Exceptions of handlers pass through.
    int iBind(clLdapRequest* request) override;
    int iUnbind(clLdapRequest* request) override;
    // The context a connection made with its bind ends with the connection, as
    // its unbind would end it: a client that only closes its socket must not
    // leave it in the pool, whose shared slots are few.
    void iConnectionEnded(int conn_id, const char* bound_ctx) override;
    int iCompare(clLdapRequest* request) override;
    int iSearch(clLdapRequest* request) override;
    int iModify(clLdapRequest* request) override;
    int iModRDN(clLdapRequest* request) override;
    int iAdd(clLdapRequest* request) override;
    int iDelete(clLdapRequest* request) override;
    int iAbandon(clLdapRequest* request) override;
    // The section's lines (slots 19 to 22), the start with the record's
    // suffixes (a failed start reports kBeEventStartFailed with why and
    // returns 1), and the close.
    int Init(clLdapRequest* request) override;
    int Config(clLdapRequest* request) override;
    int Close(clLdapRequest* request) override;

    // One line of the database section: argv[0] the keyword (any case), argv[1]
    // its value. Returns -1 for fewer than two words, else 0 (unknown keywords too).
    int Config(const char* file, int line, int argc, const char* const* argv);

    // Checks the suffixes, starts and reads the registry settings. Returns 0,
    // or 1 when there is not exactly one suffix or the start failed (then
    // StartFailure says why, for the start-failure event).
    int Init(const std::vector<std::string>& suffixes);
    // Stops in reverse order; safe to repeat. Returns 0.
    int Close();
    const std::string& StartFailure() const { return start_failure_; }

    CQXldapSchemaMap* SchemaMap() const { return schema_map_.get(); }
    // The context pool: made at the start, dropped at the close (none outside).
    CQXbeCtxtPool* ContextPool() const { return ctxt_pool_.get(); }
    // Replaces the pool (tests: a fake registry or clock). Only while no request runs.
    void SetContextPool(std::unique_ptr<CQXbeCtxtPool> pool) { ctxt_pool_ = std::move(pool); }
    // The password the in-process logical client "ldap" binds with: the
    // registry value "LogicalClientPassword" of the server's key, read at the
    // start (default "kzvm__"). A secret: never traced.
    const std::u16string& LogicalClientPassword() const { return logical_client_pwd_; }
    CQXSQL* Connection() const { return sql_.get(); }
    // The pool on which committed changes are delivered to the other services
    // (change collectors' Notify); null before Init and after Close.
    qx::notify::NotifierPool* Notifiers() const { return notifier_pool_.get(); }
    // The directory data the transfer-agent notifier reads (on Connection(),
    // GR asked of the message library); null before the first Init, and
    // without a connection (every read fails) after Close.
    qx::notify::MtaDirectory* MtaData() const { return mta_directory_.get(); }
    // Deliveries that Close could not finish within its limit, handed to the
    // next start's pool.
    std::size_t KeptNotifications() const { return kept_notifications_.size(); }

    // Settings of the configuration lines.
    const clString& DataSource() const { return data_source_; }
    const clString& DefaultUserId() const { return default_user_id_; }
    int TenantId() const { return tenant_id_; }
    int CustomerId() const { return customer_id_; }
    const std::u16string& XLDirectory() const { return xl_directory_; }
    bool UpdateFlag() const { return update_flag_; }
    unsigned UpdateTime() const { return update_time_; }
    unsigned UpdateInterval() const { return update_interval_; }
    unsigned BackgroundInterval() const { return background_interval_; }
    int StmtCacheSize() const { return stmt_cache_size_; }

    // Splits normalised DN "dn" below the back-end base "base" into the relative
    // DN and, for address-book views and "objectclass=quorvaneuser", the object
    // class name (left as given otherwise). Returns 0.
    static int ResolveObjectClass(std::string_view base, std::string_view dn, std::string* rdn,
                                  std::string* class_name);
    // Parses a relative DN into its (type, value) pairs and the blank-joined type
    // list; with "cls" given, the type list's class from the naming index.
    // Returns 0, or 32 when a class is asked for and the type list names none.
    int parseRDN(std::string_view rdn, RdnPairList* pairs, std::string* types,
                 const tSchemaMapClass** cls) const;

  protected:
    // The context of the request's bound context text from the pool; none
    // when the text is empty or names no context. The reference keeps the
    // context alive for the request.
    virtual CtxtRef GetContext(clLdapRequest* request);
    // Whether the bound user of "context" is an administrator (the bound-user
    // proxy's flag); nobody is without a context.
    virtual bool IsAdministrator(CQXbeCtxt* context) const;

  private:
    // The common road of add (4), modify (1) and delete (2).
    int Update(clLdapRequest* request, int oc_op);
    int SchemaSearch(clLdapRequest* request, const std::string& rdn, const std::string& class_name,
                     int* entries);
    int CheckSuffix(const std::vector<std::string>& suffixes);
    int Start();
    void ReadRegistrySettings();
    void ReadLogicalClientPassword();

    bool service_mode_;
    clString data_source_;
    clString default_user_id_;
    clString default_user_pwd_;  // a secret: never traced
    int tenant_id_ = 0;
    int customer_id_ = 0;
    std::u16string xl_directory_;
    bool update_flag_ = false;
    unsigned update_time_ = 0;
    unsigned update_interval_ = 0;
    unsigned background_interval_ = 0;
    int stmt_cache_size_ = 0;
    std::unique_ptr<CQXldapSchemaMap> schema_map_;
    std::unique_ptr<CQXSQL> sql_;
    std::unique_ptr<qx::notify::SqlMtaDirectory> mta_directory_;  // outlives the pool and the kept jobs
    std::unique_ptr<qx::notify::NotifierPool> notifier_pool_;
    std::vector<std::unique_ptr<qx::notify::NotifyJob>> kept_notifications_;
    std::string start_failure_;
    std::unique_ptr<CQXbeCtxtPool> ctxt_pool_;
    std::u16string logical_client_pwd_;  // a secret: never traced
};
