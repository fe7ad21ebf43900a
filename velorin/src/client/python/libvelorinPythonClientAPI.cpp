// The Python 3 module libvelorinPythonClientAPI: the client library's public
// API for scripts. Every method forwards to the library operation of the same
// name; the wrappers of VelorinPythonWrappers.h adapt what scripts cannot
// pass by reference. Importing the module starts nothing: scripts call
// VelorinClientInit() or VelorinClient().init() themselves.
//
// Conventions (see VelorinPythonText.h): text arguments take str, bytes or
// None; text results are str or None; integers out of the C++ range raise
// OverflowError; out-parameters are objects the script made beforehand.
#include "VelorinPythonText.h"
#include "VelorinPythonWrappers.h"

#include "VelorinClientAPI.h"
#include "VelorinServerList.h"
#include "VelorinTypes.h"

#include <boost/python.hpp>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

namespace bp = boost::python;
using VelorinPython::Text;
using VelorinPython::text;

namespace {

bp::object notImplemented()
{
    return bp::object(bp::handle<>(bp::borrowed(Py_NotImplemented)));
}

// Python's hash of a tuple of values.
bp::object hashOf(const bp::tuple& values)
{
    const Py_hash_t h = PyObject_Hash(values.ptr());
    if (h == -1 && PyErr_Occurred())
        bp::throw_error_already_set();
    return bp::object(static_cast<long long>(h));
}

bp::object bytesOf(const char* s)
{
    return bp::object(bp::handle<>(PyBytes_FromString(s)));
}

// __eq__ of a value type against any object: NotImplemented for other types,
// so that Python tries the other side and then identity.
template <class T, class Eq>
bp::object equal(const T& self, const bp::object& other, Eq eq)
{
    bp::extract<const T&> o(other);
    if (!o.check())
        return notImplemented();
    return bp::object(eq(self, o()));
}

void unhashable(bp::object cls)
{
    bp::setattr(cls, "__hash__", bp::object());
}

// --- the out-parameter box ---------------------------------------------------------------

// Compares the box's value with a Python integer (or, for __eq__, another
// box) as Python compares integers.
bp::object compareBox(const VelorinInt& self, const bp::object& other, int op, bool boxes)
{
    bp::object theirs = other;
    bp::extract<const VelorinInt&> box(other);
    if (boxes && box.check())
        theirs = bp::object(box().value);
    else if (!PyLong_Check(other.ptr()))
        return notImplemented();
    const bp::object mine(self.value);
    return bp::object(bp::handle<>(PyObject_RichCompare(mine.ptr(), theirs.ptr(), op)));
}

// --- value types -------------------------------------------------------------------------

bool strListGetStrChecked(const VelorinStrList& list, unsigned index)
{
    if (index >= list.size()) {
        PyErr_Format(PyExc_IndexError, "index %u is past the end of a list of %u", index, list.size());
        bp::throw_error_already_set();
    }
    return true;
}

void checkCount(int count)
{
    if (count < 0) {
        PyErr_Format(PyExc_ValueError, "count %d is negative", count);
        bp::throw_error_already_set();
    }
}

bp::tuple clipFormatKey(const VelorinClipFormat& f)
{
    return bp::make_tuple(bytesOf(f.formatTag()), bytesOf(f.metaDataTag()), bytesOf(f.metaData()),
                          bytesOf(f.colourSpace()), f.width(), f.height(), f.bitsPerPixel(), f.numChannels(),
                          f.frameBufferSize(), f.frameRate(), f.pixelRatio(), static_cast<int>(f.scanFormat()));
}

bp::tuple serverIdKey(const VelorinServerId& id)
{
    return bp::make_tuple(id.getPort(), bytesOf(id.getIPAddr()), bytesOf(id.getStorageId()), bytesOf(id.getDB()));
}

VelorinClipFormat* makeClipFormat(int width, int height, int bpp, int channels, int bufferSize, float rate,
                                  float ratio, VelorinClipFormat::ScanFormat scan, const Text& tag,
                                  const Text& metaTag, const Text& meta)
{
    // The buffer size is a 32-bit signed number, widened as C++ widens it.
    return new VelorinClipFormat(width, height, bpp, channels, static_cast<uint64_t>(static_cast<int64_t>(bufferSize)),
                                 rate, ratio, scan, tag, metaTag, meta);
}

VelorinClipFormat* makeClipFormatNoSize(int width, int height, int bpp, int channels, float rate, float ratio,
                                        VelorinClipFormat::ScanFormat scan, const Text& tag, const Text& metaTag,
                                        const Text& meta)
{
    return new VelorinClipFormat(width, height, bpp, channels, rate, ratio, scan, tag, metaTag, meta);
}

#define VELORIN_TEXT_GETTER(Class, name) \
    .def(#name, +[](const Class& self) { return text(self.name()); })
#define VELORIN_STATIC_TEXT(Class, name) \
    .def(#name, +[]() { return text(Class::name()); }).staticmethod(#name)

void defineValueTypes()
{
    // 1. VelorinStr
    bp::object str =
        bp::class_<VelorinStr>("VelorinStr", bp::init<>())
            .def(bp::init<const Text&>())
            .def(bp::init<const VelorinStr&>())
            .def("reset", &VelorinStr::reset)
            .def("length", &VelorinStr::length)
            VELORIN_TEXT_GETTER(VelorinStr, c_str)
            .def("__eq__", +[](const VelorinStr& a, const bp::object& b) {
                return equal(a, b, [](const VelorinStr& x, const VelorinStr& y) { return x == y; });
            })
            .def("__hash__", +[](const VelorinStr& s) { return hashOf(bp::make_tuple(bytesOf(s.c_str()))); })
            .def("__str__", +[](const VelorinStr& s) { return text(static_cast<const char*>(s)); });
    (void)str;

    // 2. VelorinStrList
    bp::object strList =
        bp::class_<VelorinStrList>("VelorinStrList", bp::init<>())
            .def("reserve", +[](VelorinStrList& l, int n) { checkCount(n); l.reserve(n); })
            .def("resize", +[](VelorinStrList& l, int n) { checkCount(n); l.resize(n); })
            .def("size", &VelorinStrList::size)
            .def("push_back", +[](VelorinStrList& l, const Text& t) { l.push_back(t); })
            .def("__eq__", +[](const VelorinStrList& a, const bp::object& b) {
                return equal(a, b, [](const VelorinStrList& x, const VelorinStrList& y) { return x == y; });
            })
            .def("getStr", +[](const VelorinStrList& l, unsigned index) {
                strListGetStrChecked(l, index);
                return text(l.getStr(index));
            });
    unhashable(strList);

    // 3. VelorinServerInfo
    bp::class_<VelorinServerInfo>("VelorinServerInfo", bp::init<>())
        VELORIN_TEXT_GETTER(VelorinServerInfo, getHostname)
        VELORIN_TEXT_GETTER(VelorinServerInfo, getDisplayName)
        .def("getId", &VelorinServerInfo::getId)
        .def("getVersionMajor", &VelorinServerInfo::getVersionMajor)
        .def("getVersionMinor", &VelorinServerInfo::getVersionMinor)
        .def("getVersionMaint", &VelorinServerInfo::getVersionMaint)
        VELORIN_TEXT_GETTER(VelorinServerInfo, getProduct)
        VELORIN_TEXT_GETTER(VelorinServerInfo, getVendor)
        .def("getProductVersionMajor", &VelorinServerInfo::getProductVersionMajor)
        .def("getProductVersionMinor", &VelorinServerInfo::getProductVersionMinor)
        .def("getProductVersionMaint", &VelorinServerInfo::getProductVersionMaint)
        .def("getProductBuild", &VelorinServerInfo::getProductBuild)
        VELORIN_TEXT_GETTER(VelorinServerInfo, getProductVersionStr)
        VELORIN_TEXT_GETTER(VelorinServerInfo, getStorageId);

    // 4. VelorinOS, with its enumeration inside the class.
    {
        bp::scope os =
            bp::class_<VelorinOS>("VelorinOS", bp::init<>())
                .def(bp::init<const VelorinOS&>())
                VELORIN_STATIC_TEXT(VelorinOS, OS_TYPE_UNKNOWN_STR)
                VELORIN_STATIC_TEXT(VelorinOS, OS_TYPE_IRIX_STR)
                VELORIN_STATIC_TEXT(VelorinOS, OS_TYPE_LINUX_STR)
                VELORIN_STATIC_TEXT(VelorinOS, OS_TYPE_WINNT_STR)
                VELORIN_STATIC_TEXT(VelorinOS, OS_TYPE_MACOSX_STR)
                .def("getOSType", &VelorinOS::getOSType).staticmethod("getOSType")
                .def("getOSVersion", &VelorinOS::getOSVersion).staticmethod("getOSVersion")
                .def("getHostName", &VelorinOS::getHostName).staticmethod("getHostName")
                .def("strToOsType", +[](const Text& t) { return VelorinOS::strToOsType(t); })
                .staticmethod("strToOsType")
                .def("OsTypeStr", +[](VelorinOS::OsType t) { return text(VelorinOS::OsTypeStr(t)); })
                .staticmethod("OsTypeStr");
        bp::enum_<VelorinOS::OsType>("OsType")
            .value("OS_UNKNOWN", VelorinOS::OS_UNKNOWN)
            .value("OS_IRIX", VelorinOS::OS_IRIX)
            .value("OS_LINUX", VelorinOS::OS_LINUX)
            .value("OS_WINNT", VelorinOS::OS_WINNT)
            .value("OS_MACOSX", VelorinOS::OS_MACOSX);
    }

    // 5. VelorinFrameId
    bp::class_<VelorinFrameId>("VelorinFrameId", bp::init<>())
        .def(bp::init<const Text&>())
        .def(bp::init<const VelorinStr&>())
        .def(bp::init<const VelorinFrameId&>())
        // The identity's text as a VelorinStr (a copy; assigning sets it).
        .add_property("id_", +[](const VelorinFrameId& f) { return VelorinStr(f.id()); },
                      +[](VelorinFrameId& f, const VelorinStr& s) { f.setId(s.c_str()); })
        VELORIN_TEXT_GETTER(VelorinFrameId, id)
        .def("setId", +[](VelorinFrameId& f, const Text& t) { f.setId(t); })
        .def("__eq__", +[](const VelorinFrameId& a, const bp::object& b) {
            return equal(a, b, [](const VelorinFrameId& x, const VelorinFrameId& y) { return strcmp(x.id(), y.id()) == 0; });
        })
        .def("__hash__", +[](const VelorinFrameId& f) { return hashOf(bp::make_tuple(bytesOf(f.id()))); });

    // 6. VelorinNodeId
    bp::class_<VelorinNodeId>("VelorinNodeId", bp::init<>())
        .def(bp::init<const Text&>())
        .def(bp::init<const VelorinStr&>())
        .def(bp::init<const VelorinNodeId&>())
        VELORIN_TEXT_GETTER(VelorinNodeId, id)
        .def("setId", +[](VelorinNodeId& n, const Text& t) { n.setId(t); })
        .def("__eq__", +[](const VelorinNodeId& a, const bp::object& b) {
            return equal(a, b, [](const VelorinNodeId& x, const VelorinNodeId& y) { return x == y; });
        })
        .def("__hash__", +[](const VelorinNodeId& n) { return hashOf(bp::make_tuple(bytesOf(n.id()))); });

    // 7. VelorinClipFormat, with its enumeration inside the class.
    {
        bp::scope clip =
            bp::class_<VelorinClipFormat>("VelorinClipFormat", bp::init<>())
                .def("__init__", bp::make_constructor(&makeClipFormat))
                .def("__init__", bp::make_constructor(+[](int w, int h, int bpp, int ch, int size, float rate,
                                                          float ratio, VelorinClipFormat::ScanFormat scan,
                                                          const Text& tag, const Text& metaTag) {
                    return makeClipFormat(w, h, bpp, ch, size, rate, ratio, scan, tag, metaTag, Text());
                }))
                .def("__init__", bp::make_constructor(+[](int w, int h, int bpp, int ch, int size, float rate,
                                                          float ratio, VelorinClipFormat::ScanFormat scan,
                                                          const Text& tag) {
                    return makeClipFormat(w, h, bpp, ch, size, rate, ratio, scan, tag, Text(), Text());
                }))
                .def("__init__", bp::make_constructor(&makeClipFormatNoSize))
                .def("__init__", bp::make_constructor(+[](int w, int h, int bpp, int ch, float rate, float ratio,
                                                          VelorinClipFormat::ScanFormat scan, const Text& tag,
                                                          const Text& metaTag) {
                    return makeClipFormatNoSize(w, h, bpp, ch, rate, ratio, scan, tag, metaTag, Text());
                }))
                .def("__init__", bp::make_constructor(+[](int w, int h, int bpp, int ch, float rate, float ratio,
                                                          VelorinClipFormat::ScanFormat scan, const Text& tag) {
                    return makeClipFormatNoSize(w, h, bpp, ch, rate, ratio, scan, tag, Text(), Text());
                }))
                .def(bp::init<const VelorinClipFormat&>())
                .def("width", &VelorinClipFormat::width)
                .def("height", &VelorinClipFormat::height)
                .def("setWidth", &VelorinClipFormat::setWidth)
                .def("setHeight", &VelorinClipFormat::setHeight)
                .def("bitsPerPixel", &VelorinClipFormat::bitsPerPixel)
                .def("setBitsPerPixel", &VelorinClipFormat::setBitsPerPixel)
                .def("numChannels", &VelorinClipFormat::numChannels)
                .def("setNumChannels", &VelorinClipFormat::setNumChannels)
                .def("frameBufferSize", &VelorinClipFormat::frameBufferSize)
                .def("setFrameBufferSize", &VelorinClipFormat::setFrameBufferSize)
                .def("frameRate", &VelorinClipFormat::frameRate)
                .def("setFrameRate", &VelorinClipFormat::setFrameRate)
                .def("pixelRatio", &VelorinClipFormat::pixelRatio)
                .def("setPixelRatio", &VelorinClipFormat::setPixelRatio)
                .def("scanFormat", &VelorinClipFormat::scanFormat)
                .def("setScanFormat", &VelorinClipFormat::setScanFormat)
                .def("strToScanFormat", +[](const Text& t) { return VelorinClipFormat::strToScanFormat(t); })
                .staticmethod("strToScanFormat")
                .def("scanFormatStr",
                     +[](VelorinClipFormat::ScanFormat f) { return text(VelorinClipFormat::scanFormatStr(f)); })
                .staticmethod("scanFormatStr")
                VELORIN_TEXT_GETTER(VelorinClipFormat, formatTag)
                .def("setFormatTag", +[](VelorinClipFormat& f, const Text& t) { f.setFormatTag(t); })
                VELORIN_TEXT_GETTER(VelorinClipFormat, metaDataTag)
                .def("setMetaDataTag", +[](VelorinClipFormat& f, const Text& t) { f.setMetaDataTag(t); })
                VELORIN_TEXT_GETTER(VelorinClipFormat, metaData)
                .def("setMetaData", +[](VelorinClipFormat& f, const Text& t) { f.setMetaData(t); })
                VELORIN_TEXT_GETTER(VelorinClipFormat, colourSpace)
                .def("setColourSpace", +[](VelorinClipFormat& f, const Text& t) { f.setColourSpace(t); })
                VELORIN_STATIC_TEXT(VelorinClipFormat, FORMAT_MONO)
                VELORIN_STATIC_TEXT(VelorinClipFormat, FORMAT_RGB)
                VELORIN_STATIC_TEXT(VelorinClipFormat, FORMAT_HLS)
                VELORIN_STATIC_TEXT(VelorinClipFormat, FORMAT_YUV)
                VELORIN_STATIC_TEXT(VelorinClipFormat, FORMAT_RGBA)
                VELORIN_STATIC_TEXT(VelorinClipFormat, FORMAT_HLSA)
                VELORIN_STATIC_TEXT(VelorinClipFormat, FORMAT_YUVA)
                VELORIN_STATIC_TEXT(VelorinClipFormat, FORMAT_UYVY)
                VELORIN_STATIC_TEXT(VelorinClipFormat, FORMAT_MONO_LE)
                VELORIN_STATIC_TEXT(VelorinClipFormat, FORMAT_RGB_LE)
                VELORIN_STATIC_TEXT(VelorinClipFormat, FORMAT_HLS_LE)
                VELORIN_STATIC_TEXT(VelorinClipFormat, FORMAT_YUV_LE)
                VELORIN_STATIC_TEXT(VelorinClipFormat, FORMAT_RGBA_LE)
                VELORIN_STATIC_TEXT(VelorinClipFormat, FORMAT_HLSA_LE)
                VELORIN_STATIC_TEXT(VelorinClipFormat, FORMAT_YUVA_LE)
                VELORIN_STATIC_TEXT(VelorinClipFormat, FORMAT_UYVY_LE)
                VELORIN_STATIC_TEXT(VelorinClipFormat, FORMAT_MIXED)
                VELORIN_STATIC_TEXT(VelorinClipFormat, FORMAT_KZ_AUDIO_MIXED)
                VELORIN_STATIC_TEXT(VelorinClipFormat, FORMAT_KZ_AUDIO_FLOAT)
                VELORIN_STATIC_TEXT(VelorinClipFormat, FORMAT_KZ_AUDIO_FLOAT_LE)
                VELORIN_STATIC_TEXT(VelorinClipFormat, FORMAT_KZ_AUDIO_INT8)
                VELORIN_STATIC_TEXT(VelorinClipFormat, FORMAT_KZ_AUDIO_INT8_UNSIGNED)
                VELORIN_STATIC_TEXT(VelorinClipFormat, FORMAT_KZ_AUDIO_INT16)
                VELORIN_STATIC_TEXT(VelorinClipFormat, FORMAT_KZ_AUDIO_INT16_LE)
                VELORIN_STATIC_TEXT(VelorinClipFormat, FORMAT_KZ_AUDIO_INT24)
                VELORIN_STATIC_TEXT(VelorinClipFormat, FORMAT_KZ_AUDIO_INT24_LE)
                VELORIN_STATIC_TEXT(VelorinClipFormat, FORMAT_KZ_AUDIO_INT24_MSB32_LE)
                VELORIN_STATIC_TEXT(VelorinClipFormat, FORMAT_KZ_AUDIO)
                VELORIN_STATIC_TEXT(VelorinClipFormat, FORMAT_RGB_FLOAT)
                VELORIN_STATIC_TEXT(VelorinClipFormat, FORMAT_RGB_FLOAT_LE)
                VELORIN_STATIC_TEXT(VelorinClipFormat, FORMAT_RGBA_FLOAT)
                VELORIN_STATIC_TEXT(VelorinClipFormat, FORMAT_RGBA_FLOAT_LE)
                VELORIN_STATIC_TEXT(VelorinClipFormat, FORMAT_MONO_FLOAT)
                VELORIN_STATIC_TEXT(VelorinClipFormat, FORMAT_MONO_FLOAT_LE)
                VELORIN_STATIC_TEXT(VelorinClipFormat, SCAN_FORMAT_FIELD_1_ODD_STR)
                VELORIN_STATIC_TEXT(VelorinClipFormat, SCAN_FORMAT_FIELD_2_ODD_STR)
                VELORIN_STATIC_TEXT(VelorinClipFormat, SCAN_FORMAT_FIELD_1_EVEN_STR)
                VELORIN_STATIC_TEXT(VelorinClipFormat, SCAN_FORMAT_FIELD_2_EVEN_STR)
                VELORIN_STATIC_TEXT(VelorinClipFormat, SCAN_FORMAT_PROGRESSIVE_STR)
                VELORIN_STATIC_TEXT(VelorinClipFormat, SCAN_FORMAT_UNKNOWN_STR)
                .def("__eq__", +[](const VelorinClipFormat& a, const bp::object& b) {
                    return equal(a, b, [](const VelorinClipFormat& x, const VelorinClipFormat& y) {
                        return clipFormatKey(x) == clipFormatKey(y);
                    });
                })
                .def("__hash__", +[](const VelorinClipFormat& f) { return hashOf(clipFormatKey(f)); });
        bp::enum_<VelorinClipFormat::ScanFormat>("ScanFormat")
            .value("SCAN_FORMAT_UNKNOWN", VelorinClipFormat::SCAN_FORMAT_UNKNOWN)
            .value("SCAN_FORMAT_FIELD_1_EVEN", VelorinClipFormat::SCAN_FORMAT_FIELD_1_EVEN)
            .value("SCAN_FORMAT_FIELD_2_EVEN", VelorinClipFormat::SCAN_FORMAT_FIELD_2_EVEN)
            .value("SCAN_FORMAT_FIELD_1_ODD", VelorinClipFormat::SCAN_FORMAT_FIELD_1_ODD)
            .value("SCAN_FORMAT_FIELD_2_ODD", VelorinClipFormat::SCAN_FORMAT_FIELD_2_ODD)
            .value("SCAN_FORMAT_PROGRESSIVE", VelorinClipFormat::SCAN_FORMAT_PROGRESSIVE)
            .value("NUM_SCAN_FORMATS", VelorinClipFormat::NUM_SCAN_FORMATS);
    }

    // 8. VelorinAudioFormat
    bp::class_<VelorinAudioFormat, bp::bases<VelorinClipFormat>>("VelorinAudioFormat", bp::init<>())
        .def(bp::init<const VelorinAudioFormat&>())
        .def("__init__", bp::make_constructor(+[](int samples, int bits, int channels, float rate, const Text& tag) {
            return new VelorinAudioFormat(samples, bits, channels, rate, tag, nullptr, nullptr);
        }))
        .def("__init__", bp::make_constructor(+[](int samples, int bits, int channels, float rate, const Text& tag,
                                                  const Text& metaTag) {
            return new VelorinAudioFormat(samples, bits, channels, rate, tag, metaTag, nullptr);
        }))
        .def("__init__", bp::make_constructor(+[](int samples, int bits, int channels, float rate, const Text& tag,
                                                  const Text& metaTag, const Text& meta) {
            return new VelorinAudioFormat(samples, bits, channels, rate, tag, metaTag, meta);
        }))
        .def("numSamples", &VelorinAudioFormat::numSamples)
        .def("setNumSamples", &VelorinAudioFormat::setNumSamples)
        .def("bitsPerSample", &VelorinAudioFormat::bitsPerSample)
        .def("setBitsPerSample", &VelorinAudioFormat::setBitsPerSample)
        .def("sampleRate", &VelorinAudioFormat::sampleRate)
        .def("setSampleRate", &VelorinAudioFormat::setSampleRate);

    // 9. VelorinServerId
    bp::class_<VelorinServerId>("VelorinServerId", bp::init<>())
        .def(bp::init<const Text&>())
        .def("__init__", bp::make_constructor(+[](const Text& database, const Text& host) {
            return new VelorinServerId(database, host, 0);
        }))
        .def(bp::init<const VelorinServerId&>())
        VELORIN_TEXT_GETTER(VelorinServerId, getId)
        VELORIN_TEXT_GETTER(VelorinServerId, getIPAddr)
        VELORIN_TEXT_GETTER(VelorinServerId, getDB)
        .def("isValid", &VelorinServerId::isValid)
        .def("setId", +[](VelorinServerId& id, const Text& t) { id.setId(t); })
        .def("setIPAddr", +[](VelorinServerId& id, const Text& t) { id.setIPAddr(t); })
        VELORIN_TEXT_GETTER(VelorinServerId, getStorageId)
        .def("setStorageId", +[](VelorinServerId& id, const Text& t) { id.setStorageId(t); })
        .def("getPort", &VelorinServerId::getPort)
        .def("setPort", &VelorinServerId::setPort)
        .def("__eq__", +[](const VelorinServerId& a, const bp::object& b) {
            return equal(a, b, [](const VelorinServerId& x, const VelorinServerId& y) { return x == y; });
        })
        .def("__hash__", +[](const VelorinServerId& id) { return hashOf(serverIdKey(id)); });

    // 10. VelorinMetaData, with Blob_base inside it.
    {
        bp::scope metaData = bp::class_<VelorinMetaData>("VelorinMetaData", bp::init<>())
                                 .def(bp::init<const VelorinMetaData&>())
                                 VELORIN_STATIC_TEXT(VelorinMetaData, STREAM_BLOB)
                                 VELORIN_STATIC_TEXT(VelorinMetaData, STREAM_XML);
        bp::class_<VelorinMetaData::Blob>("Blob_base", bp::init<const VelorinMetaData::Blob&>())
            .def(bp::init<const Text&, const Text&, int, int>())
            .def(bp::init<const Text&>())
            VELORIN_TEXT_GETTER(VelorinMetaData::Blob, getData)
            VELORIN_TEXT_GETTER(VelorinMetaData::Blob, getFormat)
            VELORIN_TEXT_GETTER(VelorinMetaData::Blob, getRawData)
            .def("getVersion", +[](const VelorinMetaData::Blob& b, VelorinInt& major, VelorinInt& minor) {
                return b.getVersion(major.value, minor.value);
            });
    }

    // 11. Blob
    bp::class_<Blob_Wrapper, bp::bases<VelorinMetaData::Blob>>("Blob", bp::init<const Text&, const Text&, int, int>())
        .def(bp::init<const Text&>())
        .def("getVersion", &Blob_Wrapper::getVersionWrapperFunction);

    // 12. VelorinClient
    bp::class_<VelorinClient, boost::noncopyable>("VelorinClient", bp::init<>()).def("init", &VelorinClient::init);
}

void defineBox()
{
    // 14. VelorinInt: compared as Python compares integers. It changes in
    // place, so it has no hash.
    bp::object box =
        bp::class_<VelorinInt>("VelorinInt", bp::init<>())
            .def(bp::init<int>())
            .def("__int__", +[](const VelorinInt& b) { return b.value; })
            .def("__index__", +[](const VelorinInt& b) { return b.value; })
            .def("__gt__", +[](const VelorinInt& b, const bp::object& o) { return compareBox(b, o, Py_GT, false); })
            .def("__lt__", +[](const VelorinInt& b, const bp::object& o) { return compareBox(b, o, Py_LT, false); })
            .def("__ge__", +[](const VelorinInt& b, const bp::object& o) { return compareBox(b, o, Py_GE, false); })
            .def("__le__", +[](const VelorinInt& b, const bp::object& o) { return compareBox(b, o, Py_LE, false); })
            .def("__eq__", +[](const VelorinInt& b, const bp::object& o) { return compareBox(b, o, Py_EQ, true); })
            .def("__repr__", +[](const VelorinInt& b) { return "VelorinInt(" + std::to_string(b.value) + ")"; });
    unhashable(box);
}

// Library calls that fill a node handle replace the handle's implementation
// when it named another node, which would leave an identity that a script
// holds from getNodeId() pointing at freed memory. The call therefore fills
// a copy, which is then assigned to the script's handle: assignment keeps
// the handle's implementation and copies every field into it.
template <class Call>
bool intoHandle(VelorinNodeHandle& out, Call call)
{
    VelorinNodeHandle filled(out);
    const bool ok = call(filled);
    out = filled;
    return ok;
}

void defineHandles()
{
    using bp::with_custodian_and_ward;
    using Server = VelorinServerHandle;
    using Node = VelorinNodeHandle;
    using OsType = VelorinOS::OsType;

    // 15. VelorinServerHandle
    bp::class_<Server, VelorinServerHandle_Wrapper>("VelorinServerHandle", bp::init<const VelorinServerId&>())
        .def(bp::init<>())
        .def(bp::init<const Text&>())
        .def(bp::init<const Server&>())
        .def("getRootNode",
             +[](const Server& s, Node& root) { return intoHandle(root, [&](Node& n) { return s.getRootNode(n); }); },
             with_custodian_and_ward<2, 1>())
        .def("getVendor", &Server::getVendor)
        .def("getProduct", &Server::getProduct)
        .def("getVersion", &VelorinServerHandle_Wrapper::getVersionWrapperFunction)
        .def("getInfo", &Server::getInfo)
        .def("getStorageId", &Server::getStorageId)
        .def("getProtocolVersion", &VelorinServerHandle_Wrapper::getProtocolVersionWrapperFunction)
        .def("ping", &Server::ping)
        .def("ping", &VelorinServerHandle_Wrapper::ping)
        .def("translatePath", +[](Server& s, const VelorinStr& src, VelorinStr& dst, const Text& srcHost,
                                  const Text& dstHost, OsType srcOs, OsType dstOs) {
            return s.translatePath(src, dst, srcHost, dstHost, srcOs, dstOs);
        })
        .def("translatePaths", +[](Server& s, const VelorinStrList& src, VelorinStrList& dst, const Text& srcHost,
                                   const Text& dstHost, OsType srcOs, OsType dstOs) {
            return s.translatePaths(src, dst, srcHost, dstHost, srcOs, dstOs);
        })
        .def("readFrame", &VelorinServerHandle_Wrapper::readFrameWrapperFunction)
        .def("writeFrame", &VelorinServerHandle_Wrapper::writeFrameWrapperFunction)
        VELORIN_TEXT_GETTER(Server, getHostName)
        VELORIN_TEXT_GETTER(Server, getHostUUID)
        .def("getDisplayName", &Server::getDisplayName)
        .def("getId", &Server::getId, bp::return_value_policy<bp::copy_const_reference>())
        VELORIN_TEXT_GETTER(Server, getIdStr)
        .def("stop", +[](const Server& s, const Text& reason) { s.stop(reason); })
        VELORIN_TEXT_GETTER(Server, lastError)
        .def("pushStream", +[](Server& s, const Text& id, const Text& path) { return s.pushStream(id, path); })
        .def("pullStream", +[](Server& s, const Text& id, const Text& path) { return s.pullStream(id, path); })
        .def("readStream", &VelorinServerHandle_Wrapper::readStreamWrapperFunction)
        .def("disconnect", &Server::disconnect)
        .def("isConnected", &Server::isConnected);

    // 16. VelorinNodeHandle. A handle keeps a plain pointer to its server
    // handle: each handle made or filled from a server or node keeps that
    // Python object alive.
    bp::class_<Node, VelorinNodeHandle_Wrapper>("VelorinNodeHandle", bp::init<>())
        .def(bp::init<const Node&>()[with_custodian_and_ward<1, 2>()])
        .def(bp::init<const Server&, const VelorinNodeId&>()[with_custodian_and_ward<1, 2>()])
        .def(bp::init<const Server&, const Text&>()[with_custodian_and_ward<1, 2>()])
        .def("getMetaData", &VelorinNodeHandle_Wrapper::default_getMetaData)
        .def("setMetaData",
             +[](const Node& n, const Text& stream, const Text& data) { return n.setMetaData(stream, data); })
        .def("getNodeId", &Node::getNodeId, bp::return_internal_reference<1>())
        .def("setNodeId", +[](Node& n, const VelorinNodeId& id) {
            intoHandle(n, [&](Node& m) {
                m.setNodeId(id);
                return true;
            });
        })
        .def("getNumChildren", &VelorinNodeHandle_Wrapper::getNumChildrenWrapperFunction)
        .def("getChild",
             +[](const Node& n, int index, Node& child) {
                 return intoHandle(child, [&](Node& c) { return n.getChild(index, c); });
             },
             with_custodian_and_ward<3, 1>())
        .def("getParentNode",
             +[](const Node& n, Node& parent) {
                 return intoHandle(parent, [&](Node& p) { return n.getParentNode(p); });
             },
             with_custodian_and_ward<2, 1>())
        .def("createNode",
             +[](Node& n, const Text& name, int type, Node& made) {
                 return intoHandle(made, [&](Node& m) { return n.createNode(name, type, m); });
             },
             with_custodian_and_ward<4, 1>())
        .def("createNode",
             +[](Node& n, const Text& name, const Text& type, Node& made) {
                 return intoHandle(made, [&](Node& m) { return n.createNode(name, type.get(), m); });
             },
             with_custodian_and_ward<4, 1>())
        .def("createClipNode",
             +[](Node& n, const Text& name, const VelorinClipFormat& format, const Text& type, Node& made) {
                 return intoHandle(made, [&](Node& m) { return n.createClipNode(name, format, type.get(), m); });
             },
             with_custodian_and_ward<5, 1>())
        .def("createClipNode",
             +[](Node& n, const Text& name, const VelorinClipFormat& format, int type, Node& made) {
                 return intoHandle(made, [&](Node& m) { return n.createClipNode(name, format, type, m); });
             },
             with_custodian_and_ward<5, 1>())
        .def("canCreateNode", +[](const Node& n, const Text& type, VelorinInt& flag) {
            bool can = false;
            const bool ok = n.canCreateNode(type, can);
            if (ok)
                flag.value = can ? 1 : 0;
            return ok;
        })
        .def("renameNode", +[](Node& n, const Text& name) { return n.renameNode(name); })
        .def("destroyNode", &Node::destroyNode)
        .def("duplicateNode",
             +[](Node& n, const Node& source, const Text& name, Node& made) {
                 return intoHandle(made, [&](Node& m) { return n.duplicateNode(source, name, m); });
             },
             with_custodian_and_ward<4, 1>())
        .def("getIsClipNode", &VelorinNodeHandle_Wrapper::getIsClipNodeWrapperFunction)
        .def("getNodeType", &VelorinNodeHandle_Wrapper::getNodeTypeWrapperFunction)
        .def("getNodeTypeStr", &Node::getNodeTypeStr)
        .def("getDisplayName", &Node::getDisplayName)
        .def("getClipFormat", &Node::getClipFormat)
        .def("getNumAvailableMetaDataStreams",
             &VelorinNodeHandle_Wrapper::getNumAvailableMetaDataStreamsWrapperFunction)
        .def("getAvailableMetaDataStream", &Node::getAvailableMetaDataStream)
        .def("getStreamId", &Node::getStreamId)
        .def("readFrame", static_cast<bool (VelorinNodeHandle_Wrapper::*)(int, const bp::object&, int,
                                                                          const bp::object&, int)>(
                              &VelorinNodeHandle_Wrapper::readFrameWrapperFunction))
        .def("readFrame", static_cast<bool (VelorinNodeHandle_Wrapper::*)(int, const bp::object&, int)>(
                              &VelorinNodeHandle_Wrapper::readFrameWrapperFunction))
        .def("writeFrame", &VelorinNodeHandle_Wrapper::writeFrameWrapperFunction)
        .def("getFrameId", &Node::getFrameId)
        .def("getFrameIdPath", &Node::getFrameIdPath)
        .def("setNumFrames", &Node::setNumFrames)
        .def("getNumFrames", &VelorinNodeHandle_Wrapper::getNumFramesWrapperFunction)
        .def("linkToFrames", &VelorinNodeHandle_Wrapper::linkToFramesWrapperFunction)
        VELORIN_TEXT_GETTER(Node, lastError)
        .def("getServer", &Node::getServer, bp::return_value_policy<bp::copy_const_reference>())
        .def("setServer", &Node::setServer, with_custodian_and_ward<1, 2>());
}

void defineServerList()
{
    // 17. VelorinServerList_Base
    bp::class_<VelorinServerList>("VelorinServerList_Base", bp::init<>())
        .def(bp::init<const VelorinServerList&>())
        .def("resolve", &VelorinServerList::resolve)
        .def("resolveStorageId", +[](VelorinServerList& l, const Text& storageId, VelorinServerId& id) {
            return l.resolveStorageId(storageId, id);
        })
        .def("getNumNodes", +[](VelorinServerList& l, VelorinInt& count) { return l.getNumNodes(count.value); })
        .def("getNode", &VelorinServerList::getNode)
        VELORIN_TEXT_GETTER(VelorinServerList, lastError);

    // 18. VelorinServerList
    bp::class_<VelorinServerList_Wrapper, bp::bases<VelorinServerList>>("VelorinServerList", bp::init<>())
        .def(bp::init<const Text&, const Text&>())
        .def("getNumNodes", &VelorinServerList_Wrapper::getNumNodesWrapperFunction);
}

} // namespace

BOOST_PYTHON_MODULE(libvelorinPythonClientAPI)
{
    VelorinPython::registerTextConverter();
    defineValueTypes();
    // 13. Module functions.
    bp::def("VelorinClientInit", &VelorinClientInit);
    bp::def("VelorinClientUninit", &VelorinClientUninit);
    bp::def("VelorinFindChild",
            +[](const VelorinNodeHandle& parent, const Text& name, VelorinNodeHandle& child) {
                return intoHandle(child, [&](VelorinNodeHandle& c) { return VelorinFindChild(parent, name, c); });
            },
            bp::with_custodian_and_ward<3, 1>());
    bp::def("VelorinResolveDisplayPath",
            +[](const VelorinServerHandle& server, const Text& path, VelorinNodeHandle& child) {
                return intoHandle(child,
                                  [&](VelorinNodeHandle& c) { return VelorinResolveDisplayPath(server, path, c); });
            },
            bp::with_custodian_and_ward<3, 1>());
    defineBox();
    defineHandles();
    defineServerList();
}
