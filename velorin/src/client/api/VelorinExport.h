// Marks the classes and functions that libvelorinClientAPI exports. The
// client layer is compiled with hidden visibility: whatever is not marked
// stays inside the library.
//
// Windows: dllexport while building the DLL (VELORIN_CLIENT_API_BUILD),
// nothing in programs linking the static client library
// (VELORIN_CLIENT_API_STATIC), dllimport in programs using the DLL. The
// base layer's headers carry the same mark (CoExport.h).
#ifndef VELORIN_EXPORT_H
#define VELORIN_EXPORT_H

#ifndef VELORIN_API
#  if defined(_WIN32)
#    if defined(VELORIN_CLIENT_API_BUILD)
#      define VELORIN_API __declspec(dllexport)
#    elif defined(VELORIN_CLIENT_API_STATIC)
#      define VELORIN_API
#    else
#      define VELORIN_API __declspec(dllimport)
#    endif
#  else
#    define VELORIN_API __attribute__((visibility("default")))
#  endif
#endif

#endif
