// Filter models and result lists as the detector's tools would write them, for the tests, the fuzz
// seeds and the benchmark.
#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace hogscan::test {

// A descriptor as the model check reads it: group, size and position; the rest stays zero.
struct Filter {
    unsigned group = 0;
    unsigned size = 0;
    unsigned position = 0;
};

struct Root {
    Filter root;
    Filter parts[2];
};

// Model bytes: header, na A filters, nb B filters, the roots, then their parts in root order.
inline std::vector<uint8_t> makeModel(const std::vector<Filter>& a, const std::vector<Filter>& b,
                                      const std::vector<Root>& roots) {
    std::vector<uint8_t> model = {static_cast<uint8_t>(a.size()), static_cast<uint8_t>(b.size()),
                                  static_cast<uint8_t>(roots.size()), 0};
    auto put = [&model](const Filter& f) {
        uint8_t desc[12] = {};
        const unsigned shape = ((f.group & 0xF) << 7) | ((f.size & 0xF) << 11);
        desc[0] = static_cast<uint8_t>(shape);
        desc[1] = static_cast<uint8_t>(shape >> 8);
        desc[6] = static_cast<uint8_t>((f.position & 0x1F) << 2);
        model.insert(model.end(), desc, desc + 12);
    };
    for (const auto& f : a)
        put(f);
    for (const auto& f : b)
        put(f);
    for (const auto& r : roots)
        put(r.root);
    for (const auto& r : roots) {
        put(r.parts[0]);
        put(r.parts[1]);
    }
    return model;
}

// One result entry; `flags` bit 7 ends a list, 0xC0-0xDF is an empty slot.
inline void putResult(std::vector<uint8_t>& list, size_t index, uint32_t value, uint8_t flags) {
    if (list.size() < (index + 1) * 8) {
        list.resize((index + 1) * 8);
    }
    for (int i = 0; i < 4; ++i) {
        list[index * 8 + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    list[index * 8 + 4] = static_cast<uint8_t>(index);
    list[index * 8 + 7] = flags;
}

// Names a parameterised test after its case's `name` text.
struct CaseName {
    template <class Info>
    std::string operator()(const Info& info) const {
        std::string name = info.param.name;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) {
                ch = '_';
            }
        }
        return name;
    }
};

}  // namespace hogscan::test
