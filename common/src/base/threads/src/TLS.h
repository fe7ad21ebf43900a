// Per-thread storage slots over POSIX thread-specific keys (Win32 TLS
// indexes on Windows).
#ifndef VELORIN_TLS_H
#define VELORIN_TLS_H

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace Velorin {

#if defined(_WIN32)
class TLSBase {
public:
    TLSBase() : _key(TlsAlloc()), _valid(_key != TLS_OUT_OF_INDEXES) {}
    ~TLSBase()
    {
        if (_valid)
            TlsFree(_key);
        _valid = false;
    }
    TLSBase(const TLSBase&) = delete;
    TLSBase& operator=(const TLSBase&) = delete;

    void* get() const { return _valid ? TlsGetValue(_key) : nullptr; }
    void set(void* value)
    {
        if (_valid)
            TlsSetValue(_key, value);
    }

private:
    DWORD _key;
    bool _valid;
};
#else

// One key, created with the object (without a destructor for the values)
// and deleted with it.
class TLSBase {
public:
    TLSBase() : _valid(pthread_key_create(&_key, nullptr) == 0) {}
    ~TLSBase()
    {
        if (_valid)
            pthread_key_delete(_key);
        _valid = false;
    }
    TLSBase(const TLSBase&) = delete;
    TLSBase& operator=(const TLSBase&) = delete;

    // The calling thread's value; null when none was set or the key is gone.
    void* get() const { return _valid ? pthread_getspecific(_key) : nullptr; }
    void set(void* value)
    {
        if (_valid)
            pthread_setspecific(_key, value);
    }

private:
    pthread_key_t _key;
    bool _valid;
};
#endif

enum TLSID { TLS_CURR_THREAD = 0, TLS_MAIN_THREAD = 1 };

// One process-wide slot per id.
template <TLSID ID>
class TLS : public TLSBase {
public:
    static TLS& instance()
    {
        static TLS slot;
        return slot;
    }

private:
    TLS() = default;
};

} // namespace Velorin

#endif
