// A library that is no package: it lacks the entry point, for the loader's tests.
// SECURITY: test fixture; does nothing.
extern "C" __attribute__((visibility("default"))) int NotAPackage() {
    return 7;
}
