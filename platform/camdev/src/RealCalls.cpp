// Resolves the C library's entry points behind the interposer.
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS

#include "RealCalls.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace camdev::real {

// Returns the next definition of symbol after this library in lookup order, or nullptr, leaving
// the choice of fallback to the caller.
void* nextOptional(const char* symbol) {
    return dlsym(RTLD_NEXT, symbol);
}

void* next(const char* symbol) {
    void* function = dlsym(RTLD_NEXT, symbol);
    // A missing required entry point stops the process here, so every wrapper below can call its
    // pointer without a null check.
    if (function == nullptr) {
        std::fprintf(stderr, "camdev: the C library has no %s\n", symbol);
        std::abort();
    }
    return function;
}

int open(const char* path, int flags, unsigned mode) {
    using Fn = int (*)(const char*, int, ...);
    // This is a function-local static, so the lookup runs once, on the first call from any thread,
    // and later calls reuse the pointer. The 64-bit-offset variant is resolved so that large files
    // open on 32-bit builds too.
    static const auto fn = reinterpret_cast<Fn>(next("open64"));
    return fn(path, flags, mode);
}

int close(int fd) {
    using Fn = int (*)(int);
    static const auto fn = reinterpret_cast<Fn>(next("close"));
    return fn(fd);
}

void* mmap(void* address, size_t length, int protection, int flags, int fd, int64_t offset) {
    using Fn = void* (*)(void*, size_t, int, int, int, off64_t);
    static const auto fn = reinterpret_cast<Fn>(next("mmap64"));
    // off64_t matches the mmap64 signature, so a 64-bit offset is passed whole even where off_t is
    // 32 bits.
    return fn(address, length, protection, flags, fd, static_cast<off64_t>(offset));
}

int munmap(void* address, size_t length) {
    using Fn = int (*)(void*, size_t);
    static const auto fn = reinterpret_cast<Fn>(next("munmap"));
    return fn(address, length);
}

ssize_t write(int fd, const void* data, size_t length) {
    using Fn = ssize_t (*)(int, const void*, size_t);
    static const auto fn = reinterpret_cast<Fn>(next("write"));
    return fn(fd, data, length);
}

ssize_t read(int fd, void* data, size_t length) {
    using Fn = ssize_t (*)(int, void*, size_t);
    static const auto fn = reinterpret_cast<Fn>(next("read"));
    return fn(fd, data, length);
}

int poll(struct pollfd* fds, nfds_t count, int timeout) {
    using Fn = int (*)(struct pollfd*, nfds_t, int);
    static const auto fn = reinterpret_cast<Fn>(next("poll"));
    return fn(fds, count, timeout);
}

}  // namespace camdev::real
