// The small classes the module adds beside the library's own: the
// out-parameter box VelorinInt, through which scripts receive plain integers
// and flags, and wrappers that adapt one library operation each to what a
// script can pass (boxes, buffers, lists).
#ifndef VELORIN_PYTHON_WRAPPERS_H
#define VELORIN_PYTHON_WRAPPERS_H

#include "VelorinPythonText.h"

#include "VelorinServerList.h"
#include "VelorinTypes.h"

#include <cstdint>

// One 32-bit signed integer that wrapper methods write in place.
class VelorinInt
{
public:
    VelorinInt() : value(0) {}
    explicit VelorinInt(int v) : value(v) {}

    int value;
};

class Blob_Wrapper : public VelorinMetaData::Blob
{
public:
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
    VelorinServerList_Wrapper() : VelorinServerList(nullptr, nullptr, 0) {}
    VelorinServerList_Wrapper(const char* database, const char* gatewayHost)
        : VelorinServerList(database, gatewayHost, 0)
    {
    }

    bool getNumNodesWrapperFunction(VelorinInt& count) { return getNumNodes(count.value); }
};

#endif
