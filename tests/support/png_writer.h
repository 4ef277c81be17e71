#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "imaging/pixels/pixmap.h"
#include "tests/support/byte_sink.h"

// libpng's writer of a whole pixmap: the model writes its strip with it, the
// tests, a fuzz target and the benchmarks their pictures.

// A refusal of this writer's own, in libpng's words or its own: test
// tooling, so its words need no place among the program's messages.
class PngWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes the pixmap as an 8-bit PNG: PF_RGBA8888 and PF_BGRA8888 as RGBA,
// PF_RGB888 and PF_BGR888 as RGB, PF_I8 as grey, anything else converted to
// RGBA first. Rows come straight from the pixmap; `compression` is the zlib
// level, clamped to 0..9.
//
// The file is complete or not there: it is written under a temporary name
// and renamed over `url` at the end, and on any failure an earlier file of
// that name is left as it was. Failures raise, their words in what():
//   "libpng error: <text>\n"    libpng's refusal (a TRuntimeException for
//                               the size limits, a PngWriteError for others)
//   "can't write image <url>"   the file cannot be created or put in place,
//                               or the format code names no format
//   "Error writing to stream"   a write, flush or close that did not complete
void SavePixmapPNG(const TPixmap& pixmap, const std::string& url, int compression);

// The encoding SavePixmapPNG does, into any sink and with no file handling:
// the bytes go to `sink` as libpng produces them, and on a failure some of
// them may already be there. Raises "libpng error: <text>\n" as above,
// TStreamWriteException when the sink refuses bytes, and PngWriteError for
// a format code that names no format.
void WritePixmapPNG(const TPixmap& pixmap, ByteSink& sink, int compression);

// The same encoding a band of rows at a time, for a picture that is never
// held whole: Begin writes the header, each WriteRows hands rows on in
// order from the top, and the file's end follows the last row. The bytes
// are those WritePixmapPNG writes for the same rows.
//
// Nothing raises: a call returns false once the write has failed, and
// error() says why, in the words WritePixmapPNG raises ("libpng error:
// <text>\n", or "Error writing to stream" when the sink refused bytes).
class PngRowWriter {
 public:
  explicit PngRowWriter(ByteSink& sink);
  ~PngRowWriter();
  PngRowWriter(const PngRowWriter&) = delete;
  PngRowWriter& operator=(const PngRowWriter&) = delete;

  // Rows in `format` (any format WritePixmapPNG writes directly).
  bool Begin(int64_t width, int64_t height, PixelFormat format, int compression);
  bool WriteRows(const uint8_t* const* rows, size_t count);

  bool failed() const { return failed_; }
  bool stream_failed() const;
  const std::string& error() const { return error_; }

 private:
  struct State;  // libpng's states and what its callbacks reach
  bool Fail();

  std::unique_ptr<State> state_;
  int64_t rows_left_ = 0;
  bool failed_ = false;
  std::string error_;
};
