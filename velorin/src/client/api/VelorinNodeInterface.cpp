/*
 * Supplies the non-abstract parts of the node interface: the copying of a listed child's two
 * strings, and the default refusals of two operations, which leave the node arguments and
 * lastError() as they were.
 */
#include "VelorinNodeInterface.h"

#include <utility>

// Taken by value and moved in, so a temporary string is not copied.
VelorinNodeInterface::NodeInfo::NodeInfo(std::string name, std::string id)
    : name_(std::move(name)), id_(std::move(id))
{
}

VelorinNodeInterface::NodeInfo::NodeInfo(const NodeInfo& other) : name_(other.name_), id_(other.id_) {}

VelorinNodeInterface::NodeInfo& VelorinNodeInterface::NodeInfo::operator=(const NodeInfo& other)
{
    id_ = other.id_;
    name_ = other.name_;
    return *this;
}

VelorinNodeInterface::NodeInfo::~NodeInfo() {}

VelorinNodeInterface::VelorinNodeInterface() {}

VelorinNodeInterface::~VelorinNodeInterface() {}

bool VelorinNodeInterface::createNode(const VelorinNodeId&, const char*, NodeType, int, const char*, const char*,
                                      const VelorinClipFormat&, VelorinNodeId&)
{
    return false;
}

bool VelorinNodeInterface::renameNode(VelorinNodeId&, const char*)
{
    return false;
}
