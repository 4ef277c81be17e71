/*
 * Runs one job's numbered tasks on a fixed set of threads. Start sets the task and count under the
 * lock and wakes the threads; each thread claims the next index, runs it unlocked and counts it
 * done. Wait blocks until done_ reaches count_, then raises the first error. The destructor waits
 * for the job before stopping and joining.
 */
#include "strip/band_workers.h"

BandWorkers::BandWorkers(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

BandWorkers::~BandWorkers() {
  {
    // A job under way ends first, so no task outlives the workers, whatever
    // path its owner leaves by.
    std::unique_lock<std::mutex> lock(mutex_);
    // With no job ever started, count_ and done_ are both 0, so this does not block.
    job_done_.wait(lock, [this] { return done_ == count_; });
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void BandWorkers::Start(size_t count, std::function<void(size_t)> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    task_ = std::move(task);
    count_ = count;
    next_ = 0;
    done_ = 0;
    error_ = nullptr;
  }
  work_ready_.notify_all();
}

void BandWorkers::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  job_done_.wait(lock, [this] { return done_ == count_; });
  if (error_) std::rethrow_exception(error_);
}

void BandWorkers::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [this] { return stopping_ || next_ < count_; });
    if (stopping_) return;
    // Claiming under the lock gives each index to one thread: a count of 3 hands out 0, 1 and 2.
    const size_t index = next_++;
    lock.unlock();
    std::exception_ptr error;
    try {
      task_(index);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    // Only the first error is kept; later ones are dropped.
    if (error && !error_) error_ = error;
    if (++done_ == count_) job_done_.notify_all();
  }
}
