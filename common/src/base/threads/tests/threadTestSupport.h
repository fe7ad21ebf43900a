// Tasks, a capturing log router and a thread count for the thread tests.
#pragma once

#include "CoMsg.h"
#include "CoThread.h"
#include "../../compile/tests/childProcess.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace VelorinTest {

// Polls pred every millisecond for up to 30 s.
inline bool waitUntil(const std::function<bool()>& pred)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Records what the thread object does with it; execute() runs body and, when
// asked to, waits until stop() was called.
struct TaskLog {
    std::atomic<int> attached{0};
    std::atomic<int> detached{0};
    std::atomic<int> executed{0};
    std::atomic<int> stopped{0};
    std::atomic<int> destroyed{0};
};

class RecordingTask : public Velorin::CoTask {
public:
    RecordingTask(TaskLog& log, bool loopUntilStopped, std::function<void(Velorin::CoThread*)> body = nullptr)
        : log_(log), loop_(loopUntilStopped), body_(std::move(body))
    {
    }
    ~RecordingTask() override { log_.destroyed++; }
    void attach(Velorin::CoThread*) override { log_.attached++; }
    void detach(Velorin::CoThread*) override { log_.detached++; }
    void execute(Velorin::CoThread* thread) override
    {
        log_.executed++;
        if (body_)
            body_(thread);
        if (loop_) {
            std::unique_lock<std::mutex> lock(m_);
            cv_.wait_for(lock, std::chrono::seconds(60), [this] { return stopRequested_; });
        }
    }
    void stop(Velorin::CoThread*) override
    {
        log_.stopped++;
        std::lock_guard<std::mutex> lock(m_);
        stopRequested_ = true;
        cv_.notify_all();
    }

private:
    TaskLog& log_;
    bool loop_;
    std::function<void(Velorin::CoThread*)> body_;
    std::mutex m_;
    std::condition_variable cv_;
    bool stopRequested_ = false;
};

// Waits in pause(), a cancellation point, until the thread is cancelled.
// Its frames keep no addressable locals: the sanitizer cannot follow a
// cancellation out of intercepted calls or past instrumented locals.
class PausingTask : public Velorin::CoTask {
public:
    explicit PausingTask(std::atomic<int>& cancelType) : cancelType_(cancelType) {}
    void execute(Velorin::CoThread*) override
    {
        cancelType_.store(currentCancelType());
        for (;;)
            pause();
    }

private:
    static __attribute__((noinline)) int currentCancelType()
    {
        int old = -1;
        pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &old);
        return old;
    }
    std::atomic<int>& cancelType_;
};

// Keeps the records posted through the logging facility while it lives.
class CaptureRouter : public Velorin::CoMsg::Router {
public:
    CaptureRouter() { Velorin::CoMsg::setRouter(this); }
    ~CaptureRouter() override { Velorin::CoMsg::setRouter(nullptr); }

    void post(const Velorin::CoMsg::Msg& msg) const override
    {
        std::lock_guard<std::mutex> lock(m_);
        records_.push_back({msg.getLevel(), msg.getMsg()});
    }

    struct Record {
        Velorin::CoMsg::Level level;
        std::string text;
    };

    std::vector<Record> records() const
    {
        std::lock_guard<std::mutex> lock(m_);
        return records_;
    }

    int count(const std::string& part) const
    {
        int n = 0;
        for (const Record& r : records())
            n += r.text.find(part) != std::string::npos;
        return n;
    }

private:
    mutable std::mutex m_;
    mutable std::vector<Record> records_;
};

// Counts the registered threads.
inline int registeredCount()
{
    struct Counter : Velorin::CoThreadMgr::Visitor {
        int n = 0;
        Velorin::CoThreadMgr::IterateStatus operator()(Velorin::CoThread&) override
        {
            ++n;
            return Velorin::CoThreadMgr::OK_PROCEED;
        }
    } counter;
    Velorin::CoThreadMgr::getInstance().iterate(counter);
    return counter.n;
}

} // namespace VelorinTest
