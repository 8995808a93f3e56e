// Registers the voice-form profiles before main runs: linked into qxdirsrv.
#include "directory/objectclass/voiceform/oc_vf_profile.h"

namespace {

struct InstallVoiceFormClasses {
    InstallVoiceFormClasses() { RegisterOcVoiceFormClasses(); }
} g_install;

}  // namespace
