// A small library whose only content is the version resource that the build
// adds to it.
extern "C" int qx_versioned_test_binary() {
    return 0;
}
