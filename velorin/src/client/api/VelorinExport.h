// Marks the classes and functions that libvelorinClientAPI exports. The
// client layer is compiled with hidden visibility: whatever is not marked
// stays inside the library.
#ifndef VELORIN_EXPORT_H
#define VELORIN_EXPORT_H

#if defined(_WIN32)
#  if defined(VELORIN_CLIENT_API_BUILD)
#    define VELORIN_API __declspec(dllexport)
#  else
#    define VELORIN_API __declspec(dllimport)
#  endif
#else
#  define VELORIN_API __attribute__((visibility("default")))
#endif

#endif
