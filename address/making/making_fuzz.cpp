// Fuzz target of the module's answers on native addresses: the input, read as
// UTF-16 (cut to 511 characters), goes as an address to the delivery
// information, the location questions, the SMTP and IMAP forms, the keypad and
// dial strings and the validation, and as a number to the dialing
// translations and as keyed digits or a directory number to the address
// making, and as an SMTP address to its resolution, over the standard
// addressing data and an in-memory directory. Every output must end inside its
// 512 units, and a failed resolution must leave the fallback "e" + input.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "address/fake_net_directory.h"
#include "address/making/qxadd_delivery.h"
#include "address/making/qxadd_dial.h"
#include "address/making/qxadd_making.h"
#include "address/making/qxadd_resolve.h"
#include "address/making/qxadd_smtp.h"
#include "address/nad/deca_tree.h"
#include "address/qxadd_handle.h"
#include "directory/client/ldap_client_fake.h"
#include "platform/flt/kwflt.h"
#include "platform/text/text.h"

namespace {

// Opened by the first input and shared by all later ones, so whatever a call leaves in the context
// is still there for the next input.
QXadd_tHandle* g_handle = nullptr;

// Builds the shared state on the first input; later calls return at once. The order matters: the
// network directory is installed before the handle opens, and the location tree comes last because
// it is filled from the records the open handle maps.
void SetUpOnce() {
    static bool done = false;
    if (done) return;
    done = true;
    char dir[] = "/tmp/making_fuzz.XXXXXX";
    if (::mkdtemp(dir) != nullptr) ::setenv("QX_ROOT", dir, 1);
    qx::flt::SetSyslogSinkForTesting([](int, const char*) {});
    // Static because its address is handed over below and calls on later inputs still reach it
    // through CurrentNetworkDirectory.
    static qx::address::testing::FakeNetworkDirectory net;
    net.Standard();
    // Gives location 12 the SMTP code 55 and location 30 the code 67, so that prefix matching has
    // codes to work with at two locations.
    net.codes = {{u"12", u"55", kQXadd_CodeSmtp, 0}, {u"30", u"67", kQXadd_CodeSmtp, 1}};
    qx::address::SetNetworkDirectoryForTest(&net);
    static LDAPClientFake fake;
    // The one directory entry: mailbox 100 with extension 4100 at location 12. Inputs such as
    // "100" or "4100" give the number lookups something to find.
    fake.Put("userid=01000000020000000300000004000000,o=quorvane",
             {{"objectclass", {"QUORVANEENTRY", "QUORVANEUSER"}},
              {"customerid", {"1"}},
              {"locationid", {"12"}},
              {"usermailboxnum", {"100"}},
              {"usermbxnumnopfx", {"100"}},
              {"userextensiondn", {"4100"}},
              {"entrytype", {"8"}},
              {"userid", {"01000000020000000300000004000000"}}});
    if (QXadd_OpenHandle(u"", 1, 1, 2, 3, 4, &g_handle) != 0) std::abort();
    QXadd_tNADContext* ctx = g_handle->context;
    const std::uint32_t n = QXadd_LocationCount(ctx);
    std::uint32_t rows = 0;
    ComputeTreeRows(n, 2 * n, &rows);
    // Enters each location's id as decimal text with its record number, counted from 1, so that a
    // host such as "30" leads to its record. AddToDecaTree returns 0 on failure and puts the
    // reason in st, the reverse of the status-returning calls around it.
    auto fill = [&](const QXadd_tDecaTree& t) -> QXadd_tStatus {
        for (std::uint32_t r = 1; r <= n; ++r) {
            QXadd_tStatus st = 0;
            const std::u16string id = qx::text::FormatUInt(QXadd_LocationRecord(ctx, r)->KTRZLocation);
            if (AddToDecaTree(t, id.c_str(), true, r, 0, &st) == 0) return st;
        }
        return 0;
    };
    if (CreateDecaTree(u"QXadd_LocTree", u"QXadd_LocTree", rows, fill, &ctx->segments[kQXadd_LocTree]) != 0)
        std::abort();
    // Changes the mapped record after the tree is built, which leaves the tree valid because it is
    // keyed by KTRZLocation alone. With the SMTP protocol a location that is not local takes the
    // VPIM branch of QXadd_GetAdrDeliveryInfo.
    auto* loc30 = const_cast<QXadd_tLocationRec*>(QXadd_LocationRecord(ctx, 3));
    loc30->Protocol = kQXadd_ProtocolSMTP;
}

// A buffer of 512 units (empty, the rest filled) with a guard behind it.
struct Out {
    char16_t text[kQXadd_AddressUnits + 8];
    Out() {
        // The filler is not zero, so text written without a terminator runs on through it and is
        // seen by Check.
        for (auto& c : text) c = u'\xfffe';
        text[0] = 0;  // a call that writes nothing leaves it empty
    }
    // Aborts, which the fuzzer records as a crash, in two cases: no terminator within the first
    // 512 units, or a changed guard unit behind them. The longest text accepted is 511 characters.
    void Check(const char* what) const {
        bool ok = qx::text::LengthBounded(text, kQXadd_AddressUnits) < kQXadd_AddressUnits;
        for (std::size_t i = kQXadd_AddressUnits; i < std::size(text); ++i) ok = ok && text[i] == u'\xfffe';
        if (!ok) {
            std::fprintf(stderr, "%s: an output does not end inside its buffer\n", what);
            std::abort();
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SetUpOnce();
    std::u16string in;
    // Joins two bytes to a unit, low byte first: 0x31 0x00 gives "1". An odd last byte is dropped,
    // and a zero unit ends the input because the calls take terminated strings.
    for (std::size_t i = 0; i + 1 < size && in.size() < kQXadd_AddressChars; i += 2) {
        const char16_t c = static_cast<char16_t>(data[i] | data[i + 1] << 8);
        if (c == 0) break;
        in.push_back(c);
    }
    QXadd_tHandle* h = g_handle;
    std::uint32_t type = 0, method = 0;
    {
        // Every call gets new buffers, since the terminator of an earlier output could hide a
        // missing one.
        Out a, b;
        QXadd_GetAdrDeliveryInfo(h, in.c_str(), &type, a.text, b.text, &method);
        a.Check("QXadd_GetAdrDeliveryInfo");
        b.Check("QXadd_GetAdrDeliveryInfo");
    }
    QXadd_IsAddressLocal(h, in.c_str());
    QXadd_IsAddressRemote(h, in.c_str());
    QXadd_IsAddressGR(h, in.c_str());
    QXadd_IsAddressPrime(h, in.c_str());
    QXadd_IsVPIMDesination(h, in.c_str());
    {
        Out a, b;
        QXadd_AddressToSMTP(h, in.c_str(), &type, a.text, b.text);
        a.Check("QXadd_AddressToSMTP");
        b.Check("QXadd_AddressToSMTP");
    }
    for (std::uint32_t fax : {0u, 1u}) {
        Out a, b;
        QXadd_AddressToIMAP(h, in.c_str(), fax, &type, a.text, b.text);
        a.Check("QXadd_AddressToIMAP");
        b.Check("QXadd_AddressToIMAP");
    }
    {
        Out a;
        QXadd_MakeKeypadString(h, in.c_str(), &type, a.text);
        a.Check("QXadd_MakeKeypadString");
    }
    for (std::uint8_t ignore : {0, 1}) {
        Out a;
        QXadd_AddressToDialDNWithIgnoreLoc(h, in.c_str(), ignore, &type, a.text);
        a.Check("QXadd_AddressToDialDNWithIgnoreLoc");
    }
    for (std::uint32_t mode : {0u, 1u, 2u}) {
        Out a;
        // The validation is given the buffer itself, so the input is copied in first; its 511
        // characters at most fit with the terminator.
        qx::text::CopyBounded(a.text, kQXadd_AddressUnits, in);
        QXadd_ValidateAddress(h, mode, a.text);
        a.Check("QXadd_ValidateAddress");
    }
    for (int keep : {0, 1}) {
        // "0u +" makes the second mask unsigned like the first, as the elements of a braced list
        // must share one type.
        for (std::uint32_t mask : {65535u, 0u + (QXadd_ctMailbox | QXadd_ctSMTP)}) {
            Out a;
            int local = 0;
            const QXadd_tStatus rc =
                QXadd_ResolveSMTPAdr(h, in.c_str(), mask, 1, a.text, &type, &local, keep);
            a.Check("QXadd_ResolveSMTPAdr");
            // A 511-character input has a fallback of 512 characters, which does not fit with its
            // terminator; that is why QXadd_eBUFFER_SIZE is exempt below.
            const bool fallback = a.text == u"e" + in && type == QXadd_ctSMTP;
            // Judged only with keep at 0: a failure must leave the fallback, and a success must
            // give a type that the mask allows.
            const bool bad = keep == 0 && ((rc != 0 && rc != QXadd_eBUFFER_SIZE && !fallback) ||
                                           (rc == 0 && (type & mask) == 0));
            if (bad) {
                std::fprintf(stderr, "QXadd_ResolveSMTPAdr: status %u left type %u\n", rc, type);
                std::abort();
            }
        }
    }
    for (std::uint32_t dn_type = 0; dn_type <= 8; ++dn_type) {
        Out a;
        QXadd_MakeDNByType(h, in.c_str(), dn_type, a.text);
        a.Check("QXadd_MakeDNByType");
    }
    {
        Out a, b, c;
        QXadd_DNToDialDN(h, in.c_str(), a.text);
        a.Check("QXadd_DNToDialDN");
        QXadd_MakeNetworkDN(h, in.c_str(), b.text);
        b.Check("QXadd_MakeNetworkDN");
        QXadd_MBoxToNetworkDN(h, in.c_str(), c.text);
        c.Check("QXadd_MBoxToNetworkDN");
    }
    for (std::uint32_t mask : {QXadd_ctAllTypes, 1u, 2u, 128u, 256u, 384u, 1024u, 2048u, 8792u}) {
        Out a;
        QXadd_MakeAddress(h, in.c_str(), kQXadd_MakeFromType, 0, mask, u"relay.example", &type, a.text);
        a.Check("QXadd_MakeAddress");
    }
    for (std::uint32_t dn_type : {0u, 1u, 2u, 4u, 5u, 6u, 8u}) {
        Out a;
        QXadd_MakeAddress(h, in.c_str(), kQXadd_MakeFromDN, dn_type, QXadd_ctAllTypes, nullptr, &type,
                          a.text);
        a.Check("QXadd_MakeAddress");
        Out location;
        std::uint32_t on_server = 0;
        QXadd_GetDNLocation(h, in.c_str(), dn_type, location.text, &on_server);
        // The location is held to its own bound, kQXadd_LocationChars units including the
        // terminator, instead of the 512 of Check.
        if (qx::text::LengthBounded(location.text, kQXadd_LocationChars) >= kQXadd_LocationChars) {
            std::fprintf(stderr, "QXadd_GetDNLocation: the location does not end inside its buffer\n");
            std::abort();
        }
    }
    {
        // Slot k starts at k * kQXadd_SharedDNUnits, with eight guard units after the last slot.
        // Being static, the array keeps the previous input's text and must be refilled each time.
        static char16_t slots[kQXadd_SharedDNMax * kQXadd_SharedDNUnits + 8];
        for (auto& c : slots) c = u'\xfffe';
        std::uint32_t count = 0;
        QXadd_MakeSharedDNAddresses(h, in.c_str(), 8, QXadd_ctAllTypes, slots, &count);
        // The count is tested before the loop uses it, so a wrong count is reported instead of
        // sending the loop past the array.
        bool ok = count <= kQXadd_SharedDNMax;
        for (std::uint32_t k = 0; ok && k < count; ++k)
            ok = qx::text::LengthBounded(slots + k * kQXadd_SharedDNUnits, kQXadd_SharedDNUnits) <
                 kQXadd_SharedDNUnits;
        for (std::size_t i = kQXadd_SharedDNMax * kQXadd_SharedDNUnits; i < std::size(slots); ++i)
            ok = ok && slots[i] == u'\xfffe';
        if (!ok) {
            std::fprintf(stderr, "QXadd_MakeSharedDNAddresses: an output does not end inside its slot\n");
            std::abort();
        }
    }
    for (std::uint32_t kind : {64u, 2u}) {
        Out a, b;
        QXadd_NumToMBox(h, in.c_str(), kind, a.text, b.text);
        a.Check("QXadd_NumToMBox");
        b.Check("QXadd_NumToMBox");
    }
    return 0;
}
