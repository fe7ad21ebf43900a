/*
 * Moves values across the border between Python and the library. Boost.Python calls the registered
 * converter to build a Text in storage it owns, text() makes a Python object from a C string, and
 * Buffer holds a caller's memory for as long as it lives. A value that is refused leaves a Python
 * error set and throws, so the library call behind it is not reached.
 */
#include "VelorinPythonText.h"

#include <cstring>

namespace bp = boost::python;

namespace VelorinPython {

namespace {

struct TextFromPython
{
    static void* convertible(PyObject* o)
    {
        return (o == Py_None || PyUnicode_Check(o) || PyBytes_Check(o)) ? o : nullptr;
    }

    static void construct(PyObject* o, bp::converter::rvalue_from_python_stage1_data* data)
    {
        void* storage = reinterpret_cast<bp::converter::rvalue_from_python_storage<Text>*>(data)->storage.bytes;
        if (o == Py_None) {
            new (storage) Text();
        } else {
            // Keeps the encoded bytes alive until Text has copied them below.
            bp::handle<> encoded;
            PyObject* bytes = o;
            if (PyUnicode_Check(o)) {
                encoded = bp::handle<>(PyUnicode_AsEncodedString(o, "utf-8", "surrogateescape"));
                bytes = encoded.get();
            }
            const char* p = PyBytes_AS_STRING(bytes);
            const Py_ssize_t n = PyBytes_GET_SIZE(bytes);
            if (memchr(p, 0, static_cast<size_t>(n))) {
                PyErr_SetString(PyExc_ValueError, "embedded null character in a text argument");
                bp::throw_error_already_set();
            }
            new (storage) Text(std::string(p, static_cast<size_t>(n)));
        }
        // Boost.Python destroys the Text after the call if convertible points at this storage, so
        // it is set last, once nothing can throw.
        data->convertible = storage;
    }
};

} // namespace

void registerTextConverter()
{
    bp::converter::registry::push_back(&TextFromPython::convertible, &TextFromPython::construct,
                                       bp::type_id<Text>());
}

bp::object text(const char* s)
{
    if (!s)
        return bp::object();
    return bp::object(bp::handle<>(PyUnicode_DecodeUTF8(s, static_cast<Py_ssize_t>(strlen(s)), "surrogateescape")));
}

Buffer::Buffer(const bp::object& o, bool writable)
{
    PyObject* p = o.ptr();
    // PyBUF_ND without strides: only C-contiguous exporters answer.
    const int flags = writable ? (PyBUF_ND | PyBUF_WRITABLE) : PyBUF_ND;
    // When this throws, the destructor does not run, so no view is released that was not acquired.
    if (PyUnicode_Check(p) || PyObject_GetBuffer(p, &view_, flags) != 0) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError,
                        writable ? "a writable C-contiguous buffer is required (bytearray, memoryview)"
                                 : "a C-contiguous buffer is required (bytes, bytearray, memoryview)");
        bp::throw_error_already_set();
    }
}

Buffer::~Buffer()
{
    PyBuffer_Release(&view_);
}

// A 10-byte buffer accepts sizes 0 to 10.
size_t Buffer::checkedSize(int size) const
{
    if (size < 0 || static_cast<Py_ssize_t>(size) > view_.len) {
        PyErr_Format(PyExc_ValueError, "size %d is outside the buffer (0 to %zd bytes)", size, view_.len);
        bp::throw_error_already_set();
    }
    return static_cast<size_t>(size);
}

} // namespace VelorinPython
