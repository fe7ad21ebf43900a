// The value types of the client API: strings, string lists, the identities
// of nodes, frames and servers, operating-system helpers and the public view
// of a server description. They carry no connection state; each copy owns
// its own memory, and none of them locks.
#ifndef VELORIN_TYPES_H
#define VELORIN_TYPES_H

#include "VelorinExport.h"

#include <cstdint>
#include <string>
#include <vector>

class VelorinDaemonInfo;
namespace Velorin {
class rcAttrStream;
}

// A self-contained, NUL-terminated character string. An empty string owns no
// memory: it points at one shared empty buffer. An allocation failure leaves
// the string empty instead of throwing.
class VELORIN_API VelorinStr
{
public:
    VelorinStr();
    // A null pointer or an empty text gives the empty string.
    VelorinStr(const char* text);
    // Copies the first n characters of text (fewer when text ends before).
    VelorinStr(const char* text, unsigned n);
    VelorinStr(const VelorinStr& other);
    virtual ~VelorinStr();

    VelorinStr& operator=(const VelorinStr& other);
    VelorinStr& operator=(const char* text);

    VelorinStr& operator+=(const VelorinStr& other);
    VelorinStr& operator+=(const char* text);
    // Appending the NUL character appends nothing.
    VelorinStr& operator+=(char c);

    // Never null.
    const char* c_str() const { return buff_; }
    operator const char*() const { return buff_; }
    unsigned length() const { return len_; }
    bool isEmpty() const { return len_ == 0; }
    // Unchecked.
    char operator[](unsigned index) const { return buff_[index]; }

    // At most len characters from pos, never past the end.
    VelorinStr substr(unsigned pos, unsigned len) const;

    bool operator==(const VelorinStr& other) const;
    bool operator!=(const VelorinStr& other) const { return !(*this == other); }
    // False for a null pointer.
    bool operator==(const char* text) const;
    bool operator!=(const char* text) const { return !(*this == text); }
    bool operator<(const VelorinStr& other) const;

    void clear();
    void reset();

private:
    bool allocNewBuff(unsigned n);
    bool reallocBuff(unsigned n);
    void freeBuff();
    void assign(const char* text, unsigned n);
    void append(const char* text, unsigned n);

    static char defaultBuff_[1];

    char* buff_;
    unsigned len_;
};

// A list of strings.
class VELORIN_API VelorinStrList
{
public:
    VelorinStrList();
    VelorinStrList(const VelorinStrList& other);
    VelorinStrList& operator=(const VelorinStrList& other);
    virtual ~VelorinStrList();

    bool operator==(const VelorinStrList& other) const;

    // A null pointer appends an empty string.
    void push_back(const char* text);
    unsigned size() const;
    // A negative count throws std::length_error.
    void reserve(int count);
    void resize(int count);

    // index must be below size(): the process aborts otherwise.
    const char* getStr(unsigned index) const;
    const char* operator[](unsigned index) const { return getStr(index); }

private:
    std::vector<std::string>* list_;
};

// A server's opaque node identifier.
class VELORIN_API VelorinNodeId
{
public:
    VelorinNodeId(const char* id = nullptr);
    VelorinNodeId(const VelorinStr& id);
    VelorinNodeId(const VelorinNodeId& other);
    virtual ~VelorinNodeId();
    VelorinNodeId& operator=(const VelorinNodeId& other);

    void setId(const char* id) { id_ = id; }
    const char* id() const { return id_.c_str(); }

    bool operator==(const VelorinNodeId& other) const;
    bool operator<(const VelorinNodeId& other) const;

private:
    VelorinStr id_;
};

// A server's opaque frame identifier.
class VELORIN_API VelorinFrameId
{
public:
    VelorinFrameId(const char* id = nullptr);
    VelorinFrameId(const VelorinStr& id);
    VelorinFrameId(const VelorinFrameId& other);
    virtual ~VelorinFrameId();
    VelorinFrameId& operator=(const VelorinFrameId& other);

    void setId(const char* id) { id_ = id; }
    const char* id() const { return id_.c_str(); }

private:
    VelorinStr id_;
};

// The identity of a server: an address and either a database name (such as
// "QUARN") or a node-service port, and optionally the server's storage id.
// Its text form is "<address>:<database>" or "<address>:<port>", split at
// the last ':'; a bare address names the database "QUARN".
class VELORIN_API VelorinServerId
{
public:
    VelorinServerId();
    explicit VelorinServerId(const char* id);
    // A null pointer counts as the empty text. With port 0 and no database
    // the id text is the address itself.
    VelorinServerId(const char* db, const char* address, int port);
    VelorinServerId(int port, const char* address);
    VelorinServerId(const VelorinServerId& other);
    virtual ~VelorinServerId();
    VelorinServerId& operator=(const VelorinServerId& other);

    void setId(const char* id);
    // The id text; rebuilt from the parts when a setter emptied it.
    const char* getId() const;

    const char* getIPAddr() const { return address_.c_str(); }
    void setIPAddr(const char* address);
    const char* getDB() const { return db_.c_str(); }
    void setDB(const char* db);
    int getPort() const { return port_; }
    void setPort(int port);
    const char* getStorageId() const { return storageId_.c_str(); }
    // Keeps the id text.
    void setStorageId(const char* storageId) { storageId_ = storageId; }

    bool isValid() const;
    // Port, address, storage id and database; the id text is not compared.
    bool operator==(const VelorinServerId& other) const;
    bool operator!=(const VelorinServerId& other) const { return !(*this == other); }

private:
    static const char separator;

    mutable VelorinStr id_;
    VelorinStr address_;
    VelorinStr db_;
    VelorinStr storageId_;
    int port_;
};

// Operating-system helpers.
class VELORIN_API VelorinOS
{
public:
    enum OsType { OS_UNKNOWN = 0, OS_IRIX = 1, OS_LINUX = 2, OS_WINNT = 3, OS_MACOSX = 4 };

    static const char* OS_TYPE_UNKNOWN_STR() { return "Unknown"; }
    static const char* OS_TYPE_IRIX_STR() { return "Irix"; }
    static const char* OS_TYPE_LINUX_STR() { return "Linux"; }
    static const char* OS_TYPE_WINNT_STR() { return "WindowsNT"; }
    static const char* OS_TYPE_MACOSX_STR() { return "MacOSX"; }

    // The system this library was built for.
    static OsType getOSType();
    static VelorinStr getOSVersion();

    // The text given to setUserId, else the effective user's name, else
    // "unknown". setUserId is meant to be called before other threads run.
    static VelorinStr getUserId();
    static void setUserId(const char* userId);
    // The current group's name, or "unknown".
    static VelorinStr getGroupId();
    // The local host name; the library must be initialised.
    static VelorinStr getHostName();

    static OsType strToOsType(const char* text);
    static const char* OsTypeStr(OsType type);

    static bool isLoopBackIP(const char* ip);
    // A loopback address, this host's name, or the address of a local
    // interface. Needs the library initialised (the host name query).
    static bool isLocalIP(const char* ip);

    virtual ~VelorinOS();
};

// The picture format of a clip: size, depth, channels, rate, scan format and
// a format tag (one of the FORMAT_* texts, or any text a server uses). The
// tags are the texts the node service exchanges with servers.
class VELORIN_API VelorinClipFormat
{
public:
    enum ScanFormat {
        SCAN_FORMAT_UNKNOWN = -1,
        SCAN_FORMAT_FIELD_1_ODD = 0,
        SCAN_FORMAT_FIELD_1_EVEN = 1,
        SCAN_FORMAT_FIELD_2_ODD = 2,
        SCAN_FORMAT_FIELD_2_EVEN = 3,
        SCAN_FORMAT_PROGRESSIVE = 4,
        NUM_SCAN_FORMATS = 5
    };

    static const char* SCAN_FORMAT_FIELD_1_ODD_STR() { return "field1_odd"; }
    static const char* SCAN_FORMAT_FIELD_1_EVEN_STR() { return "field1_even"; }
    static const char* SCAN_FORMAT_FIELD_2_ODD_STR() { return "field2_odd"; }
    static const char* SCAN_FORMAT_FIELD_2_EVEN_STR() { return "field2_even"; }
    static const char* SCAN_FORMAT_PROGRESSIVE_STR() { return "progressive"; }
    static const char* SCAN_FORMAT_UNKNOWN_STR() { return "unknown"; }

    // Uncompressed pixel layouts, their little-endian and floating-point
    // variants.
    static const char* FORMAT_MONO() { return "mono"; }
    static const char* FORMAT_RGB() { return "rgb"; }
    static const char* FORMAT_HLS() { return "hls"; }
    static const char* FORMAT_YUV() { return "yuv"; }
    static const char* FORMAT_RGBA() { return "rgba"; }
    static const char* FORMAT_HLSA() { return "hlsa"; }
    static const char* FORMAT_YUVA() { return "yuva"; }
    static const char* FORMAT_UYVY() { return "uyvy"; }
    static const char* FORMAT_MONO_LE() { return "mono_le"; }
    static const char* FORMAT_RGB_LE() { return "rgb_le"; }
    static const char* FORMAT_HLS_LE() { return "hls_le"; }
    static const char* FORMAT_YUV_LE() { return "yuv_le"; }
    static const char* FORMAT_RGBA_LE() { return "rgba_le"; }
    static const char* FORMAT_HLSA_LE() { return "hlsa_le"; }
    static const char* FORMAT_YUVA_LE() { return "yuva_le"; }
    // Spelled uyvu.
    static const char* FORMAT_UYVY_LE() { return "uyvu_le"; }
    static const char* FORMAT_RGB_FLOAT() { return "rgb_float"; }
    static const char* FORMAT_RGB_FLOAT_LE() { return "rgb_float_le"; }
    static const char* FORMAT_RGBA_FLOAT() { return "rgba_float"; }
    static const char* FORMAT_RGBA_FLOAT_LE() { return "rgba_float_le"; }
    static const char* FORMAT_MONO_FLOAT() { return "mono_float"; }
    static const char* FORMAT_MONO_FLOAT_LE() { return "mono_float_le"; }
    // Image file formats ("iff" names two of them).
    static const char* FORMAT_FERROW() { return "frw"; }
    static const char* FORMAT_DPX() { return "dpx"; }
    static const char* FORMAT_JPEG() { return "jpg"; }
    static const char* FORMAT_PICT() { return "pict"; }
    static const char* FORMAT_PIXAR() { return "picio"; }
    static const char* FORMAT_SGI() { return "sgi"; }
    static const char* FORMAT_LORENDANE() { return "pic"; }
    static const char* FORMAT_TARGA() { return "tga"; }
    static const char* FORMAT_TOLU() { return "iff"; }
    static const char* FORMAT_TIFF() { return "tif"; }
    static const char* FORMAT_WAVEFRONT() { return "rla"; }
    static const char* FORMAT_PHOTOSHOP() { return "psd"; }
    static const char* FORMAT_CINEON() { return "cin"; }
    static const char* FORMAT_TDI() { return "iff"; }
    static const char* FORMAT_OPENEXR() { return "exr"; }
    static const char* FORMAT_MIXED() { return "mixed"; }
    // Audio.
    static const char* FORMAT_KZ_AUDIO() { return "kzaudio"; }
    static const char* FORMAT_KZ_AUDIO_MIXED() { return "kzaudio_mixed"; }
    static const char* FORMAT_KZ_AUDIO_FLOAT() { return "kzaudio_float"; }
    static const char* FORMAT_KZ_AUDIO_FLOAT_LE() { return "kzaudio_float_le"; }
    static const char* FORMAT_KZ_AUDIO_INT8() { return "kzaudio_int8"; }
    static const char* FORMAT_KZ_AUDIO_INT8_UNSIGNED() { return "kzaudio_int8_unsigned"; }
    static const char* FORMAT_KZ_AUDIO_INT16() { return "kzaudio_int16"; }
    static const char* FORMAT_KZ_AUDIO_INT16_LE() { return "kzaudio_int16_le"; }
    static const char* FORMAT_KZ_AUDIO_INT24() { return "kzaudio_int24"; }
    static const char* FORMAT_KZ_AUDIO_INT24_LE() { return "kzaudio_int24_le"; }
    static const char* FORMAT_KZ_AUDIO_INT24_MSB32_LE() { return "kzaudio_int24_msb32_le"; }
    static const char* FORMAT_WAV() { return "wav"; }
    static const char* FORMAT_AIFF() { return "aiff"; }
    static const char* FORMAT_AIFC() { return "aifc"; }

    // 1x1, 24 bits in 3 channels, 30 frames per second, field 1 odd, empty
    // texts.
    VelorinClipFormat();
    // A null format tag or metadata is empty, a null metadata tag "none".
    VelorinClipFormat(int width, int height, int bitsPerPixel, int numChannels, uint64_t frameBufferSize,
                      float frameRate, float pixelRatio, ScanFormat scanFormat, const char* formatTag,
                      const char* metaDataTag, const char* metaData);
    VelorinClipFormat(int width, int height, int bitsPerPixel, int numChannels, float frameRate, float pixelRatio,
                      ScanFormat scanFormat, const char* formatTag, const char* metaDataTag, const char* metaData);
    VelorinClipFormat(int width, int height, int bitsPerPixel, int numChannels, const char* colourSpace,
                      float frameRate, float pixelRatio, ScanFormat scanFormat, const char* formatTag,
                      const char* metaDataTag, const char* metaData);
    VelorinClipFormat(const VelorinClipFormat& other) = default;
    VelorinClipFormat& operator=(const VelorinClipFormat& other) = default;
    virtual ~VelorinClipFormat();

    int width() const { return width_; }
    void setWidth(int value) { width_ = value; }
    int height() const { return height_; }
    void setHeight(int value) { height_ = value; }
    int bitsPerPixel() const { return bitsPerPixel_; }
    void setBitsPerPixel(int value) { bitsPerPixel_ = value; }
    int numChannels() const { return numChannels_; }
    void setNumChannels(int value) { numChannels_ = value; }
    uint64_t frameBufferSize() const { return frameBufferSize_; }
    void setFrameBufferSize(uint64_t value) { frameBufferSize_ = value; }
    float frameRate() const { return frameRate_; }
    void setFrameRate(float value) { frameRate_ = value; }
    float pixelRatio() const { return pixelRatio_; }
    void setPixelRatio(float value) { pixelRatio_ = value; }
    ScanFormat scanFormat() const { return scanFormat_; }
    void setScanFormat(ScanFormat value) { scanFormat_ = value; }
    // Text setters copy; a null pointer empties the text.
    const char* formatTag() const { return formatTag_.c_str(); }
    void setFormatTag(const char* text) { formatTag_ = text; }
    const char* metaDataTag() const { return metaDataTag_.c_str(); }
    void setMetaDataTag(const char* text) { metaDataTag_ = text; }
    const char* metaData() const { return metaData_.c_str(); }
    void setMetaData(const char* text) { metaData_ = text; }
    const char* colourSpace() const { return colourSpace_.c_str(); }
    void setColourSpace(const char* text) { colourSpace_ = text; }

    // Bits per pixel / channels; 0 without channels.
    int bitsPerChannel() const;

    // Case-insensitive; anything else is SCAN_FORMAT_UNKNOWN.
    static ScanFormat strToScanFormat(const char* text);
    // "unknown" outside 0..4.
    static const char* scanFormatStr(ScanFormat format);

private:
    VelorinStr formatTag_;
    VelorinStr metaData_;
    VelorinStr metaDataTag_;
    int width_;
    int height_;
    uint64_t frameBufferSize_;
    VelorinStr colourSpace_;
    float pixelRatio_;
    ScanFormat scanFormat_;
    float frameRate_;
    int bitsPerPixel_;
    int numChannels_;
};

// An audio clip's format in the same record: samples in the width, bits per
// sample in the bits per pixel, the sample rate in the frame rate.
class VELORIN_API VelorinAudioFormat : public VelorinClipFormat
{
public:
    VelorinAudioFormat();
    VelorinAudioFormat(int numSamples, int bitsPerSample, int numChannels, float sampleRate, const char* formatTag,
                       const char* metaDataTag, const char* metaData);
    ~VelorinAudioFormat() override;

    int numSamples() const { return width(); }
    void setNumSamples(int value) { setWidth(value); }
    int bitsPerSample() const { return bitsPerPixel(); }
    void setBitsPerSample(int value) { setBitsPerPixel(value); }
    float sampleRate() const { return frameRate(); }
    void setSampleRate(float value) { setFrameRate(value); }
};

// The metadata vocabulary.
class VELORIN_API VelorinMetaData
{
public:
    static const char* STREAM_BLOB() { return "BLOB"; }
    static const char* STREAM_XML() { return "XML"; }

    // A metadata blob: an attribute stream with "FORMAT", "VERSION_MAJOR",
    // "VERSION_MINOR" and "DATA".
    class VELORIN_API Blob
    {
    public:
        // Null texts count as empty.
        Blob(const char* data, const char* format, int versionMajor, int versionMinor);
        // Over the raw stream text received from a server (null: empty).
        explicit Blob(const char* text);
        Blob(const Blob& other);
        Blob& operator=(const Blob& other);
        virtual ~Blob();

        // The "DATA" or "FORMAT" value, or null when absent. Valid until the
        // next call of the same function or the blob's end.
        const char* getData() const;
        const char* getFormat() const;
        // True when both version numbers are present.
        bool getVersion(int& major, int& minor) const;
        // The whole stream text, as sent to a server.
        const char* getRawData() const;

    private:
        Velorin::rcAttrStream* stream_;
        mutable std::string data_;
        mutable std::string format_;
    };

    virtual ~VelorinMetaData();
};

// Keys and values over an attribute-stream text.
class VELORIN_API VelorinDictionary
{
public:
    // A copy of the text; null gives an empty dictionary.
    VelorinDictionary(const char* text = nullptr);
    VelorinDictionary(const VelorinDictionary& other);
    VelorinDictionary& operator=(const VelorinDictionary& other);
    virtual ~VelorinDictionary();

    // Same keys and values, in any order.
    bool operator==(const VelorinDictionary& other) const;

    // True with the value when the key is present; value untouched otherwise.
    bool getString(const char* name, VelorinStr& value) const;
    bool getInteger(const char* name, int& value) const;
    // Replaces any value of that name. A null value counts as empty; a null
    // or empty name sets nothing.
    void setString(const char* name, const char* value);
    void setInteger(const char* name, int value);

    const char* getStream() const;
    unsigned getStreamLen() const;

private:
    class Imp;
    Imp* imp_;
};

// What the event monitor hands to handlers: a node, an event type and
// details.
class VELORIN_API VelorinNodeEvent
{
public:
    // Implemented and owned by the application; called with each event of
    // the nodes it was registered for (see VelorinEventMonitor.h for the
    // thread it runs on).
    class VELORIN_API Handler
    {
    public:
        virtual ~Handler();
        virtual void operator()(const VelorinNodeEvent& event) = 0;
    };

    VelorinNodeEvent(const VelorinNodeId& nodeId, const VelorinStr& type, const VelorinDictionary& details);
    virtual ~VelorinNodeEvent();

    const VelorinNodeId& getNodeId() const { return nodeId_; }
    const VelorinStr& getType() const { return type_; }
    const VelorinDictionary& getDetails() const { return details_; }

    bool operator==(const VelorinNodeEvent& other) const;

private:
    VelorinNodeId nodeId_;
    VelorinStr type_;
    VelorinDictionary details_;
};

// The public view of one server description: an owned copy of it.
class VELORIN_API VelorinServerInfo
{
public:
    VelorinServerInfo();
    VelorinServerInfo(const VelorinDaemonInfo& info);
    VelorinServerInfo(const VelorinServerInfo& other);
    virtual ~VelorinServerInfo();
    VelorinServerInfo& operator=(const VelorinServerInfo& other);
    VelorinServerInfo& operator=(const VelorinDaemonInfo& info);

    const char* getHostname() const;
    const char* getHostUUID() const;
    const char* getDisplayName() const;
    int getVersionMajor() const;
    int getVersionMinor() const;
    int getVersionMaint() const;
    const char* getProduct() const;
    const char* getVendor() const;
    int getProductVersionMajor() const;
    int getProductVersionMinor() const;
    int getProductVersionMaint() const;
    int getProductBuild() const;
    const char* getProductVersionStr() const;
    const char* getStorageId() const;
    const char* getDatabase() const;
    const VelorinDaemonInfo& getDaemonInfo() const { return *info_; }

    void setProduct(const char* product);
    void setVendor(const char* vendor);
    void setProductVersionMajor(int value);
    void setProductVersionMinor(int value);
    void setProductVersionMaint(int value);
    void setProductBuild(int value);
    void setProductVersionStr(const char* text);
    void setStorageId(const char* storageId);
    void setDatabase(const char* database);

    // (database, first metadata address, node port) with the storage id.
    VelorinServerId getId() const;

    bool isLocal() const;
    bool isSameServer(const VelorinServerId& id) const;
    bool isSameServer(const VelorinServerInfo& other) const;
    bool operator==(const VelorinServerInfo& other) const;

private:
    VelorinDaemonInfo* info_;
};

#endif
