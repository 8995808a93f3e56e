// Registers the user class with the factory when the library is loaded,
// without links to an external directory: the in-process directory makes none.
#include "directory/objectclass/user/oc_user.h"

namespace {

struct InstallUserClasses {
    InstallUserClasses() { RegisterOcUserClasses(); }
} g_install;

}  // namespace
