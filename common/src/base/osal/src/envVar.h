// Typed environment variables and the process-wide registry that lists them.
//
// A unit declares its variable as a statically initialised record and
// registers it, either at namespace level (read at load) or as a
// function-local static (read on the first call):
//
//     static Velorin::EnvVar<bool> s_debug =
//         Velorin::makeEnvVar<bool>("KZ_THREAD_DEBUG", false);
//     static Velorin::RegEnvVar<bool> s_regDebug(__FILE__, s_debug);
//
// The value is read from the environment once per registration lifetime; it
// can then be changed at run time only through dynSetValue or setValue.
#ifndef VELORIN_OSAL_ENVVAR_H
#define VELORIN_OSAL_ENVVAR_H

#include <ostream>
#include <string>
#include <vector>

namespace Velorin {

typedef void (*ChangeValueCallBackFunctionDef)(void* parameter);

struct BaseEnvVar {
    enum { MAX_NAME_LENGTH = 128, MAX_STR_VALUE_LENGTH = 128 };
    enum EnvVarType { EV_NONE = 0, EV_STRING = 1, EV_BOOL = 2, EV_INT = 3, EV_FLOAT = 4 };
    enum EnvVarField { EV_NAME = 0, EV_VALUE = 1, EV_DEF_VALUE = 2, EV_FILE_NAME = 3 };

    const char* _name;
    bool _ready;  // the value has been read from the environment
    ChangeValueCallBackFunctionDef _changeValueFunctionCallback;
    void* _changeValueCallbackParameter;
};

// Storage type of a variable's default and value: the type itself for the
// scalars, an allocated text for strings.
template <typename T> struct EnvVarMapper { typedef T type; };
template <> struct EnvVarMapper<std::string> { typedef const char* type; };

// One typed variable. A plain aggregate so that it is initialised before any
// constructor runs; use makeEnvVar to build the initial value.
template <typename T> struct EnvVar {
    typedef typename EnvVarMapper<T>::type U;

    BaseEnvVar _base;
    U _defaultValue;
    U _value;
    bool _isReadOnly;

    const char* getName() const { return _base._name; }
    void setChangeValueCallback(ChangeValueCallBackFunctionDef function, void* parameter);
    void invokeChangeValueCallback();
    BaseEnvVar::EnvVarType getType() const;
    T getValue();
    void getValueAsStr(char* buffer, int size);
    void getDefaultValueAsStr(char* buffer, int size) const;
    T getDefaultValue() const;
    bool isDefault();
    bool isReadOnly() const { return _isReadOnly; }
    // Sets every registered variable of this name (read-only ones excepted).
    void setValue(T value);
    // Writes "name : " and "value : " lines.
    void dump(std::ostream& os);

    // Reads the environment when it has not been read yet.
    void ensureRead();
    // Stores a new value (a string as a new copy) without any check.
    void storeValue(const T& value);
    // Forgets the value read from the environment (see ~RegEnvVar).
    void release();
};

// The initial record of a variable: not read, no call-back, the default in
// both value fields (a null value for strings).
template <typename T>
constexpr EnvVar<T> makeEnvVar(const char* name, typename EnvVarMapper<T>::type defaultValue,
                               bool readOnly = false) {
    return EnvVar<T>{{name, false, nullptr, nullptr}, defaultValue, defaultValue, readOnly};
}
template <>
constexpr EnvVar<std::string> makeEnvVar<std::string>(const char* name, const char* defaultValue,
                                                      bool readOnly) {
    return EnvVar<std::string>{{name, false, nullptr, nullptr}, defaultValue, nullptr, readOnly};
}

// A registry entry (abstract).
class BaseRegEnvVar {
public:
    explicit BaseRegEnvVar(const char* fileName) : _fileName(fileName ? fileName : "") {}
    virtual ~BaseRegEnvVar() {}
    virtual const char* getName() const = 0;
    virtual BaseEnvVar::EnvVarType getType() const = 0;
    virtual void getValueAsStr(char* buffer, int size) const = 0;
    virtual void getDefaultValueAsStr(char* buffer, int size) const = 0;
    virtual bool isReadOnly() const = 0;
    virtual void dump(std::ostream& os) const = 0;
    // Each entry accepts only the value of its own type; the others stop the
    // process.
    virtual void dynSetValue(bool value);
    virtual void dynSetValue(int value);
    virtual void dynSetValue(float value);
    virtual void dynSetValue(std::string value);

    const std::string& getFileName() const { return _fileName; }

protected:
    std::string _fileName;

private:
    BaseRegEnvVar(const BaseRegEnvVar&) = delete;
    BaseRegEnvVar& operator=(const BaseRegEnvVar&) = delete;
};

template <typename T> class RegEnvVar : public BaseRegEnvVar {
public:
    RegEnvVar(const char* fileName, EnvVar<T>& var);
    ~RegEnvVar() override;

    const char* getName() const override { return _var.getName(); }
    BaseEnvVar::EnvVarType getType() const override { return _var.getType(); }
    void getValueAsStr(char* buffer, int size) const override { _var.getValueAsStr(buffer, size); }
    void getDefaultValueAsStr(char* buffer, int size) const override {
        _var.getDefaultValueAsStr(buffer, size);
    }
    bool isReadOnly() const override { return _var.isReadOnly(); }
    void dump(std::ostream& os) const override;
    using BaseRegEnvVar::dynSetValue;
    void dynSetValue(T value) override;

private:
    EnvVar<T>& _var;
};

class EnvVarRegistry {
public:
    virtual ~EnvVarRegistry() {}
    virtual BaseRegEnvVar* getEnvVar(int index) const = 0;
    virtual std::vector<int> search(const char* pattern, int field, bool exactMatch) const = 0;
    virtual int getNumElements() const = 0;
    virtual void remove(BaseRegEnvVar* var) = 0;
    virtual void dump(std::ostream& os) const = 0;
    virtual void dumpHtml(std::ostream& os) const = 0;
};

// The process-wide registry: entries in registration order, not owned, the
// same name possibly more than once. Takes no lock: registrations happen at
// load or under the initialisation of function-local statics.
class EnvVarRegistryImp : public EnvVarRegistry {
public:
    static EnvVarRegistryImp& getInstance();

    void add(BaseRegEnvVar* var);
    void remove(BaseRegEnvVar* var) override;
    int getNumElements() const override;
    BaseRegEnvVar* getEnvVar(int index) const override;
    // Writes one field of one entry into a buffer of MAX_STR_VALUE_LENGTH
    // bytes, cut to fit; a null buffer does nothing.
    void getFieldValueAsStr(char* buffer, int field, int index) const;
    std::vector<int> search(const char* pattern, int field, bool exactMatch) const override;
    void dump(std::ostream& os) const override;
    void dumpHtml(std::ostream& os) const override;

private:
    EnvVarRegistryImp() {}
    std::vector<BaseRegEnvVar*> _vars;
};

} // namespace Velorin

#include "envVar.inline"

#endif
