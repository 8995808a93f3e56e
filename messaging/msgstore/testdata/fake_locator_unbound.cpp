// An address module without the GR entry point, for the bind failure of IsGRConfigured.
extern "C" __attribute__((visibility("default"))) int QXadd_SomethingElse() {
    return 0;
}
