// The CAMDEV_* environment variables.
//
//   CAMDEV_CAMS=0,1              /dev/cam0 and /dev/cam1 exist
//   CAMDEV_ODS=0                 /dev/od0 exists
//   CAMDEV_GPU_HEAP_SIZE=N       devicetree file holds N as 4 bytes big-endian (decimal or 0x..)
//   CAMDEV_GPU_HEAP_BYTES=hex    devicetree file holds exactly these bytes (may be empty)
//   CAMDEV_MEMORY_SIZE=N         bytes of memory per device
//   CAMDEV_MEMORY_CAM0=path      cam0's memory is the file at path (shared with another process)
//   CAMDEV_WAKE_CAM0=fd          the inherited eventfd another process wakes cam0's polls through
//   CAMDEV_FAIL=failure,...       injected errors: <target>[@<device>]:<errno>[:once|always]
//                                target: a request number, or open, mmap, fsync, close
//   CAMDEV_LOG=path              every call record is appended to path as one line
#include "EnvironmentConfig.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>

#include "DevicePath.h"

namespace camdev::detail {

namespace {

// Always returns at least one part. "" gives {""}, "a,,b" gives {"a", "", "b"}, and a trailing
// separator adds an empty last part.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (true) {
        auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) {
            return parts;
        }
        start = end + 1;
    }
}

struct ErrnoName {
    const char* name;
    int value;
};

// The names CAMDEV_FAIL accepts for an errno; any other errno must be written as its number.
constexpr ErrnoName ERRNO_NAMES[] = {
    {"EPERM", EPERM},   {"ENOENT", ENOENT},       {"EINTR", EINTR},   {"EIO", EIO},
    {"ENXIO", ENXIO},   {"EAGAIN", EAGAIN},       {"ENOMEM", ENOMEM}, {"EACCES", EACCES},
    {"EFAULT", EFAULT}, {"EBUSY", EBUSY},         {"ENODEV", ENODEV}, {"EINVAL", EINVAL},
    {"ENOSPC", ENOSPC}, {"ENOTTY", ENOTTY},       {"EPIPE", EPIPE},   {"ERANGE", ERANGE},
    {"ENOSYS", ENOSYS}, {"ETIMEDOUT", ETIMEDOUT}, {"EBADF", EBADF},   {"E2BIG", E2BIG},
};

// Only "cam<N>" and "od<N>" are accepted, by the same rules as paths (through classifyPath), so
// "cam01" is rejected and the devicetree file cannot be named.
bool parseDeviceName(const std::string& text, DeviceId& out) {
    std::string path;
    if (text.rfind("cam", 0) == 0 || text.rfind("od", 0) == 0) {
        path = "/dev/" + text;
    } else {
        return false;
    }
    auto id = classifyPath(path.c_str());
    if (!id) {
        return false;
    }
    out = *id;
    return true;
}

// For example, "mmap@cam0:ENOMEM:once" gives operation mmap on cam0 with ENOMEM, once. Without a
// third field, repeat keeps InjectedFailure's default. Without '@', no device is set.
bool parseFailure(const std::string& text, InjectedFailure& out, std::string& why) {
    auto fields = split(text, ':');
    if (fields.size() < 2 || fields.size() > 3) {
        why = "expected <target>[@<device>]:<errno>[:once|always] in '" + text + "'";
        return false;
    }
    InjectedFailure failure;
    std::string target = fields[0];
    // The device suffix is cut off before the target is matched against operation names.
    auto at = target.find('@');
    if (at != std::string::npos) {
        DeviceId device;
        if (!parseDeviceName(target.substr(at + 1), device)) {
            why = "unknown device in '" + text + "'";
            return false;
        }
        failure.device = device;
        target.resize(at);
    }
    static const std::pair<const char*, Operation> OPERATIONS[] = {
        {"open", Operation::open},
        {"mmap", Operation::mmap},
        {"fsync", Operation::fsync},
        {"close", Operation::close},
    };
    bool named = false;
    for (const auto& [name, operation] : OPERATIONS) {
        if (target == name) {
            failure.operation = operation;
            named = true;
        }
    }
    if (!named) {
        uint64_t request = 0;
        // A target that names no operation must be a request number, decimal or 0x hex, that fits
        // 32 bits.
        if (!parseUnsigned(target, 0xFFFFFFFFull, request)) {
            why = "unknown target in '" + text + "'";
            return false;
        }
        failure.operation = Operation::ioctl;
        failure.request = static_cast<unsigned long>(request);
    }
    if (!parseErrno(fields[1], failure.error)) {
        why = "unknown errno in '" + text + "'";
        return false;
    }
    if (fields.size() == 3) {
        if (fields[2] == "once") {
            failure.repeat = Repeat::once;
        } else if (fields[2] == "always") {
            failure.repeat = Repeat::always;
        } else {
            why = "expected once or always in '" + text + "'";
            return false;
        }
    }
    // out is written only on success, so a rejected entry leaves the caller's value unchanged.
    out = failure;
    return true;
}

// Builds variable names, for example "cam0" becomes "CAM0" in CAMDEV_MEMORY_CAM0.
std::string toUpper(std::string text) {
    for (auto& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

}  // namespace

// A "0x" or "0X" prefix selects hex and needs at least one digit after it. "", "0x", signs and
// spaces are rejected. The test value > (max - digit) / base keeps value * base + digit ≤ max. For
// example, with max 255 and "0x100", value 16 > 253 / 16 = 15 fails on the last digit. Testing
// digit > max first keeps max - digit from wrapping.
bool parseUnsigned(const std::string& text, uint64_t max, uint64_t& out) {
    unsigned base = 10;
    std::string::size_type start = 0;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        start = 2;
    }
    if (start >= text.size()) {
        return false;
    }
    uint64_t value = 0;
    for (auto i = start; i < text.size(); ++i) {
        const char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return false;
        }
        if (digit > max || value > (max - digit) / base) {
            return false;
        }
        value = value * base + digit;
    }
    out = value;
    return true;
}

// Empty text is a valid empty list. Each part must be plain decimal without leading zeros and at
// most INT_MAX; the digit-only test keeps parseUnsigned's hex form out. out changes only when
// every part passes.
bool parseNumberList(const std::string& text, std::vector<int>& out) {
    std::vector<int> numbers;
    if (!text.empty()) {
        for (const auto& part : split(text, ',')) {
            uint64_t value = 0;
            if (part.empty() || part.size() > 10 || (part.size() > 1 && part[0] == '0') ||
                part.find_first_not_of("0123456789") != std::string::npos ||
                !parseUnsigned(part, INT_MAX, value)) {
                return false;
            }
            numbers.push_back(static_cast<int>(value));
        }
    }
    out = numbers;
    return true;
}

// Accepts a name from the table, or a decimal number from 1 to 4095. "0" and hex forms are
// rejected.
bool parseErrno(const std::string& text, int& out) {
    for (const auto& entry : ERRNO_NAMES) {
        if (text == entry.name) {
            out = entry.value;
            return true;
        }
    }
    uint64_t value = 0;
    if (text.find_first_not_of("0123456789") == std::string::npos &&
        parseUnsigned(text, 4095, value) && value > 0) {
        out = static_cast<int>(value);
        return true;
    }
    return false;
}

// All or nothing: the first bad entry discards the whole list, and why describes that entry. Empty
// text gives no failures.
bool parseFailureList(const std::string& text, std::vector<InjectedFailure>& out,
                      std::string& why) {
    std::vector<InjectedFailure> failures;
    if (!text.empty()) {
        for (const auto& part : split(text, ',')) {
            InjectedFailure failure;
            if (!parseFailure(part, failure, why)) {
                return false;
            }
            failures.push_back(failure);
        }
    }
    out = failures;
    return true;
}

// Each pair of digits is parsed as hex through parseUnsigned, so "0a1B" gives {0x0a, 0x1b}. An
// empty string gives an empty byte vector, which is valid.
bool parseHexBytes(const std::string& text, std::vector<uint8_t>& out) {
    if (text.size() % 2 != 0) {
        return false;
    }
    std::vector<uint8_t> bytes;
    for (std::string::size_type i = 0; i < text.size(); i += 2) {
        uint64_t value = 0;
        if (!parseUnsigned("0x" + text.substr(i, 2), 0xFF, value)) {
            return false;
        }
        bytes.push_back(static_cast<uint8_t>(value));
    }
    out = bytes;
    return true;
}

// Each variable is applied on its own; an unset or rejected one leaves the Config default for that
// field.
Config configFromEnvironment(const EnvironmentLookup& lookup, std::vector<std::string>& warnings) {
    Config config;
    auto get = [&](const char* name) -> const char* { return lookup(name); };
    auto warn = [&](const char* name, const std::string& value, const std::string& why) {
        warnings.push_back(std::string("ignoring ") + name + "=" + value + ": " + why);
    };

    if (const char* value = get("CAMDEV_CAMS")) {
        if (!parseNumberList(value, config.cams)) {
            warn("CAMDEV_CAMS", value, "expected decimal numbers separated by commas");
        }
    }
    if (const char* value = get("CAMDEV_ODS")) {
        if (!parseNumberList(value, config.ods)) {
            warn("CAMDEV_ODS", value, "expected decimal numbers separated by commas");
        }
    }
    if (const char* value = get("CAMDEV_GPU_HEAP_SIZE")) {
        uint64_t size = 0;
        if (parseUnsigned(value, 0xFFFFFFFFull, size)) {
            config.gpuHeapSize(static_cast<uint32_t>(size));
        } else {
            warn("CAMDEV_GPU_HEAP_SIZE", value, "expected a 32-bit number");
        }
    }
    if (const char* value = get("CAMDEV_GPU_HEAP_BYTES")) {
        std::vector<uint8_t> bytes;
        if (parseHexBytes(value, bytes)) {
            config.devicetreeGpuHeapSize = bytes;
        } else {
            warn("CAMDEV_GPU_HEAP_BYTES", value, "expected pairs of hex digits");
        }
    }
    if (const char* value = get("CAMDEV_MEMORY_SIZE")) {
        uint64_t size = 0;
        // Must be at least 1 and fit a size_t.
        if (parseUnsigned(value, SIZE_MAX, size) && size > 0) {
            config.memorySize = size;
        } else {
            warn("CAMDEV_MEMORY_SIZE", value, "expected a positive number of bytes");
        }
    }
    // Per-device variables are read only for numbers already listed in CAMDEV_CAMS or CAMDEV_ODS,
    // which is why those are parsed first. CAMDEV_MEMORY_CAM0 is ignored unless 0 is in
    // CAMDEV_CAMS.
    auto sharedMemory = [&](DeviceKind kind, const std::vector<int>& numbers) {
        for (int number : numbers) {
            DeviceId id{kind, number};
            const std::string name = "CAMDEV_MEMORY_" + toUpper(id.name());
            if (const char* value = get(name.c_str())) {
                if (*value != '\0') {
                    config.sharedMemory[id] = value;
                } else {
                    warn(name.c_str(), value, "empty path");
                }
            }
        }
    };
    sharedMemory(DeviceKind::cam, config.cams);
    sharedMemory(DeviceKind::od, config.ods);
    auto sharedWake = [&](DeviceKind kind, const std::vector<int>& numbers) {
        for (int number : numbers) {
            DeviceId id{kind, number};
            const std::string name = "CAMDEV_WAKE_" + toUpper(id.name());
            if (const char* value = get(name.c_str())) {
                uint64_t fd = 0;
                // Decimal or 0x hex up to INT_MAX; the descriptor is not checked to be open here.
                if (parseUnsigned(value, INT_MAX, fd)) {
                    config.sharedWake[id] = static_cast<int>(fd);
                } else {
                    warn(name.c_str(), value, "expected a descriptor number");
                }
            }
        }
    };
    sharedWake(DeviceKind::cam, config.cams);
    sharedWake(DeviceKind::od, config.ods);
    if (const char* value = get("CAMDEV_FAIL")) {
        std::string why;
        if (!parseFailureList(value, config.failures, why)) {
            warn("CAMDEV_FAIL", value, why);
        }
    }
    // Taken as given, with no check, and an empty value is also kept.
    if (const char* value = get("CAMDEV_LOG")) {
        config.callLogFile = value;
    }
    return config;
}

// CAMDEV_CAMS, CAMDEV_ODS and CAMDEV_MEMORY_SIZE are always written, the lists empty when there
// are no devices. The devicetree contents travel as CAMDEV_GPU_HEAP_BYTES hex pairs that
// parseHexBytes reads back byte for byte.
std::vector<std::string> environmentFor(const Config& config) {
    std::vector<std::string> entries;
    auto list = [](const std::vector<int>& numbers) {
        std::string text;
        for (int number : numbers) {
            if (!text.empty()) {
                text += ',';
            }
            text += std::to_string(number);
        }
        return text;
    };
    entries.push_back("CAMDEV_CAMS=" + list(config.cams));
    entries.push_back("CAMDEV_ODS=" + list(config.ods));
    if (config.devicetreeGpuHeapSize) {
        std::string hex;
        char digits[3];
        for (uint8_t byte : *config.devicetreeGpuHeapSize) {
            // Two hex digits and the terminator fill the 3-byte buffer; for example, 10 becomes
            // "0a".
            std::snprintf(digits, sizeof(digits), "%02x", byte);
            hex += digits;
        }
        entries.push_back("CAMDEV_GPU_HEAP_BYTES=" + hex);
    }
    entries.push_back("CAMDEV_MEMORY_SIZE=" + std::to_string(config.memorySize));
    for (const auto& [id, path] : config.sharedMemory) {
        entries.push_back("CAMDEV_MEMORY_" + toUpper(id.name()) + "=" + path);
    }
    for (const auto& [id, fd] : config.sharedWake) {
        entries.push_back("CAMDEV_WAKE_" + toUpper(id.name()) + "=" + std::to_string(fd));
    }
    return entries;
}

}  // namespace camdev::detail
