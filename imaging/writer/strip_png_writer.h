#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <cstdint>
#include <vector>

#include "imaging/writer/checksum_chain.h"
#include "imaging/writer/column_chunks.h"
#include "imaging/writer/framed_piece.h"
#include "imaging/writer/png_layout.h"
#include "imaging/writer/replacing_file.h"

// The strip's PNG file (png_layout.h) written in pieces: each piece
// is framed, its checksums taken and its bytes put at their place in the
// file by whichever thread calls WritePiece, several at once; one thread
// then hands the pieces' sums on in file order, which completes the CRCs
// that straddle pieces and, at the end, the Adler-32 and IEND.
//
// A write that fails (a full disk, the file size limit) sticks: failed()
// says so from then on, and later pieces are not written.
//
// Bytes go into the file one write at a time. A file system takes a lock on
// the file for each write, and a second thread writing at once only spins
// on it (a tenth of the CPU time on forty phone photos); so a thread that
// finds another writing leaves its piece queued for that one, and goes back
// to its own work. The queue is written in the order it was filled.
//
// Column pictures (png_layout.h: ColumnArea) are written once every
// piece is, straight into their columns a row's span at a time, by the
// threads that decode them (WriteColumnRows).
class StripPngWriter {
 public:
  // Sets the whole file aside on the disk, then writes the head: signature,
  // IHDR, the start of the stream. width and height from 1 to 1,000,000
  // (CheckPngSize). A disk that cannot hold the file fails the writer at
  // once, before any pixel is written.
  StripPngWriter(ReplacingFile& file, int64_t width, int64_t height, strip_png::ColumnAreas columns = {});
  StripPngWriter(const StripPngWriter&) = delete;
  StripPngWriter& operator=(const StripPngWriter&) = delete;

  const strip_png::Layout& layout() const { return layout_; }

  // Frames raw bytes [raw_begin, raw_end) from `rows`, sets `sums`, and
  // writes the bytes or leaves them queued for the thread writing now.
  // `written` is called once they are in the file, or once they never will
  // be (a write failed), from the thread that wrote them, with none of the
  // writer's locks held, perhaps before this call returns; until then
  // `rows` must stay as they are. Any thread,
  // while other pieces are written; pieces never overlap.
  void WritePiece(const strip_png::StripRows& rows, uint64_t raw_begin, uint64_t raw_end,
                  strip_png::PieceSums& sums, std::function<void()> written);

  // The next piece's sums, in file order, on one thread, once that piece is
  // written. The CRCs it completes are queued behind what is queued now.
  void Add(const strip_png::PieceSums& piece);
  // Writes rows [first_row, first_row + count) of column picture `column`
  // (its index in the areas) from `rows`, `stride` bytes apart, 4 * width
  // bytes of RGBA each, once every piece is added and written. Any thread;
  // pictures in any order, each one's rows in order. False once a write
  // has failed.
  bool WriteColumnRows(size_t column, const uint8_t* rows, uint64_t stride, int64_t first_row, int32_t count);

  // Writes the tail, and whatever is still queued, once every piece is
  // added and written and every column picture too. False when any write
  // failed.
  bool Finish();

  bool failed() const { return failed_.load(std::memory_order_relaxed); }

 private:
  struct Queued {
    strip_png::FramedPiece bytes;  // from its offset in the file
    std::function<void()> written;  // empty for bytes no one waits for
  };

  // A write that fails sticks (failed()); none is made after it.
  void Write(uint64_t offset, const platform::PendingFile::Run* runs, size_t count);
  // Writes `bytes` at their place, the file lock held: one gathered write
  // a stretch, its runs put in `runs`, the caller's so that a batch of
  // column rows uses it again.
  void WriteFramed(const strip_png::FramedPiece& bytes, std::vector<platform::PendingFile::Run>& runs);
  void Enqueue(Queued queued);
  // Made bytes, copied into the queue.
  void EnqueueBytes(uint64_t offset, const uint8_t* data, size_t size);
  // Writes the queue when no other thread is writing it.
  void WriteQueued();
  // Writes the queue out, waiting for the thread writing now if there is one.
  void WriteAllQueued();
  // Writes the next queued piece, the file lock held; false when none is
  // queued. Hands back its callback, to be called once the lock is let go.
  bool WriteNext(std::function<void()>& written);

  ReplacingFile& file_;
  strip_png::Layout layout_;
  const strip_png::ColumnAreas columns_;
  strip_png::ColumnChunks column_chunks_;
  strip_png::ChecksumChain chain_;
  std::vector<strip_png::CrcPatch> patches_;
  std::atomic<bool> failed_{false};
  // The lock order: file_mutex_, then queue_mutex_; nothing else is taken
  // under either. A piece's `written` is called with neither held, so a
  // caller may queue bytes (Add) under locks of its own.
  //
  // Guards the file: every write into file_ (Write) is made holding it, one
  // at a time, and only its holder takes pieces off the queue to write
  // them, so they reach the file in the order they were queued (a CRC after
  // the piece that left 0 in its place).
  std::mutex file_mutex_;
  // Guards queue_, and nothing else.
  std::mutex queue_mutex_;
  std::deque<Queued> queue_;  // framed, not yet written
};
