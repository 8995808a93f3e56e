#include "messaging/transfer/ldap_dir_client.h"

#include <string>

#include "directory/client/ldap_client.h"
#include "platform/text/text.h"

namespace qx::transfer {
namespace {

// The values of an Add or Update in the client's form: each attribute's values,
// then the end mark; the last end mark is the null that ends the list.
std::vector<const char16_t*> ValueList(const std::vector<std::vector<std::u16string>>& values) {
    std::vector<const char16_t*> out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        for (const auto& v : values[i]) out.push_back(v.c_str());
        out.push_back(i + 1 < values.size() ? kLDAPEndAttrib : nullptr);
    }
    if (values.empty()) out.push_back(nullptr);
    return out;
}

std::vector<const char16_t*> NameList(const std::vector<std::u16string>& names) {
    std::vector<const char16_t*> out;
    for (const auto& n : names) out.push_back(n.c_str());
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
        std::vector<const char16_t*> attrs = NameList(attributes);
        const char16_t* sort[] = {sort_key.c_str(), nullptr};
        CLDAPClientResult result;
        unsigned rc = client_.Search(nullptr, filter.c_str(), attrs.data(), &result,
                                     sort_key.empty() ? nullptr : sort, 0, kLDAPScopeSubtree);
        if (rc != 0 && rc != kDirSearchLimitReached) return rc;
        for (const LDAPClientEntry& e : result.Entries()) {
            DirEntry entry;
            for (const auto& [type, values] : e.attributes) {
                std::vector<std::u16string> wide;
                for (const auto& v : values) wide.push_back(qx::text::FromUtf8(v));
                entry.attributes.emplace_back(qx::text::FromUtf8(type), std::move(wide));
            }
            entries->push_back(std::move(entry));
        }
        return rc;
    }
    unsigned Update(const std::u16string& name, const std::vector<std::u16string>& attributes,
                    const std::vector<std::vector<std::u16string>>& values, int flag) override {
        std::vector<const char16_t*> attrs = NameList(attributes), vals = ValueList(values);
        return client_.Update(name.c_str(), attrs.data(), vals.data(), static_cast<std::uint32_t>(flag));
    }
    unsigned Add(const std::u16string& name, const std::vector<std::u16string>& attributes,
                 const std::vector<std::vector<std::u16string>>& values, int flag) override {
        std::vector<const char16_t*> attrs = NameList(attributes), vals = ValueList(values);
        return client_.Add(name.c_str(), attrs.data(), vals.data(), static_cast<std::uint32_t>(flag));
    }
    unsigned Delete(const std::u16string& name, int flag) override {
        return client_.Delete(name.c_str(), static_cast<std::uint32_t>(flag));
    }

  private:
    CLDAPClient client_;
};

}  // namespace

DirClientFactory LdapDirClientFactory() {
    return [] { return std::unique_ptr<DirClient>(new LdapDirClient); };
}

}  // namespace qx::transfer
