// The table of request handlers and its process-wide instance.
#include <cstdio>
#include <cstdlib>

#include "camdev/Request.h"

namespace camdev {

// These are the bytes copied in from the caller per call. Value mode copies none, because the
// argument is the value itself. Otherwise the entry's explicit size is used, or
// requestSize(number) when that size is 0.
size_t RequestEntry::recordSize() const {
    switch (mode) {
        case ArgumentMode::value:
            return 0;
        case ArgumentMode::pointer:
            return size != 0 ? size : requestSize(number);
        case ArgumentMode::automatic:
            return size != 0 ? size : requestSize(number);
    }
    // Reached only when mode is none of the three cases above.
    return 0;
}

bool RequestTable::add(RequestEntry entry) {
    // Because handlerless entries are rejected, find never returns an entry that a dispatcher
    // cannot call.
    if (!entry.handler) {
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    auto key = std::make_pair(entry.kind, entry.number);
    // emplace never overwrites: a second entry for the same kind and number returns false, and the
    // first entry stays.
    return entries_.emplace(key, std::move(entry)).second;
}

bool RequestTable::remove(DeviceKind kind, unsigned long number) {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.erase(std::make_pair(kind, number)) == 1;
}

bool RequestTable::find(DeviceKind kind, unsigned long number, RequestEntry& out) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = entries_.find(std::make_pair(kind, number));
    if (found == entries_.end()) {
        return false;
    }
    // The entry is copied out under the lock, so the caller can run the handler after the lock is
    // released.
    out = found->second;
    return true;
}

size_t RequestTable::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

RequestTable& requestTable() {
    // Never destroyed: handler files register from static initialisers in any order, and calls
    // may still arrive while the process exits.
    static RequestTable* table = new RequestTable;
    return *table;
}

RequestRegistration::RequestRegistration(RequestEntry entry) {
    // These are copied before entry is moved into the table, because the message below still needs
    // them afterwards.
    const unsigned long number = entry.number;
    const std::string name = entry.name;
    const DeviceKind kind = entry.kind;
    if (!requestTable().add(std::move(entry))) {
        std::fprintf(stderr,
                     "camdev: request %s (0x%08lx) for %s registered twice or without a "
                     "handler\n",
                     name.c_str(), number, DeviceId{kind, 0}.name().c_str());
        std::abort();
    }
}

}  // namespace camdev
