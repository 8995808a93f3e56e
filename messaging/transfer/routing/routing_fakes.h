// Test stand-ins for the routing's two neighbours: address services that read
// and change native address texts (type letter, mailbox, "@" host, "|x"
// components) and keep address lists in memory, and a recording message
// library whose messages are header parts with address lists per kind.
// Header-only, test-only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "messaging/transfer/address_seam.h"
#include "messaging/transfer/routing/msg_store.h"
#include "platform/text/text.h"

struct QXadd_tAddressList {
    std::vector<std::u16string> addresses;
    std::vector<std::uint32_t> flags;  // the flags each add was made with
};

namespace qx::transfer::testing {

inline constexpr char16_t kTypeLetters[] = u"aenbcdmixlsuoz";

inline std::uint32_t TypeBit(char16_t letter) {
    for (int i = 0; kTypeLetters[i] != 0; ++i)
        if (kTypeLetters[i] == letter) return 1u << i;
    return 0;
}

inline char16_t TypeLetter(std::uint32_t bit) {
    for (int i = 0; kTypeLetters[i] != 0; ++i)
        if ((1u << i) == bit) return kTypeLetters[i];
    return 0;
}

inline char16_t ComponentLetter(std::uint32_t component) {
    static const std::map<std::uint32_t, char16_t> letters = {
        {0x40, u'g'},    {0x80, u's'},    {0x100, u't'},   {0x200, u'c'},   {0x400, u'm'},
        {0x800, u'l'},   {0x1000, u'p'},  {0x2000, u'r'},  {0x4000, u'f'},  {0x8000, u'u'},
        {0x10000, u'x'}, {0x20000, u'n'}, {0x40000, u'a'}, {0x80000, u'k'}, {0x100000, u'i'}};
    auto it = letters.find(component);
    return it == letters.end() ? 0 : it->second;
}

class FakeAddresses : public AddressServices {
  public:
    std::uint32_t add_status = 0;  // non-zero: every list add fails with it
    std::uint32_t set_status = 0;  // non-zero: every SetComponent fails with it

    // The network: locations by number, with their server and protocol.
    struct Location {
        bool local = false;
        std::uint32_t server = 0;
        std::uint32_t protocol = 2;  // 2: method 4, 1: method 6, 4: method 8 (SMTP)
        std::u16string fqdn;
    };
    std::map<std::u16string, Location> locations;
    std::uint32_t partner_id = 0;
    std::u16string partner_name;
    std::vector<std::u16string> made;  // addresses made from directory records
    SystemInfo system{1, 1, u"bc", u"gbc"};
    std::uint32_t system_status = 0;
    std::map<std::uint32_t, std::pair<std::u16string, std::uint32_t>> smtp;  // server -> (FQDN, location)

    std::uint32_t GetSystemInfo(void*, SystemInfo* out) override {
        *out = system;
        return system_status;
    }
    std::uint32_t MakeAddress(void*, const char16_t* text, std::uint32_t type, std::u16string* out) override {
        char16_t letter = TypeLetter(type);
        if (letter == 0) return 55502;
        *out = std::u16string(1, letter) + text;
        return 0;
    }
    std::uint32_t SetType(const char16_t* address, std::uint32_t type, std::u16string* out) override {
        char16_t letter = TypeLetter(type);
        if (letter == 0 || address[0] == 0) return 55502;
        *out = address;
        (*out)[0] = letter;
        return 0;
    }
    std::uint32_t GetSMTPInfo(void*, std::uint32_t server_id, std::u16string* fqdn,
                              std::uint32_t* location) override {
        auto it = smtp.find(server_id);
        if (it == smtp.end()) return 55507;
        *fqdn = it->second.first;
        *location = it->second.second;
        return 0;
    }

    std::uint32_t ListSize(QXadd_tAddressList* list) override {
        return static_cast<std::uint32_t>(list->addresses.size());
    }
    std::uint32_t GetAddressAt(QXadd_tAddressList* list, std::uint32_t position,
                               std::u16string* out) override {
        if (position == 0 || position > list->addresses.size()) return 55510;
        *out = list->addresses[position - 1];
        return 0;
    }
    std::uint32_t DestroyList(QXadd_tAddressList* list) override {
        delete list;
        return 0;
    }
    std::uint32_t RemoveComponent(const char16_t* address, std::uint32_t component,
                                  std::u16string* out) override {
        std::u16string a(address);
        char16_t letter = ComponentLetter(component);
        std::u16string result = a.substr(0, a.find(u'|'));
        for (std::size_t p = a.find(u'|'); p != std::u16string::npos;) {
            std::size_t end = a.find(u'|', p + 1);
            std::u16string item = a.substr(p, end == std::u16string::npos ? std::u16string::npos : end - p);
            if (!(item.size() > 1 && item[1] == letter)) result += item;
            p = end;
        }
        *out = result;
        return 0;
    }
    std::uint32_t GetDeliveryInfo(void*, const char16_t* address, DeliveryInfo* out) override {
        *out = DeliveryInfo{};
        out->type = TypeBit(address[0]);
        if (out->type == 0) return 55502;
        std::u16string mailbox, host;
        GetComponent(address, kAddressComponentMailbox, &mailbox);
        GetComponent(address, kAddressComponentHost, &host);
        out->destination = mailbox;
        const char16_t letter = address[0];
        if (letter == u'e') {
            out->method = (mailbox == u"QV-GR-Partner" || mailbox == u"QV-NAN-Agent") ? 8 : 7;
            out->destination_id = host;
            return 0;
        }
        if (letter == u'a') {
            out->method = 5;
            out->destination_id = host;
            return 0;
        }
        if (letter == u'x') {
            out->method = 9;
            return 0;
        }
        if (letter == u'u') return 0;
        auto it = locations.find(host);
        if (it == locations.end()) return 55515;
        const Location& l = it->second;
        out->destination_id = qx::text::FormatUInt(l.server);
        switch (letter) {
            case u'b':
                out->method = 2;
                break;
            case u'o':
            case u'n':
                out->method = 3;
                break;
            case u'z':
                out->method = 11;
                break;
            case u'i':
                out->method = 9;
                break;
            default:
                if (l.local) {
                    out->method = 1;
                } else {
                    out->method = l.protocol == 2 ? 4 : l.protocol == 1 ? 6 : 8;
                    if (out->method == 8) out->destination_id = l.fqdn;
                }
        }
        return 0;
    }
    std::uint32_t IsAddressLocal(void*, const char16_t* address) override {
        std::u16string host;
        if (GetComponent(address, kAddressComponentHost, &host) != 0) return 55507;
        auto it = locations.find(host);
        if (it == locations.end()) return 55515;
        return it->second.local ? 1 : 0;
    }
    // Entry type 256: a shared list c; 64: an extension i; 512: b; else a mailbox m.
    std::uint32_t MakeAddressFromDR(void*, const DirMember& m, std::u16string* address,
                                    std::uint32_t* type) override {
        char16_t letter = m.entry_type == 256 ? u'c' : m.entry_type == 64 ? u'i' : u'm';
        *address =
            std::u16string(1, letter) + (letter == u'i' ? m.callback_dn : m.mailbox) + u"@" + m.location;
        if (!m.given_name.empty()) *address += u"|g" + m.given_name;
        if (!m.surname.empty()) *address += u"|s" + m.surname;
        *type = TypeBit(letter);
        made.push_back(*address);
        return 0;
    }
    std::uint32_t GetGrPartnerInfo(void*, std::uint32_t* id, std::u16string* name) override {
        *id = partner_id;
        *name = partner_name;
        return 0;
    }
    std::uint32_t GetUuidFromAdr(const char16_t* address, std::uint8_t uuid[16]) override {
        std::u16string text;
        if (GetComponent(address, 0x8000, &text) != 0 || text.size() != 32) return 55507;
        for (int i = 0; i < 16; ++i)
            uuid[i] = static_cast<std::uint8_t>(qx::text::ParseUInt(text.substr(2 * i, 2), 16).value_or(0));
        return 0;
    }

    std::uint32_t GetComponent(const char16_t* address, std::uint32_t component,
                               std::u16string* out) override {
        std::u16string a(address);
        std::size_t bar = a.find(u'|');
        std::u16string base = a.substr(0, bar);
        std::size_t at = base.find(u'@');
        out->clear();
        if (base.empty()) return 55501;
        if (component == kAddressComponentMailbox) {
            *out = base.substr(1, at == std::u16string::npos ? std::u16string::npos : at - 1);
            return 0;
        }
        if (component == kAddressComponentHost) {
            if (at == std::u16string::npos) return 55507;
            *out = base.substr(at + 1);
            return 0;
        }
        char16_t letter = ComponentLetter(component);
        for (std::size_t p = bar; p != std::u16string::npos && p + 1 < a.size(); p = a.find(u'|', p + 1)) {
            if (a[p + 1] == letter) {
                std::size_t end = a.find(u'|', p + 1);
                *out = a.substr(p + 2, end == std::u16string::npos ? std::u16string::npos : end - p - 2);
                return 0;
            }
        }
        return 55507;
    }
    std::uint32_t GetType(void*, const char16_t* address, std::uint32_t* type) override {
        *type = TypeBit(address[0]);
        return *type == 0 ? 55502 : 0;
    }
    std::uint32_t GetAdrDeliveryInfo(void*, const char16_t*, std::uint32_t, void*, void*, void*) override {
        return 55501;
    }
    std::uint32_t SetComponent(const char16_t* address, std::uint32_t component, const char16_t* value,
                               std::u16string* out) override {
        if (set_status != 0) return set_status;
        std::u16string a(address);
        if (component == kAddressComponentHost) {
            std::size_t bar = a.find(u'|');
            std::u16string base = a.substr(0, bar);
            std::u16string rest = bar == std::u16string::npos ? std::u16string() : a.substr(bar);
            *out = base.substr(0, base.find(u'@')) + u"@" + value + rest;
            return 0;
        }
        char16_t letter = ComponentLetter(component);
        if (letter == 0) return 55503;
        std::u16string result = a.substr(0, a.find(u'|'));
        bool replaced = false;
        for (std::size_t p = a.find(u'|'); p != std::u16string::npos;) {
            std::size_t end = a.find(u'|', p + 1);
            std::u16string item = a.substr(p, end == std::u16string::npos ? std::u16string::npos : end - p);
            if (item.size() > 1 && item[1] == letter) {
                item = std::u16string(u"|") + letter + value;
                replaced = true;
            }
            result += item;
            p = end;
        }
        if (!replaced) result += std::u16string(u"|") + letter + value;
        *out = result;
        return 0;
    }
    std::uint32_t CreateList(QXadd_tAddressList** list) override {
        *list = new QXadd_tAddressList;
        return 0;
    }
    void FreeList(QXadd_tAddressList** list) override {
        delete *list;
        *list = nullptr;
    }
    std::uint32_t ResetList(QXadd_tAddressList* list) override {
        list->addresses.clear();
        list->flags.clear();
        return 0;
    }
    // Duplicates are compared on the base (type, mailbox, host) without case.
    std::uint32_t AddAddressToList(QXadd_tAddressList* list, const char16_t* address,
                                   std::uint32_t flags) override {
        if (add_status != 0) return add_status;
        auto base = [](std::u16string s) {
            s = s.substr(0, s.find(u'|'));
            for (char16_t& c : s)
                if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
            return s;
        };
        if ((flags & 1) != 0)
            for (const auto& a : list->addresses)
                if (base(a) == base(address)) return 55521;
        list->addresses.emplace_back(address);
        list->flags.push_back(flags);
        return 0;
    }
    std::uint32_t FindFirstOfTypes(QXadd_tAddressList* list, std::uint32_t mask,
                                   std::u16string* out) override {
        if (list->addresses.empty()) return 55508;
        for (const auto& a : list->addresses)
            if ((TypeBit(a[0]) & mask) != 0) {
                *out = a;
                return 0;
            }
        return 55510;
    }
};

// Messages of folders: each one header part with address lists per kind.
class FakeMsgLibrary : public CQXmtaMsgLibrary {
  public:
    struct Message {
        std::map<std::uint32_t, std::vector<std::u16string>> lists;
        bool has_header = true;
    };
    std::map<std::u16string, std::map<std::u16string, Message>> folders;
    std::vector<std::string> calls;
    std::map<std::string, std::int32_t> fail;  // call name -> status it answers
    QXmsg_tFolderEnv last_env{};
    int open_handles = 0;

    std::int32_t OpenFolder(const char16_t* path, const QXmsg_tFolderEnv* env,
                            QXmsg_tFolderHandle** folder) override {
        *folder = nullptr;
        if (std::int32_t rc = Enter("OpenFolder")) return rc;
        if (env != nullptr) last_env = *env;
        auto it = folders.find(path);
        if (it == folders.end()) return 55302;
        *folder = reinterpret_cast<QXmsg_tFolderHandle*>(new std::u16string(path));
        ++open_handles;
        return 0;
    }
    std::int32_t CloseFolder(QXmsg_tFolderHandle** folder) override {
        Enter("CloseFolder");
        delete reinterpret_cast<std::u16string*>(*folder);
        *folder = nullptr;
        --open_handles;
        return 0;
    }
    std::int32_t OpenMessage(QXmsg_tFolderHandle* folder, const char16_t* name, std::uint8_t,
                             QXmsg_tMessageHandle** message) override {
        *message = nullptr;
        if (std::int32_t rc = Enter("OpenMessage")) return rc;
        auto& f = folders[*reinterpret_cast<std::u16string*>(folder)];
        auto it = f.find(name);
        if (it == f.end()) return 55305;
        *message = reinterpret_cast<QXmsg_tMessageHandle*>(&it->second);
        ++open_handles;
        return 0;
    }
    std::int32_t CloseMessage(QXmsg_tMessageHandle** message, std::uint8_t discard) override {
        Enter(discard == 0 ? "CloseMessage" : "CloseMessageDiscard");
        *message = nullptr;
        --open_handles;
        return 0;
    }
    void ReadyPartFilter(QXmta_tPartFilter* filter, std::uint32_t content_type) override {
        Enter("ReadyPartFilter");
        *filter = QXmta_tPartFilter{content_type, 1};
    }
    std::int32_t GetNextPart(QXmsg_tMessageHandle* message, QXmta_tPartFilter* filter,
                             std::uint16_t* number) override {
        if (std::int32_t rc = Enter("GetNextPart")) return rc;
        auto* m = reinterpret_cast<Message*>(message);
        if (!m->has_header || filter->content_type != QXmsg_ctHeader || filter->next != 1) return 55311;
        *number = filter->next++;
        return 0;
    }
    void EndPartSearch(QXmta_tPartFilter*) override { Enter("EndPartSearch"); }
    std::int32_t OpenPart(QXmsg_tMessageHandle* message, std::uint16_t, QXmsg_tPartHandle** part) override {
        *part = nullptr;
        if (std::int32_t rc = Enter("OpenPart")) return rc;
        *part = reinterpret_cast<QXmsg_tPartHandle*>(message);
        ++open_handles;
        return 0;
    }
    std::int32_t ClosePart(QXmsg_tPartHandle** part) override {
        Enter("ClosePart");
        *part = nullptr;
        --open_handles;
        return 0;
    }
    std::int32_t GetAddressList(QXmsg_tPartHandle* part, std::uint32_t kind,
                                QXadd_tAddressList* list) override {
        list->addresses.clear();
        if (std::int32_t rc = Enter("GetAddressList")) return rc;
        auto* m = reinterpret_cast<Message*>(part);
        auto it = m->lists.find(kind);
        if (it == m->lists.end()) return QXmsg_kListEmpty;
        list->addresses = it->second;
        return 0;
    }

  private:
    std::int32_t Enter(const std::string& name) {
        calls.push_back(name);
        auto it = fail.find(name);
        return it == fail.end() ? 0 : it->second;
    }
};

}  // namespace qx::transfer::testing
