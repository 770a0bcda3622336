// Opening and closing a channel device.
#include "DeviceFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace Pevola7 {

// When open fails it returns -1, which fd_ keeps, so is_open() is false and errno holds open's
// reason.
DeviceFile::DeviceFile(const std::string& path, int flags) : fd_(open(path.c_str(), flags)) {}

DeviceFile::~DeviceFile() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

// Leaves other at -1 so its destructor closes nothing and the descriptor is closed only once.
DeviceFile::DeviceFile(DeviceFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

// The self check keeps a self-move from closing the descriptor it would then keep.
DeviceFile& DeviceFile::operator=(DeviceFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

std::string channel_device_path(int channel) {
    return "/dev/cam" + std::to_string(channel);
}

std::string with_system_error(const std::string& message) {
    return message + std::strerror(errno);
}

}  // namespace Pevola7
