// The log of every served call: bounded records in memory, optionally a file with one line per
// call, and the observers a test hooks on it.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "camdev/Simulator.h"

namespace camdev::detail {

class CallLog {
public:
    CallLog() = default;
    ~CallLog();
    CallLog(const CallLog&) = delete;
    CallLog& operator=(const CallLog&) = delete;

    // Forgets every record and observer, then keeps at most `limit` records (0: no limit) and
    // appends each one to `file` unless it is empty.
    void reset(size_t limit, const std::string& file);

    // Numbers the record, keeps it, writes its line and calls the observers; errno is kept.
    void record(CallRecord call);

    std::vector<CallRecord> all() const { return {calls_.begin(), calls_.end()}; }
    // Only the ioctl records of one request number.
    std::vector<CallRecord> requests(unsigned long request) const;
    void clear() { calls_.clear(); }

    int addObserver(Simulator::Observer observer);
    void removeObserver(int id) { observers_.erase(id); }

private:
    void closeFile();

    std::deque<CallRecord> calls_;
    size_t limit_ = 0;
    uint64_t nextSequence_ = 1;
    int fileFd_ = -1;
    std::map<int, Simulator::Observer> observers_;
    int nextObserver_ = 1;
};

}  // namespace camdev::detail
