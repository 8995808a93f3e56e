/*
 * Answers directory requests from entries held in memory. Constructing the fake swaps the
 * process-wide connector for one whose connections point back at it and forward searches to
 * DoSearch and writes to DoWrite. Connects, searches and writes first pass through Count, which
 * numbers them and decides whether FailAt has armed this one to fail. One non-recursive mutex
 * guards entries, logs and counters; Count takes and releases it itself, so it has to run before
 * its caller locks. The fake must outlive its connections, since even their destructors use it.
 */
#include "directory/client/ldap_client_fake.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "directory/protocol/records/attr_syntax.h"
#include "directory/protocol/records/entry.h"
#include "directory/protocol/records/filter_string.h"
#include "platform/text/text.h"

namespace {

// Brings a stored value to the form of its attribute's syntax. value_normalize works in place on a
// C string, so a value with a zero byte inside is returned as it is; otherwise the string is cut
// at the new terminator, or leftover bytes would take part in comparisons.
std::string Norm(const std::string& type, const std::string& value) {
    std::string v = value;
    if (v.find('\0') == std::string::npos) {
        value_normalize(v.data(), attr_type_syntax(type.c_str()));
        v.resize(std::strlen(v.c_str()));
    }
    return v;
}

// A sign is no digit, so "-1" counts as text, and so does the empty string.
bool AllDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string TrimRight(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Orders two normalised values: numerically when both are numbers (trailing
// blanks do not count, as the server's numeric columns have it).
int Compare(const std::string& a_in, const std::string& b_in) {
    std::string a = TrimRight(a_in), b = TrimRight(b_in);
    // Up to 18 digits are sure to fit a long long; longer numbers fall back to byte order. "10"
    // against "9" gives 1 here, where byte order would give -1, and "2 " equals "2".
    if (AllDigits(a) && AllDigits(b) && a.size() < 19 && b.size() < 19) {
        long long x = std::atoll(a.c_str()), y = std::atoll(b.c_str());
        return x < y ? -1 : x > y ? 1 : 0;
    }
    return a < b ? -1 : a > b ? 1 : 0;
}

// Places the pieces from left to right; "at" is the first byte not yet used, so pieces never
// overlap. For ab*ba the value "aba" fails: the initial piece leaves at = 2, and the final one
// would need 2 + 2 = 4 bytes of 3.
bool Substring(const std::string& v, const SdSubstringFilter& s) {
    std::size_t at = 0;
    if (s.initial) {
        std::string i = s.initial;
        if (v.compare(0, i.size(), i) != 0) return false;
        at = i.size();
    }
    for (char** a = s.any; a != nullptr && *a != nullptr; ++a) {
        // The leftmost hit is enough, as it leaves the most room for the pieces after it.
        std::size_t p = v.find(*a, at);
        if (p == std::string::npos) return false;
        at = p + std::strlen(*a);
    }
    if (s.final) {
        std::string f = s.final;
        if (v.size() < at + f.size() || v.compare(v.size() - f.size(), f.size(), f) != 0) return false;
    }
    return true;
}

// Walks the filter tree recursively with plain true and false: a comparison on an attribute the
// entry lacks is false, so a NOT around it is true. An AND without children matches; an OR or a
// NOT without them does not.
bool Matches(const LDAPClientEntry& e, const SdFilter* f) {
    switch (f->choice) {
        case kFilterAnd:
            for (const SdFilter* c = f->first_child; c != nullptr; c = c->next)
                if (!Matches(e, c)) return false;
            return true;
        case kFilterOr:
            for (const SdFilter* c = f->first_child; c != nullptr; c = c->next)
                if (Matches(e, c)) return true;
            return false;
        case kFilterNot:
            return f->first_child != nullptr && !Matches(e, f->first_child);
        case kFilterPresent: {
            const auto* values = e.Find(f->present_type);
            return values != nullptr && !values->empty();
        }
        case kFilterEquality:
        case kFilterApproximate:
        case kFilterGreaterOrEqual:
        case kFilterLessOrEqual: {
            const auto* values = e.Find(f->ava.type);
            if (values == nullptr) return false;
            // Built from pointer and length, so a zero byte inside the filter's value does not end
            // it.
            std::string want(f->ava.value.bv_val, f->ava.value.bv_len);
            for (const auto& v : *values) {
                // Only the stored value is normalised here; the filter's value is used as the
                // parser left it. One matching value of a multi-valued attribute is enough.
                int c = Compare(Norm(f->ava.type, v), want);
                if ((f->choice == kFilterEquality || f->choice == kFilterApproximate) && c == 0) return true;
                if (f->choice == kFilterGreaterOrEqual && c >= 0) return true;
                if (f->choice == kFilterLessOrEqual && c <= 0) return true;
            }
            return false;
        }
        case kFilterSubstrings: {
            const auto* values = e.Find(f->sub.type);
            if (values == nullptr) return false;
            for (const auto& v : *values)
                if (Substring(Norm(f->sub.type, v), f->sub)) return true;
            return false;
        }
        default:
            return false;
    }
}

bool UnderBase(const std::string& dn, const std::string& base) {
    std::string d = qx::text::ToUtf8(qx::text::ToLower(qx::text::FromUtf8(dn)));
    std::string b = qx::text::ToUtf8(qx::text::ToLower(qx::text::FromUtf8(base)));
    if (b.empty() || d == b) return true;
    // The comma test keeps the match on a name boundary: "a=1,o=quorvane" lies under "o=quorvane",
    // "a=1,xo=quorvane" does not.
    return d.size() > b.size() && d.compare(d.size() - b.size(), b.size(), b) == 0 &&
           d[d.size() - b.size() - 1] == ',';
}

}  // namespace

// Stands outside the unnamed namespace because the header befriends the global FakeConnection;
// inside it, this would be another class without access to the fake's private members.
class FakeConnection : public LDAPClientConnection {
  public:
    explicit FakeConnection(LDAPClientFake* fake) : fake_(fake) {
        std::lock_guard<std::mutex> lock(fake_->mu_);
        ++fake_->open_;
    }
    ~FakeConnection() override {
        std::lock_guard<std::mutex> lock(fake_->mu_);
        --fake_->open_;
    }
    std::uint32_t Search(const LDAPClientSearch& s, std::vector<LDAPClientEntry>* entries) override {
        return fake_->DoSearch(s, entries);
    }
    std::uint32_t Add(const std::string& dn, const std::vector<LDAPClientModification>& a,
                      std::uint32_t flag) override {
        return fake_->DoWrite("add", dn, a, flag);
    }
    std::uint32_t Modify(const std::string& dn, const std::vector<LDAPClientModification>& a,
                         std::uint32_t flag) override {
        return fake_->DoWrite("modify", dn, a, flag);
    }
    std::uint32_t Delete(const std::string& dn, std::uint32_t flag) override {
        return fake_->DoWrite("delete", dn, {}, flag);
    }
    bool Broken() const override { return false; }
    // Read without the lock: the suffix is set in the fake's constructor and not changed
    // afterwards.
    std::string Suffix() const override { return fake_->suffix_; }

  private:
    LDAPClientFake* fake_;
};

LDAPClientFake::LDAPClientFake(std::string suffix) : suffix_(std::move(suffix)) {
    previous_ = SetLDAPClientConnector([this](std::unique_ptr<LDAPClientConnection>* out) {
        std::uint32_t status;
        // A connect counts as a call too, so FailAt can hit it; *out is then left as it was.
        if (Count(&status)) return status;
        *out = std::make_unique<FakeConnection>(this);
        return kLDAPClientOk;
    });
}

LDAPClientFake::~LDAPClientFake() {
    // Installing a connector empties the pool, which destroys idle fake connections while mu_ and
    // open_ still exist. Don't hold mu_ here: their destructors lock it.
    SetLDAPClientConnector(std::move(previous_));
}

void LDAPClientFake::Put(const std::string& dn, Attributes attributes) {
    std::lock_guard<std::mutex> lock(mu_);
    // Types are stored in lower case, whatever the test wrote. This setup path bypasses Count and
    // the write log.
    for (auto& [type, values] : attributes)
        for (char& c : type)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (auto& e : entries_) {
        if (qx::text::EqualsNoCase(e.dn, dn)) {
            e.attributes = std::move(attributes);
            return;
        }
    }
    entries_.push_back(LDAPClientEntry{dn, std::move(attributes)});
}

// Leaves the call counter and an armed failure alone, so a FailAt made earlier still falls on the
// same call.
void LDAPClientFake::Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    entries_.clear();
    writes_.clear();
    searches_.clear();
}

void LDAPClientFake::FailAt(int n, std::uint32_t status) {
    std::lock_guard<std::mutex> lock(mu_);
    // Turned into an absolute call number: after 7 calls, FailAt(3) stores 10. It fires once,
    // because calls_ only grows.
    fail_at_ = n <= 0 ? 0 : calls_ + n;
    fail_status_ = status;
    failed_ = false;
}

int LDAPClientFake::Calls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
}
bool LDAPClientFake::Failed() const {
    std::lock_guard<std::mutex> lock(mu_);
    return failed_;
}
std::vector<LDAPClientFake::Write> LDAPClientFake::Writes() const {
    std::lock_guard<std::mutex> lock(mu_);
    return writes_;
}
std::vector<LDAPClientSearch> LDAPClientFake::Searches() const {
    std::lock_guard<std::mutex> lock(mu_);
    return searches_;
}
std::vector<LDAPClientEntry> LDAPClientFake::Entries() const {
    std::lock_guard<std::mutex> lock(mu_);
    return entries_;
}
int LDAPClientFake::OpenConnections() const {
    std::lock_guard<std::mutex> lock(mu_);
    return open_;
}

// Sets *status only when it returns true.
bool LDAPClientFake::Count(std::uint32_t* status) {
    std::lock_guard<std::mutex> lock(mu_);
    ++calls_;
    if (fail_at_ != 0 && calls_ == fail_at_) {
        failed_ = true;
        *status = fail_status_;
        return true;
    }
    return false;
}

std::uint32_t LDAPClientFake::DoSearch(const LDAPClientSearch& s, std::vector<LDAPClientEntry>* out) {
    out->clear();
    std::uint32_t status;
    if (Count(&status)) return status;
    SdFilter* filter = nullptr;
    if (filter_from_string(s.filter.c_str(), &filter) != 0) {
        // Needed on this path as well, since the parser may have left part of a tree. The refused
        // search has been counted but is not logged.
        filter_destroy(filter);
        return kLDAPClientFailed;
    }
    std::lock_guard<std::mutex> lock(mu_);
    searches_.push_back(s);
    for (const auto& e : entries_) {
        if (!UnderBase(e.dn, s.base) || !Matches(e, filter)) continue;
        LDAPClientEntry copy{e.dn, {}};
        for (const auto& a : e.attributes) {
            // An empty attribute list asks for everything. The sort below reads these trimmed
            // copies, so a caller that names attributes has to name the sort key among them.
            bool wanted = s.attributes.empty();
            for (const auto& w : s.attributes) wanted = wanted || qx::text::EqualsNoCase(w, a.first);
            if (wanted) copy.attributes.push_back(a);
        }
        out->push_back(std::move(copy));
    }
    filter_destroy(filter);
    if (!s.sort_key.empty()) {
        std::string key = s.sort_key;
        auto first = [&](const LDAPClientEntry& e, std::string* v) {
            const auto* values = e.Find(key);
            if (values == nullptr || values->empty()) return false;
            *v = Norm(key, values->front());
            return true;
        };
        // Orders by the first value of the key; being stable, it keeps the stored order among
        // equal keys.
        std::stable_sort(out->begin(), out->end(), [&](const LDAPClientEntry& a, const LDAPClientEntry& b) {
            std::string va, vb;
            bool ha = first(a, &va), hb = first(b, &vb);
            if (ha != hb) return ha;  // entries without the key go last
            return ha && Compare(va, vb) < 0;
        });
    }
    // Cut only after sorting, so the caller gets the lowest keys. With a limit of 200, 200 matches
    // give status 0, while 201 give 200 entries and kLDAPClientSizeLimit.
    if (s.size_limit != 0 && out->size() > s.size_limit) {
        out->resize(s.size_limit);
        return kLDAPClientSizeLimit;
    }
    return kLDAPClientOk;
}

std::uint32_t LDAPClientFake::DoWrite(const std::string& op, const std::string& dn,
                                      const std::vector<LDAPClientModification>& a, std::uint32_t flag) {
    std::uint32_t status;
    if (Count(&status)) return status;
    std::lock_guard<std::mutex> lock(mu_);
    // Logged before the name is checked, so a write refused with 68 or 32 is in the log, while one
    // failed by FailAt is not.
    writes_.push_back(Write{op, dn, a, flag});
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const LDAPClientEntry& e) { return qx::text::EqualsNoCase(e.dn, dn); });
    if (op == "add") {
        if (it != entries_.end()) return 68;  // already exists
        LDAPClientEntry e{dn, {}};
        for (const auto& m : a) e.attributes.emplace_back(m.type, m.values);
        entries_.push_back(std::move(e));
        return kLDAPClientOk;
    }
    if (it == entries_.end()) return 32;  // no such object
    if (op == "delete") {
        entries_.erase(it);
        return kLDAPClientOk;
    }
    for (const auto& m : a) {
        auto& attrs = it->attributes;
        auto at = std::find_if(attrs.begin(), attrs.end(),
                               [&](const auto& p) { return qx::text::EqualsNoCase(p.first, m.type); });
        // Replacing means erase and append: the attribute moves to the end, one the entry lacked
        // is added, and an empty value list leaves it removed. If a type comes twice, the later
        // values win.
        if (at != attrs.end()) attrs.erase(at);
        if (!m.values.empty()) attrs.emplace_back(m.type, m.values);
    }
    return kLDAPClientOk;
}
