// The serilo program end to end: its line settings, sending, receiving, messages and exit paths.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <cstdlib>

#include "serilo_process.h"

namespace {

using serilo_test::Finished;
using serilo_test::Millis;
using serilo_test::PseudoTerminal;
using serilo_test::readFor;
using serilo_test::readUntil;
using serilo_test::RunningSerilo;
using serilo_test::runToEnd;
using serilo_test::SpawnOptions;
using serilo_test::waitForRawMode;

// Upper bound for waits that normally finish far sooner; only a slow run comes near it.
constexpr Millis LONG_WAIT(5000);

// The attributes a terminal has before serilo touches it, compared field by field.
void expectSameAttributes(const termios& actual, const termios& expected) {
    // Only the fields and control characters that applyLineSettings changes are compared, and the
    // speeds are compared through cfgetispeed and cfgetospeed.
    EXPECT_EQ(actual.c_iflag, expected.c_iflag);
    EXPECT_EQ(actual.c_oflag, expected.c_oflag);
    EXPECT_EQ(actual.c_cflag, expected.c_cflag);
    EXPECT_EQ(actual.c_lflag, expected.c_lflag);
    EXPECT_EQ(actual.c_cc[VMIN], expected.c_cc[VMIN]);
    EXPECT_EQ(actual.c_cc[VTIME], expected.c_cc[VTIME]);
    EXPECT_EQ(cfgetispeed(&actual), cfgetispeed(&expected));
    EXPECT_EQ(cfgetospeed(&actual), cfgetospeed(&expected));
}

class SeriloOnDevice : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(device_.ok());
        // The attributes from before serilo starts, the baseline that the later checks compare
        // against.
        before_ = device_.attributes();
    }
    // Starts serilo and waits until it has put the line into raw mode.
    void start(SpawnOptions options = {}) {
        serilo_ = std::make_unique<RunningSerilo>(device_.slavePath(), options);
        ASSERT_GT(serilo_->pid(), 0);
        // Writing before the settings are in place could lose bytes to TCSAFLUSH, or have them
        // handled in line mode; waiting here avoids that race.
        ASSERT_TRUE(waitForRawMode(device_, LONG_WAIT)) << "line settings never applied";
    }

    PseudoTerminal device_;
    termios before_{};
    std::unique_ptr<RunningSerilo> serilo_;
};

TEST_F(SeriloOnDevice, PutsTheLineIntoRaw8N1At115200) {
    start();
    const termios line = device_.attributes();
    const tcflag_t clearedInput =
        IGNBRK | BRKINT | IGNPAR | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXANY | IXOFF;
    EXPECT_EQ(line.c_iflag & clearedInput, 0u);
    // Masking with the complement checks that every input flag serilo does not clear is kept as it
    // was.
    EXPECT_EQ(line.c_iflag & ~clearedInput, before_.c_iflag & ~clearedInput);
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_cflag & (PARENB | CRTSCTS), 0u);
    EXPECT_EQ(line.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    EXPECT_EQ(line.c_cflag & CSTOPB, before_.c_cflag & CSTOPB) << "stop bits stay as they were";
    const tcflag_t clearedLocal = ICANON | ECHO | ISIG | IEXTEN;
    EXPECT_EQ(line.c_lflag & clearedLocal, 0u);
    EXPECT_EQ(line.c_lflag & ~clearedLocal, before_.c_lflag & ~clearedLocal);
    // The output flags are left entirely as the terminal had them.
    EXPECT_EQ(line.c_oflag, before_.c_oflag);
    EXPECT_EQ(line.c_cc[VMIN], 1);
    EXPECT_EQ(line.c_cc[VTIME], 0);
    EXPECT_EQ(cfgetispeed(&line), static_cast<speed_t>(B115200));
    EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B115200));
}

TEST_F(SeriloOnDevice, TwoTypedWordsGoOutEachWithACarriageReturn) {
    start();
    serilo_->type("hello world\n");
    // The master receives what serilo writes to the slave: each word ends in a carriage return,
    // with no newline and nothing else between the words.
    EXPECT_EQ(readUntil(device_.master(), "world\r", LONG_WAIT), "hello\rworld\r");
    // The wanted text spans the end of both lines, so the result holds both of them.
    EXPECT_EQ(serilo_->outputContaining("(5)\nSending: world (5)\n", LONG_WAIT),
              "Sending: hello (5)\nSending: world (5)\n");
}

struct LongWordCase {
    size_t length;
    std::vector<size_t> pieces;
};

class SeriloLongWords : public SeriloOnDevice,
                        public ::testing::WithParamInterface<LongWordCase> {};

// Words beyond the 63 characters the buffer holds go out in pieces, each a word of its own.
TEST_P(SeriloLongWords, GoOutInPiecesOfAtMost63Characters) {
    start();
    std::string word;
    // The letters cycle from a to z, so the pieces differ in content and the word has no
    // whitespace.
    for (size_t i = 0; i < GetParam().length; ++i) {
        word.push_back(static_cast<char>('a' + i % 26));
    }
    serilo_->type(word + " end\n");

    std::string line;
    std::string sending;
    size_t offset = 0;
    for (size_t piece : GetParam().pieces) {
        const std::string part = word.substr(offset, piece);
        line += part + "\r";
        sending += "Sending: " + part + " (" + std::to_string(piece) + ")\n";
        offset += piece;
    }
    line += "end\r";
    sending += "Sending: end (3)\n";
    EXPECT_EQ(readUntil(device_.master(), "end\r", LONG_WAIT), line);
    EXPECT_EQ(serilo_->outputContaining("end (3)\n", LONG_WAIT), sending);
}

// 63 fits exactly, as 64 minus the NUL; 64 gives 63 and 1; 126 gives two pieces of 63 and no empty
// third one; 200 gives 3 × 63 = 189 and a remainder of 11.
INSTANTIATE_TEST_SUITE_P(Lengths, SeriloLongWords,
                         ::testing::Values(LongWordCase{63, {63}}, LongWordCase{64, {63, 1}},
                                           LongWordCase{126, {63, 63}},
                                           LongWordCase{200, {63, 63, 63, 11}}));

TEST_F(SeriloOnDevice, ReceivedBytesReachStandardOutputUnchanged) {
    start();
    // Carriage return, the signal characters, flow control, literal-next, discard, erase, 8-bit
    // and NUL: the raw line hands every one of them over as data.
    const std::string received("a\rb\x03\x1a\x1c\x11\x13\x16\x0f\x7f\xff", 13);
    // The NUL is added on its own, since a literal ending "\0z" would be cut off at the NUL by the
    // const char* constructor.
    const std::string withNul = received + std::string(1, '\0') + "z\n";
    ASSERT_EQ(write(device_.master(), withNul.data(), withNul.size()),
              static_cast<ssize_t>(withNul.size()));
    EXPECT_EQ(serilo_->outputContaining("z\n", LONG_WAIT), withNul);
    // ECHO is cleared, so nothing comes back on the master.
    EXPECT_EQ(readFor(device_.master(), Millis(200)), "") << "nothing is echoed to the line";
}

TEST_F(SeriloOnDevice, StopsSendingAtTheEndOfInputAndGoesOnReceiving) {
    start();
    serilo_->type("one\n");
    serilo_->closeInput();
    // readFor rather than readUntil, so that any stray byte after "one\r" in the 700 ms would
    // show.
    EXPECT_EQ(readFor(device_.master(), Millis(700)), "one\r");
    EXPECT_EQ(serilo_->outputAfter(Millis(100)), "Sending: one (3)\n");

    // Receiving goes on after the sender thread has ended.
    ASSERT_EQ(write(device_.master(), "still here\n", 11), 11);
    EXPECT_EQ(serilo_->outputContaining("here\n", LONG_WAIT), "Sending: one (3)\nstill here\n");
}

TEST_F(SeriloOnDevice, WaitsQuietlyAfterTheLineHangsUp) {
    start();
    // Closing the master hangs up the line. The 200 ms let serilo settle into its waiting before
    // the CPU time is measured over one second, where 0.05 s is 5 %.
    device_.closeMaster();
    std::this_thread::sleep_for(Millis(200));
    const auto before = serilo_->cpuTime();
    EXPECT_EQ(serilo_->outputAfter(Millis(1000)), "")
        << "nothing is written while the line is down";
    const auto used = serilo_->cpuTime() - before;
    // A loop that retries the failing read at once burns the whole second.
    EXPECT_LT(used.count(), 0.05) << "CPU seconds used in one second after the hang-up";
}

TEST_F(SeriloOnDevice, TerminationSignalPutsTheLineBack) {
    start();
    // The handler restores the line and raises the signal again, so the process dies by SIGTERM.
    EXPECT_EQ(serilo_->stop(SIGTERM), 128 + SIGTERM);
    expectSameAttributes(device_.attributes(), before_);
}

// `serilo DEVICE | head`: the reader of standard output goes away while bytes keep arriving.
// Before SIGPIPE restored the line, the program died by it with the line left raw.
TEST_F(SeriloOnDevice, ABrokenOutputPipePutsTheLineBack) {
    SpawnOptions options;
    options.outputToPipe = true;
    serilo_ = std::make_unique<RunningSerilo>(device_.slavePath(), options);
    ASSERT_GT(serilo_->pid(), 0);
    ASSERT_TRUE(waitForRawMode(device_, LONG_WAIT));
    serilo_->closeOutputPipe();
    // More than standard output's buffer, so that the stream has to write. Once serilo has
    // ended, the rest stays in the line's buffer: the test does not wait for room there.
    fcntl(device_.master(), F_SETFL, fcntl(device_.master(), F_GETFL) | O_NONBLOCK);
    const std::string chunk(1024, 'x');
    size_t sent = 0;
    // Aims at 16 KiB, with at most 500 tries paced by 10 ms sleeps, about 5 s in all.
    for (int tries = 0; sent < 16 * chunk.size() && tries < 500; ++tries) {
        const ssize_t n = write(device_.master(), chunk.data(), chunk.size());
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else {
            std::this_thread::sleep_for(Millis(10));
        }
    }
    EXPECT_GT(sent, 8192u);
    // A signal of 0 only waits; the SIGPIPE comes from serilo's own write to the closed pipe.
    EXPECT_EQ(serilo_->stop(0), 128 + SIGPIPE);
    expectSameAttributes(device_.attributes(), before_);
}

// Each word leaves in one write of the word and its carriage return (a long word: one write
// per piece), never split into several writes or merged with the next word.
TEST_F(SeriloOnDevice, EachWordGoesOutAsOneWriteOfWordAndCarriageReturn) {
    char dir[] = "/tmp/serilo-trace-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string trace = std::string(dir) + "/writes";
    // Aggregate fields, in order: hugeThreadStacks, outputToPipe and traceWritesTo.
    serilo_ =
        std::make_unique<RunningSerilo>(device_.slavePath(), SpawnOptions{false, false, trace});
    ASSERT_GT(serilo_->pid(), 0) << "serilo did not start under strace (is strace installed?)";
    ASSERT_TRUE(waitForRawMode(device_, LONG_WAIT));
    serilo_->type("hello world a " + std::string(70, 'q') + " end\n");
    // "hello\r" and "world\r" are 6 bytes each, "a\r" is 2, the 70 q's go out as 63 + CR = 64 and
    // 7 + CR = 8, and "end\r" is 4: 90 bytes in all.
    EXPECT_EQ(readUntil(device_.master(), "end\r", LONG_WAIT).size(), 6u + 6 + 2 + 64 + 8 + 4);
    EXPECT_EQ(serilo_->stop(SIGTERM), 128 + SIGTERM);

    std::vector<size_t> lineWrites;
    for (const auto& w : serilo_test::tracedWrites(trace)) {
        // Only writes to the line are kept; the "Sending:" lines go to standard output.
        if (w.path == device_.slavePath()) {
            lineWrites.push_back(w.size);
        }
    }
    EXPECT_EQ(lineWrites, (std::vector<size_t>{6, 6, 2, 64, 8, 4}));
    unlink(trace.c_str());
    rmdir(dir);
}

TEST_F(SeriloOnDevice, FailingToStartTheSenderExitsWithStatus1AndPutsTheLineBack) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a ThreadSanitizer program cannot start under the huge stack limit that makes "
                    "thread creation fail; the native and AddressSanitizer runs cover this case";
#endif
    if (std::getenv("CAMSOFT_UNDER_EMULATION") != nullptr) {
        GTEST_SKIP()
            << "qemu-user ignores a program's stack limit, so thread creation cannot be made to "
               "fail under emulation; the native runs cover this case";
    }
    SpawnOptions options;
    options.hugeThreadStacks = true;
    // The huge stack limit makes pthread_create fail. exit(1) then runs onExit, which puts the
    // line back and, since senderStarted is still false, joins nothing.
    serilo_ = std::make_unique<RunningSerilo>(device_.slavePath(), options);
    ASSERT_GT(serilo_->pid(), 0);
    EXPECT_EQ(serilo_->stop(0), 1);
    EXPECT_EQ(serilo_->errorOutput(), "Error creating thread\n");
    expectSameAttributes(device_.attributes(), before_);
}

struct ArgumentCase {
    const char* name;
    std::vector<std::string> extraArgs;
};

class SeriloArguments : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(SeriloArguments, WrongCountPrintsUsageAndSucceeds) {
    // runToEnd always execs SERILO_PATH, so this made-up argv[0] is what the usage line prints
    // back.
    std::vector<std::string> args{"serilo-under-test"};
    args.insert(args.end(), GetParam().extraArgs.begin(), GetParam().extraArgs.end());
    const Finished run = runToEnd(args);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, "usage: serilo-under-test </dev/ttyXY>\n");
    EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(Counts, SeriloArguments,
                         ::testing::Values(ArgumentCase{"none", {}},
                                           ArgumentCase{"two", {"/dev/null", "/dev/null"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SeriloNotATerminal, RegularFileAndMissingPathAreRefused) {
    char file[] = "/tmp/serilo-not-a-tty-XXXXXX";
    const int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    close(fd);
    // A regular file fails isatty and a missing path fails open; both lead to the same message and
    // status.
    for (const std::string& path : {std::string(file), std::string(file) + "-missing"}) {
        const Finished run = runToEnd({SERILO_PATH, path});
        EXPECT_EQ(run.exitStatus, 1) << path;
        EXPECT_EQ(run.err, path + " is not a terminal\n");
        EXPECT_EQ(run.out, "");
    }
    unlink(file);
}

}  // namespace
