// Installs the recording back end in place of the SQL back end before main
// runs: linked only into the test program qxdirsrv-recording.
#include "directory/protocol/backends/recording_backend.h"

namespace {

struct InstallRecordingBackEnd {
    InstallRecordingBackEnd() { SetBackEndFactory(RecordingBackEndFactory); }
} g_install;

}  // namespace
