// Weekly operating schedule: up to three periods a day, each a start and end time "HH:MM:SS".
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace Corvane {

class Schedule {
public:
    static constexpr int DAYS = 7;
    static constexpr int PERIODS = 3;

    using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

    Schedule();

    // Clears every time; an empty text means "not set".
    void init();
    // item is "StartTime" or "EndTime"; day 0 is Monday. The caller keeps day and period in range.
    void updateScheduleTime(int day, int period, const std::string& item, const std::string& time);
    // True when t, in local time, lies within one of its weekday's periods (ends included).
    bool isValid(TimePoint t) const;
    // Seconds covered by each day's complete periods, Monday first.
    std::vector<uint32_t> getRunningTime() const;

private:
    struct Period {
        std::string start;
        std::string end;
    };

    std::array<std::array<Period, PERIODS>, DAYS> periods_;
};

}  // namespace Corvane
