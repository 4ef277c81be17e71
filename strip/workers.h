#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// Runs `work` on a thread a core, at most `most` threads, the calling thread
// among them, and returns once every one has returned. Should no other
// thread start, the calling thread does the work alone: `work` takes its
// tasks from a queue of its own, so any number of threads finishes it.
void RunOnEveryCore(const std::function<void()>& work, size_t most = SIZE_MAX);
