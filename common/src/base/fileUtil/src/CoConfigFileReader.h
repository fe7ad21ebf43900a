#ifndef VELORIN_CO_CONFIG_FILE_READER_H
#define VELORIN_CO_CONFIG_FILE_READER_H

#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace Velorin {

// Reader and writer of INI-style key/value files:
//
//   # comment lines and blank lines are kept and written back
//   [Section]
//   name = value
//
// Sections and variables keep the order in which they were first seen (or
// created), which is the order of writing. Names are case-sensitive. Errors
// are reported as error numbers, never as exceptions; syntax errors are
// logged as warnings and the offending line is skipped.
class CoConfigFileReader {
public:
    // Bits of the flags argument of read().
    enum READ_OPTIONS {
        APPEND = 1,       // keep the current content instead of discarding it
        NO_OVERWRITE = 2  // a variable already defined keeps its value
    };

    // Longest line the parser takes in one piece; longer physical lines are
    // split and the rest is read as the next line.
    static const int MAX_LINE_LENGTH = 2047;

    explicit CoConfigFileReader(const char* filename = 0);
    ~CoConfigFileReader();

    CoConfigFileReader(const CoConfigFileReader&) = delete;
    CoConfigFileReader& operator=(const CoConfigFileReader&) = delete;

    // Result of the constructor's read: 0 or an error number.
    int getLastErrno() const { return errno_; }

    // Reads a file. Without APPEND the current content is discarded first.
    // A null or empty name reads nothing and returns 0. Returns 0 or an
    // error number (the content read so far stays).
    int read(const char* filename, int flags);
    // Parses a stream into the current content (never discards).
    int read(std::istream& stream, int flags);

    // Writes the content to filename. The file is replaced atomically: the
    // text goes to a temporary file beside it, which is synced and renamed
    // over the target, so a failure never leaves a truncated file.
    // Returns 0 or an error number.
    int write(const char* filename) const;

    bool isDefined(const char* section, const char* name) const;

    // Getters: store the parsed value and return true, or store the default
    // and return false when the variable is missing. Nothing is created.
    bool get(const char* section, const char* name, std::string& value, const char* defaultValue) const;
    bool get(const char* section, const char* name, int& value, int defaultValue) const;
    bool get(const char* section, const char* name, unsigned int& value, unsigned int defaultValue) const;
    bool get(const char* section, const char* name, bool& value, bool defaultValue) const;
    bool get(const char* section, const char* name, double& value, double defaultValue) const;

    std::string get(const char* section, const char* name, const char* defaultValue) const;
    int get(const char* section, const char* name, int defaultValue) const;
    bool get(const char* section, const char* name, bool defaultValue) const;
    double get(const char* section, const char* name, double defaultValue) const;

    // Setters: create the section and the variable when missing. A non-null
    // comments text replaces the variable's comments unchanged (the caller
    // supplies the comment markers and line feeds).
    void put(const char* section, const char* name, const char* value, const char* comments = 0);
    void put(const char* section, const char* name, int value, const char* comments = 0);
    void put(const char* section, const char* name, bool value, const char* comments = 0);
    void put(const char* section, const char* name, double value, const char* comments = 0);

    struct TVariable {
        std::string comments;
        std::string name;
        std::string value;
    };
    typedef std::map<std::string, TVariable> TVariableMap;
    typedef std::vector<TVariable*> TVariableList;

    struct TSection {
        std::string comments;
        std::string name;
        TVariableMap variableMap;
        TVariableList variableList;
    };
    typedef std::map<std::string, TSection> TSectionMap;
    typedef std::vector<TSection*> TSectionList;

private:
    int read_(std::istream& stream, const char* filename, int flags);
    void clear();
    const TVariable* findVariable(const char* section, const char* name) const;
    TSection& getSection(const std::string& name);
    TVariable& getVariable(TSection& section, const std::string& name);
    std::string format() const;

    TSectionMap sectionMap_;
    TSectionList sectionList_;
    std::string finalComments_;
    int errno_;
};

} // namespace Velorin

#endif
