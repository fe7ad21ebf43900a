// Directory walks with filters, and the scanner that collects and sorts
// the entries it finds.
#ifndef VELORIN_CO_FILE_SCANNER_H
#define VELORIN_CO_FILE_SCANNER_H

#include "CoFilePath.h"
#include "EnumBits.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Velorin {

// Walks a directory tree and hands every entry that passes the filters to
// scanFile. A scanner runs one scan at a time.
class CoAbstractFileScanner {
public:
    struct Options {
        bool ignoreDotFiles;       // skip names beginning with '.'
        int32_t recurseDepth;      // levels walked below the scanned directory
        bool ignoreAccessDenied;   // skip unreadable directories
        bool includeDirectories;   // report each walked directory first

        static const int32_t MAX_RECURSE_DEPTH = 513;
    };

    // Decides whether an entry is kept.
    class Filter {
    public:
        virtual ~Filter() {}
        virtual bool filter(const CoFilePath& path) const = 0;
        virtual Filter* clone() const = 0;
    };

    // Keeps or drops the entries of one kind.
    class TypeFilter : public Filter {
    public:
        enum MatchType { EXCLUDE = 0, INCLUDE = 1 };
        TypeFilter(CoFilePath::Type type, MatchType matchType) : _type(type), _matchType(matchType) {}
        bool filter(const CoFilePath& path) const override;
        Filter* clone() const override { return new TypeFilter(*this); }

    private:
        const CoFilePath::Type _type;
        const MatchType _matchType;
    };

    // Keeps or drops files by extension (without the dot, ignoring case);
    // directories are always kept.
    class ExtensionFilter : public Filter {
    public:
        enum MatchType { EXCLUDE = 0, INCLUDE = 1 };
        ExtensionFilter(const char* extension, MatchType matchType);
        ExtensionFilter(const char** extensions, size_t nbExtensions, MatchType matchType);
        ExtensionFilter(const std::vector<std::string>& extensions, MatchType matchType);
        bool filter(const CoFilePath& path) const override;
        Filter* clone() const override { return new ExtensionFilter(*this); }

    private:
        const std::vector<std::string> _extensions;
        const MatchType _matchType;
    };

    // Keeps files whose name holds the text (ignoring case); a text with a
    // dot is looked for in the whole base name, one without in the name or
    // as the extension. Directories are always kept.
    class FileNameFilter : public Filter {
    public:
        enum MatchType { EXCLUDE = 0, INCLUDE = 1 };
        explicit FileNameFilter(const std::string& name) : _name(name) {}
        bool filter(const CoFilePath& path) const override;
        Filter* clone() const override { return new FileNameFilter(*this); }

    private:
        const std::string _name;
    };

    CoAbstractFileScanner() {}
    virtual ~CoAbstractFileScanner();

    // Walks file; throws CoException when a directory cannot be read, and
    // passes on what scanFile and the filters throw.
    virtual void scan(const CoFilePath& file, const Options& options);

    // Keeps a copy of filter.
    void addFilter(const Filter& filter);

protected:
    // Called for each reported entry with its full path, the directory the
    // scan started at and its path relative to that directory.
    virtual void scanFile(const CoFilePath& absPath, const CoFilePath& root, const CoFilePath& relPath) = 0;
    // True stops the walk.
    virtual bool checkAbort() { return false; }

    void scanDir(const CoFilePath& dir, const CoFilePath& root, const CoFilePath& relPath, const Options& options);
    // True when a filter rejects the entry.
    bool filterSkipFile(const CoFilePath& absPath);

private:
    CoAbstractFileScanner(const CoAbstractFileScanner&) = delete;
    CoAbstractFileScanner& operator=(const CoAbstractFileScanner&) = delete;

    std::vector<Filter*> _filters;
};

// Collects the entries of a scan as paths.
class CoFileScanner : public CoAbstractFileScanner {
public:
    enum Flags { FLAG_RELATIVE_PATHS = 1 };
    // Whether the first path sorts before the second.
    typedef bool (*Sorter)(const CoFilePath& lhs, const CoFilePath& rhs);

    explicit CoFileScanner(const EnumBits<Flags>& flags = EnumBits<Flags>());

    // Starts from an empty list.
    void scan(const CoFilePath& dir, const Options& options) override;

    const std::vector<CoFilePath>& getPaths() const { return pathList_; }
    void clear() { pathList_.clear(); }
    // Not stable: equal entries may change places.
    void sort(Sorter sorter);

    // Directory first, then base name, byte by byte.
    static bool alphabeticalSorter(const CoFilePath& lhs, const CoFilePath& rhs);
    // Base name first, then directory, byte by byte.
    static bool alphabeticalBaseNameSorter(const CoFilePath& lhs, const CoFilePath& rhs);
    // As alphabeticalSorter, with digit runs compared by value, ignoring case.
    static bool naturalSorter(const CoFilePath& lhs, const CoFilePath& rhs);
    static bool naturalBaseNameSorter(const CoFilePath& lhs, const CoFilePath& rhs);
    static bool alphabeticalSorterStr(const std::string& lhs, const std::string& rhs);
    static bool naturalSorterStr(const std::string& lhs, const std::string& rhs);

protected:
    void scanFile(const CoFilePath& absPath, const CoFilePath& root, const CoFilePath& relPath) override;

private:
    const EnumBits<Flags> flags_;
    std::vector<CoFilePath> pathList_;
};

} // namespace Velorin

#endif
