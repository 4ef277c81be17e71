#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/writer/png_layout.h"

namespace strip_png {

// A stretch of a piece's file bytes in memory.
struct ByteRun {
  const uint8_t* data;
  uint64_t size;
};

// A piece's file bytes, in order, as runs: stretches of pixels read where
// the rows hold them, so that they are not copied before they are written,
// and the bytes made around them (chunk and block headers, filter bytes,
// CRCs, and pixel stretches too short to be worth a run of their own).
// Bytes that fall in the piece's holes (the spans of column pictures) are
// left out: the piece is then written as several stretches.
class FramedPiece {
 public:
  // Shorter stretches of pixels are copied: a narrow strip would otherwise
  // give a run every few bytes.
  static constexpr uint64_t kHeldAtLeast = 512;

  // Starts anew at file offset `offset`, leaving out `holes` (in file
  // order, within the piece).
  void Clear(uint64_t offset = 0, std::vector<FileRange> holes = {});
  // Each returns where in the made bytes its first byte went (Made), for
  // bytes that are not in a hole. Defined here for the framing to inline:
  // it calls them a few times a row.
  size_t Put(const uint8_t* p, uint64_t n) {
    const size_t at = made_.size();
    Append(p, n, false);
    return at;
  }
  void PutHeld(const uint8_t* p, uint64_t n) {
    if (n < kHeldAtLeast) {
      Put(p, n);
      return;
    }
    Append(p, n, true);
  }
  // Bytes others write: they must fall in a hole.
  void PutAbsent(uint64_t n) { Append(nullptr, n, false); }
  // The made bytes from `at` on, for a value known only once they are put.
  uint8_t* Made(size_t at) { return made_.data() + at; }

  struct Stretch {
    uint64_t offset;
    std::vector<ByteRun> runs;
  };
  // The bytes to write, valid while this piece and the rows it was framed
  // from stay as they are: stretches in file order, each its runs in order.
  std::vector<Stretch> Stretches() const;
  // The runs of a piece without holes.
  std::vector<ByteRun> Runs() const;
  // The file bytes the piece spans, holes included.
  uint64_t size() const { return at_ - offset_; }

 private:
  struct Run {
    const uint8_t* held;  // null: made_[made_at, made_at + size)
    uint64_t made_at;
    uint64_t size;
    uint64_t offset;  // in the file
  };
  void Append(const uint8_t* p, uint64_t n, bool held);

  uint64_t offset_ = 0;
  uint64_t at_ = 0;
  std::vector<FileRange> holes_;
  size_t hole_ = 0;  // the first hole not yet passed
  std::vector<uint8_t> made_;
  std::vector<Run> runs_;
};

}  // namespace strip_png
