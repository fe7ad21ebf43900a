// Per-thread storage slots over POSIX thread-specific keys.
#ifndef VELORIN_TLS_H
#define VELORIN_TLS_H

#include <pthread.h>

namespace Velorin {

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
