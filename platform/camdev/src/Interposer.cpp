// The libc entry points the deliverables use on the camera's device nodes. Paths and
// descriptors of simulated nodes are served by the simulator; everything else goes to the next
// definition (the C library, or a sanitizer runtime loaded before this library) unchanged.
//
// Built without large-file and 64-bit-time redirections so that each plain name here is the
// plain C library symbol with its own argument types; the 64-bit variants are defined beside
// them (a 32-bit program built with _FILE_OFFSET_BITS=64 calls mmap64, open64, fcntl64 and,
// with _TIME_BITS=64, __ioctl_time64 and __fcntl_time64).
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#undef _FORTIFY_SOURCE

#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "DevicePath.h"
#include "Interposition.h"
#include "RealCalls.h"

using camdev::detail::mayServeDescriptor;

namespace {

// Casts the next definition from real::next to the exact type of the call. Each entry point keeps
// the result in a function-local static, so the lookup runs once.
template <class Fn>
Fn nextFunction(const char* name) {
    return reinterpret_cast<Fn>(camdev::real::next(name));
}

// Served calls return a negated errno. For example, -ENOENT becomes -1 with errno set to ENOENT.
int failWith(long negativeErrno) {
    errno = static_cast<int>(-negativeErrno);
    return -1;
}

int returnServed(long result) {
    return result < 0 ? failWith(result) : static_cast<int>(result);
}

// The variadic mode is only passed with O_CREAT or O_TMPFILE. O_TMPFILE shares bits with
// O_DIRECTORY, so the whole mask is compared.
bool needsMode(int flags) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

// Serves a simulated path; false when the path is not one.
bool openSimulated(const char* path, int flags, int& result) {
    auto node = camdev::detail::classifyPath(path);
    if (!node) {
        return false;
    }
    result = returnServed(camdev::detail::openNode(*node, flags));
    return true;
}

// fopen's mode letters as open flags; false for a mode fopen would refuse.
bool modeToFlags(const char* mode, int& flags) {
    if (mode == nullptr) {
        return false;
    }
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
            return false;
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
    return true;
}

// served turns true as soon as the path is simulated, so a bad mode or a failed open is reported
// as the result and never retried by the real fopen.
FILE* fopenSimulated(const char* path, const char* mode, bool& served) {
    served = false;
    auto node = camdev::detail::classifyPath(path);
    if (!node) {
        return nullptr;
    }
    served = true;
    int flags = 0;
    if (!modeToFlags(mode, flags)) {
        errno = EINVAL;
        return nullptr;
    }
    int fd = returnServed(camdev::detail::openNode(*node, flags));
    if (fd < 0) {
        return nullptr;
    }
    using FdopenFn = FILE* (*)(int, const char*);
    static const auto realFdopen = nextFunction<FdopenFn>("fdopen");
    // The real fdopen wraps the descriptor the simulator returned, with the caller's mode.
    FILE* stream = realFdopen(fd, mode);
    if (stream == nullptr) {
        int error = errno;
        // This goes through the library's own close, so the simulator drops the descriptor as
        // well; errno keeps fdopen's error.
        close(fd);
        errno = error;
    }
    return stream;
}

// Only one pointer-sized argument is forwarded. When the simulator does not claim the descriptor,
// the real ioctl gets the same argument.
int ioctlCommon(int fd, unsigned long request, void* argument,
                int (*realIoctl)(int, unsigned long, ...)) {
    if (mayServeDescriptor()) {
        auto served = camdev::detail::ioctlFd(fd, request, reinterpret_cast<uintptr_t>(argument));
        if (served.ours) {
            return returnServed(served.result);
        }
    }
    return realIoctl(fd, request, argument);
}

void* mmapCommon(void* address, size_t length, int protection, int flags, int fd, int64_t offset,
                 bool& served) {
    served = false;
    // Anonymous mappings and negative descriptors never reach the simulator; MAP_FAILED with
    // served false makes the caller use the real mmap.
    if (fd < 0 || (flags & MAP_ANONYMOUS) || !mayServeDescriptor()) {
        return MAP_FAILED;
    }
    auto mapping = camdev::detail::mmapFd(address, length, protection, flags, fd, offset);
    if (!mapping.ours) {
        return MAP_FAILED;
    }
    served = true;
    // A claimed descriptor that fails is reported here and never retried by the real mmap.
    if (mapping.error != 0) {
        errno = mapping.error;
        return MAP_FAILED;
    }
    return mapping.address;
}

template <class Fn, class... Args>
int dupCommon(Fn realDup, int oldFd, Args... args) {
    // The real dup runs first. Only after it succeeds does the simulator learn that the new
    // descriptor shares the old one's open file, replacing whatever it tracked under that number.
    int result = realDup(oldFd, args...);
    if (result >= 0 && mayServeDescriptor()) {
        // The caller sees a successful dup, so any errno change made while noting the copy is
        // undone.
        int savedErrno = errno;
        camdev::detail::noteDuplicate(oldFd, result);
        errno = savedErrno;
    }
    return result;
}

int fcntlCommon(int fd, int command, void* argument, int (*realFcntl)(int, int, ...)) {
    int result = realFcntl(fd, command, argument);
    // Of fcntl's commands, only F_DUPFD and F_DUPFD_CLOEXEC make new descriptors.
    if ((command == F_DUPFD || command == F_DUPFD_CLOEXEC) && result >= 0 && mayServeDescriptor()) {
        int savedErrno = errno;
        camdev::detail::noteDuplicate(fd, result);
        errno = savedErrno;
    }
    return result;
}

// Waits through realPoll on the substituted array and copies the answers back.
template <class RealPoll>
int pollCommon(struct pollfd* fds, nfds_t count, RealPoll realPoll) {
    std::vector<struct pollfd> substituted;
    // The counter is read without a lock. With no tracked descriptors, or when substitutePollFds
    // declines, the caller's array is polled as it is.
    if (camdev::detail::trackedDescriptors.load(std::memory_order_relaxed) == 0 ||
        !camdev::detail::substitutePollFds(fds, count, substituted)) {
        return realPoll(fds);
    }
    int result = realPoll(substituted.data());
    for (nfds_t i = 0; i < count; ++i) {
        // The substituted array matches the caller's entry for entry. On a time-out (0) or an
        // error (-1), every revents is cleared.
        fds[i].revents = result > 0 ? substituted[i].revents : 0;
    }
    return result;
}

using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);
using IoctlFn = int (*)(int, unsigned long, ...);
using FcntlFn = int (*)(int, int, ...);
using FopenFn = FILE* (*)(const char*, const char*);

}  // namespace

extern "C" {

// The fortified and 32-bit time variants are not declared by the headers in this unit.
int __open_2(const char* path, int flags);
int __open64_2(const char* path, int flags);
int __openat_2(int dirfd, const char* path, int flags);
int __openat64_2(int dirfd, const char* path, int flags);
ssize_t __read_chk(int fd, void* buffer, size_t length, size_t bufferLength);
#if __SIZEOF_POINTER__ == 4
int __ioctl_time64(int fd, unsigned long request, ...);
int __fcntl_time64(int fd, int command, ...);
int __ppoll64(struct pollfd* fds, nfds_t count, const void* timeout, const sigset_t* mask);
#endif

__attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
    // mode is read only when the flags say it was passed, and 0 is forwarded otherwise.
    unsigned mode = 0;
    if (needsMode(flags)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, unsigned);
        va_end(arguments);
    }
    int result;
    if (openSimulated(path, flags, result)) {
        return result;
    }
    // Resolved on the first open of a path the simulator does not serve.
    static const auto real = nextFunction<OpenFn>("open");
    return real(path, flags, mode);
}

__attribute__((visibility("default"))) int open64(const char* path, int flags, ...) {
    unsigned mode = 0;
    if (needsMode(flags)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, unsigned);
        va_end(arguments);
    }
    int result;
    if (openSimulated(path, flags, result)) {
        return result;
    }
    static const auto real = nextFunction<OpenFn>("open64");
    return real(path, flags, mode);
}

// The fortified form has no mode argument, so nothing is read from a va_list.
__attribute__((visibility("default"))) int __open_2(const char* path, int flags) {
    int result;
    if (openSimulated(path, flags, result)) {
        return result;
    }
    static const auto real = nextFunction<int (*)(const char*, int)>("__open_2");
    return real(path, flags);
}

__attribute__((visibility("default"))) int __open64_2(const char* path, int flags) {
    int result;
    if (openSimulated(path, flags, result)) {
        return result;
    }
    static const auto real = nextFunction<int (*)(const char*, int)>("__open64_2");
    return real(path, flags);
}

// Only absolute paths name simulated nodes, whatever the directory descriptor.
__attribute__((visibility("default"))) int openat(int dirfd, const char* path, int flags, ...) {
    unsigned mode = 0;
    if (needsMode(flags)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, unsigned);
        va_end(arguments);
    }
    int result;
    if (openSimulated(path, flags, result)) {
        return result;
    }
    static const auto real = nextFunction<OpenatFn>("openat");
    return real(dirfd, path, flags, mode);
}

__attribute__((visibility("default"))) int openat64(int dirfd, const char* path, int flags, ...) {
    unsigned mode = 0;
    if (needsMode(flags)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, unsigned);
        va_end(arguments);
    }
    int result;
    if (openSimulated(path, flags, result)) {
        return result;
    }
    static const auto real = nextFunction<OpenatFn>("openat64");
    return real(dirfd, path, flags, mode);
}

__attribute__((visibility("default"))) int __openat_2(int dirfd, const char* path, int flags) {
    int result;
    if (openSimulated(path, flags, result)) {
        return result;
    }
    static const auto real = nextFunction<int (*)(int, const char*, int)>("__openat_2");
    return real(dirfd, path, flags);
}

__attribute__((visibility("default"))) int __openat64_2(int dirfd, const char* path, int flags) {
    int result;
    if (openSimulated(path, flags, result)) {
        return result;
    }
    static const auto real = nextFunction<int (*)(int, const char*, int)>("__openat64_2");
    return real(dirfd, path, flags);
}

// A simulated path's outcome, including a null stream, is returned without calling the real fopen.
__attribute__((visibility("default"))) FILE* fopen(const char* path, const char* mode) {
    bool served;
    FILE* stream = fopenSimulated(path, mode, served);
    if (served) {
        return stream;
    }
    static const auto real = nextFunction<FopenFn>("fopen");
    return real(path, mode);
}

__attribute__((visibility("default"))) FILE* fopen64(const char* path, const char* mode) {
    bool served;
    FILE* stream = fopenSimulated(path, mode, served);
    if (served) {
        return stream;
    }
    static const auto real = nextFunction<FopenFn>("fopen64");
    return real(path, mode);
}

// Reads the third argument as a pointer, whatever the request, and passes it on unchanged.
__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    static const auto real = nextFunction<IoctlFn>("ioctl");
    return ioctlCommon(fd, request, argument, real);
}

#if __SIZEOF_POINTER__ == 4
__attribute__((visibility("default"))) int __ioctl_time64(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    static const auto real = nextFunction<IoctlFn>("__ioctl_time64");
    return ioctlCommon(fd, request, argument, real);
}
#endif

// Without _FILE_OFFSET_BITS, off_t is 32 bits on a 32-bit build; it is widened to int64_t for
// mmapCommon, and mmap64 passes its 64-bit offset the same way.
__attribute__((visibility("default"))) void* mmap(void* address, size_t length, int protection,
                                                  int flags, int fd, off_t offset) {
    bool served;
    void* result = mmapCommon(address, length, protection, flags, fd, offset, served);
    if (served) {
        return result;
    }
    static const auto real = nextFunction<void* (*)(void*, size_t, int, int, int, off_t)>("mmap");
    return real(address, length, protection, flags, fd, offset);
}

__attribute__((visibility("default"))) void* mmap64(void* address, size_t length, int protection,
                                                    int flags, int fd, off64_t offset) {
    bool served;
    void* result = mmapCommon(address, length, protection, flags, fd, offset, served);
    if (served) {
        return result;
    }
    static const auto real =
        nextFunction<void* (*)(void*, size_t, int, int, int, off64_t)>("mmap64");
    return real(address, length, protection, flags, fd, offset);
}

__attribute__((visibility("default"))) int munmap(void* address, size_t length) {
    static const auto real = nextFunction<int (*)(void*, size_t)>("munmap");
    // With no tracked mappings, unmapping goes straight to the real munmap. Otherwise munmapRange
    // gets the real call to do the unmapping.
    if (camdev::detail::trackedMappings.load(std::memory_order_relaxed) == 0) {
        return real(address, length);
    }
    return camdev::detail::munmapRange(address, length, real);
}

__attribute__((visibility("default"))) int close(int fd) {
    static const auto real = nextFunction<int (*)(int)>("close");
    // With no tracked descriptors, no descriptor can be a device one, so close skips the
    // simulator.
    if (camdev::detail::trackedDescriptors.load(std::memory_order_relaxed) == 0) {
        return real(fd);
    }
    return camdev::detail::closeFd(fd, real);
}

__attribute__((visibility("default"))) ssize_t read(int fd, void* buffer, size_t length) {
    if (camdev::detail::trackedDescriptors.load(std::memory_order_relaxed) != 0) {
        // The simulator receives only the descriptor and the length, not the buffer.
        auto served = camdev::detail::readFd(fd, length, camdev::Operation::read);
        if (served.ours) {
            return returnServed(served.result);
        }
    }
    static const auto real = nextFunction<ssize_t (*)(int, void*, size_t)>("read");
    return real(fd, buffer, length);
}

__attribute__((visibility("default"))) ssize_t __read_chk(int fd, void* buffer, size_t length,
                                                          size_t bufferLength) {
    if (camdev::detail::trackedDescriptors.load(std::memory_order_relaxed) != 0) {
        // A served read is handled exactly as in read; bufferLength reaches only the real
        // __read_chk.
        auto served = camdev::detail::readFd(fd, length, camdev::Operation::read);
        if (served.ours) {
            return returnServed(served.result);
        }
    }
    static const auto real = nextFunction<ssize_t (*)(int, void*, size_t, size_t)>("__read_chk");
    return real(fd, buffer, length, bufferLength);
}

__attribute__((visibility("default"))) ssize_t write(int fd, const void* buffer, size_t length) {
    if (camdev::detail::trackedDescriptors.load(std::memory_order_relaxed) != 0) {
        // Writes take the same readFd path, told apart by Operation::write.
        auto served = camdev::detail::readFd(fd, length, camdev::Operation::write);
        if (served.ours) {
            return returnServed(served.result);
        }
    }
    static const auto real = nextFunction<ssize_t (*)(int, const void*, size_t)>("write");
    return real(fd, buffer, length);
}

__attribute__((visibility("default"))) int fsync(int fd) {
    if (camdev::detail::trackedDescriptors.load(std::memory_order_relaxed) != 0) {
        auto served = camdev::detail::fsyncFd(fd);
        if (served.ours) {
            return returnServed(served.result);
        }
    }
    static const auto real = nextFunction<int (*)(int)>("fsync");
    return real(fd);
}

__attribute__((visibility("default"))) int poll(struct pollfd* fds, nfds_t count, int timeout) {
    static const auto real = nextFunction<int (*)(struct pollfd*, nfds_t, int)>("poll");
    // The lambda supplies count and timeout, so pollCommon passes only the array to poll.
    return pollCommon(fds, count,
                      [&](struct pollfd* array) { return real(array, count, timeout); });
}

__attribute__((visibility("default"))) int ppoll(struct pollfd* fds, nfds_t count,
                                                 const struct timespec* timeout,
                                                 const sigset_t* mask) {
    using Fn = int (*)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*);
    static const auto real = nextFunction<Fn>("ppoll");
    // The time-out and signal mask pass through unchanged; only the array may be substituted.
    return pollCommon(fds, count,
                      [&](struct pollfd* array) { return real(array, count, timeout, mask); });
}

#if __SIZEOF_POINTER__ == 4
// ppoll of a 32-bit program built with _TIME_BITS=64; the time-out is only passed on.
__attribute__((visibility("default"))) int __ppoll64(struct pollfd* fds, nfds_t count,
                                                     const void* timeout, const sigset_t* mask) {
    using Fn = int (*)(struct pollfd*, nfds_t, const void*, const sigset_t*);
    static const auto real = nextFunction<Fn>("__ppoll64");
    return pollCommon(fds, count,
                      [&](struct pollfd* array) { return real(array, count, timeout, mask); });
}
#endif

__attribute__((visibility("default"))) int dup(int fd) {
    static const auto real = nextFunction<int (*)(int)>("dup");
    // The copy is noted only when dup succeeds.
    return dupCommon(real, fd);
}

__attribute__((visibility("default"))) int dup2(int fd, int newFd) {
    static const auto real = nextFunction<int (*)(int, int)>("dup2");
    // dup2 onto a tracked descriptor makes it refer to fd's open file from then on.
    return dupCommon(real, fd, newFd);
}

__attribute__((visibility("default"))) int dup3(int fd, int newFd, int flags) {
    static const auto real = nextFunction<int (*)(int, int, int)>("dup3");
    return dupCommon(real, fd, newFd, flags);
}

__attribute__((visibility("default"))) int fcntl(int fd, int command, ...) {
    va_list arguments;
    va_start(arguments, command);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    // The argument is read as a pointer for every command and passed through unchanged.
    static const auto real = nextFunction<FcntlFn>("fcntl");
    return fcntlCommon(fd, command, argument, real);
}

__attribute__((visibility("default"))) int fcntl64(int fd, int command, ...) {
    va_list arguments;
    va_start(arguments, command);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    // Handled the same way as fcntl, through the next fcntl64 definition.
    static const auto real = nextFunction<FcntlFn>("fcntl64");
    return fcntlCommon(fd, command, argument, real);
}

#if __SIZEOF_POINTER__ == 4
__attribute__((visibility("default"))) int __fcntl_time64(int fd, int command, ...) {
    va_list arguments;
    va_start(arguments, command);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    // The 64-bit-time form of a 32-bit program, handled the same way as fcntl.
    static const auto real = nextFunction<FcntlFn>("__fcntl_time64");
    return fcntlCommon(fd, command, argument, real);
}
#endif

}  // extern "C"
