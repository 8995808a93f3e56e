#include "messaging/transfer/ldap_dir_client.h"

#include <string>
#include <vector>

#include "directory/client/ldap_client.h"
#include "platform/text/text.h"

namespace qx::transfer {
namespace {

// The null-ended pointer list of "texts" (which must outlive it).
std::vector<const char16_t*> PointerList(const std::vector<std::u16string>& texts) {
    std::vector<const char16_t*> out;
    out.reserve(texts.size() + 1);
    for (const auto& t : texts) out.push_back(t.c_str());
    out.push_back(nullptr);
    return out;
}

// The client's value list: each attribute's values and one end mark, then a null.
std::vector<const char16_t*> ValueList(const std::vector<std::vector<std::u16string>>& values) {
    std::vector<const char16_t*> out;
    for (const auto& list : values) {
        for (const auto& v : list) out.push_back(v.c_str());
        out.push_back(kLDAPEndAttrib);
    }
    out.push_back(nullptr);
    return out;
}

class LdapDirClient : public DirClient {
  public:
    unsigned Connect() override { return client_.Connect(); }

    unsigned SetSearchRetLimit(unsigned entries) override { return client_.SetSearchRetLimit(entries); }

    unsigned Search(const std::u16string& filter, const std::vector<std::u16string>& attributes,
                    const std::u16string& sort_key, std::vector<DirEntry>* entries) override {
        entries->clear();
        std::vector<const char16_t*> names = PointerList(attributes);
        const char16_t* sort[] = {sort_key.c_str(), nullptr};
        CLDAPClientResult result;
        unsigned rc = client_.Search(nullptr, filter.c_str(), attributes.empty() ? nullptr : names.data(),
                                     &result, sort_key.empty() ? nullptr : sort, 0, kLDAPScopeSubtree);
        if (rc != kLDAPClientOk && rc != kLDAPClientSizeLimit) return rc;
        entries->reserve(result.Entries().size());
        for (const LDAPClientEntry& e : result.Entries()) {
            DirEntry out;
            out.attributes.reserve(e.attributes.size());
            for (const auto& [type, values] : e.attributes) {
                std::vector<std::u16string> wide;
                wide.reserve(values.size());
                for (const auto& v : values) wide.push_back(qx::text::FromUtf8(v));
                out.attributes.emplace_back(qx::text::FromUtf8(type), std::move(wide));
            }
            entries->push_back(std::move(out));
        }
        return rc;
    }

    unsigned Update(const std::u16string& name, const std::vector<std::u16string>& attributes,
                    const std::vector<std::vector<std::u16string>>& values, int flag) override {
        if (values.size() != attributes.size()) return kLDAPClientFailed;
        std::vector<const char16_t*> names = PointerList(attributes);
        std::vector<const char16_t*> list = ValueList(values);
        return Written(
            client_.Update(name.c_str(), names.data(), list.data(), static_cast<std::uint32_t>(flag)));
    }

    unsigned Add(const std::u16string& name, const std::vector<std::u16string>& attributes,
                 const std::vector<std::vector<std::u16string>>& values, int flag) override {
        if (values.size() != attributes.size()) return kLDAPClientFailed;
        std::vector<const char16_t*> names = PointerList(attributes);
        std::vector<const char16_t*> list = ValueList(values);
        return Written(
            client_.Add(name.c_str(), names.data(), list.data(), static_cast<std::uint32_t>(flag)));
    }

    unsigned Delete(const std::u16string& name, int flag) override {
        return Written(client_.Delete(name.c_str(), static_cast<std::uint32_t>(flag)));
    }

  private:
    // A refused write gives the directory's own code where its result names
    // one (60664, 60696, ...): the callers act on those, not on the protocol's.
    unsigned Written(std::uint32_t status) const {
        if (status == 0) return 0;
        const std::uint32_t code = client_.LastDirectoryCode();
        return code != 0 ? code : status;
    }

    CLDAPClient client_;  // disconnects at its end
};

}  // namespace

std::unique_ptr<DirClient> MakeLdapDirClient() {
    return std::make_unique<LdapDirClient>();
}

}  // namespace qx::transfer
