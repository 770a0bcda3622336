// Caller memory copied with process_vm_readv/writev, or through a pipe where those are missing.
#include "CallerMemory.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "RealCalls.h"

namespace camdev::detail {

std::atomic<bool> copyThroughPipe{false};

namespace {

// A pipe that caller memory is copied through where process_vm_readv/writev are missing (qemu
// user emulation, seccomp filters): the kernel (or the emulator) checks the caller's address on
// write and read and answers EFAULT instead of crashing. One per process, used under the
// simulator's lock.
class CopyPipe {
public:
    // In chunks the pipe always holds: a larger write would wait for a read that never comes.
    bool fromCaller(uintptr_t address, uint8_t* data, size_t length) {
        for (size_t done = 0; done < length; done += CHUNK) {
            const size_t part = std::min(CHUNK, length - done);
            if (!ready() || !chunkFromCaller(address + done, data + done, part)) {
                return false;
            }
        }
        return true;
    }

    bool toCaller(uintptr_t address, const uint8_t* data, size_t length) {
        for (size_t done = 0; done < length; done += CHUNK) {
            const size_t part = std::min(CHUNK, length - done);
            if (!ready() || !chunkToCaller(address + done, data + done, part)) {
                return false;
            }
        }
        return true;
    }

private:
    static constexpr size_t CHUNK = 4096;  // a pipe holds at least one page

    bool chunkFromCaller(uintptr_t address, uint8_t* data, size_t length) {
        ssize_t written = real::write(fds_[1], reinterpret_cast<const void*>(address), length);
        if (written != static_cast<ssize_t>(length)) {
            drain(written > 0 ? static_cast<size_t>(written) : 0);
            return false;
        }
        return readAll(data, length);
    }

    bool chunkToCaller(uintptr_t address, const uint8_t* data, size_t length) {
        if (real::write(fds_[1], data, length) != static_cast<ssize_t>(length)) {
            return false;
        }
        ssize_t copied = real::read(fds_[0], reinterpret_cast<void*>(address), length);
        if (copied != static_cast<ssize_t>(length)) {
            drain(length - (copied > 0 ? static_cast<size_t>(copied) : 0));
            return false;
        }
        return true;
    }

    bool ready() {
        if (owner_ == getpid()) {
            return true;
        }
        // A forked child gets a pipe of its own.
        if (pipe2(fds_, O_CLOEXEC) != 0) {
            return false;
        }
        owner_ = getpid();
        return true;
    }
    bool readAll(uint8_t* data, size_t length) {
        while (length > 0) {
            ssize_t n = real::read(fds_[0], data, length);
            if (n <= 0) {
                return false;
            }
            data += n;
            length -= static_cast<size_t>(n);
        }
        return true;
    }
    void drain(size_t length) {
        uint8_t scratch[256];
        while (length > 0) {
            ssize_t n = real::read(fds_[0], scratch, std::min(length, sizeof(scratch)));
            if (n <= 0) {
                return;
            }
            length -= static_cast<size_t>(n);
        }
    }

    int fds_[2] = {-1, -1};
    pid_t owner_ = 0;
};

CopyPipe& copyPipe() {
    static CopyPipe* pipe = new CopyPipe;
    return *pipe;
}

// True when the system has no process_vm_readv/writev for us (the failed call's errno is not
// the caller's business: a served call that succeeds leaves errno as it was).
bool vmCopyMissing(ssize_t copied, int savedErrno) {
    const bool missing = copied < 0 && (errno == ENOSYS || errno == EPERM);
    errno = savedErrno;
    return missing;
}

}  // namespace

bool CallerMemory::read(uintptr_t address, void* data, size_t length) {
    auto* bytes = static_cast<uint8_t*>(data);
    if (copyThroughPipe) {
        return copyPipe().fromCaller(address, bytes, length);
    }
    struct iovec local {
        data, length
    };
    struct iovec remote {
        reinterpret_cast<void*>(address), length
    };
    const int savedErrno = errno;
    ssize_t copied = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (copied == static_cast<ssize_t>(length)) {
        return true;
    }
    return vmCopyMissing(copied, savedErrno) && copyPipe().fromCaller(address, bytes, length);
}

bool CallerMemory::write(uintptr_t address, const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (copyThroughPipe) {
        return copyPipe().toCaller(address, bytes, length);
    }
    struct iovec local {
        const_cast<void*>(data), length
    };
    struct iovec remote {
        reinterpret_cast<void*>(address), length
    };
    const int savedErrno = errno;
    ssize_t copied = process_vm_writev(getpid(), &local, 1, &remote, 1, 0);
    if (copied == static_cast<ssize_t>(length)) {
        return true;
    }
    return vmCopyMissing(copied, savedErrno) && copyPipe().toCaller(address, bytes, length);
}

}  // namespace camdev::detail
