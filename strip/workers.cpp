#include "strip/workers.h"

#include <algorithm>
#include <utility>

Workers::Workers(size_t threads) {
  try {
    threads_.reserve(threads);
    for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
  } catch (...) {
    // The system refused a thread, or the memory for one: those running
    // do what the others would have, and the callers help.
  }
}

Workers::~Workers() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  work_ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

size_t Workers::ThreadsBesideCaller() { return std::max(1u, std::thread::hardware_concurrency()) - 1; }

void Workers::Post(Job& job, std::function<void()> task) {
  const std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back({&job, std::move(task)});
  ++job.unfinished;
  // A busy thread takes the task once it is done: waking one costs more
  // than many a task.
  if (idle_ > 0) work_ready_.notify_one();
  if (callers_waiting_ > 0) task_ended_.notify_all();
}

void Workers::Wait(Job& job) {
  WaitUntilAtMost(job, 0);
  std::exception_ptr error;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::swap(error, job.error);
  }
  if (error) std::rethrow_exception(error);
}

void Workers::WaitUntilAtMost(Job& job, size_t most) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (job.unfinished > most) {
    if (!queue_.empty()) {
      RunFront(lock);
      continue;
    }
    ++callers_waiting_;
    task_ended_.wait(lock);
    --callers_waiting_;
  }
}

void Workers::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ++idle_;
    work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_) return;
    RunFront(lock);
  }
}

void Workers::RunFront(std::unique_lock<std::mutex>& lock) {
  Queued next = std::move(queue_.front());
  queue_.pop_front();
  lock.unlock();
  std::exception_ptr error;
  try {
    next.task();
  } catch (...) {
    error = std::current_exception();
  }
  next.task = nullptr;  // what the task holds goes outside the lock
  lock.lock();
  if (error && !next.job->error) next.job->error = error;
  --next.job->unfinished;
  if (callers_waiting_ > 0) task_ended_.notify_all();
}
