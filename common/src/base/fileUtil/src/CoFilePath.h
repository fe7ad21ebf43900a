#ifndef VELORIN_CO_FILE_PATH_H
#define VELORIN_CO_FILE_PATH_H

#include "CoExport.h"

#include "EnumBits.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace Velorin {

// A file path: the text as given, with its extension and the kind of the
// named object cached. Text operations (joining, cleaning, splitting into
// directory, base name and extension, expansion) and the file-system
// operations on the named object. The file-system operations throw
// CoException with the system's error text as message, unless noted.
class VELORIN_API CoFilePath {
public:
    enum { MAX_PATH_LENGTH = 1024, CROSS_PLATFORM_MAX_PATH_LENGTH = 256 };

    enum Type { REGULAR_FILE = 0, DIRECTORY = 1, UNKNOWN = 2 };

    enum Access { NONE = 0, READ = 1, WRITE = 2, EXECUTE = 4, ALL_ACCESS = 7 };

    // Access bits per class of user; READ is 1, not an octal digit.
    class Permissions {
    public:
        Permissions(int user = READ | WRITE, int group = READ, int other = READ)
            : user_(user), group_(group), other_(other) {}
        int userMode() const { return user_; }
        int groupMode() const { return group_; }
        int otherMode() const { return other_; }

    private:
        const int32_t user_;
        const int32_t group_;
        const int32_t other_;
    };

    enum CreateDirOption {
        CREATE_DIR_NO_OPTION = 0,
        CREATE_DIR_AND_PARENTS = 1,
        CREATE_DIR_NO_ALREADY_EXISTS_ERROR = 2
    };
    typedef EnumBits<CreateDirOption> CreateDirOptions;

    enum RemoveFileOption {
        REMOVE_FILE_NO_OPTION = 0,
        REMOVE_FILE_NO_NO_SUCH_FILE_ERROR = 1
    };
    typedef EnumBits<RemoveFileOption> RemoveFileOptions;

    // Joins the non-empty components in order with concatenate().
    CoFilePath(const char* p0 = 0, const char* p1 = 0, const char* p2 = 0);
    CoFilePath(const std::string& path);
    CoFilePath(const CoFilePath& other);
    CoFilePath(CoFilePath&& other) noexcept;
    CoFilePath& operator=(const CoFilePath& other);
    CoFilePath& operator=(CoFilePath&& other) noexcept;
    virtual ~CoFilePath();

    // Appends the text unchanged (no separator).
    CoFilePath& operator+=(const char* text);

    bool operator==(const CoFilePath& o) const { return path_ == o.path_; }
    bool operator!=(const CoFilePath& o) const { return path_ != o.path_; }
    bool operator<(const CoFilePath& o) const { return path_ < o.path_; }
    bool operator<=(const CoFilePath& o) const { return path_ <= o.path_; }
    bool operator>(const CoFilePath& o) const { return path_ > o.path_; }
    bool operator>=(const CoFilePath& o) const { return path_ >= o.path_; }

    const char* path() const { return path_.c_str(); }
    const std::string& getPath() const { return path_; }
    void setPath(const std::string& path);

    // --- Text operations -------------------------------------------------

    // Appends a component with exactly one separator at the joint (only one
    // character is ever dropped: "a/" joined with "//b" gives "a//b").
    // pathLen (0: measured) only sizes the reservation.
    CoFilePath& concatenate(const char* path, size_t pathLen = 0);

    // The extension without its dot, or the empty text. "pxz" widens to the
    // extension before it: "clip.dpx.pxz" has "dpx.pxz".
    const char* extension() const;
    CoFilePath& pruneExtension();
    CoFilePath& appendExtension(const char* ext);
    // Inserts suffix before the extension, or appends it when there is none.
    CoFilePath& appendToBase(const char* suffix);

    std::string baseName() const;
    // The base name without its extension.
    std::string name() const;
    std::string directoryName() const;

    // The path with backslashes turned into '/'; returns out's text.
    const char* genericPath(std::string& out) const;
    // Takes other's text with '\\' and '/' turned into the native separator.
    CoFilePath& setGenericPath(const CoFilePath& other);

    // Collapses runs of separators and "./" elements: "a/.//./b" -> "a/b".
    // ".." is never touched.
    CoFilePath& clean();
    // Replaces "~" or "~user" by a home directory and "$NAME" by the value
    // of an environment variable, then cleans. Throws for an unknown user or
    // an unset variable, leaving the path unchanged.
    CoFilePath& expand();
    // The path in the platform's native form (unchanged on Linux and macOS).
    CoFilePath& convertToNativePath();

    bool isAbsolute() const;
    bool pathContainsInvalidChars() const;

    static const char* rootDir();
    static const char* tempDir();
    // HOME, or tempDir() when HOME is unset.
    static std::string homeDir();
#ifdef _WIN32
    // Both '\\' and '/' separate; '\\' is the native one.
    static char pathSeparator() { return '\\'; }
    static bool isPathSeparator(char c) { return c == '\\' || c == '/'; }
#else
    static char pathSeparator() { return '/'; }
    static bool isPathSeparator(char c) { return c == '/'; }
#endif
    static const char* invalidChars();

    // --- File-system queries ---------------------------------------------

    bool exists() const { return access(NONE); }
    // True when the access is granted; false for ENOENT, EIO, EACCES,
    // ETIMEDOUT (and EROFS when WRITE is asked); other errors throw.
    bool access(int perms) const;
    bool isFile() const { return getType() == REGULAR_FILE; }
    bool isDirectory() const { return getType() == DIRECTORY; }
    // Never throws.
    bool isSymLink() const;
    Permissions getPermissions() const;
    int64_t size() const;
    time_t lastModified() const;
    // Free space for unprivileged users on the file system of the parent
    // directory, in MiB rounded down.
    uint64_t getAvailSpaceMB() const;
    CoFilePath realPath() const;
    CoFilePath& currentWorkingDir();
    // Case-insensitive existence search (defined with the directory scanner).
    bool exists(CoFilePath& closestMatch) const;

    // --- File-system changes ---------------------------------------------

    void createFile(const Permissions& perm, bool exclusive) const;
    void createDir(const Permissions& perm, CreateDirOptions options) const;
    void removeDir() const;
    void removeFile(RemoveFileOptions options) const;
    // Makes this path a symbolic (softLinkFlag) or hard link to src.
    void createLink(const CoFilePath& src, bool softLinkFlag) const;
    void chmod(const Permissions& perm) const;
    // A symbolic link is changed itself, never its target; -1 leaves a
    // field unchanged.
    void chown(int uid, int gid) const;
    void chown(const char* userName, const char* groupName) const;
    // On success this path becomes newFile's text.
    void renameTo(const CoFilePath& newFile);
    // Moves the file, also across file systems (defined with direct I/O).
    void moveFile(const CoFilePath& newFile);
    // When running set-user-id root, hands the object to the real user.
    // Never throws; false (with a warning) on failure.
    bool changeToRealOwner();

protected:
    static const char* errnoString();

private:
    friend class CoAbstractFileScanner;
    friend class CoFileScanner;

    Type getType() const;
    void resetCaches();
    void setExtensionCache(size_t pos) const;

    std::string path_;
    // Points into path_ at the extension's first character, or at an empty
    // text; null while not computed.
    mutable const char* extension_;
    mutable Type type_;
};

} // namespace Velorin

#endif
