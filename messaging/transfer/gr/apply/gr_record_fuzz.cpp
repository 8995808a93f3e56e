// Fuzz target: any text as a partner's GR message. The harness refuses it or
// reads it into a record, which the object-class table hands to its handlers
// on the recording directory client. Whatever the record holds, no attribute
// outside its class's allow-list (or the few the handlers add themselves)
// reaches the directory, and no entry name or filter takes an unescaped value.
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
#include "messaging/transfer/gr/apply/qxmta_gr_dispatch.h"
#include "platform/flt/kwflt.h"
#include "platform/text/text.h"

namespace {

using namespace qx::transfer;

QXmta_tStatus NoPre(std::uint32_t, const std::u16string&, const std::u16string&, const std::u16string&) {
    return 0;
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
        for (const auto& a : w.attributes)
            if (!gr::IsAllowedGRAttribute(object_class, a) && !AddedByHandler(object_class, a)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::string root = [] {
        char dir[] = "/tmp/gr_record_fuzz.XXXXXX";
        if (::mkdtemp(dir) != nullptr) ::setenv("QX_ROOT", dir, 1);
        qx::flt::SetSyslogSinkForTesting([](int, const char*) {});
        gr::SetGRPreHandler(NoPre);
        return std::string(dir);
    }();
    // The handlers' reports pile up in the root's event log: keep it small.
    static unsigned runs = 0;
    if (++runs % 2000 == 0) ::unlink((root + "/log/events.log").c_str());
    const std::u16string text =
        qx::text::FromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
    _QXmta_GRObjectRecord record;
    if (!gr::testing::ParseGRMessage(text, u"3", &record, nullptr)) return 0;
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
    return 0;
}
