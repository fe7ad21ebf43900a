#ifndef VELORIN_KZDSOMGR_H
#define VELORIN_KZDSOMGR_H

#include <string>
#include <vector>

namespace Velorin {

class KzDso;

// The process-wide cache of loaded libraries: each library is loaded at
// most once. Not locked: callers use it from one thread at a time.
class KzDsoMgr {
public:
    static KzDsoMgr* getInstance();

    KzDsoMgr();
    ~KzDsoMgr();

    // The loaded library whose name contains `name`, loading `name` (or its
    // instrumented variant "<name>.pure" under KZ_USE_PURE_DSO) when none
    // does; null when it cannot be loaded.
    KzDso* getDso(const char* name);

    // Whether a library whose path contains `name` is mapped into the
    // process; `location` becomes its directory (without a trailing '/').
    bool getDsoLocation(const char* name, std::string& location) const;

    static bool usePure_S;

private:
    KzDsoMgr(const KzDsoMgr&) = delete;
    KzDsoMgr& operator=(const KzDsoMgr&) = delete;

    std::vector<KzDso*> _dsos;
    static KzDsoMgr* _instance;
};

} // namespace Velorin

#endif
