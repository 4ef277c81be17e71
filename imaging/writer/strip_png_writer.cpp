#include "imaging/writer/strip_png_writer.h"

#include <cassert>
#include <utility>
#include <vector>

#include "imaging/writer/framing.h"

StripPngWriter::StripPngWriter(ReplacingFile& file, int64_t width, int64_t height,
                               strip_png::ColumnAreas columns)
    : file_(file),
      layout_(width, height),
      columns_(std::move(columns)),
      column_chunks_(layout_, columns_),
      chain_(layout_, columns_.empty() ? nullptr : &column_chunks_) {
  // Otherwise a full disk shows only once most of the strip is written.
  if (!file_.Reserve(layout_.file_bytes())) failed_.store(true, std::memory_order_relaxed);
  const std::vector<uint8_t> head = chain_.Head();
  EnqueueBytes(0, head.data(), head.size());
  WriteAllQueued();
}

void StripPngWriter::Write(uint64_t offset, const platform::PendingFile::Run* runs, size_t count) {
  if (failed()) return;
  if (!file_.WriteAt(offset, runs, count)) failed_.store(true, std::memory_order_relaxed);
}

void StripPngWriter::WritePiece(const strip_png::StripRows& rows, uint64_t raw_begin, uint64_t raw_end,
                                strip_png::PieceSums& sums, std::function<void()> written) {
  if (failed()) {
    sums = {};
    written();
    return;
  }
  Queued piece{{}, std::move(written)};
  sums = FramePiece(layout_, rows, raw_begin, raw_end, piece.bytes, columns_,
                    columns_.empty() ? nullptr : &column_chunks_);
  assert(piece.bytes.size() == layout_.FileCut(raw_end) - layout_.FileCut(raw_begin));
  Enqueue(std::move(piece));
  WriteQueued();
}

void StripPngWriter::Enqueue(Queued queued) {
  const std::lock_guard<std::mutex> lock(queue_mutex_);
  queue_.push_back(std::move(queued));
}

void StripPngWriter::EnqueueBytes(uint64_t offset, const uint8_t* data, size_t size) {
  Queued queued;
  queued.bytes.Clear(offset);
  queued.bytes.Put(data, size);
  Enqueue(std::move(queued));
}

void StripPngWriter::WriteQueued() {
  // Whoever holds the file writes every piece queued until none is left;
  // a piece queued meanwhile by a thread that found the file held is
  // either seen by the check after unlocking or written by that thread.
  for (;;) {
    std::function<void()> written;
    bool wrote = false;
    {
      const std::unique_lock<std::mutex> file(file_mutex_, std::try_to_lock);
      if (!file.owns_lock()) return;
      wrote = WriteNext(written);
    }
    // Told with the file let go, piece by piece: the callers' own locks are
    // never taken under it, and a band's slot is free as soon as its last
    // piece is in. What they queue meanwhile is seen below.
    if (written) written();
    if (wrote) continue;
    const std::lock_guard<std::mutex> lock(queue_mutex_);
    if (queue_.empty()) return;
  }
}

void StripPngWriter::WriteAllQueued() {
  for (;;) {
    std::function<void()> written;
    {
      const std::lock_guard<std::mutex> lock(file_mutex_);
      if (!WriteNext(written)) return;
    }
    if (written) written();
  }
}

bool StripPngWriter::WriteNext(std::function<void()>& written) {
  Queued next;
  {
    const std::lock_guard<std::mutex> lock(queue_mutex_);
    if (queue_.empty()) return false;
    next = std::move(queue_.front());
    queue_.pop_front();
  }
  std::vector<platform::PendingFile::Run> runs;
  WriteFramed(next.bytes, runs);
  written = std::move(next.written);
  return true;
}

void StripPngWriter::WriteFramed(const strip_png::FramedPiece& bytes, std::vector<platform::PendingFile::Run>& runs) {
  // The pixels go from where they are held to the file without a copy of
  // their own; a piece among column pictures is written around their spans.
  for (const strip_png::FramedPiece::Stretch& stretch : bytes.Stretches()) {
    runs.clear();
    for (const strip_png::ByteRun& run : stretch.runs) runs.push_back({run.data, static_cast<size_t>(run.size)});
    Write(stretch.offset, runs.data(), runs.size());
  }
}

void StripPngWriter::Add(const strip_png::PieceSums& piece) {
  patches_.clear();
  chain_.Add(piece, patches_);
  // Queued, not written here: the caller may hold locks a writing thread
  // waits for.
  for (const strip_png::CrcPatch& patch : patches_) EnqueueBytes(patch.offset, patch.bytes, 4);
}

bool StripPngWriter::WriteColumnRows(size_t column, const uint8_t* rows, uint64_t stride, int64_t first_row,
                                     int32_t count) {
  if (failed()) return false;
  // Framed (the checksums taken) before the file is taken, then written
  // together: a thread holds the file once a batch, not once a row.
  const strip_png::ColumnArea& area = columns_.areas()[column];
  std::vector<strip_png::FramedPiece> spans(static_cast<size_t>(count));
  std::vector<strip_png::ColumnRow> framed(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i)
    strip_png::FrameColumnRow(layout_, area, first_row + i, rows + i * stride, spans[i], framed[i]);
  std::vector<strip_png::CrcPatch> patches;
  std::vector<platform::PendingFile::Run> runs;
  const std::lock_guard<std::mutex> file(file_mutex_);
  for (int32_t i = 0; i < count; ++i) {
    // Each row's parts go in just before its span is written, so that a
    // row completes the CRCs its own earlier rows share with it.
    column_chunks_.AddRow(framed[i], spans[i]);
    WriteFramed(spans[i], runs);
    patches.clear();
    column_chunks_.RowWritten(framed[i], patches);
    for (const strip_png::CrcPatch& patch : patches) {
      const platform::PendingFile::Run bytes{patch.bytes, 4};
      Write(patch.offset, &bytes, 1);
    }
  }
  return !failed();
}

bool StripPngWriter::Finish() {
  const std::vector<uint8_t> tail = chain_.Tail(column_chunks_.adler());
  EnqueueBytes(layout_.FileCut(layout_.raw_bytes()), tail.data(), tail.size());
  WriteAllQueued();
  return !failed();
}
