// A discovery stand-in for connection tests: it resolves ids to the
// descriptions a test gives it, records what the connections tell it, and
// lets a test announce servers to the observers. Installed for the whole
// test program by DiscoveryEnvironment, before any connection exists.
#pragma once

#include "VelorinDiscovery.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace clientTest {

// Answers id lookups with one preset description and keeps a log of the calls it receives, which
// tests read back as copies. A test sets the answer with resolveTo(), runs the code under test,
// then inspects the log or calls announce() to push an event to the registered observers. One
// mutex guards all of this state, so connections may call in from other threads while the test
// reads. The object is shared by the whole program, so clear() is needed between tests that count
// calls.
class RecordingDiscovery : public VelorinDiscovery {
public:
    // Every id resolves to this description (until clear()).
    void resolveTo(const VelorinDaemonInfo& info)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        known_ = true;
        info_ = info;
    }
    // Observers stay registered, so announce() still reaches them afterwards.
    void clear()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        known_ = false;
        connected_.clear();
        removed_.clear();
        finds_.clear();
        resolves_ = 0;
    }
    void announce(Event event, const VelorinDaemonInfo& info)
    {
        // Held while the observers run, so none can be removed midway. An observer must not call
        // back into this object from notify(), because the mutex is not recursive.
        std::lock_guard<std::mutex> guard(mutex_);
        for (Observer* o : observers_)
            o->notify(event, info);
    }

    // Passes just a reference; the list is read inside copy(), under the lock.
    std::vector<std::string> connected() const { return copy(connected_); }
    std::vector<std::string> removed() const { return copy(removed_); }
    std::vector<std::string> finds() const { return copy(finds_); }
    int resolves() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return resolves_;
    }
    size_t observers() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return observers_.size();
    }

    bool resolve(const VelorinServerId&, VelorinDaemonInfo& info) override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Failed lookups count too, and they leave the caller's info as it was.
        ++resolves_;
        if (known_)
            info = info_;
        return known_;
    }
    void connectedTo(const VelorinServerId& id) override { record(connected_, VelorinServerId(id).getId()); }
    void remove(const VelorinServerId& id) override { record(removed_, VelorinServerId(id).getId()); }
    // Null is recorded as an empty text, since a std::string can't be made from null.
    void find(const char* storageId) override { record(finds_, storageId ? storageId : ""); }
    void addObserver(Observer* observer) override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        observers_.push_back(observer);
    }
    // Removes one registration per call, so an observer added twice needs two removals. An unknown
    // observer is ignored.
    void removeObserver(Observer* observer) override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (auto it = observers_.begin(); it != observers_.end(); ++it) {
            if (*it == observer) {
                observers_.erase(it);
                return;
            }
        }
    }

private:
    void record(std::vector<std::string>& list, const std::string& text)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        list.push_back(text);
    }
    // Takes the lock itself, so it must not be called with the mutex held.
    std::vector<std::string> copy(const std::vector<std::string>& list) const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return list;
    }

    mutable std::mutex mutex_;
    bool known_ = false;
    // Used for answers only while known_ is true.
    VelorinDaemonInfo info_;
    int resolves_ = 0;
    std::vector<std::string> connected_;
    std::vector<std::string> removed_;
    std::vector<std::string> finds_;
    // Not owned: an observer must be removed before it is destroyed.
    std::vector<Observer*> observers_;
};

inline RecordingDiscovery& discovery()
{
    static RecordingDiscovery* const d = new RecordingDiscovery;  // outlives every connection
    return *d;
}

class DiscoveryEnvironment : public ::testing::Environment {
public:
    // Google Test calls this before the first test, once the environment has been registered with
    // it.
    void SetUp() override { VelorinDiscovery::install(&discovery()); }
};

} // namespace clientTest
