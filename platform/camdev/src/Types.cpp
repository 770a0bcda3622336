// Names of nodes and operations.
#include "camdev/Types.h"

namespace camdev {

// The devicetree kind ignores the number and always yields the one fixed path.
std::string DeviceId::path() const {
    switch (kind) {
        case DeviceKind::cam:
            return "/dev/cam" + std::to_string(number);
        case DeviceKind::od:
            return "/dev/od" + std::to_string(number);
        case DeviceKind::devicetree:
            return DEVICETREE_GPU_HEAP_SIZE_PATH;
    }
    // Only reached for a value outside the listed kinds, which gets an empty string.
    return {};
}

std::string DeviceId::name() const {
    switch (kind) {
        case DeviceKind::cam:
            return "cam" + std::to_string(number);
        case DeviceKind::od:
            return "od" + std::to_string(number);
        case DeviceKind::devicetree:
            return "devicetree";
    }
    return {};
}

// Values outside the listed operations are named "?".
const char* operationName(Operation operation) {
    switch (operation) {
        case Operation::open:
            return "open";
        case Operation::close:
            return "close";
        case Operation::ioctl:
            return "ioctl";
        case Operation::mmap:
            return "mmap";
        case Operation::munmap:
            return "munmap";
        case Operation::read:
            return "read";
        case Operation::write:
            return "write";
        case Operation::fsync:
            return "fsync";
        case Operation::dup:
            return "dup";
    }
    return "?";
}

}  // namespace camdev
