#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "imaging/writer/strip_png_writer.h"
#include "strip/band.h"

// The bands' way into the strip's file. Each band's part of the file is
// made on the workers, a piece of about kPieceBytes raw bytes a task:
// framed, its checksums taken and its bytes put at their place, while
// later bands are decoded. Completing a band only combines its pieces'
// checksums, in order.
class FramedBands final : public BandWriter {
 public:
  // Small enough that a band of the default 2 MiB gives both cores pieces
  // to fill in beside the decoding, large enough that a piece costs far
  // more than its task and its write call.
  static constexpr uint64_t kPieceBytes = 512 * 1024;

  explicit FramedBands(StripPngWriter& writer) : writer_(writer) {}

  std::vector<std::function<void()>> Pieces(std::shared_ptr<const Band> band, std::function<void()> written) override;
  bool Complete(const Band& band) override;

 private:
  StripPngWriter& writer_;
  // Of the bands given pieces and not yet completed, oldest first.
  std::deque<std::vector<strip_png::PieceSums>> sums_;
};
