#ifndef VELORIN_KZDSO_H
#define VELORIN_KZDSO_H

namespace Velorin {

// One dynamically loaded library, opened by name. The library stays loaded
// for the life of the process, also after the object is gone.
class KzDso {
public:
    // Opens the library; the object exists even when loading failed.
    explicit KzDso(const char* name);
    ~KzDso();

    const char* getDsoName() const;
    // The symbol's address, or null.
    void* getSymbol(const char* symbol);

    // A new library object when the library could be loaded, else null.
    // The caller owns the result.
    static KzDso* openDso(const char* name);
    // The loader's text for the last failure.
    static const char* getErrorString();
    static const char* getDefaultExtension();

    static const char* const extension;

private:
    KzDso(const KzDso&) = delete;
    KzDso& operator=(const KzDso&) = delete;

    void* _handle;
    char* _name;
};

} // namespace Velorin

#endif
