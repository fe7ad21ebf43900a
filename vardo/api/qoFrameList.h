// Frame lists: the frames a copy sub-job reads or writes. Four kinds share
// one interface: frames known by their 64-bit storage ids, frames stored as
// files (one name per frame), a run of frames inside one movie file, and a
// run of frames of one solid colour.
//
// Classes ending in Ref view storage that the caller owns and never grow;
// classes ending in Val own their frames and take more by append. Every list
// has a text form (written into job details and parsed back, optionally cut
// to a sub-range) and a compact binary form:
//
//     offset  ids            files              movie segment     coloured
//     0       int32 'i'      int32 'f'          int32 's'         int32 'c'
//     4       int32 count    int32 count        int32 count       int32 count
//     8       uint64 ids     names, NUL after   int32 start       float red
//     12                     each               int32 parameter   float green
//     16                                        name, NUL         float blue
//
// All numbers are little-endian whatever the host; the size is rounded up to
// a multiple of 8 and the padding bytes are left as they were.
#ifndef VARDO_API_QOFRAMELIST_H
#define VARDO_API_QOFRAMELIST_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A frame id as the servers write it: the text read as hexadecimal (an
// optional "0x" prefix is accepted) or, when that gives 0, as decimal.
// Reading stops at the first character that does not belong to the number;
// a number too large for 64 bits gives the largest value. No sign or leading
// white space is read. A null text gives 0.
uint64_t parseFrameId(const char* text);

class QOFrameList {
public:
    // Kind letters of the text and binary forms.
    enum Kind {
        LIST_IDS = 'i',
        LIST_FILES = 'f',
        MOVIE_SEGMENT = 's',
        COLOR_SEGMENT = 'c'
    };

    virtual int size() const = 0;
    virtual bool isWritable() const = 0;
    virtual bool sameFrame(int i, int j) const = 0;
    virtual bool canAppend(const QOFrameList& other) const = 0;
    // False, and nothing changed, when other cannot be appended.
    virtual bool append(const QOFrameList& other) = 0;
    // New lists, owned by the caller.
    virtual QOFrameList* clone() const = 0;
    // offset must not be negative; the count is clamped to the frames left.
    virtual QOFrameList* subList(int offset, int count) const = 0;
    // Replaces text with the text form.
    virtual void toText(std::string& text) const = 0;
    // Writes the binary form into buffer (at least binarySize() bytes) and
    // returns its size. With view, also returns a new list that refers to
    // the block (the caller owns it and keeps the buffer alive); a view needs
    // a buffer aligned to 8 bytes.
    virtual size_t toBinary(void* buffer, QOFrameList** view = nullptr) const = 0;
    virtual size_t binarySize() const = 0;
    virtual ~QOFrameList();

    bool isEmpty() const { return size() == 0; }
};

// ---------------------------------------------------------------- ids

class QOFrameIdList : public QOFrameList {
public:
    // The first id; may be null when the list is empty.
    virtual const uint64_t* data() const = 0;

    bool isWritable() const override { return true; }
    bool sameFrame(int i, int j) const override;
    QOFrameList* clone() const override;
    QOFrameList* subList(int offset, int count) const override;
    void toText(std::string& text) const override;
    size_t toBinary(void* buffer, QOFrameList** view = nullptr) const override;
    size_t binarySize() const override;
};

class QOFrameIdListRef : public QOFrameIdList {
public:
    QOFrameIdListRef(const uint64_t* ids, int count);
    // Views the vector's ids (null when it is empty).
    explicit QOFrameIdListRef(const std::vector<uint64_t>& ids);

    int size() const override { return count_; }
    const uint64_t* data() const override { return ids_; }
    bool canAppend(const QOFrameList&) const override { return false; }
    bool append(const QOFrameList&) override { return false; }

private:
    int count_;
    const uint64_t* ids_;
};

class QOFrameIdListVal : public QOFrameIdList {
public:
    QOFrameIdListVal() {}
    QOFrameIdListVal(const uint64_t* ids, int count);
    // Parses the text form: blank-, tab- or line-separated ids after the
    // kind letter (when hasKind), skipping offset ids and keeping at most
    // count. Throws CoException "Invalid frame list text" when the kind
    // letter is wrong or offset or count is negative.
    QOFrameIdListVal(const char* text, int offset, int count, bool hasKind);

    int size() const override { return static_cast<int>(ids_.size()); }
    const uint64_t* data() const override { return ids_.data(); }
    bool canAppend(const QOFrameList& other) const override;
    bool append(const QOFrameList& other) override;

private:
    std::vector<uint64_t> ids_;
};

// ---------------------------------------------------------------- files

class QOFrameFileList : public QOFrameList {
public:
    // Name i as a new string, as a NUL-terminated text and its length.
    virtual std::string getName(int i) const;
    virtual const char* name(int i) const = 0;
    virtual size_t nameLength(int i) const = 0;
    // Appends name i to text.
    virtual void appendName(std::string& text, int i) const;

    bool isWritable() const override { return true; }
    QOFrameList* clone() const override;
    void toText(std::string& text) const override;
    size_t toBinary(void* buffer, QOFrameList** view = nullptr) const override;
    size_t binarySize() const override;
};

class QOFrameFileListRef : public QOFrameFileList {
public:
    int size() const override { return count_; }
    bool canAppend(const QOFrameList&) const override { return false; }
    bool append(const QOFrameList&) override { return false; }

protected:
    explicit QOFrameFileListRef(int count) : count_(count) {}

    int count_;
};

// Views an array of NUL-terminated names.
class QOFrameFileListRefCRef : public QOFrameFileListRef {
public:
    QOFrameFileListRefCRef(const char* const* filenames, int nbFrames);

    const char* name(int i) const override { return filenames_[i]; }
    size_t nameLength(int i) const override;
    bool sameFrame(int i, int j) const override;
    QOFrameList* subList(int offset, int count) const override;

private:
    const char* const* filenames_;
};

// Views an array of strings.
class QOFrameFileListRefStd : public QOFrameFileListRef {
public:
    QOFrameFileListRefStd(const std::string* filenames, int nbFrames);

    std::string getName(int i) const override { return filenames_[i]; }
    const char* name(int i) const override { return filenames_[i].c_str(); }
    size_t nameLength(int i) const override { return filenames_[i].size(); }
    void appendName(std::string& text, int i) const override { text += filenames_[i]; }
    bool sameFrame(int i, int j) const override { return filenames_[i] == filenames_[j]; }
    QOFrameList* subList(int offset, int count) const override;

private:
    const std::string* filenames_;
};

class QOFrameFileListVal : public QOFrameFileList {
public:
    bool canAppend(const QOFrameList& other) const override;
};

// Owns its vector of name pointers, not the characters they point at.
class QOFrameFileListValCRef : public QOFrameFileListVal {
public:
    explicit QOFrameFileListValCRef(int capacity);

    int size() const override { return static_cast<int>(names_.size()); }
    const char* name(int i) const override { return names_[i]; }
    size_t nameLength(int i) const override;
    bool sameFrame(int i, int j) const override;
    // Appends pointers to the other list's names.
    bool append(const QOFrameList& other) override;
    QOFrameList* subList(int offset, int count) const override;

private:
    std::vector<const char*> names_;
};

// Owns copies of its names.
class QOFrameFileListValStd : public QOFrameFileListVal {
public:
    QOFrameFileListValStd() {}
    QOFrameFileListValStd(const char* const* filenames, int nbFrames);
    QOFrameFileListValStd(const std::string* filenames, int nbFrames);
    // Parses the text form: after 'f' and the rest of its line, one name per
    // line, skipping offset names and keeping at most count. Throws
    // CoException "Invalid frame list text" when the kind letter is wrong or
    // offset or count is negative.
    QOFrameFileListValStd(const char* text, int offset, int count);

    int size() const override { return static_cast<int>(names_.size()); }
    std::string getName(int i) const override { return names_[i]; }
    const char* name(int i) const override { return names_[i].c_str(); }
    size_t nameLength(int i) const override { return names_[i].size(); }
    void appendName(std::string& text, int i) const override { text += names_[i]; }
    bool sameFrame(int i, int j) const override { return names_[i] == names_[j]; }
    // Appends copies of the other list's names.
    bool append(const QOFrameList& other) override;
    QOFrameList* subList(int offset, int count) const override;

private:
    std::vector<std::string> names_;
};

// ---------------------------------------------------------------- segments

// Frames startFrame .. startFrame + frameCount - 1 of one movie file. The
// movie parameter is carried unchanged.
class QOMovieFileSegment : public QOFrameList {
public:
    QOMovieFileSegment(const std::string& fileName, int movieParameter, int startFrame, int frameCount);
    QOMovieFileSegment(const QOMovieFileSegment& other) = default;
    // Parses "s <parameter> <start> <count> <file name>": the three numbers
    // are required, the name is what follows the count and its blank. The
    // result starts offset frames later and has at most count frames. Throws
    // CoException "Invalid frame list text" on a wrong kind letter, a missing
    // or out-of-range number, a negative offset or count, or fewer frames
    // than offset.
    QOMovieFileSegment(const char* text, int offset, int count);

    const std::string& fileName() const { return fileName_; }
    int movieParameter() const { return movieParameter_; }
    int startFrame() const { return startFrame_; }

    int size() const override { return frameCount_; }
    bool isWritable() const override { return false; }
    bool sameFrame(int i, int j) const override { return i == j; }
    bool canAppend(const QOFrameList&) const override { return false; }
    bool append(const QOFrameList&) override { return false; }
    QOFrameList* clone() const override;
    QOFrameList* subList(int offset, int count) const override;
    void toText(std::string& text) const override;
    size_t toBinary(void* buffer, QOFrameList** view = nullptr) const override;
    size_t binarySize() const override;

private:
    std::string fileName_;
    int movieParameter_;
    int startFrame_;
    int frameCount_;
};

// frameCount frames of one colour (red, green, blue).
class QOColouredSegment : public QOFrameList {
public:
    QOColouredSegment(int frameCount, const float colour[3]);
    // Parses "c <count> <red> <green> <blue>"; the result has at most count
    // of the frames after offset. Throws CoException "Invalid frame list
    // text" like the movie segment's parser.
    QOColouredSegment(const char* text, int offset, int count);

    const float* colour() const { return colour_; }

    int size() const override { return frameCount_; }
    bool isWritable() const override { return false; }
    bool sameFrame(int, int) const override { return true; }
    // Only segments whose colours are bitwise equal join.
    bool canAppend(const QOFrameList& other) const override;
    bool append(const QOFrameList& other) override;
    QOFrameList* clone() const override;
    QOFrameList* subList(int offset, int count) const override;
    void toText(std::string& text) const override;
    size_t toBinary(void* buffer, QOFrameList** view = nullptr) const override;
    size_t binarySize() const override { return 24; }

private:
    int frameCount_;
    float colour_[3];
};

#endif
