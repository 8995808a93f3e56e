// Fuzz target: any text as a partner's GR message. The harness refuses it or
// reads it into a record, which the object-class table hands to its handlers
// on the recording directory client, and which then goes whole through the GR
// dispatch (QXmta_AddUpdateUser, as "Add" and as "Update") against a
// directory holding one local user. Whatever the record holds, no attribute
// outside its class's allow-list (or the few the handlers add themselves)
// reaches the directory, and no entry name or filter takes an unescaped value.
//
// An input whose first octet is 0 is a record in raw form instead (RawRecord):
// the fields, names and values as arbitrary UTF-16 units, which the text form
// cannot carry (NULs, lone surrogates, line breaks, "=", missing end marks).
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <unistd.h>

#include "messaging/transfer/fake_dir_client.h"
#include "messaging/transfer/gr/apply/gr_allow.h"
#include "messaging/transfer/gr/apply/gr_message_harness.h"
#include "messaging/transfer/gr/apply/qxmta_gr_add_update.h"
#include "messaging/transfer/gr/apply/qxmta_gr_dispatch.h"
#include "messaging/transfer/gr/apply/qxmta_gr_pdl.h"
#include "platform/flt/kwflt.h"
#include "platform/mta/qxmta.h"
#include "platform/ns/qxns.h"
#include "platform/text/text.h"

namespace {

using namespace qx::transfer;

QXmta_tStatus NoPre(std::uint32_t, const std::u16string&, const std::u16string&, const std::u16string&) {
    return 0;
}

// The address module's door: members and lists are accepted as they come.
class AcceptingPDLs : public gr::GRPDLStore {
  public:
    std::uint32_t MakeAddress(const std::u16string&, const std::uint8_t (&)[16], const std::u16string& text,
                              std::uint32_t, std::u16string* address) override {
        *address = u"m" + text;
        return 0;
    }
    std::uint32_t SetListNumber(const std::u16string& address, const std::u16string& number,
                                std::u16string* out) override {
        *out = address + u"|p" + number;
        return 0;
    }
    std::uint32_t WriteList(const std::uint8_t (&)[16], const gr::GRPersonalList&) override { return 0; }
};

testing::FakeDirectory* g_dispatch_dir = nullptr;
std::unique_ptr<DirClient> DispatchClient() {
    return std::make_unique<testing::FakeDirClient>(g_dispatch_dir);
}

const std::u16string kLocalUser = u"0102030405060708090A0B0C0D0E0F10";

void AddLocalUser(testing::FakeDirectory* dir) {
    dir->Add({{u"objectclass", {u"QUORVANEUSER"}},
              {u"userid", {kLocalUser}},
              {u"mailboxid", {u"77"}},
              {u"usermailboxnum", {u"1000"}},
              {u"locationid", {u"1"}},
              {u"customerid", {u"1"}},
              {u"entrytype", {u"8"}},
              {u"usertimestamp", {u"0500000000000000"}},
              {u"usertimelastmodified", {u"1234"}},
              {u"usermanualresyncstatus", {u"0"}}});
}

bool AddedByHandler(std::u16string_view object_class, std::u16string_view name) {
    if (object_class == u"EMAILACCOUNT") return name == u"emailsrvid" || name == u"mailboxid";
    if (object_class == u"MSGRULE") return name == u"msgruleid";
    if (object_class == u"RNTARGETS") return name == u"rntargetuserid";
    if (object_class == u"QUORVANEUSER")
        return name == u"userpreflanguages" || name == u"usercosid" || name == u"usersmtpmailadr";
    if (object_class == u"SYSCUSTPROF")
        return name == u"grnamesearch" || name == u"grnamesearchpfx" || name == u"grbdcstmbxnum";
    return false;
}

void Check(const std::u16string& object_class,
           const std::vector<testing::FakeDirectory::UpdateRecord>& writes) {
    for (const auto& w : writes)
        // The local user's own entry: its time stamps, or the user put back as it was.
        if (w.name != u"userid=" + kLocalUser)
            for (const auto& a : w.attributes)
                if (!gr::IsAllowedGRAttribute(object_class, a) && !AddedByHandler(object_class, a))
                    std::abort();
}

// Reads a record from raw octets; what the octets run out of stays empty.
class RawRecord {
  public:
    RawRecord(const uint8_t* data, size_t size) : at_(data), end_(data + size) {}

    void Read(_QXmta_GRObjectRecord* r) {
        std::u16string key = Text(64);
        for (char16_t c : key) r->key += static_cast<char>(c);
        r->keysize = Word();
        r->keyversion = Word();
        r->timestamp = (std::uint64_t{Word()} << 32) | Word();
        r->usertimestamp = (std::uint64_t{Word()} << 32) | Word();
        r->usertimelastmodified = Word();
        r->emailsrvlasttimemodified = static_cast<std::int32_t>(Word());
        gr::SetRecordText(r->mailbox, Text(40));
        // The caller's own: the location the message arrived under.
        gr::SetRecordText(r->msglocation, u"3");
        gr::SetRecordText(r->location, Text(40));
        r->custprofid = static_cast<std::int32_t>(Word());
        gr::SetRecordText(r->emailsrvip, Text(20));
        r->operation = static_cast<std::int32_t>(Word());
        // A class the handlers know by its index, or any text.
        const auto classes = gr::GRAllowListClasses();
        std::uint8_t pick = Octet();
        std::u16string object_class = pick < classes.size() ? std::u16string(classes[pick]) : Text(60);
        gr::SetRecordText(r->attributes.szObjectClass, object_class);
        r->attributes.ulEntryNum = Octet();
        const auto allowed = gr::GRAllowedAttributes(object_class);
        for (int lines = Octet() % 64; lines > 0 && at_ < end_; --lines) {
            // A name of the class's allow-list by its index, or any text.
            std::uint8_t shape = Octet();
            std::uint8_t name = Octet();
            r->attributes.attribNames.push_back(name < allowed.size() ? std::u16string(allowed[name])
                                                                      : Text(80));
            for (int values = shape & 3; values > 0; --values)
                r->attributes.attribValues.push_back(Text(300));
            if ((shape & 4) == 0) r->attributes.attribValues.emplace_back(kQXmtaGREndAttrib);
        }
        r->attributes.ulAttribQuantity = static_cast<std::uint32_t>(r->attributes.attribNames.size());
    }

  private:
    std::uint8_t Octet() { return at_ < end_ ? *at_++ : 0; }
    std::uint32_t Word() {
        std::uint32_t w = 0;
        for (int i = 0; i < 4; ++i) w = (w << 8) | Octet();
        return w;
    }
    // A length octet (at most "max" units), then that many units, low octet first.
    std::u16string Text(std::size_t max) {
        std::size_t n = Octet() % (max + 1);
        std::u16string t;
        for (; n > 0 && at_ < end_; --n) {
            char16_t lo = Octet();
            t += static_cast<char16_t>(lo | (Octet() << 8));
        }
        return t;
    }

    const uint8_t* at_;
    const uint8_t* end_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::string root = [] {
        char dir[] = "/tmp/gr_record_fuzz.XXXXXX";
        if (::mkdtemp(dir) != nullptr) ::setenv("QX_ROOT", dir, 1);
        qx::flt::SetSyslogSinkForTesting([](int, const char*) {});
        gr::SetGRPreHandler(NoPre);
        static AcceptingPDLs pdls;
        gr::SetGRPDLStore(&pdls);
        static QXmta_RecordingManualSync sync;
        QXmta_SetManualSyncSource(&sync);
        static qx::spool::RecordingSink agent;
        QXmta_SetSink(&agent);
        static QXns_RecordingLoginQuery login;
        QXns_SetLoginQuery(&login);
        SetDirClientFactory(DispatchClient);
        gr::SetGRAddUpdateWaitMs(1000);
        return std::string(dir);
    }();
    // The handlers' reports pile up in the root's event log: keep it small.
    static unsigned runs = 0;
    if (++runs % 2000 == 0) ::unlink((root + "/log/events.log").c_str());
    _QXmta_GRObjectRecord record;
    if (size > 0 && data[0] == 0) {
        RawRecord(data + 1, size - 1).Read(&record);
    } else {
        const std::u16string text =
            qx::text::FromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
        if (!gr::testing::ParseGRMessage(text, u"3", &record, nullptr)) return 0;
    }
    testing::FakeDirectory dir;
    dir.Add({{u"objectclass", {u"EMAILSERVER"}},
             {u"customerid", {u"1"}},
             {u"emailsrvid", {u"4"}},
             {u"emailsrvip", {u"192.0.2.9"}},
             {u"emailsrvlasttimemodified", {u"5"}}});
    dir.Add({{u"objectclass", {u"NETWSRV"}},
             {u"netwsrvid", {u"2"}},
             {u"customerid", {u"1"}},
             {u"netwsrvfqdn", {u"local.example"}}});
    testing::FakeDirClient client(&dir);
    (void)gr::GRHandleObjectClass(client, u"U1", u"17", record, 0);
    const std::u16string object_class = gr::RecordText(record.attributes.szObjectClass);
    Check(object_class, dir.adds);
    Check(object_class, dir.updates);
    // Every filter the handlers made parses as the fake reads filters: a
    // partner's value never changes a filter's shape.
    std::vector<DirEntry> out;
    const std::vector<std::u16string> filters = dir.filters;  // Search adds to the log
    for (const auto& f : filters)
        if (client.Search(f, {}, {}, &out) == 87) std::abort();

    // The whole dispatch, with every decision the time stamps allow.
    for (const char* action : {"Add", "Update"}) {
        testing::FakeDirectory users = dir;
        users.filters.clear();
        users.adds.clear();
        users.updates.clear();
        users.apply = true;
        AddLocalUser(&users);
        g_dispatch_dir = &users;
        _QXmta_GRObjectRecord copy = record;
        std::int32_t converted = 0;
        (void)QXmta_AddUpdateUser(&copy, action, static_cast<std::int32_t>(record.timestamp % 3), 0,
                                  &converted);
        if (UserReplicationBuffer* b = UserReplicationBuffer::ptrbuf.load()) b->Destroy();
        g_dispatch_dir = nullptr;
        Check(object_class, users.adds);
        Check(object_class, users.updates);
        testing::FakeDirClient check(&users);
        const std::vector<std::u16string> made = users.filters;
        for (const auto& f : made)
            if (check.Search(f, {}, {}, &out) == 87) std::abort();
    }
    return 0;
}
