// A real write failure for tests of anything that writes through libsettler: while a
// WritesRefused lives, no file of the process may grow (file-size limit 0, SIGXFSZ ignored), so
// the new contents cannot be written. Root ignores file modes, so tests cannot use them.
#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace settler_test {

class WritesRefused {
public:
    WritesRefused() {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = signal(SIGXFSZ, SIG_IGN);
        struct rlimit none = {0, saved_.rlim_max};
        active_ = setrlimit(RLIMIT_FSIZE, &none) == 0;
    }
    ~WritesRefused() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, previous_);
    }
    WritesRefused(const WritesRefused&) = delete;
    WritesRefused& operator=(const WritesRefused&) = delete;
    bool active() const { return active_; }

private:
    struct rlimit saved_;
    void (*previous_)(int);
    bool active_;
};

}  // namespace settler_test
