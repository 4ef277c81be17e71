#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The run's worker threads: the one way the engine runs work beside the
// calling thread (the whole decodes at intake, the bands, the column
// pictures). A job is a group of tasks that a caller waits for; while it
// waits, the caller runs queued tasks itself, so a job ends with however
// many threads the system gave, none included. A thread that cannot start
// is never a failure: the pool goes on with those that did.
//
// Tasks run with no lock of the pool's held, and may post further tasks of
// their own job.
class Workers {
 public:
  // Tasks of one job, and how they ended. Only the pool touches it, under
  // its lock; a job outlives its tasks (wait for it before it goes).
  class Job {
   private:
    friend class Workers;
    size_t unfinished = 0;  // queued or running
    std::exception_ptr error;
  };

  // Starts up to `threads` threads, as many as the system allows.
  explicit Workers(size_t threads);
  // Tasks still queued are dropped, those running end first.
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Threads besides the callers'; tasks of a job run at most this plus one
  // at a time.
  size_t threads() const { return threads_.size(); }

  // Queues `task` as a task of `job`. Raises std::bad_alloc, queuing
  // nothing, when the memory to queue it cannot be had.
  void Post(Job& job, std::function<void()> task);
  // Runs queued tasks on the calling thread, or waits, until every task of
  // `job` has ended; then raises what the first of them to raise raised.
  void Wait(Job& job);
  // As Wait, until at most `most` tasks of `job` are unfinished. Raises
  // nothing: Wait reports the job's errors.
  void WaitUntilAtMost(Job& job, size_t most);

  // A thread a core, the caller's counted: the threads worth starting.
  static size_t ThreadsBesideCaller();

 private:
  void Work();
  // Runs the front task with the lock let go meanwhile; `lock` holds mutex_.
  void RunFront(std::unique_lock<std::mutex>& lock);

  struct Queued {
    Job* job;
    std::function<void()> task;
  };

  // Guards everything below; tasks never run under it.
  std::mutex mutex_;
  std::condition_variable work_ready_;  // a task is queued, or the pool stops
  std::condition_variable task_ended_;  // a job may have fewer tasks left
  std::deque<Queued> queue_;
  size_t idle_ = 0;             // threads waiting for a task
  size_t callers_waiting_ = 0;  // callers of Wait waiting for a task or an end
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};
