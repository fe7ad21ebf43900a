/*
 * Links subjects and observers both ways and delivers hints from a subject to its observers.
 * Attaching and detaching go through the subject, which changes its set under its own mutex and
 * then has the observer update its list under the observer's lock. Deliveries walk a snapshot
 * while holding the subject's mutex and look each observer up again before calling it. The lock
 * order is subject first, observer second, and code that starts from the observer must respect it.
 */
#include "CoWeakSubjectObserver.h"

#include "envVar.h"

#include <algorithm>
#include <cstdio>
#include <typeinfo>

namespace Velorin {

namespace {

EnvVar<bool> KZ_DEBUG_WEAK_SUBJECT_OBSERVER = makeEnvVar<bool>("KZ_DEBUG_WEAK_SUBJECT_OBSERVER", false);
RegEnvVar<bool> regDebugWeakSubjectObserver(__FILE__, KZ_DEBUG_WEAK_SUBJECT_OBSERVER);

// Trace depth of nested deliveries (plain counters: trace output of several
// threads interleaves).
int s_dispatchDepth = 0;
int s_bounceDepth = 0;

// Restores the depth also when an observer throws out of a traced delivery.
struct DepthGuard {
    int& depth;
    explicit DepthGuard(int& d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
};

} // namespace

// --- CoWeakSubject ------------------------------------------------------------

CoWeakSubject::CoWeakSubject() = default;

// Copying the set would leave observers that do not list the copy and so could not unlink from it.
CoWeakSubject::CoWeakSubject(const CoWeakSubject&) {}

CoWeakSubject& CoWeakSubject::operator=(const CoWeakSubject&)
{
    return *this;
}

CoWeakSubject::~CoWeakSubject()
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    // removeSubject() changes the observer's list alone, so the set stays unmodified while it is
    // walked.
    for (CoWeakObserver* observer : _observers)
        observer->removeSubject(*this);
    _observers.clear();
}

bool CoWeakSubject::addObserver(CoWeakObserver& observer) const
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    // The set decides about duplicates, so an observer's list holds a subject at most once and one
    // removal clears it.
    if (!_observers.insert(&observer).second)
        return false;
    observer.addSubject(*this);
    return true;
}

bool CoWeakSubject::removeObserver(CoWeakObserver& observer) const
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (_observers.erase(&observer) == 0)
        return false;
    observer.removeSubject(*this);
    return true;
}

// For detachFromSubjects(), which has already taken the subject out of the observer's list.
bool CoWeakSubject::removeObserverFromList(CoWeakObserver& observer) const
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return _observers.erase(&observer) != 0;
}

template <class Hint, class Call>
void CoWeakSubject::deliver(Hint& hint, bool bounce, Call call) const
{
    // Tested before the mutex is taken, so such a hint does not wait for a delivery on another
    // thread.
    if (hint.isA(CoNoHint::class_id))
        return;

    std::lock_guard<std::recursive_mutex> lock(_mutex);
    // A copy, because observers may change the set during the calls and so invalidate its
    // iterators. An observer removed and added again before its turn is still called.
    const std::vector<CoWeakObserver*> snapshot(_observers.begin(), _observers.end());

    const bool trace = KZ_DEBUG_WEAK_SUBJECT_OBSERVER.getValue();
    const char* word = bounce ? "bounce" : "dispatch";
    int& depthCounter = bounce ? s_bounceDepth : s_dispatchDepth;
    if (!trace) {
        for (CoWeakObserver* observer : snapshot) {
            // Removed by an earlier notification, or by its own destructor
            // on another thread before this delivery reached it.
            if (_observers.count(observer) == 0)
                continue;
            call(*observer);
        }
        return;
    }

    // Dispatches and bounces count separately: a first dispatch made inside a bounce prints
    // depth=1, one made inside another dispatch prints depth=2.
    DepthGuard depth(depthCounter);
    const char* hintName = typeid(hint).name();
    const char* subjectName = typeid(*this).name();
    printf("CoWeakSubject begin %s (this=0x%p, depth=%d): '%s' from %s\n", word,
           static_cast<const void*>(this), depthCounter, hintName, subjectName);
    for (CoWeakObserver* observer : snapshot) {
        if (_observers.count(observer) == 0)
            continue;
        printf("CoWeakSubject %s (this=0x%p, depth=%d): '%s' to %s (0x%p)\n", word,
               static_cast<const void*>(this), depthCounter, hintName, typeid(*observer).name(),
               static_cast<const void*>(observer));
        call(*observer);
    }
    printf("CoWeakSubject end %s (this=0x%p, depth=%d): '%s' from %s\n", word,
           static_cast<const void*>(this), depthCounter, hintName, subjectName);
}

void CoWeakSubject::dispatchNotification(const CoSubjectHint& hint) const
{
    deliver(hint, false, [&](CoWeakObserver& o) { o.notify(*this, hint); });
}

// All observers get the same hint object in turn, so a later one sees what earlier ones changed.
void CoWeakSubject::bounceNotification(CoSubjectHint& hint) const
{
    deliver(hint, true, [&](CoWeakObserver& o) { o.bounce(*this, hint); });
}

// --- CoWeakObserver -----------------------------------------------------------

CoWeakObserver::CoWeakObserver() = default;

CoWeakObserver::CoWeakObserver(const CoWeakObserver& other)
{
    // Walks a copy of the list, so the other observer's lock is free again when addObserver()
    // takes a subject's mutex.
    for (const CoWeakSubject* subject : other.getSubjectList())
        subject->addObserver(*this);
}

CoWeakObserver& CoWeakObserver::operator=(const CoWeakObserver&)
{
    return *this;
}

CoWeakObserver::~CoWeakObserver()
{
    detachFromSubjects();
}

void CoWeakObserver::detachFromSubjects()
{
    // Each removal takes the subject's mutex, so it waits for a delivery of
    // that subject in progress on another thread; afterwards that delivery
    // (and any later one) no longer finds this observer in the live set.
    for (;;) {
        const CoWeakSubject* subject = nullptr;
        {
            std::lock_guard<std::mutex> lock(_subjectsLock);
            if (_subjects.empty())
                return;
            subject = _subjects.front();
            // Taken out under the lock, but the subject is called after its release: addObserver()
            // locks in the opposite order, and holding both here could deadlock.
            _subjects.erase(_subjects.begin());
        }
        subject->removeObserverFromList(*this);
    }
}

void CoWeakObserver::bounce(const CoWeakSubject& subject, CoSubjectHint& hint)
{
    notify(subject, hint);
}

CoWeakObserver::SubjectList CoWeakObserver::getSubjectList() const
{
    std::lock_guard<std::mutex> lock(_subjectsLock);
    return _subjects;
}

void CoWeakObserver::addSubject(const CoWeakSubject& subject)
{
    std::lock_guard<std::mutex> lock(_subjectsLock);
    _subjects.push_back(&subject);
}

void CoWeakObserver::removeSubject(const CoWeakSubject& subject)
{
    std::lock_guard<std::mutex> lock(_subjectsLock);
    auto it = std::find(_subjects.begin(), _subjects.end(), &subject);
    // The entry can be gone already, since detachFromSubjects() takes it out before it reaches the
    // subject's set.
    if (it != _subjects.end())
        _subjects.erase(it);
}

// --- CoNotificationBlocker ----------------------------------------------------

CoNotificationBlocker::CoNotificationBlocker(const CoWeakSubject& subject, CoWeakObserver& observer)
    : _subject(subject), _observer(observer)
{
    _subject.removeObserver(_observer);
}

CoNotificationBlocker::~CoNotificationBlocker()
{
    // Blockers on the same pair do not count: with two alive, the first to end attaches the
    // observer again.
    _subject.addObserver(_observer);
}

} // namespace Velorin
