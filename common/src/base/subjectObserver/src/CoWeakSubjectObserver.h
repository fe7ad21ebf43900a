// Weakly linked subjects and observers.
//
// A CoWeakSubject keeps the set of observers that watch it and notifies them
// with a typed hint; each CoWeakObserver keeps the list of subjects it
// watches. Neither side owns the other: whichever is destroyed first unlinks
// itself from the other.
//
// A subject's recursive mutex is held for a whole delivery, so a notified
// observer may add or remove observers of that subject (itself included) and
// may trigger a nested delivery on the same thread; other threads wait.
//
// Destroying an observer while another thread may notify it: the derived
// class calls detachFromSubjects() first thing in its destructor. Once that
// returns no delivery reaches the object any more (a delivery in progress is
// waited for), so notify() never runs on a half-destroyed observer.
#ifndef VELORIN_CO_WEAK_SUBJECT_OBSERVER_H
#define VELORIN_CO_WEAK_SUBJECT_OBSERVER_H

#include "CoSubjectHint.h"

#include <mutex>
#include <unordered_set>
#include <vector>

namespace Velorin {

class CoWeakObserver;

class CoWeakSubject {
public:
    typedef std::unordered_set<CoWeakObserver*> ObserverList;

    CoWeakSubject();
    // A copy starts with no observers.
    CoWeakSubject(const CoWeakSubject& other);
    // Assignment keeps this subject's own observers.
    CoWeakSubject& operator=(const CoWeakSubject& other);
    virtual ~CoWeakSubject();

    // True when the observer was inserted (false when it was there already).
    virtual bool addObserver(CoWeakObserver& observer) const;
    // True when the observer was there.
    virtual bool removeObserver(CoWeakObserver& observer) const;

protected:
    // Calls notify() on every observer in the set when the delivery begins
    // and still in the set when its turn comes. A CoNoHint is not delivered.
    void dispatchNotification(const CoSubjectHint& hint) const;
    // The same with a hint that observers may change, through bounce().
    void bounceNotification(CoSubjectHint& hint) const;

private:
    friend class CoWeakObserver;

    // Erases the observer from the set only.
    bool removeObserverFromList(CoWeakObserver& observer) const;

    template <class Hint, class Call>
    void deliver(Hint& hint, bool bounce, Call call) const;

    mutable std::recursive_mutex _mutex;
    mutable ObserverList _observers;
};

class CoWeakObserver {
public:
    typedef std::vector<const CoWeakSubject*> SubjectList;

    CoWeakObserver();
    // A copy observes every subject of the observer it was copied from.
    CoWeakObserver(const CoWeakObserver& other);
    // Assignment keeps this observer's own subjects.
    CoWeakObserver& operator=(const CoWeakObserver& other);
    virtual ~CoWeakObserver();

protected:
    friend class CoWeakSubject;

    virtual void notify(const CoWeakSubject& subject, const CoSubjectHint& hint) = 0;
    // The base calls notify().
    virtual void bounce(const CoWeakSubject& subject, CoSubjectHint& hint);

    // A snapshot of the subjects observed.
    SubjectList getSubjectList() const;

    // Leaves every subject. Derived classes call it at the start of their
    // destructor when other threads may notify them.
    void detachFromSubjects();

private:
    void addSubject(const CoWeakSubject& subject);
    void removeSubject(const CoWeakSubject& subject);

    // Guards _subjects only; always taken innermost, never while calling out.
    mutable std::mutex _subjectsLock;
    SubjectList _subjects;
};

// Takes an observer off a subject for its lifetime; the observer is attached
// again afterwards (whether or not it was attached before).
class CoNotificationBlocker {
public:
    CoNotificationBlocker(const CoWeakSubject& subject, CoWeakObserver& observer);
    ~CoNotificationBlocker();
    CoNotificationBlocker(const CoNotificationBlocker&) = delete;
    CoNotificationBlocker& operator=(const CoNotificationBlocker&) = delete;

private:
    const CoWeakSubject& _subject;
    CoWeakObserver& _observer;
};

} // namespace Velorin

#endif
