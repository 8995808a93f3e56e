// Fuzz target: the directory client's reading of a server's answers. The
// input after its first octet is what the server sends on a socket pair (then
// it closes its end); the first octet picks the request the client sends (a
// sorted search, an add, a modify or a delete: its low two bits) and, for the
// search, its size limit (1 to 4, or 200: the next three bits) and whether the
// byte limits are small enough for an input to pass them (the top bit). Every
// answer must end the
// request with a status, never a crash, a leak or a hang; the error record of
// a write's result is read for the directory's own code.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "directory/client/ldap_client.h"
#include "directory/client/ldap_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
    // The whole answer goes in before the request: a socket pair buffers far
    // more than the fuzzer's inputs, so neither side waits for the other.
    const std::uint8_t* answer = data + 1;
    std::size_t left = size - 1;
    while (left > 0) {
        ssize_t n = ::write(sv[1], answer, left);
        if (n <= 0) break;
        answer += n;
        left -= static_cast<std::size_t>(n);
    }
    ::shutdown(sv[1], SHUT_WR);
    {
        LDAPClientLimits limits;
        if (data[0] & 0x80) {
            limits.max_entry_bytes = 256;
            limits.max_answer_bytes = 1024;
        }
        std::unique_ptr<LDAPClientConnection> c = WireConnectionOnSocket(sv[0], "o=quorvane", limits);
        std::vector<LDAPClientModification> mods(1);
        mods[0].type = "netwsrvdescr";
        mods[0].values = {"a", "b"};
        switch (data[0] % 4) {
            case 0: {
                LDAPClientSearch s;
                s.base = "o=quorvane";
                s.filter = "(&(objectclass=NETWLOCATION)(locationid>=7 ))";
                s.attributes = {"locationid", "mbxpfx"};
                s.sort_key = "locationid";
                const unsigned limit = (data[0] >> 2) & 7;
                s.size_limit = limit >= 1 && limit <= 4 ? limit : 200;
                std::vector<LDAPClientEntry> entries;
                c->Search(s, &entries);
                break;
            }
            case 1:
                c->Add("netwsrvid=9,o=quorvane", mods, 0);
                break;
            case 2:
                c->Modify("netwsrvid=9,o=quorvane", mods, 0);
                break;
            default:
                c->Delete("netwsrvid=9,o=quorvane", 0);
                break;
        }
        (void)c->Broken();
        (void)LDAPClientUserErrorCode(c->LastDiagnostic());
    }
    ::close(sv[1]);
    return 0;
}
