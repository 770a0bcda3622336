// Tracing of the statistics blocks, through the plug-in's LTTng-UST provider.
#pragma once

#include <cstdint>

#include "SharedMemoryLayout.h"

namespace Pevola7::Tracing {

// Emits lumara_pevola_7:process_stats for a statistics buffer about to be processed, when a
// session has the event enabled; costs one load and a branch otherwise.
void process_stats(uint32_t zone, const SharedBufferInfo& buffer);

}  // namespace Pevola7::Tracing
