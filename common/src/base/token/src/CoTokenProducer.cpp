/*
 * Gives ResolveHint a class id of its own, drawn from CoSubjectHint, and defines the special
 * members out of line.
 */
#include "CoTokenProducer.h"

namespace Velorin {

int CoTokenProducer::ResolveHint::class_id = CoSubjectHint::unique_SH_id();

CoTokenProducer::ResolveHint::~ResolveHint() = default;

CoTokenProducer::CoTokenProducer() = default;

CoTokenProducer::~CoTokenProducer() = default;

} // namespace Velorin
