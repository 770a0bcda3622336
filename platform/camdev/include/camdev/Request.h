// The request dispatcher's handler side: what a handler sees of one ioctl, and the table that
// handler files add their requests to while the library loads.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "camdev/Device.h"
#include "camdev/Types.h"

namespace camdev {

// How the ioctl argument reaches the handler.
enum class ArgumentMode {
    // A pointer when the request number encodes a size, the plain value when it encodes none.
    automatic,
    // A pointer to a record: the record is copied in before the handler runs and the bytes the
    // handler changed are copied back after it succeeded, like copy_from_user/copy_to_user.
    pointer,
    // The argument itself is the value (requests whose number encodes a size they do not use).
    value,
};

// Thrown by Request::getCaller/putCaller when the caller's memory cannot be accessed; the
// caller of the ioctl sees -1/EFAULT, as from a kernel.
class CallerFault : public std::runtime_error {
public:
    explicit CallerFault(uintptr_t address)
        : std::runtime_error("caller memory not accessible"), address_(address) {}
    uintptr_t address() const { return address_; }

private:
    uintptr_t address_;
};

class Request {
public:
    Request(Device& device, OpenFile& file, unsigned long number, uintptr_t argument,
            std::vector<uint8_t>* bytes)
        : device_(device), file_(file), number_(number), argument_(argument), bytes_(bytes) {}

    Device& device() { return device_; }
    OpenFile& file() { return file_; }
    unsigned long number() const { return number_; }
    // The raw argument: the value for value requests, the caller's address for pointer ones.
    uintptr_t argument() const { return argument_; }

    bool hasRecord() const { return bytes_ != nullptr; }
    // The copied-in record of a pointer request; throws std::logic_error for value requests.
    std::vector<uint8_t>& record() {
        if (!bytes_) {
            throw std::logic_error("request passes a value, not a record");
        }
        return *bytes_;
    }
    // Reads or writes a field of the record; throws std::out_of_range outside the record.
    template <class T>
    T get(size_t offset = 0) {
        static_assert(std::is_trivially_copyable_v<T>);
        T value;
        std::memcpy(&value, field(offset, sizeof(T)), sizeof(T));
        return value;
    }
    template <class T>
    void put(const T& value, size_t offset = 0) {
        static_assert(std::is_trivially_copyable_v<T>);
        std::memcpy(field(offset, sizeof(T)), &value, sizeof(T));
    }

    // Caller memory beyond the record, at an address the record carries (a buffer the caller
    // points the driver at), copied the way the record is. 0, or -EFAULT when any byte of
    // [address, address + length) cannot be read (written), as a handler returns it. A failed
    // write may have written part of the range, as copy_to_user does.
    long readCaller(uintptr_t address, void* data, size_t length);
    long writeCaller(uintptr_t address, const void* data, size_t length);
    // The same for one value; throw CallerFault (the caller sees EFAULT).
    template <class T>
    T getCaller(uintptr_t address) {
        static_assert(std::is_trivially_copyable_v<T>);
        T value;
        if (readCaller(address, &value, sizeof(T)) != 0) {
            throw CallerFault(address);
        }
        return value;
    }
    template <class T>
    void putCaller(uintptr_t address, const T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        if (writeCaller(address, &value, sizeof(T)) != 0) {
            throw CallerFault(address);
        }
    }

private:
    uint8_t* field(size_t offset, size_t length) {
        auto& bytes = record();
        if (offset > bytes.size() || length > bytes.size() - offset) {
            throw std::out_of_range("field outside the request record");
        }
        return bytes.data() + offset;
    }

    Device& device_;
    OpenFile& file_;
    unsigned long number_;
    uintptr_t argument_;
    std::vector<uint8_t>* bytes_;
};

// A handler returns the ioctl's result (>= 0) or a negative errno. Handlers run one at a time
// under the simulator's lock. A CallerFault escaping a handler gives the caller -1/EFAULT; any
// other exception is reported on standard error and the caller sees -1/EIO.
using RequestHandler = std::function<long(Request&)>;

struct RequestEntry {
    DeviceKind kind = DeviceKind::cam;
    unsigned long number = 0;
    std::string name;
    RequestHandler handler;
    ArgumentMode mode = ArgumentMode::automatic;
    // Record size for pointer requests; 0 takes the size encoded in the request number.
    size_t size = 0;

    // The record size a pointer request copies, 0 for value requests.
    size_t recordSize() const;
};

// Request handlers keyed by device kind and request number.
class RequestTable {
public:
    // False (and nothing added) when the kind and number already have a handler, or the entry
    // has no handler.
    bool add(RequestEntry entry);
    bool remove(DeviceKind kind, unsigned long number);
    // Copies the entry into `out`; false when the kind and number have no handler.
    bool find(DeviceKind kind, unsigned long number, RequestEntry& out) const;
    size_t size() const;

private:
    mutable std::mutex mutex_;
    std::map<std::pair<DeviceKind, unsigned long>, RequestEntry> entries_;
};

// The process-wide table that the simulated driver dispatches through.
RequestTable& requestTable();

// Adds a handler to requestTable() from a handler file's static initialisation:
//
//     const camdev::RequestRegistration vmemFree{{camdev::DeviceKind::cam, 0x00002B23,
//                                                 "VMEM_FREE", &vmemFreeHandler}};
//
// Two handlers for the same kind and number are a build mistake: the process stops with a
// message naming the request.
class RequestRegistration {
public:
    explicit RequestRegistration(RequestEntry entry);
};

}  // namespace camdev
