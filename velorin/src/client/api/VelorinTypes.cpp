/*
 * Implements the value types that the client API passes around: strings and string lists, node,
 * frame and server ids, clip formats, metadata blobs, dictionaries, node events and server
 * descriptions. VelorinStr is the base of much of it and manages its own malloc buffer, reporting
 * a failed allocation by becoming empty instead of throwing. The ids wrap such strings, and
 * VelorinServerId also converts between one id text and its address, database and port. Blobs and
 * dictionaries keep their content in an attribute stream, while VelorinServerInfo owns a private
 * VelorinDaemonInfo and forwards to it. Copies are deep throughout, so changing one object leaves
 * its copies alone. The VelorinOS functions answer questions about the local host and user.
 */
#include "VelorinTypes.h"

#include "VelorinDaemonInfo.h"

#include "CoIoTcpDescriptor.h"
#include "CoNetworkDispatcher.h"
#include "CoNetworkInterface.h"
#include "CoNetworkLocal.h"
#include "CoUser.h"
#include "rcAttrStream.h"
#include "macros.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <strings.h>

// ---------------------------------------------------------------------------
// VelorinStr

char VelorinStr::defaultBuff_[1] = {'\0'};

// The rule for the whole class: buff_ is either the shared static defaultBuff_ with len_ 0, or an
// owned malloc block of len_ + 1 bytes ending in a terminator. buff_ is therefore never null, and
// c_str() style reads need no check.
VelorinStr::VelorinStr() : buff_(defaultBuff_), len_(0) {}

VelorinStr::VelorinStr(const char* text) : buff_(defaultBuff_), len_(0)
{
    // The limit of UINT_MAX - 1 keeps the length below UINT_MAX, the one non-zero count that
    // allocNewBuff() refuses outright.
    if (text)
        assign(text, static_cast<unsigned>(strnlen(text, UINT_MAX - 1)));
}

VelorinStr::VelorinStr(const char* text, unsigned n) : buff_(defaultBuff_), len_(0)
{
    // n is the caller's count; never read past the text's own end.
    if (text && n > 0)
        assign(text, static_cast<unsigned>(strnlen(text, n)));
}

VelorinStr::VelorinStr(const VelorinStr& other) : buff_(defaultBuff_), len_(0)
{
    // buff_ and len_ have to be set up before this call, because assign() starts by freeing
    // whatever buff_ points to.
    assign(other.buff_, other.len_);
}

VelorinStr::~VelorinStr()
{
    freeBuff();
}

VelorinStr& VelorinStr::operator=(const VelorinStr& other)
{
    if (this != &other)
        assign(other.buff_, other.len_);
    return *this;
}

VelorinStr& VelorinStr::operator=(const char* text)
{
    if (!text || !*text) {
        freeBuff();
        return *this;
    }
    // assign() frees the old block before it copies, so for s = s.c_str() + 2 the source would be
    // gone by then. The terminator's position needs no test here, since a pointer to it is an
    // empty text and was handled above.
    if (text >= buff_ && text < buff_ + len_) {
        // Part of this string: copy it out first.
        VelorinStr copy(text);
        return *this = copy;
    }
    assign(text, static_cast<unsigned>(strnlen(text, UINT_MAX - 1)));
    return *this;
}

VelorinStr& VelorinStr::operator+=(const VelorinStr& other)
{
    // Growing the block with realloc may move it, which would leave the source pointer of s += s
    // dangling; the copy keeps the source alive.
    if (&other == this) {
        VelorinStr copy(other);
        append(copy.buff_, copy.len_);
    } else {
        append(other.buff_, other.len_);
    }
    return *this;
}

VelorinStr& VelorinStr::operator+=(const char* text)
{
    if (!text || !*text)
        return *this;
    // The same hazard as in appending the string to itself, here for a pointer into the middle of
    // the own buffer.
    if (text >= buff_ && text < buff_ + len_) {
        VelorinStr copy(text);
        append(copy.buff_, copy.len_);
        return *this;
    }
    append(text, static_cast<unsigned>(strnlen(text, UINT_MAX - 1)));
    return *this;
}

VelorinStr& VelorinStr::operator+=(char c)
{
    // A terminator is not appended: it would count in len_ while strcmp-based comparisons and
    // c_str() readers stop in front of it.
    if (c != '\0')
        append(&c, 1);
    return *this;
}

VelorinStr VelorinStr::substr(unsigned pos, unsigned len) const
{
    if (pos >= len_)
        return VelorinStr();
    // Comparing len with what is left avoids computing pos + len, which could wrap for a large
    // len. For "abcdef", substr(4, 10) has 2 characters left and gives "ef"; substr(6, 1) starts
    // at the end and gives an empty string.
    const unsigned left = len_ - pos;
    return VelorinStr(buff_ + pos, len < left ? len : left);
}

bool VelorinStr::operator==(const VelorinStr& other) const
{
    return len_ == other.len_ && memcmp(buff_, other.buff_, len_) == 0;
}

bool VelorinStr::operator==(const char* text) const
{
    // A null text equals no string, not even an empty one, although assigning null makes a string
    // empty.
    return text != nullptr && strcmp(buff_, text) == 0;
}

bool VelorinStr::operator<(const VelorinStr& other) const
{
    // Orders by byte value, not by any language's rules, so "B" sorts before "a" in ASCII.
    return strcmp(buff_, other.buff_) < 0;
}

void VelorinStr::clear()
{
    freeBuff();
}

void VelorinStr::reset()
{
    freeBuff();
}

// Drops the old content and makes room for n characters plus the terminator. len_ is already n on
// return while only the first byte is set, so the caller must write all n characters and buff_[n].
// On false the string is empty and valid.
bool VelorinStr::allocNewBuff(unsigned n)
{
    freeBuff();
    if (n == 0 || n == std::numeric_limits<unsigned>::max())
        return false;
    char* block = static_cast<char*>(malloc(static_cast<size_t>(n) + 1));
    if (!block)
        return false;
    block[0] = '\0';
    buff_ = block;
    len_ = n;
    return true;
}

// Like allocNewBuff(), but the existing characters up to the smaller of both lengths survive. The
// caller must fill the added part and the terminator. On false the old content is lost and the
// string is empty.
bool VelorinStr::reallocBuff(unsigned n)
{
    if (n == 0) {
        freeBuff();
        return false;
    }
    // An empty string points to the static buffer, which realloc must not be given, so the first
    // block comes from allocNewBuff().
    if (len_ == 0) {
        KZ_DEV_ASSERT(buff_ == defaultBuff_);
        return allocNewBuff(n);
    }
    KZ_DEV_ASSERT(buff_ != nullptr);
    if (n == std::numeric_limits<unsigned>::max()) {
        freeBuff();
        return false;
    }
    char* block = static_cast<char*>(realloc(buff_, static_cast<size_t>(n) + 1));
    // A failing realloc leaves the old block allocated, so it has to be released here or it would
    // leak.
    if (!block) {
        freeBuff();
        return false;
    }
    buff_ = block;
    len_ = n;
    return true;
}

void VelorinStr::freeBuff()
{
    // defaultBuff_ is static storage shared by all empty strings and must not reach free().
    // Resetting both fields afterwards makes a second call harmless.
    if (buff_ != defaultBuff_)
        free(buff_);
    buff_ = defaultBuff_;
    len_ = 0;
}

// text must not point into this string, because allocNewBuff() frees the old block before the
// copy; callers that can meet this case copy first. It must also have n readable bytes.
void VelorinStr::assign(const char* text, unsigned n)
{
    if (n == 0) {
        freeBuff();
        return;
    }
    if (!allocNewBuff(n))
        return;
    memcpy(buff_, text, n);
    buff_[n] = '\0';
}

void VelorinStr::append(const char* text, unsigned n)
{
    if (n == 0)
        return;
    const unsigned old = len_;
    // old + n must stay at or below UINT_MAX - 1 to leave room for the terminator. The test
    // subtracts instead of adding because the sum itself could wrap to a small number and pass.
    if (n > std::numeric_limits<unsigned>::max() - 1 - old) {
        freeBuff();
        return;
    }
    // old was saved beforehand because reallocBuff() changes len_; the new text goes right behind
    // the old characters, over the former terminator.
    if (!reallocBuff(old + n))
        return;
    memcpy(buff_ + old, text, n);
    buff_[old + n] = '\0';
}

// ---------------------------------------------------------------------------
// VelorinStrList

VelorinStrList::VelorinStrList() : list_(new std::vector<std::string>) {}

VelorinStrList::VelorinStrList(const VelorinStrList& other)
    : list_(new std::vector<std::string>(*other.list_))
{
}

VelorinStrList& VelorinStrList::operator=(const VelorinStrList& other)
{
    // list_ is created by the constructors and kept for the object's life, so assignment copies
    // the elements and never exchanges the vector.
    if (this != &other)
        *list_ = *other.list_;
    return *this;
}

VelorinStrList::~VelorinStrList()
{
    delete list_;
}

bool VelorinStrList::operator==(const VelorinStrList& other) const
{
    return *list_ == *other.list_;
}

void VelorinStrList::push_back(const char* text)
{
    // std::string must not be built from null. A null text still adds an element, an empty one, so
    // positions stay in step with the caller's calls.
    list_->push_back(text ? text : "");
}

unsigned VelorinStrList::size() const
{
    return static_cast<unsigned>(list_->size());
}

void VelorinStrList::reserve(int count)
{
    // A negative count converted to size_t would become an enormous request; it is rejected first,
    // with the exception type that a vector uses for too large a size.
    if (count < 0)
        throw std::length_error("vector::reserve");
    list_->reserve(static_cast<size_t>(count));
}

void VelorinStrList::resize(int count)
{
    if (count < 0)
        throw std::length_error("vector::_M_default_append");
    list_->resize(static_cast<size_t>(count));
}

const char* VelorinStrList::getStr(unsigned index) const
{
    // The index is a precondition, checked by the assertion and not reported as an error. The
    // returned pointer is good until the element changes or the list reallocates or is destroyed.
    KZ_ASSERT(index < size());
    return (*list_)[index].c_str();
}

// ---------------------------------------------------------------------------
// Node and frame ids

VelorinNodeId::VelorinNodeId(const char* id) : id_(id) {}
VelorinNodeId::VelorinNodeId(const VelorinStr& id) : id_(id) {}
VelorinNodeId::VelorinNodeId(const VelorinNodeId& other) : id_(other.id_) {}
VelorinNodeId::~VelorinNodeId() {}

VelorinNodeId& VelorinNodeId::operator=(const VelorinNodeId& other)
{
    id_ = other.id_;
    return *this;
}

bool VelorinNodeId::operator==(const VelorinNodeId& other) const
{
    return strcmp(id_.c_str(), other.id_.c_str()) == 0;
}

// Uses the same strcmp as operator==, so two ids that are equal are also equivalent in an ordered
// container.
bool VelorinNodeId::operator<(const VelorinNodeId& other) const
{
    return strcmp(id_.c_str(), other.id_.c_str()) < 0;
}

VelorinFrameId::VelorinFrameId(const char* id) : id_(id) {}
VelorinFrameId::VelorinFrameId(const VelorinStr& id) : id_(id) {}
VelorinFrameId::VelorinFrameId(const VelorinFrameId& other) : id_(other.id_) {}
VelorinFrameId::~VelorinFrameId() {}

VelorinFrameId& VelorinFrameId::operator=(const VelorinFrameId& other)
{
    id_ = other.id_;
    return *this;
}

// ---------------------------------------------------------------------------
// VelorinServerId

namespace {

const char* const DEFAULT_DATABASE = "QUARN";

// The decimal number at the start of text, 0 when there is none or when it
// does not fit a port number's int.
int leadingNumber(const char* text)
{
    // strtol sets errno on overflow but does not reset it on success, so an old ERANGE would
    // otherwise be taken for a failure. "7549" gives 7549, while "QUARN" leaves end at the start
    // and gives 0.
    errno = 0;
    char* end = nullptr;
    const long value = strtol(text, &end, 10);
    if (end == text || errno == ERANGE || value > INT_MAX || value < INT_MIN)
        return 0;
    return static_cast<int>(value);
}

} // namespace

const char VelorinServerId::separator = ':';

// id_ is a cache of the complete id text: empty means that getId() has to build it from the other
// fields.
VelorinServerId::VelorinServerId() : port_(0) {}

VelorinServerId::VelorinServerId(const char* id) : port_(0)
{
    if (id && *id)
        setId(id);
}

VelorinServerId::VelorinServerId(const char* db, const char* address, int port)
    : address_(address), db_(db), port_(port)
{
    // With neither port nor database there is nothing to put behind a separator, so the address
    // alone is stored as the id; getId() would otherwise build "host:0".
    if (port == 0 && db_.isEmpty())
        id_ = address_;
}

VelorinServerId::VelorinServerId(int port, const char* address) : address_(address), port_(port)
{
    // Port 0 gets the same treatment as above: the id is the bare address.
    if (port == 0)
        id_ = address_;
}

VelorinServerId::VelorinServerId(const VelorinServerId& other)
    : id_(other.id_), address_(other.address_), db_(other.db_), storageId_(other.storageId_),
      port_(other.port_)
{
}

VelorinServerId::~VelorinServerId() {}

VelorinServerId& VelorinServerId::operator=(const VelorinServerId& other)
{
    if (this != &other) {
        id_ = other.id_;
        address_ = other.address_;
        db_ = other.db_;
        storageId_ = other.storageId_;
        port_ = other.port_;
    }
    return *this;
}

// Splits at the last separator, so an address may itself contain colons. "host:7549" gives address
// "host" and port 7549 with the database cleared; "host:QUARN" has no leading number and keeps
// "QUARN" as database with port 0; "host" alone gets the default database and the id "host:QUARN".
// The storage id is not touched.
void VelorinServerId::setId(const char* id)
{
    // The text is copied before any field changes, because id may be a pointer into this object,
    // such as the result of its own getId().
    const VelorinStr text(id);
    id_ = text;
    const char* colon = strrchr(text.c_str(), separator);
    if (colon) {
        const unsigned at = static_cast<unsigned>(colon - text.c_str());
        address_ = VelorinStr(text.c_str(), at);
        db_ = colon + 1;
        // The part behind the separator goes into db_ first and is then tried as a number; a
        // non-zero result turns it into the port, and the database is emptied so that getId()
        // writes the port form.
        port_ = leadingNumber(db_.c_str());
        if (port_ != 0)
            db_.clear();
    } else {
        address_ = text;
        db_ = DEFAULT_DATABASE;
        id_ = address_;
        id_ += separator;
        id_ += DEFAULT_DATABASE;
        port_ = 0;
    }
}

const char* VelorinServerId::getId() const
{
    // Builds the text on the first request after a change and keeps it, so this const method may
    // write id_. A database takes precedence over a port: the result is "address:db" when db_ is
    // set, otherwise "address:port". The pointer stays good until the id is changed or destroyed.
    if (id_.isEmpty()) {
        char buffer[1024];
        int n;
        if (db_.isEmpty())
            n = snprintf(buffer, sizeof buffer, "%s%c%d", address_.c_str(), separator, port_);
        else
            n = snprintf(buffer, sizeof buffer, "%s%c%s", address_.c_str(), separator, db_.c_str());
        KZ_DEV_ASSERT(n >= 0 && n < static_cast<int>(sizeof buffer));
        id_ = buffer;
    }
    return id_.c_str();
}

void VelorinServerId::setIPAddr(const char* address)
{
    address_ = address;
    // Each of these setters must empty the cached text, or getId() would go on returning the id
    // from before the change.
    id_.clear();
}

void VelorinServerId::setDB(const char* db)
{
    db_ = db;
    id_.clear();
}

void VelorinServerId::setPort(int port)
{
    port_ = port;
    id_.clear();
}

bool VelorinServerId::isValid() const
{
    // One filled field is enough: an id that carries just a storage id, as used for lookups, is
    // valid too.
    return port_ != 0 || !id_.isEmpty() || !address_.isEmpty() || !db_.isEmpty() || !storageId_.isEmpty();
}

bool VelorinServerId::operator==(const VelorinServerId& other) const
{
    // id_ is left out because it is only a cache: of two ids with the same fields, one may have
    // built its text and the other not yet.
    return port_ == other.port_ && address_ == other.address_ && storageId_ == other.storageId_ &&
           db_ == other.db_;
}

// ---------------------------------------------------------------------------
// VelorinOS

namespace {

VelorinStr& userIdOverride()
{
    // A function-local static is constructed on first use, so it is ready even when another file's
    // static initialisation asks for the user id.
    static VelorinStr text;
    return text;
}

// Interfaces of this host, enumerated afresh for each question (the
// dispatcher follows no network changes itself). Never freed: the discovery
// thread asks it until the library stops, which may be at process exit,
// after the static objects made later than the library's start are gone.
Velorin::CoNetworkDispatcher& localInterfaces()
{
    static Velorin::CoNetworkDispatcher* const dispatcher =
        new Velorin::CoNetworkDispatcher(Velorin::CoNetworkDispatcher::FLAG_NONE);
    return *dispatcher;
}

} // namespace

VelorinOS::~VelorinOS() {}

VelorinOS::OsType VelorinOS::getOSType()
{
#if defined(VELORIN_PLATFORM_WINDOWS)
    return OS_WINNT;
#elif defined(VELORIN_PLATFORM_MACOSX)
    return OS_MACOSX;
#else
    // Whatever is neither Windows nor macOS in the build settings reports itself as Linux.
    return OS_LINUX;
#endif
}

VelorinStr VelorinOS::getOSVersion()
{
    return "unknown";
}

VelorinStr VelorinOS::getUserId()
{
    // An override set through setUserId() wins; then comes the effective user of the process, and
    // "unknown" when the system gives no name, so the result is not left empty by a failed lookup.
    if (!userIdOverride().isEmpty())
        return userIdOverride();
    std::string name;
    if (Velorin::CoUser::getEffectiveUser(name))
        return name.c_str();
    return "unknown";
}

void VelorinOS::setUserId(const char* userId)
{
    // Null or empty text empties the override, after which getUserId() asks the system again.
    userIdOverride() = userId;
}

VelorinStr VelorinOS::getGroupId()
{
    std::string name;
    if (Velorin::CoUser::getGroup(name))
        return name.c_str();
    return "unknown";
}

VelorinStr VelorinOS::getHostName()
{
    std::string name;
    Velorin::CoNetworkLocal::getHostName(name);
    return name.c_str();
}

VelorinOS::OsType VelorinOS::strToOsType(const char* text)
{
    if (!text)
        return OS_UNKNOWN;
    // Compares with the very texts that OsTypeStr() produces, ignoring case, so the two functions
    // stay inverse to each other. A new type must be added both here and in that switch.
    const OsType types[] = {OS_IRIX, OS_LINUX, OS_WINNT, OS_MACOSX};
    for (OsType type : types)
        if (strcasecmp(text, OsTypeStr(type)) == 0)
            return type;
    return OS_UNKNOWN;
}

const char* VelorinOS::OsTypeStr(OsType type)
{
    switch (type) {
    case OS_IRIX: return OS_TYPE_IRIX_STR();
    case OS_LINUX: return OS_TYPE_LINUX_STR();
    case OS_WINNT: return OS_TYPE_WINNT_STR();
    case OS_MACOSX: return OS_TYPE_MACOSX_STR();
    default: return OS_TYPE_UNKNOWN_STR();
    }
}

bool VelorinOS::isLoopBackIP(const char* ip)
{
    if (!ip)
        return false;
    return strcmp(ip, "localhost") == 0 || strcmp(ip, "127.0.0.1") == 0 || strcmp(ip, "::127.0.0.1") == 0 ||
           strcmp(ip, "::1") == 0 || strcasecmp(ip, "::ffff:127.0.0.1") == 0;
}

bool VelorinOS::isLocalIP(const char* ip)
{
    if (!ip)
        return false;
    // The cheap text comparisons come first, since the interface check further down enumerates the
    // host's interfaces anew on each call.
    if (isLoopBackIP(ip))
        return true;
    if (getHostName() == ip)
        return true;
    // The prefix is skipped on both sides of the comparison, so an IPv4 address written in its
    // IPv6 form can match an interface listed in the plain form, and the reverse.
    const char* bare = Velorin::CoIoTcpDescriptor::skipIPv4InIPv6Prefix(ip);
    std::vector<Velorin::CoNetworkInterface> interfaces;
    // When the interfaces cannot be listed the answer is false, so here false means "not known to
    // be local" as well as "remote".
    if (!localInterfaces().refresh(true) || !localInterfaces().getInterfaces(interfaces, Velorin::CoNetworkDispatcher::TYPE_ALL))
        return false;
    for (const Velorin::CoNetworkInterface& iface : interfaces) {
        if (strcmp(bare, Velorin::CoIoTcpDescriptor::skipIPv4InIPv6Prefix(iface.getIP())) == 0)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// VelorinClipFormat

VelorinClipFormat::VelorinClipFormat()
    : width_(1), height_(1), frameBufferSize_(1), pixelRatio_(1.0f), scanFormat_(SCAN_FORMAT_FIELD_1_ODD),
      frameRate_(30.0f), bitsPerPixel_(24), numChannels_(3)
{
}

VelorinClipFormat::VelorinClipFormat(int width, int height, int bitsPerPixel, int numChannels,
                                     uint64_t frameBufferSize, float frameRate, float pixelRatio,
                                     ScanFormat scanFormat, const char* formatTag, const char* metaDataTag,
                                     const char* metaData)
    : formatTag_(formatTag), metaData_(metaData), metaDataTag_(metaDataTag ? metaDataTag : "none"),
      width_(width), height_(height), frameBufferSize_(frameBufferSize), pixelRatio_(pixelRatio),
      scanFormat_(scanFormat), frameRate_(frameRate), bitsPerPixel_(bitsPerPixel), numChannels_(numChannels)
{
}

VelorinClipFormat::VelorinClipFormat(int width, int height, int bitsPerPixel, int numChannels, float frameRate,
                                     float pixelRatio, ScanFormat scanFormat, const char* formatTag,
                                     const char* metaDataTag, const char* metaData)
    : VelorinClipFormat(width, height, bitsPerPixel, numChannels, uint64_t(0), frameRate, pixelRatio, scanFormat,
                        formatTag, metaDataTag, metaData)
{
}

VelorinClipFormat::VelorinClipFormat(int width, int height, int bitsPerPixel, int numChannels,
                                     const char* colourSpace, float frameRate, float pixelRatio,
                                     ScanFormat scanFormat, const char* formatTag, const char* metaDataTag,
                                     const char* metaData)
    : VelorinClipFormat(width, height, bitsPerPixel, numChannels, uint64_t(0), frameRate, pixelRatio, scanFormat,
                        formatTag, metaDataTag, metaData)
{
    // Assigned in the body because a delegating constructor cannot initialise members itself.
    colourSpace_ = colourSpace;
}

VelorinClipFormat::~VelorinClipFormat() {}

int VelorinClipFormat::bitsPerChannel() const
{
    // The guard avoids a division by zero for a format without channels. The division drops the
    // remainder: 24 bits over 3 channels give 8, 32 over 3 give 10.
    return numChannels_ == 0 ? 0 : bitsPerPixel_ / numChannels_;
}

VelorinClipFormat::ScanFormat VelorinClipFormat::strToScanFormat(const char* text)
{
    // Null and unrecognised texts both give the unknown format, so a caller cannot tell them apart
    // by the result.
    if (!text)
        return SCAN_FORMAT_UNKNOWN;
    // Matches against scanFormatStr(), ignoring case, so the texts are kept in one place. If two
    // formats shared a text, the one earlier in this order would win.
    const ScanFormat order[] = {SCAN_FORMAT_FIELD_1_ODD, SCAN_FORMAT_FIELD_2_ODD, SCAN_FORMAT_FIELD_1_EVEN,
                                SCAN_FORMAT_FIELD_2_EVEN, SCAN_FORMAT_PROGRESSIVE};
    for (ScanFormat format : order)
        if (strcasecmp(text, scanFormatStr(format)) == 0)
            return format;
    return SCAN_FORMAT_UNKNOWN;
}

const char* VelorinClipFormat::scanFormatStr(ScanFormat format)
{
    // A value outside the named formats is tolerated and falls to the unknown text.
    switch (static_cast<int>(format)) {
    case SCAN_FORMAT_FIELD_1_ODD: return SCAN_FORMAT_FIELD_1_ODD_STR();
    case SCAN_FORMAT_FIELD_1_EVEN: return SCAN_FORMAT_FIELD_1_EVEN_STR();
    case SCAN_FORMAT_FIELD_2_ODD: return SCAN_FORMAT_FIELD_2_ODD_STR();
    case SCAN_FORMAT_FIELD_2_EVEN: return SCAN_FORMAT_FIELD_2_EVEN_STR();
    case SCAN_FORMAT_PROGRESSIVE: return SCAN_FORMAT_PROGRESSIVE_STR();
    default: return SCAN_FORMAT_UNKNOWN_STR();
    }
}

VelorinAudioFormat::VelorinAudioFormat() {}

// Audio is expressed in the fields of a clip format: the sample count becomes the width with a
// height of 1, bits per sample become bits per pixel, and the sample rate takes the place of the
// frame rate. Pixel ratio and scan format are fixed values, and the frame buffer size is 0.
VelorinAudioFormat::VelorinAudioFormat(int numSamples, int bitsPerSample, int numChannels, float sampleRate,
                                       const char* formatTag, const char* metaDataTag, const char* metaData)
    : VelorinClipFormat(numSamples, 1, bitsPerSample, numChannels, uint64_t(0), sampleRate, 1.0f,
                        SCAN_FORMAT_FIELD_1_ODD, formatTag, metaDataTag, metaData)
{
}

VelorinAudioFormat::~VelorinAudioFormat() {}

// ---------------------------------------------------------------------------
// VelorinMetaData

namespace {

// The attribute names under which a blob stores its parts. The constructor writes them and the
// getters look them up, so changing one makes blobs stored with the old name unreadable for that
// part.
const char* const BLOB_FORMAT = "FORMAT";
const char* const BLOB_VERSION_MAJOR = "VERSION_MAJOR";
const char* const BLOB_VERSION_MINOR = "VERSION_MINOR";
const char* const BLOB_DATA = "DATA";

// Turns null into an empty text for the stream's constructors and setters, so callers may pass
// null for a part they do not have.
const char* orEmpty(const char* text)
{
    return text ? text : "";
}

} // namespace

VelorinMetaData::~VelorinMetaData() {}

// Packs the data together with its format and version into one stream, whose text getRawData()
// returns. The constructor that takes a single text goes the other way and unpacks such a text.
VelorinMetaData::Blob::Blob(const char* data, const char* format, int versionMajor, int versionMinor)
    : stream_(new Velorin::rcAttrStream)
{
    stream_->addStringValue(BLOB_FORMAT, orEmpty(format));
    stream_->addIntValue(BLOB_VERSION_MAJOR, versionMajor);
    stream_->addIntValue(BLOB_VERSION_MINOR, versionMinor);
    stream_->addStringValue(BLOB_DATA, orEmpty(data));
}

VelorinMetaData::Blob::Blob(const char* text) : stream_(new Velorin::rcAttrStream(orEmpty(text))) {}

VelorinMetaData::Blob::Blob(const Blob& other)
    : stream_(other.stream_ ? new Velorin::rcAttrStream(*other.stream_) : nullptr), data_(other.data_),
      format_(other.format_)
{
}

VelorinMetaData::Blob& VelorinMetaData::Blob::operator=(const Blob& other)
{
    if (this == &other)
        return *this;
    // The copy is made before the old stream is deleted, so an exception while copying leaves this
    // blob unchanged.
    Velorin::rcAttrStream* copy = other.stream_ ? new Velorin::rcAttrStream(*other.stream_) : nullptr;
    delete stream_;
    stream_ = copy;
    data_ = other.data_;
    format_ = other.format_;
    return *this;
}

VelorinMetaData::Blob::~Blob()
{
    delete stream_;
}

const char* VelorinMetaData::Blob::getData() const
{
    // The value is copied into data_ so that the returned pointer outlives the call; the next
    // getData() on this blob may invalidate it. Null means that the attribute is absent, whereas
    // an empty text means it is there without content.
    if (!stream_ || !stream_->getStringValue(BLOB_DATA, data_))
        return nullptr;
    return data_.c_str();
}

const char* VelorinMetaData::Blob::getFormat() const
{
    if (!stream_ || !stream_->getStringValue(BLOB_FORMAT, format_))
        return nullptr;
    return format_.c_str();
}

bool VelorinMetaData::Blob::getVersion(int& major, int& minor) const
{
    // Both numbers are read into locals first, so when only one of them is present the caller's
    // major and minor keep their values.
    int ma = 0, mi = 0;
    if (!stream_ || !stream_->getIntValue(BLOB_VERSION_MAJOR, ma) || !stream_->getIntValue(BLOB_VERSION_MINOR, mi))
        return false;
    major = ma;
    minor = mi;
    return true;
}

const char* VelorinMetaData::Blob::getRawData() const
{
    return stream_ ? stream_->getStream() : "";
}

// ---------------------------------------------------------------------------
// VelorinDictionary

class VelorinDictionary::Imp : public Velorin::rcAttrStream
{
public:
    // The dictionary is an attribute stream under another name: parsing, storage, comparison and
    // the text form all come from the base class.
    explicit Imp(const char* text) : Velorin::rcAttrStream(text) {}
    Imp(const Imp& other) = default;
    ~Imp() override {}
};

VelorinDictionary::VelorinDictionary(const char* text) : imp_(new Imp(orEmpty(text))) {}

VelorinDictionary::VelorinDictionary(const VelorinDictionary& other) : imp_(new Imp(*other.imp_)) {}

VelorinDictionary& VelorinDictionary::operator=(const VelorinDictionary& other)
{
    if (this != &other)
        *imp_ = *other.imp_;
    return *this;
}

VelorinDictionary::~VelorinDictionary()
{
    delete imp_;
}

bool VelorinDictionary::operator==(const VelorinDictionary& other) const
{
    return *imp_ == *other.imp_;
}

bool VelorinDictionary::getString(const char* name, VelorinStr& value) const
{
    std::string text;
    // A missing name returns false and leaves value untouched, so a caller can preset a default.
    if (!imp_->getStringValue(name, text))
        return false;
    value = text.c_str();
    return true;
}

bool VelorinDictionary::getInteger(const char* name, int& value) const
{
    return imp_->getIntValue(name, value);
}

void VelorinDictionary::setString(const char* name, const char* value)
{
    // An entry without a name is ignored silently; there is no result by which the caller could
    // notice. A null value, by contrast, is stored as an empty text.
    if (!name || !*name)
        return;
    imp_->addStringValue(name, orEmpty(value));
}

void VelorinDictionary::setInteger(const char* name, int value)
{
    if (!name || !*name)
        return;
    imp_->addIntValue(name, value);
}

const char* VelorinDictionary::getStream() const
{
    return imp_->getStream();
}

unsigned VelorinDictionary::getStreamLen() const
{
    // Counts the characters of the same text that getStream() returns, without its terminator.
    return static_cast<unsigned>(imp_->getStreamStr().size());
}

// ---------------------------------------------------------------------------
// VelorinNodeEvent

VelorinNodeEvent::VelorinNodeEvent(const VelorinNodeId& nodeId, const VelorinStr& type,
                                   const VelorinDictionary& details)
    : nodeId_(nodeId), type_(type), details_(details)
{
}

VelorinNodeEvent::~VelorinNodeEvent() {}

VelorinNodeEvent::Handler::~Handler() {}

bool VelorinNodeEvent::operator==(const VelorinNodeEvent& other) const
{
    // Details count as well: two events of the same type on the same node differ when their
    // dictionaries differ.
    return nodeId_ == other.nodeId_ && type_ == other.type_ && details_ == other.details_;
}

// ---------------------------------------------------------------------------
// VelorinServerInfo

VelorinServerInfo::VelorinServerInfo() : info_(new VelorinDaemonInfo) {}
// The description is copied to the heap, so this object does not depend on the lifetime of the
// info it was made from.
VelorinServerInfo::VelorinServerInfo(const VelorinDaemonInfo& info) : info_(new VelorinDaemonInfo(info)) {}
VelorinServerInfo::VelorinServerInfo(const VelorinServerInfo& other) : info_(new VelorinDaemonInfo(*other.info_)) {}

VelorinServerInfo::~VelorinServerInfo()
{
    delete info_;
}

VelorinServerInfo& VelorinServerInfo::operator=(const VelorinServerInfo& other)
{
    if (this != &other)
        *info_ = *other.info_;
    return *this;
}

VelorinServerInfo& VelorinServerInfo::operator=(const VelorinDaemonInfo& info)
{
    // The comparison is by address, since info could be the very record held here; it would then
    // be assigned to itself.
    if (info_ != &info)
        *info_ = info;
    return *this;
}

// The text getters return what the owned record returns, so do not use their pointers beyond the
// life of this object or after assigning to it.
const char* VelorinServerInfo::getHostname() const { return info_->getHostName(); }
const char* VelorinServerInfo::getHostUUID() const { return info_->getHostUUID(); }
const char* VelorinServerInfo::getDisplayName() const { return info_->getDisplayName(); }
int VelorinServerInfo::getVersionMajor() const { return info_->getVersionMajorNumber(); }
int VelorinServerInfo::getVersionMinor() const { return info_->getVersionMinorNumber(); }
int VelorinServerInfo::getVersionMaint() const { return info_->getVersionMaintNumber(); }
const char* VelorinServerInfo::getProduct() const { return info_->getProduct(); }
const char* VelorinServerInfo::getVendor() const { return info_->getVendor(); }
int VelorinServerInfo::getProductVersionMajor() const { return info_->getProductVersionMajorNumber(); }
int VelorinServerInfo::getProductVersionMinor() const { return info_->getProductVersionMinorNumber(); }
int VelorinServerInfo::getProductVersionMaint() const { return info_->getProductVersionMaintNumber(); }
int VelorinServerInfo::getProductBuild() const { return info_->getProductBuildNumber(); }
const char* VelorinServerInfo::getProductVersionStr() const { return info_->getProductVersionString(); }
const char* VelorinServerInfo::getStorageId() const { return info_->getStorageId(); }
const char* VelorinServerInfo::getDatabase() const { return info_->getDatabase(); }

// The setters change this object's own record and nothing else: neither the server nor the
// description it was copied from sees the new value.
void VelorinServerInfo::setProduct(const char* product) { info_->setProduct(product); }
void VelorinServerInfo::setVendor(const char* vendor) { info_->setVendor(vendor); }
void VelorinServerInfo::setProductVersionMajor(int value) { info_->setProductVersionMajorNumber(value); }
void VelorinServerInfo::setProductVersionMinor(int value) { info_->setProductVersionMinorNumber(value); }
void VelorinServerInfo::setProductVersionMaint(int value) { info_->setProductVersionMaintNumber(value); }
void VelorinServerInfo::setProductBuild(int value) { info_->setProductBuildNumber(value); }
void VelorinServerInfo::setProductVersionStr(const char* text) { info_->setProductVersionString(text); }
void VelorinServerInfo::setStorageId(const char* storageId) { info_->setStorageId(storageId); }
void VelorinServerInfo::setDatabase(const char* database) { info_->setDatabase(database); }

VelorinServerId VelorinServerInfo::getId() const
{
    return info_->getServerId();
}

bool VelorinServerInfo::isLocal() const
{
    return info_->isLocal();
}

bool VelorinServerInfo::isSameServer(const VelorinServerId& id) const
{
    return info_->isSameServer(id);
}

bool VelorinServerInfo::isSameServer(const VelorinServerInfo& other) const
{
    // Leaves the decision to the record, which has its own notion of the same server, apart from
    // the comparison of whole records in operator==.
    return info_->isSameServer(*other.info_);
}

bool VelorinServerInfo::operator==(const VelorinServerInfo& other) const
{
    // Compares the records and not the pointers, which differ between two objects because each
    // owns its own record.
    return *info_ == *other.info_;
}
