// The platform layer on Windows: stop signals, which Windows never sends a
// windowless program.

#include "platform/platform.h"

namespace platform {

void EndRunOnStopSignals() {}

void SettleRun() {}

}  // namespace platform
