// The skeleton's callbacks on the server's side, the server thread and the
// program's entry.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "directory/protocol/backends/bei.h"
#include "directory/protocol/server/ske.h"
#include "directory/protocol/server/ske_callbacks.h"
#include "directory/protocol/server/ske_codes.h"
#include "directory/protocol/server/srv_options.h"
#include "directory/protocol/server/srv_server.h"
#include "directory/protocol/server/srv_settings.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

int KWsm_InitServiceVariables(int service_flag, int argc, char16_t** argv) {
    srv_startup()->console = service_flag == 0 ? 1 : 0;
    bei_SetServiceMode(service_flag != 0 ? 1 : 0);
    std::vector<std::vector<char>> buffers;
    std::vector<char*> narrow;
    for (int i = 0; i < argc; ++i) {
        const char16_t* arg = argv[i] ? argv[i] : u"";
        // Room for every UTF-8 form of the argument: at most 3 bytes per unit.
        const std::size_t units = qx::text::Length(arg);
        buffers.emplace_back(units * 3 + 16, '\0');
        if (srv_WideToNarrow(arg, buffers.back().data(), static_cast<int>(buffers.back().size())) != 0)
            tracer(65535, 0, "argument %d could not be converted\n", i);
        narrow.push_back(buffers.back().data());
    }
    narrow.push_back(nullptr);
    srv_parse_options(argc, narrow.data());
    return 0;
}

int KWsm_InitServiceThread(int, KWosa_tThread* thread) {
    return KWosa_ThreadCreate(nullptr, 0, srv_ServerThread, nullptr, 0, thread);
}

int KWsm_ServiceStatusUpdate(unsigned long, const char16_t*) {
    return 0;
}

unsigned long srv_ServerThread(void*) {
    unsigned long exit_code = 0;
    if (srv_main() != 0 || srv_FatalStop()) exit_code = kSrvCallbackException;
    // A start that failed before the daemon was ready must not leave a lengthy
    // start-up waiting for ever: the service main routine only sees this
    // thread's end once it is past that wait.
    ske_SignalStart();
    ske_SignalStop();
    return exit_code;
}

int is_service_mode() {
    return srv_startup()->console == 0 ? 1 : 0;
}

int srv_wmain(int argc, char16_t** argv) {
    QXldpTrace_Init(1);
    return ske_Main(argc, argv);
}
