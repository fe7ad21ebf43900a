#include "CoSubjectHint.h"

namespace Velorin {

namespace {
// Constant-initialised, so hint classes of other units may take their ids
// during static initialisation in any order.
int s_lastHintId = 0;
} // namespace

CoSubjectHint::~CoSubjectHint() = default;

int CoSubjectHint::unique_SH_id()
{
    return ++s_lastHintId;
}

// In this order: the no-hint first, then the content-changed hint.
int CoNoHint::class_id = CoSubjectHint::unique_SH_id();
int CoContentChangedHint::class_id = CoSubjectHint::unique_SH_id();

CoNoHint::~CoNoHint() = default;
CoContentChangedHint::~CoContentChangedHint() = default;

} // namespace Velorin
