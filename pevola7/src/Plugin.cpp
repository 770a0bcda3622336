// The plug-in's entry point: the block types and datatypes it contributes to the framework.
#include <exception>

#include "EffectiveTransformBlock.h"
#include "RadarInput.h"
#include "TestETBlock.h"
#include "lumara/Lumara.h"

namespace {

// Datatypes of the plug-in's own values, registered by name.
const char* const PLUGIN_DATATYPES[] = {"stat_area",     "pevola_register", "sensor_register",
                                        "process_table", "raw_buffer",      "transform_matrix"};

}  // namespace

extern "C" __attribute__((visibility("default"))) int lib_register_cpp(
    Lumara::IRegistry& registry) {
    registry.register_block<EffectiveTransformBlock>("EffectiveTransform");
    registry.register_block<TestETBlock>("TestEffectiveTransform");
    registry.register_block<Pevola7::RadarInput>("RadarInput");
    for (const char* name : PLUGIN_DATATYPES) {
        try {
            registry.register_datatype(name);
        } catch (const std::exception&) {
            // A datatype the framework already knows or refuses does not stop the others.
        }
    }
    return 0;
}
