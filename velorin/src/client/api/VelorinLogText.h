// Peer text in log lines: control characters are shown escaped, so a
// datagram cannot forge or garble log lines. Internal to the library.
#ifndef VELORIN_LOG_TEXT_H
#define VELORIN_LOG_TEXT_H

#include <cstddef>
#include <string>

// "\n", "\r", "\t" and "\\" for those characters, "\xNN" for the other
// control characters and DEL; every other byte as it is.
std::string velorinEscapedText(const char* text, size_t length);
std::string velorinEscapedText(const char* text);

#endif
