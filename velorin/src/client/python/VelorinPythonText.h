// How the module turns Python values into the library's arguments and back:
// text arguments, text results and caller-owned buffers.
//
// Text arguments take str (encoded as UTF-8, with surrogateescape so that
// texts decoded from arbitrary bytes go back unchanged), bytes (as they are)
// and None (a null pointer); a text holding a NUL byte raises ValueError,
// since the library would silently cut it there. Text results come back as
// str decoded the same way (never raises), or None for a null pointer.
#ifndef VELORIN_PYTHON_TEXT_H
#define VELORIN_PYTHON_TEXT_H

#include <boost/python.hpp>

#include <string>

namespace VelorinPython {

// A converted text argument; it lives for the length of one call.
class Text
{
public:
    Text() : null_(true) {}
    explicit Text(std::string bytes) : bytes_(std::move(bytes)), null_(false) {}

    const char* get() const { return null_ ? nullptr : bytes_.c_str(); }
    operator const char*() const { return get(); }

private:
    std::string bytes_;
    bool null_;
};

// Registers the from-Python conversion of Text.
void registerTextConverter();

// A text result: str, or None for a null pointer.
boost::python::object text(const char* s);

// A buffer argument held for the length of one call. A writable buffer must
// be C-contiguous and writable (bytearray, memoryview of one); a read-only
// one may be any C-contiguous buffer. str is refused. Anything else raises
// TypeError.
class Buffer
{
public:
    Buffer(const boost::python::object& o, bool writable);
    ~Buffer();
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    void* data() const { return view_.buf; }
    // Raises ValueError unless 0 <= size <= the buffer's length.
    size_t checkedSize(int size) const;

private:
    Py_buffer view_;
};

} // namespace VelorinPython

#endif
