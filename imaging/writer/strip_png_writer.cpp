#include "imaging/writer/strip_png_writer.h"

#include <cassert>
#include <vector>

StripPngWriter::StripPngWriter(ReplacingFile& file, int64_t width, int64_t height)
    : file_(file), layout_(width, height), chain_(layout_) {
  const std::vector<uint8_t> head = chain_.Head();
  Write(0, head.data(), head.size());
}

bool StripPngWriter::Write(uint64_t offset, const uint8_t* data, uint64_t size) const {
  const platform::PendingFile::Run run{data, static_cast<size_t>(size)};
  return Write(offset, &run, 1);
}

bool StripPngWriter::Write(uint64_t offset, const platform::PendingFile::Run* runs, size_t count) const {
  if (failed()) return false;
  if (file_.WriteAt(offset, runs, count)) return true;
  failed_.store(true, std::memory_order_relaxed);
  return false;
}

strip_png::PieceSums StripPngWriter::WritePiece(const strip_png::StripRows& rows, uint64_t raw_begin,
                                                uint64_t raw_end) const {
  if (failed()) return {};
  Framed framed{layout_.FileCut(raw_begin), {}};
  const strip_png::PieceSums sums = FramePiece(layout_, rows, raw_begin, raw_end, framed.piece);
  assert(framed.piece.size() == layout_.FileCut(raw_end) - framed.offset);
  {
    const std::lock_guard<std::mutex> lock(queue_mutex_);
    queue_.push_back(std::move(framed));
  }
  WriteQueued();
  return sums;
}

void StripPngWriter::WriteQueued() const {
  // Whoever holds the file writes every piece queued until none is left;
  // a piece queued meanwhile by a thread that found the file held is
  // either seen by the check after unlocking or written by that thread.
  while (file_mutex_.try_lock()) {
    for (;;) {
      Framed next;
      {
        const std::lock_guard<std::mutex> lock(queue_mutex_);
        if (queue_.empty()) break;
        next = std::move(queue_.front());
        queue_.pop_front();
      }
      // The pixels go from the band to the file without a copy of their own.
      std::vector<platform::PendingFile::Run> runs;
      for (const strip_png::ByteRun& run : next.piece.Runs())
        runs.push_back({run.data, static_cast<size_t>(run.size)});
      Write(next.offset, runs.data(), runs.size());
    }
    file_mutex_.unlock();
    const std::lock_guard<std::mutex> lock(queue_mutex_);
    if (queue_.empty()) return;
  }
}

void StripPngWriter::Add(const strip_png::PieceSums& piece) {
  patches_.clear();
  chain_.Add(piece, patches_);
  for (const strip_png::CrcPatch& patch : patches_) Write(patch.offset, patch.bytes, 4);
}

bool StripPngWriter::Finish() {
  const std::vector<uint8_t> tail = chain_.Tail();
  Write(layout_.FileCut(layout_.raw_bytes()), tail.data(), tail.size());
  return !failed();
}
