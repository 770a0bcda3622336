// The C library's own entry points, for the simulator's internal use: calling the interposed
// names from inside the library would come back into the interposer.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace camdev::real {

int open(const char* path, int flags, unsigned mode = 0);
int close(int fd);
void* mmap(void* address, size_t length, int protection, int flags, int fd, int64_t offset);
int munmap(void* address, size_t length);
ssize_t write(int fd, const void* data, size_t length);
ssize_t read(int fd, void* data, size_t length);
int poll(struct pollfd* fds, nfds_t count, int timeout);

// Looks a libc symbol up behind this library (dlsym(RTLD_NEXT)); stops the process with a
// message when it is missing, as nothing sensible can follow.
void* next(const char* symbol);
// The same, nullptr when the C library lacks the symbol (the 32-bit time64 variants).
void* nextOptional(const char* symbol);

}  // namespace camdev::real
