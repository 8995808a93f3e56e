// The library that library_probe loads by name.
extern "C" __attribute__((visibility("default"))) int qx_probe_target() {
    return 48;
}
