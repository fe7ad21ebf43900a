// Test helper: a router that keeps the records posted while it is installed.
#ifndef VELORIN_TESTS_LOGCAPTURE_H
#define VELORIN_TESTS_LOGCAPTURE_H

#include "CoMsg.h"

#include <mutex>
#include <string>
#include <vector>

namespace VelorinTest {

class LogCapture : public Velorin::CoMsg::Router {
public:
    struct Record {
        Velorin::CoMsg::Level level;
        std::string text;
    };

    // Installs itself and lets every level through while it lives.
    LogCapture()
        : _savedLevel(Velorin::CoMsg::filterLevel())
    {
        Velorin::CoMsg::setFilterLevel(Velorin::CoMsg::LEVEL_DEBUG);
        Velorin::CoMsg::setRouter(this);
    }
    ~LogCapture() override
    {
        Velorin::CoMsg::setRouter(nullptr);
        Velorin::CoMsg::setFilterLevel(_savedLevel);
    }

    void post(const Velorin::CoMsg::Msg& msg) const override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _records.push_back({msg.getLevel(), msg.getMsg()});
    }

    std::vector<Record> records() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _records;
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
    Velorin::CoMsg::Level _savedLevel;
    mutable std::mutex _mutex;
    mutable std::vector<Record> _records;
};

} // namespace VelorinTest

#endif
