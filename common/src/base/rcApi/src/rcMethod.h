#ifndef VELORIN_RC_METHOD_H
#define VELORIN_RC_METHOD_H

#include "rcParam.h"

#include <string>

namespace Velorin {

class rcServerContext;

// A method published by a remote-call server: a name, a handler, the type of
// its result and the table that declares its parameters. callMethod() turns a
// request value into typed parameters, runs the handler and turns its result,
// or its failure, into the reply text.
class rcMethod
{
public:
    enum Type { TYPE_DIRECT_RETURN = 0, TYPE_DELAYED_RETURN = 1 };

    // The handler gets the object registered under the request's object id
    // (null for object 0), the method, the parsed parameters and a result of
    // the method's return type. It returns true after setting the result, or
    // false after setting the method's last error; it may also throw.
    typedef bool (*Handler)(void* object, const rcMethod& method, rcParam::Array& params, rcParam& result);

    // name is referred to, not copied: it must live as long as the method.
    rcMethod(rcServerContext& server, const char* name, Handler handler, const rcParam::Type& returnType,
             const rcParam::Info* params, Type methodType);
    virtual ~rcMethod();

    rcServerContext& getServerContext() const { return *serverContext_; }
    const char* getName() const { return name_; }
    const rcParam::Info* getParamList() const { return paramList_; }
    const rcParam::Type& getReturnType() const { return *returnType_; }
    Handler getMethod() const { return method_; }
    Type getMethodType() const { return methodType_; }

    // Runs the handler on the value. true: out is the result's text. false:
    // out is the handler's last error, or the text of what it threw.
    bool callMethod(void* object, const char* value, std::string& out) const;

    // For handlers: the text sent back when the handler returns false. It is
    // not cleared between calls.
    void setLastError(const char* text) const { lastError_ = text ? text : ""; }
    const std::string& lastError() const { return lastError_; }

    // The table that declares no parameters.
    static const rcParam::Info* getDudParamList();

private:
    rcServerContext* serverContext_;
    const char* name_;
    Handler method_;
    const rcParam::Type* returnType_;
    const rcParam::Info* paramList_;
    mutable std::string lastError_;
    Type methodType_;
};

} // namespace Velorin

#endif
