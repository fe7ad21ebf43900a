// Whole-file and region reads and writes that bypass the page cache when
// the buffer, size and offset allow it and the file is local, falling back
// to ordinary I/O otherwise. Large transfers go in bounded chunks. The
// functions post their messages and return error numbers; they never throw.
#ifndef VELORIN_CO_DIRECT_IO_H
#define VELORIN_CO_DIRECT_IO_H

#include "CoFilePath.h"

#include <cstddef>
#include <sys/types.h>

namespace Velorin {

class CoBuffer;

namespace CoDirectIO {

// Whether writes use direct I/O: never, always, or when canDoDirectIO says.
enum EnableFlag { DISABLE = 0, ENABLE = 1, AUTO = 2 };

// Direct I/O needs the buffer address, the transfer size and the file
// offset to be multiples of these.
int getDirectIORequiredUserBufferAlignment();
int getDirectIORequiredTransferSizeMultiple();
int getDirectIORequiredFileOffsetMultiple();

// Whether a transfer of readSize bytes at filePos through buffer may bypass
// the page cache: not disabled by the environment, aligned, and not on a
// network file system.
bool canDoDirectIO(const CoFilePath& path, const char* buffer, size_t readSize, off_t filePos);

// Reads up to bufferSize bytes from fileOffset (negative: from the start of
// the freshly opened file) into buffer; actualSize receives the bytes read.
// 0 or an error number (ENOENT for an empty request).
int read(const char* path, char* buffer, size_t bufferSize, size_t& actualSize, off_t fileOffset);

// Reads the rest of the file from fileOffset into buffer, sized up to a
// multiple of 512 bytes and 512-byte aligned; actualSize receives the true
// byte count. An empty rest of file gives ENOENT.
int read(const char* path, CoBuffer& buffer, size_t& actualSize, off_t fileOffset);

// Writes bufferSize bytes at fileOffset (0: no positioning); newFile removes
// an existing file first, otherwise bytes beyond the written region stay.
// With sync the file is flushed to the device before success is reported.
// The file is created with mode 0666 less the umask.
int write(const char* path, const char* buffer, size_t bufferSize, bool newFile, EnableFlag directIOFlag,
          bool sync, off_t fileOffset);

} // namespace CoDirectIO
} // namespace Velorin

#endif
