// VELORIN_API marks what the client library exports (velorinClientAPI.dll,
// libvelorinClientAPI.so): the public interface and the base-layer pieces
// that the programs built on the library call. The client's public headers
// carry the same mark in VelorinExport.h.
//
// Windows: dllexport while the library's own units are compiled
// (VELORIN_CLIENT_API_BUILD), nothing in programs that link the static
// libraries (VELORIN_CLIENT_API_STATIC), dllimport in programs that use the
// DLL. Elsewhere: default visibility, so that a unit compiled with hidden
// visibility still exports what is marked.
#ifndef VELORIN_API
#if defined(_WIN32)
#if defined(VELORIN_CLIENT_API_BUILD)
#define VELORIN_API __declspec(dllexport)
#elif defined(VELORIN_CLIENT_API_STATIC)
#define VELORIN_API
#else
#define VELORIN_API __declspec(dllimport)
#endif
#else
#define VELORIN_API __attribute__((visibility("default")))
#endif
#endif
