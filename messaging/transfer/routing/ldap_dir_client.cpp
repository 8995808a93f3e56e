/*
 * Carries directory requests given as UTF-16 strings and vectors to the client library, which
 * takes null-ended pointer arrays, and brings its UTF-8 results back as DirEntry objects. The
 * arrays built here hold only pointers into the caller's strings, so they live just for the length
 * of one library call. Result codes pass through unchanged, and the connection belongs to the one
 * CLDAPClient inside each object, so Connect and the later requests must go to the same object.
 */
#include "messaging/transfer/routing/ldap_dir_client.h"

#include <string>
#include <vector>

#include "platform/text/text.h"

namespace qx::transfer {
namespace {

using Strings = std::vector<std::u16string>;

// The null-ended pointer array of "texts" (which must outlive it).
std::vector<const char16_t*> Pointers(const Strings& texts) {
    std::vector<const char16_t*> out;
    out.reserve(texts.size() + 1);
    for (const auto& t : texts) out.push_back(t.c_str());
    out.push_back(nullptr);
    return out;
}

// The client library's value array: each attribute's values, then an end
// mark; the last end mark is null.
std::vector<const char16_t*> ValueArray(const std::vector<Strings>& values) {
    // With the values {a, b} and {c} the array is a, b, kLDAPEndAttrib, c, null. An attribute
    // without values adds only its end mark, which keeps the later values in step with their
    // names.
    std::vector<const char16_t*> out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        for (const auto& v : values[i]) out.push_back(v.c_str());
        out.push_back(i + 1 < values.size() ? kLDAPEndAttrib : nullptr);
    }
    // Without attributes the loop writes nothing, and the array still needs its closing null.
    if (values.empty()) out.push_back(nullptr);
    return out;
}

class LdapDirClient : public DirClient {
  public:
    unsigned Connect() override { return client_.Connect(); }
    unsigned SetSearchRetLimit(unsigned entries) override { return client_.SetSearchRetLimit(entries); }
    unsigned Search(const std::u16string& filter, const Strings& attributes, const std::u16string& sort_key,
                    std::vector<DirEntry>* entries) override {
        // Emptied before the request, so a failed search leaves no entries of an earlier one.
        entries->clear();
        const auto names = Pointers(attributes);
        // An array of one key and the closing null; for an empty key the call gets a null pointer
        // in its place, so no sort is requested.
        const char16_t* sort[] = {sort_key.c_str(), nullptr};
        CLDAPClientResult result;
        const unsigned rc =
            client_.Search(nullptr, filter.c_str(), names.data(), &result, sort_key.empty() ? nullptr : sort);
        // Reaching the size limit still yields entries. They are converted like a full result, and
        // the code is returned so that the caller can tell that the list was cut.
        if (rc != kLDAPClientOk && rc != kLDAPClientSizeLimit) return rc;
        for (const LDAPClientEntry& e : result.Entries()) {
            DirEntry out;
            for (const auto& [type, values] : e.attributes) {
                Strings wide;
                for (const auto& v : values) wide.push_back(qx::text::FromUtf8(v));
                out.attributes.emplace_back(qx::text::FromUtf8(type), std::move(wide));
            }
            entries->push_back(std::move(out));
        }
        return rc;
    }
    unsigned Update(const std::u16string& name, const Strings& attributes, const std::vector<Strings>& values,
                    int flag) override {
        const auto names = Pointers(attributes);
        const auto array = ValueArray(values);
        return client_.Update(name.c_str(), names.data(), array.data(), static_cast<std::uint32_t>(flag));
    }
    unsigned Add(const std::u16string& name, const Strings& attributes, const std::vector<Strings>& values,
                 int flag) override {
        const auto names = Pointers(attributes);
        const auto array = ValueArray(values);
        return client_.Add(name.c_str(), names.data(), array.data(), static_cast<std::uint32_t>(flag));
    }
    unsigned Delete(const std::u16string& name, int flag) override {
        return client_.Delete(name.c_str(), static_cast<std::uint32_t>(flag));
    }

  private:
    CLDAPClient client_;
};

}  // namespace

std::unique_ptr<DirClient> MakeLdapDirClient() {
    return std::make_unique<LdapDirClient>();
}

}  // namespace qx::transfer
