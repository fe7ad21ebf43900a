// The unadjusted system time manager: the process-wide register of the
// clocks that media devices keep (references). Owners add and remove their
// references; the manager chooses one as the master (an audio reference when
// there is one) and answers the current unadjusted system time (UST) and the
// genlock state from it.
//
// The manager never owns a reference. An owner keeps its reference alive
// while it is listed, and re-selects the master (or clears the list) before
// destroying a reference that may be the master. The manager takes no lock:
// callers serialise its use.
#ifndef VELORIN_UST_MGR_H
#define VELORIN_UST_MGR_H

#include <cstdint>
#include <vector>

typedef uint64_t UST_t;

typedef enum ustRefType {
    UST_REF_AUDIO = 0,
    UST_REF_GFX = 1,
    UST_REF_VIDEO = 2,
    UST_REF_END = 3  // the count of kinds, not a kind
} ustRefType_t;

namespace Velorin {

// One device clock. A derived class overrides the operations it supports;
// the defaults answer that nothing is known.
class ustRef {
public:
    virtual ~ustRef() {}
    // The reference's current time; false (and 0) when it cannot tell.
    virtual bool getUST(UST_t& ust)
    {
        ust = 0;
        return false;
    }
    // The kind of device; UST_REF_END when the reference does not say.
    virtual ustRefType type() { return UST_REF_END; }
    // Whether the reference is locked to an external sync.
    virtual bool genlocked() { return false; }
    // The reference's resolution; false (and 0) when it cannot tell.
    virtual bool grain(UST_t& grain)
    {
        grain = 0;
        return false;
    }
};

class ustMgr {
public:
    // The process's manager, created on first use.
    static ustMgr& instance();

    virtual ~ustMgr();

    // Lists ref at the end (the same reference may be listed twice); the
    // master does not change. A null ref stops the process.
    void addReference(ustRef* ref);
    // Removes every entry of ref; the master does not change. A null ref
    // stops the process.
    void removeReference(ustRef* ref);
    // Empties the list and forgets the master.
    void clearReferenceList();
    // The master becomes the first audio reference, else the first listed,
    // else none.
    void selectBestReference();
    ustRef* getBestReference() const { return _master; }

    // The master's time; 0 and false without a master.
    bool getUST(UST_t& ust);
    // The master's genlock state; false without a master.
    bool genlocked();

    // Prints, with KZ_UST_DEBUG, how far each listed reference is from the
    // master time masterUst.
    void reportDrift(UST_t masterUst);

private:
    ustMgr();
    ustMgr(const ustMgr&) = delete;
    ustMgr& operator=(const ustMgr&) = delete;

    ustRef* _master;
    std::vector<ustRef*> _refs;
};

} // namespace Velorin

#endif
