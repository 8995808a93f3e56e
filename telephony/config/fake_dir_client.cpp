/*
 * Answers directory searches from an in-memory table. FakeDirectory::Add stores entries, Factory
 * makes clients that point back to the directory, and a client's Search fills a FakeResult with
 * pointers to the matching entries, which GetNextEntry and GetValue then walk. Clients and results
 * share the directory's call counter through Fail, so fail_at counts across all of them. Entries
 * must not be added while a result is in use, because growing the vector would leave its pointers
 * dangling.
 */
#include "telephony/config/fake_dir_client.h"

#include <algorithm>
#include <cstring>

#include "platform/text/text.h"

namespace kwtl_test {
namespace {

std::string Lower(std::string s) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a UTF-8 byte can be where char is signed.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A null list gives an empty vector, which is how an unsorted search ends up with no sort keys.
std::vector<std::string> List(const char16_t* const* names) {
    std::vector<std::string> out;
    for (; names && *names; ++names) out.push_back(qx::text::ToUtf8(*names));
    return out;
}

// The (name, value) terms of "(&(a=v)(b=w)...)".
std::vector<std::pair<std::string, std::string>> Terms(const std::string& filter) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t pos = 0;
    while ((pos = filter.find('(', pos)) != std::string::npos) {
        std::size_t end = filter.find(')', pos);
        std::size_t next = filter.find('(', pos + 1);
        std::size_t eq = filter.find('=', pos);
        if (end == std::string::npos) break;
        // A parenthesis opens a term only if it closes before the next one opens. In
        // "(&(objectclass=C)(a=1))" the one at 0 is skipped, since the next opens at 2; the one at
        // 2 closes at 16, before the next at 17, and yields (objectclass, C). For the last term
        // "next" is npos, which is larger than any "end".
        if (next > end && eq != std::string::npos && eq < end) {  // an innermost term
            out.emplace_back(Lower(filter.substr(pos + 1, eq - pos - 1)),
                             filter.substr(eq + 1, end - eq - 1));
        }
        pos = pos + 1;
    }
    return out;
}

// All terms must hold. Class names compare without regard to case, but other values compare as
// exact text, so "01" does not match "1". A filter without terms matches every entry.
bool Matches(const DirEntry& e, const std::string& filter) {
    for (const auto& [name, value] : Terms(filter)) {
        if (name == "objectclass") {
            if (Lower(value) != Lower(e.objectclass)) return false;
            continue;
        }
        auto it = e.attrs.find(name);
        if (it == e.attrs.end() || it->second.text != value) return false;
    }
    return true;
}

// The hits and the cursor are public because FakeClient::Search fills them directly.
class FakeResult : public KWtl_CDirResult {
  public:
    explicit FakeResult(FakeDirectory* d) : d_(d) {}
    DWORD GetEntrycount() override { return static_cast<DWORD>(hits_.size()); }
    LONG GetNextEntry() override {
        if (d_->Fail()) return d_->fail_rc;
        // Written as at_ + 1 so that an empty result does not wrap below zero. At the last entry
        // the cursor stays where it is.
        if (at_ + 1 >= hits_.size()) return 1;
        ++at_;
        return 0;
    }
    LONG ClearResult() override {
        if (d_->Fail()) return d_->fail_rc;
        hits_.clear();
        at_ = 0;
        return 0;
    }
    LONG GetValue(const char16_t* attr, DWORD* value) override {
        const DirValue* v = Find(attr);
        // A missing attribute, an injected failure and a cursor without an entry all give fail_rc;
        // 2 is kept for text that is not a number or exceeds 32 bits.
        if (!v) return d_->fail_rc;
        auto n = qx::text::ParseUInt(qx::text::FromUtf8(v->text));
        if (!n || *n > 0xFFFFFFFFull) return 2;
        *value = static_cast<DWORD>(*n);
        return 0;
    }
    LONG GetValue(const char16_t* attr, WORD* value) override {
        DWORD w = 0;
        // Goes through the DWORD overload, so the read counts as one call for fail_at. 65535
        // passes and 65536 gives 2.
        LONG rc = GetValue(attr, &w);
        if (rc != 0) return rc;
        if (w > 0xFFFF) return 2;
        *value = static_cast<WORD>(w);
        return 0;
    }
    LONG GetValue(const char16_t* attr, BYTE* buf, DWORD size, DWORD* got) override {
        const DirValue* v = Find(attr);
        if (!v) return d_->fail_rc;
        *got = static_cast<DWORD>(std::min<std::size_t>(size, v->bytes.size()));
        std::memcpy(buf, v->bytes.data(), *got);
        return 0;
    }
    LONG GetValue(const char16_t* attr, char16_t* text, DWORD size) override {
        const DirValue* v = Find(attr);
        if (!v) return d_->fail_rc;
        qx::text::CopyBounded(text, size, qx::text::FromUtf8(v->text));
        return 0;
    }

    std::vector<const DirEntry*> hits_;
    std::size_t at_ = 0;

  private:
    const DirValue* Find(const char16_t* attr) {
        if (d_->Fail() || at_ >= hits_.size()) return nullptr;
        auto it = hits_[at_]->attrs.find(Lower(qx::text::ToUtf8(attr)));
        return it == hits_[at_]->attrs.end() ? nullptr : &it->second;
    }
    FakeDirectory* d_;
};

class FakeClient : public KWtl_CDirClient {
  public:
    explicit FakeClient(FakeDirectory* d) : d_(d) {}
    LONG Connect() override { return d_->Fail() ? d_->fail_rc : 0; }
    LONG Disconnect() override { return d_->Fail() ? d_->fail_rc : 0; }
    std::unique_ptr<KWtl_CDirResult> NewResult() override { return std::make_unique<FakeResult>(d_); }
    LONG Search(const char16_t* /*base*/, const char16_t* filter, const char16_t* const* attrs,
                KWtl_CDirResult* result, const char16_t* const* sort, DWORD /*size_limit*/,
                DWORD scope) override {
        std::string f = qx::text::ToUtf8(filter);
        // Recorded before the failure check, so a test also sees the search that was made to fail.
        d_->searches.push_back({f, List(attrs), List(sort)});
        if (d_->Fail()) return d_->fail_rc;
        if (scope != 2) return 3;
        // "result" has to come from NewResult of this fake; the cast is not checked.
        auto* r = static_cast<FakeResult*>(result);
        r->hits_.clear();
        r->at_ = 0;
        for (const auto& e : d_->entries) {
            if (Matches(e, f)) r->hits_.push_back(&e);
        }
        std::vector<std::string> keys = List(sort);
        // Sorts numerically, so 9 comes before 10, and a missing key counts as 0. Equal entries
        // keep the order in which they were added. Keys are looked up as given and must be
        // lower-case, and a non-numeric text under a key makes stoull throw.
        std::stable_sort(r->hits_.begin(), r->hits_.end(), [&](const DirEntry* a, const DirEntry* b) {
            for (const auto& k : keys) {
                auto av = a->attrs.count(k) ? std::stoull(a->attrs.at(k).text) : 0;
                auto bv = b->attrs.count(k) ? std::stoull(b->attrs.at(k).text) : 0;
                if (av != bv) return av < bv;
            }
            return false;
        });
        return 0;
    }

  private:
    FakeDirectory* d_;
};

}  // namespace

// The returned reference is valid until the next Add, which may move the entries.
DirEntry& FakeDirectory::Add(const std::string& cls, std::map<std::string, std::string> values) {
    DirEntry e;
    e.objectclass = cls;
    for (auto& [name, text] : values) {
        DirValue v;
        // "0x0A1F" becomes the bytes 0A and 1F with an empty text. "0x" alone and the odd-length
        // "0xA" stay texts.
        if (text.size() > 2 && text.rfind("0x", 0) == 0 && text.size() % 2 == 0) {
            v.binary = true;
            for (std::size_t i = 2; i + 1 < text.size(); i += 2)
                v.bytes.push_back(static_cast<unsigned char>(std::stoul(text.substr(i, 2), nullptr, 16)));
        } else {
            v.text = text;
            v.bytes.assign(text.begin(), text.end());
        }
        e.attrs[Lower(name)] = std::move(v);
    }
    entries.push_back(std::move(e));
    return entries.back();
}

KWtl_DirClientFactory FakeDirectory::Factory() {
    // Captures the directory's address, so a factory keeps pointing at the original object even if
    // the directory is copied or moved.
    return [this]() -> std::unique_ptr<KWtl_CDirClient> { return std::make_unique<FakeClient>(this); };
}

}  // namespace kwtl_test
