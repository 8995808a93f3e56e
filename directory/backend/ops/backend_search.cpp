// The search operation of the SQL back end: filter examination, limits, the
// "cn=schema" search, and the road to the class's handler.
#include <cstring>
#include <memory>
#include <string>

#include "directory/backend/context/usr_proxy.h"
#include "directory/backend/error_code_map.h"
#include "directory/backend/error_str.h"
#include "directory/backend/oc_factory.h"
#include "directory/backend/odbc_backend.h"
#include "directory/backend/ops/filter_exam.h"
#include "directory/backend/schema_search.h"
#include "directory/protocol/backends/backend_table.h"
#include "directory/protocol/backends/bei_entry.h"
#include "directory/protocol/backends/bei_filter.h"
#include "directory/protocol/backends/ldap_request.h"
#include "directory/protocol/controls/ldap_control_backend.h"
#include "platform/trace/qxldptrace.h"

namespace {

// Answers an LDAP search: the base DN, or failing that the filter, names an object class, and the
// handler of that class runs the search. iSearch drives the steps and keeps one result code; a
// step that fails ends the work early but still reaches the one place where the result is sent.
// Scope 0 is answered by SchemaSearch, scope 2 by the handler, and other scopes are refused. The
// schema map, the SQL object and the context pool are members of the back end, not of the request.
constexpr int kOperationsError = 1;
constexpr int kProtocolError = 2;
constexpr int kNoSuchObject = 32;
constexpr int kUnwillingToPerform = 53;

const char* TextOr(const char* text) {
    return text ? text : "";
}

// An administrator's limit below 1 becomes the back end's, any other stays;
// everyone else's is also cut to the back end's.
int EffectiveLimit(int asked, int backend_limit, bool administrator) {
    // With a back-end limit of 500, asking for 0 gives 500 to anyone; asking for 2000 gives 2000
    // to an administrator and 500 to everyone else.
    if (asked < 1) return backend_limit;
    if (!administrator && asked > backend_limit) return backend_limit;
    return asked;
}

}  // namespace

// Null is a normal answer here: without a pool, or with an empty context name in the request, the
// search goes on with no context.
CtxtRef clOdbcBackEnd::GetContext(clLdapRequest* request) {
    if (!ctxt_pool_ || request->GetContext().empty()) return nullptr;
    return ctxt_pool_->GetCtxt(request->GetContext());
}

// A missing context or user proxy counts as not an administrator, so such a request gets the
// stricter limits.
bool clOdbcBackEnd::IsAdministrator(CQXbeCtxt* context) const {
    CQXbeUsrProxy* user = context ? context->GetUserProxy() : nullptr;
    return user && user->IsAdministrator();
}

// Sets *entries to 1 only after the entry has been sent; iSearch relies on that to know the
// request is already answered.
int clOdbcBackEnd::SchemaSearch(clLdapRequest* request, const std::string& rdn, const std::string& class_name,
                                int* entries) {
    if (!schema_map_) return kNoSuchObject;
    SchemaEntry content;
    int rc = BuildSchemaEntry(sql_.get(), *schema_map_, rdn, class_name, &content);
    if (rc != 0) return rc;
    clBeiEntry entry;
    entry.Create(request->AddRefAllocContext());
    for (const auto& [name, values] : content.attrs) {
        // Each attribute starts anew (no merge), its further values join it.
        bool first = true;
        // An attribute without values adds nothing to the entry, because it is created together
        // with its first value.
        for (const std::string& v : values) {
            if (first)
                entry.ptAppend(name.c_str(), v.data(), static_cast<int>(v.size()), 1);
            else if (SdAttribute* last = entry.GetEntry()->last_attr) {
                berval bv{static_cast<ber_len_t>(v.size()), const_cast<char*>(v.data())};
                value_add_one(last, &bv, entry.GetEntry()->alloc_ctx);
            }
            first = false;
        }
    }
    entry.SetDn(content.dn.c_str());
    request->SendEntry(entry);
    *entries = 1;
    // The entry was created in the request's allocation context, so it is released first and the
    // reference taken by AddRefAllocContext is given back after it.
    entry.Release();
    request->ReleaseAllocContext();
    return 0;
}

int clOdbcBackEnd::iSearch(clLdapRequest* request) {
    const char* base_dn = request->GetPtr<const char>(kSlotSearchBase);
    int scope = request->GetInt(kSlotScope);
    const char* filter_text = request->GetPtr<const char>(kSlotFilterText);
    tracer(2, 0, "Search scope=%s, baseDN='%s' for '%s'\n",
           scope == 0   ? "base"
           : scope == 1 ? "one"
                        : "subtree",
           TextOr(base_dn), TextOr(filter_text));

    CQXldpControlList request_controls(request->GetPtr<LDAPControl*>(kSlotControls));
    CQXldpControlList response_controls;
    CQXldpErrorStr errors(QXldpTrace_GetGlobLog());
    clBeiFilter* slot_filter = request->GetPtr<clBeiFilter>(kSlotFilter);
    clBeiFilter filter(slot_filter ? slot_filter->GetNode() : nullptr);
    int entries = 0;
    int rc = 0;
    // Declared outside the lambda so that the raw pointer in context stays backed by its holder
    // until iSearch returns.
    CtxtRef held;
    CQXbeCtxt* context = nullptr;
    std::string rdn, class_name;
    SdSearchControls selected;
    FilterExamination exam;

    // The steps run in a lambda so that a plain return skips the remaining ones while the result,
    // the trace and the error dump below still happen. Whatever rc holds at that moment is what
    // the client gets.
    [&] {
        held = GetContext(request);
        context = held.get();
        std::string base = base_dn ? base_dn : "";
        if ((rc = ResolveObjectClass(TextOr(request->GetBackendBase()), base, &rdn, &class_name)) != 0)
            return;
        if ((rc = CheckSearchControls(request_controls, &selected)) != 0) return;
        if (request->GetInt(kSlotAttrsOnly)) {
            tracer(2, 0, "Error - attempted to use unsupported option attrOnly");
            rc = kUnwillingToPerform;
            return;
        }
        if (!class_name.empty()) {
            exam.class_name = class_name;
        } else {
            SdFilter* root = filter.GetNode();
            int exam_rc = ExamineFilter(&root, &exam);
            // A filter that fails examination ends the search, except at scope 0, where the schema
            // search takes whatever class name was found.
            if (exam_rc != 0 && scope != 0) {
                rc = exam_rc;
                return;
            }
        }
        request->SetSearchFlag(exam.move_flag ? 1 : 0);

        bool admin = IsAdministrator(context);
        SdBackend* record = request->GetBackend();
        int time_limit =
            EffectiveLimit(request->GetInt(kSlotTimeLimit), record ? record->be_timelimit : 0, admin);
        int size_limit =
            EffectiveLimit(request->GetInt(kSlotSizeLimit), record ? record->be_sizelimit : 0, admin);

        if (scope == 0) {
            rc = SchemaSearch(request, rdn, exam.class_name, &entries);
        } else if (scope == 1) {
            rc = kUnwillingToPerform;
        } else if (scope != 2) {
            rc = kProtocolError;
            errors.SetUserError(kProtocolError, "", "Bad scope", "");
        }
        // Only scope 2 gets past this line: scope 0 has either failed or sent its one entry, and
        // the other scopes have set an error.
        if (rc != 0 || entries != 0) return;

        const tSchemaMapClass* cls = nullptr;
        // A class the map does not know answers 53, while a known class for which the factory
        // gives no handler answers 32.
        if (!schema_map_ || schema_map_->FindClass(exam.class_name.c_str(), &cls) != 0) {
            rc = kUnwillingToPerform;
            return;
        }
        std::unique_ptr<CQXBeOcInterface> handler(CQXBeOcFactory(cls, schema_map_.get(), sql_.get()));
        if (!handler) {
            rc = kNoSuchObject;
            return;
        }
        handler->OperationInit(kOcOpSearch);
        // A filter the examination has used up is passed as null, so the handler does not apply it
        // a second time.
        rc = handler->Search(request, context, size_limit, time_limit, request->GetPtr<char*>(kSlotAttrs),
                             exam.consumed ? nullptr : &filter, &request_controls, selected.vlv,
                             selected.sort, &response_controls, &errors, &entries);
    }();

    SendSearchResultWithControls(*request, rc, nullptr, errors.Text().c_str(), entries, response_controls);
    tracer(2, 0, "Search RC = %d (%s)\n", rc, CQXldpErrorCodeMap::GetCodeName(rc).c_str());
    errors.Dump();
    if (rc == kOperationsError) QXldpTrace_LogStored();
    return rc;
}
