#include "telephony/config/ldap_dir_client.h"

#include <cstring>
#include <string>

#include "directory/client/ldap_client.h"

namespace {

// Named limit: the longest text value read before it is cut to the caller's size.
constexpr std::size_t kMaxTextUnits = 4096;

int Hex(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

class LdapResult : public KWtl_CDirResult {
  public:
    DWORD GetEntrycount() override {
        std::uint32_t n = 0;
        result.GetEntrycount(&n);
        return n;
    }
    LONG GetNextEntry() override { return static_cast<LONG>(result.GetNextEntry()); }
    LONG ClearResult() override {
        result.ClearResult();
        return 0;
    }
    LONG GetValue(const char16_t* attr, DWORD* value) override {
        unsigned v = 0;
        std::uint32_t rc = result.GetValue(attr, &v);
        if (rc == 0) *value = v;
        return static_cast<LONG>(rc);
    }
    LONG GetValue(const char16_t* attr, WORD* value) override {
        std::uint16_t v = 0;
        std::uint32_t rc = result.GetValue(attr, &v);
        if (rc == 0) *value = v;
        return static_cast<LONG>(rc);
    }
    LONG GetValue(const char16_t* attr, BYTE* buf, DWORD size, DWORD* got) override {
        *got = 0;
        char16_t text[kMaxTextUnits];
        std::uint32_t rc = result.GetValue(attr, text, kMaxTextUnits);
        if (rc != 0) return static_cast<LONG>(rc);
        std::size_t len = std::char_traits<char16_t>::length(text);
        if (len % 2 != 0) return static_cast<LONG>(kLDAPClientFailed);
        DWORD n = 0;
        for (std::size_t i = 0; i + 1 < len && n < size; i += 2, ++n) {
            int hi = Hex(text[i]), lo = Hex(text[i + 1]);
            if (hi < 0 || lo < 0) return static_cast<LONG>(kLDAPClientFailed);
            buf[n] = static_cast<BYTE>(hi * 16 + lo);
        }
        *got = n;
        return 0;
    }
    LONG GetValue(const char16_t* attr, char16_t* text, DWORD size) override {
        char16_t all[kMaxTextUnits];
        std::uint32_t rc = result.GetValue(attr, all, kMaxTextUnits);
        if (rc != 0) return static_cast<LONG>(rc);
        std::size_t len = std::char_traits<char16_t>::length(all);
        if (len >= size) len = size - 1;  // a longer value is cut
        std::memcpy(text, all, len * sizeof(char16_t));
        text[len] = u'\0';
        return 0;
    }
    CLDAPClientResult result;
};

class LdapClient : public KWtl_CDirClient {
  public:
    LONG Connect() override { return static_cast<LONG>(client_.Connect()); }
    LONG Disconnect() override { return static_cast<LONG>(client_.Disconnect()); }
    std::unique_ptr<KWtl_CDirResult> NewResult() override { return std::make_unique<LdapResult>(); }
    LONG Search(const char16_t* base, const char16_t* filter, const char16_t* const* attrs,
                KWtl_CDirResult* result, const char16_t* const* sort_keys, DWORD size_limit,
                DWORD scope) override {
        auto* r = dynamic_cast<LdapResult*>(result);
        if (r == nullptr) return static_cast<LONG>(kLDAPClientFailed);
        client_.SetSearchRetLimit(size_limit);
        return static_cast<LONG>(
            client_.Search(base, filter, attrs, &r->result, sort_keys, 0, static_cast<int>(scope)));
    }

  private:
    CLDAPClient client_;
};

}  // namespace

KWtl_DirClientFactory KWtl_LdapDirClientFactory() {
    return [] { return std::unique_ptr<KWtl_CDirClient>(new LdapClient); };
}
