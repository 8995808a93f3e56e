/*
 * Runs directory operations inside the calling process: each call converts its arguments, fills a
 * request and hands it to a front end that all objects share. An object holds a reference on that
 * front end and a connection for its whole life. The operations meet in Run, while Bind settles
 * several cases before it. The outcome is kept on the connection, where Get_Error_Detail reads it;
 * a return before Run either stores a result or leaves the previous one. Exceptions from the
 * operations end in Caught.
 */
#include "directory/local/qxdirlocal.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "directory/local/local_convert.h"
#include "directory/local/local_frontend.h"
#include "directory/local/local_result.h"
#include "directory/protocol/backends/bei_entry.h"
#include "directory/protocol/backends/bei_filter.h"
#include "directory/protocol/backends/param_block.h"
#include "directory/protocol/controls/ldap_control_list.h"
#include "platform/trace/qxldptrace.h"

namespace {

constexpr unsigned long kEventMask = 65536;
constexpr unsigned long kEventComponent = 19101;
constexpr unsigned long kEventException = 36207;
constexpr int kInvalidCredentials = 49;
// What qxdirsrv answers a bind with a DN and no password (an unauthenticated
// bind): the password login's "Password is not valid." as the error text.
constexpr const char kNoCredentialsText[] = "54733,0,,,#";

// Converted arguments of one call, freed on every path.
struct Converted {
    SdEntry* entry = nullptr;
    LDAPMod* mods = nullptr;
    SdFilter* filter = nullptr;
    std::unique_ptr<clLocalSearchResult> result;
    // A call fills only the members it needs, so the others arrive here as null and the three
    // functions have to accept that.
    ~Converted() {
        entry_destroy(entry);
        QXDirLocal_FreeModList(mods);
        filter_destroy(filter);
    }
};

// The frame of one call: the request attached to the front end, the
// connection and the operation; "fill" sets the call's slots, "op" runs it.
template <typename Fill>
int Run(clLocalConnection* conn, CQXldpControlList* controls, CQXldpControlList** response,
        clLocalSearchResult* result, int (clLocalFrontEnd::*op)(clLdapRequest*), Fill fill) {
    clLocalFrontEnd* fe = conn ? conn->FrontEnd() : nullptr;
    clLdapRequest request(kRequestSlotCount);
    std::unique_ptr<clLocalOperation> operation = conn->BeginOperation(response, result);
    request.SetSink(operation.get());
    request.Attach(fe ? fe->Backend() : nullptr, conn->Record(), operation->Record());
    request.SetBackendBase(conn->Suffix());
    // The slots are given addresses, often of locals and parameters of the calling method. Those
    // must live until the operation has returned, which they do because Run is called from within
    // their scope.
    fill(request);
    request.Set(kSlotContext, request.GetContext().c_str());
    request.Set(kSlotControls, controls ? controls->GetRaw() : nullptr);
    // The connection exists even without a front end, so the failure can be stored there, with the
    // same text as for a back end that did not start.
    if (!fe) {
        conn->SetResult(1, nullptr, kLocalBackendFailed);
        return 1;
    }
    // For example, -1 after an answer with code 32 is returned as 32, while -1 with nothing sent
    // is returned as it is.
    int rc = (fe->*op)(&request);
    // Where the back end refuses after answering (-1), the answer is the result:
    // -1 stays the code of a filter that does not parse.
    if (rc < 0 && operation->Sent()) rc = conn->LastCode();
    return rc;
}

// Call it only inside a catch block: the bare throw passes on the exception being handled and
// would end the program if there were none.
int Caught() {
    if (QXldpTrace_ShouldRethrowException()) throw;
    tracerEventCode(kEventMask, kEventComponent, kEventException, 0, "Exception not rethrown. [%s:line %d]",
                    __FILE__, __LINE__);
    return 1;
}

}  // namespace

void CQXDirLocal::Initialize() {
    QXDirLocal_AddRef();
}

void CQXDirLocal::Shutdown() {
    QXDirLocal_Release();
}

void CQXDirLocal::SetDebugLevel(int level) {
    QXldpTrace_SetDebugLevel(level);
}

// The reference comes first, as it is what brings the front end up. If there still is none, a
// connection without one is made, so the other methods can use m_pConnection without testing it.
CQXDirLocal::CQXDirLocal() : m_pConnection(nullptr) {
    QXldpTrace_SetLine(static_cast<long>(getpid()));
    QXldpTrace_SetKey(static_cast<long>(syscall(SYS_gettid)));
    QXDirLocal_AddRef();
    clLocalFrontEnd* fe = QXDirLocal_FrontEnd();
    m_pConnection = fe ? fe->CreateConnection() : new clLocalConnection(nullptr);
}

// The connection goes first: giving back the last reference closes the front end that created it.
CQXDirLocal::~CQXDirLocal() {
    delete m_pConnection;
    QXDirLocal_Release();
}

int CQXDirLocal::Set_Option(int option, void* value) {
    return m_pConnection->SetOption(option, value);
}

int CQXDirLocal::Get_Option(int option, void* value) {
    return m_pConnection->GetOption(option, value);
}

int CQXDirLocal::Get_Error_Detail(char** matched, char** text) {
    return m_pConnection->GetErrorDetail(matched, text);
}

// The order of the checks decides the answer. No DN is settled by the anonymous switch alone, and
// succeeds even without a front end; then come the simple-bind switch, the state of the front end
// and the password. A DN without a password thus gives 1, not 49, when the back end is down.
int CQXDirLocal::Bind(const char* dn, int method, const char* credentials, CQXldpControlList* controls,
                      CQXldpControlList** responseControls) {
    clLocalFrontEnd* fe = m_pConnection->FrontEnd();
    if (!dn || !*dn) {
        m_pConnection->SetContext("anonymous");
        if (!fe || fe->State().anonymous_bind_allowed != 0) {
            m_pConnection->SetResult(0, nullptr, "anonymous bind");
            return 0;
        }
        m_pConnection->SetResult(2, nullptr, "Authentication required");
        return 2;
    }
    if (fe && fe->State().simple_bind_allowed == 0) {
        m_pConnection->SetResult(7, nullptr, "Authentication not implemented");
        return 7;
    }
    if (!fe || !fe->Started()) {
        m_pConnection->SetResult(1, nullptr, kLocalBackendFailed);
        return 1;
    }
    // A DN without a password is an unauthenticated bind: it never makes the
    // connection that user's, whatever password is stored.
    if (!credentials || !*credentials) {
        m_pConnection->SetResult(kInvalidCredentials, nullptr, kNoCredentialsText);
        return kInvalidCredentials;
    }
    try {
        // The length leaves out the terminating zero. The cast is needed because berval has no
        // const pointer.
        berval cred{static_cast<ber_len_t>(std::strlen(credentials)), const_cast<char*>(credentials)};
        return Run(m_pConnection, controls, responseControls, nullptr, &clLocalFrontEnd::Bind,
                   [&](clLdapRequest& r) {
                       r.Set(kSlotDn, dn);
                       r.Set(kSlotBindMethod, &method);
                       r.Set(kSlotCredentials, &cred);
                   });
    } catch (...) {
        return Caught();
    }
}

int CQXDirLocal::Unbind(CQXldpControlList* controls, CQXldpControlList** responseControls) {
    try {
        return Run(m_pConnection, controls, responseControls, nullptr, &clLocalFrontEnd::Unbind,
                   [](clLdapRequest&) {});
    } catch (...) {
        return Caught();
    }
}

int CQXDirLocal::Add(const char* dn, LDAPMod** mods, CQXldpControlList* controls,
                     CQXldpControlList** responseControls, int flags) {
    try {
        Converted args;
        // A failed conversion returns 1 and leaves the last result as it was; whatever was built
        // so far is freed by "args".
        if (QXDirLocal_ModsToEntry(dn, mods, &args.entry) != 0) return 1;
        // Declared after "args", so the holder is gone before the entry it refers to is destroyed.
        clBeiEntry holder(args.entry);
        return Run(m_pConnection, controls, responseControls, nullptr, &clLocalFrontEnd::Add,
                   [&](clLdapRequest& r) {
                       r.Set(kSlotExtra, &flags);
                       // The DN travels inside the entry, so unlike Modify and Delete this call
                       // sets no DN slot.
                       r.Set(kSlotEntry, &holder);
                   });
    } catch (...) {
        return Caught();
    }
}

int CQXDirLocal::Modify(const char* dn, LDAPMod** mods, CQXldpControlList* controls,
                        CQXldpControlList** responseControls, int flags) {
    try {
        Converted args;
        if (QXDirLocal_ModsToModList(mods, &args.mods) != 0) return 1;
        return Run(m_pConnection, controls, responseControls, nullptr, &clLocalFrontEnd::Modify,
                   [&](clLdapRequest& r) {
                       r.Set(kSlotExtra, &flags);
                       r.Set(kSlotDn, dn);
                       r.Set(kSlotMods, args.mods);
                   });
    } catch (...) {
        return Caught();
    }
}

int CQXDirLocal::Delete(const char* dn, CQXldpControlList* controls, CQXldpControlList** responseControls,
                        int flags) {
    try {
        return Run(m_pConnection, controls, responseControls, nullptr, &clLocalFrontEnd::Delete,
                   [&](clLdapRequest& r) {
                       r.Set(kSlotExtra, &flags);
                       r.Set(kSlotDn, dn);
                   });
    } catch (...) {
        return Caught();
    }
}

int CQXDirLocal::Search(const char* base, int scope, int deref, const char* filter, char** attrs,
                        int attrsonly, CQXldpControlList* controls, CQXldpControlList** responseControls,
                        int timelimit, int sizelimit, CSearchResult** result) {
    Converted args;
    try {
        // A null filter is treated like one that does not parse: -1, with the last result and
        // *result untouched.
        if (!filter) return -1;
        // The conversion gets a writable copy, so the caller's text stays unchanged for
        // kSlotFilterText.
        std::string text = filter;
        if (QXDirLocal_StrToFilter(text.data(), &args.filter) != 0) return -1;
        args.result = std::make_unique<clLocalSearchResult>();
        clBeiFilter holder(args.filter);
        char** attr_list = attrs && attrs[0] ? attrs : nullptr;
        int rc = Run(m_pConnection, controls, responseControls, args.result.get(), &clLocalFrontEnd::Search,
                     [&](clLdapRequest& r) {
                         r.Set(kSlotSearchBase, base);
                         r.Set(kSlotScope, &scope);
                         r.Set(kSlotDeref, &deref);
                         r.Set(kSlotSizeLimit, &sizelimit);
                         r.Set(kSlotTimeLimit, &timelimit);
                         r.Set(kSlotFilter, &holder);
                         r.Set(kSlotFilterText, filter);
                         r.Set(kSlotAttrs, attr_list);
                         r.Set(kSlotAttrsOnly, &attrsonly);
                     });
        // Handed over whatever the code is, so a caller has to delete it after a failed search
        // too. Without a pointer to receive it, "args" destroys it; after an exception *result is
        // not written.
        if (result) *result = args.result.release();
        return rc;
    } catch (...) {
        return Caught();
    }
}
