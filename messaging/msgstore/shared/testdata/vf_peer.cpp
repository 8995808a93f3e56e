// The second process of the view-folder tests: it loads the message store and
// answers one line per command read from standard input.
//   open PATH VIEW FLAGS S0 S1 S2 S3   "rc N"      QXmsg_OpenVF with those session words
//   size                               "size N"    entries of the shared list
//   tag NAME SET TAG                   "rc N"      QXmsg_SetHandleTag on the opened message
//   register                           "rc N"      QXmsg_RegisterCBEnv; records print "rec W0 .. W7"
//   threads                            "threads N" notification threads running
//   lock                               "rc N"      takes the view lock and keeps it
//   close                              "rc N"      QXmsg_CloseFolder
//   quit                                           ends the process
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "messaging/msgstore/core/folder.h"
#include "messaging/msgstore/core/message.h"
#include "messaging/msgstore/msg_callbacks.h"
#include "messaging/msgstore/shared/view_folder.h"
#include "messaging/msgstore/tags/tags.h"
#include "platform/shmdr/qxshmdr.h"
#include "platform/text/text.h"

namespace {

std::mutex g_out;

void Say(const std::string& line) {
    std::lock_guard<std::mutex> g(g_out);
    std::cout << line << std::endl;
}

void OnRecord(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t e,
              std::uint32_t f, std::uint32_t g, std::uint32_t h) {
    std::ostringstream s;
    s << "rec " << a << ' ' << b << ' ' << c << ' ' << d << ' ' << e << ' ' << f << ' ' << g << ' ' << h;
    Say(s.str());
}

}  // namespace

int main() {
    ::alarm(60);  // a peer the test forgot must not outlive it for long
    if (!qx::msgstore::RunLoadStep()) return 2;
    QXmsg_tFolderHandle* folder = nullptr;
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        if (cmd == "open") {
            std::string path, view;
            QXmsg_tFolderEnv env{};
            in >> path >> view >> std::hex >> env.flags >> std::dec >> env.session[0] >> env.session[1] >>
                env.session[2] >> env.session[3];
            std::u16string p = qx::text::FromUtf8(path);
            Say("rc " + std::to_string(QXmsg_OpenVF(p.c_str(), view.c_str(), &env, &folder)));
        } else if (cmd == "size") {
            Say("size " + std::to_string(folder ? QXvf_ListSize(folder->vfView) : 0));
        } else if (cmd == "tag") {
            std::string name;
            unsigned set = 0;
            std::uint32_t tag = 0;
            in >> name >> set >> std::hex >> tag;
            std::u16string n = qx::text::FromUtf8(name);
            QXmsg_tMessageHandle* m = nullptr;
            std::int32_t rc = QXmsg_OpenMessage(folder, n.c_str(), QXmsg_omRead, &m);
            if (rc == 0) rc = QXmsg_SetHandleTag(m, static_cast<std::uint8_t>(set), tag);
            if (m) QXmsg_CloseMessage(&m, 1);
            Say("rc " + std::to_string(rc));
        } else if (cmd == "register") {
            Say("rc " + std::to_string(QXmsg_RegisterCBEnv(OnRecord)));
        } else if (cmd == "threads") {
            Say("threads " + std::to_string(qx::msgstore::testing::NotifyThreadsRunning()));
        } else if (cmd == "lock") {
            Say("rc " + std::to_string(folder ? QXvf_ViewLock(folder->vfView) : -1));
        } else if (cmd == "close") {
            Say("rc " + std::to_string(QXmsg_CloseFolder(&folder)));
        } else if (cmd == "quit") {
            std::_Exit(0);
        } else {
            Say("unknown " + cmd);
        }
    }
    std::_Exit(0);
}
