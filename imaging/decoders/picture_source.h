#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "imaging/files/byte_stream.h"
#include "imaging/pixels/pixmap.h"

// One picture of the strip, handing out its rows top to bottom as RGBA
// (R, G, B, A bytes a pixel, no premultiplication) a band at a time, so a
// picture need never be held whole. A decoder makes one once it has read and
// checked its file's header; the rows are decoded as they are asked for.
//
// The text a decoding library reports (libpng's warnings and errors) is kept
// with the picture, line by line in the words the library's own handler
// would print, so that the run can show it in the order the pictures are
// listed whatever order they were decoded in.
//
// A picture's state (its decoder, its file, its reports) is its own: one
// thread at a time works on it, and whoever hands it to another thread
// hands all of it.
class PictureSource {
 public:
  PictureSource(int32_t width, int32_t height) : width_(width), height_(height) {}
  virtual ~PictureSource() = default;
  PictureSource(const PictureSource&) = delete;
  PictureSource& operator=(const PictureSource&) = delete;

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  int32_t rows_done() const { return rows_done_; }
  // The file turned out damaged: the picture cannot be loaded.
  bool failed() const { return failed_; }
  // The last read stopped because the memory it needed could not be had:
  // nothing is known against the picture.
  bool short_of_memory() const { return short_of_memory_; }
  // Short of memory, yet whole as it was: it had given no row and its
  // decoder lost nothing it cannot make again from the file, so it may be
  // read again from its first row.
  bool may_read_again() const { return short_of_memory_ && !spent_; }
  // True while the picture reads from its file (it holds a descriptor).
  virtual bool streams_from_file() const { return false; }
  // True for a picture whose first row comes only once the whole of it is
  // decoded (a JPEG of several scans, an interlaced PNG): it holds that
  // memory from its first row to its last, so its rows are best read
  // straight through.
  virtual bool decoded_whole_first() const { return false; }

  // Writes the next `count` rows into `out`, rows `pitch` bytes apart,
  // 4 * width() bytes each. False once the file turns out to be damaged:
  // the picture cannot be loaded, and gives no more rows. False too when
  // the memory cannot be had (short_of_memory).
  bool ReadRows(uint8_t* out, size_t pitch, int32_t count);

  // Whether the rest of the picture decodes, found as cheaply as the source
  // can: by default by decoding whatever rows are left, one at a time.
  virtual bool Verify();

  // What the libraries reported for this picture so far.
  const std::string& reports() const { return reports_; }

  // Takes what the picture keeps from its opening: the reports made before
  // it existed (they come first), and the file its rows come from, kept
  // open while it streams (null for a picture that does not).
  void TakeOver(std::string opening_reports, std::unique_ptr<ByteStream> file);

 protected:
  // As ReadRows; `count` rows are left in the picture.
  virtual bool DecodeRows(uint8_t* out, size_t pitch, int32_t count) = 0;

  ByteStream& file() { return *file_; }
  // Called by a decoder whose DecodeRows fails because the memory it needed
  // could not be had, not because of the file.
  void ShortOfMemory() { short_of_memory_ = true; }
  // Where a library's report handlers append while rows are decoded.
  std::string& report_sink() { return reports_; }

 private:
  std::string reports_;
  std::unique_ptr<ByteStream> file_;
  int32_t width_;
  int32_t height_;
  int32_t rows_done_ = 0;
  bool failed_ = false;
  bool short_of_memory_ = false;
  bool spent_ = false;  // short of memory for good

  friend std::shared_ptr<PictureSource> DecodeWhole(PictureSource& source, uint64_t pixel_budget);
};

// A picture decoded whole beforehand, in any pixel format: its rows are
// converted to RGBA as they are handed out.
class PixmapSource final : public PictureSource {
 public:
  explicit PixmapSource(std::shared_ptr<TPixmap> pixmap);

 protected:
  bool DecodeRows(uint8_t* out, size_t pitch, int32_t count) override;
  bool Verify() override { return true; }  // decoded already

 private:
  std::shared_ptr<TPixmap> pixmap_;
};

// Reads every row of a picture not yet read from into a new PF_RGBA8888 pixmap,
// reports carried over, so that its file can be closed. Null when the
// picture is damaged (its reports then stay with `source`) or the memory
// cannot be had: more than `pixel_budget` bytes (the budget the picture was
// opened with), or none left (`source` is then short_of_memory).
std::shared_ptr<PictureSource> DecodeWhole(PictureSource& source, uint64_t pixel_budget);
