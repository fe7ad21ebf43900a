// The process-wide view of the network configuration file: the workstation's
// identity ("[Local]"), which interfaces carry which traffic
// ("[Interfaces]") and how self-discovery multicasts ("[SelfDiscovery]").
//
// The file is read by the first reader of any value and watched through the
// file monitor from then on. A change of the file drops the parsed content
// and tells the observers; the next reader reads the file again. Every
// successful (re)load is announced to the observers as a content change
// (CoContentChangedHint), always after the configuration's lock is released,
// so observers may read values from their notification.
#ifndef VELORIN_CO_NETWORK_CONFIG_H
#define VELORIN_CO_NETWORK_CONFIG_H

#include "CoLastErrLogger.h"
#include "CoWeakSubjectObserver.h"

#include <memory>
#include <string>
#include <vector>

namespace Velorin {

class CoConfigFileReader;
class CoMutex;

class CoNetworkConfig : public CoLastErrLogger, public CoWeakSubject {
public:
    static const char* const LOCAL_SECTION_TOKEN;
    static const char* const LOCAL_UUID_TOKEN;
    static const char* const LOCAL_DISPLAY_NAME_TOKEN;
    static const char* const INTERFACES_SECTION_TOKEN;
    static const char* const INTERFACES_METADATA_TOKEN;
    static const char* const INTERFACES_DATA_TOKEN;
    static const char* const INTERFACES_MULTICAST_TOKEN;
    static const char* const SELF_DISCOVERY_SECTION_TOKEN;
    static const char* const SELF_DISCOVERY_PORT_TOKEN;
    static const char* const SELF_DISCOVERY_SCOPE_TOKEN;
    static const char* const SELF_DISCOVERY_TTL_TOKEN;

    static CoNetworkConfig& getInstance();

    ~CoNetworkConfig() override;

    // The getters return true when the file was consulted (a missing file
    // counts as consulted and gives the defaults).

    // False, uuid untouched, when no valid UUID is configured.
    bool getUUID(std::string& uuid);
    bool getDisplayName(std::string& displayName);
    // Comma-separated names, each trimmed; "*" stands for any interface.
    bool getMetadataInterfaces(std::vector<std::string>& list);
    bool getDataInterfaces(std::vector<std::string>& list);
    bool getMulticastInterfaces(std::vector<std::string>& list);
    // The value passed in is the default.
    bool getSelfDiscoveryPort(unsigned int& port);
    bool getSelfDiscoveryScope(std::string& scope);
    bool getSelfDiscoveryTTL(unsigned int& ttl);

    // Reads the file again; a missing file is written from the built-in
    // template, and a file without a UUID gets a new one. Observers are not
    // notified.
    bool createIfMissing();

    // Drops the parsed content; the next reader reads the file again.
    void reset(bool notify);

protected:
    CoNetworkConfig();

    // KZ_NETWORK_CFG_FILE when set (even empty), else the default path.
    static const char* getConfigFileName();
    // Called with the lock held. changed tells that the content was
    // (re)loaded.
    bool parse(bool& changed, bool createIfMissing);

private:
    CoNetworkConfig(const CoNetworkConfig&) = delete;
    CoNetworkConfig& operator=(const CoNetworkConfig&) = delete;

    static CoMutex& getMutex();

    bool getToken(const char* section, const char* token, std::string& value, const char* defaultValue);
    bool getToken(const char* section, const char* token, unsigned int& value, unsigned int defaultValue);
    bool getToken(const char* section, const char* token, std::vector<std::string>& value,
                  const char* defaultValue);

    // Moves the watch to the loaded path and tells the observers; called
    // after a load, without the lock. A change that reached the file before
    // its watch was in place drops the content, so the next user reads it.
    void loaded(const std::string& path, bool notify);

    std::unique_ptr<CoConfigFileReader> _parser;
    // The path of the last load and the file's bytes as they were before it
    // was parsed (both guarded by the lock).
    std::string _loadedPath;
    std::string _loadedText;
};

} // namespace Velorin

#endif
