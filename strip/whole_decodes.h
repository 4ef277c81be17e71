#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "strip/image.h"

// Small pictures decoded whole on threads of their own while intake opens
// the next files: a folder of many small pictures would otherwise be
// decoded one after another on the intake thread.
//
// Which thread does what. The thread that adds a picture hands over its
// image's source, which is the decoding thread's alone from then on; the
// image keeps no source until Settle, on the adding thread, gives each back:
// decoded whole, or as it failed, its messages kept.
class WholeDecodes {
 public:
  // Each picture is decoded whole within `pixel_budget` bytes.
  WholeDecodes(unsigned threads, size_t most_waiting, uint64_t pixel_budget);
  // Decodes under way end first; pictures still waiting are dropped.
  ~WholeDecodes();
  WholeDecodes(const WholeDecodes&) = delete;
  WholeDecodes& operator=(const WholeDecodes&) = delete;

  // Takes `image`'s source to decode it whole. Waits while most_waiting
  // pictures wait already: each keeps its file open until decoded.
  void Add(std::shared_ptr<TImage> image);
  // Waits for every picture added, and gives each its source back. Raises
  // what a decode raised.
  void Settle();
  // The most files the pictures added and not yet decoded hold open.
  size_t files_held_at_most() const { return threads_.size() + most_waiting_; }

 private:
  struct Job {
    std::shared_ptr<TImage> image;  // its source is touched only on Settle
    std::shared_ptr<PictureSource> source;
  };
  void Work();

  const size_t most_waiting_;
  const uint64_t pixel_budget_;
  std::mutex mutex_;
  std::condition_variable work_ready_;  // a job waits, or the threads stop
  std::condition_variable job_done_;    // room in the queue, or all done
  std::deque<Job> waiting_;
  std::vector<Job> done_;
  size_t running_ = 0;
  size_t idle_ = 0;  // threads waiting for a job
  std::exception_ptr error_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};
