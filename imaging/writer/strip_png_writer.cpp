#include "imaging/writer/strip_png_writer.h"

#include <cassert>
#include <utility>
#include <vector>

StripPngWriter::StripPngWriter(ReplacingFile& file, int64_t width, int64_t height)
    : file_(file), layout_(width, height), chain_(layout_) {
  const std::vector<uint8_t> head = chain_.Head();
  EnqueueBytes(0, head.data(), head.size());
  WriteAllQueued();
}

void StripPngWriter::Write(uint64_t offset, const platform::PendingFile::Run* runs, size_t count) const {
  if (failed()) return;
  if (!file_.WriteAt(offset, runs, count)) failed_.store(true, std::memory_order_relaxed);
}

void StripPngWriter::WritePiece(const strip_png::StripRows& rows, uint64_t raw_begin, uint64_t raw_end,
                                strip_png::PieceSums& sums, std::function<void()> written) const {
  if (failed()) {
    sums = {};
    written();
    return;
  }
  Queued piece{layout_.FileCut(raw_begin), {}, std::move(written)};
  sums = FramePiece(layout_, rows, raw_begin, raw_end, piece.bytes);
  assert(piece.bytes.size() == layout_.FileCut(raw_end) - piece.offset);
  Enqueue(std::move(piece));
  WriteQueued();
}

void StripPngWriter::Enqueue(Queued queued) const {
  const std::lock_guard<std::mutex> lock(queue_mutex_);
  queue_.push_back(std::move(queued));
}

void StripPngWriter::EnqueueBytes(uint64_t offset, const uint8_t* data, size_t size) const {
  Queued queued{offset, {}, {}};
  queued.bytes.Put(data, size);
  Enqueue(std::move(queued));
}

void StripPngWriter::WriteQueued() const {
  // Whoever holds the file writes every piece queued until none is left;
  // a piece queued meanwhile by a thread that found the file held is
  // either seen by the check after unlocking or written by that thread.
  for (;;) {
    {
      const std::unique_lock<std::mutex> file(file_mutex_, std::try_to_lock);
      if (!file.owns_lock()) return;
      Drain();
    }
    const std::lock_guard<std::mutex> lock(queue_mutex_);
    if (queue_.empty()) return;
  }
}

void StripPngWriter::WriteAllQueued() const {
  const std::lock_guard<std::mutex> lock(file_mutex_);
  Drain();
}

void StripPngWriter::Drain() const {
  std::vector<platform::PendingFile::Run> runs;
  for (;;) {
    Queued next;
    {
      const std::lock_guard<std::mutex> lock(queue_mutex_);
      if (queue_.empty()) return;
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    // The pixels go from the band to the file without a copy of their own.
    runs.clear();
    for (const strip_png::ByteRun& run : next.bytes.Runs()) runs.push_back({run.data, static_cast<size_t>(run.size)});
    Write(next.offset, runs.data(), runs.size());
    if (next.written) next.written();
  }
}

void StripPngWriter::Add(const strip_png::PieceSums& piece) {
  patches_.clear();
  chain_.Add(piece, patches_);
  // Queued, not written here: the caller may hold locks a writing thread
  // waits for.
  for (const strip_png::CrcPatch& patch : patches_) EnqueueBytes(patch.offset, patch.bytes, 4);
}

bool StripPngWriter::Finish() {
  const std::vector<uint8_t> tail = chain_.Tail();
  EnqueueBytes(layout_.FileCut(layout_.raw_bytes()), tail.data(), tail.size());
  WriteAllQueued();
  return !failed();
}
