#include "strip/band_pipeline.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <utility>
#include <variant>
#include <vector>

#include "imaging/pixels/pixmap.h"

namespace {

// One picture's part of one band: everything a worker's task may touch.
struct PartOfBand {
  std::shared_ptr<Band> band;  // kept alive by the task that fills it
  PictureTurn picture;         // handed back when the task ends
  uint64_t offset;             // of the picture's first pixel in each band row
  uint64_t row_bytes;
  int32_t rows_to_decode;      // the picture's rows in this band
  bool counts;                 // false for a picture after one found damaged
  bool apart;                  // its rows are written apart: the band leaves them be

  void Fill() const {
    // Pictures after a damaged one are not shown: they are not decoded further.
    if (!counts) return;
    const size_t width_bytes = 4 * static_cast<size_t>(picture->width());
    if (width_bytes == 0) return;
    uint8_t* start = band->pixels.get() + offset;
    const bool decoded =
        apart || rows_to_decode == 0 || picture->ReadRows(start, row_bytes, rows_to_decode);
    // Below a shorter picture the strip is transparent black.
    for (int32_t i = decoded ? rows_to_decode : 0; i < band->rows; ++i)
      std::memset(start + i * row_bytes, 0, width_bytes);
  }
};

}  // namespace

BandPipeline::BandPipeline(const StripPlan& plan, uint64_t pixel_budget) : plan_(plan) {
  // A slot holds only what is left of the strip below the bands before it:
  // a strip of one band needs no more memory than that band.
  int64_t rows_held[kSlots];
  uint64_t bytes = 0;
  for (int i = 0; i < kSlots; ++i) {
    rows_held[i] = std::clamp<int64_t>(plan.height - int64_t{i} * plan.band_rows, 0, plan.band_rows);
    bytes += plan.row_bytes() * static_cast<uint64_t>(rows_held[i]);
  }
  if (bytes > pixel_budget) throw std::bad_alloc();
  for (int i = 0; i < kSlots; ++i) {
    bands_[i] = std::make_shared<Band>();
    if (rows_held[i] == 0) continue;
    bands_[i]->pixels = AllocatePixelMemory(plan.row_bytes() * static_cast<uint64_t>(rows_held[i]));
    if (!bands_[i]->pixels) throw std::bad_alloc();
  }
}

namespace {

// Runs the pipeline's tasks on the run's workers as they become possible,
// with no pause at the end of a band: a picture's part of the next band
// starts as soon as its part of this one is done and the slot that band
// goes into is free, and a band's pieces as soon as its last part is
// decoded.
//
// The tasks wait in the flow's own queue, in the order they became
// possible; each one queued posts one turn to the workers, which runs the
// task at the queue's front. The bookkeeping is done under the flow's lock
// by the thread that finishes a task or writes a piece; a task itself runs
// unlocked and touches only what it is handed.
class BandFlow {
 public:
  static constexpr int kSlots = BandPipeline::kSlots;

  BandFlow(const StripPlan& plan, std::shared_ptr<Band> (&bands)[kSlots], BandWriter& writer,
           Workers& workers, PictureVerdict& verdict)
      : plan_(plan),
        bands_(bands),
        writer_(writer),
        workers_(workers),
        verdict_(verdict),
        pictures_(plan.columns.size()),
        band_count_(plan.band_rows > 0 ? (plan.height + plan.band_rows - 1) / plan.band_rows : 0),
        decodes_left_(static_cast<size_t>(band_count_), pictures_),
        pieces_left_(static_cast<size_t>(band_count_), 0),
        written_(static_cast<size_t>(band_count_), false),
        waiting_for_band_(pictures_, -1) {
    turns_.reserve(pictures_);
    for (const StripPlan::Column& column : plan.columns) turns_.emplace_back(*column.picture);
  }

  void Run() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      try {
        for (int64_t b = 0; b < std::min<int64_t>(kSlots, band_count_); ++b) OpenBand(b);
        if (band_count_ > 0)
          for (size_t k = 0; k < pictures_; ++k) PushDecode(k, 0);
        if (pictures_ == 0)
          for (int64_t b = 0; b < band_count_; ++b) BandDecoded(b);
      } catch (...) {
        Fail(std::current_exception());
      }
    }
    workers_.Wait(job_);
    if (error_) std::rethrow_exception(error_);
  }

 private:
  // A task is one picture's part of a band to decode, or one piece of a
  // band's writing.
  // Bands and pictures are named here by number (a band's in the strip,
  // a picture's in listing order); the band and picture themselves are
  // what a task is handed (PartOfBand).
  struct DecodePart {
    DecodePart(int64_t b, size_t k, PictureTurn t) : band_number(b), picture_number(k), turn(std::move(t)) {}
    int64_t band_number;
    size_t picture_number;
    PictureTurn turn;
  };
  struct WritePiece {
    WritePiece(int64_t b, std::function<void()> w) : band_number(b), write(std::move(w)) {}
    int64_t band_number;
    std::function<void()> write;  // counted once its bytes are in (PieceWritten)
  };
  using Task = std::variant<DecodePart, WritePiece>;

  Band& BandOf(int64_t b) const { return *bands_[b % kSlots]; }

  // Band b takes its slot: what the slot held is written.
  void OpenBand(int64_t b) {
    Band& band = BandOf(b);
    band.first_row = b * plan_.band_rows;
    band.rows = static_cast<int32_t>(std::min<int64_t>(plan_.band_rows, plan_.height - band.first_row));
  }

  // Under the lock. Raises std::bad_alloc when the task cannot be queued.
  template <typename Kind, typename... Args>
  void Push(Args&&... args) {
    queue_.emplace_back(std::in_place_type<Kind>, std::forward<Args>(args)...);
    try {
      workers_.Post(job_, [this] { RunFront(); });
    } catch (...) {
      queue_.pop_back();
      throw;
    }
  }

  void PushDecode(size_t k, int64_t b) {
    Push<DecodePart>(b, k, std::move(turns_[k]));
  }

  // One turn on the workers: the task at the queue's front, if a failure
  // has not emptied the queue.
  void RunFront() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (queue_.empty()) return;
    Task task = std::move(queue_.front());
    queue_.pop_front();
    DecodePart* decode = std::get_if<DecodePart>(&task);
    PartOfBand part{};
    if (decode) part = PartFor(*decode);
    lock.unlock();
    std::exception_ptr error;
    try {
      if (decode) {
        part.Fill();
      } else {
        std::get<WritePiece>(task).write();
      }
    } catch (...) {
      error = std::current_exception();
    }
    // What the task holds of its band is let go outside the lock.
    if (!decode) std::get<WritePiece>(task).write = nullptr;
    if (decode) decode->turn = std::move(part.picture);
    part = {};
    lock.lock();
    if (!error && !error_ && decode) {
      try {
        DecodeDone(*decode);
      } catch (...) {
        error = std::current_exception();
      }
    }
    Fail(error);
  }

  void Fail(std::exception_ptr error) {
    if (!error) return;
    if (!error_) error_ = error;
    queue_.clear();
  }

  // From the thread that wrote the piece, with no lock of ours held.
  void PieceWritten(int64_t b) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (error_) return;
    try {
      if (--pieces_left_[static_cast<size_t>(b)] == 0) BandWritten(b);
    } catch (...) {
      Fail(std::current_exception());
    }
  }

  // Takes the task's turn on its picture for the part it fills.
  PartOfBand PartFor(DecodePart& decode) const {
    const size_t k = decode.picture_number;
    const std::shared_ptr<Band>& band = bands_[decode.band_number % kSlots];
    const StripPlan::Column& column = plan_.columns[k];
    const int64_t rows_left = decode.turn->height() - band->first_row;
    return {band, std::move(decode.turn), 4 * static_cast<uint64_t>(column.x), plan_.row_bytes(),
            static_cast<int32_t>(std::clamp<int64_t>(rows_left, 0, band->rows)), verdict_.Counts(k),
            column.apart};
  }

  void DecodeDone(DecodePart& decode) {
    const size_t k = decode.picture_number;
    const int64_t b = decode.band_number;
    // The picture has come back from its task: whether it failed is ours to ask.
    turns_[k] = std::move(decode.turn);
    if (turns_[k]->failed() || turns_[k]->short_of_memory()) verdict_.Found(k);
    const int64_t next = b + 1;
    if (next < band_count_) {
      // The next band's slot is free once the band that held it is completed.
      if (next < completed_ + kSlots) {
        PushDecode(k, next);
      } else {
        waiting_for_band_[k] = next;
      }
    }
    if (--decodes_left_[static_cast<size_t>(b)] == 0) BandDecoded(b);
  }

  void BandDecoded(int64_t b) {
    if (!verdict_.AnyFound() && writing_) {
      std::vector<std::function<void()>> pieces =
          writer_.Pieces(bands_[b % kSlots], [this, b] { PieceWritten(b); });
      pieces_left_[static_cast<size_t>(b)] = pieces.size();
      for (std::function<void()>& piece : pieces) Push<WritePiece>(b, std::move(piece));
      if (!pieces.empty()) {
        being_written_.push_back(b);
        return;
      }
    }
    BandWritten(b);
  }

  // Bands are completed in order; each completed band frees its slot for
  // the band kSlots further on.
  void BandWritten(int64_t b) {
    written_[static_cast<size_t>(b)] = true;
    while (completed_ < band_count_ && written_[static_cast<size_t>(completed_)]) {
      const int64_t done = completed_++;
      if (!being_written_.empty() && being_written_.front() == done) {
        being_written_.pop_front();
        if (writing_) writing_ = writer_.Complete(BandOf(done));
      }
      const int64_t next = done + kSlots;
      if (next >= band_count_) continue;
      OpenBand(next);
      for (size_t k = 0; k < pictures_; ++k) {
        if (waiting_for_band_[k] != next) continue;
        waiting_for_band_[k] = -1;
        PushDecode(k, next);
      }
    }
  }

  const StripPlan& plan_;
  std::shared_ptr<Band> (&bands_)[kSlots];
  BandWriter& writer_;
  Workers& workers_;
  PictureVerdict& verdict_;
  const size_t pictures_;
  const int64_t band_count_;

  // The bookkeeping's one lock: it guards everything below. The writer
  // calls PieceWritten with none of its own locks held, and under this one
  // only the writer's queue lock (Complete queues the CRCs a band
  // completes) and the workers' lock (Post) are taken, neither of which is
  // held while anything else is locked: no cycle can form.
  std::mutex mutex_;
  std::deque<Task> queue_;
  std::exception_ptr error_;
  bool writing_ = true;
  std::vector<size_t> decodes_left_;   // a band's parts not yet decoded
  std::vector<size_t> pieces_left_;    // a band's pieces not yet written
  std::vector<bool> written_;          // every piece of the band written, or none to write
  std::deque<int64_t> being_written_;  // bands given to the writer, not yet completed
  int64_t completed_ = 0;              // bands completed, in order
  std::vector<int64_t> waiting_for_band_;  // a picture's next band, while its slot is not free
  std::vector<PictureTurn> turns_;  // a picture's, while no task has it
  // The flow's turns on the workers; the flow ends when none is left.
  Workers::Job job_;
};

}  // namespace

void BandPipeline::Run(BandWriter& writer, Workers& workers, PictureVerdict& verdict) {
  BandFlow flow(plan_, bands_, writer, workers, verdict);
  flow.Run();
}
