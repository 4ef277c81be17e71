/*
 * Computes the whole file layout from width, height and block size alone, so the stream or file
 * offset of any raw byte, piece edge or chunk CRC is known without making the bytes before it.
 * ColumnAreas uses those offsets to find the file spans each column picture's rows own inside a
 * piece of the bands.
 */
#include "imaging/writer/png_layout.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace strip_png {

Layout::Layout(int64_t width, int64_t height, uint32_t block_bytes)
    : width_(width), height_(height), block_bytes_(block_bytes) {
  assert(width >= 1 && height >= 1 && block_bytes >= 1 && block_bytes <= kBlockBytes);
  row_bytes_ = 1 + 4 * static_cast<uint64_t>(width);
  raw_bytes_ = row_bytes_ * static_cast<uint64_t>(height);
  block_count_ = (raw_bytes_ + block_bytes - 1) / block_bytes;
  // The stream is the 2-byte zlib header, the raw bytes, a 5-byte header per stored block and the
  // 4-byte Adler-32. For example, width 2 and height 3 give row_bytes 9, raw 27, one block, stream
  // 2 + 27 + 5 + 4 = 38, one chunk, and file_bytes 45 + 38 + 12 = 95.
  stream_bytes_ = 2 + raw_bytes_ + 5 * block_count_ + 4;
  chunk_count_ = (stream_bytes_ + kChunkBytes - 1) / kChunkBytes;
}

uint64_t Layout::StreamCut(uint64_t raw) const {
  // At or past the last raw byte the tail begins, just before the 4-byte Adler-32.
  if (raw >= raw_bytes_) return stream_bytes_ - 4;
  // With block_bytes 65535, raw 65536 is block 1 at 1, so the result is 2 + 65540 + 5 + 1 = 65548.
  const uint64_t j = raw / block_bytes_;
  const uint64_t at = raw % block_bytes_;
  // A piece that begins a block begins with its header.
  return 2 + j * (uint64_t{block_bytes_} + 5) + (at == 0 ? 0 : 5 + at);
}

uint64_t Layout::FileCut(uint64_t raw) const {
  const uint64_t s = StreamCut(raw);
  // A piece that begins a chunk begins with its header.
  return FileOffsetOfStream(s) - (s % kChunkBytes == 0 ? 8 : 0);
}

ColumnAreas::ColumnAreas(std::vector<ColumnArea> areas) : areas_(std::move(areas)) {
  for (size_t k = 0; k < areas_.size(); ++k) {
    assert(areas_[k].width > 0 && areas_[k].height > 0);
    // Sorted by x and not overlapping, which the binary search in Split relies on.
    assert(k == 0 || areas_[k - 1].x + areas_[k - 1].width <= areas_[k].x);
  }
}

FileRange ColumnAreas::Span(const Layout& layout, const ColumnArea& area, int64_t y) {
  const uint64_t first = layout.RawOfPixel(y, area.x);
  const uint64_t last = first + 4 * static_cast<uint64_t>(area.width) - 1;
  // The span runs from the area's first RGBA byte to one past its last, so it takes in any block
  // header, CRC or chunk header that falls between.
  return {layout.FileOfRaw(first), layout.FileOfRaw(last) + 1};
}

void ColumnAreas::SpansIn(const Layout& layout, uint64_t raw_begin, uint64_t raw_end,
                          std::vector<FileRange>& out) const {
  out.clear();
  if (areas_.empty() || raw_begin >= raw_end) return;
  const uint64_t file_begin = layout.FileCut(raw_begin), file_end = layout.FileCut(raw_end);
  // Only the rows these raw bytes touch can have spans here. A span cut by a piece edge is
  // clipped, so each piece gets its own part of it.
  const int64_t first_row = static_cast<int64_t>(raw_begin / layout.row_bytes());
  const int64_t last_row = static_cast<int64_t>((raw_end - 1) / layout.row_bytes());
  for (int64_t y = first_row; y <= last_row; ++y) {
    for (const ColumnArea& area : areas_) {
      // An area shorter than the strip has no span below its last row.
      if (y >= area.height) continue;
      const FileRange span = Span(layout, area, y);
      const FileRange clipped{std::max(span.begin, file_begin), std::min(span.end, file_end)};
      if (clipped.begin < clipped.end) out.push_back(clipped);
    }
  }
}

}  // namespace strip_png
