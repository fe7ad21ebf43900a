// The operating-system layer's initialisation step.
#ifndef VELORIN_OSAL_OSALINIT_H
#define VELORIN_OSAL_OSALINIT_H

namespace Velorin {

class OsalInit {
public:
    // On the first call initialises the CPU information and marks the layer
    // initialised; later calls do nothing. Returns true.
    static bool performInitialize();
    // When initialised, finalises the CPU information. The mark stays set, so
    // a later performInitialize does nothing.
    static void performFinalize();
};

} // namespace Velorin

#endif
