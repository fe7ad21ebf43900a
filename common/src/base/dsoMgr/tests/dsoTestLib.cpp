// A tiny library for the loader tests: it says which variant it is.
#include <stdexcept>

#ifndef DSO_TEST_VARIANT
#define DSO_TEST_VARIANT "plain"
#endif

#ifdef _WIN32
#define DSO_TEST_EXPORT __declspec(dllexport)
#else
#define DSO_TEST_EXPORT __attribute__((visibility("default")))
#endif

extern "C" DSO_TEST_EXPORT const char* dsoTestVariant()
{
    return DSO_TEST_VARIANT;
}

// Throws across the library's edge: the caller catches it by type only when
// both share one C++ run-time.
extern "C" DSO_TEST_EXPORT void dsoTestThrow(const char* what)
{
    throw std::runtime_error(what);
}
