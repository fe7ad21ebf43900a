#include "envVarTable.h"

#include <cstring>

namespace Velorin {

namespace {

typedef EnvVarTableEntry E;
const BaseEnvVar::EnvVarType STRING = BaseEnvVar::EV_STRING;
const BaseEnvVar::EnvVarType BOOL = BaseEnvVar::EV_BOOL;
const BaseEnvVar::EnvVarType INT = BaseEnvVar::EV_INT;
const BaseEnvVar::EnvVarType FLOAT = BaseEnvVar::EV_FLOAT;
const BaseEnvVar::EnvVarType PRESENT = BaseEnvVar::EV_NONE;

} // namespace

const std::vector<EnvVarTableEntry>& EnvVarTable::entries() {
    static const std::vector<EnvVarTableEntry> table = {
        // Registry entries.
        {"KZ_MSG_LEVEL", true, STRING, "", E::AT_LOAD, "loggerBase"},
        {"KZ_MSG_VERBOSE", true, BOOL, "false", E::AT_LOAD, "loggerBase"},
        {"KZ_CO_FILE_SCANNER_DEBUG", true, BOOL, "false", E::AT_LOAD, "fileUtil"},  // two units
        {"KZ_ASYNC_SLEEP", true, FLOAT, "0.300", E::AT_LOAD, "network"},
        {"KZ_ASYNC_RESOLVE_TIMEOUT", true, FLOAT, "5.000", E::AT_LOAD, "network"},
        {"KZ_SUID_DEBUG", true, INT, "0", E::AT_LOAD, "osal"},
        {"KZ_UST_MEASURE_DRIFT", true, BOOL, "false", E::AT_LOAD, "osal"},
        {"KZ_UST_DEBUG", true, BOOL, "false", E::AT_LOAD, "osal"},
        {"KZ_DEBUG_WEAK_SUBJECT_OBSERVER", true, BOOL, "false", E::AT_LOAD, "subjectObserver"},
        {"KZ_MSG_Q_CONN_QUEUE_SIZE", true, INT, "100", E::AT_LOAD, "tcp"},
        {"KZ_TCP_CONN_QUEUE_SIZE", true, INT, "100", E::AT_LOAD, "tcp"},
        {"KZ_TCP_FORK_ON_CONN_DELAY", true, INT, "0", E::AT_LOAD, "tcp"},
        {"KZ_PTHREAD_STACK_SIZE", true, INT, "0", E::AT_LOAD, "threads"},
        {"KZ_DISABLE_STACK_SIZE_SETTING", true, BOOL, "false", E::AT_LOAD, "threads"},
        {"KZ_THREAD_DEBUG", true, BOOL, "false", E::AT_LOAD, "threads"},
        {"KZ_FILE_MONITOR_DEBUG", true, BOOL, "false", E::AT_LOAD, "monitors"},
        {"CO_TIMER_FACTOR", true, INT, "1", E::AT_LOAD, "monitors"},
        {"CO_TIMER_DEBUG", true, BOOL, "false", E::AT_LOAD, "monitors"},
        // Largest POST body the CGI helpers accept, in bytes.
        {"KZ_CGI_MAX_CONTENT_LENGTH", true, INT, "16777216", E::AT_LOAD, "osal"},

        // Read straight from the environment.
        {"KZ_VERBOSE_EXCEPTIONS", false, PRESENT, nullptr, E::AT_LOAD, "compile"},
        {"KZ_DISABLE_ASSERT_STACKS", false, PRESENT, nullptr, E::AT_LOAD, "compile"},
        {"KZ_ASSERT_STACK_SIZE", false, INT, "100", E::AT_LOAD, "compile"},
        {"KZ_ASSERT_IGNORE_ALL", false, PRESENT, nullptr, E::AT_LOAD, "compile"},
        {"KZ_PROGRAM_KESTOVA_CHECK_DISABLED", false, PRESENT, nullptr, E::AT_LOAD, "compile"},
        {"KZ_DSO_DEBUG", false, PRESENT, nullptr, E::AT_LOAD, "dsoMgr"},
        {"KZ_USE_PURE_DSO", false, PRESENT, nullptr, E::AT_LOAD, "dsoMgr"},
        {"KZ_DSO_RLD_NOW", false, PRESENT, nullptr, E::AT_FIRST_USE, "dsoMgr"},
        {"KZ_RTMON", false, PRESENT, nullptr, E::AT_EACH_USE, "rtmon"},
        {"KZ_DISABLE_CVT16", false, PRESENT, nullptr, E::AT_FIRST_USE, "baseTypes"},
        // The default frame code mode by name; read until a valid one is found.
        {"KZ_DEFAULT_FCM", false, STRING, nullptr, E::AT_EACH_USE, "timeUnit"},
        // Image formats (common/src/image): the optional capabilities of the
        // default pixel-format registry, strict scan formats when present, and
        // the default frame resolution text.
        {"KZ_EXTRA_EXTENSIONS", false, STRING, nullptr, E::AT_FIRST_USE, "image"},
        {"KZ_NO_FLEXIBILITY_WITH_SCAN_FORMAT", false, PRESENT, nullptr, E::AT_FIRST_USE, "image"},
        {"QO_DEFAULT_FRAME_FORMAT", false, STRING, "1920,1080,24,1,2", E::AT_FIRST_USE, "image"},
        // The raw level name, read by every standard-error logger that is made;
        // absent means the error level.
        {"KZ_MSG_LEVEL", false, STRING, "error", E::AT_EACH_USE, "loggerBase"},
        {"KZ_DIO_OPTIMAL_CHUNK_SIZE", false, INT, "67108864", E::AT_LOAD, "fileUtil"},
        {"KZ_DIO_MAX_CHUNK_WRITE_RETRIES", false, INT, "10", E::AT_LOAD, "fileUtil"},
        // Either of the two disables direct I/O.
        {"KZ_BDSIO_DISABLE", false, PRESENT, nullptr, E::AT_FIRST_USE, "fileUtil"},
        {"KZ_DISABLE_DIRECT_IO", false, PRESENT, nullptr, E::AT_FIRST_USE, "fileUtil"},
        {"KZ_CHOWN_NUM_RETRIES", false, INT, "10", E::AT_FIRST_USE, "fileUtil"},
        // Unset: the temporary directory. Also set by the user services.
        {"HOME", false, STRING, nullptr, E::AT_EACH_USE, "fileUtil"},
        {"KZ_NETWORK_CFG_FILE", false, STRING, "/opt/Quenvale/cfg/network.cfg", E::AT_EACH_USE, "network"},
        {"KZ_MSGQ_BUFSIZE", false, INT, "0", E::AT_LOAD, "tcp"},
        {"KZ_TCP_DISABLE_IPV6", false, PRESENT, nullptr, E::AT_LOAD, "tcp"},
        {"KZ_TCP_DISABLE_IPV4", false, PRESENT, nullptr, E::AT_LOAD, "tcp"},
        // Read at first use, separately by the TCP client and the multicast socket.
        {"KZ_TCP_IPV6", false, PRESENT, nullptr, E::AT_FIRST_USE, "tcp"},
        // Set (without overwriting) by the login handler of the server end.
        {"KZ_RC_CONNINFO", false, STRING, nullptr, E::AT_EACH_USE, "rcApi"},
        // Read at every connect of the client end; it only lowers the bound.
        {"KZ_RC_MAX_REPLY_BYTES", false, INT, "1000000000", E::AT_EACH_USE, "rcApi"},
        {"REQUEST_METHOD", false, STRING, nullptr, E::AT_EACH_USE, "osal"},
        {"QUERY_STRING", false, STRING, nullptr, E::AT_EACH_USE, "osal"},
        {"CONTENT_TYPE", false, STRING, nullptr, E::AT_EACH_USE, "osal"},
        {"CONTENT_LENGTH", false, STRING, nullptr, E::AT_EACH_USE, "osal"},
        {"REMOTE_USER", false, STRING, nullptr, E::AT_EACH_USE, "osal"},
        // The web server login is applied only when it names a CGI version.
        {"GATEWAY_INTERFACE", false, STRING, nullptr, E::AT_EACH_USE, "osal"},

        // Client layer: shared node-service connections and the resolver.
        {"KZ_VELORIN_TRACE", true, BOOL, "false", E::AT_LOAD, "client/api"},
        // Read twice at load: the number of slots and the idle seconds (16 and 30).
        {"VELORIN_SHARED_CONNECTIONS", false, INT, "16", E::AT_LOAD, "client/api"},
        {"KZ_VELORIN_CONNECT_EXTRA_LATENCY_MSEC", false, INT, "0", E::AT_FIRST_USE, "client/api"},
        {"KZ_VELORIN_CALL_EXTRA_LATENCY_MSEC", false, INT, "0", E::AT_FIRST_USE, "client/api"},
        {"VELORIN_INACTIVE_IPS_CACHE_SIZE", false, INT, "256", E::AT_LOAD, "client/api"},
        {"VELORIN_INACTIVE_IPS_CACHE_TIMEOUT_SEC", false, INT, "600", E::AT_LOAD, "client/api"},
    };
    return table;
}

const EnvVarTableEntry* EnvVarTable::find(const char* name, bool registered) {
    if (!name)
        return nullptr;
    for (const EnvVarTableEntry& entry : entries())
        if (entry.registered == registered && std::strcmp(entry.name, name) == 0)
            return &entry;
    return nullptr;
}

} // namespace Velorin
