// The plug-in's LTTng-UST tracepoint provider "lumara_pevola_7": one event, process_stats, with
// the statistics unit (zone) and the stamp and frame of the buffer being processed.
#undef LTTNG_UST_TRACEPOINT_PROVIDER
#define LTTNG_UST_TRACEPOINT_PROVIDER lumara_pevola_7

#undef LTTNG_UST_TRACEPOINT_INCLUDE
#define LTTNG_UST_TRACEPOINT_INCLUDE "PevolaTracepoint.h"

#if !defined(PEVOLA7_TRACEPOINT_H) || defined(LTTNG_UST_TRACEPOINT_HEADER_MULTI_READ)
#define PEVOLA7_TRACEPOINT_H

#include <lttng/tracepoint.h>
#include <stdint.h>

#include "SharedMemoryLayout.h"

LTTNG_UST_TRACEPOINT_EVENT(
    lumara_pevola_7, process_stats,
    LTTNG_UST_TP_ARGS(uint32_t, zone, const Pevola7::SharedBufferInfo*, buffer),
    LTTNG_UST_TP_FIELDS(lttng_ust_field_integer(uint32_t, zone, zone)
                            lttng_ust_field_integer(uint32_t, timestamp_sec, buffer->seconds)
                                lttng_ust_field_integer(uint32_t, timestamp_usec,
                                                        buffer->microseconds)
                                    lttng_ust_field_integer(uint32_t, frame, buffer->sequence)
                                        lttng_ust_field_integer(uint32_t, dummy, buffer->dummy)))

#endif

#include <lttng/tracepoint-event.h>
