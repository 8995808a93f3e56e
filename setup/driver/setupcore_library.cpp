// libsetupcore.so: the setup driver as the shared library that the product
// installer loads by name. Its only exports are InstallPEPs and InstallPrecheck
// (setupcore.h, setupcore.map); everything else it holds is its own.
#include "setup/driver/setupcore.h"
