// A file system library that lacks "KWosa_NilFID": the engine must not use it.
#include <cstdint>

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT const std::uint32_t KWosa_NilFileHandle = 0;
EXPORT const std::uint32_t KWosa_NilFileFindHandle = 0;
EXPORT const std::uint32_t KWosa_NilFileFilter[256] = {};
EXPORT const std::uint32_t KWosa_NilClientID = 0;
EXPORT const std::uint32_t KWosa_NilFileInfo[256] = {};
EXPORT const std::uint32_t KWosa_NilCabHandle = 0;
EXPORT int KWosa_init() {
    return 0;
}
EXPORT int KWosa_FileCabinetClose(std::uint32_t, std::uint32_t) {
    return 0;
}
