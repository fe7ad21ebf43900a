// The remote-call client's reply reader, fed as rcAPI feeds it: the bytes
// of one reply in pieces of any size, call after call. The input is a
// script:
//   2 bytes   the line bound: with the top bit clear, 1 + the low 15 bits;
//             else the bound that KZ_RC_MAX_REPLY_BYTES gives (128 KiB unless
//             the run sets it);
//   then ops  one byte each: bit 7 starts a new call (a new line), bit 6
//             repeats the piece 1 + 256 * (next byte) times, bits 0-5 give
//             the piece's length; the piece's bytes follow.
// Every status, length and parsed reply is checked against a plain reading
// of the same bytes; no line may hold more than the bound, and a released
// reader holds nothing.
#include "rcReplyReader.h"
#include "fuzzCheck.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace Velorin;

namespace {

// Bytes fed per input, at most: keeps each run short.
const size_t MAX_FED = 1024 * 1024;

struct Line {
    std::string bytes;  // what the reader was given, up to its end
    bool ended = false; // a terminal status came
};

void checkReleased(rcReplyReader& reader)
{
    reader.release();
    check(reader.lineBytes() == 0);
    check(reader.result().value().empty());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Well under the fuzzers' memory limit.
    setenv(rcReplyReader::MAX_LINE_VARIABLE, "131072", 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const unsigned selector = (static_cast<unsigned>(data[0]) << 8) | data[1];
    const uint64_t bound = (selector & 0x8000) ? rcReplyReader::configuredMaxLineBytes() : 1 + (selector & 0x7fff);
    rcReplyReader reader(bound);
    check(reader.maxLineBytes() == bound);
    reader.start();
    Line line;
    size_t fed = 0;

    for (size_t i = 2; i < size && fed < MAX_FED;) {
        const uint8_t op = data[i++];
        if (op & 0x80) {
            // The next call: rcAPI starts a line; what the last one left
            // behind is gone.
            checkReleased(reader);
            reader.start();
            line = Line();
        }
        size_t repeat = 1;
        if (op & 0x40) {
            if (i >= size)
                break;
            repeat = 1 + 256u * data[i++];
        }
        const size_t length = std::min<size_t>(op & 0x3f, size - i);
        const char* piece = reinterpret_cast<const char*>(data + i);
        i += length;
        for (size_t r = 0; r < repeat && !line.ended && fed < MAX_FED; ++r) {
            fed += length;
            // What a plain reading expects of this piece.
            const uint64_t room = bound - line.bytes.size();
            size_t special = 0;
            while (special < length && piece[special] != '\n' && piece[special] != '\0')
                ++special;
            rcReplyReader::Status expected = rcReplyReader::MORE;
            if (special < length && special <= room)
                expected = piece[special] == '\n' ? rcReplyReader::COMPLETE : rcReplyReader::INVALID;
            else if (length > room)
                expected = rcReplyReader::TOO_LONG;

            const rcReplyReader::Status status = reader.feed(piece, length);
            check(status == expected);
            const size_t taken = expected == rcReplyReader::MORE       ? length
                                 : expected == rcReplyReader::TOO_LONG ? static_cast<size_t>(room)
                                                                       : special;
            line.bytes.append(piece, taken);
            check(reader.lineBytes() == line.bytes.size());
            check(reader.lineBytes() <= bound);
            if (status == rcReplyReader::MORE)
                continue;
            line.ended = true;
            check(reader.result().value().size() <= bound);
            if (status == rcReplyReader::COMPLETE) {
                rcResult plain;
                for (char c : line.bytes)
                    check(!plain.appendChar(c));
                check(plain.appendChar('\n'));
                check(reader.result().code() == plain.code());
                check(reader.result().value() == plain.value());
            }
            // As rcAPI does after every ending.
            checkReleased(reader);
        }
    }
    checkReleased(reader);
    return 0;
}
