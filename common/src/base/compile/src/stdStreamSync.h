// Pushes what the standard output and error descriptors hold to their
// device (platform part of the assertion flush).
#pragma once

namespace Velorin {

// Fails harmlessly on pipes and terminals.
void coSyncStandardStreams();

}  // namespace Velorin
