// A handler's access to caller memory beyond its record.
#include "camdev/Request.h"

#include <cerrno>

#include "CallerMemory.h"

namespace camdev {

long Request::readCaller(uintptr_t address, void* data, size_t length) {
    return detail::CallerMemory::read(address, data, length) ? 0 : -EFAULT;
}

long Request::writeCaller(uintptr_t address, const void* data, size_t length) {
    return detail::CallerMemory::write(address, data, length) ? 0 : -EFAULT;
}

}  // namespace camdev
