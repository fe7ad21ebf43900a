// A tiny library for the loader tests: it says which variant it is.
#ifndef DSO_TEST_VARIANT
#define DSO_TEST_VARIANT "plain"
#endif

extern "C" __attribute__((visibility("default"))) const char* dsoTestVariant()
{
    return DSO_TEST_VARIANT;
}
