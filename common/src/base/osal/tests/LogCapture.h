// Test helper: keeps the records posted while it is installed.
#ifndef VELORIN_TESTS_LOGCAPTURE_H
#define VELORIN_TESTS_LOGCAPTURE_H

#include "CoMsg.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace VelorinTest {

class LogCapture {
public:
    struct Record {
        Velorin::CoMsg::Level level;
        std::string text;
    };

    // Installs itself and lets every level through while it lives.
    LogCapture()
        : _savedLevel(Velorin::CoMsg::filterLevel()),
          _state(std::make_shared<State>())
    {
        _previous = sink().install(_state);
        Velorin::CoMsg::setFilterLevel(Velorin::CoMsg::LEVEL_DEBUG);
        Velorin::CoMsg::setRouter(&sink());
    }
    virtual ~LogCapture()
    {
        sink().install(_previous);
        if (!_previous)
            Velorin::CoMsg::setRouter(nullptr);
        Velorin::CoMsg::setFilterLevel(_savedLevel);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Record> records() const
    {
        std::lock_guard<std::mutex> lock(_state->mutex);
        return _state->records;
    }

    // Whether a record of this level with exactly this text was posted.
    bool has(Velorin::CoMsg::Level level, const std::string& text) const
    {
        for (const Record& r : records())
            if (r.level == level && r.text == text)
                return true;
        return false;
    }

    // Whether a record with this text somewhere in it was posted.
    bool contains(const std::string& part) const
    {
        for (const Record& r : records())
            if (r.text.find(part) != std::string::npos)
                return true;
        return false;
    }

    size_t count() const { return records().size(); }

private:
    struct State {
        std::mutex mutex;
        std::vector<Record> records;
    };

    // The router itself lives for the whole process: a thread of the code
    // under test may still be posting through it when a capture ends, and the
    // records it adds then go to a state that stays alive as long as needed.
    class Sink : public Velorin::CoMsg::Router {
    public:
        std::shared_ptr<State> install(std::shared_ptr<State> state)
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _current.swap(state);
            return state;
        }
        void post(const Velorin::CoMsg::Msg& msg) const override
        {
            std::shared_ptr<State> state;
            {
                std::lock_guard<std::mutex> lock(_mutex);
                state = _current;
            }
            if (!state)
                return;
            std::lock_guard<std::mutex> lock(state->mutex);
            state->records.push_back({msg.getLevel(), msg.getMsg()});
        }

    private:
        mutable std::mutex _mutex;
        std::shared_ptr<State> _current;
    };

    static Sink& sink()
    {
        static Sink* const instance = new Sink; // never destroyed, see above
        return *instance;
    }

    Velorin::CoMsg::Level _savedLevel;
    std::shared_ptr<State> _state;
    std::shared_ptr<State> _previous;
};

} // namespace VelorinTest

#endif
