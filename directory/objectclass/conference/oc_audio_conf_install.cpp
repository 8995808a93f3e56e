// Registers the audio-conference classes with the factory before main runs: linked into qxdirsrv.
#include "directory/objectclass/conference/oc_audio_conf.h"

namespace {

struct InstallConferenceClasses {
    InstallConferenceClasses() { RegisterOcConferenceClasses(); }
} g_install;

}  // namespace
