// A recording fake of the directory client for the tests of the readers: an
// in-memory set of entries, a filter evaluator for the filters the readers
// make (an AND of equality, presence and >= conditions, with escaped
// values), sorting by the sort key (numerically when both values are
// numbers), the entry limit with status 4, and a log of every filter
// searched and update made. Header-only, test-only.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "messaging/transfer/net_client.h"
#include "platform/text/text.h"

namespace qx::transfer::testing {

// The state that a test sets up and inspects, shared by all clients made for it. Calls are logged
// before a set status is returned, so failed searches and changes appear in the logs too. Without
// "apply" a change is only logged and "entries" stays as the test filled it.
struct FakeDirectory {
    std::vector<DirEntry> entries;
    std::vector<std::u16string> filters;  // every filter searched, in order
    std::vector<std::vector<std::u16string>> searched_attributes;
    struct UpdateRecord {
        std::u16string name;
        std::vector<std::u16string> attributes;
        std::vector<std::vector<std::u16string>> values;
        int flag;
    };
    std::vector<UpdateRecord> updates;
    std::vector<UpdateRecord> adds;
    std::vector<std::u16string> deletes;
    // With "apply": adds, updates and deletes change "entries"; an entry is
    // named by its "naming" attribute ("userid=..." finds userid).
    bool apply = false;
    unsigned add_status = 0;
    // Called by both Add and Update before they take the lock, so it may use a fake client itself,
    // for example to play a second writer that gets in first.
    std::function<void()> before_add;
    // Consulted for each search (under the fake's lock): non-zero fails it with that status.
    std::function<unsigned(const std::u16string& filter)> search_hook;
    // Values every added entry gets beside its own (the class the server gives it).
    std::vector<std::pair<std::u16string, std::u16string>>
        add_defaults;  // runs before each add, outside the fake's lock
    unsigned delete_status = 0;
    std::vector<std::pair<std::u16string, std::u16string>>
        unique;  // pairs of attributes no two entries share
    unsigned connect_status = 0;
    unsigned search_status = 0;  // non-zero: every search fails with it
    unsigned update_status = 0;
    int connects = 0;

    // The reference points into the vector and is good only until the next entry is added or one
    // is erased.
    DirEntry& Add(std::vector<std::pair<std::u16string, std::vector<std::u16string>>> attributes) {
        entries.push_back(DirEntry{std::move(attributes)});
        return entries.back();
    }
};

// The directory that the installed factory's clients read.
inline FakeDirectory*& CurrentFakeDirectory() {
    static FakeDirectory* current = nullptr;
    return current;
}

class FakeDirClient : public DirClient {
  public:
    // The directory is borrowed and must outlive the client.
    explicit FakeDirClient(FakeDirectory* dir) : dir_(dir) {}

    unsigned Connect() override {
        std::lock_guard<std::mutex> lock(Mu());
        ++dir_->connects;
        return dir_->connect_status;
    }
    unsigned SetSearchRetLimit(unsigned entries) override {
        // The limit belongs to this client and not to the directory, so readers with different
        // limits can share one. 0 means no limit.
        limit_ = entries;
        return 0;
    }
    unsigned Search(const std::u16string& filter, const std::vector<std::u16string>& attributes,
                    const std::u16string& sort_key, std::vector<DirEntry>* out) override {
        std::lock_guard<std::mutex> lock(Mu());
        dir_->filters.push_back(filter);
        dir_->searched_attributes.push_back(attributes);
        // Cleared before any status is returned, so a failed search leaves no entries of an
        // earlier one behind.
        out->clear();
        if (dir_->search_status != 0) return dir_->search_status;
        if (dir_->search_hook)
            if (unsigned status = dir_->search_hook(filter); status != 0) return status;
        Node root;
        // A filter that does not parse completely fails the search instead of matching nothing, so
        // a reader that forgets to escape a value is noticed.
        if (!Parse(filter, &root)) return 87;
        for (const DirEntry& e : dir_->entries)
            if (Matches(e, root)) out->push_back(e);
        // Like the directory, an answer carries the asked-for attributes only
        // (the sort key still orders it).
        if (!sort_key.empty()) {
            // Sorting comes before the projection, which may drop the sort key, and before the
            // cut, so that the limit keeps the first entries in sort order. Entries with equal
            // keys stay in directory order.
            std::stable_sort(out->begin(), out->end(), [&](const DirEntry& a, const DirEntry& b) {
                return Less(First(a, sort_key), First(b, sort_key));
            });
        }
        if (!attributes.empty()) {
            for (DirEntry& e : *out) {
                // Built apart from the entry because the values found still live in it. An
                // attribute the entry lacks is left out, and the others take the spelling the
                // caller asked for.
                DirEntry projected;
                for (const auto& a : attributes)
                    if (const auto* values = e.Find(a); values != nullptr)
                        projected.attributes.push_back({a, *values});
                e = std::move(projected);
            }
        }
        // Exactly as many matches as the limit is a full answer with status 0. With a limit of 2,
        // three matches give the first two and the limit status.
        if (limit_ != 0 && out->size() > limit_) {
            out->resize(limit_);
            return kDirSearchLimitReached;
        }
        return 0;
    }
    unsigned Update(const std::u16string& name, const std::vector<std::u16string>& attributes,
                    const std::vector<std::vector<std::u16string>>& values, int flag) override {
        if (dir_->before_add) dir_->before_add();
        std::lock_guard<std::mutex> lock(Mu());
        dir_->updates.push_back({name, attributes, values, flag});
        if (dir_->update_status != 0) return dir_->update_status;
        if (dir_->apply) {
            DirEntry* e = Named(name);
            if (e == nullptr) return 32;
            // Each attribute's whole value list is replaced, and attributes not named stay.
            // "values" runs parallel to "attributes" and must be at least as long.
            for (std::size_t i = 0; i < attributes.size(); ++i) Set(e, attributes[i], values[i]);
        }
        return 0;
    }
    unsigned Add(const std::u16string& name, const std::vector<std::u16string>& attributes,
                 const std::vector<std::vector<std::u16string>>& values, int flag) override {
        if (dir_->before_add) dir_->before_add();
        std::lock_guard<std::mutex> lock(Mu());
        dir_->adds.push_back({name, attributes, values, flag});
        if (dir_->add_status != 0) return dir_->add_status;
        if (dir_->apply) {
            DirEntry e;
            std::size_t eq = name.find(u'=');
            std::size_t comma = name.find(u',');
            // The naming attribute comes from the first part of the name: "userid=42,ou=x" gives
            // userid the value 42.
            e.attributes.push_back({name.substr(0, eq),
                                    {name.substr(eq + 1, comma == std::u16string::npos ? std::u16string::npos
                                                                                       : comma - eq - 1)}});
            // The defaults go in before the caller's attributes, so a value the caller gives for
            // the same attribute wins.
            for (const auto& [a, v] : dir_->add_defaults) Set(&e, a, {v});
            for (std::size_t i = 0; i < attributes.size(); ++i) Set(&e, attributes[i], values[i]);
            // An add is refused only when one existing entry agrees in both attributes of a pair;
            // sharing one of them is allowed. The check comes before the entry is stored, so a
            // refused add changes nothing.
            for (const auto& [a, b] : dir_->unique)
                for (const DirEntry& other : dir_->entries)
                    if (SameValue(other, e, a) && SameValue(other, e, b)) return 68;
            dir_->entries.push_back(e);
        }
        return 0;
    }
    unsigned Delete(const std::u16string& name, int) override {
        std::lock_guard<std::mutex> lock(Mu());
        dir_->deletes.push_back(name);
        if (dir_->delete_status != 0) return dir_->delete_status;
        if (dir_->apply) {
            DirEntry* e = Named(name);
            if (e == nullptr) return 32;
            // Named returns a pointer into the vector, and its distance from the start gives the
            // position to erase.
            dir_->entries.erase(dir_->entries.begin() + (e - dir_->entries.data()));
        }
        return 0;
    }

  private:
    // One lock for every fake client: threads of a test may share a directory.
    static std::mutex& Mu() {
        static std::mutex mu;
        return mu;
    }
    // Finds the first entry whose first value of the naming attribute equals the one in the name,
    // without regard to case. Only the part before the first comma counts. The caller holds the
    // lock, and the pointer is good until "entries" changes.
    DirEntry* Named(const std::u16string& name) {
        std::size_t eq = name.find(u'=');
        if (eq == std::u16string::npos) return nullptr;
        std::size_t comma = name.find(u',');
        std::u16string attribute = name.substr(0, eq);
        std::u16string value =
            name.substr(eq + 1, comma == std::u16string::npos ? std::u16string::npos : comma - eq - 1);
        for (DirEntry& e : dir_->entries) {
            const auto* values = e.Find(attribute);
            if (values != nullptr && !values->empty() && qx::text::EqualsNoCase(values->front(), value))
                return &e;
        }
        return nullptr;
    }
    static void Set(DirEntry* e, const std::u16string& attribute, const std::vector<std::u16string>& values) {
        for (auto& [name, v] : e->attributes)
            if (qx::text::EqualsNoCase(name, attribute)) {
                v = values;
                return;
            }
        e->attributes.push_back({attribute, values});
    }
    static bool SameValue(const DirEntry& x, const DirEntry& y, const std::u16string& attribute) {
        std::u16string a = First(x, attribute), b = First(y, attribute);
        // Two missing or empty values do not count as equal, so entries without the attribute
        // never collide.
        return !a.empty() && qx::text::EqualsNoCase(a, b);
    }

    struct Condition {
        std::u16string attribute;
        bool greater_equal = false;
        bool presence = false;
        std::u16string value;
    };

    static std::u16string First(const DirEntry& e, const std::u16string& name) {
        const auto* values = e.Find(name);
        return values == nullptr || values->empty() ? std::u16string() : values->front();
    }

    static bool IsNumber(const std::u16string& s) {
        return !s.empty() &&
               std::all_of(s.begin(), s.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
    }

    // Orders two digit strings by value, so "9" comes before "10"; any other pair is compared as
    // text without regard to case. Sorting and the >= condition both use it and so agree on the
    // order.
    static bool Less(const std::u16string& a, const std::u16string& b) {
        if (IsNumber(a) && IsNumber(b))
            return std::stoull(qx::text::ToUtf8(a)) < std::stoull(qx::text::ToUtf8(b));
        return qx::text::CompareNoCase(a, b) < 0;
    }

    // Turns each backslash and its two hex digits into one character, so "\2a" becomes a literal
    // "*". It only ever clears *ok, which the caller must set to true first.
    static std::u16string Unescape(const std::u16string& v, bool* ok) {
        std::u16string out;
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (v[i] == u'*' || v[i] == u'(' || v[i] == u')') *ok = false;  // must have been escaped
            if (v[i] != u'\\') {
                out += v[i];
                continue;
            }
            // Two digits must follow the backslash: "\2" at the end of a value is refused, while
            // "\2a" just fits.
            if (i + 2 >= v.size()) {
                *ok = false;
                return out;
            }
            auto n = qx::text::ParseUInt(v.substr(i + 1, 2), 16);
            if (!n) *ok = false;
            out += static_cast<char16_t>(n.value_or(0));
            i += 2;
        }
        return out;
    }

    // A filter as a tree: "(&...)", "(|...)", "(a=v)", "(a>=v)", "(a=*)".
    struct Node {
        char16_t op = 0;  // '&', '|' or 0 for a condition
        Condition condition;
        std::vector<Node> children;
    };

    // Reads one node that starts at *pos and leaves *pos behind its closing parenthesis, which
    // lets the loop over the children go on from there. After a failure, *pos and *out are not to
    // be used.
    static bool ParseNode(const std::u16string& f, std::size_t* pos, Node* out) {
        if (*pos >= f.size() || f[*pos] != u'(') return false;
        ++*pos;
        if (*pos < f.size() && (f[*pos] == u'&' || f[*pos] == u'|')) {
            out->op = f[(*pos)++];
            while (*pos < f.size() && f[*pos] == u'(') {
                Node child;
                if (!ParseNode(f, pos, &child)) return false;
                out->children.push_back(std::move(child));
            }
            if (*pos >= f.size() || f[*pos] != u')') return false;
            ++*pos;
            return true;
        }
        // The next ")" ends the condition, because one inside a value has to be written in its
        // escaped form.
        std::size_t end = f.find(u')', *pos);
        if (end == std::u16string::npos) return false;
        std::u16string item = f.substr(*pos, end - *pos);
        *pos = end + 1;
        std::size_t eq = item.find(u'=');
        if (eq == std::u16string::npos || eq == 0) return false;
        Condition& c = out->condition;
        // In "b>=5" the "=" is at index 2 with ">" before it, so the attribute is "b" and the
        // value "5". Only the first "=" splits, and later ones belong to the value.
        c.greater_equal = item[eq - 1] == u'>';
        c.attribute = item.substr(0, c.greater_equal ? eq - 1 : eq);
        std::u16string raw = item.substr(eq + 1);
        // A bare "*" is tested before unescaping, so an escaped star stays an ordinary value to
        // compare with.
        if (raw == u"*") {
            c.presence = true;
        } else {
            bool ok = true;
            c.value = Unescape(raw, &ok);
            if (!ok) return false;
        }
        return true;
    }

    static bool Parse(const std::u16string& filter, Node* out) {
        std::size_t pos = 0;
        // The root must use up the whole filter; text after its closing parenthesis makes it
        // invalid.
        return ParseNode(filter, &pos, out) && pos == filter.size();
    }

    static bool MatchOne(const DirEntry& e, const Condition& c) {
        const auto* values = e.Find(c.attribute);
        // An attribute without values counts as absent, even for a presence condition.
        if (values == nullptr || values->empty()) return false;
        if (c.presence) return true;
        // One matching value of a multi-valued attribute is enough.
        for (const auto& v : *values)
            if (c.greater_equal ? !Less(v, c.value) : qx::text::EqualsNoCase(v, c.value)) return true;
        return false;
    }

    static bool Matches(const DirEntry& e, const Node& n) {
        if (n.op == 0) return MatchOne(e, n.condition);
        for (const Node& child : n.children) {
            bool m = Matches(e, child);
            if (n.op == u'&' && !m) return false;
            if (n.op == u'|' && m) return true;
        }
        // Reached when no child has decided the result: an AND is then true and an OR false, also
        // when they have no children.
        return n.op == u'&';
    }

    FakeDirectory* dir_;
    unsigned limit_ = 0;
};

// Installs "dir" as the directory of every client the readers make.
class FakeDirectoryScope {
  public:
    explicit FakeDirectoryScope(FakeDirectory* dir) {
        CurrentFakeDirectory() = dir;
        // The factory looks up the current directory each time it makes a client, while a client
        // already made keeps the one it got.
        SetDirClientFactory([]() -> std::unique_ptr<DirClient> {
            return std::make_unique<FakeDirClient>(CurrentFakeDirectory());
        });
    }
    ~FakeDirectoryScope() {
        // The factory is removed before the pointer is cleared, so it is never left installed with
        // a null directory. An enclosing scope is not restored, so scopes must not be nested.
        SetDirClientFactory(nullptr);
        CurrentFakeDirectory() = nullptr;
    }
};

}  // namespace qx::transfer::testing
