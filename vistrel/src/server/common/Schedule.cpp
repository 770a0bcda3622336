// Weekly operating schedule.
#include "common/Schedule.h"

#include <ctime>
#include <stdexcept>

#include <boost/throw_exception.hpp>

#include "common/Common.h"
#include "common/StringUtility.h"
#include "common/log/LoggerCreater.h"
#include "common/log/LoggerItemStream.h"

namespace Corvane {

namespace {

// Example: "08:30:15" gives 8 * 3600 + 30 * 60 + 15 = 30615. Fewer than three fields throws
// std::invalid_argument, std::stoi throws for a non-numeric field, and fields after the third are
// ignored.
int64_t secondsOfDay(const std::string& time) {
    // Empty fields vanish in the split, so "12::00:00" still reads as 12:00:00.
    const auto fields = StringUtility::split(time, {":"});
    if (fields.size() < 3) {
        BOOST_THROW_EXCEPTION(std::invalid_argument("stoi"));
    }
    return static_cast<int64_t>(std::stoi(fields[0])) * 3600 +
           static_cast<int64_t>(std::stoi(fields[1])) * 60 + std::stoi(fields[2]);
}

// Pads 0 to 9 with a leading zero (7 becomes "07"), so the text takes the two-digit HH:MM:SS form
// of the stored times.
std::string twoDigits(int value) {
    std::string text = std::to_string(value);
    return text.size() < 2 ? "0" + text : text;
}

}  // namespace

Schedule::Schedule() {
    init();
}

void Schedule::init() {
    for (auto& day : periods_) {
        for (auto& period : day) {
            period.start.clear();
            period.end.clear();
        }
    }
}

void Schedule::updateScheduleTime(int day, int period, const std::string& item,
                                  const std::string& time) {
    // at() throws std::out_of_range for a day outside 0 to 6 or a period outside 0 to 2.
    if (item == "StartTime") {
        periods_.at(day).at(period).start = time;
    } else if (item == "EndTime") {
        periods_.at(day).at(period).end = time;
    } else {
        // An unknown item changes nothing and is only logged; safeDeref throws if no logger exists
        // yet.
        LoggerItemStream(safeDeref(LoggerCreater::getLogger()->get()), Logger::ERROR)
            << "Invalid item string: " << item;
    }
}

bool Schedule::isValid(TimePoint t) const {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(t));
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) {
        return false;
    }
    // Times are compared as text, which orders them as times only while both sides are two-digit
    // HH:MM:SS, e.g. "09:05:00" < "17:30:00".
    const std::string now =
        twoDigits(local.tm_hour) + ":" + twoDigits(local.tm_min) + ":" + twoDigits(local.tm_sec);
    // tm_wday counts Sunday as 0; this maps Sunday to 6 and Monday to 0, the order periods_ uses.
    const int weekday = local.tm_wday == 0 ? 6 : local.tm_wday - 1;
    for (const Period& period : periods_[weekday]) {
        if (!period.start.empty() && !period.end.empty() && period.start <= now &&
            now <= period.end) {
            return true;
        }
    }
    return false;
}

std::vector<uint32_t> Schedule::getRunningTime() const {
    std::vector<uint32_t> running(DAYS, 0);
    for (int day = 0; day < DAYS; ++day) {
        for (const Period& period : periods_[day]) {
            if (period.start.empty() || period.end.empty()) {
                continue;
            }
            // A reversed period adds its negative length, wrapping in the unsigned sum.
            const int64_t difference = secondsOfDay(period.end) - secondsOfDay(period.start);
            // Example: 08:00:00 to 17:30:00 adds 63000 - 28800 = 34200 seconds. Malformed time
            // text throws from secondsOfDay.
            running[day] += static_cast<uint32_t>(difference);
        }
    }
    return running;
}

}  // namespace Corvane
