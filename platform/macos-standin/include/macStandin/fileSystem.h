// Stand-in for the macOS file-system calls whose names Linux also uses
// (statfs, fstatfs, fcntl). They live in namespace MacStandin so that they
// never meet the C library's; the library reaches them through its own
// compatibility header (CoMacFileSystem.h), which uses the system's on a Mac.
#ifndef MACSTANDIN_FILE_SYSTEM_H
#define MACSTANDIN_FILE_SYSTEM_H

#include <cstdint>
#include <sys/types.h>

// fcntl request that reserves space for a file.
#define F_PREALLOCATE 42
#define F_ALLOCATECONTIG 0x00000002
#define F_ALLOCATEALL 0x00000004
#define F_PEOFPOSMODE 3
#define F_VOLPOSMODE 4

struct fstore {
    unsigned int fst_flags;
    int fst_posmode;
    off_t fst_offset;
    off_t fst_length;
    off_t fst_bytesalloc;
};
typedef struct fstore fstore_t;

namespace MacStandin {

// Mac file-system type numbers reported in f_type.
enum : uint32_t {
    FSTYPE_NFS = 2,
    FSTYPE_HFS = 17,
    FSTYPE_HFS_PLUS = 23,
    FSTYPE_APFS = 24,
    FSTYPE_OTHER = 99 // every Linux file system but NFS
};

struct statfs {
    uint32_t f_bsize;
    uint64_t f_blocks;
    uint64_t f_bfree;
    uint64_t f_bavail;
    uint32_t f_type;
    char f_fstypename[16];
};

// Linux statfs with the type mapped to the Mac numbers (NFS 2, any other
// file system FSTYPE_OTHER, or what setFileSystemType gave the path).
int statfs(const char* path, struct statfs* buffer);
int fstatfs(int fd, struct statfs* buffer);
// Only F_PREALLOCATE (an fstore_t*), served by fallocate without changing
// the file's size; EINVAL for any other request.
int fcntl(int fd, int command, void* argument);

} // namespace MacStandin

#endif
