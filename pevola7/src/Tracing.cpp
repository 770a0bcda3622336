// The tracepoint provider's probes (registered when the library loads, unregistered when it is
// unloaded) and its one call site.
#define LTTNG_UST_TRACEPOINT_CREATE_PROBES
#define LTTNG_UST_TRACEPOINT_DEFINE
#include "Tracing.h"

#include "PevolaTracepoint.h"

namespace Pevola7::Tracing {

void process_stats(uint32_t zone, const SharedBufferInfo& buffer) {
    if (lttng_ust_tracepoint_enabled(lumara_pevola_7, process_stats)) {
        lttng_ust_do_tracepoint(lumara_pevola_7, process_stats, zone, &buffer);
    }
}

}  // namespace Pevola7::Tracing
