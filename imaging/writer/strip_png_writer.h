#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <cstdint>
#include <vector>

#include "imaging/files/replacing_file.h"
#include "imaging/writer/strip_png_layout.h"

// The strip's PNG file (strip_png_layout.h) written in pieces: each piece
// is framed, its checksums taken and its bytes put at their place in the
// file by whichever thread calls WritePiece, several at once; one thread
// then hands the pieces' sums on in file order, which completes the CRCs
// that straddle pieces and, at the end, the Adler-32 and IEND.
//
// A write that fails (a full disk, the file size limit) sticks: failed()
// says so from then on, and later pieces are not written.
//
// Pieces go into the file one at a time. A file system takes a lock on the
// file for each write, and a second thread writing at once only spins on
// it (a tenth of the CPU time on forty phone photos); so a thread that
// finds another writing leaves its piece queued for that one, and goes back
// to its own work.
class StripPngWriter {
 public:
  // Writes the head: signature, IHDR, the start of the stream. width and
  // height from 1 to 1,000,000 (CheckPngSize).
  StripPngWriter(ReplacingFile& file, int64_t width, int64_t height);
  StripPngWriter(const StripPngWriter&) = delete;
  StripPngWriter& operator=(const StripPngWriter&) = delete;

  const strip_png::Layout& layout() const { return layout_; }

  // Frames raw bytes [raw_begin, raw_end) from `rows` and writes them, or
  // leaves them to the thread writing now, which writes them before its
  // own call returns: `rows` must stay as they are until every WritePiece
  // call under way has returned. Any thread, while other pieces are
  // written; pieces never overlap.
  strip_png::PieceSums WritePiece(const strip_png::StripRows& rows, uint64_t raw_begin,
                                  uint64_t raw_end) const;

  // The next piece's sums, in file order, on one thread.
  void Add(const strip_png::PieceSums& piece);
  // Writes the tail once every piece is added. False when any write failed.
  bool Finish();

  bool failed() const { return failed_.load(std::memory_order_relaxed); }

 private:
  // A write that fails sticks (failed()); none is made after it.
  bool Write(uint64_t offset, const uint8_t* data, uint64_t size) const;
  bool Write(uint64_t offset, const platform::PendingFile::Run* runs, size_t count) const;
  void WriteQueued() const;

  struct Framed {
    uint64_t offset = 0;
    strip_png::FramedPiece piece;
  };

  ReplacingFile& file_;
  strip_png::Layout layout_;
  strip_png::ChecksumChain chain_;
  std::vector<strip_png::CrcPatch> patches_;
  mutable std::atomic<bool> failed_{false};
  mutable std::mutex queue_mutex_;
  mutable std::deque<Framed> queue_;  // framed, not yet written
  mutable std::mutex file_mutex_;     // held by the thread writing pieces
};
