// Test stand-ins for the routing's two neighbours: address services that read
// and change native address texts (type letter, mailbox, "@" host, "|x"
// components) and keep address lists in memory, and a recording message
// library whose messages are header parts with address lists per kind.
// Header-only, test-only.
#pragma once

#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "messaging/transfer/address_seam.h"
#include "messaging/transfer/fake_dir_client.h"
#include "messaging/transfer/routing/msg_store.h"
#include "platform/text/text.h"

// The two vectors run in parallel when filled through AddAddressToList and ResetList. The message
// library's GetAddressList replaces the addresses alone, so do not index flags by address position
// after it.
struct QXadd_tAddressList {
    std::vector<std::u16string> addresses;
    std::vector<std::uint32_t> flags;  // the flags each add was made with
};

namespace qx::transfer::testing {

// A letter's position is its type bit: a is 1, e is 2, n is 4, b is 8, c is 16, m is 64. Moving or
// inserting a letter changes the types of those behind it.
inline constexpr char16_t kTypeLetters[] = u"aenbcdmixlsuoz";

// The loop stops before the terminator, so the first character of an empty address, zero, gives 0
// like an unknown letter. Callers treat 0 as "no type".
inline std::uint32_t TypeBit(char16_t letter) {
    for (int i = 0; kTypeLetters[i] != 0; ++i)
        if (kTypeLetters[i] == letter) return 1u << i;
    return 0;
}

// Takes exactly one bit. A mask of several, such as 3, equals no single position and gives 0.
inline char16_t TypeLetter(std::uint32_t bit) {
    for (int i = 0; kTypeLetters[i] != 0; ++i)
        if ((1u << i) == bit) return kTypeLetters[i];
    return 0;
}

// An unknown component gives 0. SetComponent refuses it; GetComponent and RemoveComponent go on
// with it and find no match, since no character of an address text is zero.
inline char16_t ComponentLetter(std::uint32_t component) {
    static const std::map<std::uint32_t, char16_t> letters = {
        {0x40, u'g'},    {0x80, u's'},    {0x100, u't'},   {0x200, u'c'},   {0x400, u'm'},
        {0x800, u'l'},   {0x1000, u'p'},  {0x2000, u'r'},  {0x4000, u'f'},  {0x8000, u'u'},
        {0x10000, u'x'}, {0x20000, u'n'}, {0x40000, u'a'}, {0x80000, u'k'}, {0x100000, u'i'}};
    auto it = letters.find(component);
    return it == letters.end() ? 0 : it->second;
}

// The local server's own record (server "id", broadcasts sent and received),
// which every routing call reads before its first address; added to
// "dir" unless it holds it already.
inline void AddLocalServer(FakeDirectory& dir, unsigned id = 1) {
    const std::u16string text = qx::text::FormatUInt(id);
    // A record counts as present when both attributes have a value and the first ones match. A
    // second call with the same id adds nothing, while another id adds a second server: 2 gives
    // srv2 and srv2.example.
    for (const DirEntry& e : dir.entries) {
        const auto* c = e.Find(u"objectclass");
        const auto* n = e.Find(u"netwsrvid");
        if (c != nullptr && n != nullptr && !c->empty() && !n->empty() && c->front() == u"NETWSRV" &&
            n->front() == text)
            return;
    }
    dir.Add({{u"objectclass", {u"NETWSRV"}},
             {u"netwsrvid", {text}},
             {u"customerid", {u"1"}},
             {u"netwsrvname", {u"srv" + text}},
             {u"netwsrvfqdn", {u"srv" + text + u".example"}},
             {u"netwbdcstsend", {u"1"}},
             {u"netwbdcstreceive", {u"1"}}});
}

// Works on texts such as "m4711@20|gAnn|sLee": one type letter, the mailbox, "@" and the host,
// then components of one letter and a value. The part before the first bar is the base. Tests set
// the public fields beforehand and read the recorded ones afterwards.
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
    // Keyed by the host part of an address. A host that is not in here makes GetDeliveryInfo (for
    // the types that need a location) and IsAddressLocal answer 55515.
    std::map<std::u16string, Location> locations;
    std::uint32_t partner_id = 0;
    std::u16string partner_name;
    std::vector<std::u16string> made;  // addresses made from directory records
    SystemInfo system{1, 1, u"bc", u"gbc"};
    std::uint32_t system_status = 0;
    std::map<std::uint32_t, std::pair<std::u16string, std::uint32_t>> smtp;  // server -> (FQDN, location)

    // The record is filled in before the status is returned, so a failing status still comes with
    // data.
    std::uint32_t GetSystemInfo(void*, SystemInfo* out) override {
        *out = system;
        return system_status;
    }
    // The text is taken as it is and gets the letter in front: type 64 with "4711@20" gives
    // "m4711@20". A type that is not one known bit fails and leaves the output alone.
    std::uint32_t MakeAddress(void*, const char16_t* text, std::uint32_t type, std::u16string* out) override {
        char16_t letter = TypeLetter(type);
        if (letter == 0) return 55502;
        *out = std::u16string(1, letter) + text;
        return 0;
    }
    // Exchanges the first character, so the address must already carry a type letter. An empty
    // address has none to exchange and is refused.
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
        // Positions count from 1. Zero is tested by itself because position - 1 would wrap around
        // below.
        if (position == 0 || position > list->addresses.size()) return 55510;
        *out = list->addresses[position - 1];
        return 0;
    }
    // The pointer comes by value, so the caller's copy still holds the old address afterwards;
    // FreeList clears it. Both accept null and lower live_lists for real lists alone.
    std::uint32_t DestroyList(QXadd_tAddressList* list) override {
        if (list != nullptr) --live_lists;
        delete list;
        return 0;
    }
    // Rebuilds the text from the base and the components that stay. Removing 0x40 from
    // "m4711@20|gAnn|sLee" leaves "m4711@20|sLee". An address without that component comes back
    // unchanged, also with 0.
    std::uint32_t RemoveComponent(const char16_t* address, std::uint32_t component,
                                  std::u16string* out) override {
        std::u16string a(address);
        char16_t letter = ComponentLetter(component);
        std::u16string result = a.substr(0, a.find(u'|'));
        // p stands on a bar and end on the next one. For the last component end is npos, which
        // takes the rest of the text and then ends the loop.
        for (std::size_t p = a.find(u'|'); p != std::u16string::npos;) {
            std::size_t end = a.find(u'|', p + 1);
            std::u16string item = a.substr(p, end == std::u16string::npos ? std::u16string::npos : end - p);
            if (!(item.size() > 1 && item[1] == letter)) result += item;
            p = end;
        }
        *out = result;
        return 0;
    }
    // The letters e, a, x and u are settled by the letter alone; the others need their host in
    // locations. For example, m at a host that is not local and has protocol 2 gets method 4 and
    // the server number as destination.
    std::uint32_t GetDeliveryInfo(void*, const char16_t* address, DeliveryInfo* out) override {
        *out = DeliveryInfo{};
        out->type = TypeBit(address[0]);
        if (out->type == 0) return 55502;
        std::u16string mailbox, host;
        // The statuses are not looked at: GetComponent empties its output before anything can
        // fail, so a part that is absent is simply empty here.
        GetComponent(address, kAddressComponentMailbox, &mailbox);
        GetComponent(address, kAddressComponentHost, &host);
        out->destination = mailbox;
        const char16_t letter = address[0];
        if (letter == u'e') {
            // Type e normally gets method 7; these two mailbox names get 8. Both keep the host as
            // destination id.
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
        // Success with the method that the fresh DeliveryInfo holds; no location is looked up.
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
            // Letters c, d, m, l and s arrive here. A local host wins over whatever protocol its
            // location names.
            default:
                if (l.local) {
                    out->method = 1;
                } else {
                    // Protocols other than 1 and 2 fall to method 8, which is addressed by FQDN,
                    // so the server number set above is overwritten.
                    out->method = l.protocol == 2 ? 4 : l.protocol == 1 ? 6 : 8;
                    if (out->method == 8) out->destination_id = l.fqdn;
                }
        }
        return 0;
    }
    // Answer and status share one return value: 1 local, 0 not local, 55507 no host, 55515 unknown
    // host. A caller that tests for non-zero would take the errors for "local".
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
        // An extension is addressed by the callback number instead of the mailbox. Entry type 64
        // with callback number 3301, location 20 and given name Ann gives "i3301@20|gAnn".
        char16_t letter = m.entry_type == 256 ? u'c' : m.entry_type == 64 ? u'i' : u'm';
        *address =
            std::u16string(1, letter) + (letter == u'i' ? m.callback_dn : m.mailbox) + u"@" + m.location;
        // Empty names add no component, and the given name comes before the surname, so the
        // resulting text can be compared exactly.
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
    // Reads component u, 32 hex digits taken in pairs in written order: "0123..." starts with the
    // bytes 0x01 and 0x23. A component that is absent or of another length fails before uuid is
    // touched.
    std::uint32_t GetUuidFromAdr(const char16_t* address, std::uint8_t uuid[16]) override {
        std::u16string text;
        if (GetComponent(address, 0x8000, &text) != 0 || text.size() != 32) return 55507;
        for (int i = 0; i < 16; ++i)
            uuid[i] = static_cast<std::uint8_t>(qx::text::ParseUInt(text.substr(2 * i, 2), 16).value_or(0));
        return 0;
    }

    std::uint32_t GetComponent(const char16_t* address, std::uint32_t component,
                               std::u16string* out) override {
        // Copied before the output is emptied, so address may point into *out.
        std::u16string a(address);
        std::size_t bar = a.find(u'|');
        // The host sign is searched in the base alone, so an "@" inside a component value is not
        // taken for it.
        std::u16string base = a.substr(0, bar);
        std::size_t at = base.find(u'@');
        out->clear();
        if (base.empty()) return 55501;
        // Leaves out the type letter: in "m4711@20" the "@" is at 5, so 4 characters from position
        // 1 give "4711". Without a host the rest of the base is the mailbox.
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
        // The first component with the letter wins. In "m4711@20|gAnn|sLee" the g component has
        // its bar at 8 and the next bar at 13, so 13 - 8 - 2 = 3 characters give "Ann".
        for (std::size_t p = bar; p != std::u16string::npos && p + 1 < a.size(); p = a.find(u'|', p + 1)) {
            if (a[p + 1] == letter) {
                std::size_t end = a.find(u'|', p + 1);
                *out = a.substr(p + 2, end == std::u16string::npos ? std::u16string::npos : end - p - 2);
                return 0;
            }
        }
        return 55507;
    }
    // On failure the type is written too, as 0.
    std::uint32_t GetType(void*, const char16_t* address, std::uint32_t* type) override {
        *type = TypeBit(address[0]);
        return *type == 0 ? 55502 : 0;
    }
    // Refuses each call with 55501 and leaves the outputs untouched.
    std::uint32_t GetAdrDeliveryInfo(void*, const char16_t*, std::uint32_t, void*, void*, void*) override {
        return 55501;
    }
    std::uint32_t SetComponent(const char16_t* address, std::uint32_t component, const char16_t* value,
                               std::u16string* out) override {
        // Tested first, so a forced failure leaves *out as it was.
        if (set_status != 0) return set_status;
        std::u16string a(address);
        // The host sits in the base, not behind a bar, so it is handled apart. Setting 21 on
        // "m4711@20|gAnn" gives "m4711@21|gAnn"; a base without "@" gets one appended.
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
        // A component that exists is replaced where it stands, which keeps the order of the
        // others; one that is absent goes to the end. If the letter occurs twice, both get the new
        // value.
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
    std::uint32_t gr_configured = 0;
    std::uint32_t IsGRConfigured(std::uint32_t* configured) override {
        *configured = gr_configured;
        return 0;
    }
    int live_lists = 0;                     // lists made by CreateList and not yet destroyed
    std::uint32_t create_status = 0;        // non-zero: CreateList fails with it
    std::vector<std::u16string> validated;  // addresses given to ValidateAddress
    std::uint32_t ValidateAddress(void*, std::uint32_t, const char16_t* address) override {
        // Accepts each address and keeps it, so a test can see which ones were handed over and in
        // what order.
        validated.emplace_back(address);
        return 0;
    }
    // SMTP addresses and the native address each resolves to.
    std::map<std::u16string, std::u16string> smtp_addresses;
    std::uint32_t ResolveSMTPAdr(void*, const char16_t* smtp, std::uint32_t, std::uint32_t,
                                 std::u16string* address, std::uint32_t* type, std::uint32_t* local_host,
                                 std::uint32_t) override {
        // Looked up by the exact text, case included. The type follows from the first letter of
        // the native address stored for it.
        auto it = smtp_addresses.find(smtp);
        if (it == smtp_addresses.end()) return 55502;
        *address = it->second;
        *type = TypeBit(it->second[0]);
        *local_host = 0;
        return 0;
    }
    std::uint32_t CreateList(QXadd_tAddressList** list) override {
        // A failed create hands out null and does not count in live_lists. FreeList and
        // DestroyList take that null, so a caller's clean-up path can run unchanged.
        if (create_status != 0) {
            *list = nullptr;
            return create_status;
        }
        *list = new QXadd_tAddressList;
        ++live_lists;
        return 0;
    }
    void FreeList(QXadd_tAddressList** list) override {
        if (*list != nullptr) --live_lists;
        delete *list;
        *list = nullptr;
    }
    std::uint32_t ResetList(QXadd_tAddressList* list) override {
        // Both vectors are emptied together, or the flags would no longer line up with the
        // addresses added next.
        list->addresses.clear();
        list->flags.clear();
        return 0;
    }
    // Duplicates are compared on the base (type, mailbox, host) without case.
    std::uint32_t AddAddressToList(QXadd_tAddressList* list, const char16_t* address,
                                   std::uint32_t flags) override {
        if (add_status != 0) return add_status;
        // Drops the components and lowers A to Z alone, so "m4711@20|gAnn" and "M4711@20|gBob"
        // count as the same address.
        auto base = [](std::u16string s) {
            s = s.substr(0, s.find(u'|'));
            for (char16_t& c : s)
                if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
            return s;
        };
        // Bit 1 of the flags asks for the duplicate check. A duplicate then gives 55521 and the
        // list stays as it was; without the bit, equal addresses are stored side by side.
        if ((flags & 1) != 0)
            for (const auto& a : list->addresses)
                if (base(a) == base(address)) return 55521;
        list->addresses.emplace_back(address);
        list->flags.push_back(flags);
        return 0;
    }
    // An empty list (55508) is told apart from one with no match (55510). The mask may hold
    // several bits, and list order decides: 64 | 16 finds the first m or c address, whichever
    // comes first.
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
    // Message and part handles are plain pointers to a Message cast to the handle types; a part
    // handle is its message's pointer. That works because the map and the list below keep their
    // elements in place when others are added.
    struct Message {
        std::map<std::uint32_t, std::vector<std::u16string>> lists;
        bool has_header = true;
        // For the notifications and the expansion:
        std::u16string folder, name;
        std::uint32_t client_tags = 0;
        std::uint16_t type = 1, sub_type = 0;
        QXmsg_tHeader header{};
        std::vector<std::u16string> parts;      // what each part is ("header", "audio", ...)
        std::vector<std::u16string> fax_pages;  // the pages a fax batch names
        std::uint8_t mode = 0;
        // Set by CreateMessage; it makes CloseMessage file or drop the message.
        bool created = false;
    };
    std::map<std::u16string, std::map<std::u16string, Message>> folders;
    // In call order, with failed calls included, because Enter writes the name down before it
    // decides the result.
    std::vector<std::string> calls;
    // An entry here holds for each call of that name until it is removed, while fail_nth strikes
    // once.
    std::map<std::string, std::int32_t> fail;  // call name -> status it answers
    // Non-zero: the call with this number (from 1, over every call that can
    // fail) answers 55301.
    int fail_nth = 0;
    // Counts while fail_nth is set and is not reset by itself, so a test that runs several rounds
    // on one library must set it back to 0.
    int counted = 0;
    QXmsg_tFolderEnv last_env{};
    // Folders, messages and parts together; open_parts counts the parts once more. Zero at the end
    // shows that each handle was given back.
    int open_handles = 0;
    int open_parts = 0;
    std::list<Message> pending;      // created and not yet deposited or discarded
    std::vector<Message> deposited;  // the agent's box, in deposit order
    int next_name = 1;

    // Finds or creates: a second Add with the same names returns the same message with its
    // contents. The reference stays valid while other messages are added.
    Message& Add(const std::u16string& folder, const std::u16string& name) {
        Message& m = folders[folder][name];
        m.folder = folder;
        m.name = name;
        if (m.parts.empty()) m.parts.push_back(u"header");
        return m;
    }

    std::int32_t OpenFolder(const char16_t* path, const QXmsg_tFolderEnv* env,
                            QXmsg_tFolderHandle** folder) override {
        *folder = nullptr;
        if (std::int32_t rc = Enter("OpenFolder")) return rc;
        // Kept before the folder is looked up, so the environment can be checked for an unknown
        // folder as well. A null environment leaves the last one.
        if (env != nullptr) last_env = *env;
        auto it = folders.find(path);
        if (it == folders.end()) return 55302;
        *folder = reinterpret_cast<QXmsg_tFolderHandle*>(new std::u16string(path));
        ++open_handles;
        return 0;
    }
    std::int32_t CloseFolder(QXmsg_tFolderHandle** folder) override {
        // Written down directly and not through Enter, so closing cannot be made to fail and does
        // not move the fail_nth count.
        calls.push_back("CloseFolder");
        delete reinterpret_cast<std::u16string*>(*folder);
        *folder = nullptr;
        --open_handles;
        return 0;
    }
    std::int32_t OpenMessage(QXmsg_tFolderHandle* folder, const char16_t* name, std::uint8_t mode,
                             QXmsg_tMessageHandle** message) override {
        *message = nullptr;
        if (std::int32_t rc = Enter("OpenMessage")) return rc;
        // The folder handle is a heap copy of the path, freed by CloseFolder; messages are found
        // again through that path.
        auto& f = folders[*reinterpret_cast<std::u16string*>(folder)];
        auto it = f.find(name);
        if (it == f.end()) return 55305;
        it->second.mode = mode;
        *message = reinterpret_cast<QXmsg_tMessageHandle*>(&it->second);
        ++open_handles;
        return 0;
    }
    std::int32_t CloseMessage(QXmsg_tMessageHandle** message, std::uint8_t discard) override {
        // A discarding close is recorded under its own name, so tests can tell the two apart in
        // calls.
        std::string name = discard == 0 ? "CloseMessage" : "CloseMessageDiscard";
        calls.push_back(name);
        if (*message == nullptr) return 55304;
        auto* m = reinterpret_cast<Message*>(*message);
        if (m->created) {
            // A created message closed without discard is filed in its folder.
            Message copy = *m;
            // The message is copied first because Forget destroys the element m points to. A filed
            // copy keeps its created mark; when it is opened and closed later, Forget finds
            // nothing pending and the message is written back over itself.
            Forget(m);
            if (discard == 0) folders[copy.folder][copy.name] = copy;
        }
        *message = nullptr;
        --open_handles;
        return 0;
    }
    std::int32_t CreateMessage(QXmsg_tFolderHandle* folder, char16_t* name, std::uint16_t type,
                               std::uint16_t sub_type, QXmsg_tMessageHandle** message) override {
        *message = nullptr;
        if (std::int32_t rc = Enter("CreateMessage")) return rc;
        Message m;
        m.folder = *reinterpret_cast<std::u16string*>(folder);
        // An empty name gets the next of N1, N2, ... which is written back to the caller, so the
        // name buffer must have room for it and its terminator.
        m.name = name[0] != 0 ? std::u16string(name) : u"N" + qx::text::FormatUInt(next_name++);
        if (name[0] == 0) std::memcpy(name, m.name.c_str(), (m.name.size() + 1) * sizeof(char16_t));
        m.type = type;
        m.sub_type = sub_type;
        // False until CreatePart makes a header part, so GetNextPart finds nothing in a fresh
        // message.
        m.has_header = false;
        m.created = true;
        m.mode = 1;
        // The handle must be the address of the list's element, not of the local m, which ends
        // with this call. The message reaches its folder on closing.
        pending.push_back(m);
        *message = reinterpret_cast<QXmsg_tMessageHandle*>(&pending.back());
        ++open_handles;
        return 0;
    }
    std::int32_t CreatePart(QXmsg_tMessageHandle* message, std::int16_t, std::uint32_t content_type,
                            std::int16_t, std::uint16_t* number, QXmsg_tPartHandle** part) override {
        *part = nullptr;
        if (std::int32_t rc = Enter("CreatePart")) return rc;
        auto* m = reinterpret_cast<Message*>(message);
        // A created part is not entered in part_opens, so CopyPart and OpenPart do not see it as
        // open. Its number is the part count after adding, 1 for the first.
        if (content_type == QXmsg_ctHeader) m->has_header = true;
        m->parts.push_back(content_type == QXmsg_ctHeader ? u"header" : u"part");
        *number = static_cast<std::uint16_t>(m->parts.size());
        *part = reinterpret_cast<QXmsg_tPartHandle*>(message);
        ++open_handles;
        ++open_parts;
        return 0;
    }
    // Does the same as the NoWrite form below; the two differ in the name recorded and looked up
    // in fail, so a test can tell which one was used.
    std::int32_t SetAddressList(QXmsg_tPartHandle* part, std::uint32_t kind,
                                QXadd_tAddressList* list) override {
        if (std::int32_t rc = Enter("SetAddressList")) return rc;
        return Store(part, kind, list);
    }
    std::int32_t SetAddressListNoWrite(QXmsg_tPartHandle* part, std::uint32_t kind,
                                       QXadd_tAddressList* list) override {
        if (std::int32_t rc = Enter("SetAddressListNoWrite")) return rc;
        return Store(part, kind, list);
    }
    std::int32_t SetHandleTag(QXmsg_tMessageHandle* message, std::uint8_t set, std::uint32_t tag) override {
        if (std::int32_t rc = Enter("SetHandleTag")) return rc;
        auto* m = reinterpret_cast<Message*>(message);
        // Sets or clears the bits of tag and leaves the other tags alone.
        m->client_tags = set != 0 ? (m->client_tags | tag) : (m->client_tags & ~tag);
        return 0;
    }
    std::int32_t QueryMessageHandle(QXmsg_tMessageHandle* message, QXmsg_tMsgData* data) override {
        if (std::int32_t rc = Enter("QueryMessageHandle")) return rc;
        auto* m = reinterpret_cast<Message*>(message);
        *data = QXmsg_tMsgData{};
        data->clientTags = m->client_tags;
        // A copy, so that filling in the type does not change the stored header. The type comes
        // from the message's own field, whatever the header holds.
        QXmsg_tHeader h = m->header;
        h.msgType = m->type;
        std::memcpy(data->header, &h, sizeof h);
        // Stops one short of the array, whose last character stays zero from the reset above; a
        // longer name is cut.
        for (std::size_t i = 0; i < m->name.size() && i + 1 < QXmsg_kNameChars; ++i)
            data->name[i] = m->name[i];
        return 0;
    }
    std::int32_t GetHeader(QXmsg_tPartHandle* part, QXmsg_tHeader* header) override {
        if (std::int32_t rc = Enter("GetHeader")) return rc;
        *header = reinterpret_cast<Message*>(part)->header;
        return 0;
    }
    std::int32_t SetHeaderNoWrite(QXmsg_tPartHandle* part, const QXmsg_tHeader* header) override {
        if (std::int32_t rc = Enter("SetHeaderNoWrite")) return rc;
        reinterpret_cast<Message*>(part)->header = *header;
        return 0;
    }
    std::int32_t ChangeMode(QXmsg_tMessageHandle* message, std::uint8_t mode) override {
        if (std::int32_t rc = Enter("ChangeMode")) return rc;
        reinterpret_cast<Message*>(message)->mode = mode;
        return 0;
    }
    std::int32_t CopyPart(QXmsg_tMessageHandle* source, std::uint16_t, std::uint16_t,
                          QXmsg_tMessageHandle* destination) override {
        if (std::int32_t rc = Enter("CopyPart")) return rc;
        if (open_parts_of(source) != 0) return 55308;  // the library refuses an open part
        auto* d = reinterpret_cast<Message*>(destination);
        // Leaves a text mark in place of content: tests read from parts which message's header was
        // copied, and in what order.
        d->parts.push_back(u"copy of header of " + reinterpret_cast<Message*>(source)->name);
        return 0;
    }
    std::int32_t Attach(QXmsg_tMessageHandle* destination, const char16_t* source_name, std::int16_t,
                        std::uint8_t, std::uint32_t, std::int16_t) override {
        if (std::int32_t rc = Enter("Attach")) return rc;
        auto* d = reinterpret_cast<Message*>(destination);
        // The source is looked up in the destination's own folder. Its parts are listed as
        // "name:part", for example "N1:header", and the source message stays where it is.
        auto& f = folders[d->folder];
        auto it = f.find(source_name);
        if (it == f.end()) return 55305;
        for (const auto& p : it->second.parts) d->parts.push_back(it->second.name + u":" + p);
        return 0;
    }
    std::int32_t AttachFax(QXmsg_tMessageHandle* destination, const char16_t* fax_name) override {
        if (std::int32_t rc = Enter("AttachFax")) return rc;
        auto* d = reinterpret_cast<Message*>(destination);
        auto it = folders[d->folder].find(fax_name);
        if (it == folders[d->folder].end()) return 55305;
        // One part per page, in batch order. A batch without pages adds nothing and still
        // succeeds.
        for (const auto& p : it->second.fax_pages) d->parts.push_back(u"fax:" + p);
        return 0;
    }
    // As the library's, the deposit takes the handle over, also when it fails.
    std::int32_t DepositToMTA(QXmsg_tMessageHandle** message) override {
        auto* m = reinterpret_cast<Message*>(*message);
        if (std::int32_t rc = Enter("DepositToMTA")) {
            Forget(m);
            *message = nullptr;
            --open_handles;
            return rc;
        }
        // Copied before Forget destroys a pending message. One opened from a folder is not
        // pending, so it also stays in its folder.
        deposited.push_back(*m);
        Forget(m);
        *message = nullptr;
        --open_handles;
        return 0;
    }
    void ReadyPartFilter(QXmta_tPartFilter* filter, std::uint32_t content_type) override {
        calls.push_back("ReadyPartFilter");
        *filter = QXmta_tPartFilter{content_type, 1};
    }
    std::int32_t GetNextPart(QXmsg_tMessageHandle* message, QXmta_tPartFilter* filter,
                             std::uint16_t* number) override {
        if (std::int32_t rc = Enter("GetNextPart")) return rc;
        auto* m = reinterpret_cast<Message*>(message);
        // The search yields at most one part, the header with number 1. That moves next to 2, so
        // the following call answers 55311 and ends a caller's loop.
        if (!m->has_header || filter->content_type != QXmsg_ctHeader || filter->next != 1) return 55311;
        *number = filter->next++;
        return 0;
    }
    void EndPartSearch(QXmta_tPartFilter*) override { calls.push_back("EndPartSearch"); }
    std::int32_t OpenPart(QXmsg_tMessageHandle* message, std::uint16_t, QXmsg_tPartHandle** part) override {
        *part = nullptr;
        if (std::int32_t rc = Enter("OpenPart")) return rc;
        // One open header part per message: a second open before ClosePart fails, as does a
        // CopyPart from that message.
        if (open_parts_of(message) != 0) return 55308;
        *part = reinterpret_cast<QXmsg_tPartHandle*>(message);
        ++open_handles;
        ++open_parts;
        ++part_opens[reinterpret_cast<Message*>(message)];
        return 0;
    }
    std::int32_t ClosePart(QXmsg_tPartHandle** part) override {
        calls.push_back("ClosePart");
        if (*part == nullptr) return 55304;
        // Looked up with find because parts made by CreatePart have no entry here. An entry is
        // erased at zero, so the map holds messages with an open part and no others.
        auto it = part_opens.find(reinterpret_cast<Message*>(*part));
        if (it != part_opens.end() && --it->second == 0) part_opens.erase(it);
        *part = nullptr;
        --open_handles;
        --open_parts;
        return 0;
    }
    std::int32_t GetAddressList(QXmsg_tPartHandle* part, std::uint32_t kind,
                                QXadd_tAddressList* list) override {
        // Emptied before a failure can be returned, so no addresses of an earlier read remain. A
        // kind without a list answers QXmsg_kListEmpty, not 0.
        list->addresses.clear();
        if (std::int32_t rc = Enter("GetAddressList")) return rc;
        auto* m = reinterpret_cast<Message*>(part);
        auto it = m->lists.find(kind);
        if (it == m->lists.end()) return QXmsg_kListEmpty;
        list->addresses = it->second;
        return 0;
    }

    // AppData as 8-bit text, as the library keeps it.
    static std::string AppText(const std::uint8_t* area) {
        std::string t;
        for (int i = 0; i < 255 && area[i] != 0; ++i) t.push_back(static_cast<char>(area[i]));
        return t;
    }
    static std::int32_t PutApp(std::uint8_t* area, std::uint8_t* length, const std::string& text) {
        // 254 characters at most, so the last of the 255 bytes stays zero. A text of 255 is
        // refused with area and length unchanged.
        if (text.size() > 254) return QXmsg_kLibraryAbsent;  // "AppData overflow"
        // The whole area is cleared first, or a shorter text would be followed by the rest of the
        // longer one before it.
        std::memset(area, 0, 255);
        std::memcpy(area, text.data(), text.size());
        *length = static_cast<std::uint8_t>(text.size());
        return 0;
    }
    // Finds the token anywhere in the text, not just at its start.
    std::int32_t FindPrefix(const std::uint8_t* area, const char16_t* token, std::uint32_t* found) override {
        if (std::int32_t rc = Enter("FindPrefix")) return rc;
        *found = AppText(area).find(qx::text::ToUtf8(token)) != std::string::npos ? 1 : 0;
        return 0;
    }
    std::int32_t AddPrefix(std::uint8_t* area, std::uint8_t* length, const char16_t* token) override {
        if (std::int32_t rc = Enter("AddPrefix")) return rc;
        std::string t = AppText(area), k = qx::text::ToUtf8(token);
        // The token goes to the end of the text. One that is already there is left alone with
        // success, so repeated calls do not make the text grow.
        return t.find(k) != std::string::npos ? 0 : PutApp(area, length, t + k);
    }
    std::int32_t AddPrefixTcs(std::uint8_t* area, std::uint8_t* length, const char16_t* token,
                              const char16_t* text) override {
        if (std::int32_t rc = Enter("AddPrefixTcs")) return rc;
        // No check for an existing token here: a second call appends token and text again.
        return PutApp(area, length, AppText(area) + qx::text::ToUtf8(token) + qx::text::ToUtf8(text));
    }
    std::int32_t AddPrefixNum(std::uint8_t* area, std::uint8_t* length, const char16_t* token,
                              std::uint32_t number) override {
        if (std::int32_t rc = Enter("AddPrefixNum")) return rc;
        std::string t = AppText(area), k = qx::text::ToUtf8(token);
        // The check looks at the token without its number, so the first number stays: after token
        // "k" with 1, adding "k" with 2 leaves "k1".
        return t.find(k) != std::string::npos ? 0 : PutApp(area, length, t + k + std::to_string(number));
    }
    std::int32_t AddStrToFront(std::uint8_t* area, std::uint8_t* length, const char16_t* text) override {
        if (std::int32_t rc = Enter("AddStrToFront")) return rc;
        // What is already there moves back; if both together exceed 254 characters, nothing
        // changes.
        return PutApp(area, length, qx::text::ToUtf8(text) + AppText(area));
    }
    // Writes 18 characters: the underscore, 16 hex digits with the high half first, and the
    // terminator. High 1 and low 0x2A give "_000000010000002A".
    void MsgIdToHexStr(QXmsg_tMsgId id, char16_t* text) override {
        static const char16_t hex[] = u"0123456789ABCDEF";
        text[0] = u'_';
        std::uint64_t v = (static_cast<std::uint64_t>(id.high) << 32) | id.low;
        for (int i = 0; i < 16; ++i) text[1 + i] = hex[(v >> (60 - 4 * i)) & 0xF];
        text[17] = 0;
    }

  private:
    std::map<Message*, int> part_opens;  // opened header parts per message
    int open_parts_of(QXmsg_tMessageHandle* message) {
        auto it = part_opens.find(reinterpret_cast<Message*>(message));
        return it == part_opens.end() ? 0 : it->second;
    }
    // Matches by address, so a message that is not pending is left alone. After a match m points
    // to a destroyed element, which is why callers copy it beforehand.
    void Forget(Message* m) {
        for (auto it = pending.begin(); it != pending.end(); ++it)
            if (&*it == m) {
                pending.erase(it);
                return;
            }
    }
    std::int32_t Store(QXmsg_tPartHandle* part, std::uint32_t kind, QXadd_tAddressList* list) {
        // Kinds run from 0 to 12. A null or empty list removes the kind, so a later GetAddressList
        // answers "empty" and not an empty success; the flags are not kept.
        if (kind > 12) return 55322;
        auto* m = reinterpret_cast<Message*>(part);
        if (list == nullptr || list->addresses.empty())
            m->lists.erase(kind);
        else
            m->lists[kind] = list->addresses;
        return 0;
    }
    // Callers leave at once on a non-zero result, before they change any message. With fail_nth =
    // 3 the third counted call fails whatever its name; calls before and after it go by the fail
    // map.
    std::int32_t Enter(const std::string& name) {
        calls.push_back(name);
        if (fail_nth != 0 && ++counted == fail_nth) return QXmsg_kLibraryAbsent;
        auto it = fail.find(name);
        return it == fail.end() ? 0 : it->second;
    }
};

}  // namespace qx::transfer::testing
