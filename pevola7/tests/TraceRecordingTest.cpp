// The plug-in's tracepoint recorded by a real LTTng session: the event with its fields when the
// session enables it, nothing when it does not.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

struct Recording {
    // -1 when `popen` fails; otherwise `pclose`'s wait status, which is 0 only when the script
    // exited with 0.
    int status = -1;
    std::string text;  // the program's output, then the trace as text
};

class TraceRecordingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Under emulation every test here is skipped; `work_` then stays empty, so TearDown
        // removes nothing.
        if (std::getenv("CAMSOFT_UNDER_EMULATION")) {
            GTEST_SKIP() << "Debian's lttng-tools has only a 64-bit consumer daemon: a 32-bit "
                            "program's events cannot be recorded here";
        }
        char pattern[] = "/tmp/pevola7-trace-XXXXXX";
        // `mkdtemp` replaces the X's in place, so `pattern` now names the created directory.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        work_ = pattern;
    }
    void TearDown() override {
        if (!work_.empty()) {
            std::filesystem::remove_all(work_);
        }
    }

    Recording record(const std::string& event, const std::string& arguments) {
        // The script and emitter paths come from the build; the arguments are unquoted, so the
        // shell splits them into the emitter's five words, and `2>&1` gathers both streams into
        // the text.
        std::string command = std::string("sh ") + RECORD_TRACE_SCRIPT + " " + work_ + " " + event +
                              " " + TRACE_EMITTER_PATH + " " + arguments + " 2>&1";
        Recording recording;
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) {
            return recording;
        }
        char chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0) {
            recording.text.append(chunk, n);
        }
        recording.status = pclose(pipe);
        return recording;
    }

    std::string work_;
};

TEST_F(TraceRecordingTest, RecordsProcessStatsWithItsFieldsWhenEnabled) {
    // Arguments are zone, frame, seconds, microseconds and dummy, so 1 77 5 20 9 must appear as
    // zone 1, frame 77, 5 s, 20 µs and dummy 9 in the trace's own field order.
    Recording recording = record("lumara_pevola_7:process_stats", "1 77 5 20 9");
    ASSERT_EQ(recording.status, 0) << recording.text;
    EXPECT_NE(recording.text.find("emitted"), std::string::npos) << recording.text;
    EXPECT_NE(recording.text.find("lumara_pevola_7:process_stats: "), std::string::npos)
        << recording.text;
    EXPECT_NE(recording.text.find(
                  "{ zone = 1, timestamp_sec = 5, timestamp_usec = 20, frame = 77, dummy = 9 }"),
              std::string::npos)
        << recording.text;
}

TEST_F(TraceRecordingTest, RecordsNothingWhenTheEventIsNotEnabled) {
    // With "-" as the event, no trace line may appear, while "emitted" still proves the emitter
    // ran.
    Recording recording = record("-", "0 1 2 3 4");
    ASSERT_EQ(recording.status, 0) << recording.text;
    EXPECT_NE(recording.text.find("emitted"), std::string::npos) << recording.text;
    EXPECT_EQ(recording.text.find("lumara_pevola_7"), std::string::npos) << recording.text;
}

}  // namespace
