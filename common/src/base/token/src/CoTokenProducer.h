// The source of a set of path tokens. A producer is the subject of the
// resolvers that use it and tells them when its tokens change:
// - a ResolveHint when the values changed but the set of tokens is the same
//   (a resolver keeps its tokens and asks its own observers to resolve
//   again);
// - a plain CoContentChangedHint when tokens were added, removed, enabled or
//   disabled (a resolver drops its tokens and fetches them again).
// Producers whose tokens compute a fresh value at every resolution never
// notify.
#ifndef VELORIN_CO_TOKEN_PRODUCER_H
#define VELORIN_CO_TOKEN_PRODUCER_H

#include "CoToken.h"
#include "CoWeakSubjectObserver.h"

namespace Velorin {

class CoTokenProducer : public CoRefCountedST, public CoWeakSubject {
public:
    typedef CoSharedPtr<CoTokenProducer> Ptr;
    typedef std::vector<Ptr> PtrList;

    // The values of the producer's tokens changed; the tokens did not.
    class ResolveHint : public CoContentChangedHint {
    public:
        static int class_id;

        ResolveHint() : CoContentChangedHint(class_id) {}
        ~ResolveHint() override;
    };

    CoTokenProducer();
    ~CoTokenProducer() override;

    // Appends new token objects to tokens, after what it already holds.
    virtual void produce(CoToken::PtrList& tokens) const = 0;

private:
    CoTokenProducer(const CoTokenProducer&) = delete;
    CoTokenProducer& operator=(const CoTokenProducer&) = delete;
};

} // namespace Velorin

#endif
