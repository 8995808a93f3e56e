// The recording object-class handlers.
#include "directory/backend/ops/recording_oc_handler.h"

#include <mutex>

#include "directory/backend/error_str.h"
#include "directory/backend/notify/change_collector.h"
#include "directory/protocol/backends/bei_entry.h"
#include "directory/protocol/backends/bei_filter.h"
#include "directory/protocol/backends/ldap_request.h"
#include "platform/text/text.h"

namespace {

// The defaults are a plain success: an operation for which no answer was set returns 0, adds no
// error entry and sends no entries.
struct Answer {
    int result = 0;
    long code = 0;
    int entries = 0;
};

// The factory is a free function and gets no pointer to the test's object, so the record and the
// answers live at file scope. Two RecordingOcHandlers would share them, and constructing the
// second would clear what the first had gathered.
std::mutex g_mu;
RecordingOcHandlers* g_active = nullptr;                       // guarded by g_mu
std::vector<RecordedOcCall> g_calls;                           // guarded by g_mu
std::map<std::string, Answer> g_answers;                       // guarded by g_mu
std::vector<std::string> g_refused;                            // guarded by g_mu
std::map<std::string, std::function<void(CQXSQL*)>> g_before;  // guarded by g_mu
CQXBeOcMaker g_previous = nullptr;
qx::notify::NotifierPool* g_pool = nullptr;           // guarded by g_mu
qx::notify::MtaDirectory* g_mta_directory = nullptr;  // guarded by g_mu

// The attributes of "type=value" texts, names lower-cased.
void PutValues(const std::vector<std::string>& values, qx::notify::MemoryAttributes* map) {
    // Values are grouped first so that each name is put once with its whole list: "CN=a" and
    // "cn=b" become cn with a and b.
    std::map<std::string, qx::notify::Values> by_name;
    for (const auto& tv : values) {
        // Only the first "=" splits, so "cn=a=b" gives the value "a=b". A text without one counts
        // as a name with an empty value.
        std::size_t eq = tv.find('=');
        std::string name = qx::text::ToUtf8(qx::text::ToLower(qx::text::FromUtf8(tv.substr(0, eq))));
        by_name[name].push_back(qx::text::FromUtf8(eq == std::string::npos ? "" : tv.substr(eq + 1)));
    }
    for (auto& [n, v] : by_name) map->Put(n, std::move(v));
}

// Runs a change collector the way the framework's handlers do: after the
// statements succeeded, Set; after the commit, the journal values and Notify.
void RunCollector(int operation, const tSchemaMapClass* cls, const std::vector<std::string>& values,
                  const RdnPairList& rdn, int internal) {
    // Both pointers are copied under the lock and used after it is released. The mutex is not
    // recursive, so a collector run that came back to this record would block on itself if it were
    // still held.
    qx::notify::NotifierPool* pool;
    qx::notify::MtaDirectory* directory;
    {
        std::lock_guard<std::mutex> lock(g_mu);
        pool = g_pool;
        directory = g_mta_directory;
    }
    if (pool == nullptr || cls == nullptr) return;
    qx::notify::MemoryAttributes request, naming, stored;
    PutValues(values, &request);
    // The pairs are joined to texts again so that PutValues lower-cases their names just as it
    // does the request's.
    std::vector<std::string> rdn_values;
    for (const auto& [t, v] : rdn) rdn_values.push_back(t + "=" + v);
    PutValues(rdn_values, &naming);
    qx::notify::CQXAdmJourNotify collector(operation, cls->GetIndex(), nullptr, internal, directory);
    std::vector<std::string>* names = nullptr;
    if (collector.Set(&request, &naming, &stored, &names) != 0) return;
    // The request's own value wins; the RDN only fills a gap. For a delete with the RDN cn=A the
    // request map is empty, so cn gets A when Set lists that name.
    for (const auto& n : *names)
        if (auto v = naming.First(n); v && !request.Has(n)) request.Put(n, *v);
    collector.Notify(*pool);
}

// Flattens an entry to one text per value. Null and an entry without values both give an empty
// list, which is why Modify also records the "given" flags. Lengths come from bv_len, so a NUL
// inside a value is kept.
std::vector<std::string> Values(const clBeiEntry* e) {
    std::vector<std::string> out;
    if (!e) return out;
    for (const SdAttribute* a = e->GetFirstAttr(); a; a = a->next)
        for (const SdValueNode* v = a->first; v; v = v->next)
            out.push_back(std::string(a->type ? a->type : "") + "=" +
                          std::string(v->value->bv_val, v->value->bv_len));
    return out;
}

// Each operation has the same course: Start fills in what Init and OperationInit left, the method
// adds its own arguments, and Finish runs the test's callback, stores the call and returns the
// answer.
class RecordingHandler final : public CQXBeOcInterface {
  public:
    long Init(const tSchemaMapClass* cls, CQXldapSchemaMap*, CQXSQL* sql) override {
        cls_ = cls;
        sql_ = sql;
        class_name_ = cls->GetName();
        return 0;
    }
    long OperationInit(int operation) override {
        init_code_ = operation;
        return 0;
    }
    int Search(clLdapRequest* request, CQXbeCtxt*, int size_limit, int time_limit, char**,
               clBeiFilter* filter, CQXldpControlList*, CQXldpCtrlVlvReq*, CQXldpCtrlSortReq*,
               CQXldpControlList*, CQXldpErrorStr* errors, int* entries) override {
        RecordedOcCall c = Start("search");
        c.size_limit = size_limit;
        c.time_limit = time_limit;
        c.filter_given = filter != nullptr;
        if (filter) c.filter = RecordingOcHandlers::FilterText(filter->GetNode());
        Answer a = Finish(std::move(c), errors);
        // The limits are recorded but not applied: an answer of 5 entries sends 5 even with a size
        // limit of 2, and whatever the result code is.
        for (int i = 0; i < a.entries; ++i) {
            clBeiEntry e;
            e.Create(request->AddRefAllocContext());
            std::string dn = "cn=entry" + std::to_string(i);
            e.ptAddDn(dn.c_str());
            // Skipping the three characters of "cn=" leaves "entry0" as the value for the DN
            // "cn=entry0".
            e.ptAddStr("cn", dn.c_str() + 3, 1);
            request->SendEntry(e);
            // The entry is released before the reference on the allocation context in which it was
            // created.
            e.Release();
            request->ReleaseAllocContext();
            ++*entries;
        }
        return a.result;
    }
    int Add(clLdapRequest* request, CQXbeCtxt*, std::string* matched_dn, CQXldpErrorStr* errors,
            int internal) override {
        RecordedOcCall c = Start("add");
        c.internal = internal;
        if (request->IsSet(kSlotEntry)) {
            const clBeiEntry* e = request->GetPtr<clBeiEntry>(kSlotEntry);
            c.entry = Values(e);
            c.entry_dn = e && e->GetDn() ? e->GetDn() : "";
            *matched_dn = c.entry_dn;
        }
        // Copied now because the record is moved into Finish, while the collector needs the values
        // afterwards.
        std::vector<std::string> values = c.entry;
        int result = Finish(std::move(c), errors).result;
        if (result == 0) RunCollector(qx::notify::kOpAdd, cls_, values, {}, internal);
        return result;
    }
    int Modify(clLdapRequest*, CQXbeCtxt*, RdnPairList* rdn, clBeiEntry* add, clBeiEntry* del,
               clBeiEntry* replace, CQXldpErrorStr* errors, int internal) override {
        RecordedOcCall c = Start("modify");
        c.rdn = *rdn;
        c.internal = internal;
        c.add_given = add != nullptr;
        c.del_given = del != nullptr;
        c.replace_given = replace != nullptr;
        c.add = Values(add);
        c.del = Values(del);
        c.replace = Values(replace);
        // When several entries carry a DN the last one counts, in the order add, del, replace.
        for (const clBeiEntry* e : {add, del, replace})
            if (e && e->GetDn()) c.entry_dn = e->GetDn();
        // The collector sees added and replaced values as the request; deleted ones appear only in
        // the record.
        std::vector<std::string> values = c.add;
        values.insert(values.end(), c.replace.begin(), c.replace.end());
        int result = Finish(std::move(c), errors).result;
        if (result == 0) RunCollector(qx::notify::kOpModify, cls_, values, *rdn, internal);
        return result;
    }
    int Delete(clLdapRequest*, CQXbeCtxt*, RdnPairList* rdn, CQXldpErrorStr* errors, int internal) override {
        RecordedOcCall c = Start("delete");
        c.rdn = *rdn;
        c.internal = internal;
        int result = Finish(std::move(c), errors).result;
        if (result == 0) RunCollector(qx::notify::kOpDelete, cls_, {}, *rdn, internal);
        return result;
    }

  private:
    RecordedOcCall Start(const char* op) const {
        RecordedOcCall c;
        c.op = op;
        c.class_name = class_name_;
        c.init_code = init_code_;
        return c;
    }
    Answer Finish(RecordedOcCall c, CQXldpErrorStr* errors) const {
        // The callback is copied out and run without the lock, so it may call SetAnswer itself.
        // The answer is read afterwards and so reflects that change; Calls does not yet show the
        // current call at that point.
        std::function<void(CQXSQL*)> before;
        {
            std::lock_guard<std::mutex> lock(g_mu);
            if (auto it = g_before.find(c.op); it != g_before.end()) before = it->second;
        }
        if (before) before(sql_);
        std::lock_guard<std::mutex> lock(g_mu);
        Answer a = g_answers.count(c.op) ? g_answers[c.op] : Answer{};
        // Depends on the code alone: a non-zero code adds the error entry even when the result is
        // 0.
        if (a.code) errors->SetUserError(a.code, "cn", "recorded, failed", "");
        g_calls.push_back(std::move(c));
        return a;
    }

    const tSchemaMapClass* cls_ = nullptr;
    CQXSQL* sql_ = nullptr;
    std::string class_name_;
    int init_code_ = -1;
};

// A refused class, compared without regard to case, gets null and leaves "*kind" untouched.
CQXBeOcInterface* MakeRecording(const tSchemaMapClass* cls, const char** kind) {
    std::lock_guard<std::mutex> lock(g_mu);
    for (const std::string& name : g_refused)
        if (qx::text::EqualsNoCase(std::string_view(name), std::string_view(cls->GetName()))) return nullptr;
    *kind = "RecordingHandler";
    return new RecordingHandler;
}

}  // namespace

// Clears what an earlier instance left behind, since the destructor keeps calls, answers and
// refusals. A worker entering MakeRecording meanwhile waits for the lock and finds the cleared
// state.
RecordingOcHandlers::RecordingOcHandlers() {
    std::lock_guard<std::mutex> lock(g_mu);
    g_active = this;
    g_calls.clear();
    g_answers.clear();
    g_refused.clear();
    g_before.clear();
    g_previous = SetOcFactory(MakeRecording);
}

// Callbacks are dropped because they may refer to a test's locals, and the pool because it need
// not outlive this object.
RecordingOcHandlers::~RecordingOcHandlers() {
    std::lock_guard<std::mutex> lock(g_mu);
    SetOcFactory(g_previous);
    g_before.clear();
    g_active = nullptr;
    g_pool = nullptr;
}

// Replaces the whole answer: after 3 entries were set for "search", a call giving only a result
// sends none.
void RecordingOcHandlers::SetAnswer(const std::string& op, int result, long code, int entries) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_answers[op] = Answer{result, code, entries};
}

void RecordingOcHandlers::RunBeforeAnswer(const std::string& op, std::function<void(CQXSQL*)> before) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_before[op] = std::move(before);
}

void RecordingOcHandlers::RefuseClass(const std::string& name) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_refused.push_back(name);
}

void RecordingOcHandlers::NotifyThrough(qx::notify::NotifierPool* pool, qx::notify::MtaDirectory* directory) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_pool = pool;
    g_mta_directory = directory;
}

std::vector<RecordedOcCall> RecordingOcHandlers::Calls() const {
    std::lock_guard<std::mutex> lock(g_mu);
    return g_calls;
}

// Recurses through nested filters, giving for example "(&(cn=A)(!(sn=B)))". Values are not
// escaped, and a kind not handled here shows as "(?)" in its place.
std::string RecordingOcHandlers::FilterText(const SdFilter* f) {
    if (!f) return "";
    auto ava = [](const char* op, const SdFilter* n) {
        return "(" + std::string(n->ava.type ? n->ava.type : "") + op +
               std::string(n->ava.value.bv_val ? n->ava.value.bv_val : "", n->ava.value.bv_len) + ")";
    };
    switch (f->choice) {
        case kFilterAnd:
        case kFilterOr:
        case kFilterNot: {
            std::string s = f->choice == kFilterAnd ? "(&" : f->choice == kFilterOr ? "(|" : "(!";
            for (const SdFilter* m = f->first_child; m; m = m->next) s += FilterText(m);
            return s + ")";
        }
        case kFilterEquality:
            return ava("=", f);
        case kFilterGreaterOrEqual:
            return ava(">=", f);
        case kFilterLessOrEqual:
            return ava("<=", f);
        case kFilterApproximate:
            return ava("~=", f);
        case kFilterPresent:
        case kFilterPresent30:
            return "(" + std::string(f->present_type ? f->present_type : "") + "=*)";
        default:
            return "(?)";
    }
}
