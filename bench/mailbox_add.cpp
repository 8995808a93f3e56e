// mailbox_add: the cost of a mailbox user's add. Against a running directory
// server it adds COUNT type-8 users with their files (the volume chosen by the
// server) and COUNT type-2048 users without, one request at a time on one
// connection, and prints the adds per second of both and their ratio. Then,
// in-process on a temporary root, it times the volume survey of one add with 1
// and with 15 volumes.
//
//   mailbox_add --port PORT --bind-dn DN --password-file FILE [--count N] [--first MAILBOX]
//   mailbox_add --survey-only
//
// The server's root needs its multimedia volumes (qxmmfs create-volume N).
// Exit status: 0, 1 when an add failed or the server cannot be reached, 2 for
// bad arguments.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/ldap_wire.h"
#include "directory/objectclass/user/volume_info.h"
#include "platform/mmfs/mmfs_admin.h"
#include "tests/support/temp_root.h"

namespace {

using qxbench::Tlv;

constexpr std::uint8_t kTagAddRequest = 0x68;
constexpr std::uint8_t kTagAddResponse = 0x69;
constexpr int kSurveyRounds = 200;

struct Options {
    int port = 0;
    std::string bind_dn;
    std::string password;
    int count = 200;
    int first = 20000;
    bool survey_only = false;
};

std::string AddOp(const std::string& dn, const qxbench::Attributes& attrs) {
    std::string list;
    for (const auto& [type, values] : attrs) {
        std::string set;
        for (const std::string& v : values) set += Tlv(0x04, v);
        list += Tlv(0x30, Tlv(0x04, type) + Tlv(0x31, set));
    }
    return Tlv(kTagAddRequest, Tlv(0x04, dn) + Tlv(0x30, list));
}

class Connection {
  public:
    ~Connection() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Open(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    // Sends "op" and returns the result code of its answer (-1 when none came).
    int Call(const std::string& op, std::uint8_t answer_tag) {
        const std::string pdu = qxbench::Message(++id_, op);
        for (std::size_t sent = 0; sent < pdu.size();) {
            ssize_t n = ::send(fd_, pdu.data() + sent, pdu.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return -1;
            sent += static_cast<std::size_t>(n);
        }
        for (;;) {
            qxbench::PduView view;
            const auto frame = qxbench::ParsePdu(buffer_, &view);
            if (frame == qxbench::Frame::kBad) return -1;
            if (frame == qxbench::Frame::kComplete) {
                const int rc = view.op_tag == answer_tag ? qxbench::ResultCode(view.op_content) : -1;
                buffer_.erase(0, view.size);
                return rc;
            }
            char chunk[4096];
            ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return -1;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

  private:
    int fd_ = -1;
    std::int32_t id_ = 0;
    std::string buffer_;
};

// Adds "count" users of "type" from mailbox "first"; the adds per second, or -1 after a failure.
double AddUsers(Connection& c, const char* type, int first, int count, bool files) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        const std::string mailbox = std::to_string(first + i);
        qxbench::Attributes attrs = {{"objectclass", {"quorvaneuser"}},
                                     {"entrytype", {type}},
                                     {"customerid", {"1"}},
                                     {"locationid", {"1"}},
                                     {"usermailboxnum", {mailbox}}};
        if (files) attrs.push_back({"uservolumeignore", {"1"}});
        const int rc =
            c.Call(AddOp("usermailboxnum=" + mailbox + "+locationid=1,o=quorvane", attrs), kTagAddResponse);
        if (rc != 0) {
            std::fprintf(stderr, "mailbox_add: the add of %s (type %s) answered %d\n", mailbox.c_str(), type,
                         rc);
            return -1;
        }
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return count / took.count();
}

// Microseconds of one survey over "volumes" volumes on a temporary root.
double SurveyMicros(int volumes) {
    qx::testing::TempRoot root(qx::testing::MemoryTempBase());
    qx::mmfs::CloseAllVolumes();
    for (int v = 1; v <= volumes; ++v)
        if (!qx::mmfs::CreateVolume(static_cast<std::uint16_t>(v)).ok()) return -1;
    const auto start = std::chrono::steady_clock::now();
    int chosen = 0;
    for (int i = 0; i < kSurveyRounds; ++i) {
        CQXVolumeInfo info;
        chosen += info.Chosen() ? 1 : 0;
    }
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    qx::mmfs::CloseAllVolumes();
    return chosen == kSurveyRounds ? took.count() / kSurveyRounds : -1;
}

int Usage() {
    std::fprintf(
        stderr,
        "usage: mailbox_add --port PORT --bind-dn DN --password-file FILE [--count N] [--first MAILBOX]\n"
        "       mailbox_add --survey-only\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--survey-only") {
            opt.survey_only = true;
        } else if (a == "--port" || a == "--count" || a == "--first") {
            const char* v = value();
            if (v == nullptr) return Usage();
            const int n = std::atoi(v);
            if (n <= 0) return Usage();
            (a == "--port" ? opt.port : a == "--count" ? opt.count : opt.first) = n;
        } else if (a == "--bind-dn") {
            const char* v = value();
            if (v == nullptr) return Usage();
            opt.bind_dn = v;
        } else if (a == "--password-file") {
            const char* v = value();
            if (v == nullptr) return Usage();
            std::ifstream f(v);
            if (!std::getline(f, opt.password)) return Usage();
        } else {
            return Usage();
        }
    }
    if (!opt.survey_only) {
        if (opt.port == 0 || opt.bind_dn.empty()) return Usage();
        Connection c;
        if (!c.Open(opt.port) ||
            c.Call(qxbench::SimpleBindOp(opt.bind_dn, opt.password), qxbench::kTagBindResponse) != 0) {
            std::fprintf(stderr, "mailbox_add: cannot bind on port %d\n", opt.port);
            return 1;
        }
        const double with_files = AddUsers(c, "8", opt.first, opt.count, true);
        if (with_files < 0) return 1;
        const double without = AddUsers(c, "2048", opt.first + opt.count, opt.count, false);
        if (without < 0) return 1;
        std::printf("type-8 adds with files:       %.1f per second\n", with_files);
        std::printf("type-2048 adds without files: %.1f per second\n", without);
        std::printf("ratio (with / without):       %.2f\n", with_files / without);
    }
    for (int volumes : {1, 15}) {
        const double us = SurveyMicros(volumes);
        if (us < 0) {
            std::fprintf(stderr, "mailbox_add: the survey of %d volumes chose none\n", volumes);
            return 1;
        }
        std::printf("volume survey, %2d volume%s:  %.1f us\n", volumes, volumes == 1 ? " " : "s", us);
    }
    return 0;
}
