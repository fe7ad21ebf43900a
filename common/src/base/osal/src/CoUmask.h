#ifndef VELORIN_CO_UMASK_H
#define VELORIN_CO_UMASK_H

namespace Velorin {

// The process's file-creation mask, and the mask it started with (or the
// last one set through setCurrent).
class CoUmask {
public:
    // The current mask. Reading it sets the mask to 0 for a moment: a file
    // created by another thread meanwhile gets mask 0.
    static unsigned int getCurrent();
    // Sets the mask, remembers it and returns the previous process mask.
    static unsigned int setCurrent(unsigned int mask);
    // The mask at load, or the last one set through setCurrent.
    static unsigned int getInitial();

    // Sets a mask for the life of the guard.
    class Guard {
    public:
        explicit Guard(unsigned int mask) : previous_(setCurrent(mask)) {}
        ~Guard() { setCurrent(previous_); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        unsigned int previous_;
    };
};

} // namespace Velorin

#endif
