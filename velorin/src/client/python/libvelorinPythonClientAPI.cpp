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

#include <climits>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

namespace bp = boost::python;
using VelorinPython::Text;
using VelorinPython::text;

namespace {

// Makes the object that tells Python this method cannot handle the other operand.
// Py_NotImplemented is a shared singleton reached through a borrowed reference, so borrowed()
// takes an extra reference for the handle to give back; without it, each comparison would drop a
// reference that Python still counts on.
bp::object notImplemented()
{
    return bp::object(bp::handle<>(bp::borrowed(Py_NotImplemented)));
}

// Python's hash of a tuple of values.
bp::object hashOf(const bp::tuple& values)
{
    // PyObject_Hash returns -1 to signal an error, with a Python exception set, which is then
    // thrown on as a C++ exception. The callers pass tuples built from bytes and numbers, so equal
    // values give equal hashes.
    const Py_hash_t h = PyObject_Hash(values.ptr());
    if (h == -1 && PyErr_Occurred())
        bp::throw_error_already_set();
    return bp::object(static_cast<long long>(h));
}

// Gives the raw bytes of a text for use in a hash or comparison key. Bytes are compared as they
// are, with no decoding step that a text in another encoding could affect. s must point at a
// NUL-terminated string; the copy ends before the NUL.
bp::object bytesOf(const char* s)
{
    return bp::object(bp::handle<>(PyBytes_FromString(s)));
}

// __eq__ of a value type against any object: NotImplemented for other types,
// so that Python tries the other side and then identity.
template <class T, class Eq>
bp::object equal(const T& self, const bp::object& other, Eq eq)
{
    // Looks for a T inside the Python object itself and converts nothing: a plain str is not taken
    // for a VelorinStr, so comparing the two ends in notImplemented().
    bp::extract<const T&> o(other);
    if (!o.check())
        return notImplemented();
    // Reached once o is known to hold a T. eq may return a C++ bool or a Python object, as the
    // clip format comparison does; bp::object takes either.
    return bp::object(eq(self, o()));
}

// Makes hash() of an instance raise TypeError, by Python's rule that a class whose __hash__ is
// None is unhashable. It is meant for classes with an __eq__ whose value can change: Python sets
// __hash__ to None by itself when __eq__ is present as the class is created, but Boost.Python adds
// the methods afterwards.
void unhashable(bp::object cls)
{
    bp::setattr(cls, "__hash__", bp::object());
}

// --- the out-parameter box ---------------------------------------------------------------

// Compares the box's value with a Python integer (or, for __eq__, another
// box) as Python compares integers.
bp::object compareBox(const VelorinInt& self, const bp::object& other, int op, bool boxes)
{
    // theirs starts as the other operand and is replaced by the plain number when that operand is
    // a box and boxes is true. For VelorinInt(3) == VelorinInt(3), 3 is compared with 3. For
    // VelorinInt(3) > VelorinInt(2), boxes is false and a box is no Python int, so the result is
    // NotImplemented and Python raises TypeError. A float on the other side gives NotImplemented
    // too.
    bp::object theirs = other;
    bp::extract<const VelorinInt&> box(other);
    if (boxes && box.check())
        theirs = bp::object(box().value);
    else if (!PyLong_Check(other.ptr()))
        return notImplemented();
    const bp::object mine(self.value);
    // Python does the comparison, so an integer too large for C++ works: VelorinInt(3) < 2**100 is
    // true. A null result becomes a thrown Python error in the handle.
    return bp::object(bp::handle<>(PyObject_RichCompare(mine.ptr(), theirs.ptr(), op)));
}

// --- enumerations ------------------------------------------------------------------------

// Boost.Python's enumerations are int subclasses whose constructor is int's:
// they took any integer, and their objects keep the value's name in a field
// that the digits of an integer of 2^60 or more overlap, so that repr() of
// such a value read a pointer made of those digits. Each enumeration
// therefore takes only its own values (and gives back the one object of
// each), and its repr and str find the name through the class, never in the
// object.
class EnumGuard
{
public:
    // After the enumeration's last value: replaces its __new__, __repr__
    // and __str__.
    static void install(bp::object cls)
    {
        // Python calls __new__ with the class as the first argument, so it must be a static method
        // rather than one bound to an instance; make() receives that class as cls. One function
        // therefore serves both enumerations, each of which brings its own values dictionary.
        bp::setattr(cls, "__new__", bp::object(bp::handle<>(PyStaticMethod_New(
                                            bp::make_function(&EnumGuard::make, bp::default_call_policies(),
                                                              bp::args("cls", "value"))
                                                .ptr()))));
        // Python looks both methods up on the type, so setting them here also changes the objects
        // that value() has already made.
        bp::setattr(cls, "__repr__", bp::make_function(&EnumGuard::repr));
        bp::setattr(cls, "__str__", bp::make_function(&EnumGuard::str));
    }

private:
    // The values are those of the C++ enumerations, all of which are int.
    static bp::object make(const bp::object& cls, const bp::object& value)
    {
        // Accepts what Python accepts as an index: an int, one of the enumeration's own objects,
        // or an object with __index__ such as a VelorinInt. A float or a str raises TypeError,
        // which the handle throws when it gets a null result.
        bp::object index(bp::handle<>(PyNumber_Index(value.ptr())));
        int overflow = 0;
        // Values beyond 64 bits set overflow to 1 or -1 and return -1 without a Python error. So
        // -1 has three meanings: the number -1, an overflow, or a failed conversion, and
        // PyErr_Occurred() picks out the last.
        const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
        if (v == -1 && PyErr_Occurred())
            bp::throw_error_already_set();
        const std::string name = bp::extract<std::string>(cls.attr("__name__"));
        // Tells out of range from unknown: 2**31 is 2147483648, one above INT_MAX, and raises
        // OverflowError, and so does 2**70 through overflow. A number that fits an int goes on to
        // the lookup.
        if (overflow || v < INT_MIN || v > INT_MAX) {
            PyErr_Format(PyExc_OverflowError, "%S is out of the range of %s", index.ptr(), name.c_str());
            bp::throw_error_already_set();
        }
        // The values dictionary maps each number to the object made for it, and equal ints find
        // the same entry whatever object holds them. The result is a borrowed reference that stays
        // good because the class owns the dictionary, even after the temporary around
        // cls.attr("values") is gone.
        PyObject* found = PyDict_GetItemWithError(bp::object(cls.attr("values")).ptr(), index.ptr());
        // Null means either a missing key or a failed lookup. A missing key sets no error, so
        // ValueError is set here; an error raised by the lookup itself is kept.
        if (!found) {
            if (!PyErr_Occurred())
                PyErr_Format(PyExc_ValueError, "%lld is not a value of %s", v, name.c_str());
            bp::throw_error_already_set();
        }
        // Returns the existing object, so calling the class with the number of OS_LINUX gives back
        // OsType.OS_LINUX itself; nameOf() relies on that identity. borrowed() adds the reference
        // that the caller will own.
        return bp::object(bp::handle<>(bp::borrowed(found)));
    }

    // The value's name in the class, or nothing.
    static bp::object nameOf(const bp::object& self)
    {
        const bp::dict names(self.attr("names"));
        const bp::list items = names.items();
        // Compares by identity, not by number, so the search does not call the object's own
        // comparison or look inside it. The enumerations have few values, so walking the list
        // costs little.
        for (ssize_t i = 0, n = bp::len(items); i < n; ++i) {
            if (bp::object(items[i][1]).ptr() == self.ptr())
                return items[i][0];
        }
        return bp::object();
    }

    // Writes the object's number with int's own repr function. Going through Python's repr() or
    // str() would call the replaced methods, which call this one for an object without a name, and
    // recurse without end.
    static bp::object intText(const bp::object& self)
    {
        return bp::object(bp::handle<>(PyLong_Type.tp_repr(self.ptr())));
    }

    // Builds module.OsType.OS_LINUX for a value with a name and module.OsType(7) for an object
    // without one, where module is the enumeration's __module__. The parts are joined as Python
    // strings, so the + operators here run Python code and can raise.
    static bp::object repr(const bp::object& self)
    {
        const bp::object type(bp::handle<>(bp::borrowed(reinterpret_cast<PyObject*>(Py_TYPE(self.ptr())))));
        const bp::object name = nameOf(self);
        const bp::object head = type.attr("__module__") + "." + type.attr("__name__");
        if (name.is_none())
            return head + "(" + intText(self) + ")";
        return head + "." + name;
    }

    // The short form: the bare name, such as OS_LINUX, or the number as digits when the class has
    // no name for the object.
    static bp::object str(const bp::object& self)
    {
        const bp::object name = nameOf(self);
        return name.is_none() ? intText(self) : name;
    }
};

// --- value types -------------------------------------------------------------------------

bool strListGetStrChecked(const VelorinStrList& list, unsigned index)
{
    // index is unsigned, so a negative Python index is refused with OverflowError when the
    // argument is converted and does not reach this test. For a list of 3 texts, 0 to 2 pass and 3
    // raises IndexError.
    if (index >= list.size()) {
        PyErr_Format(PyExc_IndexError, "index %u is past the end of a list of %u", index, list.size());
        bp::throw_error_already_set();
    }
    return true;
}

// Refuses a negative count before the list's reserve() or resize() sees it. Zero is allowed and
// passed on to the library.
void checkCount(int count)
{
    if (count < 0) {
        PyErr_Format(PyExc_ValueError, "count %d is negative", count);
        bp::throw_error_already_set();
    }
}

// The tuple that both __eq__ and __hash__ of clip formats use, so that formats that compare equal
// also hash equal, as Python's dict and set require. A field added to the format has to be added
// here to count in either. The setters change the key, so a format must not be changed while it is
// a dict key or a set member.
bp::tuple clipFormatKey(const VelorinClipFormat& f)
{
    // Texts go in as bytes and compare byte by byte. The scan format goes in as a plain int, so
    // the key does not need an enumeration object for the value.
    return bp::make_tuple(bytesOf(f.formatTag()), bytesOf(f.metaDataTag()), bytesOf(f.metaData()),
                          bytesOf(f.colourSpace()), f.width(), f.height(), f.bitsPerPixel(), f.numChannels(),
                          f.frameBufferSize(), f.frameRate(), f.pixelRatio(), static_cast<int>(f.scanFormat()));
}

// The fields that the hash of a server identity covers. Equality does not use this tuple but the
// library's ==, so each field listed here has to be one in which equal identities agree; otherwise
// two equal identities could land in different places of a dict.
bp::tuple serverIdKey(const VelorinServerId& id)
{
    return bp::make_tuple(id.getPort(), bytesOf(id.getIPAddr()), bytesOf(id.getStorageId()), bytesOf(id.getDB()));
}

// Builds the format for three of the constructors scripts see: the full one and the two lambdas
// below that leave out the metadata, or the metadata and its tag. The pointer returned belongs to
// Boost.Python, which deletes it with the Python object. A size of -1 is widened to -1 in 64 bits
// and becomes 18446744073709551615.
VelorinClipFormat* makeClipFormat(int width, int height, int bpp, int channels, int bufferSize, float rate,
                                  float ratio, VelorinClipFormat::ScanFormat scan, const Text& tag,
                                  const Text& metaTag, const Text& meta)
{
    // The buffer size is a 32-bit signed number, widened as C++ widens it.
    return new VelorinClipFormat(width, height, bpp, channels, static_cast<uint64_t>(static_cast<int64_t>(bufferSize)),
                                 rate, ratio, scan, tag, metaTag, meta);
}

// The same for the three constructors without a buffer size. It calls another constructor of
// VelorinClipFormat rather than passing 0 itself, and the Text arguments turn into C strings, null
// for None, that last until it returns.
VelorinClipFormat* makeClipFormatNoSize(int width, int height, int bpp, int channels, float rate, float ratio,
                                        VelorinClipFormat::ScanFormat scan, const Text& tag, const Text& metaTag,
                                        const Text& meta)
{
    return new VelorinClipFormat(width, height, bpp, channels, rate, ratio, scan, tag, metaTag, meta);
}

// Every method carries its parameters' names and one line of what it does,
// which help() shows; arguments stay positional as well.
#define VELORIN_TEXT_GETTER(Class, name, doc) \
    .def(#name, +[](const Class& self) { return text(self.name()); }, bp::args("self"), doc)
// For functions called on the class, with no self. staticmethod() wraps the attribute that the
// def() just before it has created, so the order of the two matters. The plus sign turns the
// lambda into a function pointer, the form from which Boost.Python reads the signature.
#define VELORIN_STATIC_TEXT(Class, name, doc) \
    .def(#name, +[]() { return text(Class::name()); }, doc).staticmethod(#name)
// #name turns the argument into text, so VELORIN_FORMAT_TAG(FORMAT_RGB) defines
// VelorinClipFormat.FORMAT_RGB() with the help text "The format tag text of FORMAT_RGB."; the
// macro parameter serves as method name, C++ function and text at once.
#define VELORIN_FORMAT_TAG(name) VELORIN_STATIC_TEXT(VelorinClipFormat, name, "The format tag text of " #name ".")
#define VELORIN_SCAN_NAME(name) VELORIN_STATIC_TEXT(VelorinClipFormat, name, "The scan format name of " #name ".")

// Registers the classes that scripts create and fill, in an order Boost.Python needs: a class
// named in bases<> must exist before the one derived from it, so the clip format comes before the
// audio format and Blob_base before Blob. VelorinClient is registered as noncopyable, so no
// conversion that copies a holder into a new Python object is made for it.
void defineValueTypes()
{
    // 1. VelorinStr
    bp::object str =
        bp::class_<VelorinStr>("VelorinStr", "A text value of the library.", bp::init<>("An empty text."))
            .def(bp::init<const Text&>(bp::args("text"), "A copy of text (str, bytes or None)."))
            .def(bp::init<const VelorinStr&>(bp::args("other"), "A copy of another VelorinStr."))
            .def("reset", &VelorinStr::reset, bp::args("self"), "Makes the text empty.")
            .def("length", &VelorinStr::length, bp::args("self"), "The length of the text in bytes.")
            VELORIN_TEXT_GETTER(VelorinStr, c_str, "The text as a str.")
            .def("__eq__", +[](const VelorinStr& a, const bp::object& b) {
                // The library's == decides. The __hash__ that follows uses the bytes of c_str(),
                // so two texts that == calls equal must have the same bytes. Python derives !=
                // from this method, so no __ne__ is needed.
                return equal(a, b, [](const VelorinStr& x, const VelorinStr& y) { return x == y; });
            })
            .def("__hash__", +[](const VelorinStr& s) { return hashOf(bp::make_tuple(bytesOf(s.c_str()))); })
            .def("__str__", +[](const VelorinStr& s) { return text(static_cast<const char*>(s)); });
    (void)str;

    // 2. VelorinStrList
    bp::object strList =
        bp::class_<VelorinStrList>("VelorinStrList", "A list of texts (paths to translate and their results).",
                                   bp::init<>("An empty list."))
            .def("reserve", +[](VelorinStrList& l, int n) { checkCount(n); l.reserve(n); }, bp::args("self", "count"),
                 "Makes room for count texts.")
            .def("resize", +[](VelorinStrList& l, int n) { checkCount(n); l.resize(n); }, bp::args("self", "count"),
                 "Makes the list hold count texts (new ones empty).")
            .def("size", &VelorinStrList::size, bp::args("self"), "The number of texts.")
            .def("push_back", +[](VelorinStrList& l, const Text& t) { l.push_back(t); }, bp::args("self", "text"),
                 "Appends a text.")
            .def("__eq__", +[](const VelorinStrList& a, const bp::object& b) {
                return equal(a, b, [](const VelorinStrList& x, const VelorinStrList& y) { return x == y; });
            })
            .def("getStr",
                 +[](const VelorinStrList& l, unsigned index) {
                     // The check comes first and throws, so the list is not asked for a text it
                     // does not hold. The text is copied into a str before the call returns, and a
                     // later push_back() or resize() does not affect it.
                     strListGetStrChecked(l, index);
                     return text(l.getStr(index));
                 },
                 bp::args("self", "index"), "The text at index (IndexError past the end).");
    // push_back() and resize() change the list in place, and a hash taken before would no longer
    // match its content.
    unhashable(strList);

    // 3. VelorinServerInfo
    bp::class_<VelorinServerInfo>("VelorinServerInfo",
                                  "What discovery knows of a server; filled by VelorinServerList.getNode and "
                                  "VelorinServerHandle.getInfo.",
                                  bp::init<>("An empty description."))
        VELORIN_TEXT_GETTER(VelorinServerInfo, getHostname, "The server's host name.")
        VELORIN_TEXT_GETTER(VelorinServerInfo, getDisplayName, "The server's display name.")
        .def("getId", &VelorinServerInfo::getId, bp::args("self"), "A new VelorinServerId naming the server.")
        .def("getVersionMajor", &VelorinServerInfo::getVersionMajor, bp::args("self"),
             "The server's protocol version, major number.")
        .def("getVersionMinor", &VelorinServerInfo::getVersionMinor, bp::args("self"),
             "The server's protocol version, minor number.")
        .def("getVersionMaint", &VelorinServerInfo::getVersionMaint, bp::args("self"),
             "The server's protocol version, maintenance number.")
        VELORIN_TEXT_GETTER(VelorinServerInfo, getProduct, "The server's product name.")
        VELORIN_TEXT_GETTER(VelorinServerInfo, getVendor, "The server's vendor.")
        .def("getProductVersionMajor", &VelorinServerInfo::getProductVersionMajor, bp::args("self"),
             "The product version, major number.")
        .def("getProductVersionMinor", &VelorinServerInfo::getProductVersionMinor, bp::args("self"),
             "The product version, minor number.")
        .def("getProductVersionMaint", &VelorinServerInfo::getProductVersionMaint, bp::args("self"),
             "The product version, maintenance number.")
        .def("getProductBuild", &VelorinServerInfo::getProductBuild, bp::args("self"), "The product build number.")
        VELORIN_TEXT_GETTER(VelorinServerInfo, getProductVersionStr, "The product version as a text.")
        VELORIN_TEXT_GETTER(VelorinServerInfo, getStorageId, "The server's storage id.");

    // 4. VelorinOS, with its enumeration inside the class.
    {
        // While os lives, it makes VelorinOS the place where new classes are registered, so the
        // enumeration becomes VelorinOS.OsType. The block ends that: without the braces, the
        // classes after it would end up inside VelorinOS as well. staticmethod() follows the def()
        // whose function it wraps.
        bp::scope os =
            bp::class_<VelorinOS>("VelorinOS", "Operating-system types and their names; this host's name and type.",
                                  bp::init<>("Holds nothing: the members are static."))
                .def(bp::init<const VelorinOS&>(bp::args("other"), "A copy of another VelorinOS."))
                VELORIN_STATIC_TEXT(VelorinOS, OS_TYPE_UNKNOWN_STR, "The name of OS_UNKNOWN.")
                VELORIN_STATIC_TEXT(VelorinOS, OS_TYPE_IRIX_STR, "The name of OS_IRIX.")
                VELORIN_STATIC_TEXT(VelorinOS, OS_TYPE_LINUX_STR, "The name of OS_LINUX.")
                VELORIN_STATIC_TEXT(VelorinOS, OS_TYPE_WINNT_STR, "The name of OS_WINNT.")
                VELORIN_STATIC_TEXT(VelorinOS, OS_TYPE_MACOSX_STR, "The name of OS_MACOSX.")
                .def("getOSType", &VelorinOS::getOSType, "This host's operating-system type (an OsType).")
                .staticmethod("getOSType")
                .def("getOSVersion", &VelorinOS::getOSVersion, "This host's operating-system version (a VelorinStr).")
                .staticmethod("getOSVersion")
                .def("getHostName", &VelorinOS::getHostName, "This host's name (a VelorinStr).")
                .staticmethod("getHostName")
                .def("strToOsType", +[](const Text& t) { return VelorinOS::strToOsType(t); }, bp::args("name"),
                     "The OsType of an operating-system name (OS_UNKNOWN when none matches).")
                .staticmethod("strToOsType")
                .def("OsTypeStr", +[](VelorinOS::OsType t) { return text(VelorinOS::OsTypeStr(t)); },
                     bp::args("osType"), "The name of an OsType.")
                .staticmethod("OsTypeStr");
        // Without export_values(), the names are reached through the enumeration, as
        // VelorinOS.OsType.OS_LINUX, and not directly on VelorinOS. Functions taking an OsType
        // accept its objects and no plain int; a script turns a number into one by calling the
        // class.
        bp::enum_<VelorinOS::OsType>("OsType")
            .value("OS_UNKNOWN", VelorinOS::OS_UNKNOWN)
            .value("OS_IRIX", VelorinOS::OS_IRIX)
            .value("OS_LINUX", VelorinOS::OS_LINUX)
            .value("OS_WINNT", VelorinOS::OS_WINNT)
            .value("OS_MACOSX", VelorinOS::OS_MACOSX);
        // Must follow the last value(). Boost.Python makes the object of each value by calling the
        // class with its number, and after install() that call looks the number up among the
        // values registered so far and would raise ValueError for a new one.
        EnumGuard::install(os.attr("OsType"));
    }

    // 5. VelorinFrameId
    bp::class_<VelorinFrameId>("VelorinFrameId", "The identity of a frame.", bp::init<>("An empty identity."))
        .def(bp::init<const Text&>(bp::args("id"), "The frame id text id."))
        .def(bp::init<const VelorinStr&>(bp::args("id"), "The frame id held by a VelorinStr."))
        .def(bp::init<const VelorinFrameId&>(bp::args("other"), "A copy of another frame id."))
        // The identity's text as a VelorinStr (a copy; assigning sets it).
        .add_property("id_", +[](const VelorinFrameId& f) { return VelorinStr(f.id()); },
                      +[](VelorinFrameId& f, const VelorinStr& s) { f.setId(s.c_str()); },
                      "The id as a VelorinStr (a copy; assigning one sets the id).")
        VELORIN_TEXT_GETTER(VelorinFrameId, id, "The id text.")
        .def("setId", +[](VelorinFrameId& f, const Text& t) { f.setId(t); }, bp::args("self", "id"),
             "Sets the id text.")
        .def("__eq__", +[](const VelorinFrameId& a, const bp::object& b) {
            // Compares the id texts byte by byte; the __hash__ below hashes the same bytes, so the
            // two agree. setId() and the id_ property change the text, so an id must not be
            // changed while it is a dict key.
            return equal(a, b, [](const VelorinFrameId& x, const VelorinFrameId& y) { return strcmp(x.id(), y.id()) == 0; });
        })
        .def("__hash__", +[](const VelorinFrameId& f) { return hashOf(bp::make_tuple(bytesOf(f.id()))); });

    // 6. VelorinNodeId
    bp::class_<VelorinNodeId>("VelorinNodeId", "The identity of a node on a server.", bp::init<>("An empty identity."))
        .def(bp::init<const Text&>(bp::args("id"), "The node id text id (such as \"/braskfs\")."))
        .def(bp::init<const VelorinStr&>(bp::args("id"), "The node id held by a VelorinStr."))
        .def(bp::init<const VelorinNodeId&>(bp::args("other"), "A copy of another node id."))
        VELORIN_TEXT_GETTER(VelorinNodeId, id, "The id text.")
        .def("setId", +[](VelorinNodeId& n, const Text& t) { n.setId(t); }, bp::args("self", "id"),
             "Sets the id text.")
        .def("__eq__", +[](const VelorinNodeId& a, const bp::object& b) {
            // Here equality is the library's own, while the hash is taken from the id text: two
            // ids that == calls equal need the same text. getNodeId() returns an object of this
            // class that lives inside a node handle, so its id, and with it its hash, changes when
            // the handle is set on another node.
            return equal(a, b, [](const VelorinNodeId& x, const VelorinNodeId& y) { return x == y; });
        })
        .def("__hash__", +[](const VelorinNodeId& n) { return hashOf(bp::make_tuple(bytesOf(n.id()))); });

    // 7. VelorinClipFormat, with its enumeration inside the class.
    {
        using Scan = VelorinClipFormat::ScanFormat;
        const char* const withSize = "A clip format with a frame buffer size (0 leaves it to the server).";
        const char* const withoutSize = "A clip format whose frame buffer size is left to the server.";
        // Six constructors with field values follow, and some take the same number of arguments: 9
        // or 10, with or without a buffer size. The seventh and eighth tell them apart: pixel
        // ratio and ScanFormat when a size is given, ScanFormat and format tag when not. A float
        // is not a ScanFormat and a str is not one either, so Boost.Python, which tries the
        // overloads until the arguments convert, finds the right one. A change to the order or
        // types of parameters has to keep that distinction.
        bp::scope clip =
            bp::class_<VelorinClipFormat>("VelorinClipFormat", "The picture format of a clip.",
                                          bp::init<>("An empty format."))
                .def("__init__",
                     bp::make_constructor(&makeClipFormat, bp::default_call_policies(),
                                          (bp::arg("width"), bp::arg("height"), bp::arg("bitsPerPixel"),
                                           bp::arg("numChannels"), bp::arg("frameBufferSize"), bp::arg("frameRate"),
                                           bp::arg("pixelRatio"), bp::arg("scanFormat"), bp::arg("formatTag"),
                                           bp::arg("metaDataTag"), bp::arg("metaData"))),
                     withSize)
                .def("__init__",
                     bp::make_constructor(
                         +[](int w, int h, int bpp, int ch, int size, float rate, float ratio, Scan scan,
                             const Text& tag, const Text& metaTag) {
                             // Ten arguments: no metadata. Text() is the null text, so the library
                             // gets the same null pointer as when a script passes None for it.
                             return makeClipFormat(w, h, bpp, ch, size, rate, ratio, scan, tag, metaTag, Text());
                         },
                         bp::default_call_policies(),
                         (bp::arg("width"), bp::arg("height"), bp::arg("bitsPerPixel"), bp::arg("numChannels"),
                          bp::arg("frameBufferSize"), bp::arg("frameRate"), bp::arg("pixelRatio"),
                          bp::arg("scanFormat"), bp::arg("formatTag"), bp::arg("metaDataTag"))),
                     withSize)
                .def("__init__",
                     bp::make_constructor(
                         +[](int w, int h, int bpp, int ch, int size, float rate, float ratio, Scan scan,
                             const Text& tag) {
                             return makeClipFormat(w, h, bpp, ch, size, rate, ratio, scan, tag, Text(), Text());
                         },
                         bp::default_call_policies(),
                         (bp::arg("width"), bp::arg("height"), bp::arg("bitsPerPixel"), bp::arg("numChannels"),
                          bp::arg("frameBufferSize"), bp::arg("frameRate"), bp::arg("pixelRatio"),
                          bp::arg("scanFormat"), bp::arg("formatTag"))),
                     withSize)
                .def("__init__",
                     bp::make_constructor(&makeClipFormatNoSize, bp::default_call_policies(),
                                          (bp::arg("width"), bp::arg("height"), bp::arg("bitsPerPixel"),
                                           bp::arg("numChannels"), bp::arg("frameRate"), bp::arg("pixelRatio"),
                                           bp::arg("scanFormat"), bp::arg("formatTag"), bp::arg("metaDataTag"),
                                           bp::arg("metaData"))),
                     withoutSize)
                .def("__init__",
                     bp::make_constructor(
                         +[](int w, int h, int bpp, int ch, float rate, float ratio, Scan scan, const Text& tag,
                             const Text& metaTag) {
                             // Nine arguments, as in the sized form above, but the fifth is the
                             // frame rate, and the texts begin one place earlier, at the eighth.
                             return makeClipFormatNoSize(w, h, bpp, ch, rate, ratio, scan, tag, metaTag, Text());
                         },
                         bp::default_call_policies(),
                         (bp::arg("width"), bp::arg("height"), bp::arg("bitsPerPixel"), bp::arg("numChannels"),
                          bp::arg("frameRate"), bp::arg("pixelRatio"), bp::arg("scanFormat"), bp::arg("formatTag"),
                          bp::arg("metaDataTag"))),
                     withoutSize)
                .def("__init__",
                     bp::make_constructor(
                         +[](int w, int h, int bpp, int ch, float rate, float ratio, Scan scan, const Text& tag) {
                             return makeClipFormatNoSize(w, h, bpp, ch, rate, ratio, scan, tag, Text(), Text());
                         },
                         bp::default_call_policies(),
                         (bp::arg("width"), bp::arg("height"), bp::arg("bitsPerPixel"), bp::arg("numChannels"),
                          bp::arg("frameRate"), bp::arg("pixelRatio"), bp::arg("scanFormat"), bp::arg("formatTag"))),
                     withoutSize)
                .def(bp::init<const VelorinClipFormat&>(bp::args("other"), "A copy of another clip format."))
                .def("width", &VelorinClipFormat::width, bp::args("self"), "The width in pixels.")
                .def("height", &VelorinClipFormat::height, bp::args("self"), "The height in pixels.")
                .def("setWidth", &VelorinClipFormat::setWidth, bp::args("self", "width"), "Sets the width in pixels.")
                .def("setHeight", &VelorinClipFormat::setHeight, bp::args("self", "height"),
                     "Sets the height in pixels.")
                .def("bitsPerPixel", &VelorinClipFormat::bitsPerPixel, bp::args("self"), "The bits per pixel.")
                .def("setBitsPerPixel", &VelorinClipFormat::setBitsPerPixel, bp::args("self", "bitsPerPixel"),
                     "Sets the bits per pixel.")
                .def("numChannels", &VelorinClipFormat::numChannels, bp::args("self"), "The number of channels.")
                .def("setNumChannels", &VelorinClipFormat::setNumChannels, bp::args("self", "numChannels"),
                     "Sets the number of channels.")
                .def("frameBufferSize", &VelorinClipFormat::frameBufferSize, bp::args("self"),
                     "The size of one frame in bytes (0: left to the server).")
                .def("setFrameBufferSize", &VelorinClipFormat::setFrameBufferSize, bp::args("self", "size"),
                     "Sets the size of one frame in bytes.")
                .def("frameRate", &VelorinClipFormat::frameRate, bp::args("self"), "The frame rate.")
                .def("setFrameRate", &VelorinClipFormat::setFrameRate, bp::args("self", "frameRate"),
                     "Sets the frame rate.")
                .def("pixelRatio", &VelorinClipFormat::pixelRatio, bp::args("self"), "The pixel aspect ratio.")
                .def("setPixelRatio", &VelorinClipFormat::setPixelRatio, bp::args("self", "pixelRatio"),
                     "Sets the pixel aspect ratio.")
                .def("scanFormat", &VelorinClipFormat::scanFormat, bp::args("self"), "The scan format (a ScanFormat).")
                .def("setScanFormat", &VelorinClipFormat::setScanFormat, bp::args("self", "scanFormat"),
                     "Sets the scan format (a ScanFormat).")
                .def("strToScanFormat", +[](const Text& t) { return VelorinClipFormat::strToScanFormat(t); },
                     bp::args("name"), "The ScanFormat of a scan format name.")
                .staticmethod("strToScanFormat")
                .def("scanFormatStr", +[](Scan f) { return text(VelorinClipFormat::scanFormatStr(f)); },
                     bp::args("scanFormat"), "The name of a ScanFormat.")
                .staticmethod("scanFormatStr")
                VELORIN_TEXT_GETTER(VelorinClipFormat, formatTag, "The format tag (such as FORMAT_RGB()).")
                .def("setFormatTag", +[](VelorinClipFormat& f, const Text& t) { f.setFormatTag(t); },
                     bp::args("self", "formatTag"), "Sets the format tag.")
                VELORIN_TEXT_GETTER(VelorinClipFormat, metaDataTag, "The metadata tag.")
                .def("setMetaDataTag", +[](VelorinClipFormat& f, const Text& t) { f.setMetaDataTag(t); },
                     bp::args("self", "metaDataTag"), "Sets the metadata tag.")
                VELORIN_TEXT_GETTER(VelorinClipFormat, metaData, "The metadata text.")
                .def("setMetaData", +[](VelorinClipFormat& f, const Text& t) { f.setMetaData(t); },
                     bp::args("self", "metaData"), "Sets the metadata text.")
                VELORIN_TEXT_GETTER(VelorinClipFormat, colourSpace, "The colour space.")
                .def("setColourSpace", +[](VelorinClipFormat& f, const Text& t) { f.setColourSpace(t); },
                     bp::args("self", "colourSpace"), "Sets the colour space.")
                VELORIN_FORMAT_TAG(FORMAT_MONO)
                VELORIN_FORMAT_TAG(FORMAT_RGB)
                VELORIN_FORMAT_TAG(FORMAT_HLS)
                VELORIN_FORMAT_TAG(FORMAT_YUV)
                VELORIN_FORMAT_TAG(FORMAT_RGBA)
                VELORIN_FORMAT_TAG(FORMAT_HLSA)
                VELORIN_FORMAT_TAG(FORMAT_YUVA)
                VELORIN_FORMAT_TAG(FORMAT_UYVY)
                VELORIN_FORMAT_TAG(FORMAT_MONO_LE)
                VELORIN_FORMAT_TAG(FORMAT_RGB_LE)
                VELORIN_FORMAT_TAG(FORMAT_HLS_LE)
                VELORIN_FORMAT_TAG(FORMAT_YUV_LE)
                VELORIN_FORMAT_TAG(FORMAT_RGBA_LE)
                VELORIN_FORMAT_TAG(FORMAT_HLSA_LE)
                VELORIN_FORMAT_TAG(FORMAT_YUVA_LE)
                VELORIN_FORMAT_TAG(FORMAT_UYVY_LE)
                VELORIN_FORMAT_TAG(FORMAT_MIXED)
                VELORIN_FORMAT_TAG(FORMAT_KZ_AUDIO_MIXED)
                VELORIN_FORMAT_TAG(FORMAT_KZ_AUDIO_FLOAT)
                VELORIN_FORMAT_TAG(FORMAT_KZ_AUDIO_FLOAT_LE)
                VELORIN_FORMAT_TAG(FORMAT_KZ_AUDIO_INT8)
                VELORIN_FORMAT_TAG(FORMAT_KZ_AUDIO_INT8_UNSIGNED)
                VELORIN_FORMAT_TAG(FORMAT_KZ_AUDIO_INT16)
                VELORIN_FORMAT_TAG(FORMAT_KZ_AUDIO_INT16_LE)
                VELORIN_FORMAT_TAG(FORMAT_KZ_AUDIO_INT24)
                VELORIN_FORMAT_TAG(FORMAT_KZ_AUDIO_INT24_LE)
                VELORIN_FORMAT_TAG(FORMAT_KZ_AUDIO_INT24_MSB32_LE)
                VELORIN_FORMAT_TAG(FORMAT_KZ_AUDIO)
                VELORIN_FORMAT_TAG(FORMAT_RGB_FLOAT)
                VELORIN_FORMAT_TAG(FORMAT_RGB_FLOAT_LE)
                VELORIN_FORMAT_TAG(FORMAT_RGBA_FLOAT)
                VELORIN_FORMAT_TAG(FORMAT_RGBA_FLOAT_LE)
                VELORIN_FORMAT_TAG(FORMAT_MONO_FLOAT)
                VELORIN_FORMAT_TAG(FORMAT_MONO_FLOAT_LE)
                VELORIN_SCAN_NAME(SCAN_FORMAT_FIELD_1_ODD_STR)
                VELORIN_SCAN_NAME(SCAN_FORMAT_FIELD_2_ODD_STR)
                VELORIN_SCAN_NAME(SCAN_FORMAT_FIELD_1_EVEN_STR)
                VELORIN_SCAN_NAME(SCAN_FORMAT_FIELD_2_EVEN_STR)
                VELORIN_SCAN_NAME(SCAN_FORMAT_PROGRESSIVE_STR)
                VELORIN_SCAN_NAME(SCAN_FORMAT_UNKNOWN_STR)
                .def("__eq__", +[](const VelorinClipFormat& a, const bp::object& b) {
                    return equal(a, b, [](const VelorinClipFormat& x, const VelorinClipFormat& y) {
                        // Compares two tuples with Python's ==, and the result is a Python object
                        // that equal() passes on. Frame rate and pixel ratio are compared exactly,
                        // so 25.0 and 25.001 differ. VelorinAudioFormat inherits this method and
                        // the hash, so an audio format is compared by the same fields, also with a
                        // clip format.
                        return clipFormatKey(x) == clipFormatKey(y);
                    });
                })
                .def("__hash__", +[](const VelorinClipFormat& f) { return hashOf(clipFormatKey(f)); });
        // Registered after the methods that take or return a ScanFormat. That works because
        // Boost.Python looks converters up when a method is called, by which time the module is
        // complete.
        bp::enum_<VelorinClipFormat::ScanFormat>("ScanFormat")
            .value("SCAN_FORMAT_UNKNOWN", VelorinClipFormat::SCAN_FORMAT_UNKNOWN)
            .value("SCAN_FORMAT_FIELD_1_EVEN", VelorinClipFormat::SCAN_FORMAT_FIELD_1_EVEN)
            .value("SCAN_FORMAT_FIELD_2_EVEN", VelorinClipFormat::SCAN_FORMAT_FIELD_2_EVEN)
            .value("SCAN_FORMAT_FIELD_1_ODD", VelorinClipFormat::SCAN_FORMAT_FIELD_1_ODD)
            .value("SCAN_FORMAT_FIELD_2_ODD", VelorinClipFormat::SCAN_FORMAT_FIELD_2_ODD)
            .value("SCAN_FORMAT_PROGRESSIVE", VelorinClipFormat::SCAN_FORMAT_PROGRESSIVE)
            .value("NUM_SCAN_FORMATS", VelorinClipFormat::NUM_SCAN_FORMATS);
        // After the last value, as for OsType. NUM_SCAN_FORMATS is one of the registered values,
        // so ScanFormat accepts its number as well.
        EnumGuard::install(clip.attr("ScanFormat"));
    }

    // 8. VelorinAudioFormat
    bp::class_<VelorinAudioFormat, bp::bases<VelorinClipFormat>>("VelorinAudioFormat", "The format of an audio clip.",
                                                                 bp::init<>("An empty format."))
        .def(bp::init<const VelorinAudioFormat&>(bp::args("other"), "A copy of another audio format."))
        .def("__init__",
             bp::make_constructor(
                 +[](int samples, int bits, int channels, float rate, const Text& tag) {
                     // The three constructors with field values take 5, 6 or 7 arguments, so the
                     // count alone selects one. Texts not given are passed as null pointers. The
                     // new object belongs to Boost.Python, which deletes it with the Python
                     // object.
                     return new VelorinAudioFormat(samples, bits, channels, rate, tag, nullptr, nullptr);
                 },
                 bp::default_call_policies(),
                 (bp::arg("numSamples"), bp::arg("bitsPerSample"), bp::arg("numChannels"), bp::arg("sampleRate"),
                  bp::arg("formatTag"))),
             "An audio format.")
        .def("__init__",
             bp::make_constructor(
                 +[](int samples, int bits, int channels, float rate, const Text& tag, const Text& metaTag) {
                     return new VelorinAudioFormat(samples, bits, channels, rate, tag, metaTag, nullptr);
                 },
                 bp::default_call_policies(),
                 (bp::arg("numSamples"), bp::arg("bitsPerSample"), bp::arg("numChannels"), bp::arg("sampleRate"),
                  bp::arg("formatTag"), bp::arg("metaDataTag"))),
             "An audio format with a metadata tag.")
        .def("__init__",
             bp::make_constructor(
                 +[](int samples, int bits, int channels, float rate, const Text& tag, const Text& metaTag,
                     const Text& meta) {
                     return new VelorinAudioFormat(samples, bits, channels, rate, tag, metaTag, meta);
                 },
                 bp::default_call_policies(),
                 (bp::arg("numSamples"), bp::arg("bitsPerSample"), bp::arg("numChannels"), bp::arg("sampleRate"),
                  bp::arg("formatTag"), bp::arg("metaDataTag"), bp::arg("metaData"))),
             "An audio format with a metadata tag and metadata.")
        .def("numSamples", &VelorinAudioFormat::numSamples, bp::args("self"), "The number of samples.")
        .def("setNumSamples", &VelorinAudioFormat::setNumSamples, bp::args("self", "numSamples"),
             "Sets the number of samples.")
        .def("bitsPerSample", &VelorinAudioFormat::bitsPerSample, bp::args("self"), "The bits per sample.")
        .def("setBitsPerSample", &VelorinAudioFormat::setBitsPerSample, bp::args("self", "bitsPerSample"),
             "Sets the bits per sample.")
        .def("sampleRate", &VelorinAudioFormat::sampleRate, bp::args("self"), "The sample rate.")
        .def("setSampleRate", &VelorinAudioFormat::setSampleRate, bp::args("self", "sampleRate"),
             "Sets the sample rate.");

    // 9. VelorinServerId
    bp::class_<VelorinServerId>("VelorinServerId", "The identity of a server: a host and a database, or an address "
                                                   "and a port.",
                                bp::init<>("An empty identity."))
        .def(bp::init<const Text&>(bp::args("id"),
                                   "An identity from its text: \"host\", \"host:database\" or \"address:port\"."))
        .def("__init__",
             bp::make_constructor(
                 +[](const Text& database, const Text& host) { return new VelorinServerId(database, host, 0); },
                 bp::default_call_policies(), (bp::arg("database"), bp::arg("host"))),
             "The identity of the server of database (such as \"QUARN\") on host.")
        .def(bp::init<const VelorinServerId&>(bp::args("other"), "A copy of another identity."))
        VELORIN_TEXT_GETTER(VelorinServerId, getId, "The identity as a text.")
        VELORIN_TEXT_GETTER(VelorinServerId, getIPAddr, "The host or address.")
        VELORIN_TEXT_GETTER(VelorinServerId, getDB, "The database.")
        .def("isValid", &VelorinServerId::isValid, bp::args("self"), "Whether the identity names a server.")
        .def("setId", +[](VelorinServerId& id, const Text& t) { id.setId(t); }, bp::args("self", "id"),
             "Sets the identity from its text.")
        .def("setIPAddr", +[](VelorinServerId& id, const Text& t) { id.setIPAddr(t); }, bp::args("self", "address"),
             "Sets the host or address.")
        VELORIN_TEXT_GETTER(VelorinServerId, getStorageId, "The storage id.")
        .def("setStorageId", +[](VelorinServerId& id, const Text& t) { id.setStorageId(t); },
             bp::args("self", "storageId"), "Sets the storage id.")
        .def("getPort", &VelorinServerId::getPort, bp::args("self"), "The node port (0: the default).")
        .def("setPort", &VelorinServerId::setPort, bp::args("self", "port"), "Sets the node port.")
        .def("__eq__", +[](const VelorinServerId& a, const bp::object& b) {
            // Equality is the library's; the hash comes from serverIdKey(). setId(), setIPAddr(),
            // setStorageId() and setPort() can change fields in that key, so an identity used as a
            // dict key must be left alone.
            return equal(a, b, [](const VelorinServerId& x, const VelorinServerId& y) { return x == y; });
        })
        .def("__hash__", +[](const VelorinServerId& id) { return hashOf(serverIdKey(id)); });

    // 10. VelorinMetaData, with Blob_base inside it.
    {
        // Puts Blob_base inside VelorinMetaData; the braces end the scope, so that Blob,
        // registered after it, is a class of the module itself.
        bp::scope metaData =
            bp::class_<VelorinMetaData>("VelorinMetaData", "Metadata stream names and blobs.",
                                        bp::init<>("Empty metadata."))
                .def(bp::init<const VelorinMetaData&>(bp::args("other"), "A copy of other metadata."))
                VELORIN_STATIC_TEXT(VelorinMetaData, STREAM_BLOB, "The name of the blob stream.")
                VELORIN_STATIC_TEXT(VelorinMetaData, STREAM_XML, "The name of the XML stream.");
        // The C++ base of Blob, registered so that Blob can name it in bases<> and inherit
        // getData(), getFormat() and getRawData() from it. Its constructors take Text where the
        // library takes C strings; a data text with a NUL byte is refused with ValueError in the
        // conversion.
        bp::class_<VelorinMetaData::Blob>("Blob_base", "A metadata blob (use Blob).",
                                          bp::init<const VelorinMetaData::Blob&>(bp::args("other"),
                                                                                 "A copy of another blob."))
            .def(bp::init<const Text&, const Text&, int, int>(
                bp::args("data", "format", "versionMajor", "versionMinor"), "A blob of data in a format and version."))
            .def(bp::init<const Text&>(bp::args("rawData"), "A blob read from its raw text."))
            VELORIN_TEXT_GETTER(VelorinMetaData::Blob, getData, "The blob's data.")
            VELORIN_TEXT_GETTER(VelorinMetaData::Blob, getFormat, "The blob's format.")
            VELORIN_TEXT_GETTER(VelorinMetaData::Blob, getRawData, "The blob as its raw text.")
            .def("getVersion",
                 +[](const VelorinMetaData::Blob& b, VelorinInt& major, VelorinInt& minor) {
                     return b.getVersion(major.value, minor.value);
                 },
                 bp::args("self", "major", "minor"), "Puts the blob's version into two VelorinInt boxes.");
    }

    // 11. Blob
    bp::class_<Blob_Wrapper, bp::bases<VelorinMetaData::Blob>>(
        "Blob", "A metadata blob.",
        bp::init<const Text&, const Text&, int, int>(bp::args("data", "format", "versionMajor", "versionMinor"),
                                                      "A blob of data in a format and version."))
        .def(bp::init<const Text&>(bp::args("rawData"), "A blob read from its raw text."))
        .def("getVersion", &Blob_Wrapper::getVersionWrapperFunction, bp::args("self", "major", "minor"),
             "Puts the blob's version into two VelorinInt boxes; False when it has none.");

    // 12. VelorinClient
    bp::class_<VelorinClient, boost::noncopyable>(
        "VelorinClient", "Holds the client library started: init() starts it, and it stops when the holder goes.",
        bp::init<>("A holder that has started nothing yet."))
        .def("init", &VelorinClient::init, bp::args("self"),
             "Starts the client library (VelorinClientInit); False when it cannot start.");
}

// Registers the type that stands in for the int& parameters of C++, which Python integers cannot
// be, since they do not change. __int__ gives int(box), and __index__ lets a box be used where
// Python wants an index, as in range(box). The four order comparisons pass boxes as false, so they
// take Python integers alone, while __eq__ also accepts a box; see compareBox().
void defineBox()
{
    // 14. VelorinInt: compared as Python compares integers. It changes in
    // place, so it has no hash.
    bp::object box =
        bp::class_<VelorinInt>("VelorinInt",
                               "A box for an integer result: pass it to a method, then read it with int().",
                               bp::init<>("A box holding 0."))
            .def(bp::init<int>(bp::args("value"), "A box holding value."))
            .def("__int__", +[](const VelorinInt& b) { return b.value; })
            .def("__index__", +[](const VelorinInt& b) { return b.value; })
            .def("__gt__", +[](const VelorinInt& b, const bp::object& o) { return compareBox(b, o, Py_GT, false); })
            .def("__lt__", +[](const VelorinInt& b, const bp::object& o) { return compareBox(b, o, Py_LT, false); })
            .def("__ge__", +[](const VelorinInt& b, const bp::object& o) { return compareBox(b, o, Py_GE, false); })
            .def("__le__", +[](const VelorinInt& b, const bp::object& o) { return compareBox(b, o, Py_LE, false); })
            .def("__eq__", +[](const VelorinInt& b, const bp::object& o) { return compareBox(b, o, Py_EQ, true); })
            .def("__repr__", +[](const VelorinInt& b) { return "VelorinInt(" + std::to_string(b.value) + ")"; });
    // A method that receives the box rewrites its value, so a hash of it would go stale; hash(box)
    // raises TypeError instead.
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
    // The copy starts with the handle's present content, so fields that the call does not touch
    // keep their values. If the call throws, the script's handle has not been assigned yet.
    VelorinNodeHandle filled(out);
    const bool ok = call(filled);
    // Done on failure as well: whatever the call left in the copy goes into the script's handle.
    // Because out is not assigned before the call has returned, a script can pass one handle as
    // source and target, as in node.getParentNode(node) to climb the tree: the call reads node
    // while filling the copy.
    out = filled;
    return ok;
}

// Registers the two handle classes. The second template argument of class_ names the wrapper that
// Python objects hold, so wrapper methods can be registered beside those of the library class.
// with_custodian_and_ward<a, b> makes argument a keep argument b alive, counted from 1 with self
// first. The links form a chain: a root filled from a server keeps the server, a child filled from
// that root keeps the root, and so the server outlives the child even when the script has dropped
// both other names.
void defineHandles()
{
    using bp::with_custodian_and_ward;
    using Server = VelorinServerHandle;
    using Node = VelorinNodeHandle;
    using OsType = VelorinOS::OsType;

    // 15. VelorinServerHandle
    bp::class_<Server, VelorinServerHandle_Wrapper>(
        "VelorinServerHandle",
        "A handle on one server. Calls return True or False; results go into the objects passed in, and "
        "lastError() says why a call failed.",
        bp::init<const VelorinServerId&>(bp::args("serverId"), "A handle on the server serverId names."))
        .def(bp::init<>("A handle on the server of \"localhost\"."))
        .def(bp::init<const Text&>(bp::args("id"),
                                   "A handle on a server named by text: \"host\", \"host:database\" or "
                                   "\"address:port\"."))
        .def(bp::init<const Server&>(bp::args("other"), "A new handle on the server of another handle."))
        .def("getRootNode",
             +[](const Server& s, Node& root) { return intoHandle(root, [&](Node& n) { return s.getRootNode(n); }); },
             with_custodian_and_ward<2, 1>(), bp::args("self", "root"),
             "Sets the VelorinNodeHandle root on the server's root node.")
        .def("getVendor", &Server::getVendor, bp::args("self", "vendor"),
             "Puts the vendor of the server's node plug-in into the VelorinStr vendor.")
        .def("getProduct", &Server::getProduct, bp::args("self", "product"),
             "Puts the product of the server's node plug-in into the VelorinStr product.")
        .def("getVersion", &VelorinServerHandle_Wrapper::getVersionWrapperFunction, bp::args("self", "major", "minor"),
             "Puts the node plug-in's version into two VelorinInt boxes.")
        .def("getInfo", &Server::getInfo, bp::args("self", "info"),
             "Fills the VelorinServerInfo info with the server's description.")
        .def("getStorageId", &Server::getStorageId, bp::args("self", "storageId"),
             "Puts the server's storage id into the VelorinStr storageId.")
        .def("getProtocolVersion", &VelorinServerHandle_Wrapper::getProtocolVersionWrapperFunction,
             bp::args("self", "major", "minor"), "Puts the server's protocol version into two VelorinInt boxes.")
        .def("ping", &Server::ping, bp::args("self", "timeoutMs"),
             "Whether the server answers within timeoutMs milliseconds.")
        .def("ping", &VelorinServerHandle_Wrapper::ping, bp::args("self"),
             "Whether the server answers within 30 seconds.")
        .def("translatePath",
             +[](Server& s, const VelorinStr& src, VelorinStr& dst, const Text& srcHost, const Text& dstHost,
                 OsType srcOs, OsType dstOs) { return s.translatePath(src, dst, srcHost, dstHost, srcOs, dstOs); },
             bp::args("self", "srcPath", "dstPath", "srcHost", "dstHost", "srcOs", "dstOs"),
             "Has the server translate the VelorinStr srcPath for dstHost and dstOs into the VelorinStr dstPath "
             "(None as a host: the server's own).")
        .def("translatePaths",
             +[](Server& s, const VelorinStrList& src, VelorinStrList& dst, const Text& srcHost, const Text& dstHost,
                 OsType srcOs, OsType dstOs) { return s.translatePaths(src, dst, srcHost, dstHost, srcOs, dstOs); },
             bp::args("self", "srcPaths", "dstPaths", "srcHost", "dstHost", "srcOs", "dstOs"),
             "Has the server translate the VelorinStrList srcPaths for dstHost and dstOs into the VelorinStrList "
             "dstPaths.")
        .def("readFrame", &VelorinServerHandle_Wrapper::readFrameWrapperFunction,
             bp::args("self", "frameId", "buffer", "size"),
             "Reads size bytes of the frame frameId into the writable buffer (a bytearray).")
        .def("writeFrame", &VelorinServerHandle_Wrapper::writeFrameWrapperFunction,
             bp::args("self", "frameId", "data", "size"), "Writes the first size bytes of data as the frame frameId.")
        VELORIN_TEXT_GETTER(Server, getHostName, "The server's host name, or None when its description is unknown.")
        VELORIN_TEXT_GETTER(Server, getHostUUID, "The server's host UUID, or None when its description is unknown.")
        .def("getDisplayName", &Server::getDisplayName, bp::args("self", "name"),
             "Puts the server's display name into the VelorinStr name.")
        .def("getId", &Server::getId, bp::return_value_policy<bp::copy_const_reference>(), bp::args("self"),
             "A copy of the handle's VelorinServerId.")
        VELORIN_TEXT_GETTER(Server, getIdStr, "The handle's server identity as a text.")
        .def("stop", +[](const Server& s, const Text& reason) { s.stop(reason); }, bp::args("self", "reason"),
             "Makes the call or transfer in progress on another thread fail with reason.")
        VELORIN_TEXT_GETTER(Server, lastError, "Why the last call failed.")
        .def("pushStream", +[](Server& s, const Text& id, const Text& path) { return s.pushStream(id, path); },
             bp::args("self", "streamId", "localFilePath"), "Sends a local file to the server as the stream streamId.")
        .def("pullStream", +[](Server& s, const Text& id, const Text& path) { return s.pullStream(id, path); },
             bp::args("self", "streamId", "localFilePath"), "Fetches the stream streamId into a local file.")
        .def("readStream", &VelorinServerHandle_Wrapper::readStreamWrapperFunction,
             bp::args("self", "streamId", "buffer", "bufferSize", "itemOffset", "itemSize", "count"),
             "Reads as many items as the VelorinInt count holds, from itemOffset on, into buffer; count then holds "
             "the number read.")
        .def("disconnect", &Server::disconnect, bp::args("self"),
             "Closes the handle's connections; the next call connects again.")
        .def("isConnected", &Server::isConnected, bp::args("self"), "Whether the handle is connected.");

    // 16. VelorinNodeHandle. A handle keeps a plain pointer to its server
    // handle: each handle made or filled from a server or node keeps that
    // Python object alive.
    bp::class_<Node, VelorinNodeHandle_Wrapper>(
        "VelorinNodeHandle",
        "A handle on one node of a server's tree. Calls return True or False; results go into the objects passed "
        "in, and lastError() says why a call failed.",
        bp::init<>("An empty handle, to be filled by a call."))
        .def(bp::init<const Node&>(bp::args("other"), "A copy of another node handle.")
                 [with_custodian_and_ward<1, 2>()])
        .def(bp::init<const Server&, const VelorinNodeId&>(bp::args("server", "nodeId"),
                                                           "A handle on the node nodeId of server.")
                 [with_custodian_and_ward<1, 2>()])
        .def(bp::init<const Server&, const Text&>(bp::args("server", "nodeId"),
                                                  "A handle on the node of server with the id text nodeId.")
                 [with_custodian_and_ward<1, 2>()])
        .def("getMetaData", &VelorinNodeHandle_Wrapper::default_getMetaData,
             bp::args("self", "streamName", "filter", "depth", "metaData"),
             "Puts the node's metadata stream streamName into the VelorinStr metaData.")
        .def("setMetaData",
             +[](const Node& n, const Text& stream, const Text& data) { return n.setMetaData(stream, data); },
             bp::args("self", "streamName", "data"), "Writes data as the node's metadata stream streamName.")
        .def("getNodeId", &Node::getNodeId, bp::return_internal_reference<1>(), bp::args("self"),
             "The handle's own VelorinNodeId.")
        .def("setNodeId",
             +[](Node& n, const VelorinNodeId& id) {
                 // setNodeId() goes through intoHandle() too, so that a VelorinNodeId taken
                 // earlier from getNodeId() still refers to live memory and shows the new id.
                 // getNodeId() returns a reference into the handle, and return_internal_reference
                 // keeps the handle alive as long as that object exists.
                 intoHandle(n, [&](Node& m) {
                     m.setNodeId(id);
                     return true;
                 });
             },
             bp::args("self", "nodeId"), "Points the handle at another node of its server.")
        .def("getNumChildren", &VelorinNodeHandle_Wrapper::getNumChildrenWrapperFunction, bp::args("self", "count"),
             "Puts the number of children into the VelorinInt count.")
        .def("getChild",
             +[](const Node& n, int index, Node& child) {
                 // child is the third argument counting self, hence <3, 1> in the policy below.
                 // The link is made before the call, so child keeps this node alive even if the
                 // call fails.
                 return intoHandle(child, [&](Node& c) { return n.getChild(index, c); });
             },
             with_custodian_and_ward<3, 1>(), bp::args("self", "index", "child"),
             "Sets the VelorinNodeHandle child on the child at index.")
        .def("getParentNode",
             +[](const Node& n, Node& parent) {
                 // The parent keeps this node alive, not the other way round: it needs the server
                 // handle, and this node's Python object is what holds on to that.
                 return intoHandle(parent, [&](Node& p) { return n.getParentNode(p); });
             },
             with_custodian_and_ward<2, 1>(), bp::args("self", "parent"),
             "Sets the VelorinNodeHandle parent on the node's parent.")
        .def("createNode",
             +[](Node& n, const Text& name, int type, Node& made) {
                 // Chosen when the script gives the node type as an integer. The overload below
                 // has the same number of arguments and takes a text; an int does not convert to
                 // Text and a str does not convert to int, so the type of that one argument
                 // decides.
                 return intoHandle(made, [&](Node& m) { return n.createNode(name, type, m); });
             },
             with_custodian_and_ward<4, 1>(), bp::args("self", "name", "nodeType", "newNode"),
             "Creates a child of a node type (an integer) and sets newNode on it.")
        .def("createNode",
             +[](Node& n, const Text& name, const Text& type, Node& made) {
                 return intoHandle(made, [&](Node& m) { return n.createNode(name, type.get(), m); });
             },
             with_custodian_and_ward<4, 1>(), bp::args("self", "name", "nodeType", "newNode"),
             "Creates a child of a node type (a text such as \"PROJECT\") and sets newNode on it.")
        .def("createClipNode",
             +[](Node& n, const Text& name, const VelorinClipFormat& format, const Text& type, Node& made) {
                 // Two overloads again, told apart by the type of nodeType. newNode is the fifth
                 // argument counting self and keeps this node alive, and through it the server.
                 return intoHandle(made, [&](Node& m) { return n.createClipNode(name, format, type.get(), m); });
             },
             with_custodian_and_ward<5, 1>(), bp::args("self", "name", "format", "nodeType", "newNode"),
             "Creates a clip child of a VelorinClipFormat and a node type (a text) and sets newNode on it.")
        .def("createClipNode",
             +[](Node& n, const Text& name, const VelorinClipFormat& format, int type, Node& made) {
                 return intoHandle(made, [&](Node& m) { return n.createClipNode(name, format, type, m); });
             },
             with_custodian_and_ward<5, 1>(), bp::args("self", "name", "format", "nodeType", "newNode"),
             "Creates a clip child of a VelorinClipFormat and a node type (an integer) and sets newNode on it.")
        .def("canCreateNode",
             +[](const Node& n, const Text& type, VelorinInt& flag) {
                 // The library answers with a bool, which cannot be written into the box's int
                 // directly. The box changes if the call succeeds and not otherwise, so the return
                 // value says whether flag is meaningful: False with an unchanged box means that
                 // the question went unanswered, True with 0 that the answer is no.
                 bool can = false;
                 const bool ok = n.canCreateNode(type, can);
                 if (ok)
                     flag.value = can ? 1 : 0;
                 return ok;
             },
             bp::args("self", "nodeType", "flag"),
             "Puts 1 into the VelorinInt flag when a child of nodeType can be created here, else 0.")
        .def("renameNode", +[](Node& n, const Text& name) { return n.renameNode(name); }, bp::args("self", "name"),
             "Gives the node another display name.")
        .def("destroyNode", &Node::destroyNode, bp::args("self"), "Removes the node from the server.")
        .def("duplicateNode",
             +[](Node& n, const Node& source, const Text& name, Node& made) {
                 // The new node keeps argument 1, the node it is made under, alive; source is used
                 // during the call and gets no such link.
                 return intoHandle(made, [&](Node& m) { return n.duplicateNode(source, name, m); });
             },
             with_custodian_and_ward<4, 1>(), bp::args("self", "source", "name", "newNode"),
             "Copies the node source under this node as name and sets newNode on the copy.")
        .def("getIsClipNode", &VelorinNodeHandle_Wrapper::getIsClipNodeWrapperFunction, bp::args("self", "flag"),
             "Puts 1 into the VelorinInt flag when the node is a clip, else 0.")
        .def("getNodeType", &VelorinNodeHandle_Wrapper::getNodeTypeWrapperFunction, bp::args("self", "nodeType"),
             "Puts the node type into the VelorinInt nodeType.")
        .def("getNodeTypeStr", &Node::getNodeTypeStr, bp::args("self", "nodeType"),
             "Puts the node type's name into the VelorinStr nodeType.")
        .def("getDisplayName", &Node::getDisplayName, bp::args("self", "name"),
             "Puts the node's display name into the VelorinStr name.")
        .def("getClipFormat", &Node::getClipFormat, bp::args("self", "format"),
             "Fills the VelorinClipFormat format with the clip's format.")
        .def("getNumAvailableMetaDataStreams",
             &VelorinNodeHandle_Wrapper::getNumAvailableMetaDataStreamsWrapperFunction,
             bp::args("self", "count"), "Puts the number of the node's metadata streams into the VelorinInt count.")
        .def("getAvailableMetaDataStream", &Node::getAvailableMetaDataStream, bp::args("self", "index", "streamName"),
             "Puts the name of the metadata stream at index into the VelorinStr streamName.")
        .def("getStreamId", &Node::getStreamId, bp::args("self", "streamId"),
             "Puts the node's stream id into the VelorinStr streamId.")
        .def("readFrame",
             static_cast<bool (VelorinNodeHandle_Wrapper::*)(int, const bp::object&, int, const bp::object&, int)>(
                 &VelorinNodeHandle_Wrapper::readFrameWrapperFunction),
             bp::args("self", "frameIndex", "params", "paramsSize", "buffer", "size"),
             "Reads size bytes of frame frameIndex, with paramsSize bytes of parameters, into the writable buffer.")
        .def("readFrame",
             static_cast<bool (VelorinNodeHandle_Wrapper::*)(int, const bp::object&, int)>(
                 &VelorinNodeHandle_Wrapper::readFrameWrapperFunction),
             bp::args("self", "frameIndex", "buffer", "size"),
             "Reads size bytes of frame frameIndex into the writable buffer (a bytearray).")
        .def("writeFrame", &VelorinNodeHandle_Wrapper::writeFrameWrapperFunction,
             bp::args("self", "frameIndex", "data", "size"), "Writes the first size bytes of data as frame frameIndex.")
        .def("getFrameId", &Node::getFrameId, bp::args("self", "frameIndex", "frameId"),
             "Puts the id of frame frameIndex into the VelorinStr frameId.")
        .def("getFrameIdPath", &Node::getFrameIdPath, bp::args("self", "frameIndex", "path"),
             "Puts the media file path of frame frameIndex into the VelorinStr path.")
        .def("setNumFrames", &Node::setNumFrames, bp::args("self", "count"), "Makes the clip hold count new frames.")
        .def("getNumFrames", &VelorinNodeHandle_Wrapper::getNumFramesWrapperFunction, bp::args("self", "count"),
             "Puts the clip's number of frames into the VelorinInt count.")
        .def("linkToFrames", &VelorinNodeHandle_Wrapper::linkToFramesWrapperFunction, bp::args("self", "paths"),
             "Makes the clip's frames refer to media files, given as a list of VelorinStr.")
        VELORIN_TEXT_GETTER(Node, lastError, "Why the last call failed (the server handle's last error).")
        .def("getServer", &Node::getServer, bp::return_value_policy<bp::copy_const_reference>(), bp::args("self"),
             "A copy of the handle's VelorinServerHandle.")
        .def("setServer", &Node::setServer, with_custodian_and_ward<1, 2>(), bp::args("self", "server"),
             "Makes the handle use another VelorinServerHandle.");
}

// Registers the list of servers in two steps. VelorinServerList_Base exposes the library's class
// and has to come first, because VelorinServerList names it in bases<> and inherits resolve(),
// getNode() and the rest from it. The derived class adds the constructor with a database and a
// gateway, where None arrives as a null pointer, and its own getNumNodes(), which Python finds
// before the inherited one and which does the same through the wrapper.
void defineServerList()
{
    // 17. VelorinServerList_Base
    bp::class_<VelorinServerList>("VelorinServerList_Base", "The list of discovered servers (use VelorinServerList).",
                                  bp::init<>("Every discovered server."))
        .def(bp::init<const VelorinServerList&>(bp::args("other"), "A copy of another list."))
        .def("resolve", &VelorinServerList::resolve, bp::args("self", "serverId", "info"),
             "Fills the VelorinServerInfo info with the description of the server serverId names.")
        .def("resolveStorageId",
             +[](VelorinServerList& l, const Text& storageId, VelorinServerId& id) {
                 return l.resolveStorageId(storageId, id);
             },
             bp::args("self", "storageId", "serverId"),
             "Sets the VelorinServerId serverId on the server with that storage id.")
        .def("getNumNodes", +[](VelorinServerList& l, VelorinInt& count) { return l.getNumNodes(count.value); },
             bp::args("self", "count"), "Puts the number of servers listed into the VelorinInt count.")
        .def("getNode", &VelorinServerList::getNode, bp::args("self", "index", "info"),
             "Fills the VelorinServerInfo info with the server at index.")
        VELORIN_TEXT_GETTER(VelorinServerList, lastError, "Why the last call failed.");

    // 18. VelorinServerList
    bp::class_<VelorinServerList_Wrapper, bp::bases<VelorinServerList>>(
        "VelorinServerList", "The list of discovered servers, or of the servers one gateway server knows.",
        bp::init<>("Every discovered server."))
        .def(bp::init<const Text&, const Text&>(
            bp::args("database", "gateway"),
            "The servers of database (empty: all), as discovery finds them or, with a gateway host, as it knows them."))
        .def("getNumNodes", &VelorinServerList_Wrapper::getNumNodesWrapperFunction, bp::args("self", "count"),
             "Puts the number of servers listed into the VelorinInt count.");
}

} // namespace

// Runs when Python imports the module. An exception thrown in here is turned into a Python error,
// and the import fails with it. docs switches on help texts and Python signatures and leaves out
// C++ signatures; it restores the earlier settings when it is destroyed, so it has to live through
// the calls below that define something.
BOOST_PYTHON_MODULE(libvelorinPythonClientAPI)
{
    // help() shows each method's Python signature and its line of text.
    bp::docstring_options docs(true, true, false);
    bp::scope().attr("__doc__") =
        "The Velorin client library for scripts. Start it with VelorinClientInit() (or hold a VelorinClient), "
        "stop it with VelorinClientUninit() once the handles are gone.";
    // Adds the Text conversion to Boost.Python's registry, which is searched at the time of a
    // call. Without it, methods that take a Text would be defined but would refuse str, bytes and
    // None alike. It is called once, since each call would add another entry.
    VelorinPython::registerTextConverter();
    defineValueTypes();
    // 13. Module functions.
    bp::def("VelorinClientInit", &VelorinClientInit,
            "Starts the client library (counted); False when it cannot start.");
    // Registered as a plain C++ function: its result goes to the script as True or False. A script
    // that called VelorinClientInit() itself pairs it with this call; a VelorinClient needs none,
    // as it stops the library when its object goes.
    bp::def("VelorinClientUninit", &VelorinClientUninit,
            "Undoes one VelorinClientInit; the last one stops the client library.");
    // A module function has no self, so the counting starts with parent: child is argument 3 and
    // keeps parent, argument 1, alive. That matters because child uses the server handle that
    // parent's Python object keeps alive.
    bp::def("VelorinFindChild",
            +[](const VelorinNodeHandle& parent, const Text& name, VelorinNodeHandle& child) {
                return intoHandle(child, [&](VelorinNodeHandle& c) { return VelorinFindChild(parent, name, c); });
            },
            bp::with_custodian_and_ward<3, 1>(), bp::args("parent", "name", "child"),
            "Sets the VelorinNodeHandle child on the first child of parent whose display name is name.");
    // Starts from a server handle, not from a node: the node filled here keeps the server object
    // itself alive, with no other node between them, as with getRootNode().
    bp::def("VelorinResolveDisplayPath",
            +[](const VelorinServerHandle& server, const Text& path, VelorinNodeHandle& child) {
                return intoHandle(child,
                                  [&](VelorinNodeHandle& c) { return VelorinResolveDisplayPath(server, path, c); });
            },
            bp::with_custodian_and_ward<3, 1>(), bp::args("server", "displayPath", "node"),
            "Sets the VelorinNodeHandle node on the node at a '/'-separated path of display names.");
    // Blob.getVersion() already takes VelorinInt boxes although the class is registered here:
    // argument types are looked up when a script calls, so these functions could run in another
    // order as long as a base class is registered before its derived class, which each of them
    // sees to itself.
    defineBox();
    defineHandles();
    defineServerList();
}
