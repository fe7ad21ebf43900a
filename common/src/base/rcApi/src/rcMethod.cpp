/*
 * Runs a method's handler on the text of a request and turns each outcome into text. callMethod()
 * builds the typed parameters and a blank result, calls the handler, and gives back the result's
 * text, the handler's last error or the text of what was thrown, so its caller deals with a bool
 * and a string.
 */
#include "rcMethod.h"

#include "CoException.h"
#include "CoForcedUnwind.h"

#include <cstdio>
#include <exception>
#include <memory>

namespace Velorin {

namespace {

template <typename T>
std::string format(const char* fmt, T v)
{
    // 32 bytes hold the longest 64-bit decimal: 20 characters and the terminator.
    char buf[32];
    snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

} // namespace

rcMethod::rcMethod(rcServerContext& server, const char* name, Handler handler, const rcParam::Type& returnType,
                   const rcParam::Info* params, Type methodType)
    : serverContext_(&server), name_(name), method_(handler), returnType_(&returnType), paramList_(params),
      methodType_(methodType)
{
}

rcMethod::~rcMethod() {}

const rcParam::Info* rcMethod::getDudParamList()
{
    static const rcParam::Info none[] = {{nullptr, nullptr}};
    return none;
}

bool rcMethod::callMethod(void* object, const char* value, std::string& out) const
{
    try {
        // Parsing happens inside the try block, so a failure to build the parameters becomes reply
        // text like a failure of the handler.
        rcParam::Array params(paramList_, value);
        std::unique_ptr<rcParam> result(returnType_->alloc());
        if (method_(object, *this, params, *result)) {
            out = result->stringValue();
            return true;
        }
        out = lastError_;
        return false;
    } catch (const CoException& e) {
        out = e.what();
    } catch (const std::exception& e) {
        out = e.what();
    } catch (const char* text) {
        out = text ? text : "Unknown error";
    } catch (int v) {
        out = format("%d", v);
    } catch (unsigned int v) {
        out = format("%u", v);
    } catch (char v) {
        // A thrown char is reported as its number: 'A' gives "65".
        out = format("%hhd", v);
    } catch (unsigned char v) {
        out = format("%hhu", v);
    } catch (short v) {
        out = format("%d", static_cast<int>(v));
    } catch (unsigned short v) {
        out = format("%u", static_cast<unsigned>(v));
    } catch (long v) {
        out = format("%ld", v);
    } catch (unsigned long v) {
        out = format("%lu", v);
    } catch (long long v) {
        out = format("%lld", v);
    } catch (unsigned long long v) {
        out = format("%llu", v);
    } catch (...) {
        // A thread's forced unwind must go on from here; swallowing it would abort the process
        // under glibc.
        CO_RETHROW_FORCED_UNWIND();
        out = "Unknown error";
    }
    return false;
}

} // namespace Velorin
