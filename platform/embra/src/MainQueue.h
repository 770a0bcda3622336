// Hands work from any thread to the GLib main loop (default main context), in order, never waiting.
#pragma once

#include <functional>

namespace embra {

// Creates the hand-over (an eventfd watched on the default main context) once; call it early from
// the main thread so the main loop's own structures are set up there.
void ensureMainQueue();

// Queues fn to run on the main loop. Thread-safe; returns at once.
void postToMainLoop(std::function<void()> fn);

}  // namespace embra
