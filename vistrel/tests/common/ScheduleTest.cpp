// Schedule: weekly periods, local-time matching and daily running time.
#include <syslog.h>

#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include <gtest/gtest.h>

#include "TestLogger.h"
#include "common/Schedule.h"

using namespace Corvane;
using Corvane::Testing::SyslogCapture;

namespace {

// Row numbers of the week as the schedule uses them, Monday 0 to Sunday 6; getRunningTime() lists
// the days in this order.
constexpr int MONDAY = 0;
constexpr int TUESDAY = 1;
constexpr int SATURDAY = 5;
constexpr int SUNDAY = 6;

// 2026-12-07 was a Monday; day 0 of the week below.
Schedule::TimePoint utc(int dayOfWeek, int hour, int minute, int second, int micro = 0) {
    // timegm reads the fields as UTC whatever TZ says, and tm_mday = 7 + dayOfWeek steps through
    // one Monday-to-Sunday week, so each point is a fixed instant.
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 11;
    tm.tm_mday = 7 + dayOfWeek;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    const std::time_t seconds = timegm(&tm);
    return Schedule::TimePoint(std::chrono::seconds(seconds) + std::chrono::microseconds(micro));
}

class ScheduleTest : public ::testing::Test {
protected:
    // TZ is saved and then forced to UTC0 so local time equals the utc() values; TearDown puts
    // back the saved value or removes TZ, and tzset makes the C library reread it.
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        hadTz_ = tz != nullptr;
        savedTz_ = hadTz_ ? tz : "";
        setTimeZone("UTC0");
        Testing::installTestLogger();
    }
    void TearDown() override {
        if (hadTz_) {
            ::setenv("TZ", savedTz_.c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    static void setTimeZone(const char* tz) {
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    // A period counts only when both its StartTime and its EndTime are set, so tests set the pair
    // together.
    void set(int day, int period, const std::string& start, const std::string& end) {
        schedule_.updateScheduleTime(day, period, "StartTime", start);
        schedule_.updateScheduleTime(day, period, "EndTime", end);
    }

    Schedule schedule_;

private:
    bool hadTz_ = false;
    std::string savedTz_;
};

TEST_F(ScheduleTest, FreshScheduleRunsNever) {
    EXPECT_EQ(std::vector<uint32_t>(7, 0), schedule_.getRunningTime());
    EXPECT_FALSE(schedule_.isValid(utc(MONDAY, 12, 0, 0)));
}

TEST_F(ScheduleTest, PeriodIncludesBothEnds) {
    set(MONDAY, 0, "08:00:00", "17:30:00");
    // 08:00:00 to 17:30:00 is 9.5 h, i.e. 34200 s: end minus start, with no extra second although
    // both ends match.
    EXPECT_EQ((std::vector<uint32_t>{34200, 0, 0, 0, 0, 0, 0}), schedule_.getRunningTime());
    const std::pair<Schedule::TimePoint, bool> cases[] = {
        {utc(MONDAY, 7, 59, 59), false},        {utc(MONDAY, 8, 0, 0), true},
        {utc(MONDAY, 12, 0, 0), true},          {utc(MONDAY, 17, 30, 0), true},
        {utc(MONDAY, 17, 30, 0, 999999), true},  // whole seconds only
        {utc(MONDAY, 17, 30, 1), false},        {utc(TUESDAY, 12, 0, 0), false},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        EXPECT_EQ(cases[i].second, schedule_.isValid(cases[i].first)) << "case " << i;
    }
}

TEST_F(ScheduleTest, SundayIsTheSeventhRowAndSaturdayTheSixth) {
    set(SUNDAY, 2, "00:00:00", "23:59:59");
    EXPECT_TRUE(schedule_.isValid(utc(SUNDAY, 10, 0, 0)));
    EXPECT_FALSE(schedule_.isValid(utc(SATURDAY, 10, 0, 0)));
    EXPECT_FALSE(schedule_.isValid(utc(MONDAY, 10, 0, 0)));
    set(SATURDAY, 0, "09:00:00", "10:00:00");
    EXPECT_TRUE(schedule_.isValid(utc(SATURDAY, 10, 0, 0)));
    // Saturday 09:00–10:00 gives 3600 s at index 5; Sunday 00:00:00–23:59:59 gives 86399 s at
    // index 6.
    EXPECT_EQ((std::vector<uint32_t>{0, 0, 0, 0, 0, 3600, 86399}), schedule_.getRunningTime());
}

TEST_F(ScheduleTest, LocalTimeDecidesTheDayAndTheHour) {
    set(MONDAY, 0, "08:00:00", "09:00:00");
    setTimeZone("XST-9");  // nine hours east of UTC
    // Sunday 23:30 UTC is Monday 08:30 there.
    EXPECT_TRUE(schedule_.isValid(utc(SUNDAY, 23, 30, 0)));
    // In that zone, Monday 08:30 UTC is 17:30 local on Monday, which lies outside the 08:00–09:00
    // period.
    EXPECT_FALSE(schedule_.isValid(utc(MONDAY, 8, 30, 0)));
}

TEST_F(ScheduleTest, IncompletePeriodIsIgnored) {
    schedule_.updateScheduleTime(MONDAY, 0, "StartTime", "08:00:00");
    schedule_.updateScheduleTime(TUESDAY, 1, "EndTime", "09:00:00");
    // The Monday period lacks an end and the Tuesday one a start, so neither adds time nor
    // matches.
    EXPECT_EQ(std::vector<uint32_t>(7, 0), schedule_.getRunningTime());
    EXPECT_FALSE(schedule_.isValid(utc(MONDAY, 8, 30, 0)));
    EXPECT_FALSE(schedule_.isValid(utc(TUESDAY, 8, 30, 0)));
}

TEST_F(ScheduleTest, PeriodsOfADayAddUpAndAnyOfThemMatches) {
    set(TUESDAY, 0, "01:00:00", "02:00:00");
    set(TUESDAY, 1, "03:00:00", "03:00:30");
    set(TUESDAY, 2, "22:00:00", "23:00:00");
    // Two full hours plus 30 s: 3600 + 30 + 3600 = 7230.
    EXPECT_EQ(3600u + 30u + 3600u, schedule_.getRunningTime()[TUESDAY]);
    EXPECT_TRUE(schedule_.isValid(utc(TUESDAY, 3, 0, 15)));
    EXPECT_TRUE(schedule_.isValid(utc(TUESDAY, 22, 59, 0)));
    EXPECT_FALSE(schedule_.isValid(utc(TUESDAY, 2, 30, 0)));
}

TEST_F(ScheduleTest, ReversedPeriodNeverMatchesAndWrapsTheSum) {
    set(MONDAY, 0, "17:00:00", "08:00:00");
    EXPECT_FALSE(schedule_.isValid(utc(MONDAY, 20, 0, 0)));
    EXPECT_FALSE(schedule_.isValid(utc(MONDAY, 7, 0, 0)));
    // 08:00 minus 17:00 is -32400 s, which wraps in uint32_t to 4294934896; adding the next
    // period's 36000 s wraps back to 3600.
    EXPECT_EQ(static_cast<uint32_t>(-32400), schedule_.getRunningTime()[MONDAY]);
    set(MONDAY, 1, "00:00:00", "10:00:00");
    EXPECT_EQ(3600u, schedule_.getRunningTime()[MONDAY]);
}

TEST_F(ScheduleTest, EmptyFieldsVanishSoADoubledColonStillReads) {
    set(MONDAY, 0, "12::00:00", "13:00:00");
    // The time text is split on ':' with empty pieces dropped, so "12::00:00" reads as 12, 00, 00
    // and the period lasts one hour.
    EXPECT_EQ(3600u, schedule_.getRunningTime()[MONDAY]);
}

TEST_F(ScheduleTest, TimeTextsThatDoNotReadAsThreeNumbersAreRefused) {
    for (const std::string bad : {"12:00", "12", ":", "aa:00:00", "12:bb:00"}) {
        SCOPED_TRACE(bad);
        // init() clears the previous iteration's bad period so each text is tested alone.
        schedule_.init();
        set(MONDAY, 0, "08:00:00", bad);
        try {
            // Summing the running time lets std::stoi's std::invalid_argument escape, and its
            // what() is "stoi". isValid() on the same data does not throw.
            schedule_.getRunningTime();
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ("stoi", e.what());
        }
        EXPECT_NO_THROW(schedule_.isValid(utc(MONDAY, 9, 0, 0)));
    }
}

TEST_F(ScheduleTest, UnknownItemIsLoggedAndChangesNothing) {
    schedule_.updateScheduleTime(MONDAY, 0, "StartTime", "08:00:00");
    // "Endtime" differs from "EndTime" only in case. It is logged once at LOG_ERR and the period
    // keeps no end, so Monday still counts 0 s.
    schedule_.updateScheduleTime(MONDAY, 0, "Endtime", "09:00:00");
    const auto messages = SyslogCapture::messages();
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ("Invalid item string: Endtime", messages[0].text);
    EXPECT_EQ(LOG_ERR, messages[0].priority);
    EXPECT_EQ(0u, schedule_.getRunningTime()[MONDAY]);
}

TEST_F(ScheduleTest, InitClearsEveryPeriod) {
    set(MONDAY, 0, "08:00:00", "09:00:00");
    set(SUNDAY, 2, "08:00:00", "09:00:00");
    schedule_.init();
    EXPECT_EQ(std::vector<uint32_t>(7, 0), schedule_.getRunningTime());
    EXPECT_FALSE(schedule_.isValid(utc(SUNDAY, 8, 30, 0)));
}

}  // namespace
