// A test program over the address making of this root (QX_ROOT), for the
// end-to-end test against qxdirsrv. Reads one request a line from stdin and
// prints one answer a line ("-" stands for an empty text):
//   keyed LOCATION MASK TEXT          QXadd_MakeAddress of keyed digits (no SMTP shortcut)
//   dn LOCATION DNTYPE MASK TEXT      QXadd_MakeAddress of a directory number
//   shared LOCATION DNTYPE MASK TEXT  QXadd_MakeSharedDNAddresses
//   num2mbox TYPE TEXT                QXadd_NumToMBox at the prime location
//   dnloc LOCATION DNTYPE TEXT        QXadd_GetDNLocation
//   rebuild                           QXadd_UpdateNetwkTable (after the directory changed)
// Answers: "STATUS TYPE ADDRESS", "STATUS COUNT ADDRESS ; ADDRESS ...",
// "STATUS MAILBOX LOCATION", "STATUS LOCATION FLAG" and "STATUS".
#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "address/gr_config.h"
#include "address/making/qxadd_dial.h"
#include "address/making/qxadd_resolve.h"
#include "address/qxadd_handle.h"
#include "platform/text/text.h"

namespace {

std::map<std::string, QXadd_tHandle*> g_handles;

QXadd_tHandle* Handle(const std::string& location) {
    auto it = g_handles.find(location);
    if (it != g_handles.end()) return it->second;
    QXadd_tHandle* h = nullptr;
    const std::u16string l = location == "-" ? std::u16string() : qx::text::FromUtf8(location);
    if (QXadd_OpenHandle(l.c_str(), 1, 0, 0, 0, 0, &h) != 0) h = nullptr;
    // The partner rules need the GR answer, which the module reads in the background.
    if (h != nullptr && !QXadd_ProcessGRConfig(true)->WaitForFirstRead(120000))
        std::printf("gr first read pending\n");
    g_handles[location] = h;
    return h;
}

std::u16string Text(const std::string& s) {
    return s == "-" ? std::u16string() : qx::text::FromUtf8(s);
}

std::string Show(const char16_t* s) {
    return s[0] == 0 ? std::string("-") : qx::text::ToUtf8(s);
}

}  // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string op, a, b, c, d;
        in >> op;
        std::ostringstream out;
        if (op == "keyed" && (in >> a >> b >> c)) {
            std::uint32_t type = 0;
            QXadd_tAddress adr[kQXadd_AddressUnits] = {};
            const QXadd_tStatus rc = QXadd_MakeAddress(Handle(a), Text(c).c_str(), kQXadd_MakeFromType, 0,
                                                       std::stoul(b), kQXadd_NoSmtpShortcut, &type, adr);
            out << rc << " " << type << " " << Show(adr);
        } else if ((op == "dn" || op == "shared") && (in >> a >> b >> c >> d)) {
            if (op == "dn") {
                std::uint32_t type = 0;
                QXadd_tAddress adr[kQXadd_AddressUnits] = {};
                const QXadd_tStatus rc = QXadd_MakeAddress(Handle(a), Text(d).c_str(), kQXadd_MakeFromDN,
                                                           std::stoul(b), std::stoul(c), nullptr, &type, adr);
                out << rc << " " << type << " " << Show(adr);
            } else {
                static char16_t slots[kQXadd_SharedDNMax * kQXadd_SharedDNUnits];
                std::uint32_t count = 0;
                const QXadd_tStatus rc = QXadd_MakeSharedDNAddresses(
                    Handle(a), Text(d).c_str(), std::stoul(b), std::stoul(c), slots, &count);
                out << rc << " " << count;
                for (std::uint32_t k = 0; k < count; ++k)
                    out << (k == 0 ? " " : " ; ") << Show(slots + k * kQXadd_SharedDNUnits);
            }
        } else if (op == "num2mbox" && (in >> a >> b)) {
            char16_t mailbox[kQXadd_AddressUnits] = {}, location[kQXadd_AddressUnits] = {};
            const QXadd_tStatus rc =
                QXadd_NumToMBox(Handle("-"), Text(b).c_str(), std::stoul(a), mailbox, location);
            out << rc << " " << Show(mailbox) << " " << Show(location);
        } else if (op == "dnloc" && (in >> a >> b >> c)) {
            char16_t location[kQXadd_LocationChars] = {};
            std::uint32_t flag = 9;
            const QXadd_tStatus rc =
                QXadd_GetDNLocation(Handle(a), Text(c).c_str(), std::stoul(b), location, &flag);
            out << rc << " " << Show(location) << " " << flag;
        } else if (op == "rebuild") {
            const std::uint32_t mask = 1;
            QXadd_tHandle* h = Handle("-");
            out << (h == nullptr ? QXadd_eINVALID_HANDLE : QXadd_UpdateNetwkTable(h, &mask));
        } else {
            out << "bad request";
        }
        std::cout << out.str() << std::endl;
    }
    for (auto& [location, h] : g_handles)
        if (h != nullptr) QXadd_CloseHandle(&h);
    return 0;
}
