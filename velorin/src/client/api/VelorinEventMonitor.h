// Node events: the key of one subscription. The event monitor that receives
// the events builds on it.
#ifndef VELORIN_EVENT_MONITOR_H
#define VELORIN_EVENT_MONITOR_H

#include "VelorinExport.h"
#include "VelorinTypes.h"

#include <cstring>
#include <string>

// One subscription: a node, and optionally a stream format and metadata.
// Ordered by node id, then stream format, then metadata (byte strings).
struct VELORIN_API VelorinEventSubject {
    VelorinEventSubject() {}
    VelorinEventSubject(const VelorinNodeId& node, const std::string& format = std::string(),
                        const std::string& meta = std::string())
        : nodeId(node), streamFormat(format), metaData(meta)
    {
    }

    bool operator<(const VelorinEventSubject& other) const
    {
        if (nodeId < other.nodeId)
            return true;
        if (other.nodeId < nodeId)
            return false;
        if (streamFormat != other.streamFormat)
            return streamFormat < other.streamFormat;
        return metaData < other.metaData;
    }

    VelorinNodeId nodeId;
    std::string streamFormat;
    std::string metaData;
};

#endif
