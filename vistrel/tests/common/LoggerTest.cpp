// The process logger: system-log identity, message framing, levels, item streams.
#include <syslog.h>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "TestLogger.h"
#include "common/Common.h"
#include "common/log/EmbraLogger.h"
#include "common/log/LoggerCreater.h"
#include "common/log/LoggerItemStream.h"

using namespace Corvane;
using Corvane::Testing::SyslogCapture;

namespace {

// safeDeref throws NullDereferenceException instead of dereferencing when no logger is installed,
// as MissingLoggerIsANullDereference relies on.
Logger& processLogger() {
    return safeDeref(LoggerCreater::getLogger()->get());
}

// Each test starts with a test logger initialised as "CamApp", whose output and system-log state
// are read back through SyslogCapture.
class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override { Testing::installTestLogger("CamApp"); }
};

TEST_F(LoggerTest, InitOpensTheSystemLogUnderTheNameAndAnnouncesTheStart) {
    SyslogCapture::clear();
    // This replaces the CamApp logger; its closing line is then dropped by clearMessages, so only
    // init's own output is counted.
    LoggerCreater::createLogger(LoggerCreater::Syslog);
    SyslogCapture::clearMessages();
    processLogger().init("Vistrel");

    const auto state = SyslogCapture::snapshot();
    EXPECT_TRUE(state.opened);
    EXPECT_EQ("Vistrel", state.identity);
    EXPECT_EQ(LOG_CONS | LOG_PID, state.options);
    // The literal 3 pins the combined flag value as well as the named flags.
    EXPECT_EQ(3, state.options);
    EXPECT_EQ(LOG_USER, state.facility);
    ASSERT_EQ(1u, state.messages.size());
    EXPECT_EQ("Vistrel is starting.", state.messages[0].text);
    EXPECT_EQ(LOG_INFO, state.messages[0].priority);
}

// The file and line given to write, with the full message text expected from them.
struct LocationCase {
    const char* file;
    int32_t line;
    const char* expected;
};

class LoggerLocationTest : public LoggerTest, public ::testing::WithParamInterface<LocationCase> {};

TEST_P(LoggerLocationTest, LocationPrefixesTheMessageOnlyWhenGiven) {
    const LocationCase& c = GetParam();
    processLogger().write(Logger::WARNING, c.file, c.line, "text");
    const auto messages = SyslogCapture::messages();
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ(c.expected, messages[0].text);
    EXPECT_EQ(LOG_WARNING, messages[0].priority);
}

INSTANTIATE_TEST_SUITE_P(
    Framing, LoggerLocationTest,
    ::testing::Values(LocationCase{"Detector.cpp", 12, "Detector.cpp at 12: text"},
                      LocationCase{nullptr, 12, " at 12: text"}, LocationCase{nullptr, -1, "text"},
                      LocationCase{"Detector.cpp", -1, "Detector.cpp at -1: text"}));

TEST_F(LoggerTest, WriteWithoutLocationSendsTheBareText) {
    processLogger().write(Logger::DEBUG, "plain");
    const auto messages = SyslogCapture::messages();
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ("plain", messages[0].text);
    EXPECT_EQ(LOG_DEBUG, messages[0].priority);
}

// The text is passed as data, not as a printf format, so %s, %n and %d reach the log unchanged.
TEST_F(LoggerTest, PercentSignsAreNeverReadAsFormat) {
    processLogger().write(Logger::ERROR, "100% done %s %n %d");
    ASSERT_EQ(1u, SyslogCapture::messages().size());
    EXPECT_EQ("100% done %s %n %d", SyslogCapture::messages()[0].text);
}

// A second init throws InvalidInitException and keeps the identity. Replacing the logger
// afterwards logs the closing line under the first name.
TEST_F(LoggerTest, SecondInitIsRefusedAndTheFirstNameStays) {
    try {
        processLogger().init("Other");
        FAIL() << "second init accepted";
    } catch (const Logger::InvalidInitException& e) {
        EXPECT_STREQ("Application name cannot change.", e.what());
    }
    EXPECT_EQ("CamApp", SyslogCapture::snapshot().identity);
    LoggerCreater::createLogger(LoggerCreater::Syslog);
    EXPECT_EQ((std::vector<std::string>{"CamApp is closing."}), SyslogCapture::texts());
}

// An empty name throws yet leaves the logger uninitialised, so a later real init still succeeds.
TEST_F(LoggerTest, EmptyApplicationNameIsRefused) {
    EmbraLogger logger;
    try {
        logger.init("");
        FAIL() << "empty name accepted";
    } catch (const Logger::InvalidInitException& e) {
        EXPECT_STREQ("Application name cannot be empty.", e.what());
    }
    // Still not initialised, and a real name can still be given.
    EXPECT_THROW(logger.write(Logger::INFO, "x"), Logger::NotInitException);
    EXPECT_NO_THROW(logger.init("Later"));
}

TEST_F(LoggerTest, WriteBeforeInitThrows) {
    EmbraLogger logger;
    try {
        logger.write(Logger::INFO, nullptr, 3, "x");
        FAIL() << "write before init accepted";
    } catch (const Logger::NotInitException& e) {
        EXPECT_STREQ("EmbraLogger is not initialized.", e.what());
    }
    EXPECT_THROW(logger.write(Logger::INFO, "x"), Logger::NotInitException);
}

// createLogger destroys the previous logger, which writes "<name> is closing." and closes the
// system log once. The new logger must be initialised before it can write.
TEST_F(LoggerTest, ReplacingTheLoggerClosesTheOldOne) {
    const int closedBefore = SyslogCapture::snapshot().closeCount;
    LoggerCreater::createLogger(LoggerCreater::Syslog);
    const auto state = SyslogCapture::snapshot();
    EXPECT_EQ((std::vector<std::string>{"CamApp is closing."}), SyslogCapture::texts());
    EXPECT_EQ(closedBefore + 1, state.closeCount);
    // The new logger is not initialised yet.
    EXPECT_THROW(processLogger().write(Logger::INFO, "x"), Logger::NotInitException);
}

// An uninitialised logger still writes its closing line when destroyed, with nothing before " is
// closing.".
TEST_F(LoggerTest, LoggerNeverInitialisedClosesWithAnEmptyName) {
    { EmbraLogger logger; }
    EXPECT_EQ((std::vector<std::string>{" is closing."}), SyslogCapture::texts());
}

// LoggerType value 1 is refused, and the exception leaves the current logger in place and working.
TEST_F(LoggerTest, UnsupportedLoggerTypeIsRefused) {
    try {
        LoggerCreater::createLogger(static_cast<LoggerCreater::LoggerType>(1));
        FAIL() << "type 1 accepted";
    } catch (const LoggerCreater::UnsupportedTypeException& e) {
        EXPECT_STREQ("Unsupported Logger type.", e.what());
    }
    // The logger in place is untouched.
    processLogger().write(Logger::INFO, "still here");
    EXPECT_EQ((std::vector<std::string>{"still here"}), SyslogCapture::texts());
}

TEST_F(LoggerTest, MissingLoggerIsANullDereference) {
    // Resetting the holder leaves a null logger. safeDeref then throws before any item stream
    // exists, so nothing is written.
    LoggerCreater::getLogger()->reset();
    SyslogCapture::clearMessages();
    try {
        LoggerItemStream(safeDeref(LoggerCreater::getLogger()->get()), Logger::ERROR) << "x";
        FAIL() << "no exception";
    } catch (const NullDereferenceException& e) {
        EXPECT_STREQ("Dereferencing a null pointer.", e.what());
    }
    EXPECT_TRUE(SyslogCapture::messages().empty());
}

// One level's expected syslog priority, name and ANSI colour escape.
struct LevelCase {
    Logger::Level level;
    int priority;
    const char* text;
    const char* colour;
};

// EMERG, ALERT and CRITICAL share one colour, and NOTICE and INFO share another.
TEST(EmbraLoggerLevels, EveryLevelMapsToItsPriorityTextAndColour) {
    const LevelCase cases[] = {
        {Logger::EMERG, LOG_EMERG, "EMERG", "\033[95m"},
        {Logger::ALERT, LOG_ALERT, "ALERT", "\033[95m"},
        {Logger::CRITICAL, LOG_CRIT, "CRITICAL", "\033[95m"},
        {Logger::ERROR, LOG_ERR, "ERROR", "\033[91m"},
        {Logger::WARNING, LOG_WARNING, "WARNING", "\033[93m"},
        {Logger::NOTICE, LOG_NOTICE, "NOTICE", "\033[97m"},
        {Logger::INFO, LOG_INFO, "INFO", "\033[97m"},
        {Logger::DEBUG, LOG_DEBUG, "DEBUG", "\033[90m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.priority, EmbraLogger::getSyslogLogLevel(c.level));
        EXPECT_EQ(c.text, EmbraLogger::getLogLevelString(c.level));
        EXPECT_EQ(c.colour, EmbraLogger::getLogLevelColor(c.level));
    }
}

// Each of the three lookups refuses -1, 8 and 100 with InvalidLogLevelException naming the number,
// e.g. "Unsupported log level: 8".
TEST(EmbraLoggerLevels, LevelsOutsideTheRangeAreRefused) {
    for (int value : {-1, 8, 100}) {
        const auto level = static_cast<Logger::Level>(value);
        const std::string expected = "Unsupported log level: " + std::to_string(value);
        for (int operation = 0; operation < 3; ++operation) {
            try {
                if (operation == 0) {
                    EmbraLogger::getSyslogLogLevel(level);
                } else if (operation == 1) {
                    EmbraLogger::getLogLevelString(level);
                } else {
                    EmbraLogger::getLogLevelColor(level);
                }
                ADD_FAILURE() << "level " << value << " accepted by operation " << operation;
            } catch (const Logger::InvalidLogLevelException& e) {
                EXPECT_EQ(expected, e.what());
            }
        }
    }
}

// Streamed pieces are buffered with nothing sent. A single write, with the location prefix,
// happens when the item stream is destroyed.
TEST_F(LoggerTest, ItemStreamWritesTheComposedMessageOnceWhenItEnds) {
    {
        LoggerItemStream item(processLogger(), Logger::NOTICE, "Video.cpp", 40);
        item << "fps=" << 3 << ' ' << 1.5 << " ok";
        EXPECT_TRUE(SyslogCapture::messages().empty());
    }
    const auto messages = SyslogCapture::messages();
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ("Video.cpp at 40: fps=3 1.5 ok", messages[0].text);
    EXPECT_EQ(LOG_NOTICE, messages[0].priority);
}

TEST_F(LoggerTest, ItemStreamDefaultsToErrorWithoutLocation) {
    // The one-argument form uses ERROR and no location, so the text goes out bare at LOG_ERR.
    LoggerItemStream(processLogger()) << "defaults";
    const auto messages = SyslogCapture::messages();
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ("defaults", messages[0].text);
    EXPECT_EQ(LOG_ERR, messages[0].priority);
}

// finish writes at once; after it the destructor adds no second message.
TEST_F(LoggerTest, FinishedItemStreamWritesNothingMoreWhenItEnds) {
    {
        LoggerItemStream item(processLogger(), Logger::INFO);
        item << "once";
        item.finish();
        EXPECT_EQ(1u, SyslogCapture::messages().size());
    }
    EXPECT_EQ((std::vector<std::string>{"once"}), SyslogCapture::texts());
}

// Moving carries the buffered text, level and location to the target. The target writes "first
// second" once, and the moved-from source writes nothing when it ends.
TEST_F(LoggerTest, MovedItemStreamWritesOnlyThroughTheNewOne) {
    {
        LoggerItemStream source(processLogger(), Logger::WARNING, "a.cpp", 7);
        source << "first ";
        {
            LoggerItemStream target(std::move(source));
            target << "second";
        }
        EXPECT_EQ((std::vector<std::string>{"a.cpp at 7: first second"}), SyslogCapture::texts());
        EXPECT_EQ(LOG_WARNING, SyslogCapture::messages()[0].priority);
    }
    EXPECT_EQ(1u, SyslogCapture::messages().size());
}

// The write fails inside the destructor; if that failure escaped, std::terminate would end the
// process. Instead the lost text and the error message go to stderr.
TEST_F(LoggerTest, ItemStreamEndingOnAFailingLoggerDoesNotEndTheProcess) {
    EmbraLogger notInitialised;
    ::testing::internal::CaptureStderr();
    { LoggerItemStream(notInitialised, Logger::ERROR) << "lost line"; }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("lost line")) << err;
    EXPECT_NE(std::string::npos, err.find("EmbraLogger is not initialized.")) << err;
}

// Runs at exit inside the death-test child and prints the captured log to stderr, where
// EXPECT_EXIT matches it against its pattern.
void printCapturedLog() {
    for (const std::string& text : SyslogCapture::texts()) {
        std::fprintf(stderr, "[%s]\n", text.c_str());
    }
    std::fprintf(stderr, "closelog calls: %d\n", SyslogCapture::snapshot().closeCount);
}

// The process logger writes its closing line and closes the system log when the process exits.
TEST(LoggerAtExit, ClosingLineIsWrittenWhenTheProcessExits) {
    // The threadsafe style re-executes the test binary for the death test instead of only forking
    // the current process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit handlers run in reverse order of registration, so printCapturedLog is registered before
    // the logger is installed. The expected output must then end with the closing line and exactly
    // one closelog call.
    EXPECT_EXIT(
        {
            SyslogCapture::clear();
            std::atexit(&printCapturedLog);  // runs after the logger's own exit handler
            Testing::installTestLogger("ExitingApp");
            processLogger().write(Logger::INFO, "last words");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "\\[last words\\]\n\\[ExitingApp is closing.\\]\ncloselog calls: 1");
}

}  // namespace
