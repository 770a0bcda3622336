// serilo: sends words typed on standard input to a serial line and copies what arrives on the line
// to standard output, with the line in raw 115200-baud mode.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "line_settings.h"
#include "word_reader.h"

namespace {

// Everything the program shares between its threads, its exit handler and its signal handler.
struct ProgramState {
    int device = -1;
    termios savedAttributes{};
    pthread_t sender{};
    bool senderStarted = false;
};

ProgramState state;

// How long the receiver waits for the line to come back after a failed or empty read.
constexpr int LINE_WAIT_MS = 100;

void restoreLine() {
    tcsetattr(state.device, TCSANOW, &state.savedAttributes);
}

void onExit() {
    restoreLine();
    // Only a sender that was started can be joined.
    if (state.senderStarted && pthread_join(state.sender, nullptr) != 0) {
        std::fputs("Error joining thread\n", stderr);
    }
    close(state.device);
}

// A terminating signal skips the exit handler; the line is put back all the same before the
// signal ends the process. SIGPIPE is one of them: `serilo DEVICE | head` ends by it when head
// has gone and the received bytes cannot be written any more.
void onTerminationSignal(int signalNumber) {
    const int savedErrno = errno;
    restoreLine();
    errno = savedErrno;
    raise(signalNumber);  // the handler was reset to the default action on entry
}

void installTerminationHandlers() {
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) {
        sigaction(signalNumber, &action, nullptr);
    }
}

void writeAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t written = write(fd, data, length);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;  // write errors on the line are ignored
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
}

void* sendWords(void*) {
    char word[serilo::WORD_BUFFER_SIZE] = {};
    for (;;) {
        // Leaves room for the carriage return in place of the terminating NUL.
        const size_t length = serilo::readWord(stdin, word, sizeof word);
        if (length == 0) {
            break;  // end of standard input: nothing more to send; receiving goes on
        }
        flockfile(stdout);
        std::fputs("Sending: ", stdout);
        std::fwrite(word, 1, length, stdout);
        std::fprintf(stdout, " (%d)\n", static_cast<int>(length));
        funlockfile(stdout);
        word[length] = '\r';
        writeAll(state.device, word, length + 1);
        std::memset(word, 0, sizeof word);
    }
    return nullptr;
}

void sleepMs(int ms) {
    timespec delay{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
}

// After a failed or empty read: waits until the line is readable again. A hung-up line reports
// itself ready at once and fails every read, so it is only looked at again after a pause.
void waitForLine(int fd, bool failedBefore) {
    pollfd line{fd, POLLIN, 0};
    const int ready = poll(&line, 1, LINE_WAIT_MS);
    const bool hungUp = ready < 0 || (ready > 0 && (line.revents & (POLLHUP | POLLERR | POLLNVAL)));
    if (hungUp || (ready > 0 && failedBefore)) {
        sleepMs(LINE_WAIT_MS);
    }
}

[[noreturn]] void receiveBytes(int fd) {
    int failedReads = 0;
    for (;;) {
        unsigned char byte;
        if (read(fd, &byte, 1) == 1) {
            failedReads = 0;
            std::putchar(byte);
            continue;
        }
        ++failedReads;
        waitForLine(fd, failedReads > 1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::printf("usage: %s </dev/ttyXY>\n", argv[0]);
        return 0;
    }
    const char* path = argv[1];
    state.device = open(path, O_RDWR | O_NOCTTY);
    if (state.device < 0 || !isatty(state.device)) {
        std::fprintf(stderr, "%s is not a terminal\n", path);
        return 1;
    }

    tcgetattr(state.device, &state.savedAttributes);
    std::atexit(onExit);
    installTerminationHandlers();

    termios line = state.savedAttributes;
    serilo::applyLineSettings(line);
    tcsetattr(state.device, TCSAFLUSH, &line);

    if (pthread_create(&state.sender, nullptr, sendWords, nullptr) != 0) {
        std::fputs("Error creating thread\n", stderr);
        std::exit(1);
    }
    state.senderStarted = true;

    receiveBytes(state.device);
}
