// Result lists of any bytes: the first three bytes choose the half length, the walk flags and
// the destination count; the rest is the list, walked only within its length.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hogscan.h"
#include "hogscan_internal.h"

namespace {

int countVisit(const od_result* entry, void* user) {
    uint8_t flags;
    std::memcpy(&flags, reinterpret_cast<const uint8_t*>(entry) + 7, 1);
    if ((flags & 0xE0) == 0xC0) {
        std::abort();  // an empty slot is never visited
    }
    ++*static_cast<size_t*>(user);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) {
        return 0;
    }
    const int count = data[0];
    const unsigned flags = data[1];
    const int room = data[2];
    std::vector<uint8_t> list(data + 3, data + size);
    size_t calls = 0;
    const int visited =
        hogscan_walk_results(list.data(), list.size(), count, flags, countVisit, &calls);
    if (visited < 0 || static_cast<size_t>(visited) != calls ||
        static_cast<size_t>(visited) > list.size() / 8 || visited > 2 * count) {
        std::abort();
    }
    // The public calls trust the caller for 2 x count entries: give them only lists that hold
    // them.
    if (list.size() >= static_cast<size_t>(count) * 16) {
        const auto* results = reinterpret_cast<const od_result*>(list.data());
        if (od_result_iterate(results, count, flags, nullptr, nullptr) != visited) {
            std::abort();
        }
        std::vector<od_result> dst(room);
        const int copied = od_combine_results(dst.data(), room, results, count);
        const int both = hogscan_walk_results(list.data(), list.size(), count, 3, nullptr, nullptr);
        if (copied != (both < room ? both : room)) {
            std::abort();
        }
    }
    return 0;
}
