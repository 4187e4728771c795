#pragma once
// Heavy steps of a save (checking, converting and writing tens of megabytes) run on a worker
// thread, so that the reader's window stays live; what follows runs on the main loop again.

#include <functional>

namespace stashwell::capture {

// Runs `work` on a worker thread, then `then` on the thread-default main context of the caller.
// `work` must not touch GTK, WebKit or the collection.
void RunOffMainLoop(std::function<void()> work, std::function<void()> then);

// The same on a thread of its own, for work that waits on what the main loop and the shared
// workers are still making (a file written from a stream while its parts are made).
void RunOnOwnThread(std::function<void()> work, std::function<void()> then);

}  // namespace stashwell::capture
