// The one export of libpatchact.so: the host's way to the package object.
#include <new>

#include "setup/patchact/package_tarn_code.h"

extern "C" QX_EXPORT CTarnCodeBase* KWTarnCodeEntryPoint(CTarnCodeBase** object) {
    CTarnCodeBase* made = new (std::nothrow) CPackageTarnCode();
    if (object) *object = made;
    return made;
}
