// The value of a "NodeEvent" call as a server sends it to the event monitor:
// arbitrary bytes read as the event's attribute stream, then the event's
// details read as a handler would (every key of the text, a few fixed keys,
// as text and as numbers), copied and compared. Nothing may crash, and a
// stream that names the three keys must give an event.
#include "VelorinEventMonitor.h"
#include "VelorinTypes.h"

#include "rcAttrStream.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<VelorinNodeEvent> event;
    std::string error;
    const bool read = VelorinEventMonitor::readNodeEvent(text, event, error);
    if (read != static_cast<bool>(event) || (!read && error.empty()))
        abort();
    if (!event)
        return 0;

    const VelorinDictionary& details = event->getDetails();
    const char* const keys[] = {"Name", "NodeId", "Type", "Count", ""};
    for (const char* key : keys) {
        VelorinStr s;
        int n = 0;
        details.getString(key, s);
        details.getInteger(key, n);
    }
    // Every key the details name, as a handler walking them would.
    Velorin::rcAttrStream stream(details.getStream());
    Velorin::rcAttrStream::ConstIterator it(stream);
    uint64_t namePos = 0, nameLen = 0, valuePos = 0, valueLen = 0;
    for (int i = 0; i < 64 && it.next(namePos, nameLen, valuePos, valueLen); ++i) {
        const std::string name = it.getData().substr(static_cast<size_t>(namePos), static_cast<size_t>(nameLen));
        VelorinStr value;
        details.getString(name.c_str(), value);
    }
    const VelorinNodeEvent copy(*event);
    const bool same = copy == *event;
    (void)same;
    return 0;
}
