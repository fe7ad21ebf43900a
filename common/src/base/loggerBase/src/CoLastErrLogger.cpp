/*
 * Keeps an object's last error text in a record that is allocated only when there is something to
 * store, so an object that never fails holds just a null pointer. Setting the module first stores
 * the position that the next posted error is reported with. Posting formats the text, stores it
 * and hands it to the router unless silent. Queries and clearing treat a missing record as no
 * error and not silent.
 */
#include "CoLastErrLogger.h"

#include <cstdarg>
#include <cstdio>

#include "CoMsg.h"
#include "macros.h"

namespace Velorin {

CoLastErrLogger::CoLastErrLogger() {}

CoLastErrLogger::CoLastErrLogger(bool silent) {
    if (silent)
        record()._silent = true;
}

CoLastErrLogger::CoLastErrLogger(const CoLastErrLogger& other)
    : _imp(other._imp ? new Imp(*other._imp) : nullptr) {}

CoLastErrLogger::CoLastErrLogger(CoLastErrLogger&& other) noexcept : _imp(std::move(other._imp)) {}

CoLastErrLogger::~CoLastErrLogger() {}

CoLastErrLogger& CoLastErrLogger::operator=(const CoLastErrLogger& other) {
    // Past this test at most one side lacks a record, so the else branch below can dereference
    // _imp without a check.
    if (_imp == other._imp)  // the same record, or neither has one
        return *this;
    if (other._imp) {
        record() = *other._imp;
    } else {
        _imp->_silent = false;
        _imp->_error.clear();
    }
    return *this;
}

CoLastErrLogger& CoLastErrLogger::operator=(CoLastErrLogger&& other) noexcept {
    if (this != &other)
        _imp = std::move(other._imp);
    return *this;
}

CoLastErrLogger::Imp& CoLastErrLogger::record() const {
    if (!_imp)
        _imp.reset(new Imp);
    return *_imp;
}

bool CoLastErrLogger::hasError() const {
    return _imp && !_imp->_error.empty();
}

const std::string& CoLastErrLogger::lastError() const {
    static const std::string none;
    return _imp ? _imp->_error : none;
}

void CoLastErrLogger::clearLastError() const {
    if (_imp)
        _imp->_error.clear();
}

const CoLastErrLogger& CoLastErrLogger::setModule(const char* file, int line) const {
    Imp& imp = record();
    imp._module = file ? file : "";
    imp._line = line;
    return *this;
}

void CoLastErrLogger::postError(const char* fmt, ...) const {
    KZ_HARD_ASSERT(fmt);
    if (!fmt)  // a development host that ignores the failed check
        return;
    char text[CoMsg::MAX_MESSAGE_LENGTH + 1];
    va_list args;
    va_start(args, fmt);
    // Formatting into a local buffer first lets an argument point into the stored error, as
    // lastError().c_str() does; longer text is cut to MAX_MESSAGE_LENGTH characters.
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    Imp& imp = record();
    const CoMsg::Msg msg(text, imp._module.c_str(), imp._line, CoMsg::LEVEL_ERROR, "");
    imp._error = text;
    if (!imp._silent)
        CoMsg::router().post(msg);
}

void CoLastErrLogger::assignError(const CoLastErrLogger& other) const {
    if (other._imp) {
        if (_imp == other._imp)
            return;
        Imp& imp = record();
        imp._module = other._imp->_module;
        imp._line = other._imp->_line;
        imp._error = other._imp->_error;
    } else if (_imp) {
        // Only the text goes: module, line and silence stay as they were.
        _imp->_error.clear();
    }
}

void CoLastErrLogger::setSilentMode(bool silent) const {
    // Turning silence off needs no new record, since a missing one already counts as not silent.
    if (silent)
        record()._silent = true;
    else if (_imp)
        _imp->_silent = false;
}

bool CoLastErrLogger::getSilentMode() const {
    return _imp && _imp->_silent;
}

} // namespace Velorin
