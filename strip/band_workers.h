#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A few threads that run the tasks of one job at a time, each task once, in
// any order and in parallel, while the thread that started the job goes on
// with its own work until it waits for the job to end.
class BandWorkers {
 public:
  explicit BandWorkers(unsigned threads);
  ~BandWorkers();
  BandWorkers(const BandWorkers&) = delete;
  BandWorkers& operator=(const BandWorkers&) = delete;

  // Starts tasks 0 to count - 1 and returns at once. One job at a time:
  // Wait for the previous one first.
  void Start(size_t count, std::function<void(size_t)> task);
  // Returns once every task of the job has run; raises what a task raised.
  void Wait();

 private:
  void Work();

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable job_done_;
  std::function<void(size_t)> task_;
  size_t count_ = 0;
  size_t next_ = 0;
  size_t done_ = 0;
  std::exception_ptr error_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};
