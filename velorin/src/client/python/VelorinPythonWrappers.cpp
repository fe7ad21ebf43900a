/*
 * Checks and converts the Python arguments of two library calls, a stream read into a caller's
 * buffer and the linking of frames to a list of paths, before either call is made, and raises a
 * Python exception for input it refuses.
 */
#include "VelorinPythonWrappers.h"

#include <climits>

namespace bp = boost::python;

bool VelorinServerHandle_Wrapper::readStreamWrapperFunction(const VelorinPython::Text& streamId,
                                                            const bp::object& buffer, int bufferSize,
                                                            unsigned itemOffset, unsigned itemSize,
                                                            VelorinInt& count)
{
    VelorinPython::Buffer b(buffer, true);
    const size_t n = b.checkedSize(bufferSize);
    // Cast to size_t, -1 would ask for the largest possible number of items.
    if (count.value < 0) {
        PyErr_Format(PyExc_ValueError, "item count %d is negative", count.value);
        bp::throw_error_already_set();
    }
    size_t items = static_cast<size_t>(count.value);
    const bool ok = readStream(streamId, b.data(), n, itemOffset, itemSize, items);
    // The library fills the count only with what it read: it fits the
    // buffer, and so 32 bits whenever the buffer does.
    count.value = ok ? static_cast<int>(items) : 0;
    return ok;
}

bool VelorinNodeHandle_Wrapper::linkToFramesWrapperFunction(const bp::object& list)
{
    const ssize_t n = bp::len(list);
    // linkToFrames takes the count as an int, so a longer list is refused before the narrowing
    // cast.
    if (n > INT_MAX) {
        PyErr_SetString(PyExc_OverflowError, "too many frame paths");
        bp::throw_error_already_set();
    }
    std::vector<VelorinStr> paths(static_cast<size_t>(n));
    for (ssize_t i = 0; i < n; ++i)
        paths[static_cast<size_t>(i)] = bp::extract<VelorinStr>(list[i])();
    return linkToFrames(paths.data(), static_cast<int>(n));
}
