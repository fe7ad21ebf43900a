// Small helpers shared by the console tools.
#ifndef VELORIN_TOOL_TEXT_H
#define VELORIN_TOOL_TEXT_H

#include <string>

namespace VelorinTools {

// A decimal number read the way atoi reads it (leading blanks, a sign,
// digits up to the first other character, 0 without digits), held to the
// range of int instead of overflowing.
int toInt(const char* text);

// Splits a gateway option "host[:port]" at its last ':': the host is the
// text before it and the port the number after it (0 when it holds no
// digits). Without ':' the whole text is the host and the port is 0; a null
// text gives an empty host and port 0.
void splitGateway(const char* text, std::string& host, int& port);

// Text received from the network, made safe for a terminal: every control
// byte (below 0x20, and 0x7F) becomes '?', one for one. Null gives "".
std::string printable(const char* text);

} // namespace VelorinTools

#endif
