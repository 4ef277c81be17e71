#include "strip/whole_decodes.h"

#include <new>
#include <utility>

namespace {

// What a picture becomes when it could not be decoded whole within its
// budget as RGBA: it cannot be loaded, like a damaged one, its reports kept.
class NotDecoded final : public PictureSource {
 public:
  explicit NotDecoded(const PictureSource& source) : PictureSource(source.width(), source.height()) {
    TakeOver(source.reports(), nullptr);
  }

 protected:
  bool DecodeRows(uint8_t*, size_t, int32_t) override { return false; }
};

}  // namespace

WholeDecodes::WholeDecodes(Workers& workers, size_t most_unfinished, uint64_t pixel_budget)
    : workers_(workers), most_unfinished_(most_unfinished), pixel_budget_(pixel_budget) {}

WholeDecodes::~WholeDecodes() {
  try {
    workers_.Wait(job_);
  } catch (...) {
    // A run that ends early reports its own failure, not the decodes'.
  }
}

void WholeDecodes::Add(std::shared_ptr<TImage> image) {
  workers_.WaitUntilAtMost(job_, most_unfinished_ - 1);
  Entry& entry = entries_.emplace_back();
  entry.image = std::move(image);
  entry.source = std::move(entry.image->source);
  try {
    workers_.Post(job_, [this, &entry] { Decode(entry); });
  } catch (const std::bad_alloc&) {
    Decode(entry);  // no room to queue it: decoded here and now
  }
}

void WholeDecodes::Decode(Entry& entry) const {
  try {
    // A damaged picture keeps its source, failed, with its reports; so does
    // one short of memory, to be tried again alone.
    if (std::shared_ptr<PictureSource> whole = DecodeWhole(*entry.source, pixel_budget_))
      entry.source = std::move(whole);
    else if (!entry.source->failed() && !entry.source->short_of_memory())
      entry.source = std::make_shared<NotDecoded>(*entry.source);
  } catch (const std::bad_alloc&) {
    // The picture as it was: DecodeWhole marks it when nothing was read.
  }
}

void WholeDecodes::Settle() {
  workers_.Wait(job_);
  for (Entry& entry : entries_) {
    if (entry.source->may_read_again()) Decode(entry);
    entry.image->source = std::move(entry.source);
  }
  entries_.clear();
}
