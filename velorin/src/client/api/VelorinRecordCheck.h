// Whether discovery texts from a peer are whole before anything is read from
// them. The description reader takes whatever a text holds (absent keys get
// defaults, a value cut short is taken as far as it goes), so a cut or
// garbled datagram would otherwise list a half-read server. Internal to the
// library; nothing here logs.
#ifndef VELORIN_RECORD_CHECK_H
#define VELORIN_RECORD_CHECK_H

#include <cstddef>
#include <string>

// Both checks below ask for a whole attribute stream: each record is a name
// without blanks, one or more blanks, the value's length in decimal digits,
// one blank and exactly that many bytes, and the text ends right after the
// last value. No name appears twice. (A record with a blank name, a removed
// one, counts for nothing.) why tells the first fault.

// A server description that may be listed: a whole stream that carries
// "VersionMajor" (a number of 1 or more, which every description has), and
// whose numbers ("NodePort", "FramePort", the version and product numbers)
// are, when present, decimal integers, the ports from 0 to 65535.
bool velorinWholeDescription(const std::string& text, std::string& why);

// A discovery datagram the client handles: no NUL in it, a whole stream with
// "Version" (a number other than 0), "Type" (70 to 75) and "Data"; for types
// 71 to 73 the data is a whole description. Such a datagram always parses.
bool velorinWholeDatagram(const char* text, size_t length, std::string& why);

#endif
