// The pointer that holds an intrusive reference (see CoRefCounted.h). Not
// synchronised: one pointer object belongs to one thread at a time.
#ifndef VELORIN_MEMORY_CO_SHARED_PTR_H
#define VELORIN_MEMORY_CO_SHARED_PTR_H

#include "CoRefCounted.h"

#include <type_traits>

template <class T>
class CoSharedPtr {
public:
    CoSharedPtr() : _p(nullptr) {}
    CoSharedPtr(T* p) : _p(p) { _acquire(); }
    CoSharedPtr(const CoSharedPtr& other) : _p(other._p) { _acquire(); }
    CoSharedPtr(CoSharedPtr&& other) noexcept : _p(other._p) { other._p = nullptr; }
    ~CoSharedPtr() { _release(); }

    CoSharedPtr& operator=(T* p)
    {
        // Take the new reference first: p may be kept alive only by us.
        CoSharedPtr keep(p);
        swap(keep);
        return *this;
    }
    CoSharedPtr& operator=(const CoSharedPtr& other) { return *this = other._p; }
    CoSharedPtr& operator=(CoSharedPtr&& other) noexcept
    {
        if (this != &other) {
            _release();
            _p = other._p;
            other._p = nullptr;
        }
        return *this;
    }

    void swap(CoSharedPtr& other) noexcept
    {
        T* p = _p;
        _p = other._p;
        other._p = p;
    }

    // Drops the reference; the pointer becomes null.
    void release() { _release(); }

    T* operator->() const { return _p; }
    T& operator*() const { return *_p; }
    explicit operator bool() const { return _p != nullptr; }
    T* ptr() const { return _p; }
    T* get() const { return _p; }

    bool operator==(const T* p) const { return _p == p; }
    bool operator!=(const T* p) const { return _p != p; }
    bool operator<(const T* p) const { return _p < p; }
    bool operator>(const T* p) const { return _p > p; }
    bool operator==(const CoSharedPtr& o) const { return _p == o._p; }
    bool operator!=(const CoSharedPtr& o) const { return _p != o._p; }
    bool operator<(const CoSharedPtr& o) const { return _p < o._p; }
    bool operator>(const CoSharedPtr& o) const { return _p > o._p; }

private:
    typedef typename std::remove_const<T>::type Object;

    void _acquire()
    {
        if (_p)
            const_cast<Object*>(_p)->ref();
    }
    void _release()
    {
        T* p = _p;
        _p = nullptr;
        if (p && const_cast<Object*>(p)->unref())
            delete p;
    }

    T* _p;
};

// The same over a const object.
template <class T>
class CoSharedConstPtr : public CoSharedPtr<const T> {
public:
    CoSharedConstPtr() {}
    CoSharedConstPtr(const T* p) : CoSharedPtr<const T>(p) {}
    CoSharedConstPtr(const CoSharedPtr<T>& other) : CoSharedPtr<const T>(other.ptr()) {}
};

#endif
