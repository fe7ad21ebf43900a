/*
 * Keeps a list of time references and answers time and genlock queries from one of them, the
 * master. References are added first, then selectBestReference picks the master; until it has run,
 * getUST and genlocked report failure and false. The manager stores plain pointers and never
 * deletes them, so a listed reference must outlive its entry. The KZ_UST_DEBUG variable switches
 * on tracing to standard output throughout.
 */
#include "ustMgr.h"

#include "envVar.h"
#include "macros.h"

#include <algorithm>
#include <iostream>

namespace Velorin {

namespace {

EnvVar<bool> s_ustDebug = makeEnvVar<bool>("KZ_UST_DEBUG", false);
RegEnvVar<bool> s_regUstDebug(__FILE__, s_ustDebug);
// Registered beside the trace switch; nothing reads it.
EnvVar<bool> s_ustMeasureDrift = makeEnvVar<bool>("KZ_UST_MEASURE_DRIFT", false);
RegEnvVar<bool> s_regUstMeasureDrift(__FILE__, s_ustMeasureDrift);

bool debug()
{
    return s_ustDebug.getValue();
}

} // namespace

ustMgr::ustMgr()
    : _master(nullptr)
{
}

ustMgr::~ustMgr()
{
    clearReferenceList();
}

ustMgr& ustMgr::instance()
{
    static ustMgr manager;
    return manager;
}

void ustMgr::addReference(ustRef* ref)
{
    KZ_ASSERT(ref);
    // Duplicates are not checked for: a reference added twice is listed twice, and one
    // removeReference takes out both entries.
    _refs.push_back(ref);
    if (debug()) {
        std::cout << "USTMgr : Adding reference : " << static_cast<void*>(ref) << ". Now got "
                  << _refs.size() << " references listed" << std::endl;
    }
}

void ustMgr::removeReference(ustRef* ref)
{
    KZ_ASSERT(ref);
    // std::remove only moves the kept pointers forward, in their order; erase then cuts off the
    // tail. A pointer that is not listed changes nothing.
    _refs.erase(std::remove(_refs.begin(), _refs.end(), ref), _refs.end());
    if (debug()) {
        std::cout << "USTMgr : Removing reference : " << static_cast<void*>(ref) << ". Now got "
                  << _refs.size() << " references listed" << std::endl;
    }
}

void ustMgr::clearReferenceList()
{
    if (debug()) {
        std::cout << "USTMgr : Clearing reference List " << std::endl;
    }
    // Only the pointers are dropped; the references themselves are left alone. The master is reset
    // too, so queries fail until a new selection.
    _refs.clear();
    _master = nullptr;
}

void ustMgr::selectBestReference()
{
    ustRef* best = nullptr;
    // The first audio reference in the order of adding wins. Without one, the oldest entry is
    // taken, and an empty list leaves the master null.
    for (ustRef* ref : _refs) {
        if (ref->type() == UST_REF_AUDIO) {
            best = ref;
            if (debug()) {
                std::cout << "ustMgr : Found best reference" << std::endl;
            }
            break;
        }
    }
    if (!best && !_refs.empty()) {
        best = _refs.front();
    }
    _master = best;
    if (debug()) {
        if (_master) {
            std::cout << "USTMgr : Found master reference: " << static_cast<void*>(_master)
                      << std::endl;
        } else {
            std::cout << "USTMgr : Can't find master reference" << std::endl;
        }
    }
}

bool ustMgr::getUST(UST_t& ust)
{
    // ust is set to 0 here, so the caller has a defined value even though the result is false.
    if (!_master) {
        ust = 0;
        return false;
    }
    const bool ok = _master->getUST(ust);
    if (debug()) {
        if (ok) {
            std::cout << "USTMgr : getUST returns " << ust << std::endl;
        } else {
            std::cout << "USTMgr : ERROR in getUST " << std::endl;
        }
    }
    return ok;
}

bool ustMgr::genlocked()
{
    // Having no master gives the same answer as an unlocked master.
    if (!_master) {
        return false;
    }
    const bool locked = _master->genlocked();
    if (debug()) {
        std::cout << (locked ? "USTMgr : master is genlocked " : "USTMgr : master is NOT genlocked ")
                  << std::endl;
    }
    return locked;
}

void ustMgr::reportDrift(UST_t masterUst)
{
    // The report is trace output only, so without the debug switch no reference is queried.
    if (!debug()) {
        return;
    }
    for (ustRef* ref : _refs) {
        KZ_ASSERT(ref);
        UST_t ust = 0;
        std::cout << " reference " << static_cast<void*>(ref);
        if (!ref->getUST(ust)) {
            std::cout << " ERROR : Can't getUST ";
        } else if (ust > masterUst) {
            // Each branch subtracts the smaller value, so the printed difference is positive: with
            // a master at 1000, a reference at 1200 is "late by 200" and one at 900 is "in advance
            // by 100".
            std::cout << " late by " << (ust - masterUst);
        } else if (ust < masterUst) {
            std::cout << " in advance by " << (masterUst - ust);
        } else {
            std::cout << " in sync with master ";
        }
        std::cout << std::endl;
    }
}

} // namespace Velorin
