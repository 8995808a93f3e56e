// The one export of libpatchact.so: the host's way to the package object.
#include "setup/patchact/package_tarn_code.h"

// Nothing may cross the C boundary but a pointer: a failed construction gives null.
extern "C" QX_EXPORT CTarnCodeBase* KWTarnCodeEntryPoint(CTarnCodeBase** object) {
    CTarnCodeBase* made = nullptr;
    try {
        made = new CPackageTarnCode();
    } catch (...) {
        made = nullptr;
    }
    if (object) *object = made;
    return made;
}
