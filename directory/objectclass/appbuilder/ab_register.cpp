// The creators of the application-builder and custom prompt classes.
#include <new>

#include "directory/objectclass/appbuilder/oc_appbuilder.h"
#include "directory/objectclass/oc_factory.h"

namespace {

// The nothrow form answers null when memory runs out instead of throwing, so the caller of a
// creator must check for it.
CQXBeOcInterface* MakeApp() {
    return new (std::nothrow) CQXBeOcApp();
}
CQXBeOcInterface* MakeAppFile() {
    return new (std::nothrow) CQXBeOcAppMMFSFile();
}
CQXBeOcInterface* MakeAppRecord() {
    return new (std::nothrow) CQXBeOcAppMMFSRecord();
}
CQXBeOcInterface* MakeCustomPrompt() {
    return new (std::nothrow) CQXBeOcCustomPrompt();
}

}  // namespace

// Adds up the four registration results, 4 being the expected total; C++ leaves their order open,
// so none may depend on another.
int RegisterOcAppBuilderClasses() {
    return RegisterOcCreator("CQXBeOcApp", &MakeApp) + RegisterOcCreator("CQXBeOcAppMMFSFile", &MakeAppFile) +
           RegisterOcCreator("CQXBeOcAppMMFSRecord", &MakeAppRecord) +
           RegisterOcCreator("CQXBeOcCustomPrompt", &MakeCustomPrompt);
}
