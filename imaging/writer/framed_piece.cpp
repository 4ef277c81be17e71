#include "imaging/writer/framed_piece.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace strip_png {

void FramedPiece::Clear(uint64_t offset, std::vector<FileRange> holes) {
  offset_ = at_ = offset;
  holes_ = std::move(holes);
  hole_ = 0;
  made_.clear();
  runs_.clear();
}

void FramedPiece::Append(const uint8_t* p, uint64_t n, bool held) {
  while (n > 0) {
    while (hole_ < holes_.size() && holes_[hole_].end <= at_) ++hole_;
    const bool in_hole = hole_ < holes_.size() && holes_[hole_].begin <= at_;
    const uint64_t edge = hole_ < holes_.size() ? (in_hole ? holes_[hole_].end : holes_[hole_].begin) : at_ + n;
    const uint64_t k = std::min(n, edge - at_);
    if (!in_hole) {
      assert(p != nullptr);  // absent bytes belong to a hole
      Run* last = runs_.empty() ? nullptr : &runs_.back();
      const bool follows = last && last->offset + last->size == at_;
      if (held) {
        runs_.push_back({p, 0, k, at_});
      } else {
        if (follows && last->held == nullptr) {
          last->size += k;
        } else {
          runs_.push_back({nullptr, made_.size(), k, at_});
        }
        made_.insert(made_.end(), p, p + k);
      }
    }
    at_ += k;
    if (p) p += k;
    n -= k;
  }
}

std::vector<FramedPiece::Stretch> FramedPiece::Stretches() const {
  std::vector<Stretch> stretches;
  if (runs_.empty()) return stretches;  // empty, or all in holes
  // One stretch more than the holes at most; a column row, without holes,
  // is one stretch.
  stretches.reserve(holes_.size() + 1);
  for (size_t i = 0; i < runs_.size();) {
    // The runs up to the next hole, counted first so that the stretch
    // takes its memory once.
    size_t j = i + 1;
    while (j < runs_.size() && runs_[j].offset == runs_[j - 1].offset + runs_[j - 1].size) ++j;
    Stretch& stretch = stretches.emplace_back(Stretch{runs_[i].offset, {}});
    stretch.runs.reserve(j - i);
    for (; i < j; ++i) {
      const Run& run = runs_[i];
      stretch.runs.push_back({run.held ? run.held : made_.data() + run.made_at, run.size});
    }
  }
  return stretches;
}

std::vector<ByteRun> FramedPiece::Runs() const {
  assert(holes_.empty());
  std::vector<ByteRun> runs;
  runs.reserve(runs_.size());
  for (const Run& run : runs_) runs.push_back({run.held ? run.held : made_.data() + run.made_at, run.size});
  return runs;
}

}  // namespace strip_png
