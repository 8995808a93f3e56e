#include "directory/protocol/backends/backend_object.h"

#include <atomic>

#include "directory/protocol/backends/ldap_request.h"
#include "platform/trace/qxldptrace.h"

namespace {

constexpr int kResultUnwillingToPerform = 53;
constexpr const char kUnitName[] = "backend_object.cpp";

// Stands in for the SQL back end until it joins the build: takes every line of
// its section and the start, and answers every request 53, so that clients
// get a clear refusal instead of silence.
class clStandInBackEnd final : public clBackEnd {
  public:
    using clBackEnd::clBackEnd;

    int iBind(clLdapRequest* r) override { return Refuse(r); }
    int iUnbind(clLdapRequest*) override { return 0; }
    int iCompare(clLdapRequest* r) override { return Refuse(r); }
    // A search is answered through SendSearchResult, not SendResult, so it cannot share Refuse.
    int iSearch(clLdapRequest* r) override {
        r->SendSearchResult(kResultUnwillingToPerform, nullptr, "Function not implemented", 0, nullptr);
        return kResultUnwillingToPerform;
    }
    int iModify(clLdapRequest* r) override { return Refuse(r); }
    int iModRDN(clLdapRequest* r) override { return Refuse(r); }
    int iAdd(clLdapRequest* r) override { return Refuse(r); }
    int iDelete(clLdapRequest* r) override { return Refuse(r); }
    // Sends nothing, like iUnbind: LDAP defines no response to either request.
    int iAbandon(clLdapRequest*) override { return -1; }
    int Init(clLdapRequest*) override {
        tracer(2, 0, "back end: no SQL back end in this build; requests are answered 53\n");
        return 0;
    }
    int Config(clLdapRequest*) override { return 0; }
    int Close(clLdapRequest*) override { return 0; }

  private:
    static int Refuse(clLdapRequest* r) {
        r->SendResult(kResultUnwillingToPerform, nullptr, "Function not implemented", nullptr);
        return kResultUnwillingToPerform;
    }
};

std::atomic<clBackEndFactory> g_factory{nullptr};

}  // namespace

clBackEnd* CreateStandInBackEnd(SdBackend* backend) {
    return new clStandInBackEnd(backend);
}

clBackEnd* CreateOdbcBackEnd(SdBackend* backend) {
    // Loaded once, so the null test and the call use the same pointer even if SetBackEndFactory
    // runs in between.
    clBackEndFactory factory = g_factory.load();
    try {
        return factory ? factory(backend) : CreateStandInBackEnd(backend);
    } catch (...) {
        tracer(65536, 0, "Exception thrown @ %s(%d)\n", kUnitName, __LINE__);
        // A rethrow passes the original exception on to the caller; otherwise it ends here, is
        // logged and becomes a null result.
        if (QXldpTrace_ShouldRethrowException()) throw;
        tracerEventCode(65536, 19101, 36207, 0, "Server exception not rethrown. [%s:line %d]", kUnitName,
                        __LINE__);
        return nullptr;
    }
}

clBackEndFactory SetBackEndFactory(clBackEndFactory factory) {
    return g_factory.exchange(factory);
}
