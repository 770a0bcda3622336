// An open channel device "/dev/cam<N>", closed with its owner.
#pragma once

#include <string>

namespace Pevola7 {

class DeviceFile {
public:
    DeviceFile() = default;
    // Opens the path; -1 in fd() when it failed (errno tells why).
    DeviceFile(const std::string& path, int flags);
    ~DeviceFile();
    DeviceFile(DeviceFile&& other) noexcept;
    DeviceFile& operator=(DeviceFile&& other) noexcept;
    DeviceFile(const DeviceFile&) = delete;
    DeviceFile& operator=(const DeviceFile&) = delete;

    int fd() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// "/dev/cam" followed by the channel number.
std::string channel_device_path(int channel);

// The message, then the text of the current errno ("Failed to start streaming: " + "Invalid
// argument"), as the blocks report failed driver requests.
std::string with_system_error(const std::string& message);

}  // namespace Pevola7
