// A test program over the address module's SMTP mapping and personal lists on
// the root of QX_ROOT, for the end-to-end tests against qxdirsrv. Handles open
// at LOCATION for customer 1 with the user USER (32 hex digits of the
// directory's userid, or "-" for none).
//
//   smtp_probe resolve LOCATION USER TEXT MASK KEEP   "RC ADDRESS TYPE LOCAL"
//   smtp_probe smtp LOCATION USER ADDRESS             "RC LOCAL HOST" of QXadd_AddressToSMTP
//   smtp_probe imap LOCATION USER ADDRESS FAX         "RC LOCAL HOST" of QXadd_AddressToIMAP
//   smtp_probe gr LOCATION ADDRESS NUMBER             "RC" of QXadd_ValidateGRAddress
//   smtp_probe writepdl OWNER NUMBER NAME MEMBER...   "RC COUNT"
//   smtp_probe readpdl OWNER NUMBER                   "RC NAME COUNT", then "member ADDRESS" lines
//   smtp_probe deletepdl OWNER NUMBER                 "RC"
//   smtp_probe churn LOCATION THREADS SECONDS TEXT=WANT...
//       THREADS threads resolve each TEXT and classify its address for SECONDS;
//       every answer must be one of the "|"-separated WANT forms
//       ("ADDRESS/METHOD"); prints "calls N wrong M", then "wrong TEXT GOT" and
//       "seen TEXT GOT" lines.
//   smtp_probe rebuild LOCATION TIMES                 rebuilds the addressing data TIMES times

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "address/gr_config.h"
#include "address/making/qxadd_delivery.h"
#include "address/making/qxadd_pdl.h"
#include "address/making/qxadd_smtp.h"
#include "address/qxadd_handle.h"
#include "address/qxadd_list.h"
#include "platform/text/text.h"
#include "platform/uuid/uuid.h"

namespace {

using qx::text::FromUtf8;
using qx::text::ToUtf8;

// Takes exactly 32 characters, two per byte, so "1f" at the front gives out[0] = 0x1f. On a false
// return, out may already hold the bytes before the bad pair.
bool Hex16(const char* text, std::uint8_t out[16]) {
    if (std::strlen(text) != 32) return false;
    for (int i = 0; i < 16; ++i) {
        char byte[3] = {text[2 * i], text[2 * i + 1], 0};
        char* end = nullptr;
        out[i] = static_cast<std::uint8_t>(std::strtoul(byte, &end, 16));
        // strtoul stops at the first character that is no hex digit, so a pair such as "4g" ends
        // one short and fails here.
        if (end != byte + 2) return false;
    }
    return true;
}

// Returns a handle that the caller must close, or null for a malformed USER or a refused open.
// Only the refused open prints a line. A pending GR read is reported, but the handle is still
// returned.
QXadd_tHandle* Open(const char* location, const char* user) {
    std::uint32_t w[4] = {};
    std::uint8_t bytes[16] = {};
    if (std::strcmp(user, "-") != 0) {
        if (!Hex16(user, bytes)) return nullptr;
        // The bytes go into the four words in memory order, without swapping, so the word values
        // depend on the byte order of the host. For "-" the words stay zero.
        std::memcpy(w, bytes, sizeof(w));
    }
    QXadd_tHandle* h = nullptr;
    const QXadd_tStatus rc = QXadd_OpenHandle(FromUtf8(location).c_str(), 1, w[0], w[1], w[2], w[3], &h);
    if (rc != 0) std::printf("open %u\n", rc);
    // The partner forms need the GR answer, which the module reads in the background.
    if (rc == 0 && !QXadd_ProcessGRConfig(true)->WaitForFirstRead(120000))
        std::printf("gr first read pending\n");
    return rc == 0 ? h : nullptr;
}

// Leaves *owner untouched when the text is not 32 hex digits.
bool Owner(const char* text, UUID* owner) {
    std::uint8_t bytes[16];
    if (!Hex16(text, bytes)) return false;
    *owner = UuidFromBytes(bytes);
    return true;
}

// An empty value would remove a column from the space-separated answer, so it prints as "-".
std::string Field(const std::string& s) {
    return s.empty() ? "-" : s;
}

// One resolution and classification as "ADDRESS/METHOD" (or "RC:ADDRESS").
std::string Answer(QXadd_tHandle* h, const std::u16string& text) {
    char16_t out[kQXadd_AddressUnits];
    std::uint32_t type = 0;
    int local = 0;
    const QXadd_tStatus rc = QXadd_ResolveSMTPAdr(h, text.c_str(), 65535, 0, out, &type, &local, 0);
    if (rc != 0) return std::to_string(rc) + ":" + ToUtf8(out);
    char16_t id[kQXadd_AddressUnits], dest[kQXadd_AddressUnits];
    std::uint32_t method = 0;
    const QXadd_tStatus d = QXadd_GetAdrDeliveryInfo(h, out, &type, id, dest, &method);
    // A failed classification gives "ADDRESS/rcN", so it cannot be taken for a method number and a
    // WANT form can still name it.
    if (d != 0) return ToUtf8(out) + "/rc" + std::to_string(d);
    return ToUtf8(out) + "/" + std::to_string(method);
}

// Each thread works on a handle of its own, while the request list, the counters and the answer
// sets are shared. The exit code is 0 even when answers were wrong, so the caller has to read the
// printed counts. An argument without "=" gives 2 before a thread starts.
int Churn(int argc, char** argv) {
    const char* location = argv[2];
    const int threads = std::atoi(argv[3]);
    const double seconds = std::atof(argv[4]);
    struct Want {
        std::u16string text;
        std::vector<std::string> forms;
    };
    std::vector<Want> wants;
    for (int i = 5; i < argc; ++i) {
        const std::string arg = argv[i];
        // The first "=" splits the argument, so TEXT cannot contain one but a WANT form can.
        const auto eq = arg.find('=');
        if (eq == std::string::npos) return 2;
        Want w{FromUtf8(arg.substr(0, eq)), {}};
        std::string rest = arg.substr(eq + 1);
        // For "x/1|y/2" the first pass finds the bar at 3 and stores "x/1", and the second starts
        // at 4, finds no bar and stores "y/2". With no bar left, the huge length is cut by substr
        // at the end of the string.
        for (std::size_t at = 0;;) {
            const auto bar = rest.find('|', at);
            w.forms.push_back(rest.substr(at, bar - at));
            if (bar == std::string::npos) break;
            at = bar + 1;
        }
        wants.push_back(std::move(w));
    }
    std::atomic<long> calls{0}, wrong{0};
    // Guards seen and answered. The two counters are atomic and need no lock.
    std::mutex mu;
    std::vector<std::string> seen;
    std::set<std::string> answered;
    // Fixed before the threads start, so the time a thread spends opening its handle comes off its
    // share of SECONDS.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop changes it. The other locals are captured by
        // reference and live until the joins below.
        pool.emplace_back([&, t] {
            QXadd_tHandle* h = Open(location, "-");
            if (h == nullptr) {
                // A thread without a handle counts as one wrong answer but as no call, and adds no
                // "wrong TEXT GOT" line.
                wrong++;
                return;
            }
            // Starting at t makes the threads begin at different texts. The modulus below needs at
            // least one request, which main ensures by asking for six arguments.
            for (std::size_t i = t; std::chrono::steady_clock::now() < end; ++i) {
                const Want& w = wants[i % wants.size()];
                const std::string got = Answer(h, w.text);
                calls++;
                bool ok = false;
                for (const auto& f : w.forms) ok = ok || f == got;
                {
                    // The inner block releases the mutex before the wrong-answer branch locks it
                    // again; std::mutex is not recursive, so holding it there would hang the
                    // thread.
                    std::lock_guard<std::mutex> g(mu);
                    answered.insert(ToUtf8(w.text) + " " + got);
                }
                if (!ok) {
                    wrong++;
                    std::lock_guard<std::mutex> g(mu);
                    // Keeps at most 20 wrong answers, repeats included, while the wrong counter
                    // goes on counting.
                    if (seen.size() < 20) seen.push_back(ToUtf8(w.text) + " " + got);
                }
            }
            QXadd_CloseHandle(&h);
        });
    }
    // After the joins no thread touches the shared containers, so they are read without the lock.
    for (auto& th : pool) th.join();
    std::printf("calls %ld wrong %ld\n", calls.load(), wrong.load());
    for (const auto& s : seen) std::printf("wrong %s\n", s.c_str());
    for (const auto& s : answered) std::printf("seen %s\n", s.c_str());
    return 0;
}

}  // namespace

// Exit code 2 means a bad command line, 1 that a handle or list could not be made, and 0 that the
// request ran. The module's own status is printed, not returned.
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string cmd = argv[1];
    if (cmd == "resolve" && argc == 7) {
        QXadd_tHandle* h = Open(argv[2], argv[3]);
        if (h == nullptr) return 1;
        char16_t out[kQXadd_AddressUnits];
        std::uint32_t type = 0;
        int local = 0;
        // Base 0 lets MASK be written in decimal or, with 0x in front, in hex.
        const QXadd_tStatus rc = QXadd_ResolveSMTPAdr(
            h, FromUtf8(argv[4]).c_str(), static_cast<std::uint32_t>(std::strtoul(argv[5], nullptr, 0)), 0,
            out, &type, &local, std::atoi(argv[6]));
        std::printf("%u %s %u %d\n", rc, Field(ToUtf8(out)).c_str(), type, local);
        QXadd_CloseHandle(&h);
        return 0;
    }
    if ((cmd == "smtp" && argc == 5) || (cmd == "imap" && argc == 6)) {
        QXadd_tHandle* h = Open(argv[2], argv[3]);
        if (h == nullptr) return 1;
        char16_t local[kQXadd_AddressUnits], host[kQXadd_AddressUnits];
        std::uint32_t type = 0;
        const std::u16string address = FromUtf8(argv[4]);
        // The two calls take their output buffers in opposite order, host first for SMTP and local
        // first for IMAP; the answer prints local first for both.
        const QXadd_tStatus rc =
            cmd == "smtp"
                ? QXadd_AddressToSMTP(h, address.c_str(), &type, host, local)
                : QXadd_AddressToIMAP(h, address.c_str(), static_cast<std::uint32_t>(std::atoi(argv[5])),
                                      &type, local, host);
        std::printf("%u %s %s\n", rc, Field(ToUtf8(local)).c_str(), Field(ToUtf8(host)).c_str());
        QXadd_CloseHandle(&h);
        return 0;
    }
    if (cmd == "gr" && argc == 5) {
        QXadd_tHandle* h = Open(argv[2], "-");
        if (h == nullptr) return 1;
        std::printf("%u\n", QXadd_ValidateGRAddress(h, FromUtf8(argv[3]).c_str(), FromUtf8(argv[4]).c_str()));
        QXadd_CloseHandle(&h);
        return 0;
    }
    if (cmd == "writepdl" && argc >= 5) {
        QXadd_tPDL pdl{};
        // The owner is parsed before the list is created, so this early return has nothing to
        // destroy.
        if (!Owner(argv[2], &pdl.owner)) return 2;
        pdl.number = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
        qx::text::CopyBounded(pdl.name, kQXadd_PDLNameUnits, FromUtf8(argv[4]));
        QXadd_tAddressList* list = nullptr;
        if (QXadd_CreateAddressList(&list) != 0) return 1;
        for (int i = 5; i < argc; ++i) {
            std::uint16_t pos = 0;
            const QXadd_tStatus a =
                QXadd_AddAddressToList(FromUtf8(argv[i]).c_str(), QXadd_kAddAsGiven, list, &pos);
            // A refused member is reported and left out, and the list is still written with the
            // others.
            if (a != 0) std::printf("add %s %u\n", argv[i], a);
        }
        const QXadd_tStatus rc = QXadd_WritePDL(list, &pdl, 0);
        std::printf("%u %u\n", rc, pdl.member_count);
        QXadd_DestroyAddressList(&list);
        return 0;
    }
    if (cmd == "readpdl" && argc == 4) {
        QXadd_tPDL pdl{};
        if (!Owner(argv[2], &pdl.owner)) return 2;
        // Owner and number are filled in before the read to select the list; the rest of pdl
        // starts zeroed.
        pdl.number = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
        QXadd_tAddressList* list = nullptr;
        if (QXadd_CreateAddressList(&list) != 0) return 1;
        const QXadd_tStatus rc =
            QXadd_ReadPDLByPDLNumber(kQXadd_PDLReadRecord | kQXadd_PDLReadMembers, list, &pdl);
        std::printf("%u %s %u\n", rc, Field(ToUtf8(pdl.name)).c_str(), pdl.member_count);
        QXadd_tAddressFilter filter;
        QXadd_ReadyAddressFilter(&filter);
        char16_t address[kQXadd_AddressUnits];
        // The position starts at 0 and is handed back to each call. The first nonzero status ends
        // the loop.
        std::uint16_t pos = 0;
        while (QXadd_GetNextAddress(list, &filter, address, &pos) == 0)
            std::printf("member %s\n", ToUtf8(address).c_str());
        QXadd_DestroyAddressList(&list);
        return 0;
    }
    if (cmd == "deletepdl" && argc == 4) {
        UUID owner{};
        if (!Owner(argv[2], &owner)) return 2;
        std::printf("%u\n", QXadd_DeletePDL(
                                owner, static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)), 0));
        return 0;
    }
    if (cmd == "churn" && argc >= 6) return Churn(argc, argv);
    if (cmd == "rebuild" && argc == 4) {
        QXadd_tHandle* h = Open(argv[2], "-");
        if (h == nullptr) return 1;
        const int times = std::atoi(argv[3]);
        // The initializer sets only the first word; the other seven are zero.
        std::uint32_t change[8] = {0xFFFFFFFFu};
        int failed = 0;
        // A failed rebuild is counted and the loop goes on, so the two printed numbers cover all
        // TIMES attempts.
        for (int i = 0; i < times; ++i)
            if (QXadd_UpdateNetwkTable(h, change) != 0) ++failed;
        std::printf("rebuilt %d failed %d\n", times, failed);
        QXadd_CloseHandle(&h);
        return 0;
    }
    // Reached for an unknown command and for a known one with the wrong number of arguments.
    return 2;
}
