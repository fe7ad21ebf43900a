// File-system objects owned for the length of a scope: a new, uniquely named
// file held open, a uniquely named directory, and the removal of a
// directory tree.
#ifndef VELORIN_CO_TEMPORARY_FILE_H
#define VELORIN_CO_TEMPORARY_FILE_H

#include "CoExport.h"

#include "CoFileIO.h"
#include "CoFileScanner.h"

namespace Velorin {

// A new file in dir named baseName, or baseName with a number before its
// extension when that name is taken ("tmp.txt", "tmp0.txt", "tmp1.txt",
// ...), open for reading and writing. Removed on destruction.
class VELORIN_API CoTemporaryFile : public CoFileIO {
public:
    // baseName is a plain name: it may not hold a separator nor be "." or
    // "..". Throws CoException.
    CoTemporaryFile(const CoFilePath& dir, const char* baseName);
    ~CoTemporaryFile() override;

private:
    CoTemporaryFile(const CoTemporaryFile&) = delete;
    CoTemporaryFile& operator=(const CoTemporaryFile&) = delete;
};

// A new directory in dir named baseName followed by '_' and six unique
// characters, with the permissions perm. With removeDir it is removed with
// everything in it on destruction. The object always names that directory.
class CoTemporaryDir : public CoFilePath {
public:
    CoTemporaryDir(const CoFilePath& dir, const char* baseName, const Permissions& perm, bool removeDir);
    ~CoTemporaryDir() override;

private:
    CoTemporaryDir(const CoTemporaryDir&) = delete;
    CoTemporaryDir& operator=(const CoTemporaryDir&) = delete;

    using CoFilePath::concatenate;
    using CoFilePath::pruneExtension;
    using CoFilePath::appendExtension;
    using CoFilePath::appendToBase;
    using CoFilePath::setPath;
    using CoFilePath::setGenericPath;
    using CoFilePath::expand;
    using CoFilePath::clean;

    const bool _removeDir;
};

// Removes path with everything below it; the constructor does the whole
// work. Symbolic links are removed themselves and never followed, also when
// path is one. A missing path is no failure. On failure a bare
// std::exception is thrown when throwOnFailure is set; otherwise each
// failure is posted and the rest of the tree is still removed.
class CoRecursiveDelete : public CoAbstractFileScanner {
public:
    CoRecursiveDelete(const CoFilePath& path, bool throwOnFailure);
    ~CoRecursiveDelete() override;

protected:
    // Removes one entry of the directory being walked (relPath is its name
    // there); a directory is emptied first.
    void scanFile(const CoFilePath& absPath, const CoFilePath& root, const CoFilePath& relPath) override;

private:
    // Empties and removes the directory name of the open directory parentFd,
    // posting every failure.
    CoRecursiveDelete(int parentFd, const char* name, const CoFilePath& path);

    // Hands every entry of the open directory _dirFd to scanFile.
    void walk(const CoFilePath& dir);
    void failed(const CoFilePath& path, int err);

    const bool _throwOnFailure;
    int _dirFd;
};

} // namespace Velorin

#endif
