// Path matching for the simulated nodes.
#include "DevicePath.h"

#include <fcntl.h>

#include <climits>
#include <cstring>

namespace camdev::detail {

namespace {

// Parses the canonical decimal number that must fill the rest of the path.
std::optional<int> parseNodeNumber(const char* text) {
    // Also rejects an empty remainder, so "/dev/cam" alone names no node.
    if (*text < '0' || *text > '9') {
        return std::nullopt;
    }
    // A lone "0" is accepted, while "00" and "07" are not.
    if (text[0] == '0' && text[1] != '\0') {
        return std::nullopt;  // "/dev/cam01" is not a node the driver creates
    }
    long long value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return std::nullopt;
        }
        // value is checked after every digit, and it fits a long long even at INT_MAX * 10 + 9.
        // For example, "2147483648" fails on its last digit.
        value = value * 10 + (*p - '0');
        if (value > INT_MAX) {
            return std::nullopt;
        }
    }
    return static_cast<int>(value);
}

}  // namespace

// The number must run to the end of the string, so "/dev/cam0x" and "/dev/cam0/" are not served.
// Relative paths never match.
std::optional<DeviceId> classifyPath(const char* path) {
    if (path == nullptr) {
        return std::nullopt;
    }
    static constexpr const char CAM_PREFIX[] = "/dev/cam";
    static constexpr const char OD_PREFIX[] = "/dev/od";
    if (std::strncmp(path, CAM_PREFIX, sizeof(CAM_PREFIX) - 1) == 0) {
        if (auto number = parseNodeNumber(path + sizeof(CAM_PREFIX) - 1)) {
            return DeviceId{DeviceKind::cam, *number};
        }
        return std::nullopt;
    }
    if (std::strncmp(path, OD_PREFIX, sizeof(OD_PREFIX) - 1) == 0) {
        if (auto number = parseNodeNumber(path + sizeof(OD_PREFIX) - 1)) {
            return DeviceId{DeviceKind::od, *number};
        }
        return std::nullopt;
    }
    // The devicetree file is matched by its whole path and always gets number 0.
    if (std::strcmp(path, DEVICETREE_GPU_HEAP_SIZE_PATH) == 0) {
        return DeviceId{DeviceKind::devicetree, 0};
    }
    return std::nullopt;
}

// Only the first letter picks the access mode. '+' changes it to O_RDWR but keeps O_CREAT, O_TRUNC
// or O_APPEND. For example, "w+e" gives O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC.
std::optional<int> openFlagsOfMode(const char* mode) {
    if (mode == nullptr) {
        return std::nullopt;
    }
    int flags;
    switch (mode[0]) {
        case 'r':
            flags = O_RDONLY;
            break;
        case 'w':
            flags = O_WRONLY | O_CREAT | O_TRUNC;
            break;
        case 'a':
            flags = O_WRONLY | O_CREAT | O_APPEND;
            break;
        default:
            return std::nullopt;
    }
    for (const char* p = mode + 1; *p != '\0' && *p != ','; ++p) {
        if (*p == '+') {
            flags = (flags & ~O_ACCMODE) | O_RDWR;
        } else if (*p == 'e') {
            flags |= O_CLOEXEC;
        } else if (*p == 'x') {
            flags |= O_EXCL;
        }
    }
    return flags;
}

}  // namespace camdev::detail
