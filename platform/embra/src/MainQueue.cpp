// The hand-over of work to the main loop: a queue under a mutex and an eventfd that wakes the loop.
// Work items cross threads only through the mutex, and no GLib object is made or freed per item.
#include "MainQueue.h"

#include <glib-unix.h>
#include <glib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <mutex>

namespace embra {
namespace {

struct MainQueue {
    std::once_flag once;
    std::mutex mutex;
    std::deque<std::function<void()>> work;
    int fd = -1;
};

MainQueue& queue() {
    static MainQueue* q = new MainQueue;  // lives until exit: the main loop may run at any time
    return *q;
}

gboolean runQueued(gint fd, GIOCondition, gpointer) {
    uint64_t count = 0;
    while (::read(fd, &count, sizeof count) > 0) {
    }
    while (true) {
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard<std::mutex> lock(queue().mutex);
            batch.swap(queue().work);
        }
        if (batch.empty())
            break;
        for (auto& fn : batch) {
            try {
                fn();
            } catch (...) {
                g_warning("main-loop work threw an exception; it was dropped");
            }
        }
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

void ensureMainQueue() {
    std::call_once(queue().once, [] {
        queue().fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (queue().fd < 0)
            g_error("eventfd failed");
        g_unix_fd_add_full(G_PRIORITY_DEFAULT, queue().fd, G_IO_IN, runQueued, nullptr, nullptr);
    });
}

void postToMainLoop(std::function<void()> fn) {
    ensureMainQueue();
    {
        std::lock_guard<std::mutex> lock(queue().mutex);
        queue().work.push_back(std::move(fn));
    }
    uint64_t one = 1;
    if (::write(queue().fd, &one, sizeof one) < 0)
        g_warning("cannot wake the main loop");
}

}  // namespace embra
