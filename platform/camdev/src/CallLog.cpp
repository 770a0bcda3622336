// Call records, their text line and the call log file.
#include "CallLog.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "RealCalls.h"

namespace camdev {

namespace {

// Two lowercase hex digits per byte, high nibble first: {0x0A, 0xFF} gives "0aff", and no bytes
// give an empty string.
std::string hex(const std::vector<uint8_t>& bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t byte : bytes) {
        text += DIGITS[byte >> 4];
        text += DIGITS[byte & 0xF];
    }
    return text;
}

}  // namespace

// The numbered fields always appear and go through a 256-byte buffer, which snprintf truncates if
// they are longer. The name, in= and out= parts follow only when non-empty, so value requests and
// failed calls show no out=.
std::string CallRecord::toString() const {
    char head[256];
    std::snprintf(head, sizeof(head),
                  "%llu %s %s fd=%d request=0x%08lx argument=0x%llx offset=%llu length=%llu "
                  "result=%ld errno=%d",
                  static_cast<unsigned long long>(sequence), operationName(operation),
                  device.name().c_str(), fd, request, static_cast<unsigned long long>(argument),
                  static_cast<unsigned long long>(offset), static_cast<unsigned long long>(length),
                  result, error);
    std::string text = head;
    if (!name.empty()) {
        text += " name=" + name;
    }
    if (!input.empty()) {
        text += " in=" + hex(input);
    }
    if (!output.empty()) {
        text += " out=" + hex(output);
    }
    return text;
}

namespace detail {

CallLog::~CallLog() {
    closeFile();
}

void CallLog::closeFile() {
    if (fileFd_ >= 0) {
        real::close(fileFd_);
        fileFd_ = -1;
    }
}

// The old file is closed before the new one opens, so switching files keeps no stray descriptor.
// If the open fails, only a message goes to stderr; records are still kept in memory. The sequence
// counter is not reset, so numbers keep rising across resets.
void CallLog::reset(size_t limit, const std::string& file) {
    calls_.clear();
    observers_.clear();
    limit_ = limit;
    closeFile();
    if (!file.empty()) {
        fileFd_ = real::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fileFd_ < 0) {
            std::fprintf(stderr, "camdev: cannot write the call log %s: %s\n", file.c_str(),
                         std::strerror(errno));
        }
    }
}

// errno is saved first and restored last because the log write and the observers may change it,
// and a served call must leave the caller's errno as the call set it.
void CallLog::record(CallRecord call) {
    int savedErrno = errno;
    call.sequence = nextSequence_++;
    if (fileFd_ >= 0) {
        std::string line = call.toString() + "\n";
        // One write per line keeps lines whole when processes share the file (O_APPEND).
        ssize_t ignored = real::write(fileFd_, line.data(), line.size());
        (void)ignored;
    }
    calls_.push_back(call);
    // A limit of 0 keeps everything. With the limit at 4096, the 4097th record pushes out the
    // oldest one.
    while (limit_ != 0 && calls_.size() > limit_) {
        calls_.pop_front();
    }
    // Observers added during this loop are not called for this record.
    auto observersNow = observers_;  // an observer may remove itself
    for (auto& [id, observer] : observersNow) {
        observer(call);
    }
    errno = savedErrno;
}

// A linear scan of the kept records, returned oldest first; records already dropped by the limit
// are not found.
std::vector<CallRecord> CallLog::requests(unsigned long request) const {
    std::vector<CallRecord> found;
    for (const auto& call : calls_) {
        if (call.operation == Operation::ioctl && call.request == request) {
            found.push_back(call);
        }
    }
    return found;
}

// Ids start at 1 and are never reused. The map is ordered by id, so observers run in the order
// they were added.
int CallLog::addObserver(Simulator::Observer observer) {
    int id = nextObserver_++;
    observers_.emplace(id, std::move(observer));
    return id;
}

}  // namespace detail

}  // namespace camdev
