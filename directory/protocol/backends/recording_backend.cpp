#include "directory/protocol/backends/recording_backend.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "directory/protocol/backends/backend_table.h"
#include "directory/protocol/backends/bei_entry.h"
#include "directory/protocol/backends/bei_filter.h"
#include "directory/protocol/backends/ldap_request.h"
#include "directory/protocol/connection/sd_operation.h"
#include "platform/base/root.h"

namespace {

constexpr int kResultOther = 80;
constexpr int kThrownByRequest = 3333;
constexpr int kMaxValueBytes = 1 << 20;  // entries stay well inside the PDU limit
constexpr int kMaxSearchEntries = 1 << 20;

std::atomic<RecordingBackEnd*> g_last{nullptr};

std::string Text(const void* p) {
    return p ? static_cast<const char*>(p) : "";
}

std::string Join(const std::vector<int>& v) {
    std::string s;
    for (int i : v) s += (s.empty() ? "" : ",") + std::to_string(i);
    return s;
}

// A log name is one plain file name: it cannot leave log/ of the root.
bool PlainName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

}  // namespace

RecordingBackEnd::RecordingBackEnd(SdBackend* backend) : clBackEnd(backend) {
    g_last.store(this);
}

RecordingBackEnd::~RecordingBackEnd() {
    RecordingBackEnd* self = this;
    g_last.compare_exchange_strong(self, nullptr);
}

RecordingBackEnd* RecordingBackEnd::Of(SdBackend* record) {
    return record ? dynamic_cast<RecordingBackEnd*>(record->be_private) : nullptr;
}

RecordingBackEnd* RecordingBackEnd::Last() {
    return g_last.load();
}

clBackEnd* RecordingBackEndFactory(SdBackend* backend) {
    return new RecordingBackEnd(backend);
}

bool RecordingBackEnd::SlotsMatch(const std::string& op, std::vector<int> slots) {
    // The in-process directory also passes the flags of add, modify and delete.
    if ((op == "add" || op == "modify" || op == "delete") && !slots.empty() && slots.back() == kSlotExtra)
        slots.pop_back();
    return slots == ExpectedSlots(op);
}

std::vector<int> RecordingBackEnd::ExpectedSlots(const std::string& op) {
    if (op == "bind") return {0, 1, 2, 28, 29};
    if (op == "unbind") return {28, 29};
    if (op == "search") return {5, 6, 7, 8, 9, 10, 11, 12, 13, 28, 29};
    if (op == "compare") return {0, 3, 4};
    if (op == "modify") return {0, 14, 28, 29};
    if (op == "add") return {17, 28, 29};
    if (op == "delete") return {0, 28, 29};
    if (op == "config") return {19, 20, 21, 22};
    if (op == "init" || op == "close") return {};
    return {-1};  // modrdn and abandon never reach a back end
}

void RecordingBackEnd::SetAnswer(const std::string& op, const RecordingAnswer& answer) {
    std::lock_guard<std::mutex> lock(mu_);
    answers_[op] = answer;
}

void RecordingBackEnd::SetSearchEntries(int count, int value_bytes) {
    std::lock_guard<std::mutex> lock(mu_);
    search_entries_ = std::clamp(count, 0, kMaxSearchEntries);
    value_bytes_ = std::clamp(value_bytes, 0, kMaxValueBytes);
}

void RecordingBackEnd::SetInitResult(int result) {
    std::lock_guard<std::mutex> lock(mu_);
    init_result_ = result;
}

std::vector<RecordedCall> RecordingBackEnd::Calls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return {calls_.begin(), calls_.end()};
}

RecordedCall RecordingBackEnd::Capture(const char* op, clLdapRequest* r) const {
    RecordedCall c;
    c.op = op;
    for (int i = 0; i < r->GetCount(); ++i)
        if (r->IsSet(i)) c.slots.push_back(i);
    c.slots_ok = SlotsMatch(op, c.slots);
    auto set = [r](int slot) { return r->IsSet(slot); };
    if (set(kSlotDn)) {
        c.dn_given = r->Get(kSlotDn) != nullptr;
        c.dn = Text(r->Get(kSlotDn));
    }
    if (set(kSlotBindMethod)) c.method = r->GetInt(kSlotBindMethod);
    if (set(kSlotCredentials)) {
        if (const berval* cred = r->GetPtr<berval>(kSlotCredentials)) {
            c.credentials_given = true;
            if (cred->bv_val) c.credentials.assign(cred->bv_val, cred->bv_len);
        }
    }
    if (set(kSlotCompareType)) c.compare_type = Text(r->Get(kSlotCompareType));
    if (set(kSlotCompareValue)) {
        if (const berval* v = r->GetPtr<berval>(kSlotCompareValue); v && v->bv_val)
            c.compare_value.assign(v->bv_val, v->bv_len);
    }
    if (set(kSlotSearchBase)) c.search_base = Text(r->Get(kSlotSearchBase));
    if (set(kSlotScope)) c.scope = r->GetInt(kSlotScope);
    if (set(kSlotDeref)) c.deref = r->GetInt(kSlotDeref);
    if (set(kSlotSizeLimit)) c.size_limit = r->GetInt(kSlotSizeLimit);
    if (set(kSlotTimeLimit)) c.time_limit = r->GetInt(kSlotTimeLimit);
    if (set(kSlotFilter)) {
        if (const clBeiFilter* f = r->GetPtr<clBeiFilter>(kSlotFilter)) c.filter_choice = f->GetChoice();
    }
    if (set(kSlotFilterText)) c.filter_text = Text(r->Get(kSlotFilterText));
    if (set(kSlotAttrs)) {
        char** attrs = r->GetPtr<char*>(kSlotAttrs);
        c.attrs_given = attrs != nullptr;
        for (char** a = attrs; a && *a; ++a) c.attrs.emplace_back(*a);
    }
    if (set(kSlotAttrsOnly)) c.attrs_only = r->GetInt(kSlotAttrsOnly);
    if (set(kSlotMods)) {
        for (const LDAPMod* m = r->GetPtr<LDAPMod>(kSlotMods); m; m = m->mod_next) {
            int n = 0;
            for (berval** v = m->mod_bvalues; v && *v; ++v) ++n;
            c.mods.push_back(std::to_string(m->mod_op) + ":" + Text(m->mod_type) + ":" + std::to_string(n));
        }
    }
    if (set(kSlotEntry)) {
        if (const clBeiEntry* e = r->GetPtr<clBeiEntry>(kSlotEntry); e && e->GetEntry()) {
            c.entry_dn = Text(e->GetDn());
            for (const SdAttribute* a = e->GetFirstAttr(); a; a = a->next)
                for (const SdValueNode* v = a->first; v; v = v->next)
                    c.entry_attrs.push_back(Text(a->type) + "=" +
                                            std::string(v->value->bv_val, v->value->bv_len));
        }
    }
    if (set(kSlotConfigFile)) c.config_file = Text(r->Get(kSlotConfigFile));
    if (set(kSlotConfigLine)) c.config_line = r->GetInt(kSlotConfigLine);
    if (set(kSlotConfigArgv)) {
        char** argv = r->GetPtr<char*>(kSlotConfigArgv);
        const int argc = set(kSlotConfigArgc) ? r->GetInt(kSlotConfigArgc) : 0;
        for (int i = 0; argv && i < argc && argv[i]; ++i) c.config_args.emplace_back(argv[i]);
    }
    if (set(kSlotControls)) {
        c.controls = 0;
        LDAPControl** controls = r->GetPtr<LDAPControl*>(kSlotControls);
        if (!controls) c.controls = -1;
        for (LDAPControl** p = controls; p && *p; ++p) ++c.controls;
    }
    if (set(kSlotContext)) {
        c.context_given = r->Get(kSlotContext) != nullptr;
        c.context = Text(r->Get(kSlotContext));
    }
    c.backend_base_given = r->GetBackendBase() != nullptr;
    c.backend_base = Text(r->GetBackendBase());
    c.client_address = r->GetClientAddress();
    return c;
}

void RecordingBackEnd::Keep(const RecordedCall& call) {
    std::string log_name;
    {
        std::lock_guard<std::mutex> lock(mu_);
        calls_.push_back(call);
        while (calls_.size() > kMaxRecordedCalls) calls_.pop_front();
        log_name = log_name_;
    }
    if (log_name.empty()) return;
    const std::string line = call.op + " slots=" + Join(call.slots) + (call.slots_ok ? " ok" : " MISMATCH") +
                             " dn=" + call.dn + " base=" + call.search_base +
                             " context=" + (call.context_given ? call.context : "(none)") +
                             " backend_base=" + call.backend_base + "\n";
    const std::string path = qx::RootPath("log/" + log_name).string();
    // Appends of one line each keep lines of concurrent calls whole.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}

int RecordingBackEnd::Answer(const RecordedCall& call, clLdapRequest* r) {
    if (!call.slots_ok) {
        const std::string text =
            "recording back end: slots " + Join(call.slots) + " expected " + Join(ExpectedSlots(call.op));
        if (call.op == "search")
            r->SendSearchResult(kResultOther, nullptr, text.c_str(), 0, nullptr);
        else if (call.op != "unbind")
            r->SendResult(kResultOther, nullptr, text.c_str(), nullptr);
        return kResultOther;
    }
    RecordingAnswer answer;
    int entries = 0, value_bytes = 0;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (auto it = answers_.find(call.op); it != answers_.end()) answer = it->second;
        entries = search_entries_;
        value_bytes = value_bytes_;
    }
    const char* matched = answer.matched_dn.empty() ? nullptr : answer.matched_dn.c_str();
    const char* text = answer.text.empty() ? nullptr : answer.text.c_str();
    if (call.op == "unbind") {
        if (answer.throws) throw kThrownByRequest;
        return answer.code;  // an unbind is never answered
    }
    if (call.op != "search") {
        if (answer.throws) throw kThrownByRequest;
        r->SendResult(answer.code, matched, text, nullptr);
        return answer.code;
    }
    const std::string value(static_cast<std::size_t>(value_bytes), 'v');
    int sent = 0;
    for (int i = 0; i < entries; ++i) {
        if (r->IsAbandoned()) break;
        clBeiEntry entry;
        entry.Create(r->AddRefAllocContext());
        const std::string cn = "entry" + std::to_string(i);
        entry.ptAddDn(("cn=" + cn + (call.search_base.empty() ? "" : "," + call.search_base)).c_str());
        entry.ptAddStr("cn", cn.c_str(), 1);
        entry.ptAddStr("objectclass", "top", 1);
        if (value_bytes > 0) entry.ptAdd("description", value.data(), value_bytes, 1);
        const int rc = r->SendEntry(entry);
        entry.Release();
        r->ReleaseAllocContext();
        if (rc < 0) return rc;  // the connection is gone: nobody to answer
        if (rc == 0) ++sent;
    }
    if (answer.throws) throw kThrownByRequest;
    r->SendSearchResult(answer.code, matched, text, sent, nullptr);
    return answer.code;
}

int RecordingBackEnd::Request(const char* op, clLdapRequest* r) {
    if (keep_calls_.load(std::memory_order_relaxed)) {
        RecordedCall call = Capture(op, r);
        Keep(call);
        return Answer(call, r);
    }
    // A load run: only what the answer needs.
    RecordedCall call;
    call.op = op;
    for (int i = 0; i < r->GetCount(); ++i)
        if (r->IsSet(i)) call.slots.push_back(i);
    call.slots_ok = SlotsMatch(op, call.slots);
    if (r->IsSet(kSlotSearchBase)) call.search_base = Text(r->Get(kSlotSearchBase));
    return Answer(call, r);
}

void RecordingBackEnd::SetKeepCalls(bool keep) {
    keep_calls_.store(keep, std::memory_order_relaxed);
}

int RecordingBackEnd::Init(clLdapRequest* r) {
    Keep(Capture("init", r));
    std::lock_guard<std::mutex> lock(mu_);
    return init_result_;
}

int RecordingBackEnd::Config(clLdapRequest* r) {
    RecordedCall call = Capture("config", r);
    Keep(call);
    ApplyConfigLine(call.config_args);
    return call.config_args.size() < 2 ? -1 : 0;
}

int RecordingBackEnd::Close(clLdapRequest* r) {
    Keep(Capture("close", r));
    return 0;
}

void RecordingBackEnd::ApplyConfigLine(const std::vector<std::string>& args) {
    if (args.size() < 2) return;
    const std::string& key = args[0];
    if (key == "RecordSearchEntries") {
        int bytes;
        {
            std::lock_guard<std::mutex> lock(mu_);
            bytes = value_bytes_;
        }
        SetSearchEntries(std::atoi(args[1].c_str()), bytes);
    } else if (key == "RecordValueBytes") {
        int count;
        {
            std::lock_guard<std::mutex> lock(mu_);
            count = search_entries_;
        }
        SetSearchEntries(count, std::atoi(args[1].c_str()));
    } else if (key == "RecordResult" && args.size() >= 3) {
        RecordingAnswer answer;
        answer.code = std::atoi(args[2].c_str());
        for (std::size_t i = 3; i < args.size(); ++i) answer.text += (i > 3 ? " " : "") + args[i];
        SetAnswer(args[1], answer);
    } else if (key == "RecordThrow") {
        RecordingAnswer answer;
        answer.throws = true;
        SetAnswer(args[1], answer);
    } else if (key == "RecordCalls") {
        SetKeepCalls(args[1] != "off");
    } else if (key == "RecordLog" && PlainName(args[1])) {
        std::lock_guard<std::mutex> lock(mu_);
        log_name_ = args[1];
    }
}
