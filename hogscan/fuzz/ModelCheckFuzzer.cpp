// Filter models of any bytes through the length-aware model check; a model it accepts is then
// read through the public calls, which must stay inside its length.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "hogscan.h"
#include "hogscan_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy exactly as long as the input, so a read past it is seen.
    std::vector<uint8_t> model(data, data + size);
    const int verdict = hogscan_check_model(model.data(), model.size());
    if (verdict != 0 && verdict != 1) {
        std::abort();
    }
    if (size < 4 || hogscan_model_length(model.data()) > size) {
        if (verdict != 0) {
            std::abort();  // counts past the length must be refused
        }
        return 0;
    }
    if (od_verify_filters(model.data()) != verdict) {
        std::abort();
    }
    const int all = od_nfilters(model.data(), 0xF);
    for (int i = -1; i <= all; ++i) {
        const int group = od_filter_group(model.data(), i);
        if ((i < 0 || i == all) != (group == -1) || group > 15) {
            std::abort();
        }
    }
    return 0;
}
