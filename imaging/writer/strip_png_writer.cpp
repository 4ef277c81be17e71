#include "imaging/writer/strip_png_writer.h"

#include <cassert>
#include <utility>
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
  for (const strip_png::CrcPatch& patch : patches_) {
    Queued queued{patch.offset, {}, {}};
    queued.bytes.Put(patch.bytes, 4);
    Enqueue(std::move(queued));
  }
}

bool StripPngWriter::Finish() {
  Queued tail{layout_.FileCut(layout_.raw_bytes()), {}, {}};
  const std::vector<uint8_t> bytes = chain_.Tail();
  tail.bytes.Put(bytes.data(), bytes.size());
  Enqueue(std::move(tail));
  const std::lock_guard<std::mutex> lock(file_mutex_);
  Drain();
  return !failed();
}
