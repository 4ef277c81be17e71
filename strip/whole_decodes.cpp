#include "strip/whole_decodes.h"

#include <string>
#include <utility>

namespace {

// What a picture becomes when it could not be decoded whole for want of
// memory: it cannot be loaded, like a damaged one, its messages kept.
class NotDecoded final : public PictureSource {
 public:
  explicit NotDecoded(const PictureSource& source) : PictureSource(source.width(), source.height()) {
    TakeOver(source.messages(), nullptr);
  }

 protected:
  bool DecodeRows(uint8_t*, size_t, int32_t) override { return false; }
};

}  // namespace

WholeDecodes::WholeDecodes(unsigned threads, size_t most_waiting, uint64_t pixel_budget)
    : most_waiting_(most_waiting), pixel_budget_(pixel_budget) {
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

WholeDecodes::~WholeDecodes() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    waiting_.clear();
  }
  work_ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void WholeDecodes::Add(std::shared_ptr<TImage> image) {
  Job job{image, std::move(image->source)};
  {
    std::unique_lock<std::mutex> lock(mutex_);
    job_done_.wait(lock, [this] { return waiting_.size() < most_waiting_; });
    waiting_.push_back(std::move(job));
    // A thread that is busy takes the job when it is done: waking one
    // costs more than a small picture's decode.
    if (idle_ == 0) return;
  }
  work_ready_.notify_one();
}

void WholeDecodes::Settle() {
  std::vector<Job> done;
  std::exception_ptr error;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    job_done_.wait(lock, [this] { return waiting_.empty() && running_ == 0; });
    done.swap(done_);
    std::swap(error, error_);
  }
  for (Job& job : done) job.image->source = std::move(job.source);
  if (error) std::rethrow_exception(error);
}

void WholeDecodes::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ++idle_;
    work_ready_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    --idle_;
    if (stopping_) return;
    Job job = std::move(waiting_.front());
    waiting_.pop_front();
    ++running_;
    // An adder kept waiting by a full queue goes on once half of it is
    // free, not at every picture.
    if (waiting_.size() == most_waiting_ / 2) job_done_.notify_all();
    lock.unlock();
    std::exception_ptr error;
    try {
      // A damaged picture keeps its source, failed, with its messages.
      if (std::unique_ptr<PictureSource> whole = DecodeWhole(*job.source, pixel_budget_))
        job.source = std::move(whole);
      else if (!job.source->failed())
        job.source = std::make_shared<NotDecoded>(*job.source);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    if (error && !error_) error_ = error;
    done_.push_back(std::move(job));
    if (--running_ == 0 && waiting_.empty()) job_done_.notify_all();
  }
}
