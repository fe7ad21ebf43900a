// The small classes the module adds beside the library's own: the
// out-parameter box VelorinInt, through which scripts receive plain integers
// and flags, and wrappers that adapt one library operation each to what a
// script can pass (boxes, buffers, lists).
#ifndef VELORIN_PYTHON_WRAPPERS_H
#define VELORIN_PYTHON_WRAPPERS_H

#include "VelorinPythonText.h"

#include "VelorinClientAPI.h"
#include "VelorinServerList.h"
#include "VelorinTypes.h"

#include <cstdint>
#include <vector>

// One 32-bit signed integer that wrapper methods write in place.
class VelorinInt
{
public:
    VelorinInt() : value(0) {}
    explicit VelorinInt(int v) : value(v) {}

    // Public so that a wrapper can hand it to the library as an int&; the result then lands in the
    // script's object with no copy back.
    int value;
};

class Blob_Wrapper : public VelorinMetaData::Blob
{
public:
    // Boost.Python passes Text arguments here, which convert to C strings that last through the
    // constructor; None arrives as a null pointer.
    Blob_Wrapper(const char* data, const char* format, int versionMajor, int versionMinor)
        : Blob(data, format, versionMajor, versionMinor)
    {
    }
    explicit Blob_Wrapper(const char* text) : Blob(text) {}

    bool getVersionWrapperFunction(VelorinInt& major, VelorinInt& minor) const
    {
        return getVersion(major.value, minor.value);
    }
};

class VelorinServerList_Wrapper : public VelorinServerList
{
public:
    // Without arguments, the database and the gateway host go to the library as null pointers.
    VelorinServerList_Wrapper() : VelorinServerList(nullptr, nullptr, 0) {}
    VelorinServerList_Wrapper(const char* database, const char* gatewayHost)
        : VelorinServerList(database, gatewayHost, 0)
    {
    }

    bool getNumNodesWrapperFunction(VelorinInt& count) { return getNumNodes(count.value); }
};

// A server handle held by a Python object; self_ refers back to that object
// (kept, not used).
class VelorinServerHandle_Wrapper : public VelorinServerHandle
{
public:
    // Boost.Python passes the owning Python object first to the constructors of a held class that
    // derives from the class it exposes.
    VelorinServerHandle_Wrapper(PyObject* self, const VelorinServerId& id) : VelorinServerHandle(id), self_(self) {}
    explicit VelorinServerHandle_Wrapper(PyObject* self)
        : VelorinServerHandle(VelorinServerId("localhost")), self_(self)
    {
    }
    VelorinServerHandle_Wrapper(PyObject* self, const VelorinPython::Text& id)
        : VelorinServerHandle(VelorinServerId(id.get())), self_(self)
    {
    }
    // Also runs when a server handle is returned to Python by copy, as getServer() does: the new
    // Python object gets its own wrapper around the copy.
    VelorinServerHandle_Wrapper(PyObject* self, const VelorinServerHandle& other)
        : VelorinServerHandle(other), self_(self)
    {
    }

    bool getVersionWrapperFunction(VelorinInt& major, VelorinInt& minor) const
    {
        return getVersion(major.value, minor.value);
    }
    bool getProtocolVersionWrapperFunction(VelorinInt& major, VelorinInt& minor) const
    {
        return getProtocolVersion(major.value, minor.value);
    }
    // The base must be named: this ping() hides the base's ping with a timeout. 30000 ms is the 30
    // seconds that the help text promises.
    bool ping() const { return VelorinServerHandle::ping(30000); }

    bool readFrameWrapperFunction(const VelorinPython::Text& frameId, const boost::python::object& buffer, int size)
    {
        // Held until the call returns, so a bytearray cannot be resized under the library while it
        // writes. checkedSize runs before the call: for a 100-byte buffer, size 101 raises
        // ValueError and no read is made.
        VelorinPython::Buffer b(buffer, true);
        const size_t n = b.checkedSize(size);
        return readFrame(frameId, b.data(), n, nullptr, nullptr);
    }
    bool writeFrameWrapperFunction(const VelorinPython::Text& frameId, const boost::python::object& data, int size)
    {
        // The data is read and not written, so bytes and other read-only buffers are accepted.
        // size may be below the buffer's length; the rest is then not passed on.
        VelorinPython::Buffer b(data, false);
        const size_t n = b.checkedSize(size);
        return writeFrame(frameId, b.data(), n);
    }
    // Asks for as many items as the box holds; the box receives the number
    // of items read (0 when the call failed before the server answered).
    bool readStreamWrapperFunction(const VelorinPython::Text& streamId, const boost::python::object& buffer,
                                   int bufferSize, unsigned itemOffset, unsigned itemSize, VelorinInt& count);

private:
    PyObject* self_;
};

// A node handle held by a Python object; self_ as above.
class VelorinNodeHandle_Wrapper : public VelorinNodeHandle
{
public:
    explicit VelorinNodeHandle_Wrapper(PyObject* self) : self_(self) {}
    VelorinNodeHandle_Wrapper(PyObject* self, const VelorinNodeHandle& other) : VelorinNodeHandle(other), self_(self)
    {
    }
    VelorinNodeHandle_Wrapper(PyObject* self, const VelorinServerHandle& server, const VelorinNodeId& id)
        : VelorinNodeHandle(server, id), self_(self)
    {
    }
    VelorinNodeHandle_Wrapper(PyObject* self, const VelorinServerHandle& server, const VelorinPython::Text& id)
        : VelorinNodeHandle(server, id.get()), self_(self)
    {
    }

    bool default_getMetaData(const VelorinPython::Text& streamName, const VelorinPython::Text& filter, int depth,
                             VelorinStr& metaData) const
    {
        return getMetaData(streamName, filter, depth, metaData);
    }
    bool getNumChildrenWrapperFunction(VelorinInt& count) const
    {
        // The library counts in an unsigned and the box holds an int, so the value goes through n.
        // A failed call leaves the box as the script set it.
        unsigned n = 0;
        const bool ok = getNumChildren(n);
        if (ok)
            count.value = static_cast<int>(n);
        return ok;
    }
    bool getNumFramesWrapperFunction(VelorinInt& count) const
    {
        unsigned n = 0;
        const bool ok = getNumFrames(n);
        if (ok)
            count.value = static_cast<int>(n);
        return ok;
    }
    bool getIsClipNodeWrapperFunction(VelorinInt& flag) const
    {
        // Unlike the counts, the flag is written even when the call fails: it is 0 then, unless
        // the library had set isClip.
        bool isClip = false;
        const bool ok = getIsClipNode(isClip);
        flag.value = isClip ? 1 : 0;
        return ok;
    }
    bool getNodeTypeWrapperFunction(VelorinInt& type) const { return getNodeType(type.value); }
    bool getNumAvailableMetaDataStreamsWrapperFunction(VelorinInt& count) const
    {
        return getNumAvailableMetaDataStreams(count.value);
    }
    bool readFrameWrapperFunction(int index, const boost::python::object& params, int paramsSize,
                                  const boost::python::object& buffer, int size)
    {
        // Parameters and frame data are two buffers with their own sizes. Both are checked before
        // the read, and if the second is refused, the destructor of the first releases it.
        VelorinPython::Buffer p(params, false);
        const size_t pn = p.checkedSize(paramsSize);
        VelorinPython::Buffer b(buffer, true);
        const size_t n = b.checkedSize(size);
        return readFrame(index, p.data(), pn, b.data(), n, READING_FORWARD);
    }
    bool readFrameWrapperFunction(int index, const boost::python::object& buffer, int size)
    {
        VelorinPython::Buffer b(buffer, true);
        const size_t n = b.checkedSize(size);
        // No parameters: a null pointer with size 0.
        return readFrame(index, nullptr, 0, b.data(), n, READING_FORWARD);
    }
    bool writeFrameWrapperFunction(int index, const boost::python::object& data, int size)
    {
        VelorinPython::Buffer b(data, false);
        const size_t n = b.checkedSize(size);
        return writeFrame(index, b.data(), n);
    }
    // Every element must convert to a VelorinStr; nothing is sent otherwise.
    bool linkToFramesWrapperFunction(const boost::python::object& list);

private:
    PyObject* self_;
};

#endif
